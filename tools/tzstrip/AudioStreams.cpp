/*
 * Opens the audio that tzstrip renders and writes its float WAV output. A file is first probed by
 * readWavHeader, which walks the chunks of a RIFF or RF64 file; refusalOf turns a broken header
 * into a reason. The framework's readers then decode it through FileStream, which reads via
 * InputFile and keeps any errno so that FileSource::read can report it. FileSource trims a WAV to
 * the frames the file really holds, and DemoSource computes stereo test audio from the sample
 * index. FloatWavWriter writes a placeholder header when built, appends interleaved frames in
 * write(), and rewrites the header with the final counts in finish() before committing.
 */
#include "AudioStreams.h"

#include "HostedPlugin.h"
#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>

namespace tzstrip
{
namespace
{
constexpr double demoSeconds = 4.0;
// Every RIFF size field is 32 bits, so the whole file, header plus data, must stay within
// 4294967295 bytes.
constexpr juce::uint32 maxWavBytes = std::numeric_limits<juce::uint32>::max();
// 12 bytes of RIFF header, 8 + 18 for the fmt chunk, 8 + 4 for the fact chunk and 8 for the data
// chunk header make 58; header() must write exactly this many bytes.
constexpr int wavHeaderBytes = 58; // RIFF, 18-byte fmt chunk, fact chunk, data chunk header
constexpr juce::uint16 ieeeFloatTag = 3;

constexpr std::size_t riffHeaderBytes = 12; // "RIFF", size, "WAVE"
constexpr std::size_t chunkHeaderBytes = 8; // ID, size
constexpr std::size_t formatFieldBytes = 16;
constexpr juce::uint16 extensibleTag = 0xfffe;
// Counted from the start of the fmt body: the 16 base bytes, the extension size, the valid bits
// and the channel mask (2 + 2 + 4) come before the sub-format, whose first two bytes are the
// format tag.
constexpr std::size_t extensibleTagOffset = 24; // the sub-format's tag inside an extensible format chunk
constexpr int doubleBits = 64;

// The audio file's bytes to the framework's readers, through the descriptor InputFile opened; a read error
// is kept for the source to report, where the readers would take it for silence.
class FileStream : public juce::InputStream
{
public:
    // Holds a reference only. In FileSource the InputFile is declared before the reader that owns
    // this stream, so the reader and stream are destroyed first.
    explicit FileStream(const InputFile& f) : file(f) {}

    juce::int64 getTotalLength() override { return file.size(); }
    bool isExhausted() override { return position >= file.size(); }
    juce::int64 getPosition() override { return position; }
    // Every seek succeeds and only moves the stored offset; each read then asks readAt for that
    // offset.
    bool setPosition(juce::int64 to) override
    {
        position = to;
        return true;
    }
    int read(void* into, int bytes) override
    {
        // A negative count means the read failed with errno set. It is stored and 0 is returned,
        // which the reader takes as the end of the data.
        const auto got = file.readAt(position, into, static_cast<std::size_t>(bytes));
        if (got < 0)
        {
            error = errno;
            return 0;
        }
        position += got;
        return static_cast<int>(got);
    }

    int readError() const { return error; }

private:
    const InputFile& file;
    juce::int64 position = 0;
    int error = 0;
};

// What a WAV file's header says: its format chunk and where its data chunk starts.
struct WavHeader
{
    bool hasFormat = false;
    juce::uint16 formatTag = 0;
    juce::uint16 channels = 0;
    juce::uint32 rate = 0;
    juce::uint16 bits = 0;
    // Stays -1 until a data chunk is found, and refusalOf then reports that chunk missing.
    juce::int64 dataStart = -1;

