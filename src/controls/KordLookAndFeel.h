#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace redodev
{

// The maker's shared console look: the VCA fader (slot, ticks, grooved cream cap), bitmap knobs picked by
// colour family, and worn cream key caps that light red when on.
class KordLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KordLookAndFeel();
    ~KordLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // The knob image of a colour's family (decoded once per process; invalid if it failed to decode).
    static juce::Image getKnobImage(const juce::Colour& colour);

    // A knob image stretched into the square of side 0.92 * the area's smaller side, centred in the area and
    // turned by angle about its centre; nothing for an invalid image.
    static void drawKnobImage(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                              float angle);

    enum class KnobFamily
    {
        red,
        green,
        blue,
        brown,
        black
    };
    static KnobFamily knobFamily(const juce::Colour& colour);

    // The fader cap's height and the centre of its travel for the slider's current value.
    static float capHeight(float sliderHeight);
    static float capCentreY(const juce::Slider& slider, float proportion);
};

} // namespace redodev
