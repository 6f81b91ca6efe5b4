/*
 * Paints a round lamp switch as a disc centred in the button, coloured from the button's
 * buttonOnColourId. When toggled on it glows, with a body, a lit gradient and a specular spot;
 * when off it is a dark lens that a hover tints. The outline and then the press shade are drawn
 * over either state.
 */
#include "controls/TzSwitchLnf.h"

#include <algorithm>

namespace omvitz
{

void TzSwitchLnf::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool highlighted, bool down)
{
    const float w = static_cast<float>(button.getWidth());
    const float h = static_cast<float>(button.getHeight());
    // The diameter is one less than the shorter side: a 20 × 14 button gives d = 13 with the disc
    // at (3.5, 0.5). A non-positive or NaN diameter draws nothing.
    const float d = std::min(w, h) - 1.0f;
    if (!(d > 0.0f))
        return;
    const juce::Rectangle<float> disc(w / 2.0f - d / 2.0f, h / 2.0f - d / 2.0f, d, d);
    const auto c = disc.getCentre();
    const float x0 = disc.getX();
    const float y0 = disc.getY();
    const auto lamp = button.findColour(juce::TextButton::buttonOnColourId);

    if (button.getToggleState())
    {
        g.setGradientFill(juce::ColourGradient(lamp.withAlpha(0.55f), c, lamp.withAlpha(0.0f),
                                               c.translated(d, 0.0f), true));
        // The glow square reaches 0.85 d beyond the disc, and its radial gradient fades out at d
        // from the centre.
        g.fillRect(disc.expanded(0.85f * d));
        g.setColour(lamp.darker(0.25f));
        g.fillEllipse(disc);
        juce::ColourGradient lit(lamp.brighter(0.9f).interpolatedWith(juce::Colours::white, 0.45f), c.x,
                                 c.y - 0.12f * d, lamp.withAlpha(0.0f), c.x, c.y + 0.55f * d, true);
        lit.addColour(0.5, lamp.brighter(0.15f));
        g.setGradientFill(lit);
        g.fillEllipse(disc);
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.fillEllipse(x0 + 0.22f * d, y0 + 0.16f * d, 0.3f * d, 0.22f * d);
    }
    else
    {
        g.setGradientFill(juce::ColourGradient(lamp.darker(0.78f).withMultipliedSaturation(0.55f), c.x,
                                               c.y - 0.2f * d, juce::Colour(0xff15181b), c.x, y0 + d, false));
        g.fillEllipse(disc);
        // The hover tint applies only while off; a lit lamp looks the same hovered.
        if (highlighted)
        {
            g.setColour(lamp.withAlpha(0.3f));
            g.fillEllipse(disc);
        }
        g.setColour(juce::Colours::white.withAlpha(0.07f));
        g.fillEllipse(x0 + 0.24f * d, y0 + 0.16f * d, 0.28f * d, 0.2f * d);
    }
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawEllipse(disc, 0.8f);
    // The press shade comes last, so it darkens the outline too.
    if (down)
    {
        g.setColour(juce::Colours::black.withAlpha(0.18f));
        g.fillEllipse(disc);
    }
}

} // namespace omvitz
