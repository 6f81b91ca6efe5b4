// The panel's controls: each section's knobs, buttons and captions, bound to their parameters.
#include "editor/EditorParts.h"

#include "controls/Fonts.h"
#include "processor/ControlText.h"

using namespace omvitz::panel;
using C = omvitz::Control;

// The points given to knob() are knob centres and the points given to toggle() are top-left
// corners. Either one only becomes the fallback that placed() returns when the layout holds
// nothing for the control's key.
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
    // knob() hands back the group it heap-allocated and stored in knobGroups, so its slider can
    // still be adjusted after creation.
    auto& compThr = knob(C::compThr, "THR", grey, {40, 216}, arc315Short, arc45Short);
    compThr.slider.reverseDrag = true;
    // This call has to come after knob(). knob() installs the unit parser through speakInUnits,
    // and showPulledThreshold captures that parser to wrap it, so the two calls cannot swap
    // places.
    showPulledThreshold(compThr, C::compThr, C::compThrPull, compThrPullDb);
    knob(C::compRatio, "RAT", orange, {118, 216}, arc225, arc495);
    auto& compRel = knob(C::compRel, "REL", grey, {40, 286}, arc225, arc495);
    // showAutoRelease also wraps the parser that knob() installed and replaces the display text,
    // so it too must come after knob().
    showAutoRelease(compRel.slider);
    knob(C::compMkp, "GAIN", red, {118, 286}, arc45Short, arc315Short);
    toggle(C::compOn, "L/C", {8, 324}, green);
    toggle(C::compFast, "FAST", {56, 324}, amber);
    toggle(C::compAuto, "AUTO", {104, 324}, amber);
    // The pull switch is a plain bound toggle. The threshold's texts read its state through isOn()
    // on every call, so flipping it changes what the pop-up shows without any re-wiring.
    miniSwitch(C::compThrPull, {128, 283});

    auto& gateThr = knob(C::gateThr, "THR", grey, {40, 386}, arc45Short, arc315Short);
    showPulledThreshold(gateThr, C::gateThr, C::gateThrPull, gateThrPullDb);
    knob(C::gateRange, "RGE", red, {118, 386}, arc225, arc495);
    knob(C::gateRel, "REL", grey, {40, 456}, arc225, arc495);
    knob(C::gateHyst, "HYST", charcoal, {118, 456}, arc45Short, arc315Short);
    // This button has no parameter of its own to bind, so its layout key is given outright and a
    // click steps gateMode on through cycleChoice. The returned address is kept in gateModeButton.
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
    // Each EqBand lists gain, frequency, Q, shelf and hi-Q. An empty {} leaves that slot unset, so
    // eqBand makes no Q knob for the HF and LF bands and no shelf or hi-Q toggles for the two mid
    // bands. The number is the row's vertical centre.
    eqBand({C::hiGain, C::hiFreq, {}, C::hiShelf, C::hiHiQ}, "HF", 152, orange);
    eqBand({C::m2Gain, C::m2Freq, C::m2Q, {}, {}}, "HMF", 224, teal);
    eqBand({C::m1Gain, C::m1Freq, C::m1Q, {}, {}}, "LMF", 312, grey);
    eqBand({C::loGain, C::loFreq, {}, C::loShelf, C::loHiQ}, "LF", 400, charcoal);
}

void TZEditor::createOutputSection()
{
    knob(C::outTrim, "TRIM", grey, {391, 52}, arc225, arc495);

    // The fader is a member slider, not a KnobGroup, so the style, text box, look and feel and
    // pop-up that knob() would give are set up by hand here.
    fader.setSliderStyle(juce::Slider::LinearVertical);
    // With snapping off, a click on the track does not jump the cap to the pointer; dragging moves
    // it on from where it was.
    fader.setSliderSnapsToMousePosition(false);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    fader.setLookAndFeel(&faderLnf);
    fader.layout.name = "tz_fader";
    addAndMakeVisible(fader);
    // The attachment gives the slider the parameter's range and value. The tick positions worked
    // out below depend on that range, so this must come before them.
    faderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        proc.state, omvitz::idOf(C::fader), fader);
    speakInUnits(fader, C::fader);
    // Only when the parameter is found, its normalised default is mapped through convertFrom0to1
    // so that the fader keeps its default in real units.
    if (auto* parameter = proc.state.getParameter(omvitz::idOf(C::fader)))
    {
        fader.altToggleEnabled = true;
        fader.defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
    }
    fader.setPopupDisplayEnabled(true, true, &canvasAnchor, popupHoverMs);
    fader.getProperties().set("capWidthMult", 0.682);
    fader.getProperties().set("insetCapTravel", true);

    // The scale uses the same range as the fader so its labels sit at the same heights; without
    // the parameter it falls back to 0..1.
    if (auto* parameter = proc.state.getParameter(omvitz::idOf(C::fader)))
        faderScale.range = parameter->getNormalisableRange();
    else
        faderScale.range = {0.0f, 1.0f};
    faderScale.fader = &fader;
    // The slot's ticks stand where the scale has its labels.
    juce::String ticks;
    // Each mark becomes its position along the fader as a proportion from 0 to 1, written to four
    // decimals and followed by a comma. A mark halfway up adds "0.5000,", and the whole string
    // ends with a comma.
    for (const auto& mark : omvitz::FaderScale::marks)
        ticks << juce::String(fader.valueToProportionOfLength(mark.value), 4) << ",";
    fader.getProperties().set("slotTicks", ticks);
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
    // The value label ignores the mouse, so it never blocks clicks or drags meant for the meter
    // box or the controls under it.
    meterValueLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(meterValueLabel);
    meterValueLabel.setVisible(showMeterValue);

    // This placement is registered after the meter box's own, so on a rerun the box already has
    // its new bounds. With the box at x 432, y 132 and 30 wide, the label spans x 416 to 478 at y
    // 116 and is 13 high.
    place(
        [this]
        {
            const auto box = outMeterBox.getBounds();
            meterValueLabel.setBounds(box.getX() - 16, box.getY() - 16, box.getWidth() + 32, 13);
            // The fader and its scale are sized from the meter box, so they are placed after it,
            // inside the same placement.
            placeFaderAndMeter();
        });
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
    // Only the centre of the laid-out rectangle counts: the group always gets the fixed w by h
    // around it. A layout row of 6, 14, 86, 82 gives the centre 49, 55, so the group's top-left is
    // 49 - w/2, 55 - h/2.
    place(
        [group, centre]
        {
            const auto r = placed(group->layout.name, {centre.x - w / 2, centre.y - h / 2, w, h});
            group->setBounds(insideCanvas(
                {r.getX() + r.getWidth() / 2 - w / 2, r.getY() + r.getHeight() / 2 - h / 2, w, h}));
            // setBounds calls resized only when the size changes, and here the size never does.
            // Without this call, a pure move would leave the labels where they were.
            group->resized(); // its labels have places of their own
        });
    addAndMakeVisible(*group);
    group->slider.setPopupDisplayEnabled(true, true, &canvasAnchor, popupHoverMs);
    speakInUnits(group->slider, id);
    return *group;
}

