#include "HostedPlugin.h"

#include "ClapPlugin.h"
#include "dsp/ControlTable.h"
#include "shared/StoredNumber.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wpedantic", "-Wshadow")
#include <lilv/lilv.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cmath>
#include <limits>
#include <map>

namespace tzstrip
{
namespace
{
constexpr const char* vst3Extension = ".vst3";
constexpr const char* lv2Extension = ".lv2";
constexpr const char* clapExtension = ".clap";
// The LV2 client names a parameter "<plug-in URI>:<string ID>".
constexpr const char* lv2ParameterSeparator = ":";
constexpr const char* lv2PathSeparator = ":";

struct WorldDeleter
{
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};
using World = std::unique_ptr<LilvWorld, WorldDeleter>;

struct NodeDeleter
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

juce::File fileOf(const LilvNode* fileUri)
{
    char* path = lilv_file_uri_parse(lilv_node_as_uri(fileUri), nullptr);
    const juce::File file(juce::String::fromUTF8(path));
    lilv_free(path);
    return file;
}

// The URI of the first plug-in a bundle declares, read by a world that knows that bundle only.
juce::String pluginUriIn(const juce::File& bundle)
{
    const World world(lilv_world_new());
    const auto folder = juce::File::addTrailingSeparator(bundle.getFullPathName());
    const Node bundleUri(lilv_new_file_uri(world.get(), nullptr, folder.toRawUTF8()));
    lilv_world_load_bundle(world.get(), bundleUri.get());
    const auto* plugins = lilv_world_get_all_plugins(world.get());
    const auto first = lilv_plugins_begin(plugins);
    if (lilv_plugins_is_end(plugins, first))
        throw CommandError("not a loadable LV2 bundle: " + bundle.getFullPathName().toStdString());
    return juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, first))));
}

// LV2 hosts know a plug-in by its URI and take the first bundle on their search path that declares it.
juce::File bundleTakenFor(const juce::String& uri, const juce::String& searchPath)
{
    const World world(lilv_world_new());
    const Node path(lilv_new_string(world.get(), searchPath.toRawUTF8()));
    lilv_world_set_option(world.get(), LILV_OPTION_LV2_PATH, path.get());
    lilv_world_load_all(world.get());
    const Node pluginUri(lilv_new_uri(world.get(), uri.toRawUTF8()));
    const auto* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), pluginUri.get());
    return plugin != nullptr ? fileOf(lilv_plugin_get_bundle_uri(plugin)) : juce::File();
}

LoadedPlugin createInstance(std::unique_ptr<juce::AudioPluginFormat> format,
                            const juce::String& fileOrIdentifier, const juce::File& bundle, double sampleRate,
                            int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, fileOrIdentifier);
    if (found.isEmpty())
        throw CommandError("not a loadable " + format->getName().toStdString() +
                           " bundle: " + bundle.getFullPathName().toStdString());

    LoadedPlugin loaded;
    loaded.description = *found[0];
    juce::String error;
    loaded.instance = format->createInstanceFromDescription(loaded.description, sampleRate, blockSize, error);
    if (loaded.instance == nullptr)
        throw CommandError("the plug-in in " + bundle.getFullPathName().toStdString() +
                           " could not be created: " + error.toStdString());
    loaded.format = std::move(format);
    return loaded;
}

// JUCE's LV2 host queues every event the plug-in writes to its output port (the meters' values, every block)
// for the plug-in's UI, and only a timer on the message thread empties that queue. When the audio is
// processed on the message thread itself, as render does, the timer never gets its turn and the queue grows
// by every block for as long as the render lasts. The host asks its play head for the position once at the
// start of every block it processes, so this play head, which has no transport to tell of, runs the timers
// that are due there and then when it is asked on the message thread, as the message loop would have run
// them.
class DueTimersEachBlock final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::Timer::callPendingTimersSynchronously();
        return {};
    }
};

