// Edits a person makes from the editor's menu: settings applied as gestures, and the A/B comparison.
#include "processor/TZStripProcessor.h"

namespace
{
using Slot = omvitz::CompareSlots::Slot;
} // namespace

std::vector<juce::RangedAudioParameter*> TZStripProcessor::controlParameters() const
{
    std::vector<juce::RangedAudioParameter*> all;
    for (const char* id : omvitz::controlIds)
        if (auto* parameter = state.getParameter(id))
            all.push_back(parameter);
    return all;
}

omvitz::Setting TZStripProcessor::currentSetting() const
{
    omvitz::Setting setting;
    for (auto* parameter : controlParameters())
        setting[parameter->getParameterID()] = parameter->convertFrom0to1(parameter->getValue());
    return setting;
}

void TZStripProcessor::setControls(const omvitz::Setting& target)
{
    for (auto* parameter : controlParameters())
    {
        const auto wanted = target.find(parameter->getParameterID());
        if (wanted == target.end())
            continue;
        // A plain value read back from a setting may not map to exactly the normalised value it came from
        // (skewed ranges round), so a control already there in either terms is left alone.
        const float normalised = parameter->convertTo0to1(wanted->second);
        const float now = parameter->getValue();
        if (normalised == now || wanted->second == parameter->convertFrom0to1(now))
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    }
}

void TZStripProcessor::applySetting(const juce::String& editName, const omvitz::Setting& target)
{
    history.beginGroup(editName);
    setControls(target);
    history.endGroup();
}

// Undoing a switch or a copy puts back the comparison as it was, as well as the controls.
void TZStripProcessor::switchCompare(Slot to)
{
    const auto before = compare.contents();
    if (to == before.active)
        return;
    const auto live = currentSetting();
    const omvitz::CompareSlots::Contents after{to, live};
    history.beginGroup(
        juce::String("Switch to ") + omvitz::CompareSlots::nameOf(to),
        [this, before] { compare.restore(before); }, [this, after] { compare.restore(after); });
    setControls(before.waiting.value_or(live));
    compare.restore(after);
    history.endGroup();
}

void TZStripProcessor::copyCompare(Slot from)
{
    const auto before = compare.contents();
    const auto live = currentSetting();
    const bool fromLive = from == before.active;
    auto after = before;
    if (fromLive)
        after.waiting = live;
    history.beginGroup(
        juce::String("Copy ") + omvitz::CompareSlots::nameOf(from) + " to " +
            omvitz::CompareSlots::nameOf(omvitz::CompareSlots::other(from)),
        [this, before] { compare.restore(before); }, [this, after] { compare.restore(after); });
    if (!fromLive)
        setControls(before.waiting.value_or(live));
    compare.restore(after);
    history.endGroup();
}
