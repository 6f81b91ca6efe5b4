// The built CLAP, opened as a CLAP host opens it: through its entry point, its plug-in factory and the
// descriptor of the one plug-in it holds; then hosted by tzstrip's CLAP host beside the VST3.
#include "ClapPlugin.h"
#include "FormatTesting.h"
#include "dsp/ControlTable.h"

#include <clap/clap.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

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
    const auto run = formats::tzstrip({"info", plugin});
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
    // The compressor and the gate are out: their meters never moved, so the plug-in sent nothing of them.
    for (const char* id : {"mInPeak", "mInRms", "mOutPeak", "mOutRms"})
        EXPECT_TRUE(meters.hasProperty(id)) << id;
    for (const char* id : {"grComp", "grGate"})
        EXPECT_FALSE(meters.hasProperty(id)) << id;

    const auto vst3 = juce::JSON::parse(renderRun(vst3Bundle(), {}, in).output);
    EXPECT_FALSE(vst3.hasProperty("meters"));
}

// A file that is no CLAP, and what the CLAP cannot do, fail with one line naming the reason.
TEST_F(ClapRender, RefusalsEndWithOneLine)
{
    const auto in = writeProgramme("in.wav");
    const auto out = path("out.wav");
    ASSERT_EQ(
        formats::tzstrip({"render", vst3Bundle(), in, out, "--save-state", path("vst3.vstpreset")}).exitCode,
        0);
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
        {{"render", clapFile(), in, out, "--bypass"}, "no bypass parameter"},
        {{"render", clapFile(), in, out, "--state", path("vst3.vstpreset")}, "not a CLAP state"},
        {{"render", clapFile(), in, out, "--set", "mInPeak=0.5"}, "read-only meter"},
        {{"ui", clapFile(), path("script.txt")}, "a .clap's panel opens with snapshot"},
    };
    for (const auto& c : cases)
    {
        const auto run = formats::tzstrip(c.args);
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
        const auto run = formats::tzstrip(args);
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

namespace
{
juce::String lv2Bundle()
{
    return juce::File(TZ_LV2_BUNDLE).getFullPathName();
}

juce::var hostReportOf(const hosttesting::Run& run)
{
    return juce::JSON::parse(run.output)["host"];
}
} // namespace

// tzstrip's CLAP host keeps a strict host's rules and reports what the plug-in asked of it: through a render
// that saves its state, a render that restores it and an open panel, the CLAP breaks none. Its parameter
// changes come from the main thread or go out with the block; it asks nothing of the host from the audio
// thread and nothing during init(); the panel's idle timer is registered on the main thread.
TEST_F(ClapRender, KeepsTheStrictHostsRules)
{
    auto saving = settings({"compOn=1", "fader=-20"});
    saving.addArray({"--save-state", path("state.clapstate")});
    const auto saved = renderRun(clapFile(), saving);
    const auto restored = renderRun(clapFile(), {"--state", path("state.clapstate")});
    const auto panel = formats::tzstrip({"snapshot", clapFile(), path("panel.png")});
    ASSERT_EQ(panel.exitCode, 0) << panel.output;
    for (const auto* run : {&saved, &restored, &panel})
    {
        const auto report = hostReportOf(*run);
        ASSERT_TRUE(report.isObject()) << run->output;
        EXPECT_EQ(report["brokenRules"].size(), 0) << run->output;
        const auto& calls = report["calls"];
        for (const auto& call : calls.getDynamicObject()->getProperties())
        {
            const auto name = call.name.toString();
            if (name != "clap_host.request_process" && name != "log.log")
            {
                EXPECT_EQ(int(call.value["audio"]), 0) << name << " on the audio thread";
            }
        }
    }
    EXPECT_GE(int(hostReportOf(panel)["calls"]["timer_support.register_timer"]["main"]), 1);
    EXPECT_GE(int(hostReportOf(restored)["calls"]["params.request_flush"]["main"]), 1);
}

// The strict host is strict: a CLAP that registers a timer in init(), asks for a restart at its first
// activation and for a flush from its audio thread fails the render, and each rule is named.
TEST_F(ClapRender, StrictHostNamesEachBrokenRule)
{
    const auto run = formats::tzstrip({"render", juce::File(TZ_RULE_BREAKING_CLAP).getFullPathName(),
                                       writeProgramme("in.wav"), path("out.wav"), "--quiet"});
    EXPECT_NE(run.exitCode, 0);
    for (const char* rule : {"timer_support.register_timer() called during init()",
                             "clap_host.request_restart() called before the first block",
                             "params.request_flush() called on the audio thread"})
        EXPECT_TRUE(run.output.contains(rule)) << rule << "\n" << run.output;
    EXPECT_FALSE(juce::File(path("out.wav")).exists());
}

// The CLAP offers mono and stereo configurations with the sidechain beside them, as the VST3 takes both
// layouts; a mono render through it equals the VST3's.
TEST_F(ClapRender, MonoConfigurationPlaysAsTheVst3Mono)
{
    const auto configurations = infoOf(clapFile())["clap"]["configurations"];
    ASSERT_EQ(configurations.size(), 2);
    EXPECT_EQ(configurations[0]["name"].toString(), "Mono");
    EXPECT_EQ(int(configurations[0]["mainInputChannels"]), 1);
    EXPECT_EQ(configurations[1]["name"].toString(), "Stereo");
    EXPECT_EQ(int(configurations[1]["mainOutputChannels"]), 2);

    auto extra = settings({"compOn=1", "compThr=-4", "gateMode=Gate", "gateKey=1"});
    extra.addArray({"--mono", "--key", writeKey("key.wav")});
    const auto clap = render(clapFile(), extra);
    ASSERT_EQ(clap.getNumChannels(), 1);
    EXPECT_GT(clap.getMagnitude(0, clap.getNumSamples()), 0.05f);
    EXPECT_LE(largestDifference(clap, render(vst3Bundle(), extra)), 1e-6f);
}

// Hosts of every format list the parameters in the panel's sections.
TEST_F(ClapRender, EveryFormatGroupsTheParametersAsThePanel)
{
    const std::map<juce::String, juce::String> sectionOf = {
        {"inGain", "Input"},       {"inPad", "Input"},    {"hpfHz", "Filters"},   {"gateMode", "Gate"},
        {"compMkp", "Compressor"}, {"eqOn", "Equaliser"}, {"hiHiQ", "Equaliser"}, {"fader", "Output"},
        {"linkMode", "Output"},    {"grComp", "Meters"},  {"mOutRms", "Meters"}};
    for (const auto& plugin : {clapFile(), vst3Bundle(), lv2Bundle()})
    {
        SCOPED_TRACE(plugin);
        const auto byId = parametersById(infoOf(plugin));
        for (const auto& [id, section] : sectionOf)
            EXPECT_EQ(byId.at(id)["group"].toString(), section) << id;
        EXPECT_EQ(byId.at("inPad")["name"].toString(), "-30dB Pad");
    }
}

// The fader's stop mutes in every format; one step above it the programme plays 60 dB down.
TEST_F(ClapRender, FaderStopMutesInEveryFormat)
{
    for (const auto& plugin : {clapFile(), vst3Bundle(), lv2Bundle()})
    {
        SCOPED_TRACE(plugin);
        // Over the second half of the programme: the fader glides from where it starts in its first
        // milliseconds.
        const auto rmsDb = [&](const char* fader)
        {
            const auto out = render(plugin, settings({fader}));
            const int half = out.getNumSamples() / 2;
            double sum = 0.0;
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = half; i < out.getNumSamples(); ++i)
                    sum += double(out.getSample(c, i)) * out.getSample(c, i);
            return 10.0 * std::log10(sum / (half * out.getNumChannels()) + 1e-30);
        };
        const double unity = rmsDb("fader=0");
        EXPECT_NEAR(rmsDb("fader=-59.9") - unity, -59.9, 0.3);
        EXPECT_LT(rmsDb("fader=-60") - unity, -59.9 - 20.0);
    }
}

