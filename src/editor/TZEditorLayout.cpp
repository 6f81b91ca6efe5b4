// Where the panel's controls sit: the shipped layout table and the placement of each control.
#include "editor/EditorParts.h"

namespace
{
struct LayoutRow
{
    const char* key;
    int x, y, w, h;
};

// The panel as it ships: knob groups are centred on their rectangles, buttons take their top-left corner,
// knob labels are relative to their group.
const LayoutRow kLayout[] = {
    {"tz_lineGain", 6, 14, 86, 82},     {"tz_inGain", 66, 24, 86, 82},     {"tz_compThr", 61, 233, 86, 82},
    {"tz_compRatio", 61, 299, 86, 82},  {"tz_compRel", 61, 360, 86, 82},   {"tz_compMkp", 61, 174, 86, 82},
    {"tz_gateThr", 3, 219, 86, 82},     {"tz_gateRange", 3, 288, 86, 82},  {"tz_gateRel", 3, 345, 86, 82},
    {"tz_gateHyst", 3, 162, 86, 82},    {"tz_lpfHz", 163, 18, 86, 82},     {"tz_hpfHz", 222, 38, 86, 82},
    {"tz_outTrim", 347, 23, 86, 82},    {"tz_hiGain", 220, 150, 86, 82},   {"tz_hiFreq", 159, 134, 88, 84},
    {"tz_m2Gain", 220, 237, 86, 82},    {"tz_m2Freq", 160, 212, 86, 82},   {"tz_m2Q", 160, 267, 86, 82},
    {"tz_m1Gain", 219, 363, 86, 82},    {"tz_m1Freq", 159, 324, 86, 82},   {"tz_m1Q", 220, 301, 86, 82},
    {"tz_loGain", 218, 436, 86, 82},    {"tz_loFreq", 159, 403, 86, 82},

    {"tz_lineGain_n", -24, 18, 82, 12}, {"tz_lineGain_v", 5, 53, 82, 12},  {"tz_inGain_n", 10, 8, 82, 12},
    {"tz_inGain_v", 21, 59, 82, 12},    {"tz_compThr_n", 0, 12, 86, 12},   {"tz_compThr_v", 0, 60, 86, 12},
    {"tz_compRatio_n", 0, -2, 86, 12},  {"tz_compRatio_v", 0, 59, 86, 12}, {"tz_compRel_n", -22, 15, 86, 20},
    {"tz_compRel_v", 2, 62, 86, 12},    {"tz_compMkp_n", 0, 12, 86, 12},   {"tz_compMkp_v", 0, 59, 86, 12},
    {"tz_gateThr_n", 0, 11, 86, 12},    {"tz_gateThr_v", 1, 59, 86, 12},   {"tz_gateRange_n", 0, 2, 86, 12},
    {"tz_gateRange_v", 0, 58, 86, 12},  {"tz_gateRel_n", -22, 17, 86, 12}, {"tz_gateRel_v", 5, 60, 86, 12},
    {"tz_gateHyst_n", 0, 14, 86, 12},   {"tz_gateHyst_v", 1, 57, 86, 12},  {"tz_lpfHz_n", -1, 10, 86, 12},
    {"tz_lpfHz_v", -6, 64, 86, 12},     {"tz_hpfHz_n", -29, 10, 86, 12},   {"tz_hpfHz_v", -3, 63, 86, 12},
    {"tz_hiGain_v", 0, 59, 86, 12},     {"tz_hiFreq_n", -1, 12, 86, 12},   {"tz_hiFreq_v", 0, 59, 86, 12},
    {"tz_m2Gain_n", 0, 9, 86, 12},      {"tz_m2Freq_n", 0, 12, 86, 12},    {"tz_m2Freq_v", 0, 60, 86, 12},
    {"tz_m2Q_n", 0, 8, 86, 12},         {"tz_m2Q_v", 0, 56, 86, 12},       {"tz_m1Gain_n", 0, 9, 86, 12},
    {"tz_m1Gain_v", 0, 58, 86, 12},     {"tz_m1Freq_n", 0, 12, 86, 12},    {"tz_m1Freq_v", 0, 60, 86, 12},
    {"tz_m1Q_n", 34, 36, 86, 12},      {"tz_m1Q_v", 0, 56, 86, 12},       {"tz_loGain_n", 0, 10, 86, 12},
    {"tz_loGain_v", 0, 57, 86, 12},     {"tz_loFreq_n", 0, 13, 86, 12},    {"tz_loFreq_v", -1, 60, 86, 12},
    {"tz_outTrim_n", -25, 18, 86, 12},  {"tz_outTrim_v", 2, 58, 86, 12},

    {"tz_phase", 8, 98, 46, 17},        {"tz_inLine", 57, 98, 46, 17},     {"tz_inPad", 105, 98, 46, 17},
    {"tz_compOn", 57, 133, 46, 17},     {"tz_compFast", 85, 428, 46, 17},  {"tz_compAuto", 105, 152, 46, 17},
    {"tz_gateGateB", 8, 152, 46, 17},   {"tz_gateFast", 26, 416, 46, 17},  {"tz_gateInv", 105, 133, 46, 17},
    {"tz_gateKey", 8, 133, 46, 17},     {"tz_lpfOn", 185, 85, 46, 17},     {"tz_hpfOn", 245, 30, 46, 17},
    {"tz_eqOn", 245, 301, 46, 17},      {"tz_hiShelf", 242, 221, 46, 17},  {"tz_hiHiQ", 184, 202, 46, 17},
    {"tz_loShelf", 242, 428, 46, 17},   {"tz_loHiQ", 183, 395, 46, 17},

    {"tz_fader", 353, 92, 74, 433},     {"tz_outMeter", 430, 58, 30, 457}, {"tz_capDyn", 14, 118, 130, 14},
    {"tz_capEq", 171, 118, 130, 16},
};
} // namespace

