#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// The small circular lamp switches: a glowing disc when on, a dark lens when off. Their captions are
// separate labels, so no text is drawn.
class TzSwitchLnf : public juce::LookAndFeel_V4
{
public:
    ~TzSwitchLnf() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) override {}
};

} // namespace omvitz
