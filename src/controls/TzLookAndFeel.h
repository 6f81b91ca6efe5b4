#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace omvitz
{

// The panel's knobs (vector-drawn: ticks, a scale arc broken at the labels, knurled skirt, lit face and
// pointer) and its key-cap buttons with a lamp strip on their right.
class TzLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TzLookAndFeel();
    ~TzLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The scale-label angles a knob carries in its "scaleN" property, sorted.
    static std::vector<float> scaleAngles(const juce::Slider& slider);

    // The arc pieces (start, end angles) between lo and hi, broken 0.24 rad either side of every label
    // angle strictly inside (lo + 0.01, hi - 0.01); pieces of 0.04 rad or less are dropped.
    static std::vector<std::pair<float, float>> arcPieces(float lo, float hi,
                                                          const std::vector<float>& labels);

    // Dark on bright yellow-orange caps, white otherwise.
    static juce::Colour pointerColour(juce::Colour cap);

    // The main cap's width of a key-cap button of this width: the lamp strip takes the rest.
    struct KeyCap
    {
        float mainWidth, lampX, lampWidth, height;
    };
    static KeyCap keyCap(int width, int height);
};

} // namespace omvitz
