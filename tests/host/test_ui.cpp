// `tzstrip ui`: the built VST3's editor worked with real X input events, and what the host hears of it.
// Places on the panel are canvas units of the shipped layout (a 470 x 550 canvas).
#include "HostTesting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
struct Place
{
    int x, y;
};
constexpr Place compThrKnob{104, 274}; // the compressor's threshold knob group's centre
constexpr Place lineGainKnob{49, 55};  // the line gain knob group's centre
constexpr Place phaseButton{31, 106};  // the middle of the 46 x 17 button whose top-left is at (8, 98)
constexpr Place panelMiddle{200, 300}; // any place on the panel opens its menu on a right click
constexpr const char* compThrDefaultText = "20.00";

juce::String bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

juce::String at(Place p)
{
    return juce::String(p.x) + " " + juce::String(p.y);
}

// A finished run: its report, with the events cut at each step.
struct UiRun
{
    int exitCode = -1;
    juce::String output;
    juce::var report;

    // The events logged while step n ran (numbered from 1, as in the log).
    std::vector<juce::var> eventsOfStep(int n) const
    {
        std::vector<juce::var> found;
        int step = 0;
        if (const auto* events = report["events"].getArray())
            for (const auto& event : *events)
            {
                if (event.hasProperty("step"))
                    step = int(event["step"]);
                else if (step == n)
                    found.push_back(event);
            }
        return found;
    }
    juce::String textOf(const char* id) const { return report["values"][id]["text"].toString(); }
    double valueOf(const char* id) const { return double(report["values"][id]["value"]); }
};

std::vector<juce::var> eventsOf(const std::vector<juce::var>& events, const char* id)
{
    std::vector<juce::var> found;
    for (const auto& event : events)
        if (event["id"].toString() == id)
            found.push_back(event);
    return found;
}

struct Ui : hosttesting::ScratchFolder
{
    // Each run works a virtual display of its own (tzstrip starts one when none is set), never a desktop's,
    // whose pointer and focus are a person's, and which tests running side by side would share.
    const hosttesting::ScopedEnvironment ownDisplay{"DISPLAY", ""};

    // Writes the lines to a script and works the editor with it.
    UiRun runScript(const juce::StringArray& lines, const juce::StringArray& options = {}) const
    {
        const auto script = dir.getChildFile("script.ui");
        EXPECT_TRUE(script.replaceWithText(lines.joinIntoString("\n") + "\n"));
        juce::StringArray args{"ui", bundle(), script.getFullPathName()};
        args.addArray(options);
        const auto run = hosttesting::tzstrip(args);
        return {run.exitCode, run.output, juce::JSON::parse(run.output)};
    }
};
} // namespace

TEST_F(Ui, DragOnAKnobIsHeardAsOneGestureOfSettings)
{
    const auto run = runScript({"drag " + at(compThrKnob) + " " + juce::String(compThrKnob.x) + " " +
                                    juce::String(compThrKnob.y - 50),
                                "mark dragged"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto events = run.eventsOfStep(1);
    ASSERT_GE(events.size(), 3u) << run.output;
    EXPECT_EQ(eventsOf(events, "compThr").size(), events.size()) << "only the knob's parameter moves";
    EXPECT_EQ(events.front()["event"].toString(), "begin");
    EXPECT_EQ(events.back()["event"].toString(), "end");
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i]["event"].toString(), "set") << i;
    EXPECT_NE(run.textOf("compThr"), compThrDefaultText);
    EXPECT_EQ(events[events.size() - 2]["text"].toString(), run.textOf("compThr")) << "the last set holds";

    const auto marked = run.eventsOfStep(2);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0]["event"].toString(), "mark");
    EXPECT_EQ(marked[0]["name"].toString(), "dragged");
}

