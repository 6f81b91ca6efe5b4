#pragma once

#include "SafeWrite.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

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

// A mono or stereo WAV or AIFF file (16-, 24- or 32-bit integer or float), read as far as it holds audio:
// a WAV header that claims more frames than the file holds gives the frames there are, with a warning on
// standard error. Throws CommandError naming the file, in the words of `what` ("audio file"), when it is
// missing, not a regular file, unreadable, not WAV or AIFF, or of a kind or header that is refused.
std::unique_ptr<AudioSource> openAudioFile(const juce::File& file, const std::string& what);

// A few seconds that exercise the strip: drum-like hits, a sustained chord, a loud passage that drives the
// amplifiers and dynamics, and a tail of silence for the noise floor.
std::unique_ptr<AudioSource> demoSource(double rate);

// 32-bit float WAV (format tag 3 with its 18-byte format chunk and a fact chunk, nothing else), written
// through SafeWrite: nothing is under the target's name until finish(). Throws CommandError on every
// failure.
class FloatWavWriter
{
public:
    FloatWavWriter(const juce::File& target, SafeWrite::Existing existing, int channels, double rate);

    void write(const juce::AudioBuffer<float>& audio, int n);
    void finish();

private:
    SafeWrite file;
    int channels;
    juce::uint32 rateHz;
    juce::int64 frames = 0;
    juce::HeapBlock<float> interleaved;
    int interleavedCapacity = 0;

    juce::MemoryBlock header() const;
};

} // namespace tzstrip