    bool isFloat() const { return formatTag == ieeeFloatTag; }
};

// The header of a RIFF or RF64 WAVE file, walking its chunks up to the data chunk; nothing for another kind.
std::optional<WavHeader> readWavHeader(const InputFile& file)
{
    char riff[riffHeaderBytes];
    // Fewer than 12 bytes, or magic other than RIFF or RF64 followed by WAVE, gives nothing, and
    // the caller lets the framework's other formats try the file.
    if (file.readAt(0, riff, sizeof riff) != static_cast<juce::int64>(sizeof riff) ||
        (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0) ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavHeader header;
    char chunk[chunkHeaderBytes];
    // The walk ends at the data chunk or when a full 8-byte chunk header can no longer be read, so
    // a truncated file stops it without an error.
    for (juce::int64 at = riffHeaderBytes;
         file.readAt(at, chunk, sizeof chunk) == static_cast<juce::int64>(sizeof chunk);)
    {
        const juce::int64 size = juce::ByteOrder::littleEndianInt(chunk + 4);
        const auto body = at + static_cast<juce::int64>(chunkHeaderBytes);
        char format[formatFieldBytes];
        // A fmt chunk shorter than 16 bytes is passed over as if absent, which leaves hasFormat
        // false.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= static_cast<juce::int64>(sizeof format) &&
            file.readAt(body, format, sizeof format) == static_cast<juce::int64>(sizeof format))
        {
            header.hasFormat = true;
            header.formatTag = juce::ByteOrder::littleEndianShort(format);
            header.channels = juce::ByteOrder::littleEndianShort(format + 2);
            header.rate = juce::ByteOrder::littleEndianInt(format + 4);
            // Bytes 8 to 13 (byte rate and block align) are not used; bits per sample sits at
            // offset 14.
            header.bits = juce::ByteOrder::littleEndianShort(format + 14);
            char subFormat[2];
            // For an extensible chunk the real encoding replaces the tag, so isFloat and the
            // refusals see it. For example, an extensible 32-bit float file ends up with tag 3.
            if (header.formatTag == extensibleTag &&
                file.readAt(body + static_cast<juce::int64>(extensibleTagOffset), subFormat, 2) == 2)
                header.formatTag = juce::ByteOrder::littleEndianShort(subFormat);
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            header.dataStart = body;
            break;
        }
        // Chunk bodies are padded to an even length. A 7-byte chunk whose header is at 12 puts the
        // next header at 12 + 8 + 7 + 1 = 28.
        at = body + size + (size & 1);
    }
    return header;
}

// Why a WAV header cannot be read as audio, or nothing when it can.
std::optional<std::string> refusalOf(const WavHeader& header)
{
    if (!header.hasFormat)
        return "it has no format chunk";
    if (header.dataStart < 0)
        return "it has no data chunk";
    if (header.channels == 0)
        return "its header gives 0 channels";
    if (header.rate == 0)
        return "its header gives a sample rate of 0 Hz";
    if (header.bits == 0)
        return "its header gives 0 bits per sample";
    // 64-bit float is refused here with its own message, before any reader is tried.
    if (header.isFloat() && header.bits == doubleBits)
        return "64-bit float WAV is not supported (32-bit float is)";
    return std::nullopt;
}

class FileSource : public AudioSource
{
public:
    FileSource(const juce::File& file, const std::string& what) : input(file, what)
    {
        // A file that is not a WAV goes to the readers unchecked; only a WAV with a refusable
        // header is stopped here with a specific reason.
        const auto wav = readWavHeader(input);
        if (wav)
            if (const auto refusal = refusalOf(*wav))
                throw CommandError(input.name() + ": " + *refusal);
        // The reader takes ownership of the stream; the raw pointer is kept so that each read can
        // ask for the stored error.
        auto owned = std::make_unique<FileStream>(input);
        stream = owned.get();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset(formats.createReaderFor(std::move(owned)));
        // A null reader means no registered format accepted the bytes. For a WAV, the message
        // names the tag and bit depth that were read.
        if (reader == nullptr)
            throw CommandError(input.name() + ": " +
                               (wav ? "a WAV encoding that is not supported (format tag " +
                                          std::to_string(wav->formatTag) + ", " + std::to_string(wav->bits) +
                                          " bits)"
                                    : std::string("not WAV or AIFF")));
        // Only a WAV is trimmed, since only its data start is known here.
        if (wav)
            keepToWhatIsThere(wav->dataStart);
    }