TEST_F(Ui, TypedEntrySetsTheValueTyped)
{
    const auto run = runScript({"doubleclick " + at(lineGainKnob), "type -6", "key Return"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.textOf("lineGain"), "-6.00");
    bool heardOnReturn = false;
    for (const auto& event : eventsOf(run.eventsOfStep(3), "lineGain"))
        heardOnReturn = heardOnReturn || (event["event"] == "set" && event["text"] == "-6.00");
    EXPECT_TRUE(heardOnReturn) << run.output;
}

TEST_F(Ui, ClickOnAToggleFlipsItsParameter)
{
    for (const auto& [from, to] : {std::pair{0, 1}, {1, 0}})
    {
        SCOPED_TRACE(from);
        const auto run = runScript({"click " + at(phaseButton)}, {"--set", "phase=" + juce::String(from)});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.valueOf("phase"), double(to));
        const auto heard = eventsOf(run.eventsOfStep(1), "phase");
        ASSERT_FALSE(heard.empty()) << run.output;
        bool setTo = false;
        for (const auto& event : heard)
            setTo = setTo || (event["event"] == "set" && double(event["value"]) == to);
        EXPECT_TRUE(setTo);
    }
}

// The menu's entries under its header, as the keyboard walks them: Presets, Size, Force Mono.
TEST_F(Ui, MenuIsWorkedWithTheKeyboard)
{
    const auto run =
        runScript({"click " + at(panelMiddle) + " 3", "key Down", "key Down", "key Down", "key Return"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.valueOf("forceMono"), 1.0);
    EXPECT_FALSE(eventsOf(run.eventsOfStep(5), "forceMono").empty()) << "heard when Return chose it";
}

TEST_F(Ui, ShotIsTheWindowAtItsSize)
{
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const auto out = path("panel.png");
        const auto run = runScript({"shot " + out}, {"--scale", juce::String(scale)});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(int(run.report["window"]["width"]), 470 * scale);
        EXPECT_EQ(int(run.report["window"]["height"]), 550 * scale);
        ASSERT_NE(run.report["shots"].getArray(), nullptr);
        ASSERT_EQ(run.report["shots"].size(), 1);
        EXPECT_EQ(run.report["shots"][0].toString(), out);
        const auto image = juce::ImageFileFormat::loadFrom(juce::File(out));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 470 * scale);
        EXPECT_EQ(image.getHeight(), 550 * scale);
        // The output strip's face, as worked out for the snapshot test: (97.6, 115.2, 125.1), give or take
        // the grain.
        const auto face = image.getPixelAt(325 * scale, 250 * scale);
        EXPECT_NEAR(face.getRed(), 97.6, 10.0);
        EXPECT_NEAR(face.getGreen(), 115.2, 10.0);
        EXPECT_NEAR(face.getBlue(), 125.1, 10.0);
    }
}

// The second line of each script is wrong; the first is a comment. Nothing runs: the script is read first.
TEST_F(Ui, BadScriptLineFailsWithOneLine)
{
    const struct
    {
        const char* line;
        const char* says;
    } cases[] = {
        {"jump 10 20", "unknown action 'jump'"},
        {"move 10", "'move' takes 2 numbers"},
        {"click 10 20 9", "button"},
        {"wheel 10 20 sideways", "'wheel' takes X Y up|down [COUNT]"},
        {"key NoSuchKey", "not an X keysym name: NoSuchKey"},
        {"hold meta", "'hold' takes shift, ctrl or alt"},
        {"wait soon", "not a number: soon"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const auto run = runScript({"# first a comment", c.line});
        EXPECT_NE(run.exitCode, 0);
        const auto message = run.output.trimEnd();
        EXPECT_FALSE(message.containsChar('\n')) << message;
        EXPECT_TRUE(message.startsWith("tzstrip: script.ui line 2: ")) << message;
        EXPECT_TRUE(message.contains(c.says)) << message;
    }
}

TEST_F(Ui, MissingScriptFailsWithOneLine)
{
    const auto run = hosttesting::tzstrip({"ui", bundle(), path("none.ui")});
    EXPECT_NE(run.exitCode, 0);
    const auto message = run.output.trimEnd();
    EXPECT_FALSE(message.containsChar('\n')) << message;
    EXPECT_TRUE(message.contains("none.ui: no such file")) << message;
}