namespace
{
// The CLAP opened by tzstrip's CLAP host, for what a render does not show.
struct HostedClap : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<tzstrip::ClapPlugin> clap =
        tzstrip::ClapPlugin::open(juce::File(TZ_CLAP_BUNDLE), 48000.0, 256);

    const clap_plugin_params& params() const
    {
        return *static_cast<const clap_plugin_params*>(
            clap->clapPlugin()->get_extension(clap->clapPlugin(), CLAP_EXT_PARAMS));
    }
    static clap_id idOf(const char* id) { return static_cast<clap_id>(juce::String(id).hashCode()); }
    // The settings text inside a state: after the magic number and the length, before the closing zero.
    static juce::String settingsText(const juce::MemoryBlock& state)
    {
        constexpr int header = 8;
        return state.getSize() > header
                   ? juce::String::fromUTF8(static_cast<const char*>(state.getData()) + header,
                                            static_cast<int>(state.getSize()) - header - 1)
                   : juce::String();
    }
    juce::AudioProcessorParameter& parameter(const char* id)
    {
        for (auto* p : clap->getParameters())
            if (static_cast<tzstrip::ClapPlugin::Parameter*>(p)->clapId() == idOf(id))
                return *p;
        throw std::runtime_error(id);
    }
};
} // namespace

