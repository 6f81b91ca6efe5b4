// The plug-in window: where every control sits, the window's scale, what the panel paints, and how the timer
// carries the processor's meter values into the meters and the readout.
#include "ControlTesting.h"
#include "GestureLog.h"
#include "TempHome.h"
#include "controls/Fonts.h"
#include "editor/EditorParts.h"
#include "editor/TZEditor.h"
#include "processor/TZStripProcessor.h"
#include "shared/DesignSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace controltesting;
using Mods = juce::ModifierKeys;

namespace
{
class DesignModeOn
{
public:
    DesignModeOn() { redodev::DesignSettings::get().setDesignMode(true); }
    ~DesignModeOn() { redodev::DesignSettings::get().setDesignMode(false); }
    DesignModeOn(const DesignModeOn&) = delete;
    DesignModeOn& operator=(const DesignModeOn&) = delete;
};

// Records whole-component repaints of the component it is installed on.
struct RepaintCounter : juce::CachedComponentImage
{
    int wholeRepaints = 0;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>&) override { return false; }
    void releaseResources() override {}
};

struct Editor : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TempHome home;
    TZStripProcessor processor;

    std::unique_ptr<TZEditor> open() { return std::make_unique<TZEditor>(processor); }

    // The knob of the panel placed under this layout name ("tz_compThr"), or nullptr.
    static omvitz::ValueEntrySlider* knob(TZEditor& editor, const juce::String& name)
    {
        for (auto* group : editor.knobs())
            if (group->layout.name == name)
                return &group->slider;
        return nullptr;
    }

    void set(const char* id, float plainValue)
    {
        auto* p = processor.state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    }

    // Delivers every message queued so far, then returns.
    static void deliverQueuedMessages()
    {
        auto* mm = juce::MessageManager::getInstance();
        mm->stopDispatchLoop(); // queued behind everything posted before
        mm->runDispatchLoop();
    }
};

juce::String sizeOf(const juce::Component& c)
{
    return juce::String(c.getWidth()) + "x" + juce::String(c.getHeight());
}

// Every placed item of the panel by its layout name, with its bounds in canvas pixels.
std::map<juce::String, juce::Rectangle<int>> placedItems(const TZEditor& editor)
{
    std::map<juce::String, juce::Rectangle<int>> items;
    for (const auto* group : editor.knobs())
    {
        items[group->layout.name] = group->getBounds();
        items[group->captionLabel.layout.name] = group->captionLabel.getBounds();
        items[group->valueLabel.layout.name] = group->valueLabel.getBounds();
    }
    for (const auto* button : editor.allButtons())
        items[button->layout.name] = button->getBounds();
    for (const auto* caption : editor.allCaptions())
        items[caption->layout.name] = caption->getBounds();
    items[editor.vcaFader().layout.name] = editor.vcaFader().getBounds();
    items[editor.vcaFaderScale().layout.name] = editor.vcaFaderScale().getBounds();
    items[editor.outMeterFrame().layout.name] = editor.outMeterFrame().getBounds();
    items[editor.compLampFrame().layout.name] = editor.compLampFrame().getBounds();
    items[editor.gateLampFrame().layout.name] = editor.gateLampFrame().getBounds();
    items["readout"] = editor.meterReadout().getBounds();
    return items;
}

struct Place
{
    const char* key;
    juce::Rectangle<int> bounds;
};

// Knob groups (88 x 84) centred on their baked rectangles, in creation order.
const Place bakedKnobs[] = {
    {"tz_lineGain", {6, 14, 86, 82}},  {"tz_inGain", {66, 24, 86, 82}},
    {"tz_compThr", {61, 233, 86, 82}}, {"tz_compRatio", {61, 299, 86, 82}},
    {"tz_compRel", {61, 360, 86, 82}}, {"tz_compMkp", {61, 174, 86, 82}},
    {"tz_gateThr", {3, 219, 86, 82}},  {"tz_gateRange", {3, 288, 86, 82}},
    {"tz_gateRel", {3, 345, 86, 82}},  {"tz_gateHyst", {3, 162, 86, 82}},
    {"tz_lpfHz", {163, 18, 86, 82}},   {"tz_hpfHz", {222, 38, 86, 82}},
    {"tz_hiGain", {220, 150, 86, 82}}, {"tz_hiFreq", {159, 134, 88, 84}},
    {"tz_m2Gain", {220, 237, 86, 82}}, {"tz_m2Freq", {160, 212, 86, 82}},
    {"tz_m2Q", {160, 267, 86, 82}},    {"tz_m1Gain", {219, 363, 86, 82}},
    {"tz_m1Freq", {159, 324, 86, 82}}, {"tz_m1Q", {220, 301, 86, 82}},
    {"tz_loGain", {218, 436, 86, 82}}, {"tz_loFreq", {159, 403, 86, 82}},
    {"tz_outTrim", {347, 23, 86, 82}},
};

// Buttons, toggles and mini switches in creation order, placed at their top-left corner.
const Place buttonsInOrder[] = {
    {"tz_phase", {8, 98, 46, 17}},          {"tz_inLine", {57, 98, 46, 17}},
    {"tz_inPad", {105, 98, 46, 17}},        {"tz_compOn", {57, 133, 46, 17}},
    {"tz_compFast", {85, 428, 46, 17}},     {"tz_compAuto", {105, 152, 46, 17}},
    {"tz_compThrPull", {128, 283, 11, 11}}, {"tz_gateGateB", {8, 152, 46, 17}},
    {"tz_eqPreDyn", {57, 152, 46, 17}},     {"tz_gateFast", {26, 416, 46, 17}},
    {"tz_gateInv", {105, 133, 46, 17}},     {"tz_gateKey", {8, 133, 46, 17}},
    {"tz_gateThrPull", {12, 271, 11, 11}},  {"tz_lpfOn", {185, 85, 46, 17}},
    {"tz_hpfOn", {245, 30, 46, 17}},        {"tz_eqOn", {245, 301, 46, 17}},
    {"tz_eqSidechain", {184, 496, 46, 17}}, {"tz_hiShelf", {242, 221, 46, 17}},
    {"tz_hiHiQ", {184, 202, 46, 17}},       {"tz_loShelf", {242, 428, 46, 17}},
    {"tz_loHiQ", {183, 395, 46, 17}},       {"tz_linkMode", {56, 514, 46, 17}},
};

