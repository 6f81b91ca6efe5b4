// The LV2 bundle as lilv hosts see it (Debian's lv2ls and lv2info), and hosted by tzstrip beside the VST3.
#include "FormatTesting.h"
#include "dsp/ControlTable.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <vector>

using namespace formats;

namespace
{
juce::String lv2Bundle()
{
    return juce::File(TZ_LV2_BUNDLE).getFullPathName();
}

juce::String vst3Bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

juce::String lv2Path()
{
    return juce::File(TZ_LV2_BUNDLE).getParentDirectory().getFullPathName();
}

juce::StringArray allIds()
{
    juce::StringArray ids;
    for (const char* id : omvitz::controlIds)
        ids.add(id);
    for (const char* id : omvitz::meterIds)
        ids.add(id);
    return ids;
}

// lv2info's description of one port: the lines from "Port N:" to the next blank line.
juce::String portBlock(const juce::String& info, int port)
{
    const auto start = info.indexOf("\tPort " + juce::String(port) + ":");
    if (start < 0)
        return {};
    const auto end = info.indexOf(start, "\n\n");
    return end < 0 ? info.substring(start) : info.substring(start, end);
}
} // namespace

// lv2ls lists the bundle's plug-in under the URI of ours, and only it, from the bundle's folder.
TEST(Lv2Hosts, ListThePlugInUnderItsUri)
{
    const ScopedEnvironment path("LV2_PATH", lv2Path());
    const auto listed = run({"lv2ls"}, false);
    ASSERT_TRUE(listed.started) << "lv2ls is missing: scripts/install-deps.sh installs lilv-utils";
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.output.trim().toStdString(), lv2Uri);
}

// lv2info shows the stereo input, the mono sidechain as a third audio input that must be connected (the
// plug-in reads every input it declares), the stereo output and the latency port; the binary's IRI has no
// escaped characters, so every lilv host reads it.
TEST(Lv2Hosts, InfoShowsTheAudioPortsWithTheSidechain)
{
    const ScopedEnvironment path("LV2_PATH", lv2Path());
    const auto info = run({"lv2info", lv2Uri}, false);
    ASSERT_TRUE(info.started) << "lv2info is missing: scripts/install-deps.sh installs lilv-utils";
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_TRUE(info.output.contains("Name:              OMVI Audio Ondrel Channel")) << info.output;
    EXPECT_TRUE(info.output.contains("Author:            OMVI Audio")) << info.output;
    EXPECT_TRUE(info.output.contains("OMVI%20Audio%20Ondrel%20Channel.lv2/OndrelChannel.so\n"))
        << info.output;
    EXPECT_TRUE(info.output.contains("Has latency:       yes")) << info.output;

    struct Port
    {
        const char* symbol;
        const char* direction;
        const char* group;
    };
    const Port audio[] = {{"audio_in_1", "InputPort", "input_group_1"},
                          {"audio_in_2", "InputPort", "input_group_1"},
                          {"audio_in_3", "InputPort", "input_group_2"},
                          {"audio_out_1", "OutputPort", "output_group_1"},
                          {"audio_out_2", "OutputPort", "output_group_1"}};
    for (int port = 0; port < 5; ++port)
    {
        const auto block = portBlock(info.output, port);
        SCOPED_TRACE(block);
        EXPECT_TRUE(block.contains("lv2core#AudioPort"));
        EXPECT_TRUE(block.contains(juce::String("lv2core#") + audio[port].direction));
        EXPECT_TRUE(block.contains(juce::String("Symbol:      ") + audio[port].symbol + "\n"));
        EXPECT_TRUE(block.contains(juce::String(lv2Uri) + ":" + audio[port].group + "\n"));
        EXPECT_FALSE(block.contains("connectionOptional"));
    }
    EXPECT_FALSE(portBlock(info.output, 5).contains("AudioPort"));
    EXPECT_TRUE(info.output.contains("Symbol:      latency"));
}

