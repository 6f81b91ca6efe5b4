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

// Sets the plug-in's oversampling (1, 2 or 4) as a host restoring a session saved with it would: through
// its state, with everything else in it as it was. Throws CommandError when the state cannot be changed.
void setOversampling(juce::AudioPluginInstance& instance, int factor);

// Applies a strip preset file (".tzpreset") through the plug-in's own state restore; throws CommandError
// when the file is missing or is not settings XML.
void applyStripPreset(juce::AudioPluginInstance& instance, const juce::File& file);

} // namespace tzstrip
