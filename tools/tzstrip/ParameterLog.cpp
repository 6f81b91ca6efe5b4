/*
 * Listens to the hosted plug-in's parameter callbacks and records those of its own controls as
 * JSON-ready objects, interleaved with the step and mark entries the caller adds. The constructor
 * maps each parameter index once to its string ID, or to an empty string for parameters outside
 * omvitz::controlIds, and every callback and values() filter through that map. Entries go through
 * add, which holds the mutex, so callbacks from any thread and events() see one consistent list.
 */
#include "ParameterLog.h"

#include "HostedPlugin.h"
#include "dsp/ControlTable.h"

namespace tzstrip
{
namespace
{
// The plug-in prints its values with two decimals; this leaves room for a unit or a choice's name.
constexpr int textLength = 64;

// A linear search of the control ID table, run once per parameter at construction only.
bool isControlId(const juce::String& id)
{
    for (const char* control : omvitz::controlIds)
        if (id == control)
            return true;
    return false;
}

juce::DynamicObject::Ptr entryOf(const char* event, const juce::String& id)
{
    juce::DynamicObject::Ptr entry(new juce::DynamicObject());
    entry->setProperty("event", event);
    entry->setProperty("id", id);
    return entry;
}

void addValueAndText(juce::DynamicObject& to, const juce::AudioProcessorParameter& parameter, float value)
{
    to.setProperty("value", value);
    to.setProperty("text", parameter.getText(value, textLength));
}
} // namespace

ParameterLog::ParameterLog(juce::AudioPluginInstance& p) : plugin(p)
{
    for (const auto* parameter : plugin.getParameters())
    {
        const auto id = stringIdOf(*parameter);
        // One entry per parameter, so this array's indices match the plug-in's parameter indices
        // that the callbacks pass in.
        controlIdsByIndex.add(isControlId(id) ? id : juce::String());
    }
    plugin.addListener(this);
}

ParameterLog::~ParameterLog()
{
    plugin.removeListener(this);
}

void ParameterLog::step(int number, const juce::String& action)
{
    // Step entries carry "step" and "action" instead of an "event" property.
    juce::DynamicObject::Ptr entry(new juce::DynamicObject());
    entry->setProperty("step", number);
    entry->setProperty("action", action);
    add(entry);
}

void ParameterLog::mark(const juce::String& name)
{
    juce::DynamicObject::Ptr entry(new juce::DynamicObject());
    entry->setProperty("event", "mark");
    entry->setProperty("name", name);
    add(entry);
}

juce::var ParameterLog::events() const
{
    const std::lock_guard<std::mutex> held(lock);
    // The entries are copied into the returned var while the lock is held, so later callbacks do
    // not change what the caller holds.
    return entries;
}

juce::var ParameterLog::values() const
{
    // Values are read from the plug-in at the time of the call, not from logged entries; each text
    // is the plug-in's own for the current normalised value.
    juce::DynamicObject::Ptr all(new juce::DynamicObject());
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (controlIdsByIndex[i].isEmpty())
            continue;
        juce::DynamicObject::Ptr reading(new juce::DynamicObject());
        addValueAndText(*reading, *parameters[i], parameters[i]->getValue());
        all->setProperty(controlIdsByIndex[i], reading.get());
    }
    return all.get();
}

void ParameterLog::add(juce::DynamicObject::Ptr entry)
{
    const std::lock_guard<std::mutex> held(lock);
    entries.add(entry.get());
}

void ParameterLog::gesture(int index, const char* event)
{
    if (controlIdsByIndex[index].isNotEmpty())
        add(entryOf(event, controlIdsByIndex[index]));
}

void ParameterLog::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    if (controlIdsByIndex[index].isEmpty())
        return;
    auto entry = entryOf("set", controlIdsByIndex[index]);
    addValueAndText(*entry, *plugin.getParameters()[index], value);
    add(entry);
}

void ParameterLog::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    gesture(index, "begin");
}

void ParameterLog::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    gesture(index, "end");
}

} // namespace tzstrip