// lv2info's Turtle description lists all 53 parameters as ones a host may write; the bundle's own
// description declares them in the strip's host order.
TEST(Lv2Hosts, DescriptionListsEveryParameterInHostOrder)
{
    const ScopedEnvironment path("LV2_PATH", lv2Path());
    juce::TemporaryFile description(".ttl");
    const auto written = run({"lv2info", "-p", description.getFile().getFullPathName(), lv2Uri}, false);
    ASSERT_TRUE(written.started) << "lv2info is missing: scripts/install-deps.sh installs lilv-utils";
    ASSERT_EQ(written.exitCode, 0) << written.output;
    const auto text = description.getFile().loadFileAsString();
    const auto writable =
        text.fromFirstOccurrenceOf("patch#writable>", false, false).upToFirstOccurrenceOf(" ;", false, false);
    const auto ids = allIds();
    ASSERT_EQ(ids.size(), 53);
    EXPECT_EQ(writable.retainCharacters(",").length(), 52) << writable; // 53 entries
    for (const auto& id : ids)
        EXPECT_TRUE(writable.contains("<" + juce::String(lv2Uri) + ":" + id + ">")) << id;

    const auto declared = juce::File(TZ_LV2_BUNDLE).getChildFile("dsp.ttl").loadFileAsString();
    int previous = -1;
    for (const auto& id : ids)
    {
        const auto at = declared.indexOf("\nplug:" + id + "\n\ta lv2:Parameter ;");
        EXPECT_GT(at, previous) << id;
        previous = at;
    }
}