// Everything else as placed at 100 %, in canvas pixels: knob labels relative to their group (a knob without
// a row keeps the group's own label places: the name on top, the value at the bottom), captions, the fader
// and its scale shortened by the 7 % inset towards the meter (span 515 - 92 = 423, inset 30), the meters and
// the readout 16 px above the output meter.
const Place otherItems[] = {
    {"tz_lineGain_n", {-24, 18, 82, 12}}, {"tz_lineGain_v", {5, 53, 82, 12}},
    {"tz_inGain_n", {10, 8, 82, 12}},     {"tz_inGain_v", {21, 59, 82, 12}},
    {"tz_compThr_n", {0, 12, 86, 12}},    {"tz_compThr_v", {0, 60, 86, 12}},
    {"tz_compRatio_n", {0, -2, 86, 12}},  {"tz_compRatio_v", {0, 59, 86, 12}},
    {"tz_compRel_n", {-22, 15, 86, 20}},  {"tz_compRel_v", {2, 62, 86, 12}},
    {"tz_compMkp_n", {0, 12, 86, 12}},    {"tz_compMkp_v", {0, 59, 86, 12}},
    {"tz_gateThr_n", {0, 11, 86, 12}},    {"tz_gateThr_v", {1, 59, 86, 12}},
    {"tz_gateRange_n", {0, 2, 86, 12}},   {"tz_gateRange_v", {0, 58, 86, 12}},
    {"tz_gateRel_n", {-22, 17, 86, 12}},  {"tz_gateRel_v", {5, 60, 86, 12}},
    {"tz_gateHyst_n", {0, 14, 86, 12}},   {"tz_gateHyst_v", {1, 57, 86, 12}},
    {"tz_lpfHz_n", {-1, 10, 86, 12}},     {"tz_lpfHz_v", {-6, 64, 86, 12}},
    {"tz_hpfHz_n", {-29, 10, 86, 12}},    {"tz_hpfHz_v", {-3, 63, 86, 12}},
    {"tz_hiGain_n", {0, 0, 88, 12}},      {"tz_hiGain_v", {0, 59, 86, 12}},
    {"tz_hiFreq_n", {-1, 12, 86, 12}},    {"tz_hiFreq_v", {0, 59, 86, 12}},
    {"tz_m2Gain_n", {0, 9, 86, 12}},      {"tz_m2Gain_v", {0, 72, 88, 12}},
    {"tz_m2Freq_n", {0, 12, 86, 12}},     {"tz_m2Freq_v", {0, 60, 86, 12}},
    {"tz_m2Q_n", {0, 8, 86, 12}},         {"tz_m2Q_v", {0, 56, 86, 12}},
    {"tz_m1Gain_n", {0, 9, 86, 12}},      {"tz_m1Gain_v", {0, 58, 86, 12}},
    {"tz_m1Freq_n", {0, 12, 86, 12}},     {"tz_m1Freq_v", {0, 60, 86, 12}},
    {"tz_m1Q_n", {34, 36, 86, 12}},       {"tz_m1Q_v", {0, 56, 86, 12}},
    {"tz_loGain_n", {0, 10, 86, 12}},     {"tz_loGain_v", {0, 57, 86, 12}},
    {"tz_loFreq_n", {0, 13, 86, 12}},     {"tz_loFreq_v", {-1, 60, 86, 12}},
    {"tz_outTrim_n", {-25, 18, 86, 12}},  {"tz_outTrim_v", {2, 58, 86, 12}},

    {"tz_capInput", {24, 10, 110, 14}},   {"tz_capDyn", {14, 118, 130, 14}},
    {"tz_capFilt", {180, 10, 110, 14}},   {"tz_capEq", {171, 118, 130, 16}},
    {"tz_capOut", {336, 10, 110, 14}},

    {"tz_fader", {353, 122, 74, 363}},    {"tz_faderScale4", {344, 122, 32, 363}},
    {"tz_outMeter", {430, 58, 30, 457}},  {"tz_lcMeter3", {6, 462, 144, 22}},
    {"tz_expMeter3", {6, 488, 144, 22}},  {"readout", {414, 42, 62, 13}},
};

juce::Rectangle<int> centredGroup(juce::Rectangle<int> r)
{
    return {r.getX() + r.getWidth() / 2 - 44, r.getY() + r.getHeight() / 2 - 42, 88, 84};
}

bool isLit(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getBrightness() > 0.45f;
}

// Lit lamps of a lamp meter 144 x 22 with a label: lamps from x = 26 to 144 - 11, ten to a row, their centres
// on the middle of the 13 px above the scale.
int litLamps(TZEditor::LampMeter& lamp)
{
    const auto image = snapshot(lamp);
    const float pitch = (144.0f - 26.0f - 11.0f) / 10.0f;
    int lit = 0;
    for (int i = 0; i < 10; ++i)
        lit += isLit(image, juce::roundToInt(26.0f + (static_cast<float>(i) + 0.5f) * pitch), 6) ? 1 : 0;
    return lit;
}

// Whole-editor repaints asked for by one timer tick (the editor must be visible).
int wholeRepaintsDuringTick(TZEditor& editor)
{
    auto* counter = new RepaintCounter; // owned by the editor until it is replaced
    editor.setCachedComponentImage(counter);
    counter->wholeRepaints = 0;
    editor.timerCallback();
    const int repaints = counter->wholeRepaints;
    editor.setCachedComponentImage(nullptr);
    return repaints;
}

