#pragma once

#include "controls/DesignMode.h"

#include "controls/ValueEntrySlider.h"
#include "shared/DragResizeLogic.h"

namespace omvitz
{

// The VCA fader: a vertical slider that is only grabbed at its cap (and 8 px around it); a press beside the
// cap does nothing, so the value never jumps to the pointer, and the cap follows the pointer one to one. An
// Alt- or Ctrl-click anywhere on it toggles the default.
class TzFader : public ValueEntrySlider
{
public:
    static constexpr float grabMargin = 8.0f;

    redodev::DragResizeLogic layout;
    bool grabbed = false;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void valueChanged() override;

    // The cap's centre for a value, in the fader's own coordinates (as the fader draws it).
    float capCentreFor(double value);
    // The value pop-up, while it shows, points at the cap wherever the cap is (the framework's points at the
    // middle of the whole fader).
    void pointPopupAtCap();
};

// The dB scale beside the fader: each mark at the height of the cap's centre for its value.
class FaderScale : public DesignMovable
{
public:
    juce::NormalisableRange<float> range{-60.0f, 10.0f};
    TzFader* fader = nullptr;

    struct Mark
    {
        float value;
        const char* label; // UTF-8
    };
    static const Mark marks[9];

    // The vertical position of a mark's value in the scale's coordinates.
    float markY(float value) const;

    void paint(juce::Graphics& g) override;
};

} // namespace omvitz