// A lilv-based host (tzstrip's LV2 hosting) reads the plug-in's identity, latency, layout and parameters.
// The ranges and defaults below are the parameter set's, in plain units; choices show their names.
TEST(Lv2Hosts, HostSeesRangesDefaultsLatencyAndLayout)
{
    const auto run = tzstrip({"info", lv2Bundle()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto info = juce::JSON::parse(run.output);
    EXPECT_EQ(info["name"].toString().toStdString(), "OMVI Audio Ondrel Channel");
    EXPECT_EQ(info["vendor"].toString().toStdString(), "OMVI Audio");
    EXPECT_EQ(int(info["latency"]), 45);
    ASSERT_NE(info["programs"].getArray(), nullptr);
    EXPECT_EQ(info["programs"].getArray()->size(), 1);
    EXPECT_EQ(info["programs"][0].toString().toStdString(), "Default");

    // The LV2's ports are fixed: stereo in with the sidechain, stereo out.
    for (const auto& layout : *info["layouts"].getArray())
        EXPECT_EQ(bool(layout["accepted"]), layout["input"].toString() == "Stereo" &&
                                                layout["output"].toString() == "Stereo" &&
                                                bool(layout["sidechain"]))
            << juce::JSON::toString(layout, true);

    std::map<juce::String, juce::var> byId;
    for (const auto& parameter : *info["parameters"].getArray())
        if (parameter["id"].toString().isNotEmpty())
            byId[parameter["id"].toString()] = parameter;
    EXPECT_EQ(byId.size(), 53u);
    for (const auto& id : allIds())
        EXPECT_EQ(byId.count(id), 1u) << id;

    struct Range
    {
        const char* id;
        double min, max;
        const char* defaultText;
    };
    const Range ranges[] = {{"hpfHz", 31.5, 315.0, "31.5"},    {"gateThr", -25.0, 15.0, "-10"},
                            {"compThr", -10.0, 20.0, "20"},    {"m1Q", 0.3, 9.0, "1"},
                            {"m2Freq", 800.0, 8700.0, "3600"}, {"m2Gain", -18.0, 18.0, "0"},
                            {"fader", -60.0, 10.0, "0"},       {"outTrim", -20.0, 20.0, "0"}};
    for (const auto& range : ranges)
    {
        const auto& p = byId[range.id];
        EXPECT_NEAR(double(p["min"]), range.min, 1e-4) << range.id;
        EXPECT_NEAR(double(p["max"]), range.max, 1e-4) << range.id;
        EXPECT_EQ(p["defaultText"].toString().toStdString(), range.defaultText) << range.id;
    }

    struct Choice
    {
        const char* id;
        std::vector<const char*> names; // at normalised 0, 0.5 and 1
        const char* defaultText;
    };
    const Choice choices[] = {{"gateMode", {"Off", "Expander", "Gate"}, "Off"},
                              {"linkMode", {"Dual", "Dual", "Stereo"}, "Dual"},
                              {"compOn", {"Off", "Off", "On"}, "Off"},
                              {"eqOn", {"Off", "Off", "On"}, "On"}};
    for (const auto& choice : choices)
    {
        const auto& p = byId[choice.id];
        EXPECT_EQ(p["text0"].toString().toStdString(), choice.names[0]) << choice.id;
        EXPECT_EQ(p["textHalf"].toString().toStdString(), choice.names[1]) << choice.id;
        EXPECT_EQ(p["text1"].toString().toStdString(), choice.names[2]) << choice.id;
        EXPECT_EQ(p["defaultText"].toString().toStdString(), choice.defaultText) << choice.id;
    }
}

namespace
{
struct Lv2Render : RenderFolder
{
};
} // namespace

// The LV2 and the VST3 run the same processor.
TEST_F(Lv2Render, EqualsTheVst3Render)
{
    expectRendersOfTheVst3(lv2Bundle(), vst3Bundle());
}

// A state saved through the LV2 restores in a new LV2 instance and gives the same render; a strip preset
// applies through the LV2's state restore as through the VST3's.
TEST_F(Lv2Render, StateSavedThroughTheHostRestoresInANewInstance)
{
    const auto set = settings({"compOn=1", "m2Gain=12", "fader=-20", "gateMode=Expander", "linkMode=Stereo"});
    auto saving = set;
    saving.addArray({"--save-state", path("state.ttl")});
    const auto first = render(lv2Bundle(), saving);
    ASSERT_TRUE(juce::File(path("state.ttl")).existsAsFile());
    const auto restored = render(lv2Bundle(), {"--state", path("state.ttl")});
    EXPECT_LE(largestDifference(first, restored), 1e-6f);
    EXPECT_GT(largestDifference(restored, render(lv2Bundle(), {})), 1e-3f);

    const auto preset = dir.getChildFile("Quiet.tzpreset");
    ASSERT_TRUE(preset.replaceWithText("<PARAMS><PARAM id=\"fader\" value=\"-12\"/></PARAMS>"));
    const auto lv2 = render(lv2Bundle(), {"--preset", preset.getFullPathName()});
    EXPECT_LE(largestDifference(lv2, render(vst3Bundle(), {"--preset", preset.getFullPathName()})), 1e-6f);
    EXPECT_LE(largestDifference(lv2, render(lv2Bundle(), settings({"fader=-12"}))), 1e-6f);
}

// What an LV2 cannot do, or a file that is not for it, fails with a message on the last line.
TEST_F(Lv2Render, RefusalsEndWithOneLine)
{
    const auto in = writeProgramme("in.wav");
    const auto out = path("out.wav");
    ASSERT_EQ(tzstrip({"render", vst3Bundle(), in, out, "--save-state", path("vst3.vstpreset")}).exitCode, 0);
    const auto empty = dir.getChildFile("Empty.lv2");
    ASSERT_TRUE(empty.createDirectory());
    const auto other = dir.getChildFile("Other.clap");
    ASSERT_TRUE(other.createDirectory());

    const juce::StringArray cases[] = {
        {"render", lv2Bundle(), in, out, "--mono"},
        {"render", lv2Bundle(), in, out, "--state", path("vst3.vstpreset")},
        {"render", lv2Bundle(), in, out, "--state",
         juce::File(TZ_LV2_BUNDLE).getChildFile("manifest.ttl").getFullPathName()},
        {"render", empty.getFullPathName(), in, out},
        {"info", other.getFullPathName()},
    };
    for (const auto& args : cases)
    {
        const auto run = tzstrip(args);
        EXPECT_NE(run.exitCode, 0) << args.joinIntoString(" ");
        EXPECT_TRUE(juce::StringArray::fromLines(run.output.trim()).strings.getLast().startsWith("tzstrip: "))
            << run.output;
    }
}

// The plug-in's chunk travels in the state as "<byte count>.<base-64 characters>", six bits a character. A
// count that is negative, not a number or more than the characters hold is refused with a message before
// the plug-in decodes the chunk; the count as saved restores.
TEST_F(Lv2Render, ImpossibleChunkLengthsAreRefused)
{
    const auto in = writeProgramme("in.wav");
    const auto state = dir.getChildFile("state.ttl");
    ASSERT_EQ(tzstrip({"render", lv2Bundle(), in, path("out.wav"), "--save-state", state.getFullPathName()})
                  .exitCode,
              0);
    const auto saved = state.loadFileAsString();
    const juce::String key = ":StateString> \"";
    const int start = saved.indexOf(key) + key.length();
    const int dot = saved.indexOfChar(start, '.');
    const int end = saved.indexOfChar(dot, '"');
    ASSERT_GT(dot, start);
    ASSERT_GT(end, dot);
    const int holds = (end - dot - 1) * 6 / 8;
    const auto withCount = [&](const juce::String& count)
    {
        const auto edited = dir.getChildFile("edited.ttl");
        EXPECT_TRUE(edited.replaceWithText(saved.substring(0, start) + count + saved.substring(dot)));
        return tzstrip({"render", lv2Bundle(), in, path("out.wav"), "--state", edited.getFullPathName()});
    };
    const juce::StringArray counts{"-5", "", "+12", "12x", "99999999999", juce::String(holds + 1)};
    for (const auto& count : counts)
    {
        SCOPED_TRACE(count);
        const auto run = withCount(count);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const auto last = juce::StringArray::fromLines(run.output.trim()).strings.getLast();
        EXPECT_TRUE(last.startsWith("tzstrip: ")) << run.output;
        EXPECT_TRUE(last.contains("chunk is refused")) << run.output;
    }
    EXPECT_EQ(withCount(saved.substring(start, dot)).exitCode, 0);
}

// LV2 hosts load a URI from the first bundle on their search path that declares it: with another copy in
// ~/.lv2, tzstrip refuses the build's bundle rather than quietly hosting the other one, and hosts that copy.
TEST_F(Lv2Render, AnotherInstalledCopyIsNamedNotHosted)
{
    const auto home = dir.getChildFile("home");
    const auto copy = home.getChildFile(".lv2").getChildFile(juce::File(TZ_LV2_BUNDLE).getFileName());
    ASSERT_TRUE(copy.createDirectory());
    ASSERT_TRUE(juce::File(TZ_LV2_BUNDLE).copyDirectoryTo(copy));
    const ScopedEnvironment homeForRuns("HOME", home.getFullPathName());
    const auto refused = tzstrip({"info", lv2Bundle()});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.output.contains("is also installed in " + copy.getFullPathName())) << refused.output;
    EXPECT_EQ(tzstrip({"info", copy.getFullPathName()}).exitCode, 0);
}

// The panel is the LV2's UI: a host opens it from the bundle's X11 UI, at the canvas size.
TEST_F(Lv2Render, HostOpensThePanelAsItsUi)
{
    const auto out = path("panel.png");
    const auto run = tzstrip({"snapshot", lv2Bundle(), out});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = juce::ImageFileFormat::loadFrom(juce::File(out));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 470);
    EXPECT_EQ(image.getHeight(), 550);
}
