#pragma once

#include "dsp/ControlTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

class TZStripProcessor;

namespace omvitz
{

// A starting point that ships with the product: a name and the controls it moves away from their defaults,
// in the parameters' own units.
struct FactoryPreset
{
    juce::String name;
    std::vector<std::pair<Control, float>> values;
};

// "Init (Flat)", "Vocal", "Drums Punch", "Bass" and "Mix Glue", built on first use.
const std::vector<FactoryPreset>& factoryPresets();

// Every control back to its default, then the preset's values, as one edit of the person's. The read-only
// meter outputs belong to the audio thread and are left alone; an ID the processor does not know is skipped.
void applyFactoryPreset(TZStripProcessor& processor, const FactoryPreset& preset);

} // namespace omvitz
