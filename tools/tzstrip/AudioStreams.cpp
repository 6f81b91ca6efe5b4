#include "AudioStreams.h"

#include "HostedPlugin.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace tzstrip
{
namespace
{
constexpr double demoSeconds = 4.0;
constexpr juce::uint32 maxWavBytes = std::numeric_limits<juce::uint32>::max();
constexpr int wavHeaderBytes = 58; // RIFF, 18-byte fmt chunk, fact chunk, data chunk header
constexpr juce::uint16 ieeeFloatTag = 3;

class FileSource : public AudioSource
{
public:
    FileSource(std::unique_ptr<juce::AudioFormatReader> r, const juce::File& f)
        : reader(std::move(r)), file(f)
    {
    }

    int numChannels() const override { return static_cast<int>(reader->numChannels); }
    juce::int64 length() const override { return reader->lengthInSamples; }
    double rate() const override { return reader->sampleRate; }

    void read(juce::AudioBuffer<float>& into, int n) override
    {
        if (!reader->read(&into, 0, n, position, true, true))
            throw CommandError("cannot read the samples of " + file.getFullPathName().toStdString());
        position += n;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::File file;
    juce::int64 position = 0;
};

class DemoSource : public AudioSource
{
public:
    explicit DemoSource(double r) : sampleRate(r), samples(static_cast<juce::int64>(demoSeconds * r)) {}

    int numChannels() const override { return 2; }
    juce::int64 length() const override { return samples; }
    double rate() const override { return sampleRate; }

    void read(juce::AudioBuffer<float>& into, int n) override
    {
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < n; ++i, ++position)
        {
            const double t = static_cast<double>(position) / sampleRate;
            const double beat = std::fmod(t, 0.5);
            const double kick = 0.5 * std::exp(-beat * 18.0) *
                                std::sin(twoPi * (50.0 + 80.0 * std::exp(-beat * 30.0)) * beat);
            const double hat =
                std::fmod(t + 0.25, 0.5) < 0.03 ? 0.15 * (random.nextFloat() * 2.0f - 1.0f) : 0.0;
            const double swell = t < 2.0 ? 0.1 : (t < 3.0 ? 0.45 : 0.0);
            const double chordL = std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.2 * t);
            const double chordR = std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 329.6 * t);
            const double drums = t < 3.5 ? kick + hat : 0.0;
            into.setSample(0, i, static_cast<float>(drums + swell * chordL * 0.5));
            into.setSample(1, i, static_cast<float>(drums * 0.8 + swell * chordR * 0.5));
        }
    }

private:
    double sampleRate;
    juce::int64 samples;
    juce::int64 position = 0;
    juce::Random random{20261211};
};

bool isReadOnly(const juce::File& file)
{
    struct stat info = {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & 0222) == 0;
}
} // namespace

std::unique_ptr<AudioSource> openAudioFile(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw CommandError("cannot read audio file " + file.getFullPathName().toStdString() +
                           " (missing, or not WAV or AIFF)");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw CommandError("only mono and stereo files are supported: " +
                           file.getFullPathName().toStdString());
    if (reader->lengthInSamples < 0 || reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        throw CommandError("unsupported length or sample rate in " + file.getFullPathName().toStdString());
    return std::make_unique<FileSource>(std::move(reader), file);
}

std::unique_ptr<AudioSource> demoSource(double rate)
{
    return std::make_unique<DemoSource>(rate);
}

FloatWavWriter::FloatWavWriter(const juce::File& t, int numChannels, double rate)
    : target(t), partial(t.getSiblingFile(t.getFileName() + ".part")), channels(numChannels)
{
    if (target.isDirectory() || isReadOnly(target))
        throw CommandError("cannot write " + target.getFullPathName().toStdString() +
                           " (a folder or a read-only file is there)");
    out = std::make_unique<juce::FileOutputStream>(partial);
    if (!out->openedOk() || !out->setPosition(0) || !out->truncate().wasOk())
        throw CommandError("cannot write " + target.getFullPathName().toStdString() + " (" +
                           out->getStatus().getErrorMessage().toStdString() + ")");
    const auto rateHz = static_cast<juce::uint32>(std::lround(rate));
    out->write("RIFF\0\0\0\0WAVEfmt ", 16);
    out->writeInt(18);
    out->writeShort(static_cast<short>(ieeeFloatTag));
    out->writeShort(static_cast<short>(channels));
    out->writeInt(static_cast<int>(rateHz));
    out->writeInt(static_cast<int>(rateHz * static_cast<juce::uint32>(channels) * 4u));
    out->writeShort(static_cast<short>(channels * 4));
    out->writeShort(32);
    out->writeShort(0); // no extension
    out->write("fact\4\0\0\0\0\0\0\0data\0\0\0\0", 20);
}

FloatWavWriter::~FloatWavWriter()
{
    if (finished)
        return;
    out.reset();
    partial.deleteFile();
}

void FloatWavWriter::fail(const std::string& what)
{
    out.reset();
    partial.deleteFile();
    finished = true;
    throw CommandError(what + " " + target.getFullPathName().toStdString());
}

void FloatWavWriter::write(const juce::AudioBuffer<float>& audio, int n)
{
    const int values = n * channels;
    if (values > interleavedCapacity)
    {
        interleaved.allocate(static_cast<std::size_t>(values), false);
        interleavedCapacity = values;
    }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            interleaved[i * channels + c] = audio.getSample(c, i);
    const auto bytes = static_cast<juce::uint64>(frames + n) * static_cast<juce::uint64>(channels) * 4u;
    if (bytes + wavHeaderBytes > maxWavBytes)
        fail("the output is longer than a WAV file can hold:");
    // The samples as they sit in memory: little-endian floats on every machine the plug-in runs on.
    if (!out->write(interleaved.get(), static_cast<std::size_t>(values) * 4u))
        fail("writing failed (disk full?):");
    frames += n;
}

void FloatWavWriter::writeHeader(juce::uint32 dataBytes)
{
    out->setPosition(4);
    out->writeInt(static_cast<int>(dataBytes + wavHeaderBytes - 8));
    out->setPosition(46);
    out->writeInt(static_cast<int>(frames));
    out->setPosition(54);
    out->writeInt(static_cast<int>(dataBytes));
}

void FloatWavWriter::finish()
{
    writeHeader(static_cast<juce::uint32>(frames * channels * 4));
    out->flush();
    const bool written = out->getStatus().wasOk();
    out.reset();
    if (!written || !partial.moveFileTo(target))
        fail("writing failed:");
    finished = true;
}

} // namespace tzstrip
