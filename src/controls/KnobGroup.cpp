/*
 * Builds and lays out one knob group. The constructor binds the slider to its parameter and names
 * the layout entries. resized sizes the knob from the group's box, turns each scale mark's value
 * into an arc angle with angleOf, and pushes the mark's label outward with labelCentre until its
 * glyphs clear the arc. paint draws those labels and the design overlay, and hitTest takes the
 * pointer only where the knob, caption or labels are.
 */
#include "controls/KnobGroup.h"

#include "controls/DesignMode.h"
#include "controls/Fonts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace omvitz
{

KnobGroup::KnobGroup(juce::AudioProcessorValueTreeState& state, juce::LookAndFeel& look,
                     const juce::String& parameterId, const juce::String& caption, juce::Colour colour,
                     std::vector<std::pair<float, juce::String>> marks, float start, float end)
    : scaleMarks(std::move(marks)), rotaryStart(start), rotaryEnd(end)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setRotaryParameters(rotaryStart, rotaryEnd, true);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    slider.setColour(juce::Slider::rotarySliderFillColourId,
                     colour.withAlpha(static_cast<juce::uint8>(0xff)));
    slider.setLookAndFeel(&look);

    // Without that parameter the range stays 0 to 1 and no attachment is made.
    if (auto* parameter = state.getParameter(parameterId))
    {
        range = parameter->getNormalisableRange();
        attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, slider, state.undoManager);
        slider.altToggleEnabled = true;
        // The default comes back in normalised form, so it is mapped into parameter units.
        slider.defaultValue = range.convertFrom0to1(parameter->getDefaultValue());
    }
    // After the attachment, whose constructor installs the parameter's own text function.
    slider.textFromValueFunction = [](double value) { return juce::String(value, 2); };

    captionLabel.text = caption;
    captionLabel.colour = juce::Colour(0xffeef3f5);
    captionLabel.fontHeight = 9.5f;
    valueLabel.colour = juce::Colour(0xffdfe6ea);
    valueLabel.fontHeight = 9.5f;
    addAndMakeVisible(captionLabel);
    addChildComponent(valueLabel); // nothing writes into it: an empty, movable area under the knob
    addAndMakeVisible(slider);

    // Layout names are keyed on the parameter id, and the labels' names extend the group's with _n
    // and _v.
    layout.name = "tz_" + parameterId;
    layout.fixedSize = true;
    captionLabel.layout.name = layout.name + "_n";
    valueLabel.layout.name = layout.name + "_v";

    setInterceptsMouseClicks(false, true);
    captionLabel.setInterceptsMouseClicks(false, false);
    valueLabel.setInterceptsMouseClicks(false, false);
}

// A turn of the wheel still open ends while the attachment can still tell the host.
KnobGroup::~KnobGroup()
{
    slider.endWheelEdit();
    slider.setLookAndFeel(nullptr);
}

float KnobGroup::angleOf(float value) const
{
    // The value is clamped, normalised through the range's own mapping (skew included), then
    // clamped again; on an arc from -2.4 to 2.4, a value at proportion 0.5 sits at angle 0.
    const float p = std::clamp(range.convertTo0to1(std::clamp(value, range.start, range.end)), 0.0f, 1.0f);
    return rotaryStart + p * (rotaryEnd - rotaryStart);
}

namespace
{
// The boxes of a label's glyphs, relative to the middle of the box the label is drawn centred in: the line's
// width centred across, the font's height centred up and down.
std::vector<juce::Rectangle<float>> glyphBoxes(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    const auto line = glyphs.getBoundingBox(0, -1, true);
    // The line is laid out with its baseline at y = 0, so moving it down by the ascent less half
    // the height centres the font's height on zero.
    const juce::Point<float> shift(-line.getCentreX(), font.getAscent() - font.getHeight() / 2.0f);
    std::vector<juce::Rectangle<float>> boxes;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (!glyphs.getGlyph(i).isWhitespace())
            boxes.push_back(glyphs.getGlyph(i).getBounds() + shift);
    return boxes;
}

float distanceFromOrigin(const juce::Rectangle<float>& box)
{
    // Gives the distance from the origin to the box's nearest point, which is zero when the box
    // holds the origin; a box spanning x 3 to 5 and y -1 to 1 is 3 away.
    const float dx = std::max({box.getX(), -box.getRight(), 0.0f});
    const float dy = std::max({box.getY(), -box.getBottom(), 0.0f});
    return std::hypot(dx, dy);
}
} // namespace

