#include "editor/TZEditor.h"

#include "BinaryData.h"
#include "controls/DesignMode.h"
#include "controls/Fonts.h"
#include "editor/EditorSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
using C = omvitz::Control;
// Rotary arcs in radians, clockwise from twelve o'clock, as the panel's knobs were drawn.
constexpr float arc30 = 0.5236f;
constexpr float arc45 = 0.7854f;
constexpr float arc45Short = 0.785f;
constexpr float arc120 = 2.0944f;
constexpr float arc225 = 3.927f;
constexpr float arc315 = 5.4978f;
constexpr float arc315Short = 5.498f;
constexpr float arc330 = 5.7596f;
constexpr float arc420 = 7.3304f;
constexpr float arc495 = 8.6394f;

constexpr int timerMs = 41;
constexpr int scaleTickLimit = 72;
constexpr int resizeRetryLimit = 3;
constexpr int popupHoverMs = 2000;
constexpr int toggleWidth = 46;
constexpr int toggleHeight = 17;
constexpr int miniSwitchSize = 11;
constexpr float meterCeilingDb = 10.0f;
constexpr float readoutFloorDb = -99.0f;
constexpr float lampThresholdDb = 0.5f;
constexpr float lampStepDb = 0.04f;
constexpr double compThrPullDb = 20.0;
constexpr double gateThrPullDb = 30.0;
constexpr double autoReleaseMs = 2900.0;
constexpr float faderInsetShare = 0.07f;

constexpr juce::uint32 buttonColour = 0xff272d33;
constexpr juce::uint32 amber = 0xffe8c93a;
constexpr juce::uint32 red = 0xffd2372a;
constexpr juce::uint32 green = 0xff3fb84a;
constexpr juce::uint32 teal = 0xff1f8fa8;
constexpr juce::uint32 olive = 0xff86885a;
constexpr juce::uint32 grey = 0xff8b8e8c;
constexpr juce::uint32 orange = 0xffe2882a;
constexpr juce::uint32 charcoal = 0xff313336;
constexpr juce::uint32 compLampColour = 0xffe23a2e;
constexpr juce::uint32 gateLampColour = 0xff2fd24a;
// The small print on the plate (the pull legends, the lamp meters' names and numbers): light enough for a
// contrast of 5:1 and more against the plate where it sits.
constexpr juce::uint32 smallPrint = 0xfff4f6f7;

const juce::Rectangle<int> logoArea{318, 469, 52, 52}; // its artwork (480 of 500 px) inside the output strip
const juce::Rectangle<float> monoBadge{208.0f, 520.0f, 54.0f, 15.0f};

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
    {"tz_gateThr", 3, 219, 86, 82},     {"tz_gateRange", 3, 281, 86, 82},  {"tz_gateRel", 3, 345, 86, 82},
    {"tz_gateHyst", 3, 162, 86, 82},    {"tz_lpfHz", 163, 18, 86, 82},     {"tz_hpfHz", 222, 38, 86, 82},
    {"tz_outTrim", 347, 23, 86, 82},    {"tz_hiGain", 220, 150, 86, 82},   {"tz_hiFreq", 159, 134, 88, 84},
    {"tz_m2Gain", 220, 237, 86, 82},    {"tz_m2Freq", 160, 212, 86, 82},   {"tz_m2Q", 160, 267, 86, 82},
    {"tz_m1Gain", 219, 363, 86, 82},    {"tz_m1Freq", 159, 324, 86, 82},   {"tz_m1Q", 220, 301, 86, 82},
    {"tz_loGain", 218, 436, 86, 82},    {"tz_loFreq", 159, 403, 86, 82},

    {"tz_lineGain_n", -24, 18, 82, 12}, {"tz_lineGain_v", 5, 53, 82, 12},  {"tz_inGain_n", 10, 8, 82, 12},
    {"tz_inGain_v", 21, 59, 82, 12},    {"tz_compThr_n", 0, 12, 86, 12},   {"tz_compThr_v", 0, 60, 86, 12},
    {"tz_compRatio_n", 0, 5, 86, 12},   {"tz_compRatio_v", 0, 59, 86, 12}, {"tz_compRel_n", -22, 15, 86, 20},
    {"tz_compRel_v", 2, 62, 86, 12},    {"tz_compMkp_n", 0, 12, 86, 12},   {"tz_compMkp_v", 0, 59, 86, 12},
    {"tz_gateThr_n", 0, 11, 86, 12},    {"tz_gateThr_v", 1, 59, 86, 12},   {"tz_gateRange_n", 0, 7, 86, 12},
    {"tz_gateRange_v", 0, 58, 86, 12},  {"tz_gateRel_n", -22, 17, 86, 12}, {"tz_gateRel_v", 5, 60, 86, 12},
    {"tz_gateHyst_n", 0, 14, 86, 12},   {"tz_gateHyst_v", 1, 57, 86, 12},  {"tz_lpfHz_n", -1, 10, 86, 12},
    {"tz_lpfHz_v", -6, 64, 86, 12},     {"tz_hpfHz_n", -25, 10, 86, 12},   {"tz_hpfHz_v", -3, 63, 86, 12},
    {"tz_hiGain_v", 0, 59, 86, 12},     {"tz_hiFreq_n", -1, 12, 86, 12},   {"tz_hiFreq_v", 0, 59, 86, 12},
    {"tz_m2Gain_n", 0, 9, 86, 12},      {"tz_m2Freq_n", 0, 12, 86, 12},    {"tz_m2Freq_v", 0, 60, 86, 12},
    {"tz_m2Q_n", -19, 16, 86, 12},      {"tz_m2Q_v", 0, 56, 86, 12},       {"tz_m1Gain_n", 0, 9, 86, 12},
    {"tz_m1Gain_v", 0, 58, 86, 12},     {"tz_m1Freq_n", 0, 12, 86, 12},    {"tz_m1Freq_v", 0, 60, 86, 12},
    {"tz_m1Q_n", 17, 17, 86, 12},       {"tz_m1Q_v", 0, 56, 86, 12},       {"tz_loGain_n", 0, 10, 86, 12},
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

