/*
 * Implements the info command. It loads a bundle at 48 kHz with 512-sample blocks and prints one
 * JSON object describing the plug-in as a host sees it: its description, its CLAP facts when
 * hosted as a CLAP, which bus layouts it accepts, its latency, every parameter and the programs it
 * lists. Layout support is asked before the stereo layout is set and the plug-in is prepared.
 * Latency is read only after preparing and processing one silent block, so an LV2 has had the
 * chance to write its latency port. Each describe helper builds a juce::DynamicObject that the
 * returned var takes reference-counted ownership of.
 */
#include "ClapPlugin.h"
#include "Commands.h"
#include "HostedPlugin.h"
#include "shared/StoredNumber.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <iostream>

namespace tzstrip
{
namespace
{
// Only the text before the first space is parsed, so "-12.0 dB" gives -12.0. Text that does not
// parse gives a void var, which the JSON writer prints as null.
juce::var numberOrNull(const juce::String& text)
{
    const auto number =
        redodev::parseStoredNumber(text.trim().upToFirstOccurrenceOf(" ", false, false).toStdString());
    return number ? juce::var(*number) : juce::var();
}

// The path of the groups a host lists the parameter in ("Input"); empty for none.
juce::String groupPathOf(const juce::AudioProcessorParameterGroup& tree,
                         juce::AudioProcessorParameter& parameter)
{
    // A parameter directly under the tree's root belongs to no group and gives an empty string.
    juce::StringArray names;
    for (const auto* group : tree.getGroupsForParameter(&parameter))
        names.add(group->getName());
    return names.joinIntoString("/");
}

// The index is the parameter's position in getParameters(). "bypass" appears only on the bypass
// parameter. "textHalf" is the text at normalised 0.5, which is the midpoint in units only for a
// linear range.
juce::var describeParameter(int index, juce::AudioProcessorParameter& parameter, bool isBypass,
                            const juce::AudioProcessorParameterGroup& tree)
{
    auto* object = new juce::DynamicObject();
    const float defaultValue = parameter.getDefaultValue();
    object->setProperty("index", index);
    object->setProperty("id", stringIdOf(parameter));
    if (isBypass)
        object->setProperty("bypass", true);
    object->setProperty("name", parameter.getName(256));
    object->setProperty("group", groupPathOf(tree, parameter));
    object->setProperty("default", defaultValue);
    object->setProperty("defaultText", parameter.getText(defaultValue, 256));
    const auto text0 = parameter.getText(0.0f, 256);
    const auto text1 = parameter.getText(1.0f, 256);
    // A read-only meter's plain range is its normalised range; elsewhere the value texts carry the units.
    const bool meter = !parameter.isAutomatable();
    // For other parameters, "-inf dB" or a non-numeric end text comes out as null (or as whatever
    // parseStoredNumber makes of it).
    object->setProperty("min", meter ? juce::var(0.0) : numberOrNull(text0));
    object->setProperty("max", meter ? juce::var(1.0) : numberOrNull(text1));
    object->setProperty("automatable", parameter.isAutomatable());
    object->setProperty("meta", parameter.isMetaParameter());
    object->setProperty("category", static_cast<int>(parameter.getCategory()));
    object->setProperty("text0", text0);
    object->setProperty("textHalf", parameter.getText(0.5f, 256));
    object->setProperty("text1", text1);
    return object;
}

// The programs a VST3 host lists: the names in the plug-in's program lists (its IUnitInfo), which hosts and
// conformance tools read whether or not the plug-in publishes a program-change parameter.
struct ProgramLists : juce::ExtensionsVisitor
{
    juce::StringArray names;

