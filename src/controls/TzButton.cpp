#include "controls/TzButton.h"

#include "controls/DesignMode.h"

namespace omvitz
{

void TzButton::paint(juce::Graphics& g)
{
    juce::TextButton::paint(g);
    if (inDesignMode())
        layout.paintOverlay(g, *this);
}

void TzButton::mouseDown(const juce::MouseEvent& e)
{
    if (inDesignMode())
        layout.onDown(*this, e);
    else if (!e.mods.isPopupMenu())
        juce::TextButton::mouseDown(e);
}

void TzButton::mouseDrag(const juce::MouseEvent& e)
{
    if (inDesignMode())
        layout.onDrag(*this, e);
    else if (!e.mods.isPopupMenu())
        juce::TextButton::mouseDrag(e);
}

void TzButton::mouseUp(const juce::MouseEvent& e)
{
    if (inDesignMode())
        layout.onUp(*this);
    else if (!e.mods.isPopupMenu())
        juce::TextButton::mouseUp(e);
}

void DragBox::resized()
{
    if (content != nullptr)
        content->setBounds(getLocalBounds());
}

// The overlay goes over the wrapped meter, which fills the box.
void DragBox::paintOverChildren(juce::Graphics& g)
{
    if (inDesignMode())
        layout.paintOverlay(g, *this);
}

void DragBox::mouseDown(const juce::MouseEvent& e)
{
    if (inDesignMode())
        layout.onDown(*this, e);
}

void DragBox::mouseDrag(const juce::MouseEvent& e)
{
    if (inDesignMode())
        layout.onDrag(*this, e);
}

void DragBox::mouseUp(const juce::MouseEvent&)
{
    if (inDesignMode())
        layout.onUp(*this);
}

} // namespace omvitz
