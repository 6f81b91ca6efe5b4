#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tzstrip
{

// The hosted plug-in's whole state in the form its format's hosts exchange: a VST3 preset file
// (".vstpreset") for a VST3, the plug-in's state as Turtle text for an LV2.
juce::MemoryBlock saveState(juce::AudioPluginInstance& instance);

// Restores such a state into the hosted plug-in; throws CommandError when it is refused.
void loadState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state);

// The same from a file; throws CommandError when it cannot be read or is refused.
void loadStateFile(juce::AudioPluginInstance& instance, const juce::File& file);

// Applies a strip preset file (".tzpreset") through the plug-in's own state restore; throws CommandError
// when the file is missing or is not settings XML.
void applyStripPreset(juce::AudioPluginInstance& instance, const juce::File& file);

} // namespace tzstrip
