/*
 * Draws the panel's controls. Rotary knobs are embedded images picked by colour family and rotated
 * to the slider's angle. Vertical sliders are a dark slot with a cream cap and optional ticks,
 * steered through component properties. Text buttons are cream or lit red caps whose tint and wear
 * come from a generator seeded per button.
 */
#include "controls/KordLookAndFeel.h"

#include "BinaryData.h"
#include "controls/Fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace redodev
{
namespace
{
// One embedded image, decoded on first use under its own one-time initialisation and kept for the process.
template<const char*& data, const int& size> const juce::Image& decodedOnce()
{
    // Each data and size pair is its own instantiation with its own static; if decoding fails, the
    // stored image is invalid, which drawKnobImage checks.
    static const juce::Image image = juce::ImageFileFormat::loadFrom(data, static_cast<std::size_t>(size));
    return image;
}

const juce::Image& redKnob()
{
    return decodedOnce<BinaryData::knob_red_png, BinaryData::knob_red_pngSize>();
}
const juce::Image& greenKnob()
{
    return decodedOnce<BinaryData::knob_green_png, BinaryData::knob_green_pngSize>();
}
const juce::Image& blueKnob()
{
    return decodedOnce<BinaryData::knob_blue_png, BinaryData::knob_blue_pngSize>();
}
const juce::Image& brownKnob()
{
    return decodedOnce<BinaryData::knob_brown_png, BinaryData::knob_brown_pngSize>();
}
const juce::Image& blackKnob()
{
    return decodedOnce<BinaryData::knob_black_png, BinaryData::knob_black_pngSize>();
}

// The cream caps' colours, re-expressed in HSL with a button's own lightness and hue offsets.
juce::Colour tinted(juce::Colour c, float lightnessOffset, float hueOffset)
{
    // The hue offset is added as is, the lightness is kept within 0 to 1, and the alpha is carried
    // over.
    float h = 0.0f, s = 0.0f, l = 0.0f;
    c.getHSL(h, s, l);
    return juce::Colour::fromHSL(h + hueOffset, s, std::clamp(l + lightnessOffset, 0.0f, 1.0f),
                                 c.getFloatAlpha());
}

// Every mark drawn here depends on the generator's sequence, so a given seed and cap repeat the
// same scan lines, streaks, specks and spots.
void drawWear(juce::Graphics& g, juce::Random& random, juce::Rectangle<float> cap, bool on)
{
    const float W = cap.getWidth();
    const float H = cap.getHeight();
    // k scales the speck density between 0.6 and 1.4.
    const float k = 0.6f + 0.8f * random.nextFloat();
    for (float y = cap.getY() + 1.0f; y < cap.getBottom(); y += 2.0f)
    {
        g.setColour(juce::Colours::black.withAlpha(0.02f + 0.04f * random.nextFloat()));
        g.fillRect(cap.getX(), y, W, 0.6f);
    }
    const int streaks = 2 + random.nextInt(4);
    for (int i = 0; i < streaks; ++i)
    {
        g.setColour(juce::Colours::black.withAlpha(0.03f + 0.05f * random.nextFloat()));
        g.fillRect(cap.getX() + random.nextFloat() * W, cap.getY(), 0.8f, H);
    }
    // Specks scale with area: an unlit 60 x 20 cap with k = 1 gets 60 × 20 × 0.18 = 216, and lit
    // caps get fewer.
    const int specks = static_cast<int>(W * H * (on ? 0.14f : 0.18f) * k);
    for (int i = 0; i < specks; ++i)
    {
        g.setColour((random.nextBool() ? juce::Colours::black : juce::Colours::white)
                        .withAlpha(0.04f + 0.08f * random.nextFloat()));
        g.fillRect(cap.getX() + random.nextFloat() * W, cap.getY() + random.nextFloat() * H, 1.0f, 1.0f);
    }
    // Draws three to six dark spots, each followed by a short faint scratch starting from an
    // unrelated point.
    const int spots = 3 + random.nextInt(4);
    for (int i = 0; i < spots; ++i)
    {
        const float r = 0.5f + random.nextFloat();
        g.setColour(juce::Colours::black.withAlpha(0.1f + 0.15f * random.nextFloat()));
        g.fillEllipse(cap.getX() + random.nextFloat() * W, cap.getY() + random.nextFloat() * H, r, r);
        const juce::Point<float> from(cap.getX() + random.nextFloat() * W,
                                      cap.getY() + random.nextFloat() * H);
        g.setColour(juce::Colours::black.withAlpha(0.08f));
        g.drawLine({from, from.translated(2.0f + 4.0f * random.nextFloat(), random.nextFloat() - 0.5f)},
                   0.5f);
    }
}
} // namespace

KordLookAndFeel::KordLookAndFeel()
{
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff181818));
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffd0d0d2));
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

