#pragma once

#include "shared/DragResizeLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// A movable text label of the panel: plain text, or light text on a dark plate. It has no mouse behaviour
// outside design mode.
class DragLabel : public juce::Component
{
public:
    juce::String text;
    bool darkPlate = false;
    juce::Colour colour{0xffeef3f5};
    float fontHeight = 9.5f;
    redodev::DragResizeLogic layout;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};

} // namespace omvitz