// Loading states while audio runs loses no value event: every control a load changes reaches the host once.
// Garbage and a truncated state are refused, and change nothing.
TEST_F(HostedClap, StateLoadsWhileAudioRunsLoseNoEventAndBadStatesAreRefused)
{
    const auto defaults = clap->saveClapState();
    int controls = 0;
    for (auto* p : clap->getParameters())
        if (p->isAutomatable())
        {
            p->setValue(p->getValue() < 0.5f ? 1.0f : 0.0f);
            ++controls;
        }
    ASSERT_EQ(controls, 47);
    const auto changed = clap->saveClapState();

    const juce::MemoryBlock garbage("not a state of anything", 23);
    const juce::MemoryBlock truncated(changed.getData(), changed.getSize() / 2);
    ASSERT_TRUE(clap->loadClapState(changed));
    const auto loaded = settingsText(clap->saveClapState());
    for (const auto* bad : {&garbage, &truncated})
    {
        EXPECT_FALSE(clap->loadClapState(*bad));
        EXPECT_EQ(settingsText(clap->saveClapState()), loaded);
    }

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()};
    layout.outputBuses = {juce::AudioChannelSet::stereo()};
    ASSERT_TRUE(clap->setBusesLayout(layout));
    clap->prepareToPlay(48000.0, 256);
    const auto before = clap->receivedValueEvents();
    std::atomic<bool> playing{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(3, 256);
            juce::MidiBuffer midi;
            while (playing)
            {
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(c, i, 0.3f * std::sin(0.05f * float(i + c)));
                clap->processBlock(buffer, midi);
            }
        });
    // The instance holds the changed settings: every load changes every control.
    constexpr int loads = 2000;
    for (int i = 0; i < loads; ++i)
    {
        ASSERT_TRUE(clap->loadClapState(i % 2 == 0 ? defaults : changed));
        clap->serviceMainThread();
    }
    playing = false;
    audio.join();
    clap->releaseResources();

    long events = 0;
    const auto after = clap->receivedValueEvents();
    for (auto* p : clap->getParameters())
        if (p->isAutomatable())
        {
            const auto id = static_cast<tzstrip::ClapPlugin::Parameter*>(p)->clapId();
            events += (after.count(id) ? after.at(id) : 0) - (before.count(id) ? before.at(id) : 0);
        }
    EXPECT_EQ(events, long(loads) * controls);
    EXPECT_TRUE(clap->brokenRules().empty()) << clap->brokenRules().front();
}

// What a CLAP host reads and types: texts with units that read back, with or without the unit; text that is
// none refused; a text cut to fit a small buffer, always ending within it; only X11 offered for the GUI.
TEST_F(HostedClap, TextsCarryUnitsReadBackAndFitTheHostsBuffer)
{
    struct Case
    {
        const char* id;
        double normalised;
        const char* text;
        const char* typed; // another way to write it
    };
    const Case cases[] = {
        {"lpfHz", 0.0, "7500.00 Hz", "7.5 kHz"}, {"hpfHz", 1.0, "315.00 Hz", "315"},
        {"compRel", 0.5, "300.00 ms", "0.3 s"},  {"gateRel", 1.0, "3000.00 ms", "3s"},
        {"fader", 0.0, "-inf dB", "-inf"},       {"fader", 0.78, "0.00 dB", "0"},
        {"compRatio", 0.25, "2.00:1", "2"},      {"m1Q", 1.0, "9.00", "9"},
        {"gateMode", 1.0, "Gate", "gate"},       {"phase", 1.0, "On", "1"},
        {"mInPeak", 0.5, "-30.0 dB", "-30"},     {"grComp", 0.0, "0.0 dB", "0 dB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& p = parameter(c.id);
        const auto plain = static_cast<tzstrip::ClapPlugin::Parameter&>(p).plainOf(float(c.normalised));
        char text[64] = {};
        ASSERT_TRUE(params().value_to_text(clap->clapPlugin(), idOf(c.id), plain, text, sizeof(text)));
        EXPECT_STREQ(text, c.text);
        for (const char* written : {c.text, c.typed})
        {
            double read = -1.0;
            ASSERT_TRUE(params().text_to_value(clap->clapPlugin(), idOf(c.id), written, &read)) << written;
            EXPECT_NEAR(read, plain, 1e-6) << written;
        }
        double untouched = -1.0;
        EXPECT_FALSE(params().text_to_value(clap->clapPlugin(), idOf(c.id), "garbage!", &untouched));

        char small[8];
        std::memset(small, 'x', sizeof(small));
        ASSERT_TRUE(params().value_to_text(clap->clapPlugin(), idOf(c.id), plain, small, 4));
        EXPECT_LT(std::strlen(small), 4u);
        EXPECT_EQ(std::string(small + 4, 4), "xxxx") << "nothing written past the buffer";
    }
    char none[4] = {};
    EXPECT_FALSE(params().value_to_text(clap->clapPlugin(), 12345, 0.0, none, sizeof(none)));

    const auto* gui = static_cast<const clap_plugin_gui*>(
        clap->clapPlugin()->get_extension(clap->clapPlugin(), CLAP_EXT_GUI));
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(clap->clapPlugin(), CLAP_WINDOW_API_X11, false));
    for (const char* other : {CLAP_WINDOW_API_WIN32, CLAP_WINDOW_API_COCOA, CLAP_WINDOW_API_WAYLAND})
    {
        EXPECT_FALSE(gui->is_api_supported(clap->clapPlugin(), other, false)) << other;
        EXPECT_FALSE(gui->create(clap->clapPlugin(), other, false)) << other;
    }
}
