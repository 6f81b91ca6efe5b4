#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

// Running tzstrip and the system's tools from tests, and the WAV files they read and write.
namespace hosttesting
{
constexpr int processTimeoutMs = 120000;

struct Run
{
    bool started = false;
    int exitCode = -1;
    juce::String output;
};

// Runs a command to its end; the output is standard output, and standard error too when asked for.
inline Run run(const juce::StringArray& command, bool withErrors = true)
{
    juce::ChildProcess process;
    Run result;
    result.started = process.start(command, juce::ChildProcess::wantStdOut |
                                                (withErrors ? juce::ChildProcess::wantStdErr : 0));
    if (!result.started)
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(processTimeoutMs);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

inline Run tzstrip(const juce::StringArray& args, const juce::String& executable = TZSTRIP_EXE)
{
    juce::StringArray command{executable};
    command.addArray(args);
    return run(command);
}

// An environment variable set for the commands run while this lives.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const juce::String& value)
        : name(variableName), saved(std::getenv(variableName) != nullptr
                                        ? std::make_unique<juce::String>(std::getenv(variableName))
                                        : nullptr)
    {
        setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved != nullptr)
            setenv(name, saved->toRawUTF8(), 1);
        else
            unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::unique_ptr<juce::String> saved;
};

// The largest difference between two renders of the same length and width; infinite when they differ in
// shape.
inline float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() ||
        a.getNumSamples() == 0)
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return largest;
}

// A writer of the format into a new file (the framework's call differs between its versions).
inline std::unique_ptr<juce::AudioFormatWriter> writerFor(juce::AudioFormat& format, const juce::File& file,
                                                          double rate, int channels, int bits)
{
#if JUCE_MAJOR_VERSION >= 8
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    return format.createWriterFor(
        stream,
        juce::AudioFormatWriterOptions().withSampleRate(rate).withNumChannels(channels).withBitsPerSample(
            bits));
#else
    return std::unique_ptr<juce::AudioFormatWriter>(format.createWriterFor(
        new juce::FileOutputStream(file), rate, static_cast<unsigned>(channels), bits, {}, 0));
#endif
}

// A scratch folder per test, with WAV files written into it and read back.
struct ScratchFolder : testing::Test
{
    juce::TemporaryFile folderFile;
    juce::File dir;

    void SetUp() override
    {
        dir = folderFile.getFile();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }

    juce::String writeWav(const char* name, const juce::AudioBuffer<float>& audio,
                          double rate = 48000.0) const
    {
        const auto file = dir.getChildFile(name);
        file.deleteFile();
        juce::WavAudioFormat wav;
        const auto writer = writerFor(wav, file, rate, audio.getNumChannels(), 32);
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        return file.getFullPathName();
    }

    static juce::AudioBuffer<float> readWav(const juce::String& file, double* rate = nullptr)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::FileInputStream(juce::File(file)), true));
        juce::AudioBuffer<float> audio;
        if (reader == nullptr)
            return audio;
        if (rate != nullptr)
            *rate = reader->sampleRate;
        audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }
};

// A picture of the whole panel at the given scale shows the output strip's face beside the fader scale in its
// painted colour. There the strip's gradient from 0xff758893 (y = 4) to 0xff5c6e78 (y = 542) gives
// (105, 124, 135) at canvas y = 250, and the vignette (black, alpha 0.18 at 235 px from (235, 275)) darkens
// it by 0.18 * 93.4 / 235 = 7.2 % at (325, 250): (97.6, 115.2, 125.1); the grain may move each channel by a
// few levels.
inline void expectOutputStripFace(const juce::Image& panel, int scale)
{
    const auto face = panel.getPixelAt(325 * scale, 250 * scale);
    EXPECT_NEAR(face.getRed(), 97.6, 10.0);
    EXPECT_NEAR(face.getGreen(), 115.2, 10.0);
    EXPECT_NEAR(face.getBlue(), 125.1, 10.0);
}
} // namespace hosttesting
