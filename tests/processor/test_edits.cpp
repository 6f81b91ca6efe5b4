// The edit history and the A/B comparison: what undo and redo bring back, what a switch or a copy does, what
// the host hears of them, and how the waiting setting travels with the host's state and nowhere else.
#include "GestureLog.h"
#include "TempHome.h"
#include "editor/FactoryPresets.h"
#include "processor/TZStripProcessor.h"
#include "shared/PresetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Slot = omvitz::CompareSlots::Slot;

struct Edits : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TempHome home;
    std::unique_ptr<TZStripProcessor> processor = std::make_unique<TZStripProcessor>();

    juce::RangedAudioParameter& parameter(const char* id) { return *processor->state.getParameter(id); }
    float plain(const char* id) { return parameter(id).convertFrom0to1(parameter(id).getValue()); }

    // A value changed as the editor changes it: inside a gesture.
    void edit(const char* id, float value)
    {
        auto& p = parameter(id);
        p.beginChangeGesture();
        p.setValueNotifyingHost(p.convertTo0to1(value));
        p.endChangeGesture();
    }
    // A value changed as a host's automation changes it: no gesture of the plug-in's.
    void automate(const char* id, float value)
    {
        parameter(id).setValueNotifyingHost(parameter(id).convertTo0to1(value));
    }

    void preset(const char* name)
    {
        for (const auto& p : omvitz::factoryPresets())
            if (p.name == name)
                omvitz::applyFactoryPreset(*processor, p);
    }

    juce::MemoryBlock chunk()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
};
} // namespace

// One long session, step by step, against values worked out by hand. The defaults: threshold 20 dB, HF gain
// 0 dB, ratio 4. "Vocal" sets the threshold to -5, the ratio to 3 and the HF gain to 4. The B setting starts
// as a copy of A.
TEST_F(Edits, UndoRedoPresetsAndComparisonAlongOneSession)
{
    struct Step
    {
        const char* what;
        std::function<void()> act;
        float threshold, hfGain, ratio;
        Slot active;
        const char* undoName;
        const char* redoName;
    };
    auto& h = processor->history;
    const auto undo = [&h] { h.undo(); };
    const auto redo = [&h] { h.redo(); };
    const Step steps[] = {
        {"edit the threshold", [&] { edit("compThr", 5.0f); }, 5, 0, 4, Slot::a, "Comp Thr", ""},
        {"edit the HF gain", [&] { edit("hiGain", 6.0f); }, 5, 6, 4, Slot::a, "HF Gain", ""},
        {"undo", undo, 5, 0, 4, Slot::a, "Comp Thr", "HF Gain"},
        {"redo", redo, 5, 6, 4, Slot::a, "HF Gain", ""},
        {"preset", [&] { preset("Vocal"); }, -5, 4, 3, Slot::a, "Preset Vocal", ""},
        {"undo the preset", undo, 5, 6, 4, Slot::a, "HF Gain", "Preset Vocal"},
        {"switch to B", [&] { processor->switchCompare(Slot::b); }, 5, 6, 4, Slot::b, "Switch to B", ""},
        {"edit B", [&] { edit("hiGain", -3.0f); }, 5, -3, 4, Slot::b, "HF Gain", ""},
        {"back to A", [&] { processor->switchCompare(Slot::a); }, 5, 6, 4, Slot::a, "Switch to A", ""},
        {"copy A to B", [&] { processor->copyCompare(Slot::a); }, 5, 6, 4, Slot::a, "Copy A to B", ""},
        {"switch to the copy", [&] { processor->switchCompare(Slot::b); }, 5, 6, 4, Slot::b, "Switch to B",
         ""},
        {"undo the switch", undo, 5, 6, 4, Slot::a, "Copy A to B", "Switch to B"},
        {"undo the copy", undo, 5, 6, 4, Slot::a, "Switch to A", "Copy A to B"},
        {"B is as it was", [&] { processor->switchCompare(Slot::b); }, 5, -3, 4, Slot::b, "Switch to B", ""},
        {"copy A to live B", [&] { processor->copyCompare(Slot::a); }, 5, 6, 4, Slot::b, "Copy A to B", ""},
        {"undo that copy", undo, 5, -3, 4, Slot::b, "Switch to B", "Copy A to B"},
        {"undo the switch", undo, 5, 6, 4, Slot::a, "Switch to A", "Switch to B"},
        {"redo the switch", redo, 5, -3, 4, Slot::b, "Switch to B", "Copy A to B"},
        {"copy B to A", [&] { processor->copyCompare(Slot::b); }, 5, -3, 4, Slot::b, "Copy B to A", ""},
        {"A is now B", [&] { processor->switchCompare(Slot::a); }, 5, -3, 4, Slot::a, "Switch to A", ""},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_NEAR(plain("compThr"), s.threshold, 1e-3f);
        EXPECT_NEAR(plain("hiGain"), s.hfGain, 1e-3f);
        EXPECT_NEAR(plain("compRatio"), s.ratio, 1e-3f);
        EXPECT_EQ(processor->compare.active(), s.active);
        EXPECT_EQ(h.undoName(), s.undoName);
        EXPECT_EQ(h.redoName(), s.redoName);
    }
}

