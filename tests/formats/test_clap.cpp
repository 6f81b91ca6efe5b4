// The built CLAP, opened as a CLAP host opens it: through its entry point, its plug-in factory and the
// descriptor of the one plug-in it holds; then hosted by tzstrip's CLAP host beside the VST3.
#include "FormatTesting.h"
#include "dsp/ControlTable.h"

#include <clap/clap.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <set>
#include <string>

using namespace formats;

namespace
{
// The CLAP's library opened for as long as this lives, and its entry point initialised.
struct OpenedClap
{
    void* library = dlopen(TZ_CLAP_BUNDLE, RTLD_NOW | RTLD_LOCAL);
    const clap_plugin_entry_t* entry =
        library != nullptr ? static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry")) : nullptr;
    bool initialised = entry != nullptr && entry->init(TZ_CLAP_BUNDLE);

    ~OpenedClap()
    {
        if (initialised)
            entry->deinit();
        if (library != nullptr)
            dlclose(library);
    }
};
} // namespace

TEST(Clap, EntryFactoryAndDescriptor)
{
    const OpenedClap clap;
    ASSERT_NE(clap.library, nullptr) << dlerror();
    ASSERT_NE(clap.entry, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(clap.entry->clap_version));
    ASSERT_TRUE(clap.initialised);
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(clap.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->id, "audio.omvi.ondrel-channel");
    EXPECT_STREQ(descriptor->vendor, "OMVI Audio");
    EXPECT_STREQ(descriptor->version, "1.2.4");
    std::set<std::string> features;
    for (const char* const* f = descriptor->features; f != nullptr && *f != nullptr; ++f)
        features.insert(*f);
    for (const char* wanted :
         {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_EQUALIZER, CLAP_PLUGIN_FEATURE_COMPRESSOR,
          CLAP_PLUGIN_FEATURE_MIXING, CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO})
        EXPECT_EQ(features.count(wanted), 1u) << wanted;
}

namespace
{
juce::String clapFile()
{
    return juce::File(TZ_CLAP_BUNDLE).getFullPathName();
}

juce::String vst3Bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

std::map<juce::String, juce::var> parametersById(const juce::var& info)
{
    std::map<juce::String, juce::var> byId;
    for (const auto& parameter : *info["parameters"].getArray())
        if (parameter["id"].toString().isNotEmpty())
            byId[parameter["id"].toString()] = parameter;
    return byId;
}

juce::var infoOf(const juce::String& plugin)
{
    const auto run = tzstrip({"info", plugin});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return juce::JSON::parse(run.output);
}
} // namespace

// A CLAP host sees the descriptor's ID and features, a stereo main input with a mono sidechain beside it, a
// stereo output, an X11 GUI, the 45-sample latency, and the VST3's 53 parameters with their names, ranges
// and defaults. Choices are stepped over their indices; the meters are read-only.
TEST(ClapHost, SeesWhatVst3HostsSee)
{
    const auto clap = infoOf(clapFile());
    const auto vst3 = infoOf(vst3Bundle());
    ASSERT_TRUE(clap.isObject() && vst3.isObject());
    EXPECT_EQ(clap["name"].toString().toStdString(), "OMVI Audio Ondrel Channel");
    EXPECT_EQ(clap["vendor"].toString().toStdString(), "OMVI Audio");
    EXPECT_EQ(int(clap["latency"]), 45);
    EXPECT_EQ(clap["clap"]["id"].toString().toStdString(), "audio.omvi.ondrel-channel");
    juce::StringArray features;
    for (const auto& f : *clap["clap"]["features"].getArray())
        features.add(f.toString());
    EXPECT_EQ(features.joinIntoString(" ").toStdString(),
              "audio-effect equalizer compressor mixing stereo mono");
    EXPECT_TRUE(bool(clap["clap"]["guiX11"]));

    struct Port
    {
        const char* list;
        int index;
        const char* name;
        int channels;
        bool main;
    };
    const Port ports[] = {{"inputPorts", 0, "Input", 2, true},
                          {"inputPorts", 1, "Sidechain", 1, false},
                          {"outputPorts", 0, "Output", 2, true}};
    for (const auto& port : ports)
    {
        const auto& seen = clap["clap"][port.list][port.index];
        EXPECT_EQ(seen["name"].toString().toStdString(), port.name);
        EXPECT_EQ(int(seen["channels"]), port.channels) << port.name;
        EXPECT_EQ(bool(seen["main"]), port.main) << port.name;
    }
    EXPECT_EQ(clap["clap"]["inputPorts"].size(), 2);
    EXPECT_EQ(clap["clap"]["outputPorts"].size(), 1);

    // Every parameter is one of ours: the CLAP has no bypass parameter of its wrapper's making.
    EXPECT_EQ(clap["parameters"].size(), 53);
    const auto clapById = parametersById(clap);
    const auto vst3ById = parametersById(vst3);
    ASSERT_EQ(clapById.size(), 53u);
    for (const auto& [id, expected] : vst3ById)
    {
        SCOPED_TRACE(id);
        ASSERT_EQ(clapById.count(id), 1u);
        const auto& seen = clapById.at(id);
        for (const char* field : {"name", "defaultText", "text0", "text1", "automatable", "category"})
            EXPECT_EQ(seen[field].toString(), expected[field].toString()) << field;
        for (const char* field : {"default", "min", "max"})
            EXPECT_NEAR(double(seen[field]), double(expected[field]), 1e-6) << field;
    }
    EXPECT_EQ(clapById.at("gateMode")["textHalf"].toString().toStdString(), "Expander");
    EXPECT_FALSE(bool(clapById.at("mInPeak")["automatable"]));
}

