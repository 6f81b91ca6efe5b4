#pragma once

#include "controls/DesignMode.h"

#include "shared/DragResizeLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// Every push button, toggle and lamp switch of the panel: a text button that a pop-up-menu gesture (a right
// click) never presses.
class TzButton : public juce::TextButton
{
public:
    redodev::DragResizeLogic layout;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};

// A movable frame around one other component (a meter); it draws nothing of its own outside design mode.
class DragBox : public DesignMovable
{
public:
    juce::Component* content = nullptr;

    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;
};

} // namespace omvitz