// A place stored outside the canvas (by an older version, or a hand-edited file) is brought back inside it.
juce::Rectangle<int> insideCanvas(juce::Rectangle<int> r)
{
    return r.constrainedWithin({TZEditor::canvasWidth, TZEditor::canvasHeight});
}

juce::Rectangle<int> placed(const juce::String& key, juce::Rectangle<int> fallback)
{
    return redodev::DesignSettings::get().getBounds(key, fallback);
}

// The layout a control has before any user override: its baked row, else its fallback.
juce::Rectangle<int> shipped(const juce::String& key, juce::Rectangle<int> fallback)
{
    const auto& baked = redodev::DesignSettings::get().bakedLayout;
    const auto row = baked.find(key);
    return row != baked.end() ? row->second : fallback;
}

juce::String twoDecimals(double value)
{
    return juce::String(value, 2);
}

void fillScrew(juce::Graphics& g, float sx, float sy)
{
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.fillEllipse(sx - 4.0f, sy - 4.0f, 9.0f, 9.0f);
    const juce::Rectangle<float> head(sx - 3.5f, sy - 3.5f, 7.0f, 7.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff9aa6b0), sx, sy - 3.0f, juce::Colour(0xff4d555d),
                                           sx, sy + 3.0f, false));
    g.fillEllipse(head);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    g.drawEllipse(head, 0.7f);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.drawLine(sx - 2.0f, sy - 1.5f, sx + 2.0f, sy + 1.5f, 1.0f);
}

// The maker's logo, lightened towards the panel's white and decoded once per process; invalid if it failed.
const juce::Image& panelLogo()
{
    static const juce::Image logo = []
    {
        const auto decoded = juce::ImageFileFormat::loadFrom(
            BinaryData::omvi_logo_png, static_cast<size_t>(BinaryData::omvi_logo_pngSize));
        if (!decoded.isValid())
            return juce::Image();
        juce::Image light(juce::Image::ARGB, decoded.getWidth(), decoded.getHeight(), true);
        const juce::Colour paper(0xfff6f8fb);
        for (int y = 0; y < decoded.getHeight(); ++y)
            for (int x = 0; x < decoded.getWidth(); ++x)
            {
                const auto c = decoded.getPixelAt(x, y);
                if (c.getFloatAlpha() >= 0.02f)
                    light.setPixelAt(x, y,
                                     c.interpolatedWith(paper, 140.0f / 255.0f).withAlpha(c.getAlpha()));
            }
        return light;
    }();
    return logo;
}
} // namespace

TZEditor::TZEditor(TZStripProcessor& owner)
    : juce::AudioProcessorEditor(owner), proc(owner), meterSource(omvitz::EditorSettings::meterSource()),
      showMeterValue(omvitz::EditorSettings::showMeterValue())
{
    seedBakedLayout();
    setLookAndFeel(&popupLnf);
    omvitz::PopupLookAndFeel::colourBubbles(lnf);
    omvitz::PopupLookAndFeel::colourBubbles(faderLnf);
    setSize(canvasWidth, canvasHeight);
    setResizable(true, false);
    setResizeLimits(canvasWidth, canvasHeight, maxWidth, maxHeight);
    if (getConstrainer() != nullptr)
        getConstrainer()->setFixedAspectRatio(double(canvasWidth) / double(canvasHeight));

    createInputSection();
    createDynamicsSection();
    createFilterSection();
    createEqualiserSection();
    createOutputSection();
    createMeters();
    linkModeButton = &modeButton("DUAL", "tz_linkMode", {56, 514}, [this] { cycleChoice(C::linkMode); });
    linkModeButton->setTooltip(juce::String::fromUTF8("Stereo mode: DUAL = independent L/R dynamics \xc2\xb7 "
                                                      "STEREO = comp + gate linked (console link bus, "
                                                      "image locked)"));
    createCaptions();
    canvasAnchor.setBounds(0, 0, canvasWidth, canvasHeight);
    canvasAnchor.setInterceptsMouseClicks(false, false);
    canvasAnchor.setAlwaysOnTop(true);
    addAndMakeVisible(canvasAnchor);
    addMouseListener(&rightClicks, true);
    setWantsKeyboardFocus(true); // for undo and redo by key; a click on a knob or the fader focuses the panel

    startTimer(timerMs);
    redodev::DesignSettings::get().addListener(this);
    designModeChanged();

    const float scale = openingScale();
    proc.guiScale.exchange(scale);
    setSize(juce::roundToInt(canvasWidth * scale), juce::roundToInt(canvasHeight * scale));
}

