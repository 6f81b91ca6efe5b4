#pragma once

#include "controls/DragLabel.h"
#include "controls/KnobGroup.h"
#include "controls/KordLookAndFeel.h"
#include "controls/PopupLookAndFeel.h"
#include "controls/TzButton.h"
#include "controls/TzFader.h"
#include "controls/TzLookAndFeel.h"
#include "controls/TzSwitchLnf.h"
#include "editor/MenuEntry.h"
#include "processor/TZStripProcessor.h"
#include "shared/DesignSettings.h"
#include "shared/LedBargraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The plug-in window: a console channel strip drawn on a 470 x 550 canvas and scaled as a whole from 100 % to
// 200 %. Every control is bound to its parameter and placed through the layout service, so design mode can
// move it. A 41 ms timer carries the processor's meter values into the bargraph, the lamp meters and the
// readout. A right click anywhere opens the menu of presets, sizes, force-mono, meter and manual.
// Message thread only.
class TZEditor : public juce::AudioProcessorEditor,
                 public juce::Timer,
                 public redodev::DesignSettings::Listener
{
public:
    static constexpr int canvasWidth = 470;
    static constexpr int canvasHeight = 550;
    static constexpr int maxWidth = 2 * canvasWidth; // the window at 200 %
    static constexpr int maxHeight = 2 * canvasHeight;
    static constexpr float silentDb = -100.0f; // a level meter's floor, and the readout's reset

    // A row of round lamps lit in proportion to a gain reduction, with an optional label on the left and a
    // scale underneath.
    class LampMeter : public juce::Component
    {
    public:
        float value = 0.0f;      // dB of gain reduction
        float fullScale = 20.0f; // the reading that lights every lamp
        juce::Colour colour{0xffe23a2e};
        int lampCount = 10;
        juce::String label;

        void paint(juce::Graphics& g) override;
    };

    // Hands a right click on the editor or any control inside it to the editor's menu.
    class RightClickCatcher : public juce::MouseListener
    {
    public:
        explicit RightClickCatcher(TZEditor* owner) : editor(owner) {}
        void mouseDown(const juce::MouseEvent& e) override;

    private:
        TZEditor* editor;
    };

    explicit TZEditor(TZStripProcessor& owner);
    ~TZEditor() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    // Ctrl+Z undoes the last edit made in the editor, Ctrl+Shift+Z redoes it.
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;
    void designModeChanged() override;
    void layoutChanged() override {}

    // Clamps the scale to 100 %..200 %, keeps it as this editor's scale and resizes the window to it.
    void applyScale(float scale);

    // The right-click menu as data; the "Design" sub-menu only when asked for (the menu opened with Shift).
    std::vector<omvitz::MenuEntry> contextMenu(bool withDesignMenu);
    void showContextMenu(juce::Point<int> screenPos);
    void savePresetDialog();
    juce::AlertWindow* presetDialog() const { return saveDialog.get(); }

    // The manual that ships inside the bundle, at one of its sections (none for the top); an empty URL when
    // the bundle holds no manual.
    static juce::URL manualUrl(const juce::String& section);

    const juce::OwnedArray<omvitz::KnobGroup>& knobs() const { return knobGroups; }
    const juce::OwnedArray<omvitz::TzButton>& allButtons() const { return buttons; }
    const juce::OwnedArray<omvitz::DragLabel>& allCaptions() const { return captions; }
    const omvitz::TzFader& vcaFader() const { return fader; }
    omvitz::TzFader& vcaFader() { return fader; }
    const omvitz::FaderScale& vcaFaderScale() const { return faderScale; }
    redodev::LedBargraph& outputMeter() { return outMeter; }
    const juce::Label& meterReadout() const { return meterValueLabel; }
    LampMeter& compressorLamps() { return compLamp; }
    LampMeter& gateLamps() { return gateLamp; }
    const omvitz::DragBox& outMeterFrame() const { return outMeterBox; }
    const omvitz::DragBox& compLampFrame() const { return compLampBox; }
    const omvitz::DragBox& gateLampFrame() const { return gateLampBox; }
    omvitz::TzButton& gateModeSwitch() { return *gateModeButton; }
    omvitz::TzButton& linkModeSwitch() { return *linkModeButton; }

private:
    TZStripProcessor& proc;
    omvitz::PopupLookAndFeel popupLnf; // the panel's own, for what it opens over itself
    omvitz::TzLookAndFeel lnf;
    omvitz::TzSwitchLnf switchLnf;
    redodev::KordLookAndFeel faderLnf;
    juce::OwnedArray<omvitz::KnobGroup> knobGroups;
    juce::OwnedArray<omvitz::DragLabel> captions;
    juce::OwnedArray<omvitz::TzButton> buttons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    omvitz::TzButton* gateModeButton = nullptr;
    omvitz::TzButton* linkModeButton = nullptr;
    juce::Image grainTexture;
    omvitz::TzFader fader;
    omvitz::FaderScale faderScale;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> faderAttachment;
    bool scaleInitialised = false;
    bool resizePending = false;
    bool shuttingDown = false;
    int resizeRetries = 0;
    int scaleTicks = 0;
    int meterSource = 0;
    bool showMeterValue = false;
    float heldMeterDb = -100.0f;
    bool monoShown = false; // what the last paint of the badge showed, so the timer can follow forceMono
    juce::Label meterValueLabel;
    redodev::LedBargraph outMeter;
    LampMeter compLamp;
    LampMeter gateLamp;
    omvitz::DragBox outMeterBox;
    omvitz::DragBox compLampBox;
    omvitz::DragBox gateLampBox;
    // An empty child spanning the canvas and scaled with it: the menus and dialogs are opened for it, so the
    // framework draws them at the panel's scale.
    juce::Component canvasAnchor;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    RightClickCatcher rightClicks{this};
    std::unique_ptr<juce::AlertWindow> saveDialog;
    int dialogSerial = 0; // which dialog a late callback belongs to
    std::vector<std::function<void()>> placements;

    static void seedBakedLayout();
    void createInputSection();
    void createDynamicsSection();
    void createFilterSection();
    void createEqualiserSection();
    void createOutputSection();
    void createMeters();
    void createCaptions();

    // A knob for a control, with the scale its row of the control table gives.
    omvitz::KnobGroup& knob(omvitz::Control id, const juce::String& caption, juce::uint32 colour,
                            juce::Point<int> centre, float start, float end);
    omvitz::TzButton& toggle(omvitz::Control id, const juce::String& text, juce::Point<int> at,
                             juce::uint32 colour);
    omvitz::TzButton& modeButton(const juce::String& text, const juce::String& key, juce::Point<int> at,
                                 std::function<void()> onClick);
    omvitz::TzButton& miniSwitch(omvitz::Control id, juce::Point<int> at);
    omvitz::TzButton& addButton(const juce::String& text, const juce::String& key,
                                juce::Rectangle<int> fallback, juce::LookAndFeel& look);
    void bindButton(omvitz::Control id, juce::Button& button);
    // An equaliser band's controls: gain and frequency, then its Q knob or its shelf and Hi-Q switches.
    struct EqBand
    {
        omvitz::Control gain, freq;
        std::optional<omvitz::Control> q, shelf, hiQ;
    };
    void eqBand(const EqBand& band, const juce::String& caption, int y, juce::uint32 colour);
    void addCaption(const juce::String& text, const juce::String& key, juce::Rectangle<int> fallback);
    // Runs a control's placement now and keeps it, so that the panel can be laid out again after a reset.
    void place(std::function<void()> placement);
    void placeFaderAndMeter();
    void setupBox(omvitz::DragBox& box, juce::Component& meter, const juce::String& key,
                  juce::Rectangle<int> fallback);

    float rawValue(omvitz::Control id) const;
    bool isOn(omvitz::Control id) const;
    int choiceIndex(omvitz::Control id) const;
    void cycleChoice(omvitz::Control id);
    void showPulledThreshold(omvitz::KnobGroup& group, omvitz::Control id, omvitz::Control pullId,
                             double pull);
    static void speakInUnits(omvitz::ValueEntrySlider& slider, omvitz::Control id);
    static void showAutoRelease(omvitz::ValueEntrySlider& slider);

    float openingScale() const;
    bool adoptHostSize();
    juce::Point<float> toCanvas(juce::Point<float> p) const;

    void updateLevelMeter();
    void updateLamp(LampMeter& lamp, float target);
    void updateGateLabel(int mode);
    void updateModeButtons(int gateMode);
    void reassertScale();

    std::function<void()> whileOpen(std::function<void(TZEditor&)> action);
    std::vector<omvitz::MenuEntry> presetsMenu();
    std::vector<omvitz::MenuEntry> compareMenu();
    std::vector<omvitz::MenuEntry> sizeMenu();
    std::vector<omvitz::MenuEntry> oversamplingMenu();
    std::vector<omvitz::MenuEntry> meterMenu();
    std::vector<omvitz::MenuEntry> designMenu();
    void chooseScale(float scale);
    void chooseMeterSource(int source);
    void toggleMeterValue();
    void toggleForceMono();
    void undo();
    void redo();
    void confirmLayoutReset();
    void askPresetName(const juce::String& name, const juce::String& problem);
    void savePresetNamed(const juce::String& typed);
    void confirmReplace(const juce::String& typed);
    void focusDialogBox(juce::AlertWindow& dialog, const juce::String& boxName, int serial, int triesLeft);
    static void openManual(const juce::String& section);

    void paintStrip(juce::Graphics& g, float x0, float w) const;
    void paintLogo(juce::Graphics& g) const;
    void paintDesignBanner(juce::Graphics& g) const;
    void ensureGrain();
};