KordLookAndFeel::KnobFamily KordLookAndFeel::knobFamily(const juce::Colour& colour)
{
    // The tests run in order, so earlier ones win. Any colour under 0.2 saturation is black, and
    // dark reds (brightness under 0.4) become brown before the red test. After that, hues near 0
    // or 1 are red, hues under 0.2 brown, under 0.5 green, under 0.75 blue, and the rest red; a
    // saturated hue of 0.6 gives blue.
    const float S = colour.getSaturation();
    const float h = S > 0.0f ? colour.getHue() : 0.0f;
    const float B = colour.getPerceivedBrightness();
    if (S < 0.2f)
        return KnobFamily::black;
    if (B < 0.4f && (h < 0.12f || h > 0.92f))
        return KnobFamily::brown;
    if (h < 0.05f || h > 0.95f)
        return KnobFamily::red;
    if (h < 0.2f)
        return KnobFamily::brown;
    if (h < 0.5f)
        return KnobFamily::green;
    if (h < 0.75f)
        return KnobFamily::blue;
    return KnobFamily::red;
}

juce::Image KordLookAndFeel::getKnobImage(const juce::Colour& colour)
{
    // The red family, and any value the switch does not name, fall through to the red image.
    switch (knobFamily(colour))
    {
    case KnobFamily::black:
        return blackKnob();
    case KnobFamily::brown:
        return brownKnob();
    case KnobFamily::green:
        return greenKnob();
    case KnobFamily::blue:
        return blueKnob();
    case KnobFamily::red:
        break;
    }
    return redKnob();
}

void KordLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider& slider)
{
    // Every image is decoded on the first knob drawn, each under its own one-time initialisation.
    for (const auto* image : {&redKnob(), &greenKnob(), &blueKnob(), &brownKnob(), &blackKnob()})
        (void)image;
    const auto area = juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y),
                                             static_cast<float>(width), static_cast<float>(height));
    // The fill colour picks the image, and the angle is the slider position interpolated across
    // the rotary arc.
    drawKnobImage(g, getKnobImage(slider.findColour(juce::Slider::rotarySliderFillColourId)), area,
                  rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle));
}

void KordLookAndFeel::drawKnobImage(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                                    float angle)
{
    // The image fills 92% of the area's shorter side; in a 42-pixel area that is 38.64.
    const float side = 0.92f * std::min(area.getWidth(), area.getHeight());
    // Nothing is drawn for an image that failed to decode, or for a zero, negative or NaN side.
    if (!image.isValid() || !(side > 0.0f))
        return;
    const auto square = juce::Rectangle<float>(side, side).withCentre(area.getCentre());
    // The image is stretched onto a square centred on the area, then rotated about the area's
    // centre.
    const auto placement = juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit(image.getBounds().toFloat(), square);
    g.drawImageTransformed(image, placement.followedBy(juce::AffineTransform::rotation(
                                      angle, area.getCentreX(), area.getCentreY())));
}

float KordLookAndFeel::capHeight(float sliderHeight)
{
    // The cap is 15% of the slider's height but never under 55 pixels, so a height of 300 gives 55
    // and 400 gives 60.
    return std::max(0.15f * sliderHeight, 55.0f);
}

float KordLookAndFeel::capCentreY(const juce::Slider& slider, float proportion)
{
    const float H = static_cast<float>(slider.getHeight());
    // With insetCapTravel, the centre runs from H - capH/2 at proportion 0 to capH/2 at 1, so the
    // whole cap stays inside; for H 300 that is 272.5 to 27.5. Without it, the centre runs from H
    // to 0 and half the cap overhangs each end.
    if (slider.getProperties()["insetCapTravel"])
    {
        const float capH = capHeight(H);
        return (1.0f - proportion) * (H - capH) + capH / 2.0f;
    }
    return (1.0f - proportion) * H;
}

void KordLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                       juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only vertical styles are drawn here; the rest go to the stock drawing.
    if (style != juce::Slider::LinearVertical && style != juce::Slider::LinearBarVertical)
    {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                         slider);
        return;
    }
    const float H = static_cast<float>(slider.getHeight());
    const float w = static_cast<float>(width);
    // The slot is 18% of the width but at least 8 pixels, and it spans the slider's full height
    // whatever y and height are passed.
    const float sw = std::max(0.18f * w, 8.0f);
    const float xc = static_cast<float>(x) + w / 2.0f;
    const juce::Rectangle<float> slot(xc - sw / 2.0f, 0.0f, sw, H);
    g.setColour(juce::Colour(0xff060608));
    g.fillRoundedRectangle(slot, 2.0f);
    g.setColour(juce::Colour(0xff3a3a3e));
    g.drawRoundedRectangle(slot, 2.0f, 0.8f);

    // Ticks either side of the slot, level with the cap's centre at each place along the travel (0 to 1) the
    // owner lists in the property "slotTicks" (where its scale has labels); none without it.
    g.setColour(juce::Colour(0xff6a6a6e));
    for (const auto& place :
         juce::StringArray::fromTokens(slider.getProperties()["slotTicks"].toString(), ",", ""))
    {
        if (place.isEmpty())
            continue;
        // Truncating to a whole row keeps each 1-pixel tick crisp.
        const float row = std::trunc(capCentreY(slider, place.getFloatValue()));
        g.fillRect(slot.getX() - 4.0f, row, 3.0f, 1.0f);
        g.fillRect(slot.getRight() + 1.0f, row, 3.0f, 1.0f);
    }

    const float capH = capHeight(H);
    // The capWidthMult property scales the cap width, which counts as 1 when the property is
    // unset.
    const float capW =
        0.556f * w * static_cast<float>(slider.getProperties().getWithDefault("capWidthMult", 1.0));
    // The cap follows the slider's own value rather than sliderPos, so its place uses the same
    // capCentreY mapping as the ticks.
    const float p = static_cast<float>(slider.valueToProportionOfLength(slider.getValue()));
    const float centre = capCentreY(slider, p);
    const juce::Rectangle<float> cap(xc - capW / 2.0f, centre - capH / 2.0f, capW, capH);
    const float cx0 = cap.getX();
    const float ct = cap.getY();

    juce::Path capPath;
    capPath.addRoundedRectangle(cap, 2.0f);
    // The shadow is drawn first, then the cream body shading from brighter at the top to darker at
    // the bottom, then a dark outline.
    juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 6, {0, 3}).drawForPath(g, capPath);
    const juce::Colour base(0xffd4c08c);
    g.setGradientFill(
        juce::ColourGradient(base.brighter(0.25f), 0.0f, ct, base.darker(0.4f), 0.0f, ct + capH, false));
    g.fillPath(capPath);
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.strokePath(capPath, juce::PathStrokeType(1.0f));

    // A darker band fades from the top edge to clear at mid-cap.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.18f), 0.0f, ct + 1.0f,
                                           juce::Colours::black.withAlpha(0.0f), 0.0f, ct + capH / 2.0f,
                                           false));
    g.fillRect(cx0 + 1.0f, ct + 1.0f, capW - 2.0f, capH / 2.0f);

    // Seven grip lines spread from 20% to 80% of the cap; for capH 55 they fall every 5.5 pixels.
    // The middle one, k = 3, is darkest, and each of the others gets a light line just below it.
    for (int k = 0; k <= 6; ++k)
    {
        const float yk = std::trunc(ct + 0.2f * capH + static_cast<float>(k) * 0.6f * capH / 6.0f);
        g.setColour(juce::Colours::black.withAlpha(k == 3 ? 0.85f : 0.45f));
        g.fillRect(cx0 + 3.0f, yk, capW - 6.0f, 1.0f);
        if (k != 3)
        {
            g.setColour(juce::Colours::white.withAlpha(0.18f));
            g.fillRect(cx0 + 3.0f, yk + 1.0f, capW - 6.0f, 1.0f);
        }
    }
    g.setColour(juce::Colours::white.withAlpha(0.3f));
    g.drawHorizontalLine(static_cast<int>(std::trunc(ct)) + 1, cx0 + 3.0f, cx0 + capW - 3.0f);
}

void KordLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    const auto text = button.getButtonText();
    const bool twoLines = text.containsChar('\n');
    const int height = button.getHeight();
    // Two-line text takes half the inner height, up to 11; single-line text takes the inner
    // height, up to 13. A 30-pixel button gives 11 on two lines and 13 on one.
    const float fontHeight = twoLines ? static_cast<float>(std::min((height - 4) / 2, 11))
                                      : static_cast<float>(std::min(height - 4, 13));
    g.setFont(omvitz::panelFont(fontHeight, true));
    const int d = down ? 1 : 0;
    // The text box drops a pixel when pressed, matching the cap's own drop in
    // drawButtonBackground.
    const juce::Rectangle<int> box(2, 2 + d, std::max(button.getWidth() - 4, 0), std::max(height - 4, 0));
    const bool on = button.getToggleState();
    // A copy one pixel lower goes first: dark under the lit cap's cream text, light under the
    // unlit cap's dark text.
    g.setColour(on ? juce::Colours::black.withAlpha(0.35f) : juce::Colours::white.withAlpha(0.45f));
    g.drawFittedText(text, box.translated(0, 1), juce::Justification::centred, twoLines ? 2 : 1);
    g.setColour(on ? juce::Colour(0xfff4f0e0) : juce::Colour(0xff181818));
    g.drawFittedText(text, box, juce::Justification::centred, twoLines ? 2 : 1);
}

void KordLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                           bool down)
{
    const float W = static_cast<float>(std::max(button.getWidth() - 2, 0));
    const float H = static_cast<float>(std::max(button.getHeight() - 2, 0));
    // The cap is inset one pixel on every side and drops one pixel while pressed.
    const juce::Rectangle<float> cap(1.0f, down ? 2.0f : 1.0f, W, H);
    // Seeding from the button's address, mixed with a fixed constant, gives each button its own
    // tint and wear, repeated on every repaint.
    juce::Random random(static_cast<juce::int64>(reinterpret_cast<std::uintptr_t>(&button)) ^ 0x5eed0f0aLL);
    // Lightness shifts by up to ±0.07 and hue by up to ±0.0075; these draws come before
    // drawWear's, so they fix its pattern too.
    const float lightness = (random.nextFloat() - 0.5f) * 0.14f;
    const float hue = (random.nextFloat() - 0.5f) * 0.015f;
    const bool on = button.getToggleState();

    juce::Path capPath;
    capPath.addRoundedRectangle(cap, 2.0f);
    if (on)
    {
        juce::ColourGradient red(juce::Colour(0xff6a0808), 0.0f, cap.getY(), juce::Colour(0xffd02828), 0.0f,
                                 cap.getBottom(), false);
        red.addColour(0.6, juce::Colour(0xffa01818));
        g.setGradientFill(red);
        g.fillPath(capPath);
    }
    else
    {
        // The unlit cap gets a wide soft shadow and a tight darker one, beneath a tinted cream
        // gradient and a dark outline.
        juce::DropShadow(juce::Colours::black.withAlpha(0.35f), 7, {0, 3}).drawForPath(g, capPath);
        juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 3, {0, 2}).drawForPath(g, capPath);
        juce::ColourGradient cream(tinted(juce::Colour(0xfff8f4e6), lightness, hue), 0.0f, cap.getY(),
                                   tinted(juce::Colour(0xffc8c4b4), lightness, hue), 0.0f, cap.getBottom(),
                                   false);
        cream.addColour(0.5, tinted(juce::Colour(0xffe6e2d2), lightness, hue));
        g.setGradientFill(cream);
        g.fillPath(capPath);
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        g.strokePath(capPath, juce::PathStrokeType(1.0f));
    }

    // The clip is narrowed to the cap only for the wear and bevel, and it is restored when saved
    // goes out of scope.
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(capPath);
    drawWear(g, random, cap, on);
    // An unlit cap gets a bevel, with light lines on its top and left and dark ones on its bottom
    // and right.
    if (!on)
    {
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.drawLine(cap.getX() + 2.0f, cap.getY() + 1.0f, cap.getRight() - 2.0f, cap.getY() + 1.0f, 1.0f);
        g.drawLine(cap.getX() + 1.0f, cap.getY() + 2.0f, cap.getX() + 1.0f, cap.getBottom() - 2.0f, 1.0f);
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.drawLine(cap.getX() + 2.0f, cap.getBottom() - 1.0f, cap.getRight() - 2.0f, cap.getBottom() - 1.0f,
                   1.0f);
        g.drawLine(cap.getRight() - 1.0f, cap.getY() + 2.0f, cap.getRight() - 1.0f, cap.getBottom() - 2.0f,
                   1.0f);
    }
}

} // namespace redodev