// A button takes only the top-left corner of its layout rectangle; its width and height always
// come from the fallback. A row of 57, 98, 46, 17 thus puts a toggle at 57, 98 with toggleWidth by
// toggleHeight.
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

// The gain, Q and frequency knobs sit at x 216, 260 and 304 on the band's row. The shelf and hi-Q
// toggles share x 246 and sit 9 above and 7 below the row's y, so HF at 152 puts them at 143 and
// 159.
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
    // Captions take their full layout rectangle, size included, unlike buttons and knob groups.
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
    // A missing parameter reads as 0, so isOn gives false for it and choiceIndex gives 0.
    return value != nullptr ? value->load() : 0.0f;
}

bool TZEditor::isOn(omvitz::Control id) const
{
    return rawValue(id) > 0.5f;
}

int TZEditor::choiceIndex(omvitz::Control id) const
{
    // Rounds to the nearest index: a raw 1.6 becomes floor(2.1), which is 2.
    return static_cast<int>(std::floor(rawValue(id) + 0.5f));
}

// A mode button steps its choice parameter on to the next choice, wrapping round, as one host gesture.
void TZEditor::cycleChoice(omvitz::Control id)
{
    auto* parameter = proc.state.getParameter(omvitz::idOf(id));
    const auto count = static_cast<int>(omvitz::specOf(id).choiceCount);
    // With three choices, index 2 wraps to 0 and is sent as 0 / 2 = 0, while index 0 goes to 1 and
    // is sent as 1 / 2 = 0.5. The choices are spread evenly over the normalised range.
    const int next = (choiceIndex(id) + 1) % count;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(static_cast<float>(next) / static_cast<float>(count - 1));
    parameter->endChangeGesture();
}

// A control's pop-up and typed-value box speak as the host's texts do: the value with its unit, the fader's
// stop as "-inf dB"; what is typed is read in any usual written form of that unit, a bare number in the unit
// itself.
void TZEditor::speakInUnits(omvitz::ValueEntrySlider& slider, omvitz::Control id)
{
    const auto& spec = omvitz::specOf(id);
    // textOf formats the value. valueOf's optional is passed straight through, so text it cannot
    // read gives no value.
    slider.textFromValueFunction = [&spec](double v)
    { return omvitz::controltext::textOf(spec, static_cast<float>(v)); };
    slider.valueFromTyped = [&spec](const juce::String& typed) -> std::optional<double>
    {
        if (const auto value = omvitz::controltext::valueOf(spec, typed))
            return *value;
        return std::nullopt;
    };
}

// From the release the automatic release takes over, the compressor's release reads and takes "AUTO".
void TZEditor::showAutoRelease(omvitz::ValueEntrySlider& slider)
{
    const auto& spec = omvitz::specOf(C::compRel);
    slider.textFromValueFunction = [&spec](double v)
    {
        return v >= autoReleaseMs ? juce::String("AUTO")
                                  : omvitz::controltext::textOf(spec, static_cast<float>(v));
    };
    // The earlier parser is captured by value as number. "auto" in any letter case, with spaces
    // around it, gives the spec's maximum; anything else goes to that parser.
    slider.valueFromTyped = [&spec, number = slider.valueFromTyped](const juce::String& typed)
    { return typed.trim().equalsIgnoreCase("auto") ? std::optional<double>(spec.maximum) : number(typed); };
}

// While its pull switch is on, a threshold knob's pop-up shows and takes values lowered by the pull.
void TZEditor::showPulledThreshold(omvitz::KnobGroup& group, omvitz::Control id, omvitz::Control pullId,
                                   double pull)
{
    const auto& spec = omvitz::specOf(id);
    // isOn(pullId) is read each time the text is made, so the display follows the switch. With a
    // pull of 10 and the switch on, a knob value of -5 reads as -15, and typing -15 is first
    // parsed by the earlier parser and then shifted back to -5.
    group.slider.textFromValueFunction = [this, &spec, pullId, pull](double v)
    { return omvitz::controltext::textOf(spec, static_cast<float>(isOn(pullId) ? v - pull : v)); };
    group.slider.valueFromTyped =
        [this, pullId, pull, number = group.slider.valueFromTyped](const juce::String& typed)
    {
        const auto shown = number(typed);
        return shown && isOn(pullId) ? std::optional<double>(*shown + pull) : shown;
    };
}
