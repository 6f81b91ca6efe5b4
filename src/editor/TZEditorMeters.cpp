// The meters: the timer that follows the processor's levels and reductions, and the lamp meters.
#include "editor/EditorParts.h"

#include "controls/Fonts.h"
#include "editor/EditorSettings.h"

#include <algorithm>
#include <cmath>

using namespace omvitz::panel;
using C = omvitz::Control;

// Each tick reads the processor's atomic levels and reductions and refreshes the level meter, both
// lamps, the gate label and the two mode buttons. It repaints when the mono setting differs from
// what paintOverChildren last drew, and then lets reassertScale hold the window's scale.
void TZEditor::timerCallback()
{
    // Once shutting down, nothing is read, set or repainted.
    if (shuttingDown)
        return;
    updateLevelMeter();
    // With the compressor off, the lamp is fed zero, so it goes dark instead of keeping its last
    // reading. Only the magnitude of the reduction is used, whatever its sign.
    updateLamp(compLamp, isOn(C::compOn) ? std::abs(proc.compGrDb.load()) : 0.0f);
    const int gateMode = choiceIndex(C::gateMode);
    // Gate mode index 0 counts as off; any higher index feeds the lamp from the gate reduction.
    updateLamp(gateLamp, gateMode > 0 ? std::abs(proc.gateGrDb.load()) : 0.0f);
    updateGateLabel(gateMode);
    updateModeButtons(gateMode);
    // monoShown is recorded in paintOverChildren, so a forceMono change triggers one full repaint
    // that adds or removes the badge.
    if (isOn(C::forceMono) != monoShown)
        repaint();
    reassertScale();
}

// Picks one of the four processor levels by meterSource, in the order output peak, output RMS,
// input peak, input RMS. Clamping sends an out-of-range setting to the first or last of them.
void TZEditor::updateLevelMeter()
{
    const std::atomic<float>* sources[] = {&proc.outPeakDb, &proc.outRmsDb, &proc.inPeakDb, &proc.inRmsDb};
    const float level =
        sources[std::clamp(meterSource, 0, omvitz::EditorSettings::meterSourceCount - 1)]->load();
    // Only the bar is limited to silentDb..meterCeilingDb; the readout below uses the unclamped
    // level.
    outMeter.level = std::clamp(level, silentDb, meterCeilingDb);
    if (showMeterValue)
    {
        // The readout holds the highest level seen, and nothing here lowers heldMeterDb. At or
        // below readoutFloorDb a fixed symbol is shown; otherwise one decimal, so -6.04 reads
        // "-6.0".
        heldMeterDb = std::max(heldMeterDb, level);
        meterValueLabel.setText(heldMeterDb <= readoutFloorDb ? juce::String::fromUTF8("-\xe2\x88\x9e")
                                                              : juce::String(heldMeterDb, 1),
                                juce::dontSendNotification);
    }
    // Visibility is set only when it differs, not on every tick.
    if (meterValueLabel.isVisible() != showMeterValue)
        meterValueLabel.setVisible(showMeterValue);
}

// Reductions under half a dB leave the lamps dark; small moves are not repainted.
void TZEditor::updateLamp(LampMeter& lamp, float reduction)
{
    // A drop to zero is applied even when it is within lampStepDb of the shown value, so the lamps
    // go fully dark rather than staying faintly lit.
    const float target = reduction >= lampThresholdDb ? reduction : 0.0f;
    if (std::abs(target - lamp.value) > lampStepDb || (target == 0.0f && lamp.value != 0.0f))
    {
        lamp.value = target;
        lamp.repaint();
    }
}

void TZEditor::updateGateLabel(int mode)
{
    // Only mode 2 reads "GATE"; every other index, including off, reads "EXP". The comparison
    // avoids a repaint on every tick.
    const juce::String text = mode == 2 ? "GATE" : "EXP";
    if (gateLamp.label != text)
    {
        gateLamp.label = text;
        gateLamp.repaint();
    }
}

void TZEditor::updateModeButtons(int gateMode)
{
    static const char* const gateTexts[] = {"OFF", "EXP", "GATE"};
    // The clamp keeps the index inside the three-entry table. dontSendNotification sets the state
    // without notifying the button's listeners.
    gateModeButton->setButtonText(gateTexts[std::clamp(gateMode, 0, 2)]);
    gateModeButton->setToggleState(gateMode != 0, juce::dontSendNotification);
    const int link = choiceIndex(C::linkMode);
    // Index 0 is DUAL; any other index shows STEREO and lights the button.
    linkModeButton->setButtonText(link == 0 ? "DUAL" : "STEREO");
    linkModeButton->setToggleState(link != 0, juce::dontSendNotification);
}

