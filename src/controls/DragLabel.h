#pragma once

#include "controls/DesignMode.h"

#include "shared/DragResizeLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// A movable text label of the panel: plain text, or light text on a dark plate. It has no mouse behaviour
// outside design mode.
class DragLabel : public DesignMovable
{
public:
    juce::String text;
    bool darkPlate = false;
    juce::Colour colour{0xffeef3f5};
    float fontHeight = 9.5f;

    void paint(juce::Graphics& g) override;
};

} // namespace omvitz
