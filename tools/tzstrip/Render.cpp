/*
 * Implements the render command: it parses its options, opens the input audio (or a generated demo
 * when none is named) and an optional key file, loads the plug-in bundle and sets its layout,
 * state, preset, oversampling, parameter settings and host bypass in that order, then feeds the
 * audio through it block by block into a float WAV file. Blocks are cut short where a bypass
 * switch falls, so each flip lands on its exact sample. Input and output levels are measured
 * around each processBlock call, and a JSON report with levels, timing, memory and, for a CLAP,
 * received meters and host findings is printed on standard output.
 */
#include "AudioStreams.h"
#include "ClapPlugin.h"
#include "Commands.h"
#include "HostedPlugin.h"
#include "SafeWrite.h"
#include "State.h"
#include "shared/StoredNumber.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace tzstrip
{
namespace
{
constexpr double defaultRate = 48000.0;
constexpr int defaultBlock = 512;
constexpr int maxBlock = 65536;

// One run's settings as parsed from the command line; an empty string means the option was not
// given.
struct RenderOptions
{
    juce::String bundle;
    juce::String input;
    juce::String output;
    juce::String key;
    juce::String state;     // a state file of the plug-in's format applied before the settings
    juce::String preset;    // a strip preset file applied after the state
    juce::String saveState; // where the state goes after processing
    std::vector<std::pair<juce::String, juce::String>> settings; // ID and value, applied in the order given
    std::optional<double> rate;
    std::optional<int> oversampling; // set through the state after the state file and the preset
    int block = defaultBlock;
    bool mono = false;
    bool quiet = false;                 // no progress display
    bool overwrite = false;             // the demo may replace an existing file
    bool bypassed = false;              // the host's bypass at the start
    std::vector<double> bypassSwitches; // seconds at which the host flips its bypass
};

// Accepts only 1 to 9 decimal digits, so signs, spaces and "1e3" are refused and the value always
// fits an int: "384000" passes, "1000000000" does not.
int parseInt(const juce::String& text, const char* what)
{
    constexpr int mostDigits = 9; // beyond that it is out of every range here, and would overflow an int
    if (text.isEmpty() || text.length() > mostDigits || !text.containsOnly("0123456789"))
        throw CommandError(std::string("not a whole number of at most 9 digits for ") + what + ": " +
                           text.toStdString());
    return text.getIntValue();
}

juce::File fileFor(const juce::String& path)
{
    // Relative paths are resolved against the working directory; absolute ones stand as given.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

RenderOptions parseRenderArgs(const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;
    // Options and positional arguments may come in any order; an option that takes a value reads
    // it through walk.valueOf(arg).
    for (Arguments walk(args); walk.more();)
    {
        const auto arg = walk.next();
        const auto next = [&] { return walk.valueOf(arg); };
        // Repeated --set and --bypass-at accumulate; any other repeated option keeps its last
        // value.
        if (arg == "--set")
            options.settings.push_back(parseSetting(next()));
        else if (arg == "--key")
            options.key = next();
        else if (arg == "--state")
            options.state = next();
        else if (arg == "--preset")
            options.preset = next();
        else if (arg == "--save-state")
            options.saveState = next();
        else if (arg == "--rate")
        {
            const int rate = parseInt(next(), "--rate");
            if (rate < 8000 || rate > 384000)
                throw CommandError("--rate must be between 8000 and 384000 Hz");
            options.rate = rate;
        }
        else if (arg == "--block")
        {
            options.block = parseInt(next(), "--block");
            if (options.block < 1 || options.block > maxBlock)
                throw CommandError("--block must be between 1 and " + std::to_string(maxBlock));
        }
        else if (arg == "--oversampling")
        {
            const int factor = parseInt(next(), "--oversampling");
            if (factor != 1 && factor != 2 && factor != 4)
                throw CommandError("--oversampling must be 1, 2 or 4");
            options.oversampling = factor;
        }
        else if (arg == "--mono")
            options.mono = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--overwrite")
            options.overwrite = true;
        else if (arg == "--bypass")
            options.bypassed = true;
        else if (arg == "--bypass-at")
        {
            const auto seconds = redodev::parseStoredNumber(next().toStdString());
            if (!seconds || *seconds < 0.0)
                throw CommandError("--bypass-at takes a time in seconds, 0 or more");
            options.bypassSwitches.push_back(*seconds);
        }
        else if (arg.startsWith("--"))
            throw CommandError("unknown option " + arg.toStdString());
        else
            positional.add(arg);
    }
    // Two positionals mean BUNDLE OUT.wav with the demo source; three put IN.wav in the middle, as
    // in "render a.vst3 in.wav out.wav".
    if (positional.size() < 2 || positional.size() > 3)
        throw CommandError("usage: tzstrip render BUNDLE [IN.wav] OUT.wav [options]");
    options.bundle = positional[0];
    options.output = positional[positional.size() - 1];
    if (positional.size() == 3)
        options.input = positional[1];
    // Both paths are resolved first, so a relative and an absolute name for the same file are
    // caught too.
    if (options.saveState.isNotEmpty() && fileFor(options.saveState) == fileFor(options.output))
        throw CommandError("the output and --save-state name the same file");
    return options;
}

// Levels over the finite samples, with the others (NaN, infinities) counted apart: a level is -200 dB for
// silence and void (null in the report) when there is no finite sample at all.
struct Levels
{
    static constexpr double silenceDb = -200.0;
    float peak = 0.0f;
    double sum = 0.0;
    juce::int64 finite = 0;
    juce::int64 nonFinite = 0;

    // Only the first `channels` channels are measured, so a sidechain channel in the same buffer
    // is left out.
    void add(const juce::AudioBuffer<float>& buffer, int channels)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample(c, i);
                if (!std::isfinite(x))
                {
                    ++nonFinite;
                    continue;
                }
                peak = std::max(peak, std::abs(x));
                // Squares are summed in double, which keeps precision over many millions of
                // samples.
                sum += double(x) * x;
                ++finite;
            }
    }
    juce::var peakDb() const { return decibels(peak > 0.0f ? 20.0 * std::log10(peak) : silenceDb); }
    juce::var rmsDb() const
    {
        // Mean square in decibels: a constant 0.5 signal gives sum / finite = 0.25 and 10 *
        // log10(0.25) ≈ -6.02 dB, the same as its peak.
        return decibels(sum > 0.0 ? 10.0 * std::log10(sum / double(finite)) : silenceDb);
    }
    juce::var decibels(double db) const { return finite > 0 ? juce::var(db) : juce::var(); }
};

// The mean of a buffer's channels into one channel of another.
void mixToMono(const juce::AudioBuffer<float>& from, juce::AudioBuffer<float>& into, int channel, int count)
{
    // Channel 0 is copied, the rest added, then all of it scaled by 1 / channels: stereo with L =
    // 1 and R = 0 gives 0.5.
    const int channels = from.getNumChannels();
    into.copyFrom(channel, 0, from, 0, 0, count);
    for (int c = 1; c < channels; ++c)
        into.addFrom(channel, 0, from, c, 0, count);
    into.applyGain(channel, 0, count, 1.0f / static_cast<float>(channels));
}

// The sample positions of the bypass switches, in order; throws CommandError for one past the input's end.
std::vector<juce::int64> switchPositions(const std::vector<double>& seconds, double rate, juce::int64 length)
{
    std::vector<juce::int64> positions;
    for (const double s : seconds)
    {
        // Seconds are rounded to the nearest sample: 0.5 s at 48000 Hz is position 24000.
        const auto at = static_cast<juce::int64>(std::llround(s * rate));
        if (at >= length)
            throw CommandError("--bypass-at " + juce::String(s).toStdString() + " is past the input's end (" +
                               juce::String(static_cast<double>(length) / rate).toStdString() + " s)");
        positions.push_back(at);
    }
    // Sorted so the render loop can walk them with one iterator whatever order they were given in;
    // equal positions stay as duplicates and flip the bypass twice.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Progress on standard error while rendering, when it is a terminal: the share done and the speed as a
// multiple of real time, refreshed a few times a second.
class Progress
{
public:
    Progress(bool shown, juce::int64 total, double rate) : show(shown), length(total), sampleRate(rate) {}

    void update(juce::int64 done)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // At most one line every 250 ms; lastShown starts at the start time, so nothing is drawn
        // in the first quarter second.
        if (!show || now - lastShown < 250.0)
            return;
        lastShown = now;
        // The share is a whole percent of samples done; "\r" redraws the same line and the
        // trailing spaces cover what a longer previous line left.
        std::cerr << "\rrendering " << (length > 0 ? 100 * done / length : 100) << " %, "
                  << juce::String(speed(done), 1) << "x real time   " << std::flush;
    }

    void end(juce::int64 done)
    {
        if (show)
            std::cerr << "\rrendered 100 %, " << juce::String(speed(done), 1) << "x real time   "
                      << std::endl;
    }

    double seconds() const { return (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0; }
    double speed(juce::int64 done) const
    {
        // Audio seconds over wall-clock seconds: 480000 samples at 48000 Hz rendered in 2 s is 5x
        // real time.
        return seconds() > 0.0 ? static_cast<double>(done) / sampleRate / seconds() : 0.0;
    }

private:
    bool show;
    juce::int64 length;
    double sampleRate;
    double started = juce::Time::getMillisecondCounterHiRes();
    double lastShown = started;
};

// The meters as the plug-in sent them to the host: a CLAP's read-only parameter values after the last block,
// by their IDs, as values and as the plug-in's texts. The other formats' hosting here does not receive them,
// so they have none.
juce::var receivedMeters(juce::AudioPluginInstance& plugin)
{
    auto* clap = asClap(plugin);
    if (clap == nullptr)
        return {};
    const auto received = clap->receivedReadOnlyValues();
    auto* meters = new juce::DynamicObject();
    juce::var result(meters);
    for (auto* parameter : plugin.getParameters())
    {
        const auto& hosted = static_cast<const ClapPlugin::Parameter&>(*parameter);
        const auto value = received.find(hosted.clapId());
        const auto id = stringIdOf(*parameter);
        // Parameters with no received value or no string ID are skipped; the value is reported as
        // received, and its text comes through the parameter's normalised form of it.
        if (value == received.end() || id.isEmpty())
            continue;
        auto* meter = new juce::DynamicObject();
        meter->setProperty("value", value->second);
        meter->setProperty("text", parameter->getText(hosted.normalisedOf(value->second), 64));
        meters->setProperty(id, meter);
    }
    return result;
}

long peakMemoryKb()
{
    rusage usage{};
    // Peak resident set size of this process as getrusage reports it, or 0 when the call fails.
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}
} // namespace

int runRender(const juce::StringArray& args)
{
    const auto options = parseRenderArgs(args);

    // Without IN.wav the demo is generated at --rate or 48000 Hz; with one, the file sets the rate
    // and --rate may only confirm it, within 0.5 Hz.
    auto input = options.input.isEmpty() ? demoSource(options.rate.value_or(defaultRate))
                                         : openAudioFile(fileFor(options.input), "audio file");
    const double rate = input->rate();
    if (options.rate && std::abs(*options.rate - rate) > 0.5)
        throw CommandError(
            "--rate differs from the input file's rate; the file is processed at its own rate");
    const int inputChannels = input->numChannels();
    // --mono folds the input to one channel; otherwise the plug-in gets as many channels as the
    // file has.
    const int channels = options.mono ? 1 : inputChannels;
    const juce::int64 length = input->length();
    std::unique_ptr<AudioSource> key;
    if (options.key.isNotEmpty())
    {
        key = openAudioFile(fileFor(options.key), "key file");
        // The key must match the input sample for sample, since its blocks are read in step with
        // the input's.
        if (std::abs(key->rate() - rate) > 0.5 || key->length() != length)
            throw CommandError("the key file must have the input's sample rate and length");
    }

    auto loaded = loadBundle(options.bundle, rate, options.block);
    auto& plugin = *loaded.instance;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // An LV2 or CLAP plug-in has every port connected: without a key file its sidechain gets silence.
    const bool sidechain = key != nullptr || isLv2(plugin) || asClap(plugin) != nullptr;
    if (!plugin.setBusesLayout(makeLayout(set, set, sidechain)))
        throw CommandError("the plug-in refused the " + set.getDescription().toStdString() + " layout");

    // The order sets precedence: the state file first, then the preset over it, then
    // --oversampling, then each --set in the order given, so a later source wins for the same
    // value.
    if (options.state.isNotEmpty())
        loadStateFile(plugin, fileFor(options.state));
    if (options.preset.isNotEmpty())
        applyStripPreset(plugin, fileFor(options.preset));
    if (options.oversampling)
        setOversampling(plugin, *options.oversampling);
    for (const auto& [id, value] : options.settings)
        setParameter(plugin, id, value);
    auto* bypass = plugin.getBypassParameter();
    // Bypass options need the host bypass parameter; without them, a plug-in lacking one still
    // renders.
    if (bypass == nullptr && (options.bypassed || !options.bypassSwitches.empty()))
        throw CommandError("the plug-in has no bypass parameter");
    bool bypassed = options.bypassed;
    // Set explicitly after every setting above, so the render starts in the position --bypass asks
    // for.
    if (bypass != nullptr)
        bypass->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);

    const auto switchAt = switchPositions(options.bypassSwitches, rate, length);
    auto nextSwitch = switchAt.begin();
    // Only the demo's output, which names one file, must be new unless --overwrite says otherwise.
    const bool mayReplace = options.input.isNotEmpty() || options.overwrite;
    FloatWavWriter writer(fileFor(options.output),
                          mayReplace ? SafeWrite::Existing::replace : SafeWrite::Existing::keep, channels,
                          rate);
    std::optional<SafeWrite> stateFile;
    if (options.saveState.isNotEmpty())
        stateFile.emplace(fileFor(options.saveState));
    // Non-realtime mode and prepare come after the layout and settings, with the rate used and the
    // largest block the loop will pass.
    plugin.setNonRealtime(true);
    prepare(plugin, rate, options.block);

    // One extra channel after the main ones carries the sidechain: stereo with a key makes a
    // 3-channel buffer, with the key at index 2.
    const int bufferChannels = channels + (sidechain ? 1 : 0);
    juce::AudioBuffer<float> block(bufferChannels, options.block);
    juce::AudioBuffer<float> inputBlock(inputChannels, options.block);
    juce::AudioBuffer<float> keyBlock(key != nullptr ? key->numChannels() : 0, options.block);
    juce::MidiBuffer midi;
    Levels in, out;
    Progress progress(!options.quiet && ::isatty(STDERR_FILENO) != 0, length, rate);
    // n is set inside the body and added to start after each block, so start walks 0, n1, n1 + n2
    // and so on up to length.
    for (juce::int64 start = 0, n = 0; start < length; start += n)
    {
        // Every switch at or before this block's start is applied first; two switches on the same
        // sample cancel, and one at 0 flips the starting state.
        for (; nextSwitch != switchAt.end() && *nextSwitch <= start; ++nextSwitch)
        {
            bypassed = !bypassed;
            bypass->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
        }
        // A block ends where the bypass flips, so the host's change lands on its sample.
        n = std::min<juce::int64>(options.block, length - start);
        if (nextSwitch != switchAt.end())
            n = std::min(n, *nextSwitch - start);
        const int count = static_cast<int>(n);

        // A view over the preallocated channels, shortened to count samples, so a short last block
        // needs no new buffer.
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), bufferChannels, count);
        input->read(inputBlock, count);
        if (channels < inputChannels) // --mono
            mixToMono(inputBlock, view, 0, count);
        else
            for (int c = 0; c < channels; ++c)
                view.copyFrom(c, 0, inputBlock, c, 0, count);
        if (key != nullptr)
        {
            key->read(keyBlock, count);
            mixToMono(keyBlock, view, channels, count);
        }
        else if (sidechain)
            view.clear(channels, 0, count);
        // processBlock works in place, so the input is measured just before it and the output just
        // after, on the main channels only.
        in.add(view, channels);
        plugin.processBlock(view, midi);
        out.add(view, channels);
        writer.write(view, count);
        progress.update(start + n);
    }
    plugin.releaseResources();
    const auto meters = receivedMeters(plugin);
    if (stateFile)
    {
        const auto saved = saveState(plugin);
        // The state is handed to its SafeWrite here but committed only after writer.finish, so a
        // failure while finishing the WAV leaves the state file uncommitted too.
        stateFile->write(saved.getData(), saved.getSize());
    }
    // A CLAP that broke a host's rules would fail in a strict host: nothing is written.
    if (const auto* clap = asClap(plugin))
        clap->requireRulesKept();
    writer.finish();
    if (stateFile)
        stateFile->commit();
    progress.end(length);

    // The report is one JSON object on one line of standard output; levels are null when no finite
    // sample was seen, and meters appear only for a CLAP.
    auto* report = new juce::DynamicObject();
    juce::var result(report);
    report->setProperty("output", fileFor(options.output).getFullPathName());
    report->setProperty("rate", rate);
    report->setProperty("channels", channels);
    report->setProperty("samples", length);
    report->setProperty("inPeakDb", in.peakDb());
    report->setProperty("inRmsDb", in.rmsDb());
    report->setProperty("outPeakDb", out.peakDb());
    report->setProperty("outRmsDb", out.rmsDb());
    report->setProperty("inNonFinite", in.nonFinite);
    report->setProperty("outNonFinite", out.nonFinite);
    report->setProperty("seconds", progress.seconds());
    report->setProperty("realTime", progress.speed(length));
    report->setProperty("peakMemoryKb", static_cast<juce::int64>(peakMemoryKb()));
    if (!meters.isVoid())
        report->setProperty("meters", meters);
    if (const auto* clap = asClap(plugin))
        report->setProperty("host", clap->hostReport());
    std::cout << juce::JSON::toString(result).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