TZEditor::~TZEditor()
{
    shuttingDown = true;
    juce::PopupMenu::dismissAllActiveMenus();
    saveDialog.reset();
    removeMouseListener(&rightClicks);
    stopTimer();
    redodev::DesignSettings::get().removeListener(this);
    for (auto* button : buttons)
        button->setLookAndFeel(nullptr);
    fader.endWheelEdit(); // while its attachment can still tell the host
    fader.setLookAndFeel(nullptr);
    tooltipWindow.reset();
    setLookAndFeel(nullptr);
}

void TZEditor::seedBakedLayout()
{
    auto& baked = redodev::DesignSettings::get().bakedLayout;
    for (const auto& row : kLayout)
        baked[row.key] = {row.x, row.y, row.w, row.h};
}

void TZEditor::createInputSection()
{
    knob(C::lineGain, "LINE", olive, {42, 50}, arc120, arc420);
    toggle(C::phase, juce::String::fromUTF8("\xc3\xb8"), {26, 88}, red);
    knob(C::inGain, "MIC", red, {42, 134}, arc45, arc315);
    toggle(C::inLine, "C/O", {102, 48}, amber);
    toggle(C::inPad, "-30", {102, 132}, red);
}

void TZEditor::createDynamicsSection()
{
    auto& compThr = knob(C::compThr, "THR", grey, {40, 216}, arc315Short, arc45Short);
    compThr.slider.reverseDrag = true;
    showPulledThreshold(compThr, C::compThrPull, compThrPullDb);
    knob(C::compRatio, "RAT", orange, {118, 216}, arc225, arc495);
    auto& compRel = knob(C::compRel, "REL", grey, {40, 286}, arc225, arc495);
    compRel.slider.textFromValueFunction = [](double v)
    { return v >= autoReleaseMs ? juce::String("AUTO") : twoDecimals(v); };
    knob(C::compMkp, "GAIN", red, {118, 286}, arc45Short, arc315Short);
    toggle(C::compOn, "L/C", {8, 324}, green);
    toggle(C::compFast, "FAST", {56, 324}, amber);
    toggle(C::compAuto, "AUTO", {104, 324}, amber);
    miniSwitch(C::compThrPull, {128, 283});

    auto& gateThr = knob(C::gateThr, "THR", grey, {40, 386}, arc45Short, arc315Short);
    showPulledThreshold(gateThr, C::gateThrPull, gateThrPullDb);
    knob(C::gateRange, "RGE", red, {118, 386}, arc225, arc495);
    knob(C::gateRel, "REL", grey, {40, 456}, arc225, arc495);
    knob(C::gateHyst, "HYST", charcoal, {118, 456}, arc45Short, arc315Short);
    gateModeButton = &modeButton("GATE", "tz_gateGateB", {8, 494}, [this] { cycleChoice(C::gateMode); });
    toggle(C::eqPreDyn, "PREQ", {57, 152}, teal);
    toggle(C::gateFast, "FAST", {8, 514}, amber);
    toggle(C::gateInv, "INV", {56, 514}, amber);
    toggle(C::gateKey, "KEY", {104, 514}, amber);
    miniSwitch(C::gateThrPull, {12, 271});
}

void TZEditor::createFilterSection()
{
    auto& lpf = knob(C::lpfHz, "LPF", olive, {196, 58}, arc315, arc45);
    lpf.slider.reverseDrag = true;
    knob(C::hpfHz, "HPF", olive, {274, 58}, arc30, arc330);
    toggle(C::lpfOn, "IN", {178, 86}, amber);
    toggle(C::hpfOn, "IN", {256, 86}, amber);
    toggle(C::eqOn, "EQ", {220, 108}, green);
    toggle(C::eqSidechain, "S/C", {184, 496}, green)
        .setTooltip("EQ into the dynamics sidechain (de-essing / frequency-conscious comp)");
}

void TZEditor::createEqualiserSection()
{
    eqBand({C::hiGain, C::hiFreq, {}, C::hiShelf, C::hiHiQ}, "HF", 152, orange);
    eqBand({C::m2Gain, C::m2Freq, C::m2Q, {}, {}}, "HMF", 224, teal);
    eqBand({C::m1Gain, C::m1Freq, C::m1Q, {}, {}}, "LMF", 312, grey);
    eqBand({C::loGain, C::loFreq, {}, C::loShelf, C::loHiQ}, "LF", 400, charcoal);
}