bool sameImages(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace

TEST_F(Editor, EveryControlSitsAtItsShippedPlaceInCreationOrder)
{
    const auto editor = open();
    const auto items = placedItems(*editor);

    ASSERT_EQ(editor->knobs().size(), static_cast<int>(std::size(bakedKnobs)));
    for (int i = 0; i < editor->knobs().size(); ++i)
    {
        SCOPED_TRACE(bakedKnobs[i].key);
        EXPECT_EQ(editor->knobs()[i]->layout.name, bakedKnobs[i].key);
        EXPECT_EQ(editor->knobs()[i]->getBounds(), centredGroup(bakedKnobs[i].bounds));
    }
    ASSERT_EQ(editor->allButtons().size(), static_cast<int>(std::size(buttonsInOrder)));
    for (int i = 0; i < editor->allButtons().size(); ++i)
    {
        SCOPED_TRACE(buttonsInOrder[i].key);
        EXPECT_EQ(editor->allButtons()[i]->layout.name, buttonsInOrder[i].key);
        EXPECT_EQ(editor->allButtons()[i]->getBounds(), buttonsInOrder[i].bounds);
    }
    for (const auto& [key, bounds] : otherItems)
    {
        SCOPED_TRACE(key);
        ASSERT_EQ(items.count(key), 1u);
        EXPECT_EQ(items.at(key), bounds);
    }
    EXPECT_EQ(editor->allCaptions().size(), 5);
}

TEST_F(Editor, UserOverridesWinAndTheFaderKeepsItsOverrideAsPlaced)
{
    home.writeOverrides({{"layout_tz_compRatio", "100,100,86,82"},
                         {"layout_tz_phase", "200,300,60,30"},
                         {"layout_tz_fader", "350,100,70,400"},
                         {"layout_tz_capOut", "300,20,120,20"}});
    const auto editor = open();
    const auto items = placedItems(*editor);
    EXPECT_EQ(items.at("tz_compRatio"), juce::Rectangle<int>(99, 99, 88, 84));
    EXPECT_EQ(items.at("tz_phase"), juce::Rectangle<int>(200, 300, 46, 17)); // buttons keep their size
    EXPECT_EQ(items.at("tz_fader"), juce::Rectangle<int>(350, 100, 70, 400));
    EXPECT_EQ(items.at("tz_faderScale4"), juce::Rectangle<int>(344, 100, 32, 400)); // follows the fader
    EXPECT_EQ(items.at("tz_capOut"), juce::Rectangle<int>(300, 20, 120, 20));
    EXPECT_EQ(items.at("tz_inGain"), centredGroup({66, 24, 86, 82}));
}

TEST_F(Editor, OpensAtTheDefaultScaleFromTheSettingsClampedToItsRange)
{
    const std::pair<std::optional<const char*>, const char*> cases[] = {
        {std::nullopt, "470x550"}, {"1.5", "705x825"}, {"3.0", "940x1100"},
        {"0.5", "470x550"},        {"nan", "470x550"}, {"1e999", "470x550"},
    };
    for (const auto& [stored, size] : cases)
    {
        SCOPED_TRACE(stored.value_or("none"));
        const TempHome caseHome; // the settings are read afresh from a new home
        if (stored.has_value())
            caseHome.writeSettings({{"defaultScale", *stored}});
        const auto editor = open();
        EXPECT_EQ(sizeOf(*editor), size);
        EXPECT_EQ(juce::roundToInt(processor.guiScale.load() * 470.0f), editor->getWidth());
    }
}

TEST_F(Editor, AppliedScalesRoundHalvesToEven)
{
    const auto editor = open();
    const std::pair<float, const char*> cases[] = {
        {1.0f, "470x550"}, {1.25f, "588x688"}, {1.75f, "822x962"}, {2.0f, "940x1100"}, {2.5f, "940x1100"},
    };
    for (const auto& [scale, size] : cases)
    {
        editor->applyScale(scale);
        EXPECT_EQ(sizeOf(*editor), size) << scale;
    }
}

TEST_F(Editor, ARestoredUserSizeWinsOverTheDefaultScale)
{
    home.writeSettings({{"defaultScale", "1.5"}});
    TZStripProcessor saved;
    saved.guiScale = 1.75f;
    saved.guiScaleUserSet = true;
    juce::MemoryBlock chunk;
    saved.getStateInformation(chunk);
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));

    EXPECT_EQ(sizeOf(*open()), "822x962");

    processor.restoredGuiScale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sizeOf(*open()), "470x550");
    EXPECT_FLOAT_EQ(processor.guiScale.load(), 1.0f);
}

TEST_F(Editor, AHostSizeAtTheAspectRatioBecomesTheUsersScaleAndIsReasserted)
{
    juce::Component window;
    auto editor = open();
    window.addAndMakeVisible(*editor);

    editor->setSize(705, 825);
    EXPECT_FLOAT_EQ(processor.guiScale.load(), 1.5f);
    EXPECT_FLOAT_EQ(processor.restoredGuiScale.load(), 1.5f);
    EXPECT_TRUE(processor.guiScaleUserSet.load());

    editor->setSize(600, 550); // not at the aspect ratio: not a choice, and taken back by the timer
    EXPECT_FLOAT_EQ(processor.guiScale.load(), 1.5f);
    editor->timerCallback();
    EXPECT_EQ(sizeOf(*editor), "705x825");

    window.removeChildComponent(editor.get());
    editor.reset();
    EXPECT_EQ(sizeOf(*open()), "705x825"); // the choice travels to the next editor
}

TEST_F(Editor, TheTimerReassertsThisEditorsOwnScaleNotANewerDefault)
{
    juce::Component window;
    const auto editor = open();
    window.addAndMakeVisible(*editor);
    const TempHome laterSettings;
    laterSettings.writeSettings({{"defaultScale", "2"}}); // as another instance might have saved meanwhile
    editor->setSize(600, 550);
    editor->timerCallback();
    EXPECT_EQ(sizeOf(*editor), "470x550");
}

TEST_F(Editor, AQueuedScaleChangeFindsADeletedEditorGone)
{
    juce::Component window;
    processor.restoredGuiScale = 1.25f;
    processor.guiScaleUserSet = true;
    auto* doomed = new TZEditor(processor);
    window.addAndMakeVisible(doomed); // queues the opening scale, then the editor goes
    delete doomed;
    EXPECT_EQ(window.getNumChildComponents(), 0);

    processor.restoredGuiScale = 1.75f;
    const auto kept = open();
    kept->setSize(470, 550);
    window.addAndMakeVisible(*kept); // queued behind the deleted editor's call
    deliverQueuedMessages();
    EXPECT_EQ(sizeOf(*kept), "822x962");
}