namespace
{
struct ClapRender : RenderFolder
{
};
} // namespace

// The CLAP and the VST3 run the same processor.
TEST_F(ClapRender, EqualsTheVst3Render)
{
    expectRendersOfTheVst3(clapFile(), vst3Bundle());
}

// A state saved through the CLAP restores in a new CLAP instance with the same render, oversampling
// included; a strip preset applies through the CLAP's state as through the VST3's.
TEST_F(ClapRender, StateRestoresInANewInstanceAndPresetsApplyAsInTheVst3)
{
    auto saving = settings({"compOn=1", "m2Gain=12", "fader=-20", "gateMode=Expander", "linkMode=Stereo"});
    saving.addArray({"--oversampling", "2", "--save-state", path("state.clapstate")});
    const auto first = render(clapFile(), saving);
    ASSERT_TRUE(juce::File(path("state.clapstate")).existsAsFile());
    const auto restored = render(clapFile(), {"--state", path("state.clapstate")});
    EXPECT_LE(largestDifference(first, restored), 1e-6f);
    EXPECT_GT(largestDifference(restored, render(clapFile(), {})), 1e-3f);
    auto atFourTimes = saving;
    atFourTimes.removeRange(atFourTimes.indexOf("--oversampling"), 4);
    EXPECT_GT(largestDifference(restored, render(clapFile(), atFourTimes)), 1e-6f);

    const auto preset = dir.getChildFile("Quiet.tzpreset");
    ASSERT_TRUE(preset.replaceWithText("<PARAMS><PARAM id=\"fader\" value=\"-12\"/>"
                                       "<PARAM id=\"hiGain\" value=\"6\"/></PARAMS>"));
    const auto clap = render(clapFile(), {"--preset", preset.getFullPathName()});
    EXPECT_LE(largestDifference(clap, render(vst3Bundle(), {"--preset", preset.getFullPathName()})), 1e-6f);
    EXPECT_LE(largestDifference(clap, render(clapFile(), settings({"fader=-12", "hiGain=6"}))), 1e-6f);
}