// Only a person's edits enter: a host's automation does not, nor a gesture that changed nothing; a new edit
// after an undo drops what could have been redone; the oldest steps go once more than 100 are kept.
TEST_F(Edits, OnlyChangesMadeInGesturesEnterAndTheHistoryHoldsOverAHundredSteps)
{
    auto& h = processor->history;
    automate("compThr", 0.0f);
    edit("hiGain", 0.0f); // already there
    EXPECT_FALSE(h.canUndo());

    edit("outTrim", 1.0f);
    edit("outTrim", 2.0f);
    h.undo();
    EXPECT_TRUE(h.canRedo());
    edit("lineGain", 3.0f);
    EXPECT_FALSE(h.canRedo());
    h.undo();
    h.undo();
    EXPECT_FALSE(h.canUndo());
    EXPECT_NEAR(plain("outTrim"), 0.0f, 1e-4f);
    EXPECT_NEAR(plain("compThr"), 0.0f, 1e-4f) << "the automation stays";

    constexpr int edits = 150;
    for (int i = 1; i <= edits; ++i)
        edit("outTrim", static_cast<float>(i % 2 == 0 ? i % 40 - 20 : -(i % 20)));
    int undone = 0;
    while (h.canUndo())
    {
        h.undo();
        ++undone;
    }
    EXPECT_GE(undone, 100);
    EXPECT_EQ(static_cast<size_t>(undone), h.size());
    // Back to the value before the oldest step kept: the value the edit before it set.
    const int before = edits - undone;
    EXPECT_NEAR(plain("outTrim"), static_cast<float>(before % 2 == 0 ? before % 40 - 20 : -(before % 20)),
                1e-4f);
}

// Undo, redo, presets, switches and copies reach the host as gestures: no value changes outside a begin and
// end of its own parameter, and every gesture ends. Undo and redo are not edits of their own.
TEST_F(Edits, EveryMenuEditIsHeardInsideGestures)
{
    edit("compMkp", 12.0f);
    edit("hpfOn", 1.0f);
    processor->savePreset("loud");
    const auto saved = omvitz::PresetFiles::presetsFolder().getChildFile("loud.tzpreset");
    ASSERT_TRUE(saved.existsAsFile());
    edit("compMkp", 0.0f);

    GestureLog log(*processor);
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"factory preset", [&] { preset("Bass"); }},
        {"Init", [&] { preset("Init (Flat)"); }},
        {"user preset", [&] { processor->loadPreset(saved); }},
        {"undo", [&] { processor->history.undo(); }},
        {"redo", [&] { processor->history.redo(); }},
        {"switch",
         [&]
         {
             processor->switchCompare(Slot::b);
             edit("compMkp", 6.0f);
             processor->switchCompare(Slot::a);
         }},
        {"copy into live", [&] { processor->copyCompare(Slot::b); }},
    };
    for (const auto& [what, act] : actions)
    {
        SCOPED_TRACE(what);
        log.clear();
        const auto steps = processor->history.size();
        act();
        EXPECT_EQ(log.outsideGestures(), std::vector<std::string>{});
        EXPECT_GT(log.count("set Comp Makeup") + log.count("set LF Gain") + log.count("set HPF On"), 0);
        if (std::string(what) == "undo" || std::string(what) == "redo")
        {
            EXPECT_EQ(processor->history.size(), steps);
        }
    }
    EXPECT_NEAR(plain("compMkp"), 6.0f, 1e-3f) << "B was copied into the live A";
}