TEST_F(Editor, CreateEditorBuildsThePanel)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    EXPECT_NE(dynamic_cast<TZEditor*>(editor.get()), nullptr);
    processor.editorBeingDeleted(editor.get());
}

TEST_F(Editor, KnobTextsFollowTheThresholdPullsAndAutoRelease)
{
    const auto editor = open();
    auto& compThr = *knob(*editor, "tz_compThr");
    auto& gateThr = *knob(*editor, "tz_gateThr");
    auto& compRel = *knob(*editor, "tz_compRel");

    EXPECT_EQ(compThr.getTextFromValue(-4.0), "-4.00 dB");
    EXPECT_EQ(gateThr.getTextFromValue(-10.0), "-10.00 dB");
    set("compThrPull", 1.0f);
    set("gateThrPull", 1.0f);
    EXPECT_EQ(compThr.getTextFromValue(-4.0), "-24.00 dB");
    EXPECT_DOUBLE_EQ(*compThr.valueFromTyped("-24"), -4.0);
    EXPECT_EQ(gateThr.getTextFromValue(-10.0), "-40.00 dB");
    EXPECT_DOUBLE_EQ(*gateThr.valueFromTyped("-40 dB"), -10.0);

    EXPECT_EQ(compRel.getTextFromValue(2899.5), "2899.50 ms");
    EXPECT_EQ(compRel.getTextFromValue(2900.0), "AUTO");
    EXPECT_DOUBLE_EQ(*compRel.valueFromTyped("auto"), 3300.0);
    EXPECT_DOUBLE_EQ(*compRel.valueFromTyped("2.5 s"), 2500.0);
    EXPECT_TRUE(compThr.reverseDrag);
    EXPECT_TRUE(knob(*editor, "tz_lpfHz")->reverseDrag);
    EXPECT_FALSE(knob(*editor, "tz_hpfHz")->reverseDrag);
}

// The typed-entry box opens with the text the value pop-up shows, so Return on it changes nothing, and it
// reads what is typed in the same terms: with a pull on, the threshold shown is 20 (compressor) or 30 (gate)
// dB below the one stored. The box is wide enough for its text.
TEST_F(Editor, TypedEntryOpensWithTheShownTextAndReadsTheSameTerms)
{
    struct Case
    {
        const char* id;
        const char* pull;
        float stored;
        const char* shown;
        float storedAfterMinus3; // "-3" typed; the range clamps
    };
    const Case cases[] = {
        {"compThr", nullptr, 5.0f, "5.00 dB", -3.0f},
        {"compThr", "compThrPull", 5.0f, "-15.00 dB", 17.0f},
        {"gateThr", nullptr, -10.0f, "-10.00 dB", -3.0f},
        {"gateThr", "gateThrPull", -10.0f, "-40.00 dB", 15.0f},
        {"hiFreq", nullptr, 17000.0f, "17000.00 Hz", 1500.0f},
        {"compRel", nullptr, 3000.0f, "AUTO", 30.0f},
    };
    const auto editor = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + (c.pull != nullptr ? " pulled" : ""));
        set("compThrPull", 0.0f);
        set("gateThrPull", 0.0f);
        if (c.pull != nullptr)
            set(c.pull, 1.0f);
        set(c.id, c.stored);
        auto* slider = knob(*editor, juce::String("tz_") + c.id);
        ASSERT_NE(slider, nullptr);
        auto* p = processor.state.getParameter(c.id);
        const auto stored = [p] { return p->convertFrom0to1(p->getValue()); };

        slider->mouseDoubleClick(mouseAt(*slider, {10, 10}, {10, 10}));
        auto* box = slider->entryEditor();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getText(), c.shown);
        EXPECT_LE(omvitz::textWidth(box->getFont(), c.shown), box->getWidth() - 2 * box->getLeftIndent() - 2);
        box->onReturnKey();
        EXPECT_NEAR(stored(), c.stored, 1e-3f) << "Return on the text as it opened";

        slider->mouseDoubleClick(mouseAt(*slider, {10, 10}, {10, 10}));
        slider->entryEditor()->setText("-3");
        slider->entryEditor()->onReturnKey();
        EXPECT_NEAR(stored(), c.storedAfterMinus3, 1e-3f);

        slider->mouseDoubleClick(mouseAt(*slider, {10, 10}, {10, 10}));
        slider->entryEditor()->setText("loud");
        slider->entryEditor()->onReturnKey();
        EXPECT_NEAR(stored(), c.storedAfterMinus3, 1e-3f) << "text that is no value changes nothing";
        ASSERT_NE(slider->failureNotice(), nullptr);
        EXPECT_TRUE(slider->failureNotice()->isVisible());
    }
}

