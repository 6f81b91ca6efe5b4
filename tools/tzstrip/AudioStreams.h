#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tzstrip
{

// Audio read block by block from the start, so that a render holds one block at a time whatever the length.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    virtual int numChannels() const = 0;
    virtual juce::int64 length() const = 0; // samples per channel
    virtual double rate() const = 0;
    // The next n samples of every channel into the start of `into` (n at most its length); throws
    // CommandError when the file cannot be read.
    virtual void read(juce::AudioBuffer<float>& into, int n) = 0;
};

// A mono or stereo WAV or AIFF file (16-, 24- or 32-bit integer or float); throws CommandError when it
// cannot be opened or is of another kind.
std::unique_ptr<AudioSource> openAudioFile(const juce::File& file);

// A few seconds that exercise the strip: drum-like hits, a sustained chord, a loud passage that drives the
// amplifiers and dynamics, and a tail of silence for the noise floor.
std::unique_ptr<AudioSource> demoSource(double rate);

// 32-bit float WAV (format tag 3 with its 18-byte format chunk and a fact chunk, nothing else), written to a
// temporary file beside the target and moved onto it by finish(); a writer destroyed unfinished leaves no
// file under the target's name. Throws CommandError on every failure.
class FloatWavWriter
{
public:
    FloatWavWriter(const juce::File& target, int channels, double rate);
    ~FloatWavWriter();

    void write(const juce::AudioBuffer<float>& audio, int n);
    void finish();

private:
    juce::File target;
    juce::File partial;
    std::unique_ptr<juce::FileOutputStream> out;
    int channels;
    juce::int64 frames = 0;
    juce::HeapBlock<float> interleaved;
    int interleavedCapacity = 0;
    bool finished = false;

    void writeHeader(juce::uint32 dataBytes);
    [[noreturn]] void fail(const std::string& what);
};

} // namespace tzstrip