    int numChannels() const override { return static_cast<int>(reader->numChannels); }
    juce::int64 length() const override { return reader->lengthInSamples; }
    double rate() const override { return reader->sampleRate; }

    void read(juce::AudioBuffer<float>& into, int n) override
    {
        const bool read = reader->read(&into, 0, n, position, true, true);
        // The stored error is checked before the reader's result, because the reader may take a
        // failed descriptor read for silence and still report success.
        if (stream->readError() != 0)
            throw CommandError(input.name() + ": reading its samples failed (" +
                               std::strerror(stream->readError()) + ")");
        if (!read)
            throw CommandError(input.name() + ": reading its samples failed");
        position += n;
    }

private:
    InputFile input;
    FileStream* stream = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;

    // The frames the data chunk claims (none when its size was left 0, as a writer that never finished
    // leaves it) against the whole frames the file holds after the data chunk's start.
    void keepToWhatIsThere(juce::int64 dataStart)
    {
        // Bytes per frame; for example, stereo 24-bit gives 2 * 24 / 8 = 6.
        const auto frameBytes = static_cast<juce::int64>(reader->numChannels * reader->bitsPerSample / 8);
        // Only whole frames count. A 1000-byte file with data at 44 and 4-byte frames holds 956 /
        // 4 = 239 frames.
        const auto held = std::max<juce::int64>(0, input.size() - dataStart) / frameBytes;
        const auto claimed = reader->lengthInSamples;
        // A claim of 0 takes everything held; otherwise the smaller count wins. A claim of 300
        // against 239 held renders 239 with a warning, and a claim of 100 renders 100 silently.
        const auto frames = claimed > 0 ? std::min(claimed, held) : held;
        if (frames == 0)
            throw CommandError(input.name() + ": it holds no audio");
        if (frames != claimed)
            std::cerr << "tzstrip: " << input.name() << ": its header claims " << claimed
                      << " frames, the file holds " << held << "; rendering " << frames << std::endl;
        // Overwriting the reader's length makes length() and later reads stop at the trimmed end.
        reader->lengthInSamples = frames;
    }
};

class DemoSource : public AudioSource
{
public:
    // The count is truncated; for example, 4 s at 44100 Hz gives 176400 samples.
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
            // The drum pattern repeats every half second, and beat is the time since the last
            // kick.
            const double beat = std::fmod(t, 0.5);
            // A decaying sine whose pitch falls from 130 Hz (50 + 80) towards 50 Hz as beat grows.
            const double kick = 0.5 * std::exp(-beat * 18.0) *
                                std::sin(twoPi * (50.0 + 80.0 * std::exp(-beat * 30.0)) * beat);
            // 30 ms of noise halfway between kicks, while t mod 0.5 lies in [0.25, 0.28).
            const double hat =
                std::fmod(t + 0.25, 0.5) < 0.03 ? 0.15 * (random.nextFloat() * 2.0f - 1.0f) : 0.0;
            // The chord is quiet for the first 2 s, loud from 2 s to 3 s, then off. The drums stop
            // at 3.5 s, which leaves silence until the end at 4 s.
            const double swell = t < 2.0 ? 0.1 : (t < 3.0 ? 0.45 : 0.0);
            const double chordL = std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.2 * t);
            const double chordR = std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 329.6 * t);
            const double drums = t < 3.5 ? kick + hat : 0.0;
            // This expects `into` to have at least two channels, since numChannels() is 2.
            into.setSample(0, i, static_cast<float>(drums + swell * chordL * 0.5));
            into.setSample(1, i, static_cast<float>(drums * 0.8 + swell * chordR * 0.5));
        }
    }

