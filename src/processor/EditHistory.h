#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace omvitz
{

// The edits a person made in the editor, to be undone and redone step by step. An edit is what the editor
// brackets as a gesture for the host (a drag, a typed value, a click, a burst of wheel steps): the history
// hears the gestures of the parameters it watches and keeps those that changed a value. Edits made while a
// group is open (a preset, an A/B switch) are one step. Changes a host makes carry no gesture of the
// plug-in's and never enter. Undo and redo set the parameters inside gestures of their own, which the history
// ignores. Message thread only: gestures from any other thread are not a person's edits and are ignored.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr std::size_t capacity = 128; // steps kept; the oldest go first

    // Runs after a step's parameters have been set, for what the step changed besides them.
    using Restore = std::function<void()>;

    explicit EditHistory(std::vector<juce::RangedAudioParameter*> watched);
    ~EditHistory() override;
    EditHistory(const EditHistory&) = delete;
    EditHistory& operator=(const EditHistory&) = delete;

    // Everything changed until endGroup is one step named `name`; `undoExtra` and `redoExtra` run after the
    // step's parameters have been set back or again.
    void beginGroup(const juce::String& name, Restore undoExtra = {}, Restore redoExtra = {});
    void endGroup();

    bool canUndo() const { return position > 0; }
    bool canRedo() const { return position < steps.size(); }
    juce::String undoName() const { return canUndo() ? steps[position - 1].name : juce::String(); }
    juce::String redoName() const { return canRedo() ? steps[position].name : juce::String(); }
    void undo();
    void redo();
    std::size_t size() const { return steps.size(); }

private:
    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float before;
        float after;
    };
    struct Step
    {
        juce::String name;
        std::vector<Change> changes;
        Restore undoExtra;
        Restore redoExtra;
    };

    std::vector<juce::RangedAudioParameter*> parameters;
    std::map<int, float> openGestures; // parameter index: its value when the gesture began
    std::deque<Step> steps;
    std::size_t position = 0; // steps before it are done, steps from it on are undone
    bool grouping = false;
    Step group;
    bool replaying = false;

    juce::RangedAudioParameter* watchedAt(int index) const;
    void record(Change change);
    void push(Step step);
    void replay(const Step& step, bool forwards);

    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override;
};

} // namespace omvitz