// The arc and ticks reach out to the knob's radius; the label moves out along its angle, a quarter pixel at
// a time, until every glyph of its text is clear of them.
juce::Point<float> KnobGroup::labelCentre(float angle, const juce::String& text) const
{
    constexpr float step = 0.25f;
    constexpr int mostSteps = 80;
    const float clear = knobRadius + labelClearance;
    const auto boxes = glyphBoxes(panelFont(labelFontHeight), text);
    // Angle 0 points straight up and positive angles turn clockwise, because the y axis grows
    // downwards.
    const juce::Point<float> direction(std::sin(angle), -std::cos(angle));
    const auto nearestGlyph = [&](float r)
    {
        float nearest = std::numeric_limits<float>::max();
        for (const auto& box : boxes)
            nearest = std::min(nearest, distanceFromOrigin(box + direction * r));
        return nearest;
    };
    float r = clear;
    // Starts at the clearance radius and steps out at most 80 times (20 pixels in all), stopping
    // at the first radius where every glyph lies at least that clearance from the knob's centre.
    for (int i = 0; i < mostSteps && nearestGlyph(r) < clear; ++i)
        r += step;
    return knobCentre + direction * r;
}

void KnobGroup::resized()
{
    auto& design = redodev::DesignSettings::get();
    const int w = getWidth();
    const int h = getHeight();
    captionLabel.setBounds(design.getBounds(captionLabel.layout.name, {0, 0, w, 12}));
    valueLabel.setBounds(design.getBounds(valueLabel.layout.name, {0, h - 12, w, 12}));

    // At the editor's 88 x 84 the knob side is min(42, 54) = 42, which gives a radius of 20 about
    // (44, 42); the side is never under 16.
    const int s = std::max(std::min(w - 46, h - 30), 16);
    slider.setBounds(w / 2 - s / 2, h / 2 - s / 2, s, s);
    knobCentre = {static_cast<float>(w / 2), static_cast<float>(h / 2)};
    knobRadius = static_cast<float>(s) / 2.0f - 1.0f;

    labelPlaces.clear();
    juce::String angles;
    for (const auto& [value, text] : scaleMarks)
    {
        const float a = angleOf(value);
        labelPlaces.emplace_back(labelCentre(a, text), text);
        // Each angle goes into a comma-terminated list such as "-2.3562,0.0000,", which is stored
        // on the slider as scaleN.
        angles << juce::String(a, 4) << ",";
    }
    slider.getProperties().set("scaleN", angles);
}

namespace
{
// The box a scale label is drawn centred in.
juce::Rectangle<float> labelBox(juce::Point<float> centre)
{
    return {centre.x - 13.0f, centre.y - 6.0f, 26.0f, 12.0f};
}
} // namespace

bool KnobGroup::hitTest(int x, int y)
{
    const juce::Point<int> p(x, y);
    // At the default size the knob part reaches 20 + 5 = 25 pixels from its centre.
    if (p.toFloat().getDistanceFrom(knobCentre) <= knobRadius + tickReach ||
        captionLabel.getBounds().contains(p))
        return true;
    return std::any_of(labelPlaces.begin(), labelPlaces.end(),
                       [&p](const auto& place) { return labelBox(place.first).contains(p.toFloat()); });
}

void KnobGroup::paint(juce::Graphics& g)
{
    g.setFont(panelFont(labelFontHeight));
    for (const auto& [c, text] : labelPlaces)
    {
        const auto box = labelBox(c);
        g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x73)));
        // A translucent black copy, offset by a fraction of a pixel, sits under the light text as
        // its shadow.
        g.drawText(text, box.translated(0.4f, 0.6f), juce::Justification::centred, true);
        g.setColour(juce::Colour(0xf0eef3f5));
        g.drawText(text, box, juce::Justification::centred, true);
    }
    DesignMouse::paintOverlay(layout, g, *this);
    if (inDesignMode())
    {
        g.setColour(juce::Colours::yellow.withAlpha(0.9f));
        g.setFont(panelFont(8.0f));
        g.drawText(juce::String(getWidth()) + juce::String::fromUTF8("\xc3\x97") + juce::String(getHeight()),
                   juce::Rectangle<int>(2, 1, 56, 9), juce::Justification::centredLeft, false);
    }
}

} // namespace omvitz