using namespace omvitz::panel;

// constrainedWithin leaves a rectangle that is already on the canvas as it is. Otherwise it shifts
// it, shrinking it only when it is larger than the canvas, so one at x -10 moves to x 0 with its
// size kept.
juce::Rectangle<int> omvitz::panel::insideCanvas(juce::Rectangle<int> r)
{
    return r.constrainedWithin({TZEditor::canvasWidth, TZEditor::canvasHeight});
}

juce::Rectangle<int> omvitz::panel::placed(const juce::String& key, juce::Rectangle<int> fallback)
{
    // Gives the bounds in effect for a key, user moves included, or the fallback when none is
    // stored.
    return redodev::DesignSettings::get().getBounds(key, fallback);
}

// Reads only the shipped table, never a user's move, so comparing its result with placed() tells
// an untouched control from a moved one.
juce::Rectangle<int> omvitz::panel::shipped(const juce::String& key, juce::Rectangle<int> fallback)
{
    const auto& baked = redodev::DesignSettings::get().bakedLayout;
    const auto row = baked.find(key);
    return row != baked.end() ? row->second : fallback;
}

// shipped() finds a row only once this has copied kLayout in. A key that appeared twice would keep
// its last row.
void TZEditor::seedBakedLayout()
{
    auto& baked = redodev::DesignSettings::get().bakedLayout;
    for (const auto& row : kLayout)
        baked[row.key] = {row.x, row.y, row.w, row.h};
}

// Each placement runs once at creation and is kept, so a layout reset can rerun them all in the
// order the controls were made.
void TZEditor::place(std::function<void()> placement)
{
    placement();
    placements.push_back(std::move(placement));
}

// The fader and its scale span the meter's height less 7 % at either end, so that the fader's travel lines
// up with the meter's scale. A user override of either is used as placed.
void TZEditor::placeFaderAndMeter()
{
    const juce::String faderKey = fader.layout.name;
    const juce::Rectangle<int> faderFallback{353, 132, 75, 458};
    auto faderBounds = placed(faderKey, faderFallback);
    // Only an unmoved fader is stretched: its top comes from the layout and its bottom from the
    // meter box. With the top at 92, the box's bottom at 515 and a share of 0.07, the span is 423
    // and the inset rounds 29.61 to 30, so the fader starts at 122 with height 363.
    if (faderBounds == shipped(faderKey, faderFallback))
    {
        const auto box = outMeterBox.getBounds();
        const int span = box.getBottom() - faderBounds.getY();
        // Adding 0.5 before the truncation rounds a positive span to the nearest pixel.
        const int inset = static_cast<int>(static_cast<float>(span) * faderInsetShare + 0.5f);
        faderBounds = {faderBounds.getX(), faderBounds.getY() + inset, faderBounds.getWidth(),
                       span - 2 * inset};
    }
    fader.setBounds(insideCanvas(faderBounds));

    const juce::String scaleKey = faderScale.layout.name;
    const juce::Rectangle<int> scaleFallback{344, 132, 32, 458};
    auto scaleBounds = placed(scaleKey, scaleFallback);
    // An unmoved scale keeps its x and width but takes the fader's final top and height, so it
    // follows the inset worked out above.
    if (scaleBounds == shipped(scaleKey, scaleFallback))
        scaleBounds = {scaleBounds.getX(), faderBounds.getY(), scaleBounds.getWidth(),
                       faderBounds.getHeight()};
    faderScale.setBounds(insideCanvas(scaleBounds));
}

void TZEditor::setupBox(omvitz::DragBox& box, juce::Component& meter, const juce::String& key,
                        juce::Rectangle<int> fallback)
{
    box.content = &meter;
    box.addAndMakeVisible(meter);
    // The meter ignores the mouse so that clicks and drags reach the DragBox, which is what gets
    // moved.
    meter.setInterceptsMouseClicks(false, false);
    box.layout.name = key;
    // A control moved in design mode never goes under a meter.
    box.getProperties().set(redodev::DragResizeLogic::keepClearProperty, true);
    place([&box, key, fallback] { box.setBounds(insideCanvas(placed(key, fallback))); });
    addAndMakeVisible(box);
}