void TZEditor::createOutputSection()
{
    knob(C::outTrim, "TRIM", grey, {391, 52}, arc225, arc495);

    fader.setSliderStyle(juce::Slider::LinearVertical);
    fader.setSliderSnapsToMousePosition(false);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    fader.setLookAndFeel(&faderLnf);
    fader.layout.name = "tz_fader";
    addAndMakeVisible(fader);
    faderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        proc.state, omvitz::idOf(C::fader), fader);
    fader.textFromValueFunction = twoDecimals;
    if (auto* parameter = proc.state.getParameter(omvitz::idOf(C::fader)))
    {
        fader.altToggleEnabled = true;
        fader.defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
    }
    fader.setPopupDisplayEnabled(true, true, &canvasAnchor, popupHoverMs);
    fader.getProperties().set("capWidthMult", 0.682);
    fader.getProperties().set("insetCapTravel", true);

    if (auto* parameter = proc.state.getParameter(omvitz::idOf(C::fader)))
        faderScale.range = parameter->getNormalisableRange();
    else
        faderScale.range = {0.0f, 1.0f};
    faderScale.fader = &fader;
    faderScale.layout.name = "tz_faderScale4";
    addAndMakeVisible(faderScale);
}

void TZEditor::createMeters()
{
    setupBox(outMeterBox, outMeter, "tz_outMeter", {432, 132, 30, 458});
    setupBox(compLampBox, compLamp, "tz_lcMeter3", {6, 462, 144, 22});
    setupBox(gateLampBox, gateLamp, "tz_expMeter3", {6, 488, 144, 22});
    outMeter.glass = true;
    compLamp.colour = juce::Colour(compLampColour);
    compLamp.label = "L/C";
    gateLamp.fullScale = 40.0f;
    gateLamp.colour = juce::Colour(gateLampColour);
    gateLamp.label = "EXP";

    meterValueLabel.setJustificationType(juce::Justification::centred);
    meterValueLabel.setFont(omvitz::panelFont(10.0f));
    meterValueLabel.setColour(juce::Label::textColourId, juce::Colour(0xffcfe8d6));
    meterValueLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(meterValueLabel);
    meterValueLabel.setVisible(showMeterValue);

    place(
        [this]
        {
            const auto box = outMeterBox.getBounds();
            meterValueLabel.setBounds(box.getX() - 16, box.getY() - 16, box.getWidth() + 32, 13);
            placeFaderAndMeter();
        });
}

void TZEditor::setupBox(omvitz::DragBox& box, juce::Component& meter, const juce::String& key,
                        juce::Rectangle<int> fallback)
{
    box.content = &meter;
    box.addAndMakeVisible(meter);
    meter.setInterceptsMouseClicks(false, false);
    box.layout.name = key;
    place([&box, key, fallback] { box.setBounds(insideCanvas(placed(key, fallback))); });
    addAndMakeVisible(box);
}

// The fader and its scale span the meter's height less 7 % at either end, so that the fader's travel lines
// up with the meter's scale. A user override of either is used as placed.
void TZEditor::place(std::function<void()> placement)
{
    placement();
    placements.push_back(std::move(placement));
}

void TZEditor::placeFaderAndMeter()
{
    const juce::String faderKey = fader.layout.name;
    const juce::Rectangle<int> faderFallback{353, 132, 75, 458};
    auto faderBounds = placed(faderKey, faderFallback);
    if (faderBounds == shipped(faderKey, faderFallback))
    {
        const auto box = outMeterBox.getBounds();
        const int span = box.getBottom() - faderBounds.getY();
        const int inset = static_cast<int>(static_cast<float>(span) * faderInsetShare + 0.5f);
        faderBounds = {faderBounds.getX(), faderBounds.getY() + inset, faderBounds.getWidth(),
                       span - 2 * inset};
    }
    fader.setBounds(insideCanvas(faderBounds));

    const juce::String scaleKey = faderScale.layout.name;
    const juce::Rectangle<int> scaleFallback{344, 132, 32, 458};
    auto scaleBounds = placed(scaleKey, scaleFallback);
    if (scaleBounds == shipped(scaleKey, scaleFallback))
        scaleBounds = {scaleBounds.getX(), faderBounds.getY(), scaleBounds.getWidth(),
                       faderBounds.getHeight()};
    faderScale.setBounds(insideCanvas(scaleBounds));
}

void TZEditor::createCaptions()
{
    addCaption("INPUT", "tz_capInput", {24, 10, 110, 14});
    addCaption("DYNAMICS", "tz_capDyn", {14, 176, 130, 14});
    addCaption("FILTER", "tz_capFilt", {180, 10, 110, 14});
    addCaption("EQUALISER", "tz_capEq", {170, 100, 130, 14});
    addCaption("OUTPUT", "tz_capOut", {336, 10, 110, 14});
}

omvitz::KnobGroup& TZEditor::knob(omvitz::Control id, const juce::String& caption, juce::uint32 colour,
                                  juce::Point<int> centre, float start, float end)
{
    const auto& spec = omvitz::specOf(id);
    std::vector<std::pair<float, juce::String>> marks;
    for (size_t i = 0; i < spec.markCount; ++i)
        marks.emplace_back(spec.marks[i].value, spec.marks[i].text);
    auto* group = knobGroups.add(std::make_unique<omvitz::KnobGroup>(
        proc.state, lnf, spec.id, caption, juce::Colour(colour), std::move(marks), start, end));
    constexpr int w = omvitz::KnobGroup::width;
    constexpr int h = omvitz::KnobGroup::height;
    place(
        [group, centre]
        {
            const auto r = placed(group->layout.name, {centre.x - w / 2, centre.y - h / 2, w, h});
            group->setBounds(insideCanvas(
                {r.getX() + r.getWidth() / 2 - w / 2, r.getY() + r.getHeight() / 2 - h / 2, w, h}));
            group->resized(); // its labels have places of their own
        });
    addAndMakeVisible(*group);
    group->slider.setPopupDisplayEnabled(true, true, &canvasAnchor, popupHoverMs);
    return *group;
}

