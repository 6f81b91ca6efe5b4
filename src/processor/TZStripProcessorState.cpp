#include "processor/TZStripProcessor.h"
#include "shared/PresetFiles.h"
#include "shared/StoredNumber.h"
#include "shared/StoredXml.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace
{
const juce::Identifier paramType("PARAM");
const juce::Identifier idAttribute("id");
const juce::Identifier valueAttribute("value");
const juce::Identifier guiScaleAttribute("guiScale");
const juce::Identifier guiScaleUserSetAttribute("guiScaleUserSet");
const juce::Identifier oversamplingAttribute("oversampling");
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"
constexpr int chunkHeaderBytes = 8;             // magic and text length
constexpr float maxGuiScale = 2.0f;

// An attribute's text as the state's tree would hold it: nothing when the element does not have it.
juce::var attributeOf(const juce::XmlElement& element, const juce::Identifier& name)
{
    return element.hasAttribute(name.toString()) ? juce::var(element.getStringAttribute(name)) : juce::var();
}
// The oversampling a stored document names, if it names one as a number: a document from before there was
// a choice names none.
std::optional<int> storedOversampling(const juce::XmlElement& element)
{
    const auto stored = redodev::storedNumber(attributeOf(element, oversamplingAttribute));
    if (!stored)
        return std::nullopt;
    constexpr double fewest = 1.0, most = 4.0;
    return omvitz::Oversampler::validFactor(static_cast<int>(std::lround(std::clamp(*stored, fewest, most))));
}
} // namespace

// The parameters a stored document sets, as the live state holds them: one PARAM for each parameter of ours
// it names, with the id and, when there is one, the value. The first PARAM naming a parameter is the one
// read; later ones naming it again are passed over. Everything else the document carries (other attributes
// and elements, parameters this version does not have) is left out, so none of it reaches a later saved
// state.
juce::ValueTree TZStripProcessor::storedParameters(const juce::XmlElement& xml) const
{
    juce::ValueTree tree(state.state.getType());
    std::set<juce::String> named;
    for (const auto* child : xml.getChildIterator())
    {
        const auto id = child->getStringAttribute(idAttribute);
        if (!child->hasTagName(paramType.toString()) || state.getParameter(id) == nullptr ||
            !named.insert(id).second)
            continue;
        juce::ValueTree param(paramType);
        param.setProperty(idAttribute, id, nullptr);
        if (child->hasAttribute(valueAttribute.toString()))
            param.setProperty(valueAttribute, child->getStringAttribute(valueAttribute), nullptr);
        tree.appendChild(param, nullptr);
    }
    return tree;
}

// The settings tree with the current parameter values flushed into it; invalid when there is none.
juce::ValueTree TZStripProcessor::copyStateForSaving()
{
    auto copy = state.copyState();
    if (copy.isValid())
        settleStoredValues(copy);
    return copy;
}

// The settings as a preset or the startup default holds them: the parameters and the oversampling.
std::unique_ptr<juce::XmlElement> TZStripProcessor::stateXml()
{
    auto copy = copyStateForSaving();
    if (!copy.isValid())
        return nullptr;
    copy.setProperty(oversamplingAttribute, oversampling(), nullptr);
    return copy.createXml();
}

// Every stored value of a parameter becomes a number before the framework reads it: the number its text
// holds, or the parameter's default when it holds none (text that is not a plain finite decimal, a value
// from a broken file, chunk or host). A PARAM without a value is left for the framework's default.
void TZStripProcessor::settleStoredValues(juce::ValueTree& tree) const
{
    for (auto child : tree)
    {
        const auto* parameter = state.getParameter(child.getProperty("id").toString());
        const auto& value = child.getProperty("value");
        if (parameter == nullptr || value.isVoid())
            continue;
        const auto number = redodev::storedNumber(value);
        child.setProperty(
            "value", number ? *number : parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
    }
}

void TZStripProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto copy = copyStateForSaving();
    if (!copy.isValid())
        return;
    copy.setProperty(guiScaleAttribute, static_cast<double>(guiScale.load()), nullptr);
    copy.setProperty(guiScaleUserSetAttribute, guiScaleUserSet.load(), nullptr);
    copy.setProperty(oversamplingAttribute, oversampling(), nullptr);
    if (const auto waiting = compare.toElement(); waiting.isValid())
        copy.appendChild(waiting, nullptr);
    if (const auto xml = copy.createXml())
        copyXmlToBinary(*xml, destData);
}

void TZStripProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restoreState(data, sizeInBytes);
}

bool TZStripProcessor::restoreState(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= chunkHeaderBytes)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != stateMagic)
        return false;
    // The length is a signed field: zero or negative means there is no text.
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return false;
    const auto available = static_cast<size_t>(sizeInBytes - chunkHeaderBytes);
    const auto xml =
        omvitz::parseStoredXml(bytes + chunkHeaderBytes, std::min(static_cast<size_t>(length), available));
    if (xml == nullptr)
        return false;

    const auto scale =
        static_cast<float>(redodev::storedNumber(attributeOf(*xml, guiScaleAttribute)).value_or(1.0));
    restoredGuiScale.exchange(scale >= 1.0f ? std::min(scale, maxGuiScale) : 1.0f);
    guiScaleUserSet.exchange(redodev::storedFlag(attributeOf(*xml, guiScaleUserSetAttribute)));
    // A session saved before there was a choice ran without oversampling: it opens as it sounded then, at
    // the cost it had then. New instances start with the recommended oversampling.
    constexpr int beforeTheChoice = 1;
    oversamplingFactor.store(storedOversampling(*xml).value_or(beforeTheChoice));
    const auto* waiting = xml->getChildByName(omvitz::CompareSlots::elementType);
    std::set<juce::String> knownControls;
    for (const auto* parameter : controlParameters())
        knownControls.insert(parameter->getParameterID());
    compare.restore(omvitz::CompareSlots::fromElement(
        waiting != nullptr ? juce::ValueTree::fromXml(*waiting) : juce::ValueTree(),
        [&knownControls](const juce::String& id) { return knownControls.count(id) > 0; }));
    replaceState(storedParameters(*xml));
    return true;
}

juce::File TZStripProcessor::startupDefaultFile()
{
    return omvitz::PresetFiles::startupDefaultFile();
}

// Scale attributes the file may carry are not read: only the host chunk restores the window size.
void TZStripProcessor::loadStartupDefault()
{
    const auto xml = omvitz::parseStoredXml(startupDefaultFile());
    if (xml == nullptr)
        return;
    if (const auto factor = storedOversampling(*xml))
        oversamplingFactor.store(*factor);
    replaceState(storedParameters(*xml));
}

void TZStripProcessor::saveStartupDefault()
{
    if (const auto xml = stateXml())
        omvitz::PresetFiles::write(*xml, startupDefaultFile());
}

void TZStripProcessor::savePreset(const juce::String& typedName)
{
    const auto file = omvitz::PresetFiles::presetFor(typedName);
    if (file == juce::File())
        return;
    if (const auto xml = stateXml())
        omvitz::PresetFiles::write(*xml, file);
}

void TZStripProcessor::loadPreset(const juce::File& preset)
{
    const auto xml = omvitz::parseStoredXml(preset);
    if (xml == nullptr)
        return;
    // A preset that names no oversampling leaves it as it is.
    if (const auto factor = storedOversampling(*xml))
        setOversampling(*factor);
    auto tree = storedParameters(*xml);
    settleStoredValues(tree);
    omvitz::Setting target;
    for (auto* parameter : controlParameters())
    {
        const auto child = tree.getChildWithProperty(idAttribute, parameter->getParameterID());
        if (!child.isValid())
            continue;
        // A value the file leaves out is the parameter's default, as when a state is replaced.
        const auto& value = child.getProperty(valueAttribute);
        target[parameter->getParameterID()] = value.isVoid()
                                                  ? parameter->convertFrom0to1(parameter->getDefaultValue())
                                                  : static_cast<float>(value);
    }
    applySetting("Preset " + omvitz::PresetFiles::displayName(preset), target);
}

// A stored state may list only some parameters: the others keep their current values rather than
// falling back to their defaults. The tree holds PARAMs alone, as storedParameters gives them: the live
// state holds the active setting only, and a comparison's waiting setting lives in `compare`.
void TZStripProcessor::replaceState(juce::ValueTree tree)
{
    settleStoredValues(tree);
    for (auto* parameter : getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || tree.getChildWithProperty(idAttribute, ranged->getParameterID()).isValid())
            continue;
        juce::ValueTree child(paramType);
        child.setProperty(idAttribute, ranged->getParameterID(), nullptr);
        child.setProperty(valueAttribute, ranged->convertFrom0to1(ranged->getValue()), nullptr);
        tree.appendChild(child, nullptr);
    }
    state.replaceState(tree);
}
