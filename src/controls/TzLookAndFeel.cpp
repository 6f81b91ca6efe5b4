/*
 * Draws the panel's rotary knobs and key-cap buttons. A knob is painted back to front: ticks and a
 * scale arc at the outer radius R, then a knurled skirt, a shaded face and a pointer at the
 * slider's angle. The arc is split around label angles that scaleAngles reads from the slider's
 * "scaleN" property and that arcPieces cuts gaps around. A key-cap button gets its geometry from
 * keyCap in both drawButtonBackground and drawButtonText, so the text is centred in the same main
 * area the background paints. The lamp strip on the right lights from the toggle state.
 */
#include "controls/TzLookAndFeel.h"

#include "controls/Fonts.h"
#include "shared/StoredNumber.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{
namespace
{
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float labelGap = 0.24f;      // the arc stops this far either side of a label
constexpr float endMargin = 0.01f;     // labels this close to an end leave the arc whole
constexpr float shortestPiece = 0.04f; // shorter arc pieces are not drawn
constexpr float capTextMargin = 2.5f;  // between a key cap's edge and its text

// Angles run clockwise from twelve o'clock, the convention of the rotary angles and addCentredArc,
// and subtracting halfPi converts them for cos/sin; angle 0 gives (c.x, c.y - radius).
juce::Point<float> onCircle(juce::Point<float> c, float radius, float angle)
{
    return {c.x + radius * std::cos(angle - halfPi), c.y + radius * std::sin(angle - halfPi)};
}

// dy moves both ends down by the same amount, so a dark copy drawn with dy reads as a shadow under
// the light line drawn without it.
void radialLine(juce::Graphics& g, juce::Point<float> c, float angle, float from, float to, float thickness,
                float dy = 0.0f)
{
    const auto a = onCircle(c, from, angle).translated(0.0f, dy);
    const auto b = onCircle(c, to, angle).translated(0.0f, dy);
    g.drawLine({a, b}, thickness);
}

juce::Rectangle<float> circle(juce::Point<float> c, float r)
{
    return {c.x - r, c.y - r, 2.0f * r, 2.0f * r};
}

// Eight ticks, i = 0..7 inclusive, put the first at start and the last at end; each spans 0.74 R
// to R as a dark stroke 0.5 px lower under a narrower white one.
void drawTicks(juce::Graphics& g, juce::Point<float> c, float R, float start, float end)
{
    for (int i = 0; i <= 7; ++i)
    {
        const float a = start + static_cast<float>(i) * (end - start) / 7.0f;
        g.setColour(juce::Colours::black.withAlpha(0.28f));
        radialLine(g, c, a, 0.74f * R, R, 2.3f, 0.5f);
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        radialLine(g, c, a, 0.74f * R, R, 2.1f);
    }
}

void drawScaleArc(juce::Graphics& g, juce::Point<float> c, float R, float lo, float hi,
                  const std::vector<float>& labels)
{
    // Written as !(R > 0) so a NaN radius is rejected along with zero and negative ones.
    if (!(R > 0.0f))
        return;
    // Butt caps end each piece exactly at its computed angle, so the gaps around the labels keep
    // their full width.
    const juce::PathStrokeType shadow(3.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType light(2.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const auto& [from, to] : TzLookAndFeel::arcPieces(lo, hi, labels))
    {
        juce::Path arc;
        arc.addCentredArc(c.x, c.y, R, R, 0.0f, from, to, true);
        g.setColour(juce::Colours::black.withAlpha(0.32f));
        g.strokePath(arc, shadow);
        g.setColour(juce::Colours::white.withAlpha(0.72f));
        g.strokePath(arc, light);
    }
}

void drawSkirt(juce::Graphics& g, juce::Point<float> c, float capR)
{
    juce::Path skirt;
    skirt.addEllipse(circle(c, capR));
    // The shadow is drawn before the fill, so the fill covers all of the shadow except what
    // spreads beyond the skirt's outline.
    juce::DropShadow(juce::Colours::black.withAlpha(0.38f), 5, {0, 2}).drawForPath(g, skirt);

    juce::ColourGradient fill(juce::Colour(0xff3c4045), c.x, c.y - capR, juce::Colour(0xff0b0c0e), c.x,
                              c.y + capR, false);
    fill.addColour(0.55, juce::Colour(0xff181a1d));
    g.setGradientFill(fill);
    g.fillPath(skirt);

    // Forty grooves, each a dark radial line from 0.8 to 0.99 capR, each with a faint line half a
    // groove spacing further round (2π/40 / 2 ≈ 0.0785 rad).
    for (int i = 0; i < 40; ++i)
    {
        const float phi = twoPi * static_cast<float>(i) / 40.0f;
        // Unlike onCircle, this has no halfPi shift: phi 0 points right and y grows downward.
        const auto at = [&](float r, float angle)
        { return juce::Point<float>(c.x + r * std::cos(angle), c.y + r * std::sin(angle)); };
        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x73)));
        g.drawLine({at(0.8f * capR, phi), at(0.99f * capR, phi)}, 1.1f);
        // s runs from 0 to 1 and peaks where phi + 2.356 is a whole turn, phi ≈ 3.93 rad, toward
        // the upper left; the highlight alpha therefore ranges from 0.05 to 0.15.
        const float s = 0.5f + 0.5f * std::cos(phi + 2.356f);
        const float highlight = phi + 0.07853982f;
        g.setColour(juce::Colours::white.withAlpha(0.05f + 0.1f * s));
        g.drawLine({at(0.8f * capR, highlight), at(0.98f * capR, highlight)}, 1.0f);
    }

    // In the arc convention, -2.5 to -0.4 rad is a stroke over the upper-left edge; it is skipped
    // when the inset radius would not be positive.
    if (capR - 0.7f > 0.0f)
    {
        juce::Path rim;
        rim.addCentredArc(c.x, c.y, capR - 0.7f, capR - 0.7f, 0.0f, -2.5f, -0.4f, true);
        g.setColour(juce::Colours::white.withAlpha(0.14f));
        g.strokePath(rim, juce::PathStrokeType(1.1f));
    }
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    g.drawEllipse(circle(c, capR), 0.8f);
}

