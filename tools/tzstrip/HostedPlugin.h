#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace tzstrip
{

// A failure the command reports in one line before exiting with a non-zero status.
struct CommandError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class ClapPlugin;

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginFormat>
        format; // outlives the instance, which may still use it; none for a CLAP
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Loads the first plug-in class of a .vst3 bundle, the plug-in of a .lv2 bundle or the first plug-in of a
// .clap file, as a DAW would; the extension chooses the format. Throws CommandError when it can't.
LoadedPlugin loadBundle(const juce::String& bundlePath, double sampleRate, int blockSize);

// True when the instance is hosted as an LV2 plug-in.
bool isLv2(const juce::AudioPluginInstance& instance);

// The instance as a hosted CLAP, or nullptr for the other formats.
ClapPlugin* asClap(juce::AudioPluginInstance& instance);

// Our string ID of a hosted parameter: the end of its LV2 URI, or recovered from the VST3 parameter number
// the wrapper derives from it; empty when it is none of ours (a wrapper's own bypass, for example).
juce::String stringIdOf(const juce::AudioProcessorParameter& parameter);

// Prepares the plug-in and lets the host side take in what the plug-in reported while preparing (its
// latency arrives as an asynchronous restart request on the message thread).
void prepare(juce::AudioPluginInstance& instance, double sampleRate, int blockSize);

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& id);

// A command's arguments walked in order: options, their values and positional arguments.
class Arguments
{
public:
    explicit Arguments(const juce::StringArray& all) : args(all) {}
    bool more() const { return at < args.size(); }
    juce::String next() { return args[at++]; }
    // The value after an option; throws CommandError when there is none.
    juce::String valueOf(const juce::String& option)
    {
        if (!more())
            throw CommandError(option.toStdString() + " needs a value");
        return next();
    }

private:
    const juce::StringArray& args;
    int at = 0;
};

// "ID=VALUE" as given to --set, split and trimmed; throws CommandError for anything else.
std::pair<juce::String, juce::String> parseSetting(const juce::String& setting);

// Sets a parameter by its ID from a value in its own units (dB, Hz, ms, ratio; 0 or 1; a choice's index or
// name); throws CommandError for an unknown ID, a read-only meter or a value out of range.
void setParameter(juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& value);

juce::AudioProcessor::BusesLayout makeLayout(const juce::AudioChannelSet& input,
                                             const juce::AudioChannelSet& output, bool sidechain);

} // namespace tzstrip