    // queryInterface adds a reference that is released at the end; the early return happens before
    // any reference is held.
    void visitVST3Client(const VST3Client& client) override
    {
        namespace Vst = Steinberg::Vst;
        auto* component = client.getIComponentPtr();
        void* found = nullptr;
        if (component == nullptr ||
            component->queryInterface(Vst::IUnitInfo::iid, &found) != Steinberg::kResultOk ||
            found == nullptr)
            return;
        auto* units = static_cast<Vst::IUnitInfo*>(found);
        for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
        {
            // A list whose info cannot be read is skipped. Within a list, a failed getProgramName
            // leaves the zero-filled buffer, so an empty name is listed in that slot.
            Vst::ProgramListInfo info{};
            if (units->getProgramListInfo(list, info) != Steinberg::kResultOk)
                continue;
            for (Steinberg::int32 program = 0; program < info.programCount; ++program)
            {
                Vst::String128 name{};
                units->getProgramName(info.id, program, name);
                // VST3 names are UTF-16 String128 buffers, converted here to juce::String.
                names.add(juce::String(juce::CharPointer_UTF16(
                    reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
            }
        }
        units->release();
    }
};

// An LV2 host learns the latency from the plug-in's latency output port, which is written while it processes.
void playSilentBlock(juce::AudioPluginInstance& instance, int blockSize)
{
    juce::AudioBuffer<float> silence(
        std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    // AudioBuffer's contents are undefined when it is constructed, so it is cleared to make the
    // block truly silent.
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock(silence, midi);
}

// The programs a host lists: for a VST3 those of its program lists, for an LV2 its presets; a CLAP offers
// none through the extensions hosted here.
juce::StringArray programNames(juce::AudioPluginInstance& instance)
{
    if (asClap(instance) != nullptr)
        return {};
    // Anything that is neither CLAP nor LV2 is treated as a VST3 and read through the extensions
    // visitor.
    if (!isLv2(instance))
    {
        ProgramLists programs;
        instance.getExtensions(programs);
        return programs.names;
    }
    juce::StringArray names;
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        names.add(instance.getProgramName(i));
    return names;
}

juce::var describeLayout(juce::AudioPluginInstance& instance, const juce::AudioChannelSet& input,
                         const juce::AudioChannelSet& output, bool sidechain)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("input", input.getDescription());
    object->setProperty("output", output.getDescription());
    object->setProperty("sidechain", sidechain);
    // checkBusesLayoutSupported only asks; it does not change the instance's layout.
    object->setProperty("accepted", instance.checkBusesLayoutSupported(makeLayout(input, output, sidechain)));
    return object;
}
juce::var describePorts(const std::vector<ClapPort>& ports)
{
    juce::Array<juce::var> list;
    for (const auto& port : ports)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty("name", port.name);
        object->setProperty("channels", port.channels);
        object->setProperty("main", port.main);
        list.add(object);
    }
    return list;
}

// What only a CLAP host reads: the plug-in's ID, its features, its ports and how its GUI embeds.
juce::var describeClap(const ClapFacts& facts)
{
    auto* object = new juce::DynamicObject();
    // "guiX11" and the configurations are copied from facts as given, with one object per
    // configuration.
    object->setProperty("id", facts.id);
    juce::Array<juce::var> features;
    for (const auto& feature : facts.features)
        features.add(feature);
    object->setProperty("features", features);
    object->setProperty("inputPorts", describePorts(facts.inputs));
    object->setProperty("outputPorts", describePorts(facts.outputs));
    object->setProperty("guiX11", facts.x11Gui);
    juce::Array<juce::var> configurations;
    for (const auto& config : facts.configurations)
    {
        auto* described = new juce::DynamicObject();
        described->setProperty("name", config.name);
        described->setProperty("mainInputChannels", config.mainInputChannels);
        described->setProperty("mainOutputChannels", config.mainOutputChannels);
        configurations.add(described);
    }
    object->setProperty("configurations", configurations);
    return object;
}
} // namespace

int runInfo(const juce::StringArray& args)
{
    // Exactly one argument, the bundle, is accepted.
    if (args.size() != 1)
        throw CommandError("usage: tzstrip info BUNDLE");

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto loaded = loadBundle(args[0], rate, block);
    auto& instance = *loaded.instance;

    auto* info = new juce::DynamicObject();
    juce::var result(info);
    info->setProperty("name", loaded.description.name);
    info->setProperty("vendor", loaded.description.manufacturerName);
    info->setProperty("version", loaded.description.version);
    info->setProperty("category", loaded.description.category);
    if (const auto* clap = asClap(instance))
        info->setProperty("clap", describeClap(clap->facts()));

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    juce::Array<juce::var> layouts;
    // Five layouts are listed in this order: mono and stereo without a sidechain, the same two
    // with a mono sidechain, then stereo in to mono out without one.
    for (bool sidechain : {false, true})
    {
        layouts.add(describeLayout(instance, mono, mono, sidechain));
        layouts.add(describeLayout(instance, stereo, stereo, sidechain));
    }
    layouts.add(describeLayout(instance, stereo, mono, false));

    // Stereo in and out with no sidechain is set before preparing, so the latency reported is the
    // one for that layout. The result of setBusesLayout is not checked.
    instance.setBusesLayout(makeLayout(stereo, stereo, false));
    prepare(instance, rate, block);
    playSilentBlock(instance, block);
    info->setProperty("latency", instance.getLatencySamples());
    info->setProperty("layouts", layouts);

    juce::Array<juce::var> parameters;
    // The bypass parameter is matched by pointer. When the plug-in has none, the pointer is null
    // and no parameter is flagged.
    const auto* bypass = instance.getBypassParameter();
    const auto& all = instance.getParameters();
    for (int i = 0; i < all.size(); ++i)
        parameters.add(describeParameter(i, *all[i], all[i] == bypass, instance.getParameterTree()));
    info->setProperty("parameters", parameters);

    juce::Array<juce::var> programs;
    for (const auto& name : programNames(instance))
        programs.add(name);
    info->setProperty("programs", programs);
    // Resources are released only after every query that needs a prepared instance.
    instance.releaseResources();
    if (const auto* clap = asClap(instance))
        clap->requireRulesKept();

    // Errors never reach this point: they leave as CommandError, so a printed object always means
    // success.
    std::cout << juce::JSON::toString(result).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
