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
} // namespace formats
