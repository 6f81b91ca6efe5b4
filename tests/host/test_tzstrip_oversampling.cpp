// Oversampling through the built VST3 bundle, loaded by tzstrip as a host loads it: the folded harmonics of
// driven stages in every mode against the strip run at four times the rate, the latency an impulse measures
// in every mode, and the choice travelling with the state a host saves.
#include "../dsp/ToneMeasure.h"
#include "HostTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using hosttesting::tzstrip;

juce::String bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

struct TzStripOversampling : hosttesting::ScratchFolder
{
    // The case's settings as tzstrip's --set options.
    static juce::StringArray settingsOf(const tonemeasure::DrivenCase& c)
    {
        const auto set = [](const char* id, double value)
        { return juce::String(id) + "=" + juce::String(value); };
        return {"--set", set("inLine", c.mic ? 1 : 0), "--set", set(c.mic ? "inGain" : "lineGain", c.gainDb),
                "--set", set("hiGain", c.hfDb),        "--set", set("fader", c.faderDb),
                "--set", set("outTrim", c.trimDb)};
    }

    // A mono sine at the case's tone and level, long enough to settle and then give the analysed stretch.
    juce::String toneFile(const tonemeasure::DrivenCase& c, double rate)
    {
        const auto analysed = tonemeasure::powerOfTwoAtLeast(tonemeasure::analysedSeconds * rate);
        const auto length = static_cast<int>(tonemeasure::settleSeconds * rate) + static_cast<int>(analysed);
        juce::AudioBuffer<float> tone(1, length);
        const double amplitude = std::pow(10.0, c.dbfs / 20.0);
        for (int i = 0; i < length; ++i)
            tone.setSample(
                0, i, static_cast<float>(amplitude * std::sin(2.0 * tonemeasure::pi * c.toneHz * i / rate)));
        return writeWav("tone.wav", tone, rate);
    }

    // The output of a render, after the settling time.
    std::vector<float> render(const juce::String& in, const juce::StringArray& options, double rate)
    {
        const auto out = path("out.wav");
        juce::StringArray args{"render", bundle(), in, out, "--quiet"};
        args.addArray(options);
        const auto run = tzstrip(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto audio = readWav(out);
        const auto settle = static_cast<int>(tonemeasure::settleSeconds * rate);
        if (audio.getNumSamples() <= settle)
            return {};
        const auto* samples = audio.getReadPointer(0);
        return {samples + settle, samples + audio.getNumSamples()};
    }

    double inharmonicDb(const tonemeasure::DrivenCase& c, double rate, const juce::StringArray& options)
    {
        const auto y = render(toneFile(c, rate), options, rate);
        return y.empty() ? 0.0 : tonemeasure::inharmonicDb(y, rate, c.toneHz);
    }
};

juce::StringArray with(juce::StringArray options, const juce::StringArray& more)
{
    options.addArray(more);
    return options;
}
} // namespace

// Every driven case at 44.1 and 48 kHz through the bundle: a new instance's mode (4x) lies at least 20 dB
// below 1x, and 4x within 6 dB of the same strip run at four times the rate (at 1x) and measured there;
// 2x lies below 1x. The table is printed for the record.
TEST_F(TzStripOversampling, FoldedHarmonicsInEveryModeAgainstFourTimesTheRate)
{
    std::cout << "case | rate | 1x | 2x | 4x | 1x at 4 times the rate\n";
    for (const double rate : {44100.0, 48000.0})
        for (const auto& c : tonemeasure::drivenCases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const auto settings = settingsOf(c);
            const double off = inharmonicDb(c, rate, with(settings, {"--oversampling", "1"}));
            const double twice = inharmonicDb(c, rate, with(settings, {"--oversampling", "2"}));
            const double fourTimes = inharmonicDb(c, rate, with(settings, {"--oversampling", "4"}));
            const double atFourTimesTheRate =
                inharmonicDb(c, 4.0 * rate, with(settings, {"--oversampling", "1"}));
            std::cout << c.name << " | " << rate << " | " << off << " | " << twice << " | " << fourTimes
                      << " | " << atFourTimesTheRate << "\n";
            EXPECT_LT(fourTimes, off - tonemeasure::lowerByDb);
            EXPECT_LT(fourTimes, atFourTimesTheRate + tonemeasure::withinDb);
            EXPECT_LT(twice, off);
        }
}

// A new instance oversamples by 4: its output is that of one told so, bit for bit, and not that of 1x.
TEST_F(TzStripOversampling, NewInstancesStartAtFourTimes)
{
    const auto& c = tonemeasure::drivenCases[2];
    const auto in = toneFile(c, 48000.0);
    const auto fresh = render(in, settingsOf(c), 48000.0);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh, render(in, with(settingsOf(c), {"--oversampling", "4"}), 48000.0));
    EXPECT_NE(fresh, render(in, with(settingsOf(c), {"--oversampling", "1"}), 48000.0));
}

// An impulse arrives 45 samples late in every mode and at every rate, as the plug-in reports.
TEST_F(TzStripOversampling, ImpulseArrivesAtTheReportedLatencyInEveryMode)
{
    const auto info = tzstrip({"info", bundle()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    const int reported = juce::JSON::parse(info.output)["latency"];
    EXPECT_EQ(reported, 45);
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const char* mode : {"1", "2", "4"})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << mode << "x");
            juce::AudioBuffer<float> impulse(2, 4000);
            impulse.clear();
            impulse.setSample(0, 1000, 0.5f);
            impulse.setSample(1, 1000, 0.5f);
            const auto out = path("out.wav");
            const auto run = tzstrip(
                {"render", bundle(), writeWav("impulse.wav", impulse, rate), out, "--oversampling", mode});
            ASSERT_EQ(run.exitCode, 0) << run.output;
            const auto audio = readWav(out);
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* y = audio.getReadPointer(channel);
                const auto peak = std::max_element(
                    y, y + audio.getNumSamples(), [](float a, float b) { return std::abs(a) < std::abs(b); });
                EXPECT_EQ(peak - y, 1000 + reported) << "channel " << channel;
                EXPECT_NEAR(*peak, 0.5f, 0.05f);
            }
        }
}

// The mode travels with the state a host saves: restored from a saved state it gives what it gave, and the
// state file holds it where the window size is kept.
TEST_F(TzStripOversampling, TheModeTravelsWithTheSavedState)
{
    const auto& c = tonemeasure::drivenCases[4];
    const auto in = toneFile(c, 48000.0);
    const auto saved = path("saved.vstpreset");
    const auto atTwo =
        render(in, with(settingsOf(c), {"--oversampling", "2", "--save-state", saved}), 48000.0);
    juce::MemoryBlock state;
    ASSERT_TRUE(juce::File(saved).loadFileAsData(state));
    EXPECT_NE(
        std::string(static_cast<const char*>(state.getData()), state.getSize()).find("oversampling=\"2\""),
        std::string::npos);
    EXPECT_EQ(render(in, {"--state", saved}, 48000.0), atTwo);
    EXPECT_NE(render(in, settingsOf(c), 48000.0), atTwo);
}