omvitz::TzButton& TZEditor::addButton(const juce::String& text, const juce::String& key,
                                      juce::Rectangle<int> fallback, juce::LookAndFeel& look)
{
    auto* button = buttons.add(std::make_unique<omvitz::TzButton>());
    button->setButtonText(text);
    button->setLookAndFeel(&look);
    button->layout.name = key;
    button->layout.fixedSize = true;
    place(
        [button, key, fallback]
        {
            button->setBounds(
                insideCanvas(placed(key, fallback).withSize(fallback.getWidth(), fallback.getHeight())));
        });
    addAndMakeVisible(*button);
    return *button;
}

void TZEditor::bindButton(omvitz::Control id, juce::Button& button)
{
    buttonAttachments.add(std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        proc.state, omvitz::idOf(id), button));
}

omvitz::TzButton& TZEditor::toggle(omvitz::Control id, const juce::String& text, juce::Point<int> at,
                                   juce::uint32 colour)
{
    auto& button =
        addButton(text, juce::String("tz_") + omvitz::idOf(id), {at.x, at.y, toggleWidth, toggleHeight}, lnf);
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(colour));
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(buttonColour));
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white.withAlpha(0.65f));
    bindButton(id, button);
    return button;
}

omvitz::TzButton& TZEditor::modeButton(const juce::String& text, const juce::String& key, juce::Point<int> at,
                                       std::function<void()> onClick)
{
    auto& button = addButton(text, key, {at.x, at.y, toggleWidth, toggleHeight}, lnf);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(amber));
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(buttonColour));
    button.setClickingTogglesState(false);
    button.onClick = std::move(onClick);
    return button;
}

omvitz::TzButton& TZEditor::miniSwitch(omvitz::Control id, juce::Point<int> at)
{
    auto& button = addButton({}, juce::String("tz_") + omvitz::idOf(id),
                             {at.x, at.y, miniSwitchSize, miniSwitchSize}, switchLnf);
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(red));
    bindButton(id, button);
    return button;
}

void TZEditor::eqBand(const EqBand& band, const juce::String& caption, int y, juce::uint32 colour)
{
    knob(band.gain, caption, colour, {216, y}, arc225, arc495);
    knob(band.freq, "Hz", colour, {304, y}, arc45, arc315);
    if (band.q)
        knob(*band.q, "Q", colour, {260, y}, arc225, arc495);
    if (band.shelf)
        toggle(*band.shelf, "SHF", {246, y - 9}, amber);
    if (band.hiQ)
        toggle(*band.hiQ, "HI-Q", {246, y + 7}, amber);
}

void TZEditor::addCaption(const juce::String& text, const juce::String& key, juce::Rectangle<int> fallback)
{
    auto* caption = captions.add(std::make_unique<omvitz::DragLabel>());
    caption->text = text;
    caption->darkPlate = true;
    caption->colour = juce::Colour(0xffeef3f5);
    caption->fontHeight = 9.0f;
    caption->layout.name = key;
    place([caption, key, fallback] { caption->setBounds(insideCanvas(placed(key, fallback))); });
    addAndMakeVisible(*caption);
}

float TZEditor::rawValue(omvitz::Control id) const
{
    const auto* value = proc.state.getRawParameterValue(omvitz::idOf(id));
    return value != nullptr ? value->load() : 0.0f;
}

bool TZEditor::isOn(omvitz::Control id) const
{
    return rawValue(id) > 0.5f;
}

int TZEditor::choiceIndex(omvitz::Control id) const
{
    return static_cast<int>(std::floor(rawValue(id) + 0.5f));
}

// A mode button steps its choice parameter on to the next choice, wrapping round, as one host gesture.
void TZEditor::cycleChoice(omvitz::Control id)
{
    auto* parameter = proc.state.getParameter(omvitz::idOf(id));
    const auto count = static_cast<int>(omvitz::specOf(id).choiceCount);
    const int next = (choiceIndex(id) + 1) % count;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(static_cast<float>(next) / static_cast<float>(count - 1));
    parameter->endChangeGesture();
}

// While its pull switch is on, a threshold knob's pop-up shows and takes values lowered by the pull.
void TZEditor::showPulledThreshold(omvitz::KnobGroup& group, omvitz::Control pullId, double pull)
{
    group.slider.textFromValueFunction = [this, pullId, pull](double v)
    { return twoDecimals(isOn(pullId) ? v - pull : v); };
    group.slider.valueFromShown = [this, pullId, pull](double shown)
    { return isOn(pullId) ? shown + pull : shown; };
}

float TZEditor::openingScale() const
{
    return omvitz::EditorSettings::clampScale(
        proc.guiScaleUserSet.load() ? proc.restoredGuiScale.load() : omvitz::EditorSettings::defaultScale());
}