// The JUCE host searches its default folders first and then the bundle's own folder; it must find this
// bundle, not another copy of the plug-in installed there.
LoadedPlugin loadLv2(const juce::File& bundle, double sampleRate, int blockSize)
{
    const auto uri = pluginUriIn(bundle);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    const auto folder = bundle.getParentDirectory().getFullPathName();
    const auto taken =
        bundleTakenFor(uri, format->getDefaultLocationsToSearch().toStringWithSeparator(lv2PathSeparator) +
                                lv2PathSeparator + folder);
    if (taken != bundle)
        throw CommandError(uri.toStdString() + " is also installed in " +
                           taken.getFullPathName().toStdString() + ", which LV2 hosts load instead of " +
                           bundle.getFullPathName().toStdString());
    format->searchPathsForPlugins(juce::FileSearchPath(folder), false, false);
    auto loaded = createInstance(std::move(format), uri, bundle, sampleRate, blockSize);
    static DueTimersEachBlock dueTimers; // stateless, and outlives every instance
    loaded.instance->setPlayHead(&dueTimers);
    return loaded;
}

// The VST3 wrapper numbers a parameter with the hash of its string ID, top bit cleared.
juce::uint32 vst3ParamIdFor(const char* id)
{
    return static_cast<juce::uint32>(juce::String(id).hashCode()) & 0x7fffffffu;
}

const juce::StringArray& ourIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray all;
        for (const char* id : omvitz::controlIds)
            all.add(id);
        for (const char* id : omvitz::meterIds)
            all.add(id);
        return all;
    }();
    return ids;
}

bool isOurId(const juce::String& id)
{
    return ourIds().contains(id);
}

// The CLAP wrapper numbers a parameter with the whole hash of its string ID.
juce::uint32 clapParamIdFor(const char* id)
{
    return static_cast<juce::uint32>(juce::String(id).hashCode());
}

using IdsByNumber = std::map<juce::uint32, juce::String>;

IdsByNumber idsNumberedBy(juce::uint32 (*number)(const char*))
{
    IdsByNumber m;
    for (const auto& id : ourIds())
        m[number(id.toRawUTF8())] = id;
    return m;
}

juce::String idNumbered(const IdsByNumber& ids, const juce::String& number)
{
    const auto it = ids.find(static_cast<juce::uint32>(number.getLargeIntValue()));
    return it != ids.end() ? it->second : juce::String();
}
float normalisedFor(juce::AudioProcessorParameter& parameter, const juce::String& id,
                    const juce::String& value)
{
    if (!parameter.isAutomatable())
        throw CommandError(id.toStdString() + " is a read-only meter");
    const int steps = parameter.getNumSteps();
    if (parameter.isDiscrete() && steps >= 2 && steps < 64)
    {
        for (int i = 0; i < steps; ++i)
        {
            const float normalised = static_cast<float>(i) / static_cast<float>(steps - 1);
            if (value == juce::String(i) || value.equalsIgnoreCase(parameter.getText(normalised, 64)))
                return normalised;
        }
        juce::StringArray allowed;
        for (int i = 0; i < steps; ++i)
            allowed.add(juce::String(i) + " (" + parameter.getText(float(i) / float(steps - 1), 64) + ")");
        throw CommandError("value out of range for " + id.toStdString() + ": " + value.toStdString() +
                           "; use one of " + allowed.joinIntoString(", ").toStdString());
    }

    // A range's end is the number its text starts with; a fader whose stop mutes reads "-inf" there, and
    // takes "-inf" for it.
    const auto endOf = [&parameter](float normalised)
    {
        const auto text = parameter.getText(normalised, 64).trim();
        if (text.startsWithIgnoreCase("-inf"))
            return -std::numeric_limits<double>::infinity();
        return redodev::parseLeadingNumber(text.toStdString()).value_or(0.0);
    };
    const double lowest = endOf(0.0f), highest = endOf(1.0f);
    if (std::isinf(lowest) && value.trim().equalsIgnoreCase("-inf"))
        return 0.0f;
    const auto number = redodev::parseStoredNumber(value.toStdString());
    if (!number)
        throw CommandError("not a number for " + id.toStdString() + ": " + value.toStdString());
    const double v = *number;
    const double span = std::isfinite(lowest) ? highest - lowest : highest;
    const double tolerance = 1e-6 * std::abs(span) + 0.005;
    if (v < lowest - tolerance || v > highest + tolerance)
        throw CommandError("value out of range for " + id.toStdString() + ": " + value.toStdString() + " (" +
                           juce::String(lowest).toStdString() + " to " + juce::String(highest).toStdString() +
                           ")");
    return parameter.getValueForText(value);
}
} // namespace

