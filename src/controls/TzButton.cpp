/*
 * Each mouse event goes to DesignMouse first. It reaches the button only when DesignMouse returns
 * false and the event is not a pop-up-menu gesture. DragBox keeps its wrapped component filling
 * it.
 */
#include "controls/TzButton.h"

#include "controls/DesignMode.h"

namespace omvitz
{

void TzButton::paint(juce::Graphics& g)
{
    juce::TextButton::paint(g);
    DesignMouse::paintOverlay(layout, g, *this);
}

void TzButton::mouseDown(const juce::MouseEvent& e)
{
    if (!DesignMouse::down(layout, *this, e) && !e.mods.isPopupMenu())
        juce::TextButton::mouseDown(e);
}

void TzButton::mouseDrag(const juce::MouseEvent& e)
{
    if (!DesignMouse::drag(layout, *this, e) && !e.mods.isPopupMenu())
        juce::TextButton::mouseDrag(e);
}

void TzButton::mouseUp(const juce::MouseEvent& e)
{
    if (!DesignMouse::up(layout, *this) && !e.mods.isPopupMenu())
        juce::TextButton::mouseUp(e);
}

void DragBox::resized()
{
    // With no content set, nothing is laid out.
    if (content != nullptr)
        content->setBounds(getLocalBounds());
}

// The overlay goes over the wrapped meter, which fills the box.
void DragBox::paintOverChildren(juce::Graphics& g)
{
    DesignMouse::paintOverlay(layout, g, *this);
}

} // namespace omvitz