// The report's meters are what the CLAP sent its host after the last block: a programme loud to its end
// shows its input peak on the input meter, within the meter's 0.1 dB text; a VST3's report has none.
TEST_F(ClapRender, ReportsTheMetersThePlugInSent)
{
    constexpr int length = 24000;
    juce::AudioBuffer<float> tone(2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample(c, i, 0.5f * std::sin(0.05f * float(i)));
    const auto in = writeWav("tone.wav", tone);
    const auto clap = juce::JSON::parse(renderRun(clapFile(), {}, in).output);
    const auto meters = clap["meters"];
    ASSERT_TRUE(meters.isObject()) << juce::JSON::toString(clap);
    const double inputPeakDb = 20.0 * std::log10(0.5);
    EXPECT_NEAR(double(clap["inPeakDb"]), inputPeakDb, 0.01);
    EXPECT_GT(double(meters["mInPeak"]["value"]), 0.0);
    EXPECT_NEAR(meters["mInPeak"]["text"].toString().getDoubleValue(), inputPeakDb, 0.1);
    for (const char* id : omvitz::meterIds)
        EXPECT_TRUE(meters.hasProperty(id)) << id;

    const auto vst3 = juce::JSON::parse(renderRun(vst3Bundle(), {}, in).output);
    EXPECT_FALSE(vst3.hasProperty("meters"));
}

// A file that is no CLAP, and what the CLAP cannot do, fail with one line naming the reason.
TEST_F(ClapRender, RefusalsEndWithOneLine)
{
    const auto in = writeProgramme("in.wav");
    const auto out = path("out.wav");
    ASSERT_EQ(tzstrip({"render", vst3Bundle(), in, out, "--save-state", path("vst3.vstpreset")}).exitCode, 0);
    const auto text = dir.getChildFile("Text.clap");
    ASSERT_TRUE(text.replaceWithText("not a plug-in"));
    const auto empty = dir.getChildFile("Empty.clap");
    ASSERT_TRUE(empty.create());
    const auto folder = dir.getChildFile("Folder.clap");
    ASSERT_TRUE(folder.createDirectory());
    // A shared library that is not a CLAP: the VST3's own binary.
    const auto notClap = dir.getChildFile("Vst3Binary.clap");
    const auto vst3Binary = juce::File(vst3Bundle()).getChildFile("Contents/x86_64-linux");
    ASSERT_TRUE(vst3Binary.getChildFile("OMVI Audio Ondrel Channel.so").copyFileTo(notClap));
    ASSERT_TRUE(dir.getChildFile("script.txt").replaceWithText("shot panel.png\n"));

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        {{"info", text.getFullPathName()}, "not a shared library"},
        {{"info", empty.getFullPathName()}, "not a shared library"},
        {{"info", folder.getFullPathName()}, "not a shared library"},
        {{"render", notClap.getFullPathName(), in, out}, "no clap_entry"},
        {{"render", clapFile(), in, out, "--mono"}, "refused the Mono layout"},
        {{"render", clapFile(), in, out, "--bypass"}, "no bypass parameter"},
        {{"render", clapFile(), in, out, "--state", path("vst3.vstpreset")}, "not a CLAP state"},
        {{"render", clapFile(), in, out, "--set", "mInPeak=0.5"}, "read-only meter"},
        {{"ui", clapFile(), path("script.txt")}, "a .clap's panel opens with snapshot"},
    };
    for (const auto& c : cases)
    {
        const auto run = tzstrip(c.args);
        EXPECT_NE(run.exitCode, 0) << c.args.joinIntoString(" ");
        const auto last = juce::StringArray::fromLines(run.output.trim()).strings.getLast();
        EXPECT_TRUE(last.startsWith("tzstrip: ")) << run.output;
        EXPECT_TRUE(last.contains(c.says)) << run.output;
    }
}

// The panel is the CLAP's GUI: a host embeds it in its X11 window through the GUI extension, where it looks
// as the VST3's panel does with the same settings (the meters may move between the two pictures), and the
// host's content scale reaches it.
TEST_F(ClapRender, HostEmbedsThePanelAsItsGui)
{
    const auto snapshot = [this](const juce::String& plugin, const char* name, const juce::StringArray& extra)
    {
        juce::StringArray args{"snapshot", plugin, path(name), "--set", "compOn=1"};
        args.addArray(extra);
        const auto run = tzstrip(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return juce::ImageFileFormat::loadFrom(juce::File(path(name)));
    };
    const auto clap = snapshot(clapFile(), "clap.png", {});
    const auto vst3 = snapshot(vst3Bundle(), "vst3.png", {});
    ASSERT_TRUE(clap.isValid() && vst3.isValid());
    ASSERT_EQ(clap.getBounds(), juce::Rectangle<int>(470, 550));
    ASSERT_EQ(vst3.getBounds(), clap.getBounds());
    int differing = 0;
    for (int y = 0; y < clap.getHeight(); ++y)
        for (int x = 0; x < clap.getWidth(); ++x)
        {
            const auto a = clap.getPixelAt(x, y), b = vst3.getPixelAt(x, y);
            constexpr int tolerance = 24;
            if (std::abs(a.getRed() - b.getRed()) > tolerance ||
                std::abs(a.getGreen() - b.getGreen()) > tolerance ||
                std::abs(a.getBlue() - b.getBlue()) > tolerance)
                ++differing;
        }
    EXPECT_LT(differing, clap.getWidth() * clap.getHeight() / 100);

    const auto larger = snapshot(clapFile(), "clap-150.png", {"--scale", "1.5"});
    EXPECT_EQ(larger.getBounds(), juce::Rectangle<int>(705, 825));
}
