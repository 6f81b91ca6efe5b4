#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace tzstrip
{

// What the host hears of the hosted plug-in's control parameters while this lives: every gesture's begin and
// end and every value set, by our string ID, in the order they arrive, with the steps and markers the caller
// puts between them. Parameters that are not ours (a wrapper's bypass) and the read-only meters are left out.
// The plug-in may report from any thread.
class ParameterLog : private juce::AudioProcessorListener
{
public:
    explicit ParameterLog(juce::AudioPluginInstance& plugin);
    ~ParameterLog() override;
    ParameterLog(const ParameterLog&) = delete;
    ParameterLog& operator=(const ParameterLog&) = delete;

    void step(int number, const juce::String& action);
    void mark(const juce::String& name);

    // The entries so far, as a JSON array of objects.
    juce::var events() const;
    // Every control parameter's value (normalised) and text now, by ID.
    juce::var values() const;

private:
    juce::AudioPluginInstance& plugin;
    juce::StringArray controlIdsByIndex; // empty where a parameter is none of our controls
    mutable std::mutex lock;
    juce::Array<juce::var> entries;

    void add(juce::DynamicObject::Ptr entry);
    void gesture(int index, const char* event);

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

} // namespace tzstrip