// Every way a person changes a control reaches the host inside a begin and end of that control's gesture, and
// each is one step of the edit history; Ctrl+Z takes the last one back.
TEST_F(Editor, EveryEditOfAControlIsOneGestureAndOneUndoStep)
{
    const auto editor = open();
    auto& trim = *knob(*editor, "tz_outTrim");
    auto& hiGain = *knob(*editor, "tz_hiGain");
    auto& fader = editor->vcaFader();
    omvitz::TzButton* phase = nullptr;
    for (auto* button : editor->allButtons())
        if (button->layout.name == "tz_phase")
            phase = button;
    ASSERT_NE(phase, nullptr);
    const Mods none;
    const juce::MouseWheelDetails notch{0.0f, 0.5f, false, false, false};

    struct Case
    {
        const char* what;
        std::function<void()> act;
        const char* heard; // the parameter's name
    };
    set("hiGain", 5.0f);
    const Case cases[] = {
        {"drag",
         [&] {
             drag(trim, {20, 20}, {20, 0});
         },
         "Output Trim"},
        {"typed entry",
         [&]
         {
             trim.mouseDoubleClick(mouseAt(trim, {10, 10}, {10, 10}));
             trim.entryEditor()->setText("-6");
             trim.entryEditor()->onReturnKey();
         },
         "Output Trim"},
        {"Alt-click",
         [&] {
             trim.mouseDown(
                 mouseAt(trim, {9, 9}, {9, 9}, Mods(Mods::altModifier | Mods::leftButtonModifier)));
         },
         "Output Trim"},
        {"Ctrl-click",
         [&] {
             hiGain.mouseDown(
                 mouseAt(hiGain, {9, 9}, {9, 9}, Mods(Mods::ctrlModifier | Mods::leftButtonModifier)));
         },
         "HF Gain"},
        {"three wheel steps",
         [&]
         {
             for (int i = 0; i < 3; ++i)
                 trim.mouseWheelMove(mouseAt(trim, {9, 9}, {9, 9}, none), notch);
             trim.endWheelEdit(); // what the wheel's rest does after a moment
         },
         "Output Trim"},
        {"fader drag",
         [&]
         {
             const float cap = fader.capCentreFor(fader.getValue());
             drag(fader, {20, cap}, {20, cap - 40});
         },
         "Fader"},
        {"fader Ctrl-click",
         [&] {
             fader.mouseDown(
                 mouseAt(fader, {5, 5}, {5, 5}, Mods(Mods::ctrlModifier | Mods::leftButtonModifier)));
         },
         "Fader"},
        {"toggle",
         [&]
         {
             phase->triggerClick();
             deliverPendingMessages();
         },
         "Phase Invert"},
        {"mode button", [&] { editor->gateModeSwitch().onClick(); }, "Gate Mode"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto steps = processor.history.size();
        GestureLog log(processor);
        c.act();
        EXPECT_GT(log.count(std::string("set ") + c.heard), 0);
        EXPECT_EQ(log.count(std::string("begin ") + c.heard), 1);
        EXPECT_EQ(log.outsideGestures(), std::vector<std::string>{});
        EXPECT_EQ(processor.history.size(), steps + 1);
        EXPECT_EQ(processor.history.undoName(), c.heard);
    }

    const float before = processor.state.getParameter("gateMode")->getValue();
    editor->gateModeSwitch().onClick();
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 'z')));
    EXPECT_EQ(processor.state.getParameter("gateMode")->getValue(), before);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('Z', Mods(Mods::ctrlModifier | Mods::shiftModifier), 'Z')));
    EXPECT_NE(processor.state.getParameter("gateMode")->getValue(), before);
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('z')));
}

// A turn of the wheel still going on when the window closes ends its gesture: the host never keeps a control
// touched.
TEST_F(Editor, ClosingTheWindowMidWheelEndsTheGesture)
{
    GestureLog log(processor);
    for (const char* key : {"tz_outTrim", "fader"})
    {
        SCOPED_TRACE(key);
        auto editor = open();
        auto* slider = juce::String(key) == "fader" ? &editor->vcaFader() : knob(*editor, key);
        slider->mouseWheelMove(mouseAt(*slider, {9, 9}, {9, 9}, Mods()), {0.0f, 0.5f, false, false, false});
        editor.reset();
    }
    EXPECT_EQ(log.count("begin Output Trim"), 1);
    EXPECT_EQ(log.count("begin Fader"), 1);
    EXPECT_EQ(log.outsideGestures(), std::vector<std::string>{});
}

TEST_F(Editor, ModeButtonsCycleTheirChoicesAndShowThem)
{
    const auto editor = open();
    auto& gate = editor->gateModeSwitch();
    auto& link = editor->linkModeSwitch();
    EXPECT_FALSE(gate.getClickingTogglesState());

    const std::pair<float, const char*> gateSteps[] = {{1.0f, "EXP"}, {2.0f, "GATE"}, {0.0f, "OFF"}};
    for (const auto& [mode, text] : gateSteps)
    {
        gate.onClick();
        editor->timerCallback();
        EXPECT_FLOAT_EQ(processor.state.getRawParameterValue("gateMode")->load(), mode);
        EXPECT_EQ(gate.getButtonText(), text);
        EXPECT_EQ(gate.getToggleState(), mode != 0.0f);
        EXPECT_EQ(editor->gateLamps().label, mode == 2.0f ? "GATE" : "EXP");
    }
    const std::pair<float, const char*> linkSteps[] = {{1.0f, "STEREO"}, {0.0f, "DUAL"}};
    for (const auto& [mode, text] : linkSteps)
    {
        link.onClick();
        editor->timerCallback();
        EXPECT_FLOAT_EQ(processor.state.getRawParameterValue("linkMode")->load(), mode);
        EXPECT_EQ(link.getButtonText(), text);
    }
}

TEST_F(Editor, TwoEditorsDrawTheSameGrain)
{
    const auto first = snapshot(*open());
    const auto second = snapshot(*open());
    EXPECT_TRUE(sameImages(first, second));
    // The grain is there: a plain strip area varies from pixel to pixel.
    std::map<juce::uint32, int> shades;
    for (int x = 20; x < 50; ++x)
        ++shades[first.getPixelAt(x, 530).getARGB()];
    EXPECT_GT(shades.size(), 4u);
}

TEST_F(Editor, MonoBadgeShowsOnlyWithForceMonoAndTheTimerFollowsIt)
{
    auto editor = open();
    editor->setVisible(true);
    const juce::Colour badge(0xffe2882a);
    const auto badgeShown = [&] { return snapshot(*editor).getPixelAt(212, 527) == badge; };
    EXPECT_FALSE(badgeShown());

    EXPECT_EQ(wholeRepaintsDuringTick(*editor), 0);
    set("forceMono", 1.0f);
    EXPECT_EQ(wholeRepaintsDuringTick(*editor), 1);
    EXPECT_TRUE(badgeShown());
    EXPECT_EQ(wholeRepaintsDuringTick(*editor), 0); // nothing changed since the last paint
    set("forceMono", 0.0f);
    EXPECT_EQ(wholeRepaintsDuringTick(*editor), 1);
    EXPECT_FALSE(badgeShown());
}

