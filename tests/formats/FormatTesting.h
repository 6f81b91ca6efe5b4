#pragma once

#include "../host/HostTesting.h"

namespace formats
{
using hosttesting::largestDifference;
using hosttesting::Run;
using hosttesting::run;
using hosttesting::ScopedEnvironment;
using hosttesting::tzstrip;

// The LV2 URI hosts know the strip by; it stays the same in every release.
constexpr const char* lv2Uri = "http://omvi.audio/plugins/ondrel-channel";

// A scratch folder with the programme and the key the format tests render.
struct ScratchFolder : hosttesting::ScratchFolder
{
    // A second of stereo programme: a sine on each side with a little noise, loud enough to work the
    // dynamics.
    juce::String writeProgramme(const char* name) const
    {
        constexpr int length = 48000;
        juce::AudioBuffer<float> audio(2, length);
        juce::Random random(3);
        for (int i = 0; i < length; ++i)
        {
            audio.setSample(0, i, 0.4f * std::sin(0.029f * float(i)) + 0.02f * (random.nextFloat() - 0.5f));
            audio.setSample(1, i, 0.3f * std::sin(0.043f * float(i)) + 0.02f * (random.nextFloat() - 0.5f));
        }
        return writeWav(name, audio);
    }

    // A mono key of the programme's length: loud in its first half, silent in its second.
    juce::String writeKey(const char* name) const
    {
        constexpr int length = 48000;
        juce::AudioBuffer<float> audio(1, length);
        for (int i = 0; i < length; ++i)
            audio.setSample(0, i, i < length / 2 ? 0.5f * std::sin(0.011f * float(i)) : 0.0f);
        return writeWav(name, audio);
    }
};
// "--set ID=VALUE" for each setting.
inline juce::StringArray settings(std::initializer_list<const char*> sets)
{
    juce::StringArray args;
    for (const char* s : sets)
        args.addArray({"--set", s});
    return args;
}

// A scratch folder whose programme renders through a plug-in with tzstrip.
struct RenderFolder : ScratchFolder
{
    // The render's run, of the programme or of another input file.
    hosttesting::Run renderRun(const juce::String& plugin, const juce::StringArray& extra,
                               const juce::String& in = {})
    {
        juce::StringArray args{"render", plugin, in.isEmpty() ? writeProgramme("in.wav") : in,
                               path("out.wav"), "--quiet"};
        args.addArray(extra);
        auto result = tzstrip(args);
        EXPECT_EQ(result.exitCode, 0) << args.joinIntoString(" ") << "\n" << result.output;
        return result;
    }

    juce::AudioBuffer<float> render(const juce::String& plugin, const juce::StringArray& extra)
    {
        renderRun(plugin, extra);
        return readWav(path("out.wav"));
    }

    // The plug-in in another format runs the same processor as the VST3: the same file and settings give
    // the same output within 1e-6, and each setting changes the output, so the format really takes it; the
    // sidechain key is heard (without it the gate shuts from the start).
    void expectRendersOfTheVst3(const juce::String& plugin, const juce::String& vst3)
    {
        const auto defaults = render(plugin, {});
        ASSERT_EQ(defaults.getNumSamples(), 48000);
        ASSERT_GT(defaults.getMagnitude(0, defaults.getNumSamples()), 0.05f);
        EXPECT_LE(largestDifference(defaults, render(vst3, {})), 1e-6f);

        auto keyed = settings({"gateMode=Gate", "gateKey=1", "gateRange=30", "gateRel=30"});
        keyed.addArray({"--key", writeKey("key.wav")});
        const juce::StringArray cases[] = {settings({"compOn=1", "compThr=-4", "compRatio=8"}),
                                           settings({"m2Gain=12", "m2Freq=2300"}), settings({"fader=-20"}),
                                           settings({"linkMode=Stereo", "compOn=On", "gateMode=2"}), keyed};
        for (const auto& extra : cases)
        {
            SCOPED_TRACE(extra.joinIntoString(" "));
            const auto other = render(plugin, extra);
            EXPECT_LE(largestDifference(other, render(vst3, extra)), 1e-6f);
            EXPECT_GT(largestDifference(other, defaults), 1e-3f);
        }

        auto unkeyed = keyed;
        unkeyed.removeRange(unkeyed.indexOf("--key"), 2);
        EXPECT_GT(largestDifference(render(plugin, keyed), render(plugin, unkeyed)), 1e-2f);
    }
};

} // namespace formats