void TZEditor::applyScale(float scale)
{
    const float s = omvitz::EditorSettings::clampScale(scale);
    proc.guiScale.exchange(s);
    const int w = juce::roundToInt(canvasWidth * s);
    const int h = juce::roundToInt(canvasHeight * s);
    auto* top = getTopLevelComponent();
    if (proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone && top != this)
        top->setSize(w + top->getWidth() - getWidth(), h + top->getHeight() - getHeight());
    else
        setBounds(getX(), getY(), w, h);
}

// A size the host gives the window within its limits and at its aspect ratio is the user's choice: it
// becomes this editor's scale and travels with the host state like a size picked from the menu.
bool TZEditor::adoptHostSize()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool withinLimits = w >= canvasWidth && w <= maxWidth && h >= canvasHeight && h <= maxHeight;
    const bool atAspect = std::abs(h - juce::roundToInt(w * double(canvasHeight) / canvasWidth)) <= 1;
    if (!withinLimits || !atAspect)
        return false;
    const float s = omvitz::EditorSettings::clampScale(static_cast<float>(w) / canvasWidth);
    proc.guiScale.exchange(s);
    proc.restoredGuiScale.exchange(s);
    proc.guiScaleUserSet.exchange(true);
    resizeRetries = 0;
    return true;
}

void TZEditor::resized()
{
    const float f = static_cast<float>(getWidth()) / canvasWidth;
    for (auto* child : getChildren())
        child->setTransform(juce::AffineTransform::scale(f));

    if (!scaleInitialised || resizePending || shuttingDown)
        return;
    if (std::abs(getWidth() - juce::roundToInt(canvasWidth * proc.guiScale.load())) < 2)
    {
        resizeRetries = 0;
        return;
    }
    if (adoptHostSize() || !isShowing() || resizeRetries > resizeRetryLimit)
        return;
    resizePending = true;
    ++resizeRetries;
    juce::MessageManager::callAsync(
        [safe = SafePointer<TZEditor>(this)]
        {
            if (safe == nullptr || safe->shuttingDown)
                return;
            safe->resizePending = false;
            safe->applyScale(safe->proc.guiScale.load());
        });
}

void TZEditor::parentHierarchyChanged()
{
    if (tooltipWindow == nullptr && getPeer() != nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(&canvasAnchor);
    if (scaleInitialised || getTopLevelComponent() == this)
        return;
    scaleInitialised = true;
    juce::MessageManager::callAsync(
        [safe = SafePointer<TZEditor>(this)]
        {
            if (safe == nullptr)
                return;
            const float s = safe->openingScale();
            if (!safe->shuttingDown)
                safe->applyScale(s);
        });
}

// For the first three seconds the editor holds its own scale against hosts that resize it after opening.
void TZEditor::reassertScale()
{
    if (!scaleInitialised || scaleTicks >= scaleTickLimit)
        return;
    ++scaleTicks;
    const float target = proc.guiScale.load();
    if (std::abs(getWidth() - juce::roundToInt(canvasWidth * target)) > 1 && !shuttingDown)
        applyScale(target);
}

void TZEditor::timerCallback()
{
    if (shuttingDown)
        return;
    updateLevelMeter();
    updateLamp(compLamp, isOn(C::compOn) ? std::abs(proc.compGrDb.load()) : 0.0f);
    const int gateMode = choiceIndex(C::gateMode);
    updateLamp(gateLamp, gateMode > 0 ? std::abs(proc.gateGrDb.load()) : 0.0f);
    updateGateLabel(gateMode);
    updateModeButtons(gateMode);
    if (isOn(C::forceMono) != monoShown)
        repaint();
    reassertScale();
}

void TZEditor::updateLevelMeter()
{
    const std::atomic<float>* sources[] = {&proc.outPeakDb, &proc.outRmsDb, &proc.inPeakDb, &proc.inRmsDb};
    const float level =
        sources[std::clamp(meterSource, 0, omvitz::EditorSettings::meterSourceCount - 1)]->load();
    outMeter.level = std::clamp(level, silentDb, meterCeilingDb);
    if (showMeterValue)
    {
        heldMeterDb = std::max(heldMeterDb, level);
        meterValueLabel.setText(heldMeterDb <= readoutFloorDb ? juce::String::fromUTF8("-\xe2\x88\x9e")
                                                              : juce::String(heldMeterDb, 1),
                                juce::dontSendNotification);
    }
    if (meterValueLabel.isVisible() != showMeterValue)
        meterValueLabel.setVisible(showMeterValue);
}

// Reductions under half a dB leave the lamps dark; small moves are not repainted.
void TZEditor::updateLamp(LampMeter& lamp, float reduction)
{
    const float target = reduction >= lampThresholdDb ? reduction : 0.0f;
    if (std::abs(target - lamp.value) > lampStepDb || (target == 0.0f && lamp.value != 0.0f))
    {
        lamp.value = target;
        lamp.repaint();
    }
}

void TZEditor::updateGateLabel(int mode)
{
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
    gateModeButton->setButtonText(gateTexts[std::clamp(gateMode, 0, 2)]);
    gateModeButton->setToggleState(gateMode != 0, juce::dontSendNotification);
    const int link = choiceIndex(C::linkMode);
    linkModeButton->setButtonText(link == 0 ? "DUAL" : "STEREO");
    linkModeButton->setToggleState(link != 0, juce::dontSendNotification);
}

juce::Point<float> TZEditor::toCanvas(juce::Point<float> p) const
{
    return p / (static_cast<float>(getWidth()) / canvasWidth);
}

void TZEditor::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown())
        return;
    const auto p = toCanvas(e.position);
    if (showMeterValue && meterValueLabel.getBounds().toFloat().contains(p))
        heldMeterDb = silentDb;
    if (logoArea.toFloat().contains(p))
        openManual("about");
}

