#include "editor/FactoryPresets.h"

#include "processor/ParameterIds.h"
#include "processor/TZStripProcessor.h"

#include <algorithm>

namespace omvitz
{
namespace
{
bool isMeterOutput(const juce::String& id)
{
    return std::any_of(meterIds.begin(), meterIds.end(), [&id](const char* meter) { return id == meter; });
}
} // namespace

const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> kFactory{
        {"Init (Flat)", {}},
        {"Vocal",
         {{"hpfOn", 1.0f},
          {"hpfHz", 100.0f},
          {"compOn", 1.0f},
          {"compThr", -5.0f},
          {"compRatio", 3.0f},
          {"hiGain", 4.0f},
          {"m2Gain", 2.0f}}},
        {"Drums Punch",
         {{"hpfOn", 1.0f},
          {"hpfHz", 63.0f},
          {"compOn", 1.0f},
          {"compThr", -2.0f},
          {"compRatio", 5.0f},
          {"m2Freq", 5600.0f},
          {"m2Gain", 3.0f}}},
        {"Bass",
         {{"loFreq", 100.0f},
          {"loGain", 3.0f},
          {"m1Freq", 580.0f},
          {"m1Gain", -2.0f},
          {"compOn", 1.0f},
          {"compThr", -3.0f},
          {"compRatio", 3.0f}}},
        {"Mix Glue", {{"compOn", 1.0f}, {"compThr", -4.0f}, {"compRatio", 2.0f}, {"compRel", 3300.0f}}},
    };
    return kFactory;
}

void applyFactoryPreset(TZStripProcessor& processor, const FactoryPreset& preset)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || !isMeterOutput(ranged->getParameterID()))
            parameter->setValueNotifyingHost(parameter->getDefaultValue());
    }
    for (const auto& [id, value] : preset.values)
        if (auto* parameter = processor.state.getParameter(id); parameter != nullptr && !isMeterOutput(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

} // namespace omvitz