TEST_F(Editor, DesignModeDrawsTheFrameAndHandsClicksToTheGroups)
{
    const auto editor = open();
    const juce::Colour frame(0xffd8a45c);
    EXPECT_NE(snapshot(*editor).getPixelAt(1, 10), frame);
    {
        const DesignModeOn design;
        EXPECT_EQ(snapshot(*editor).getPixelAt(1, 10), frame);
        const auto* group = editor->knobs()[0];
        bool self = false, children = false;
        group->getInterceptsMouseClicks(self, children);
        EXPECT_TRUE(self);
        group->slider.getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
    }
    EXPECT_NE(snapshot(*editor).getPixelAt(1, 10), frame);
    bool self = true, children = false;
    editor->knobs()[0]->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
}

TEST_F(Editor, LampsLightInProportionToTheGainReduction)
{
    struct Case
    {
        float compOn, compGr, gateMode, gateGr;
        int compLit, gateLit;
    };
    const Case cases[] = {
        {1, 0.4f, 1, 0.4f, 0, 0},                                   // below half a dB: dark
        {1, 1.0f, 1, 4.0f, 1, 1},                                   // a partly covered lamp counts as lit
        {1, 3.0f, 2, 20.0f, 2, 5},                                  //
        {1, 19.0f, 1, 39.0f, 10, 10}, {1, 25.0f, 2, 60.0f, 10, 10}, // beyond full scale: all, no more
        {1, -3.0f, 1, -8.0f, 2, 2},                                 // the sign is ignored
        {0, 10.0f, 0, 10.0f, 0, 0},                                 // compressor off, gate off: dark at once
    };
    const auto editor = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.compGr << " " << c.gateGr);
        set("compOn", c.compOn);
        set("gateMode", c.gateMode);
        processor.compGrDb = c.compGr;
        processor.gateGrDb = c.gateGr;
        editor->timerCallback();
        EXPECT_EQ(litLamps(editor->compressorLamps()), c.compLit);
        EXPECT_EQ(litLamps(editor->gateLamps()), c.gateLit);
    }
}

TEST_F(Editor, ALampMeterTooLowForItsLampsDrawsNothing)
{
    TZEditor::LampMeter lamp;
    lamp.value = 10.0f;
    lamp.label = "L/C";
    const std::pair<int, bool> heights[] = {{0, false}, {10, false}, {11, true}, {22, true}};
    for (const auto& [height, drawn] : heights)
    {
        lamp.setSize(144, height);
        const auto image = snapshot(lamp);
        bool anything = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                anything = anything || image.getPixelAt(x, y).getAlpha() != 0;
        EXPECT_EQ(anything, drawn) << height;
    }
}

TEST_F(Editor, TheOutputMeterAndReadoutShowTheChosenSource)
{
    processor.outPeakDb = -6.0f;
    processor.outRmsDb = -12.5f;
    processor.inPeakDb = 4.3f;
    processor.inRmsDb = -120.0f;
    const std::tuple<const char*, float, const char*> cases[] = {
        {"0", -6.0f, "-6.0"},
        {"1", -12.5f, "-12.5"},
        {"2", 4.3f, "4.3"},
        {"3", -100.0f, "-\xe2\x88\x9e"},
        {"7", -100.0f, "-\xe2\x88\x9e"}, // clamped to input RMS
    };
    for (const auto& [source, level, text] : cases)
    {
        SCOPED_TRACE(source);
        const TempHome caseHome;
        caseHome.writeSettings({{"meterSource", source}, {"showMeterValue", "1"}});
        const auto editor = open();
        editor->timerCallback();
        EXPECT_FLOAT_EQ(editor->outputMeter().level, level);
        EXPECT_EQ(editor->meterReadout().getText(), juce::String::fromUTF8(text));
        EXPECT_TRUE(editor->meterReadout().isVisible());
    }
    const TempHome noSettings;
    EXPECT_FALSE(open()->meterReadout().isVisible());
}

TEST_F(Editor, TheReadoutHoldsItsMaximumUntilClicked)
{
    home.writeSettings({{"showMeterValue", "1"}, {"defaultScale", "2"}});
    const auto editor = open();
    const auto tick = [&](float db)
    {
        processor.outPeakDb = db;
        editor->timerCallback();
        return editor->meterReadout().getText();
    };
    EXPECT_EQ(tick(-20.0f), "-20.0");
    EXPECT_EQ(tick(-3.0f), "-3.0");
    EXPECT_EQ(tick(-30.0f), "-3.0");

    const juce::Point<float> beside(2.0f * 410.0f, 2.0f * 48.0f);
    editor->mouseDown(mouseAt(*editor, beside, beside));
    EXPECT_EQ(tick(-30.0f), "-3.0");
    const juce::Point<float> onReadout(2.0f * 445.0f, 2.0f * 48.0f); // the readout is (414, 42, 62, 13)
    editor->mouseDown(mouseAt(*editor, onReadout, onReadout));
    EXPECT_EQ(tick(-30.0f), "-30.0");
}

// The whole panel at 100 % and 200 %, for looking at. The files go to $TZ_PNG_DIR, else to png/editor under
// the working folder.
TEST_F(Editor, RenderToPng)
{
    const auto folderName = juce::SystemStats::getEnvironmentVariable("TZ_PNG_DIR", "png/editor");
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(folderName);
    ASSERT_TRUE(folder.createDirectory());
    set("forceMono", 1.0f);
    set("compOn", 1.0f);
    set("gateMode", 2.0f);
    processor.compGrDb = 7.0f;
    processor.gateGrDb = 12.0f;
    processor.outPeakDb = -8.0f;
    home.writeSettings({{"showMeterValue", "1"}});
    const auto editor = open();
    const auto save = [&](const juce::String& name)
    {
        for (int i = 0; i < 3; ++i)
        {
            editor->timerCallback();
            editor->outputMeter().timerCallback();
        }
        const auto file = folder.getChildFile("editor_" + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(snapshot(*editor), out));
    };
    editor->applyScale(2.0f);
    save("200");
    editor->applyScale(1.0f);
    save("100");
    const DesignModeOn design;
    save("design");
}