void drawFace(juce::Graphics& g, juce::Point<float> c, float faceR, juce::Colour cap)
{
    // A dark disc 0.6 larger and 1.5 px lower acts as the face's drop shadow.
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    g.fillEllipse(circle({c.x, c.y + 1.5f}, faceR + 0.6f));

    juce::ColourGradient face(cap.brighter(0.13f), c.x, c.y - 0.55f * faceR, cap.darker(0.17f), c.x,
                              c.y + 0.75f * faceR, false);
    face.addColour(0.5, cap);
    g.setGradientFill(face);
    g.fillEllipse(circle(c, faceR));

    {
        // The saved state restores the clip when the block ends, so the outlines below are not cut
        // to the face.
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addEllipse(circle(c, faceR));
        g.reduceClipRegion(clip);
        const juce::Point<float> spot(c.x - 0.3f * faceR, c.y - 0.42f * faceR);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.13f), spot,
                                               juce::Colours::white.withAlpha(0.0f),
                                               spot.translated(1.35f * faceR, 0.0f), true));
        g.fillEllipse(circle(c, faceR));
    }

    g.setColour(juce::Colours::white.withAlpha(0.1f));
    g.drawEllipse(circle(c, faceR - 0.6f), 0.9f);
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.drawEllipse(circle(c, faceR), 0.8f);
}
} // namespace

TzLookAndFeel::TzLookAndFeel()
{
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff2a2f35));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffe8e2d0));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff14171a));
}

std::vector<float> TzLookAndFeel::scaleAngles(const juce::Slider& slider)
{
    std::vector<float> angles;
    // The property is a comma-separated list; empty tokens are skipped, so an empty property gives
    // no angles, and a token with no leading number counts as 0.
    const auto tokens = juce::StringArray::fromTokens(slider.getProperties()["scaleN"].toString(), ",", "");
    for (const auto& token : tokens)
        if (token.isNotEmpty())
            angles.push_back(
                static_cast<float>(redodev::parseLeadingNumber(token.toStdString()).value_or(0.0)));
    // arcPieces walks its labels in order, so they are sorted here.
    std::sort(angles.begin(), angles.end());
    return angles;
}

std::vector<std::pair<float, float>> TzLookAndFeel::arcPieces(float lo, float hi,
                                                              const std::vector<float>& labels)
{
    struct Point
    {
        float angle;
        bool label;
    };
    // Points run lo, the labels, hi. Labels within endMargin of an end, or outside, are dropped.
    // For example, lo = -2.5, hi = 2.5 and labels {0} give the pieces (-2.5, -0.24) and (0.24,
    // 2.5).
    std::vector<Point> points{{lo, false}};
    for (const float a : labels)
        if (a > lo + endMargin && a < hi - endMargin)
            points.push_back({a, true});
    points.push_back({hi, false});

    std::vector<std::pair<float, float>> pieces;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
    {
        const float from = points[i].angle + (points[i].label ? labelGap : 0.0f);
        const float to = points[i + 1].angle - (points[i + 1].label ? labelGap : 0.0f);
        // Also drops the negative spans between labels closer than 2 × labelGap; for labels at 0
        // and 0.3 the span 0.24..0.06 is dropped.
        if (to - from > shortestPiece)
            pieces.emplace_back(from, to);
    }
    return pieces;
}

