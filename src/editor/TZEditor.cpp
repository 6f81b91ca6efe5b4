// The editor: its construction, the pointer on the panel and design mode.
#include "editor/EditorParts.h"

#include "controls/DesignMode.h"
#include "editor/EditorSettings.h"

using namespace omvitz::panel;
using C = omvitz::Control;

TZEditor::TZEditor(TZStripProcessor& owner)
    : juce::AudioProcessorEditor(owner), proc(owner), meterSource(omvitz::EditorSettings::meterSource()),
      showMeterValue(omvitz::EditorSettings::showMeterValue())
{
    // Runs first, so the controls created below find their baked rows when they are placed.
    seedBakedLayout();
    setLookAndFeel(&popupLnf);
    omvitz::PopupLookAndFeel::colourBubbles(lnf);
    omvitz::PopupLookAndFeel::colourBubbles(faderLnf);
    // Sized at 100 % first so the limits and aspect ratio below are set against the canvas; the
    // real scale is applied at the end.
    setSize(canvasWidth, canvasHeight);
    setResizable(true, false);
    setResizeLimits(canvasWidth, canvasHeight, maxWidth, maxHeight);
    // When a constrainer exists it holds the window at 470:550 while the host resizes it.
    if (getConstrainer() != nullptr)
        getConstrainer()->setFixedAspectRatio(double(canvasWidth) / double(canvasHeight));

    createInputSection();
    createDynamicsSection();
    createFilterSection();
    createEqualiserSection();
    createOutputSection();
    createMeters();
    // The returned button is kept so its label can be changed later; a click cycles the link-mode
    // choice.
    linkModeButton = &modeButton("DUAL", "tz_linkMode", {56, 514}, [this] { cycleChoice(C::linkMode); });
    linkModeButton->setTooltip(juce::String::fromUTF8("Stereo mode: DUAL = independent L/R dynamics \xc2\xb7 "
                                                      "STEREO = comp + gate linked (console link bus, "
                                                      "image locked)"));
    createCaptions();
    // The anchor spans the canvas, ignores clicks and stays on top, so it never blocks a control
    // yet scales with them.
    canvasAnchor.setBounds(0, 0, canvasWidth, canvasHeight);
    canvasAnchor.setInterceptsMouseClicks(false, false);
    canvasAnchor.setAlwaysOnTop(true);
    addAndMakeVisible(canvasAnchor);
    // With the second argument true, the listener also hears mouse events on every child, so a
    // right click on a control reaches the menu.
    addMouseListener(&rightClicks, true);
    setWantsKeyboardFocus(true); // for undo and redo by key; a click on a knob or the fader focuses the panel

    startTimer(timerMs);
    redodev::DesignSettings::get().addListener(this);
    // Called once here to set each control's click handling for the mode already in force.
    designModeChanged();

    const float scale = openingScale();
    // The scale is published to the processor before the window takes it; for example, 1.5 gives
    // 705 x 825.
    proc.guiScale.exchange(scale);
    setSize(juce::roundToInt(canvasWidth * scale), juce::roundToInt(canvasHeight * scale));
}

TZEditor::~TZEditor()
{
    // Set first so callbacks that run during teardown can tell the editor is going away.
    shuttingDown = true;
    // Menus and the save dialog close before the listeners and look-and-feels they may still use
    // are removed.
    juce::PopupMenu::dismissAllActiveMenus();
    saveDialog.reset();
    removeMouseListener(&rightClicks);
    stopTimer();
    redodev::DesignSettings::get().removeListener(this);
    // Children drop their look-and-feel before the editor's members that own those objects are
    // destroyed.
    for (auto* button : buttons)
        button->setLookAndFeel(nullptr);
    fader.endWheelEdit(); // while its attachment can still tell the host
    fader.setLookAndFeel(nullptr);
    tooltipWindow.reset();
    setLookAndFeel(nullptr);
}

juce::Point<float> TZEditor::toCanvas(juce::Point<float> p) const
{
    // Divides by the current scale, width over 470: at 940 px wide, (100, 50) maps to (50, 25).
    return p / (static_cast<float>(getWidth()) / canvasWidth);
}

void TZEditor::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown())
        return;
    const auto p = toCanvas(e.position);
    // A left click on the shown readout resets its held value to silentDb.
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
        // In design mode the group takes clicks, so it can be dragged, and its slider ignores
        // them; outside design mode the reverse holds.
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