void TZEditor::mouseMove(const juce::MouseEvent& e)
{
    const bool overLogo = logoArea.toFloat().contains(toCanvas(e.position));
    setMouseCursor(overLogo ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void TZEditor::designModeChanged()
{
    const bool design = omvitz::inDesignMode();
    for (auto* group : knobGroups)
    {
        group->setInterceptsMouseClicks(design, true);
        group->slider.setInterceptsMouseClicks(!design, !design);
        for (auto* label : {&group->captionLabel, &group->valueLabel})
        {
            label->setInterceptsMouseClicks(design, false);
            label->repaint();
        }
        group->valueLabel.setVisible(false);
        group->repaint();
    }
    for (auto* caption : captions)
    {
        caption->setInterceptsMouseClicks(design, false);
        caption->repaint();
    }
    repaint();
}

// A fine, fixed grain: a coarse random field, interpolated, plus a little per-pixel noise, as faint white or
// black. The seed is fixed, so every instance shows the same grain.
void TZEditor::ensureGrain()
{
    if (grainTexture.isValid() && grainTexture.getWidth() == canvasWidth &&
        grainTexture.getHeight() == canvasHeight)
        return;
    constexpr int rows = 21;
    constexpr int columns = 17;
    juce::Random random(20260626);
    float grid[rows][columns];
    for (auto& row : grid)
        for (auto& cell : row)
            cell = random.nextFloat() - 0.5f;

    grainTexture = juce::Image(juce::Image::ARGB, canvasWidth, canvasHeight, true, juce::SoftwareImageType());
    juce::Image::BitmapData pixels(grainTexture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < canvasHeight; ++y)
    {
        const float fy = static_cast<float>(y) / canvasHeight * (rows - 1);
        const int r0 = std::min(static_cast<int>(fy), rows - 1);
        const int r1 = std::min(r0 + 1, rows - 1);
        const float wy = fy - static_cast<float>(r0);
        for (int x = 0; x < canvasWidth; ++x)
        {
            const float fx = static_cast<float>(x) / canvasWidth * (columns - 1);
            const int c0 = std::min(static_cast<int>(fx), columns - 1);
            const int c1 = std::min(c0 + 1, columns - 1);
            const float wx = fx - static_cast<float>(c0);
            const float base = (grid[r0][c0] * (1.0f - wx) + grid[r0][c1] * wx) * (1.0f - wy) +
                               (grid[r1][c0] * (1.0f - wx) + grid[r1][c1] * wx) * wy;
            const float v = base * 0.075f + (random.nextFloat() - 0.5f) * 0.028f;
            const float opacity = std::abs(v);
            const auto alpha =
                static_cast<juce::uint8>(opacity < 0.1f ? juce::roundToInt(opacity * 255.0f) : 26);
            const juce::uint8 shade = v > 0.0f ? 255 : 0;
            pixels.setPixelColour(x, y, juce::Colour(shade, shade, shade, alpha));
        }
    }
}

void TZEditor::paint(juce::Graphics& g)
{
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / canvasWidth));
    ensureGrain();
    g.fillAll(juce::Colour(0xff2c363e));
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.05f), 0.0f, 0.0f,
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, 275.0f, false));
    g.fillRect(0, 0, canvasWidth, 275);

    for (const float x0 : {4.0f, 160.0f, 316.0f})
        paintStrip(g, x0, 150.0f);

    g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, 235.0f, 275.0f,
                                           juce::Colours::black.withAlpha(0.18f), 0.0f, 275.0f, true));
    g.fillRect(0, 0, canvasWidth, canvasHeight);

    g.setFont(omvitz::panelFont(7.0f, true));
    g.setColour(juce::Colour(smallPrint));
    g.drawText("pull -30", juce::Rectangle<int>(4, 281, 35, 9), juce::Justification::centred, false);
    g.drawText("pull -20", juce::Rectangle<int>(119, 293, 31, 9), juce::Justification::centred, false);

    paintLogo(g);
}