juce::Colour TzLookAndFeel::pointerColour(juce::Colour cap)
{
    const float hue = cap.getHue();
    // Hue is 0..1. The saturation test excludes greys, whose hue carries no colour.
    const bool yellowOrange = cap.getSaturation() > 0.0f && hue > 0.04f && hue < 0.13f;
    return yellowOrange && cap.getPerceivedBrightness() > 0.45f ? juce::Colour(0xff1c2024)
                                                                : juce::Colours::white;
}

void TzLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto area = juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y),
                                             static_cast<float>(width), static_cast<float>(height))
                          .reduced(1.5f);
    const auto c = area.getCentre();
    // Negative sizes clamp to 0. A 60 × 60 knob gives an area of 57 × 57, so R = 27.5, capR = 19.8
    // and faceR = 15.84.
    const float R = std::min(std::max(area.getWidth(), 0.0f), std::max(area.getHeight(), 0.0f)) / 2.0f - 1.0f;
    const float capR = 0.72f * R;
    const float faceR = 0.8f * capR;
    // sliderPos in 0..1 places theta linearly between the start and end angles.
    const float theta = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto cap = slider.findColour(juce::Slider::rotarySliderFillColourId)
                         .withMultipliedSaturation(0.86f)
                         .withMultipliedBrightness(0.97f);

    drawTicks(g, c, R, rotaryStartAngle, rotaryEndAngle);
    // min and max keep lo ≤ hi when the start angle lies beyond the end angle.
    drawScaleArc(g, c, R, std::min(rotaryStartAngle, rotaryEndAngle),
                 std::max(rotaryStartAngle, rotaryEndAngle), scaleAngles(slider));
    // Skirt and face are skipped at a non-positive cap radius, but the pointer is still drawn.
    if (capR > 0.0f)
    {
        drawSkirt(g, c, capR);
        drawFace(g, c, faceR, cap);
    }

    // The pointer spans 8% to 92% of the face radius: a wider dark stroke 0.7 px lower, then the
    // contrasting colour from pointerColour.
    g.setColour(juce::Colours::black.withAlpha(0.22f));
    radialLine(g, c, theta, 0.08f * faceR, 0.92f * faceR, 2.8f, 0.7f);
    g.setColour(pointerColour(cap).withAlpha(0.96f));
    radialLine(g, c, theta, 0.08f * faceR, 0.92f * faceR, 2.4f);
}

TzLookAndFeel::KeyCap TzLookAndFeel::keyCap(int width, int height)
{
    // W leaves one pixel each side. The lamp slot s is 22% of W, clamped to 4.5..9 and then capped
    // at W, and up to 0.8 separates it from the main cap. Width 42: W = 40, s = 8.8, mainWidth =
    // 30.4, lampX = 32.6, lampWidth = 8.
    const float W = static_cast<float>(width - 2);
    const float H = std::max(static_cast<float>(height - 2), 0.0f);
    const float s = std::min(W, std::clamp(0.22f * W, 4.5f, 9.0f));
    const float m = (W - s) - std::min(W - s, 0.8f);
    return {m, 1.0f + W - s + 0.4f, std::max(s - 0.8f, 0.0f), H};
}

void TzLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                         bool highlighted, bool down)
{
    const auto k = keyCap(button.getWidth(), button.getHeight());
    const float m = k.mainWidth;
    const float H = k.height;
    const juce::Rectangle<float> main(1.0f, 1.0f, std::max(m, 0.0f), H);

    auto capColour = juce::Colour(0xffd0cfc7);
    if (highlighted)
        capColour = capColour.brighter(0.05f);
    g.setGradientFill(juce::ColourGradient(capColour.brighter(0.13f), 0.0f, 1.0f, capColour.darker(0.15f),
                                           0.0f, H + 1.0f, false));
    g.fillRoundedRectangle(main, 2.0f);
    g.setColour(juce::Colours::white.withAlpha(0.55f));
    // A light line near the top and a dark one at the bottom, both inset from the rounded corners,
    // give the cap its bevel.
    g.drawLine(2.6f, 2.0f, m - 0.6f, 2.0f, 1.0f);
    g.setColour(juce::Colours::black.withAlpha(0.28f));
    g.drawLine(2.6f, H, m - 0.6f, H, 1.0f);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.drawRoundedRectangle(main, 2.0f, 0.8f);
    // The press shade goes over the outline, so the whole cap darkens.
    if (down)
    {
        g.setColour(juce::Colours::black.withAlpha(0.13f));
        g.fillRoundedRectangle(main, 2.0f);
    }

    const juce::Rectangle<float> lampArea(k.lampX, 1.0f, k.lampWidth, H);
    const float lc = lampArea.getCentreX();
    // The glow's radius is the larger of the lamp's width and height, so the halo reaches beyond a
    // narrow strip.
    const float L = std::max(k.lampWidth, H);
    const auto lamp = button.findColour(juce::TextButton::buttonOnColourId);
    if (button.getToggleState())
    {
        // When on, the layers are a glow spilling 5 px each side and above and below the strip,
        // the darkened body, a radial lit gradient clipped to the strip, and then a specular spot.
        g.setGradientFill(juce::ColourGradient(lamp.withAlpha(0.45f), lc, 1.0f + H / 2.0f,
                                               lamp.withAlpha(0.0f), lc + L, 1.0f + H / 2.0f, true));
        g.fillRect(lampArea.getX() - 5.0f, -4.0f, k.lampWidth + 10.0f, H + 10.0f);

        g.setColour(lamp.darker(0.28f));
        g.fillRoundedRectangle(lampArea, 1.6f);
        {
            juce::Graphics::ScopedSaveState saved(g);
            juce::Path clip;
            clip.addRoundedRectangle(lampArea, 1.6f);
            g.reduceClipRegion(clip);
            const float cy = 1.0f + 0.42f * H;
            juce::ColourGradient lit(lamp.brighter(0.9f).interpolatedWith(juce::Colours::white, 0.4f), lc, cy,
                                     lamp.withAlpha(0.0f), lc, cy + 0.62f * L, true);
            lit.addColour(0.5, lamp.brighter(0.18f).withAlpha(0.92f));
            g.setGradientFill(lit);
            g.fillRect(lampArea);
        }
        g.setColour(juce::Colours::white.withAlpha(0.42f));
        g.fillEllipse(lc - 0.28f * k.lampWidth, 1.0f + 0.1f * H, 0.42f * k.lampWidth, 0.16f * H);
    }
    else
    {
        // When off, a desaturated and dimmed version of the lamp colour, darker toward the bottom.
        g.setGradientFill(juce::ColourGradient(
            lamp.withMultipliedSaturation(0.55f).withMultipliedBrightness(0.3f), 0.0f, 1.0f,
            lamp.withMultipliedSaturation(0.4f).withMultipliedBrightness(0.15f), 0.0f, 1.0f + H, false));
        g.fillRoundedRectangle(lampArea, 1.6f);
        g.setColour(juce::Colours::white.withAlpha(0.06f));
        g.fillEllipse(lc - 0.26f * k.lampWidth, 1.0f + 0.12f * H, 0.4f * k.lampWidth, 0.14f * H);
    }
    // The outline is drawn last, so it sits over either state.
    g.setColour(juce::Colours::black.withAlpha(0.62f));
    g.drawRoundedRectangle(lampArea, 1.6f, 0.9f);
}

void TzLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto k = keyCap(button.getWidth(), button.getHeight());
    const auto text = button.getButtonText();
    const bool twoLines = text.containsChar('\n');
    g.setColour(juce::Colour(0xff1b1d1f));
    // Text with a newline is set in two lines at a smaller height: 0.42 of the cap height capped
    // at 9, against 0.66 capped at 11.5.
    const float height = twoLines ? std::min(0.42f * k.height, 9.0f) : std::min(0.66f * k.height, 11.5f);
    auto font = panelFont(height, true);
    // A word too long for the cap is set smaller, never squashed, and keeps a margin either side.
    const float room = k.mainWidth - 2.0f * capTextMargin;
    const float width = textWidth(font, text);
    // Single-line text only. Cap width 30.4 leaves room 25.4, so text 40 wide at height 11.5 is
    // reset at 11.5 × 25.4 / 40 ≈ 7.3; room > 0 guards the division.
    if (!twoLines && width > room && room > 0.0f)
        font = panelFont(height * room / width, true);
    g.setFont(font);
    // A minimum horizontal scale of 1.0 stops drawFittedText from squashing the glyphs.
    g.drawFittedText(text, {1, 1, juce::roundToInt(k.mainWidth), juce::roundToInt(k.height)},
                     juce::Justification::centred, twoLines ? 2 : 1, 1.0f);
}

} // namespace omvitz