// A knob's scale labels are drawn clear of its own arc and ticks (the slider's ink) and of every other knob's
// labels, at 100 % and 200 %: each group's labels and each knob are painted alone onto the canvas, and no
// pixel is inked by a label and by anything else of the two.
TEST_F(Editor, ScaleLabelsStayClearOfTheArcsAndOfEachOther)
{
    constexpr int inked = 0x80; // alpha of a pixel that is more than an anti-aliased fringe
    const auto editor = open();
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const int w = TZEditor::canvasWidth * scale, h = TZEditor::canvasHeight * scale;
        std::vector<int> labelOwner(static_cast<std::size_t>(w * h), -1);
        int onArcs = 0, onLabels = 0;
        juce::StringArray where;
        const auto& groups = editor->knobs();
        for (int i = 0; i < groups.size(); ++i)
        {
            auto* group = groups[i];
            juce::Image labels(juce::Image::ARGB, w, h, true), knob(juce::Image::ARGB, w, h, true);
            {
                juce::Graphics g(labels);
                g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
                g.setOrigin(group->getPosition());
                group->paint(g);
            }
            {
                juce::Graphics g(knob);
                g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
                g.setOrigin(group->getPosition() + group->slider.getPosition());
                group->slider.paintEntireComponent(g, false);
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    if (labels.getPixelAt(x, y).getAlpha() < inked)
                        continue;
                    auto& owner = labelOwner[static_cast<std::size_t>(y * w + x)];
                    if (knob.getPixelAt(x, y).getAlpha() >= inked)
                    {
                        ++onArcs;
                        where.addIfNotAlreadyThere(group->layout.name);
                    }
                    if (owner >= 0 && owner != i)
                    {
                        ++onLabels;
                        where.addIfNotAlreadyThere(group->layout.name + "/" + groups[owner]->layout.name);
                    }
                    owner = i;
                }
        }
        EXPECT_EQ(onArcs, 0) << where.joinIntoString(" ");
        EXPECT_EQ(onLabels, 0) << where.joinIntoString(" ");
    }
}