void TZEditor::paintStrip(juce::Graphics& g, float x0, float w) const
{
    constexpr float top = 4.0f;
    constexpr float bottom = 542.0f;
    constexpr float corner = 5.0f;
    const float cx = x0 + w / 2.0f;
    const juce::Rectangle<float> strip(x0, top, w, bottom - top);
    juce::Path outline;
    outline.addRoundedRectangle(strip, corner);

    juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 15, {1, 6}).drawForPath(g, outline);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff758893), cx, top, juce::Colour(0xff5c6e78), cx, bottom, false));
    g.fillPath(outline);
    {
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(outline);
        g.drawImageAt(grainTexture, 0, 0);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.11f), cx, top,
                                               juce::Colours::white.withAlpha(0.0f), cx, top + 18.0f, false));
        g.fillRect(x0, top, w, 18.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.0f), cx, bottom - 18.0f,
                                               juce::Colours::black.withAlpha(0.16f), cx, bottom, false));
        g.fillRect(x0, bottom - 18.0f, w, 18.0f);
    }
    juce::ColourGradient edge(juce::Colours::white.withAlpha(0.3f), cx, top,
                              juce::Colours::black.withAlpha(0.42f), cx, bottom, false);
    edge.addColour(0.5, juce::Colours::transparentBlack);
    g.setGradientFill(edge);
    g.drawRoundedRectangle(x0 + 0.8f, top + 0.8f, std::max(w - 1.6f, 0.0f), bottom - top - 1.6f, corner,
                           1.4f);
    g.setColour(juce::Colours::black.withAlpha(0.62f));
    g.drawRoundedRectangle(strip, corner, 1.0f);

    for (const float sx : {x0 + 11.0f, x0 + w - 11.0f})
        for (const float sy : {top + 11.0f, bottom - 11.0f})
            fillScrew(g, sx, sy);
}

void TZEditor::paintLogo(juce::Graphics& g) const
{
    const auto& logo = panelLogo();
    if (!logo.isValid())
        return;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto area = logoArea.toFloat();
    g.drawImageTransformed(
        logo, juce::AffineTransform::scale(area.getWidth() / static_cast<float>(logo.getWidth()),
                                           area.getHeight() / static_cast<float>(logo.getHeight()))
                  .translated(area.getX(), area.getY()));
}

void TZEditor::paintDesignBanner(juce::Graphics& g) const
{
    const juce::Colour accent(0xffd8a45c);
    const juce::Rectangle<int> line(8, 514, 454, 14);
    g.setColour(accent);
    g.drawRect(0, 0, canvasWidth, canvasHeight, 2);
    // Over the controls, on a dark band of its own, so it reads wherever it crosses them.
    g.setColour(juce::Colours::black.withAlpha(0.72f));
    g.fillRoundedRectangle(line.expanded(3, 1).toFloat(), 3.0f);
    g.setColour(accent);
    g.setFont(omvitz::panelFont(11.0f));
    g.drawText(juce::String::fromUTF8(
                   "DESIGN MODE \xe2\x80\x94 drag to move \xc2\xb7 corner to resize \xc2\xb7 labels "
                   "follow the knob"),
               line, juce::Justification::centredLeft, true);
}

void TZEditor::paintOverChildren(juce::Graphics& g)
{
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / canvasWidth));
    if (omvitz::inDesignMode())
        paintDesignBanner(g);
    monoShown = isOn(C::forceMono);
    if (!monoShown)
        return;
    const float corner = monoBadge.getHeight() / 2.0f;
    g.setColour(juce::Colour(orange));
    g.fillRoundedRectangle(monoBadge, corner);
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.drawRoundedRectangle(monoBadge, corner, 0.8f);
    g.setColour(juce::Colours::black.withAlpha(0.88f));
    g.setFont(omvitz::panelFont(10.0f, true));
    g.drawText("MONO", monoBadge, juce::Justification::centred, false);
}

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
    const float lampWidth = static_cast<float>(std::max(w - labelWidth - 11, 0));

    if (label.isNotEmpty())
    {
        g.setFont(omvitz::panelFont(9.0f, true));
        g.setColour(juce::Colour(smallPrint));
        g.drawText(label, juce::Rectangle<int>(0, 0, labelWidth - 3, h - scaleHeight),
                   juce::Justification::centredRight, true);
    }

    const float pitch = lampWidth / static_cast<float>(lampCount);
    const float r = std::min(0.4f * pitch, 0.5f * lampHeight - 1.0f);
    const float cy = 0.5f * lampHeight;
    const float lit =
        std::clamp(static_cast<float>(lampCount) * value / fullScale, 0.0f, static_cast<float>(lampCount));
    for (int i = 0; i < lampCount; ++i)
    {
        const float cx = static_cast<float>(labelWidth) + (static_cast<float>(i) + 0.5f) * pitch;
        const juce::Rectangle<float> body(cx - r, cy - r, 2.0f * r, 2.0f * r);
        if (static_cast<float>(i) < lit)
        {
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

    const int step = fullScale > 25.0f ? 10 : 5;
    const int last = static_cast<int>(fullScale + 0.5f);
    g.setFont(omvitz::panelFont(8.0f, true));
    for (int u = step; u <= last; u += step)
    {
        const float tx = static_cast<float>(labelWidth) + static_cast<float>(u) / fullScale * lampWidth;
        g.setColour(juce::Colour(0xff5f6469));
        g.fillRect(tx - 0.5f, lampHeight + 0.5f, 1.0f, 2.5f);
        g.setColour(juce::Colour(smallPrint));
        g.drawText(juce::String(u),
                   juce::Rectangle<int>(static_cast<int>(tx - 12.0f), h - scaleHeight, 24, scaleHeight),
                   juce::Justification::centred, false);
    }
}