private:
    double sampleRate;
    juce::int64 samples;
    juce::int64 position = 0;
    // A fixed seed makes the hat noise identical on every run.
    juce::Random random{20261211};
};

} // namespace

std::unique_ptr<AudioSource> openAudioFile(const juce::File& file, const std::string& what)
{
    auto source = std::make_unique<FileSource>(file, what);
    // These checks follow the opening, so a file error or refused header is reported before a
    // channel count or rate.
    if (source->numChannels() > 2)
        throw CommandError("only mono and stereo files are supported: " +
                           file.getFullPathName().toStdString());
    // Only rates from 8 kHz to 384 kHz inclusive are accepted.
    if (source->rate() < 8000.0 || source->rate() > 384000.0)
        throw CommandError("unsupported sample rate in " + file.getFullPathName().toStdString());
    return source;
}

std::unique_ptr<AudioSource> demoSource(double rate)
{
    return std::make_unique<DemoSource>(rate);
}

FloatWavWriter::FloatWavWriter(const juce::File& target, SafeWrite::Existing existing, int numChannels,
                               double rate)
    : file(target, existing), channels(numChannels), rateHz(static_cast<juce::uint32>(std::lround(rate)))
{
    // The header is written with 0 frames so that samples start at byte 58; finish() rewrites it
    // with the real counts.
    const auto bytes = header();
    file.write(bytes.getData(), bytes.getSize());
}

juce::MemoryBlock FloatWavWriter::header() const
{
    // For example, 1000 stereo frames give 8000 data bytes, and the RIFF size below is 8000 + 58 -
    // 8 = 8050, which excludes "RIFF" and the size field itself.
    const auto dataBytes = static_cast<juce::uint32>(frames * channels * 4);
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out(bytes, false);
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(dataBytes + wavHeaderBytes - 8));
    out.write("WAVEfmt ", 8);
    // The 16 standard bytes plus the 2-byte extension size, which is written as 0 below.
    out.writeInt(18);
    out.writeShort(static_cast<short>(ieeeFloatTag));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rateHz));
    // Byte rate, e.g. 48000 Hz * 2 channels * 4 bytes = 384000.
    out.writeInt(static_cast<int>(rateHz * static_cast<juce::uint32>(channels) * 4u));
    out.writeShort(static_cast<short>(channels * 4));
    out.writeShort(32);
    out.writeShort(0); // no extension
    out.write("fact", 4);
    out.writeInt(4);
    // The fact chunk carries the frames per channel, which a non-PCM WAV is expected to have.
    out.writeInt(static_cast<int>(frames));
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    out.flush();
    return bytes;
}

void FloatWavWriter::write(const juce::AudioBuffer<float>& audio, int n)
{
    const int values = n * channels;
    // The buffer only grows, so memory is allocated only when a block is larger than any before
    // it.
    if (values > interleavedCapacity)
    {
        interleaved.allocate(static_cast<std::size_t>(values), false);
        interleavedCapacity = values;
    }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            interleaved[i * channels + c] = audio.getSample(c, i);
    // The size after this block is worked out in 64 bits and checked before anything is written,
    // so a block that would overflow the 32-bit size fields is refused whole.
    const auto bytes = static_cast<juce::uint64>(frames + n) * static_cast<juce::uint64>(channels) * 4u;
    if (bytes + wavHeaderBytes > maxWavBytes)
        throw CommandError("the output is longer than a WAV file can hold: " +
                           file.target().getFullPathName().toStdString());
    // The samples as they sit in memory: little-endian floats on every machine the plug-in runs on.
    file.write(interleaved.get(), static_cast<std::size_t>(values) * 4u);
    frames += n;
}

void FloatWavWriter::finish()
{
    const auto bytes = header();
    // The header goes back over offset 0 with the final counts before commit, so the file that
    // appears under the target name is complete.
    file.writeAt(0, bytes.getData(), bytes.getSize());
    file.commit();
}

} // namespace tzstrip