namespace
{
// The whole panel painted at a scale, as the window shows it.
juce::Image paintedPanel(TZEditor& editor, int scale)
{
    editor.applyScale(static_cast<float>(scale));
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g(image);
    editor.paintEntireComponent(g, false);
    return image;
}

// WCAG's contrast ratio of two colours.
double contrast(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c)
    {
        const auto channel = [](juce::uint8 v)
        {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The brightest pixel of an area (canvas units) and the area's median brightness, its plate.
std::pair<juce::Colour, juce::Colour> brightestAndPlate(const juce::Image& image, juce::Rectangle<int> area,
                                                        int scale)
{
    std::vector<juce::Colour> pixels;
    const auto scaled = area * scale;
    for (int y = scaled.getY(); y < scaled.getBottom(); ++y)
        for (int x = scaled.getX(); x < scaled.getRight(); ++x)
            pixels.push_back(image.getPixelAt(x, y));
    const auto byBrightness = [](juce::Colour a, juce::Colour b)
    { return a.getPerceivedBrightness() < b.getPerceivedBrightness(); };
    std::sort(pixels.begin(), pixels.end(), byBrightness);
    return {pixels.back(), pixels[pixels.size() / 2]};
}
} // namespace

// What was plainly broken on the panel, checked in its pixels at 100 % and 200 %: "STEREO" keeps a margin
// inside its key cap (the text is what differs from the cap painted without it); no logo pixel strays into
// the dark gutter left of the output strip (x 311 to 316 holds no light pixel beside the logo); the small
// print (the pull legends, the lamp meters' numbers) stands out from the plate under it by 4.5:1 or more.
TEST_F(Editor, ThePanelsSmallPartsAreWholeAndLegibleAtEverySize)
{
    const auto editor = open();
    set("linkMode", 1.0f);
    editor->timerCallback(); // the link button shows its mode
    auto& link = editor->linkModeSwitch();
    ASSERT_EQ(link.getButtonText(), "STEREO");
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const auto panel = paintedPanel(*editor, scale);

        const auto capWith = [&](const juce::String& text)
        {
            link.setButtonText(text);
            juce::Image cap(juce::Image::ARGB, link.getWidth() * scale, link.getHeight() * scale, true);
            juce::Graphics g(cap);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
            link.paintEntireComponent(g, false);
            return cap;
        };
        const auto withText = capWith("STEREO"), blank = capWith({});
        int left = withText.getWidth(), right = -1;
        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
                if (withText.getPixelAt(x, y) != blank.getPixelAt(x, y))
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        const auto k = omvitz::TzLookAndFeel::keyCap(link.getWidth(), link.getHeight());
        EXPECT_GE(left, 3 * scale) << "the text starts 2 px into the cap, which starts at x 1";
        EXPECT_LE(right, static_cast<int>((1.0f + k.mainWidth - 2.0f) * static_cast<float>(scale)));

        int lightInGutter = 0;
        for (int y = 467 * scale; y < 525 * scale; ++y)
            for (int x = 311 * scale; x < 316 * scale; ++x)
                lightInGutter += panel.getPixelAt(x, y).getPerceivedBrightness() >= 0.35f ? 1 : 0;
        EXPECT_EQ(lightInGutter, 0);

        for (const auto& area :
             {juce::Rectangle<int>(2, 281, 39, 10), juce::Rectangle<int>(117, 293, 35, 10)})
        {
            const auto [text, plate] = brightestAndPlate(panel, area, scale);
            EXPECT_GE(contrast(text, plate), 4.5) << area.toString();
        }
        for (auto* lamps : {&editor->compressorLamps(), &editor->gateLamps()})
        {
            const auto numbers = lamps->getBounds().withTop(lamps->getBottom() - 9);
            const auto [text, plate] = brightestAndPlate(panel, numbers, scale);
            EXPECT_GE(contrast(text, plate), 4.5) << numbers.toString();
        }
    }
}

namespace
{
// Where a line of text's ink lies when drawn centred in a box: its width, the font's ascent above and descent
// below the baseline that centring gives.
juce::Rectangle<float> inkOf(const juce::Font& font, const juce::String& text, juce::Rectangle<float> box)
{
    const float width = omvitz::textWidth(font, text);
    return {box.getCentreX() - width / 2.0f, box.getCentreY() - font.getHeight() / 2.0f, width,
            font.getHeight()};
}
} // namespace

// No knob's caption runs into a scale label or another caption, on any knob: the texts' ink, in canvas units,
// keeps clear, and so at every size, the panel being drawn scaled as a whole.
TEST_F(Editor, CaptionsAndScaleLabelsKeepClear)
{
    const auto editor = open();
    struct Ink
    {
        juce::String what;
        juce::Rectangle<float> box;
    };
    std::vector<Ink> captions, marks;
    const auto captionFont = omvitz::panelFont(9.5f);
    const auto markFont = omvitz::panelFont(omvitz::KnobGroup::labelFontHeight);
    for (const auto* group : editor->knobs())
    {
        const auto origin = group->getPosition().toFloat();
        const auto& caption = group->captionLabel;
        captions.push_back({group->layout.name + " " + caption.text,
                            inkOf(captionFont, caption.text, caption.getBounds().toFloat() + origin)});
        for (const auto& [centre, text] : group->labelPlaces)
            marks.push_back(
                {group->layout.name + " " + text,
                 inkOf(markFont, text, juce::Rectangle<float>(26.0f, 12.0f).withCentre(centre + origin))});
    }
    for (size_t i = 0; i < captions.size(); ++i)
    {
        for (const auto& mark : marks)
            EXPECT_FALSE(captions[i].box.intersects(mark.box))
                << captions[i].what << " " << captions[i].box.toString() << " runs into " << mark.what << " "
                << mark.box.toString();
        for (size_t j = i + 1; j < captions.size(); ++j)
            EXPECT_FALSE(captions[i].box.intersects(captions[j].box))
                << captions[i].what << " runs into " << captions[j].what;
    }
}

// Design mode stays out of the way: a press that moves nothing, a right click among them, stores nothing; a
// control dragged onto the output meter stops beside it; a knob group takes the pointer only where it shows
// something, so the corner of its box over a neighbour's leaves the neighbour to the pointer; the hint along
// the bottom edge crosses no control.
TEST_F(Editor, DesignModeStoresOnlyRealMovesAndKeepsOutOfTheWay)
{
    const auto editor = open();
    const DesignModeOn design;
    const auto stored = [](const juce::String& name)
    {
        return redodev::DesignSettings::get().overridesFile().loadFileAsString().contains("\"layout_" + name +
                                                                                          "\"");
    };

    auto* ratio = editor->knobs()[0];
    for (auto* group : editor->knobs())
        if (group->layout.name == "tz_compRatio")
            ratio = group;
    const auto centre = ratio->knobCentre;
    for (const auto mods : {juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::leftButtonModifier})
    {
        ratio->mouseDown(mouseAt(*ratio, centre, centre, juce::ModifierKeys(mods)));
        ratio->mouseUp(mouseAt(*ratio, centre, centre, juce::ModifierKeys(mods)));
    }
    EXPECT_FALSE(stored("tz_compRatio"));

    EXPECT_TRUE(ratio->hitTest(juce::roundToInt(centre.x), juce::roundToInt(centre.y)));
    EXPECT_FALSE(ratio->hitTest(ratio->getWidth() - 2, ratio->getHeight() - 2)) << "an empty corner";

    // Dragged by its knob to the meter's middle: it stops whole to the meter's left.
    const auto meter = editor->outMeterFrame().getBounds();
    const auto to = meter.getCentre().toFloat() - ratio->getPosition().toFloat();
    ratio->mouseDown(mouseAt(*ratio, centre, centre));
    ratio->mouseDrag(mouseAt(*ratio, to, centre));
    ratio->mouseUp(mouseAt(*ratio, to, centre));
    EXPECT_TRUE(stored("tz_compRatio"));
    EXPECT_FALSE(ratio->getBounds().intersects(meter)) << ratio->getBounds().toString();
    EXPECT_EQ(ratio->getRight(), meter.getX());

    for (auto* child : editor->getChildren())
    {
        if (child->isVisible() && child->getBounds() != editor->getLocalBounds())
        {
            EXPECT_FALSE(child->getBounds().intersects(omvitz::panel::designBanner))
                << child->getName() << " " << child->getBounds().toString();
        }
    }
}

// The fader's value pop-up points at the cap as the cap moves, not at the middle of the fader.
TEST_F(Editor, TheFadersPopupFollowsTheCap)
{
    const auto editor = open();
    editor->setVisible(true);
    auto& fader = editor->vcaFader();
    const auto capCentre = [&fader] { return fader.capCentreFor(fader.getValue()); };
    const juce::Point<float> onCap(fader.getWidth() / 2.0f, capCentre());
    fader.mouseDown(mouseAt(fader, onCap, onCap));
    const auto popupMiddle = [&]
    {
        auto* bubble = fader.getCurrentPopupDisplay();
        EXPECT_NE(bubble, nullptr);
        return bubble == nullptr ? 0.0f
                                 : fader.getLocalArea(bubble->getParentComponent(), bubble->getBounds())
                                       .toFloat()
                                       .getCentreY();
    };
    std::vector<std::pair<float, float>> seen; // cap centre, pop-up middle
    for (const float down : {5.0f, 60.0f, 120.0f})
    {
        fader.mouseDrag(mouseAt(fader, onCap.translated(0.0f, down), onCap));
        seen.emplace_back(capCentre(), popupMiddle());
    }
    fader.mouseUp(mouseAt(fader, onCap.translated(0.0f, 120.0f), onCap));
    const float capTravel = seen.back().first - seen.front().first;
    EXPECT_GT(capTravel, 100.0f);
    EXPECT_NEAR(seen.back().second - seen.front().second, capTravel, 2.0f)
        << "the pop-up went down with the cap";
}