// Lamps are spread evenly after an optional 26-pixel label, and the bottom 9 pixels carry a
// numbered scale. Lamps whose index is below the lit count are drawn glowing; the rest are drawn
// dim.
void TZEditor::LampMeter::paint(juce::Graphics& g)
{
    constexpr int minHeight = 11; // below this the lamps would have no radius
    constexpr int scaleHeight = 9;
    const int w = getWidth();
    const int h = getHeight();
    if (h < minHeight || lampCount <= 0)
        return;
    const int labelWidth = label.isNotEmpty() ? 26 : 0;
    const float lampHeight = static_cast<float>(h - scaleHeight);
    // 11 pixels at the right are kept out of the lamp row, and the width is floored at zero.
    const float lampWidth = static_cast<float>(std::max(w - labelWidth - 11, 0));

    if (label.isNotEmpty())
    {
        g.setFont(omvitz::panelFont(9.0f, true));
        g.setColour(juce::Colour(smallPrint));
        g.drawText(label, juce::Rectangle<int>(0, 0, labelWidth - 3, h - scaleHeight),
                   juce::Justification::centredRight, true);
    }

    const float pitch = lampWidth / static_cast<float>(lampCount);
    // The radius fits both ways, for example: with lampWidth 163 and 10 lamps, pitch is 16.3 and r
    // is at most 6.52, unless half the lamp height minus 1 is smaller.
    const float r = std::min(0.4f * pitch, 0.5f * lampHeight - 1.0f);
    const float cy = 0.5f * lampHeight;
    // The lit count is fractional. For example, value 7.5 with fullScale 20 and 10 lamps gives
    // 3.75, so lamps 0 to 3 light because i < lit. The clamp lights all lamps when over range and
    // none when negative.
    const float lit =
        std::clamp(static_cast<float>(lampCount) * value / fullScale, 0.0f, static_cast<float>(lampCount));
    for (int i = 0; i < lampCount; ++i)
    {
        const float cx = static_cast<float>(labelWidth) + (static_cast<float>(i) + 0.5f) * pitch;
        const juce::Rectangle<float> body(cx - r, cy - r, 2.0f * r, 2.0f * r);
        if (static_cast<float>(i) < lit)
        {
            // A soft glow twice the radius fades to transparent, then comes the body with an
            // offset highlight gradient, then a small white spot.
            g.setGradientFill(juce::ColourGradient(colour.withAlpha(0.5f), cx, cy, colour.withAlpha(0.0f),
                                                   cx + 2.0f * r, cy, true));
            g.fillEllipse(cx - 2.0f * r, cy - 2.0f * r, 4.0f * r, 4.0f * r);
            g.setGradientFill(juce::ColourGradient(colour.brighter(0.5f), cx - 0.3f * r, cy - 0.4f * r,
                                                   colour.darker(0.2f), cx, cy + r, false));
            g.fillEllipse(body);
            g.setColour(juce::Colours::white.withAlpha(0.5f));
            g.fillEllipse(cx - 0.34f * r, cy - 0.44f * r, 0.5f * r, 0.4f * r);
        }
        else
        {
            g.setColour(colour.withMultipliedBrightness(0.18f).withMultipliedSaturation(0.7f));
            g.fillEllipse(body);
        }
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        g.drawEllipse(body, 0.6f);
    }

    // Ticks fall every 10 units above a full scale of 25, and every 5 otherwise. With fullScale
    // 20, ticks sit at 5, 10, 15 and 20, and the last one lands at the right end of the lamp row.
    const int step = fullScale > 25.0f ? 10 : 5;
    const int last = static_cast<int>(fullScale + 0.5f);
    g.setFont(omvitz::panelFont(8.0f, true));
    for (int u = step; u <= last; u += step)
    {
        const float tx = static_cast<float>(labelWidth) + static_cast<float>(u) / fullScale * lampWidth;
        g.setColour(juce::Colour(0xff5f6469));
        g.fillRect(tx - 0.5f, lampHeight + 0.5f, 1.0f, 2.5f);
        g.setColour(juce::Colour(smallPrint));
        // Each number gets a 24-pixel box centred on its tick and is not clipped.
        g.drawText(juce::String(u),
                   juce::Rectangle<int>(static_cast<int>(tx - 12.0f), h - scaleHeight, 24, scaleHeight),
                   juce::Justification::centred, false);
    }
}
