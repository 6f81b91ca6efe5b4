// `tzstrip ui`: the built VST3's editor worked with real X input events, and what the host hears of it.
// Places on the panel are canvas units of the shipped layout (a 470 x 550 canvas).
#include "HostTesting.h"
#include "PropertiesFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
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
constexpr const char* compThrDefaultText = "20.00 dB";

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

// A properties file of the product's in this home's "OMVI Audio" folder, holding the values given.
juce::File writeProperties(const juce::File& home, const char* fileName,
                           const std::map<juce::String, juce::String>& values)
{
    const auto file = home.getChildFile("OMVI Audio").getChildFile(fileName);
    propertiesfiles::write(file, values);
    return file;
}

// The product's Size and the host's content scale a run is made at; the window shows the canvas at both.
struct Sizing
{
    double size, host;
    double factor() const { return size * host; }
};
const Sizing everySizing[] = {{1.0, 1.0}, {1.5, 1.0}, {2.0, 1.0}, {1.0, 2.0}, {1.25, 1.5}};

struct Ui : hosttesting::ScratchFolder
{
    // Each run works a virtual display of its own (tzstrip starts one when none is set), never a desktop's,
    // whose pointer and focus are a person's, and which tests running side by side would share.
    const hosttesting::ScopedEnvironment ownDisplay{"DISPLAY", ""};

    // The panel at the product's own Size (the menu's choice, here the default in the settings file) within
    // a host that shows it at its content scale: the options that set both for the next run.
    juce::StringArray sizedAt(double size, double hostScale) const
    {
        writeProperties(dir, "Ondrel Channel.settings", {{"defaultScale", juce::String(size)}});
        return {"--scale", juce::String(hostScale)};
    }

