/*
 * Implements a fader that is grabbed only at its cap, and the dB scale beside it. Cap size comes
 * from KordLookAndFeel::capHeight. capCentreFor maps a value to the cap centre, and
 * FaderScale::markY repeats that formula, offset by the two components' positions, so the marks
 * line up with the cap. mouseDown sets grabbed, and drag and up reach the slider only while it is
 * set. pointPopupAtCap re-places the value bubble after moves, drags and value changes. Every
 * handler but move asks DesignMouse first and stops when it returns true.
 */
#include "controls/TzFader.h"

#include "controls/DesignMode.h"
#include "controls/Fonts.h"
#include "controls/KordLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{

float TzFader::capCentreFor(double value)
{
    const float H = static_cast<float>(getHeight());
    const float capH = redodev::KordLookAndFeel::capHeight(H);
    const auto p = static_cast<float>(valueToProportionOfLength(value));
    // Travel is H - capH. With H = 200 and capH = 40, p = 0 gives 180 (the bottom) and p = 1 gives
    // 20.
    return (1.0f - p) * (H - capH) + capH / 2.0f;
}

// The whole drag range is the cap's travel: the cap stays under the pointer that holds it.
void TzFader::resized()
{
    const float H = static_cast<float>(getHeight());
    // One pixel of drag equals one pixel of cap travel. The max(1, ...) keeps it positive when the
    // fader is no taller than its cap.
    setMouseDragSensitivity(std::max(1, juce::roundToInt(H - redodev::KordLookAndFeel::capHeight(H))));
    ValueEntrySlider::resized();
}

void TzFader::paint(juce::Graphics& g)
{
    juce::Slider::paint(g);
    DesignMouse::paintOverlay(layout, g, *this);
}

void TzFader::mouseDown(const juce::MouseEvent& e)
{
    if (DesignMouse::down(layout, *this, e))
        return;
    const float capH = redodev::KordLookAndFeel::capHeight(static_cast<float>(getHeight()));
    const float centre = capCentreFor(getValue());
    // A default click is forwarded wherever the pointer is, but only while altToggleEnabled is
    // set.
    const bool defaultClick = altToggleEnabled && (e.mods.isAltDown() || e.mods.isCtrlDown());
    // The band is half-open: with centre 180 and capH 40 it accepts y in [152, 208).
    grabbed = !e.mods.isPopupMenu() && !defaultClick && e.position.y >= centre - capH / 2.0f - grabMargin &&
              e.position.y < centre + capH / 2.0f + grabMargin;
    // Presses outside the band never reach the slider, so the value cannot jump.
    if (grabbed || defaultClick)
        ValueEntrySlider::mouseDown(e);
}

void TzFader::mouseDrag(const juce::MouseEvent& e)
{
    if (DesignMouse::drag(layout, *this, e))
        return;
    if (grabbed && isEnabled())
    {
        ValueEntrySlider::mouseDrag(e);
        pointPopupAtCap();
    }
}

void TzFader::mouseMove(const juce::MouseEvent& e)
{
    ValueEntrySlider::mouseMove(e);
    pointPopupAtCap();
}

void TzFader::valueChanged()
{
    pointPopupAtCap();
}

void TzFader::pointPopupAtCap()
{
    auto* bubble = dynamic_cast<juce::BubbleComponent*>(getCurrentPopupDisplay());
    if (bubble == nullptr)
        return;
    const float capH = redodev::KordLookAndFeel::capHeight(static_cast<float>(getHeight()));
    const juce::Rectangle<float> cap(0.0f, capCentreFor(getValue()) - capH / 2.0f,
                                     static_cast<float>(getWidth()), capH);
    const auto* parent = bubble->getParentComponent();
    // A bubble without a parent sits on the desktop, so it takes global coordinates; otherwise it
    // takes the parent's coordinates.
    bubble->setPosition(parent != nullptr ? parent->getLocalArea(this, cap.getSmallestIntegerContainer())
                                          : localAreaToGlobal(cap.getSmallestIntegerContainer()));
}

void TzFader::mouseUp(const juce::MouseEvent& e)
{
    if (DesignMouse::up(layout, *this))
        return;
    if (grabbed)
        ValueEntrySlider::mouseUp(e);
    // Cleared on every release, so a later drag without a fresh grab does nothing.
    grabbed = false;
}

// Marks run from top to bottom, and the negative labels carry no sign.
const FaderScale::Mark FaderScale::marks[9] = {{10.0f, "10"},  {5.0f, "5"},    {0.0f, "0"},
                                               {-5.0f, "5"},   {-10.0f, "10"}, {-20.0f, "20"},
                                               {-30.0f, "30"}, {-40.0f, "40"}, {-60.0f, "\xe2\x88\x9e"}};

float FaderScale::markY(float value) const
{
    if (fader != nullptr)
    {
        const float H = static_cast<float>(fader->getHeight());
        const float capH = redodev::KordLookAndFeel::capHeight(H);
        const auto q = static_cast<float>(fader->valueToProportionOfLength(value));
        return static_cast<float>(fader->getY()) + capH / 2.0f + (1.0f - q) * (H - capH) -
               static_cast<float>(getY());
    }
    // Without a fader, the value is placed linearly over the scale's own height, with both the
    // value and its proportion clamped.
    const float q = std::clamp(range.convertTo0to1(std::clamp(value, range.start, range.end)), 0.0f, 1.0f);
    return static_cast<float>(getHeight()) * (1.0f - q);
}

void FaderScale::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth());
    const float Hs = static_cast<float>(getHeight());
    const auto labelFont = panelFont(9.5f, true);
    g.setFont(labelFont);
    for (const auto& mark : marks)
    {
        const float d = markY(mark.value);
        // Ticks are kept half a pixel inside the edges; the max keeps the clamp bounds ordered
        // when the scale is under 1 px tall.
        const float y = std::clamp(d, 0.5f, std::max(Hs - 0.5f, 0.5f));
        const bool zero = mark.value == 0.0f;
        const float thickness = zero ? 1.8f : 1.4f;
        g.setColour(zero ? juce::Colour(0xffe6ebef) : juce::Colour(0xffb6bbc0));
        g.fillRect(W - 5.0f, y - thickness / 2.0f, 5.0f, thickness);

        g.setColour(mark.value > 0.0f ? juce::Colour(0xfff0e2bd) : juce::Colour(0xffeef2f6));
        // The 14 px label box is centred on the mark and clamped inside the scale.
        const int ly = static_cast<int>(std::clamp(d - 7.0f, 0.0f, std::max(Hs - 14.0f, 0.0f)));
        const bool infinity = mark.value == -60.0f;
        // The -60 mark uses a larger font, which is reset for the marks after it.
        if (infinity)
            g.setFont(panelFont(13.0f, true));
        g.drawText(juce::String::fromUTF8(mark.label), juce::Rectangle<int>(0, ly, getWidth() - 7, 14),
                   juce::Justification::centredRight, true);
        if (infinity)
            g.setFont(labelFont);
    }
    DesignMouse::paintOverlay(layout, g, *this);
}

} // namespace omvitz