// A switch to a B that is still a copy of A, or to a setting the controls already hold, moves nothing: no
// control of a skewed range is set again to the value it has for a rounding in its round trip to plain terms.
TEST_F(Edits, ASwitchToTheSameSettingIsNotHeard)
{
    edit("m2Q", 2.7f); // the LMF Q stays at its default, 1
    edit("hiFreq", 7321.0f);
    GestureLog log(*processor);
    processor->switchCompare(Slot::b);
    processor->switchCompare(Slot::a);
    EXPECT_EQ(std::count_if(log.events.begin(), log.events.end(),
                            [](const std::string& e) { return e.rfind("set ", 0) == 0; }),
              0)
        << "first of " << log.events.size() << ": " << (log.events.empty() ? "" : log.events.front());
}

// The waiting setting travels in the host's chunk and comes back in a new instance; presets and the startup
// default hold the live setting only.
TEST_F(Edits, TheWaitingSettingTravelsWithTheHostStateOnly)
{
    edit("hiGain", 6.0f);
    processor->switchCompare(Slot::b);
    edit("hiGain", -3.0f);
    edit("compRatio", 2.0f);
    const auto withB = chunk();
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(withB.getData(), static_cast<int>(withB.getSize()));
    ASSERT_NE(xml, nullptr);
    const auto* waiting = xml->getChildByName("COMPARE");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->getStringAttribute("active"), "B");
    // The live values sit where every reader finds them: one PARAM per parameter directly under the root.
    EXPECT_EQ(xml->getChildByAttribute("id", "hiGain")->getDoubleAttribute("value"), -3.0);

    processor->saveStartupDefault();
    processor->savePreset("b only");
    for (const auto& file : {TZStripProcessor::startupDefaultFile(),
                             omvitz::PresetFiles::presetsFolder().getChildFile("b only.tzpreset")})
    {
        const auto stored = juce::parseXML(file);
        ASSERT_NE(stored, nullptr) << file.getFullPathName();
        EXPECT_EQ(stored->getChildByName("COMPARE"), nullptr) << file.getFileName();
    }

    processor = std::make_unique<TZStripProcessor>(); // starts from the startup default: B's values, A
    processor->setStateInformation(withB.getData(), static_cast<int>(withB.getSize()));
    EXPECT_EQ(processor->compare.active(), Slot::b);
    EXPECT_NEAR(plain("hiGain"), -3.0f, 1e-3f);
    EXPECT_NEAR(plain("compRatio"), 2.0f, 1e-3f);
    processor->switchCompare(Slot::a);
    EXPECT_NEAR(plain("hiGain"), 6.0f, 1e-3f);
    EXPECT_NEAR(plain("compRatio"), 4.0f, 1e-3f);
}

// A chunk with no comparison, as saved before there was one, restores as it always did and leaves the
// comparison unused; one with a broken comparison still restores its live values.
TEST_F(Edits, ChunksWithoutOrWithABrokenComparisonRestoreTheirValues)
{
    processor->switchCompare(Slot::b);
    edit("hiGain", 5.0f);

    auto fresh = std::make_unique<TZStripProcessor>();
    juce::MemoryBlock plainChunk;
    fresh->state.getParameter("outTrim")->setValueNotifyingHost(
        fresh->state.getParameter("outTrim")->convertTo0to1(-7.0f));
    fresh->getStateInformation(plainChunk);
    const auto plainXml =
        juce::AudioProcessor::getXmlFromBinary(plainChunk.getData(), static_cast<int>(plainChunk.getSize()));
    ASSERT_NE(plainXml, nullptr);
    EXPECT_EQ(plainXml->getChildByName("COMPARE"), nullptr) << "nothing new in a chunk until A/B is used";

    processor->setStateInformation(plainChunk.getData(), static_cast<int>(plainChunk.getSize()));
    EXPECT_NEAR(plain("outTrim"), -7.0f, 1e-3f);
    EXPECT_NEAR(plain("hiGain"), 0.0f, 1e-3f) << "the chunk's live value";
    EXPECT_EQ(processor->compare.active(), Slot::a);
    EXPECT_FALSE(processor->compare.contents().waiting.has_value());

    for (const char* broken : {R"(<COMPARE active="C"><PARAM id="hiGain" value="2"/></COMPARE>)",
                               R"(<COMPARE active="B"><PARAM id="hiGain" value="lots"/></COMPARE>)"})
    {
        SCOPED_TRACE(broken);
        auto xml = juce::parseXML(plainXml->toString());
        xml->addChildElement(juce::parseXML(broken).release());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_NEAR(plain("outTrim"), -7.0f, 1e-3f);
        processor->switchCompare(Slot::a);
        processor->switchCompare(Slot::b);
        EXPECT_NEAR(plain("hiGain"), 0.0f, 1e-3f) << "no value of the broken element is taken";
    }
}