    // Writes the lines to a script and works the editor with it.
    UiRun runScript(const juce::StringArray& lines, const juce::StringArray& options = {}) const
    {
        const auto script = dir.getChildFile("script.ui");
        EXPECT_TRUE(script.replaceWithText(lines.joinIntoString("\n") + "\n"));
        // A home of its own: no startup default, preset or settings file of another test's is found.
        const hosttesting::ScopedEnvironment ownHome("HOME", dir.getFullPathName());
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
    EXPECT_EQ(run.textOf("lineGain"), "-6.00 dB");
    bool heardOnReturn = false;
    for (const auto& event : eventsOf(run.eventsOfStep(3), "lineGain"))
        heardOnReturn = heardOnReturn || (event["event"] == "set" && event["text"] == "-6.00 dB");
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

// The menu's entries under its header, as the keyboard walks them: Undo and Redo are greyed out (nothing
// edited yet) and passed over, then Presets, Compare A/B, Size, Force Mono.
TEST_F(Ui, MenuIsWorkedWithTheKeyboard)
{
    const auto run = runScript(
        {"click " + at(panelMiddle) + " 3", "key Down", "key Down", "key Down", "key Down", "key Return"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.valueOf("forceMono"), 1.0);
    EXPECT_FALSE(eventsOf(run.eventsOfStep(6), "forceMono").empty()) << "heard when Return chose it";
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
        hosttesting::expectOutputStripFace(image, scale);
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

namespace
{
// Knob group centres of the shipped layout (its rectangles' centres) and the middle of two buttons.
constexpr Place gateThrKnob{46, 260};
constexpr Place hiFreqKnob{203, 176};
constexpr Place hiGainKnob{263, 191};
constexpr Place gateModeButton{31, 160}; // 46 x 17 at (8, 152)
constexpr Place emptyPanel{200, 540};    // the panel's lower edge, where no control sits

// The value changes of each control heard while no gesture of it was open, and gestures left open at the end.
std::vector<juce::String> outsideGestures(const UiRun& run)
{
    std::map<juce::String, int> open;
    std::vector<juce::String> faults;
    if (const auto* events = run.report["events"].getArray())
        for (const auto& e : *events)
        {
            const auto kind = e["event"].toString();
            const auto id = e["id"].toString();
            if (kind == "begin")
                ++open[id];
            else if (kind == "end")
                --open[id];
            else if (kind == "set" && open[id] <= 0)
                faults.push_back("set " + id + " " + e["text"].toString());
        }
    for (const auto& [id, count] : open)
        if (count != 0)
            faults.push_back("open " + id);
    return faults;
}

int countOf(const std::vector<juce::var>& events, const char* kind)
{
    int n = 0;
    for (const auto& e : events)
        n += e["event"].toString() == kind ? 1 : 0;
    return n;
}
} // namespace

// A double-click opens the typed-entry box with the value as its pop-up shows it; Return, or a click
// elsewhere, on that text leaves the value where it was, pulled thresholds too. "-3" typed is read in the
// same terms: -3 dB stored with the pull off, -3 dB shown (17 dB stored, the compressor's pull being 20 dB)
// with it on.
TEST_F(Ui, TypedEntryAsOpenedChangesNothingAndTypedValuesReadAsShown)
{
    for (const char* pull : {"0", "1"})
    {
        SCOPED_TRACE(juce::String("pulls ") + pull);
        const juce::StringArray settings{"--set", "compThr=5",
                                         "--set", "gateThr=-10",
                                         "--set", "hiFreq=17000",
                                         "--set", juce::String("compThrPull=") + pull,
                                         "--set", juce::String("gateThrPull=") + pull};
        const auto unchanged =
            runScript({"doubleclick " + at(compThrKnob), "key Return", "doubleclick " + at(gateThrKnob),
                       "key Return", "doubleclick " + at(hiFreqKnob), "click " + at(emptyPanel)},
                      settings);
        ASSERT_EQ(unchanged.exitCode, 0) << unchanged.output;
        EXPECT_EQ(unchanged.textOf("compThr"), "5.00 dB");
        EXPECT_EQ(unchanged.textOf("gateThr"), "-10.00 dB");
        EXPECT_EQ(unchanged.textOf("hiFreq"), "17000.00 Hz");
        for (const int step : {2, 4, 6})
            EXPECT_EQ(countOf(unchanged.eventsOfStep(step), "set"), 0) << "step " << step;

        const auto typed = runScript({"doubleclick " + at(compThrKnob), "type -3", "key Return"}, settings);
        ASSERT_EQ(typed.exitCode, 0) << typed.output;
        EXPECT_EQ(typed.textOf("compThr"), juce::String(pull) == "1" ? "17.00 dB" : "-3.00 dB");
        const auto heard = eventsOf(typed.eventsOfStep(3), "compThr");
        ASSERT_EQ(heard.size(), 3u) << typed.output;
        EXPECT_EQ(heard[0]["event"].toString(), "begin");
        EXPECT_EQ(heard[1]["event"].toString(), "set");
        EXPECT_EQ(heard[2]["event"].toString(), "end");
    }
}

// Every way a person changes a value reaches the host inside a begin and end of that control's gesture: a
// drag, typed entry, Alt-click and Ctrl-click, the wheel, a button, a mode button, a factory preset and Init
// from the menu, undo and redo by key and an A/B switch from the menu. The menu is worked with the keyboard:
// after the first edits its selectable entries are Undo, Presets, Compare A/B...; in Presets, "Save
// Preset...", "Save Current as Startup Default", then (Clear being greyed out) "Init (Flat)", "Vocal".
TEST_F(Ui, EveryEditIsHeardInsideAGesture)
{
    struct Path
    {
        const char* what;
        juce::StringArray lines;
        const char* id; // a control the last line must be heard to set
    };
    const Path paths[] = {
        {"drag",
         {"drag " + at(compThrKnob) + " " + juce::String(compThrKnob.x) + " " +
          juce::String(compThrKnob.y - 40)},
         "compThr"},
        {"typed entry", {"doubleclick " + at(lineGainKnob), "type -6", "key Return"}, "lineGain"},
        {"Alt-click", {"hold alt", "click " + at(lineGainKnob), "release alt"}, "lineGain"},
        {"Ctrl-click", {"hold ctrl", "click " + at(lineGainKnob), "release ctrl"}, "lineGain"},
        {"wheel", {"wheel " + at(hiGainKnob) + " up 3", "wait 600"}, "hiGain"},
        {"button", {"click " + at(phaseButton)}, "phase"},
        {"mode button", {"click " + at(gateModeButton)}, "gateMode"},
        {"factory preset",
         {"click " + at(emptyPanel) + " 3", "key Down", "key Down", "key Right", "key Down", "key Down",
          "key Down", "key Return"},
         "compRatio"},
        {"Init",
         {"click " + at(emptyPanel) + " 3", "key Down", "key Down", "key Right", "key Down", "key Down",
          "key Return"},
         "compRatio"},
        {"undo", {"click " + at(emptyPanel), "key ctrl+z"}, "compRatio"},
        {"redo", {"key ctrl+shift+z"}, "compRatio"},
        // To B (a copy of A: nothing changes), the phase switched there, and back to A.
        {"A/B switch",
         {"click " + at(emptyPanel) + " 3", "key Down", "key Down", "key Down", "key Right", "key Down",
          "key Return", "click " + at(phaseButton), "click " + at(emptyPanel) + " 3", "key Down", "key Down",
          "key Down", "key Right", "key Return"},
         "phase"},
    };
    juce::StringArray script;
    std::vector<std::pair<int, int>> steps; // each path's first and last step
    for (const auto& path : paths)
    {
        steps.emplace_back(script.size() + 1, script.size() + path.lines.size());
        script.addArray(path.lines);
    }
    const auto run = runScript(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lastStepOf = [&](std::size_t i)
    { return eventsOf(run.eventsOfStep(steps[i].second), paths[i].id); };
    for (std::size_t i = 0; i < std::size(paths); ++i)
    {
        SCOPED_TRACE(paths[i].what);
        std::vector<juce::var> heard;
        for (int step = steps[i].first; step <= steps[i].second; ++step)
            for (const auto& e : eventsOf(run.eventsOfStep(step), paths[i].id))
                heard.push_back(e);
        EXPECT_GT(countOf(heard, "set"), 0) << run.output;
    }
    const auto& abSteps = steps.back();
    EXPECT_EQ(countOf(run.eventsOfStep(abSteps.first + 5), "set"), 0)
        << "B starts as a copy of A: nothing moves";
    EXPECT_GT(countOf(lastStepOf(std::size(paths) - 1), "set"), 0) << "the switch back to A sets the phase";
    EXPECT_EQ(countOf(eventsOf(run.eventsOfStep(steps[4].first), "hiGain"), "begin"), 1)
        << "three wheel steps are one gesture";
    EXPECT_EQ(outsideGestures(run), std::vector<juce::String>{});
    // Vocal's ratio 3 went back to the default 4 with Init, came back with the undo and went again with the
    // redo; B, a copy of A then, holds 4 too. Init left the phase off in A; it was switched on in B only.
    EXPECT_EQ(run.textOf("compRatio"), "4.00:1");
    EXPECT_EQ(run.valueOf("phase"), 0.0);
}

// The fader's cap follows the pointer one to one at a Size of 100 % and 200 %, and at 100 % in a host that
// shows it twice as large, found in the window's pixels. In the shipped layout the fader spans the meter's
// height less 7 % at either end: it sits at y = 92 + 30, 363 px high, its 55 px cap travelling 308 px; at
// 0 dB (0.78 of the travel) the cap's centre is at 122 + 0.22 * 308 + 27.5 = 217.3, in the middle of
// x = 353 + 74 / 2 = 390. A drag of 100 screen pixels downwards is 100 canvas pixels at 100 %
// (0.78 - 100 / 308 = 0.455 of the travel: -20 + 0.015 / 0.16 * 10 = -19.04 dB) and 50 at twice the size
// (0.618: -10 + 0.018 / 0.18 * 10 = -9.02 dB).
TEST_F(Ui, TheFaderCapFollowsThePointer)
{
    constexpr Place cap{390, 217};
    const std::pair<Sizing, double> cases[] = {
        {{1.0, 1.0}, -19.04}, {{2.0, 1.0}, -9.02}, {{1.0, 2.0}, -9.02}};
    for (const auto& [sizing, db] : cases)
    {
        SCOPED_TRACE(juce::String(sizing.size) + " in a host at " + juce::String(sizing.host));
        const int scale = static_cast<int>(sizing.factor());
        const auto before = path("before.png");
        const auto after = path("after.png");
        const auto run =
            runScript({"shot " + before, "move " + at(cap), "down", "nudge 0 100 20", "up", "shot " + after},
                      sizedAt(sizing.size, sizing.host));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NEAR(run.textOf("fader").getDoubleValue(), db, 0.3);

        const auto a = juce::ImageFileFormat::loadFrom(juce::File(before));
        const auto b = juce::ImageFileFormat::loadFrom(juce::File(after));
        ASSERT_TRUE(a.isValid() && b.isValid());
        // The cap's rows and columns before the drag, found again after it at the shift that matches best.
        const int top = (cap.y - 25) * scale, bottom = (cap.y + 25) * scale;
        const int left = 367 * scale, right = 413 * scale;
        int bestShift = 0;
        double bestCost = -1.0;
        for (int shift = 0; shift <= 150; ++shift)
        {
            double cost = 0.0;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                {
                    const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y + shift);
                    cost += std::pow(p.getRed() - q.getRed(), 2) + std::pow(p.getGreen() - q.getGreen(), 2) +
                            std::pow(p.getBlue() - q.getBlue(), 2);
                }
            if (bestCost < 0.0 || cost < bestCost)
            {
                bestCost = cost;
                bestShift = shift;
            }
        }
        EXPECT_NEAR(bestShift, 100, 3);
        EXPECT_EQ(outsideGestures(run), std::vector<juce::String>{});
    }
}

namespace
{
// Shift and a right click open the menu with its Design sub-menu last; its first entry is Design Mode.
const juce::StringArray toggleDesignMode{
    "hold shift", "click " + at(emptyPanel) + " 3", "release shift", "key Up", "key Right", "key Return"};
} // namespace

// In design mode, at every Size of the product's and within a host that scales the window, the same drags,
// given on the canvas, store the same places: the "ø" button (46 x 17 at (8, 98)) 50 px lower, and the "-30"
// button (at (105, 98)) dragged past the right edge stops whole inside the 470 px canvas, to the left of the
// output meter, which no control covers. The "C/O" button,
// stored far outside the canvas, is laid out pulled back inside it, at (424, 533), where a click after
// design mode reaches it. The window is as large as both scales together.
TEST_F(Ui, DesignModeDragsStoreTheSamePlaceAtEverySize)
{
    for (const auto& sizing : everySizing)
    {
        SCOPED_TRACE(juce::String(sizing.size) + " in a host at " + juce::String(sizing.host));
        const auto layout =
            writeProperties(dir, "OMVIKalvaro.layout", {{"layout_tz_inLine", "600,700,46,17"}});
        juce::StringArray script(toggleDesignMode);
        script.addArray({"drag " + at(phaseButton) + " 31 156", "drag 128 106 520 106"});
        script.addArray(toggleDesignMode);
        script.add("click 447 541");
        const auto run = runScript(script, sizedAt(sizing.size, sizing.host));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NEAR(int(run.report["window"]["width"]), 470 * sizing.factor(), 1.0);
        const auto stored = propertiesfiles::read(layout);
        EXPECT_EQ(stored.at("layout_tz_phase"), "8,148,46,17");
        EXPECT_EQ(stored.at("layout_tz_inPad"), "384,98,46,17") << "whole inside, left of the meter";
        EXPECT_EQ(stored.size(), 3u) << "nothing else moved";
        EXPECT_EQ(run.valueOf("inLine"), 1.0) << "the pulled-in button took the click";
        EXPECT_EQ(run.valueOf("phase"), 0.0) << "design mode drags set nothing";
    }
}

namespace
{
// The height of the rows where two pictures of the same size differ in at least leastWidth pixels, within
// x < maxX.
int heightOfChange(const juce::Image& before, const juce::Image& after, int maxX, int leastWidth)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < before.getHeight(); ++y)
    {
        int changed = 0;
        for (int x = 0; x < std::min(maxX, before.getWidth()); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y) ? 1 : 0;
        if (changed >= leastWidth)
        {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// The longest run of rows, down one column, in the given colour give or take a few levels.
int longestRunIn(const juce::Image& image, int x, juce::Colour colour)
{
    int longest = 0, run = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto p = image.getPixelAt(x, y);
        const bool near = std::abs(p.getRed() - colour.getRed()) +
                              std::abs(p.getGreen() - colour.getGreen()) +
                              std::abs(p.getBlue() - colour.getBlue()) <=
                          12;
        run = near ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
} // namespace

// The value bubble and the menu are drawn at the panel's size: at a Size of 200 %, and at 100 % in a host
// that shows it twice as large, the bubble (found as what changes in the window when the pointer rests on
// the threshold knob) and a menu item (the amber bar of the entry the keyboard has picked, in a picture of
// the whole screen) are twice as high as at 100 %.
TEST_F(Ui, TheValueBubbleAndTheMenuGrowWithThePanel)
{
    const juce::Colour menuHighlight(0xffe2882a);
    const Sizing sizings[] = {{1.0, 1.0}, {2.0, 1.0}, {1.0, 2.0}};
    std::vector<std::pair<int, int>> heights; // bubble, menu item
    for (const auto& sizing : sizings)
    {
        SCOPED_TRACE(juce::String(sizing.size) + " in a host at " + juce::String(sizing.host));
        const int scale = static_cast<int>(sizing.factor());
        const auto rest = path("rest.png"), hover = path("hover.png"), menu = path("menu.png");
        const auto run =
            runScript({"shot " + rest, "move " + at(compThrKnob), "wait 900", "shot " + hover,
                       "click " + at(emptyPanel) + " 3", "key Down", "screen " + menu, "key Escape"},
                      sizedAt(sizing.size, sizing.host));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto a = juce::ImageFileFormat::loadFrom(juce::File(rest));
        const auto b = juce::ImageFileFormat::loadFrom(juce::File(hover));
        const auto m = juce::ImageFileFormat::loadFrom(juce::File(menu));
        ASSERT_TRUE(a.isValid() && b.isValid() && m.isValid());
        // Left of the output strip, whose meter moves with the audio.
        // Rows where a stretch as wide as the bubble's shortest text changes: the bubble's bounds, wider than
        // the bubble drawn, repaint a pixel here and there beside it.
        const int bubble = heightOfChange(a, b, 316 * scale, 10 * scale);
        // The menu opens at the click; this column runs between "Presets" and its arrow.
        const int windowX = static_cast<int>(run.report["window"]["x"]);
        const int item = longestRunIn(m, windowX + (emptyPanel.x + 150) * scale, menuHighlight);
        heights.emplace_back(bubble, item);
        EXPECT_GT(bubble, 10 * scale);
        EXPECT_GT(item, 10 * scale);
    }
    for (std::size_t i = 1; i < heights.size(); ++i)
    {
        EXPECT_NEAR(heights[i].first, 2.0 * heights[0].first, 0.1 * 2.0 * heights[0].first) << i;
        EXPECT_NEAR(heights[i].second, 2.0 * heights[0].second, 0.1 * 2.0 * heights[0].second) << i;
    }
}

namespace
{
constexpr Place outTrimKnob{390, 64};
constexpr Place compRatioKnob{104, 340};
constexpr Place compRelKnob{104, 401};
constexpr Place gateRelKnob{46, 386};
constexpr Place m1QKnob{263, 342};
constexpr Place faderCap{390, 217}; // the cap at 0 dB
} // namespace

// The typed-value box reads what is typed in the terms the panel shows, and in any usual written form of
// them; the host hears the value as its own text reads. Text that is no value changes nothing, and says so
// where the box was.
TEST_F(Ui, TypedValuesAreReadInThePanelsTerms)
{
    struct Row
    {
        const char* id;
        Place at;
        const char* typed;
        const char* heard; // the host's text of the value set; nullptr: nothing is heard
    };
    const Row rows[] = {
        {"outTrim", outTrimKnob, "3", "3.00 dB"},        {"outTrim", outTrimKnob, "-4,5 dB", "-4.50 dB"},
        {"hiFreq", hiFreqKnob, "3k", "3000.00 Hz"},      {"hiFreq", hiFreqKnob, "2k5", "2500.00 Hz"},
        {"hiFreq", hiFreqKnob, "4.7 kHz", "4700.00 Hz"}, {"hiFreq", hiFreqKnob, "11000", "11000.00 Hz"},
        {"gateRel", gateRelKnob, "1s", "1000.00 ms"},    {"gateRel", gateRelKnob, "0.3 s", "300.00 ms"},
        {"gateRel", gateRelKnob, "45ms", "45.00 ms"},    {"compRatio", compRatioKnob, "8:1", "8.00:1"},
        {"compRel", compRelKnob, "Auto", "3300.00 ms"},  {"m1Q", m1QKnob, "2", "2.00"},
        {"fader", faderCap, "-inf", "-inf dB"},          {"outTrim", outTrimKnob, "loud", nullptr},
        {"hiFreq", hiFreqKnob, "3 s", nullptr},
    };
    juce::StringArray script;
    for (const auto& row : rows)
        script.addArray({"doubleclick " + at(row.at), juce::String("type ") + row.typed, "key Return"});
    script.add("shot " + path("notice.png"));
    const auto run = runScript(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(juce::String(row.id) + " " + row.typed);
        const auto heard = eventsOf(run.eventsOfStep(static_cast<int>(3 * i + 3)), row.id);
        if (row.heard == nullptr)
        {
            EXPECT_TRUE(heard.empty()) << run.output;
            continue;
        }
        ASSERT_EQ(heard.size(), 3u) << run.output;
        EXPECT_EQ(heard[1]["event"].toString(), "set");
        EXPECT_EQ(heard[1]["text"].toString(), row.heard);
    }
    EXPECT_EQ(outsideGestures(run), std::vector<juce::String>{});
}

// A click that does not move the pointer, and a double-click whose box Escape closes, send nothing to the
// host on a knob (a Q knob, whose value does not survive a trip through its own travel, among them) or on
// the fader; nor does the double-click's box opening.
TEST_F(Ui, ClicksThatMoveNothingSendNothing)
{
    const auto run = runScript({"click " + at(m1QKnob), "click " + at(compThrKnob), "click " + at(faderCap),
                                "doubleclick " + at(m1QKnob), "key Escape", "doubleclick " + at(faderCap),
                                "key Escape", "doubleclick " + at(outTrimKnob), "key Escape"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (int step = 1; step <= 9; ++step)
        EXPECT_TRUE(run.eventsOfStep(step).empty()) << "step " << step << "\n" << run.output;
}

// Save Preset from the menu, worked with the keyboard as a person works it: the dialog's name box has the
// keyboard from the moment it shows, so the typed name is the preset's. Saving under that name again asks
// first, and Return on the question keeps the first preset.
TEST_F(Ui, SavePresetTakesTheTypedNameAndAsksBeforeReplacing)
{
    // Right opens Presets with its first entry, Save Preset..., picked.
    const auto saveAs = [](int downsToPresets)
    {
        juce::StringArray lines{"click " + at(emptyPanel) + " 3"};
        for (int i = 0; i < downsToPresets; ++i)
            lines.add("key Down");
        lines.addArray({"key Right", "key Return", "wait 300", "type Mixdown 2", "key Return", "wait 300"});
        return lines;
    };
    const auto preset = dir.getChildFile(".config/OMVI Audio/TZ Channel/Presets/Mixdown 2.tzpreset");

    const auto first = runScript(saveAs(1));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_TRUE(preset.existsAsFile()) << first.output;
    const auto saved = preset.loadFileAsString();

    // After an edit the menu's Undo is selectable: Presets is one more step down.
    auto again = juce::StringArray{"click " + at(phaseButton)};
    again.addArray(saveAs(2));
    again.addArray({"screen " + path("question.png"), "key Return", "wait 300",
                    "screen " + path("name-again.png"), "key Escape"});
    const auto second = runScript(again);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.valueOf("phase"), 1.0);
    EXPECT_EQ(preset.loadFileAsString(), saved) << "Return on the question keeps the first preset";
    EXPECT_EQ(preset.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
}

// In design mode, clicks that move nothing store nothing: a right click on a knob (which opens the menu), a
// click on a button and on a knob.
TEST_F(Ui, DesignModeClicksThatMoveNothingStoreNothing)
{
    juce::StringArray script(toggleDesignMode);
    script.addArray({"click " + at(compRatioKnob) + " 3", "key Escape", "click " + at(phaseButton),
                     "click " + at(compThrKnob)});
    script.addArray(toggleDesignMode);
    const auto run = runScript(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto layout = dir.getChildFile("OMVI Audio/OMVIKalvaro.layout");
    if (layout.existsAsFile())
    {
        for (const auto& [key, value] : propertiesfiles::read(layout))
        {
            EXPECT_FALSE(key.startsWith("layout_")) << key << " " << value;
        }
    }
    EXPECT_EQ(run.valueOf("phase"), 0.0) << "design mode clicks set nothing";
}
