#include "editor/FactoryPresets.h"

#include "processor/ParameterIds.h"
#include "processor/TZStripProcessor.h"

namespace omvitz
{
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

// One setting: every control at its default but for the preset's values, so each control changes at most
// once.
void applyFactoryPreset(TZStripProcessor& processor, const FactoryPreset& preset)
{
    Setting target;
    for (const char* id : controlIds)
        if (auto* parameter = processor.state.getParameter(id))
            target[id] = parameter->convertFrom0to1(parameter->getDefaultValue());
    for (const auto& [id, value] : preset.values)
        if (target.count(id) != 0)
            target[id] = value;
    processor.applySetting("Preset " + preset.name, target);
}

} // namespace omvitz
