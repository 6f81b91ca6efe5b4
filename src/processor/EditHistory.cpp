/*
 * Records a person's parameter edits as steps to undo and redo by listening to gestures on the
 * watched parameters. A gesture's start stores the parameter's value. Its end builds a Change,
 * which record either pushes as a one-change step or merges into the open group, and endGroup
 * pushes that group. undo and redo move position over the deque and replay the step's values
 * through the parameters.
 */
#include "processor/EditHistory.h"

#include <algorithm>

namespace omvitz
{

EditHistory::EditHistory(std::vector<juce::RangedAudioParameter*> watched) : parameters(std::move(watched))
{
    // Listening starts here and stops in the destructor, so every watched parameter must still
    // exist when this object is destroyed.
    for (auto* parameter : parameters)
        parameter->addListener(this);
}

EditHistory::~EditHistory()
{
    for (auto* parameter : parameters)
        parameter->removeListener(this);
}

juce::RangedAudioParameter* EditHistory::watchedAt(int index) const
{
    const auto found = std::find_if(parameters.begin(), parameters.end(),
                                    [index](auto* p) { return p->getParameterIndex() == index; });
    return found != parameters.end() ? *found : nullptr;
}

void EditHistory::parameterGestureChanged(int index, bool starting)
{
    // replaying is set during replay, so the gestures that undo and redo make never become new
    // steps.
    if (replaying || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto* parameter = watchedAt(index);
    if (parameter == nullptr)
        return;
    if (starting)
    {
        // try_emplace keeps the first start value if a second start arrives before the end.
        openGestures.try_emplace(index, parameter->getValue());
        return;
    }
    const auto open = openGestures.find(index);
    if (open == openGestures.end())
        return;
    const Change change{parameter, open->second, parameter->getValue()};
    openGestures.erase(open);
    // A gesture that ends at the value it began with, such as a click that moved nothing, leaves
    // no step.
    if (change.before != change.after)
        record(change);
}

// Within a group a parameter changed twice is one change, from its first value to its last.
void EditHistory::record(Change change)
{
    if (!grouping)
    {
        // Outside a group, the step is named after the parameter, cut to 64 characters.
        push({change.parameter->getName(64), {change}, {}, {}});
        return;
    }
    const auto same = std::find_if(group.changes.begin(), group.changes.end(),
                                   [&change](const Change& c) { return c.parameter == change.parameter; });
    if (same == group.changes.end())
        group.changes.push_back(change);
    else
        same->after = change.after;
}

void EditHistory::beginGroup(const juce::String& name, Restore undoExtra, Restore redoExtra)
{
    grouping = true;
    group = {name, {}, std::move(undoExtra), std::move(redoExtra)};
}

void EditHistory::endGroup()
{
    if (!grouping)
        return;
    grouping = false;
    group.changes.erase(std::remove_if(group.changes.begin(), group.changes.end(),
                                       [](const Change& c) { return c.before == c.after; }),
                        group.changes.end());
    // A group with no remaining change is still kept when it has an undo action, so a step whose
    // whole effect lies in its extras can still be undone.
    if (!group.changes.empty() || group.undoExtra != nullptr)
        push(std::move(group));
    group = {};
}

// A new step drops the steps that were undone: they can no longer be redone.
void EditHistory::push(Step step)
{
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(position), steps.end());
    steps.push_back(std::move(step));
    // With a capacity of 128, the 129th step drops the oldest one, and position again points past
    // the end.
    if (steps.size() > capacity)
        steps.pop_front();
    position = steps.size();
}

// Each parameter is set inside a gesture of its own, so that a host records the undo as it records an edit.
void EditHistory::replay(const Step& step, bool forwards)
{
    const juce::ScopedValueSetter<bool> quiet(replaying, true);
    for (const auto& change : step.changes)
    {
        change.parameter->beginChangeGesture();
        change.parameter->setValueNotifyingHost(forwards ? change.after : change.before);
        change.parameter->endChangeGesture();
    }
    const auto& extra = forwards ? step.redoExtra : step.undoExtra;
    if (extra != nullptr)
        extra();
}

void EditHistory::undo()
{
    if (!canUndo())
        return;
    // position is lowered first so that it indexes the step being undone. redo reads
    // steps[position] before raising it.
    --position;
    replay(steps[position], false);
}

void EditHistory::redo()
{
    if (!canRedo())
        return;
    replay(steps[position], true);
    ++position;
}

} // namespace omvitz