LoadedPlugin loadBundle(const juce::String& bundlePath, double sampleRate, int blockSize)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
    if (!bundle.exists())
        throw CommandError("no plug-in bundle at " + bundle.getFullPathName().toStdString());
    if (bundle.hasFileExtension(lv2Extension))
        return loadLv2(bundle, sampleRate, blockSize);
    if (bundle.hasFileExtension(vst3Extension))
        return createInstance(std::make_unique<juce::VST3PluginFormat>(), bundle.getFullPathName(), bundle,
                              sampleRate, blockSize);
    if (bundle.hasFileExtension(clapExtension))
    {
        LoadedPlugin loaded;
        loaded.instance = ClapPlugin::open(bundle, sampleRate, blockSize);
        loaded.description = loaded.instance->getPluginDescription();
        return loaded;
    }
    throw CommandError("not a .vst3, .lv2 or .clap plug-in: " + bundle.getFullPathName().toStdString());
}

bool isLv2(const juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == juce::LV2PluginFormat::getFormatName();
}

ClapPlugin* asClap(juce::AudioPluginInstance& instance)
{
    return dynamic_cast<ClapPlugin*>(&instance);
}

juce::String stringIdOf(const juce::AudioProcessorParameter& parameter)
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter);
    if (hosted == nullptr)
        return {};
    const auto hostId = hosted->getParameterID();
    if (hostId.contains(lv2ParameterSeparator))
    {
        const auto id = hostId.fromLastOccurrenceOf(lv2ParameterSeparator, false, false);
        return isOurId(id) ? id : juce::String();
    }
    static const auto vst3Ids = idsNumberedBy(vst3ParamIdFor);
    static const auto clapIds = idsNumberedBy(clapParamIdFor);
    const bool clap = dynamic_cast<const ClapPlugin::Parameter*>(&parameter) != nullptr;
    return idNumbered(clap ? clapIds : vst3Ids, hostId);
}

void prepare(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    constexpr int settleMs = 50;
    instance.prepareToPlay(sampleRate, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(settleMs);
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& id)
{
    for (auto* parameter : instance.getParameters())
        if (stringIdOf(*parameter) == id)
            return parameter;
    return nullptr;
}

juce::AudioProcessor::BusesLayout makeLayout(const juce::AudioChannelSet& input,
                                             const juce::AudioChannelSet& output, bool sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(input);
    layout.inputBuses.add(sidechain ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add(output);
    return layout;
}

void setParameter(juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& value)
{
    auto* parameter = findParameter(instance, id);
    if (parameter == nullptr)
        throw CommandError("unknown parameter ID: " + id.toStdString());
    parameter->setValueNotifyingHost(normalisedFor(*parameter, id, value));
}

std::pair<juce::String, juce::String> parseSetting(const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf("=", false, false).trim();
    if (!setting.contains("=") || id.isEmpty())
        throw CommandError("--set takes ID=VALUE, not " + setting.toStdString());
    return {id, setting.fromFirstOccurrenceOf("=", false, false).trim()};
}

} // namespace tzstrip
