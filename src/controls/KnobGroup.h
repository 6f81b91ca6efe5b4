#pragma once

#include "controls/DesignMode.h"

#include "controls/DragLabel.h"
#include "controls/ValueEntrySlider.h"
#include "shared/DragResizeLogic.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace omvitz
{

// One rotary control of the panel: the knob bound to a parameter, its caption and value labels and the ring
// of scale labels around it, placed where the parameter's own mapping puts their values on the knob's arc.
// The group's size is fixed by the editor (88 x 84), so in design mode it is moved, never resized.
class KnobGroup : public DesignMovable
{
public:
    static constexpr int width = 88;
    static constexpr int height = 84;

    KnobGroup(juce::AudioProcessorValueTreeState& state, juce::LookAndFeel& look,
              const juce::String& parameterId, const juce::String& caption, juce::Colour colour,
              std::vector<std::pair<float, juce::String>> scaleMarks, float rotaryStart, float rotaryEnd);
    ~KnobGroup() override;

    ValueEntrySlider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    DragLabel captionLabel;
    DragLabel valueLabel;
    juce::NormalisableRange<float> range{0.0f, 1.0f};
    std::vector<std::pair<float, juce::String>> scaleMarks;
    float rotaryStart;
    float rotaryEnd;
    std::vector<std::pair<juce::Point<float>, juce::String>> labelPlaces;
    juce::Point<float> knobCentre;
    float knobRadius = 0.0f;

    void resized() override;
    void paint(juce::Graphics& g) override;
    // Only what shows takes the pointer: the knob with its ticks, the caption and the scale labels. The rest
    // of the box is panel, where a neighbour's parts may lie.
    bool hitTest(int x, int y) override;

    // The rotary angle of a value in parameter units, clamped to the arc.
    float angleOf(float value) const;

    // Where a scale label's text is centred: along its angle, just far enough out that its text stays clear
    // of the knob's arc and ticks, whatever its width.
    juce::Point<float> labelCentre(float angle, const juce::String& text) const;

    static constexpr float labelFontHeight = 8.4f;
    static constexpr float tickReach = 5.0f;      // how far the arc's ticks reach beyond the knob's radius
    static constexpr float labelClearance = 0.5f; // between the arc's and ticks' ink and a label's text
};

} // namespace omvitz
