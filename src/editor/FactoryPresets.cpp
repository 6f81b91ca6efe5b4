/*
 * Holds the shipped presets as a static table built on the first call. A preset is applied by
 * building a complete target of every control's value: the defaults, then the preset's overrides.
 * The processor takes that target as a single named setting.
 */
#include "editor/FactoryPresets.h"

#include "dsp/ControlTable.h"
#include "processor/TZStripProcessor.h"

namespace omvitz
{
const std::vector<FactoryPreset>& factoryPresets()
{
    using C = Control;
    // Each preset lists only the controls it moves, in parameter units; Init (Flat) lists none, so
    // applying it returns everything to its default.
    static const std::vector<FactoryPreset> kFactory{
        {"Init (Flat)", {}},
        {"Vocal",
         {{C::hpfOn, 1.0f},
          {C::hpfHz, 100.0f},
          {C::compOn, 1.0f},
          {C::compThr, -5.0f},
          {C::compRatio, 3.0f},
          {C::hiGain, 4.0f},
          {C::m2Gain, 2.0f}}},
        {"Drums Punch",
         {{C::hpfOn, 1.0f},
          {C::hpfHz, 63.0f},
          {C::compOn, 1.0f},
          {C::compThr, -2.0f},
          {C::compRatio, 5.0f},
          {C::m2Freq, 5600.0f},
          {C::m2Gain, 3.0f}}},
        {"Bass",
         {{C::loFreq, 100.0f},
          {C::loGain, 3.0f},
          {C::m1Freq, 580.0f},
          {C::m1Gain, -2.0f},
          {C::compOn, 1.0f},
          {C::compThr, -3.0f},
          {C::compRatio, 3.0f}}},
        {"Mix Glue", {{C::compOn, 1.0f}, {C::compThr, -4.0f}, {C::compRatio, 2.0f}, {C::compRel, 3300.0f}}},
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
    for (const auto& [control, value] : preset.values)
        if (const auto id = idOf(control); target.count(id) != 0)
            target[id] = value;
    // The setting is named after the preset, for example "Preset Vocal".
    processor.applySetting("Preset " + preset.name, target);
}

} // namespace omvitz
