#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tzstrip
{

// One line of a `tzstrip ui` script: what a person does next with the mouse or the keyboard, or what the
// host does meanwhile (wait, take a picture, mark the log).
struct UiAction
{
    enum class Kind
    {
        move,
        nudge,
        down,
        up,
        click,
        doubleClick,
        drag,
        wheel,
        key,
        type,
        hold,
        release,
        wait,
        shot,
        screen,
        mark
    };

    Kind kind = Kind::wait;
    juce::String line;           // as written, trimmed
    std::vector<double> numbers; // its numbers in order, with the defaults of those left out filled in
    juce::String text;           // a key spec, a modifier, the text to type, a file or a marker's name
};

// The script file's actions in order; blank lines and lines starting with '#' are skipped. Throws
// CommandError naming the file's line for anything it cannot read.
std::vector<UiAction> readUiScript(const juce::File& script);

// Splits a key spec ("ctrl+shift+z") into its modifiers' keysym names and the key's, in pressing order.
juce::StringArray keysOfSpec(const juce::String& spec);

// The keysym name of a held modifier's key ("shift", "ctrl" or "alt"); empty for anything else.
juce::String modifierKey(const juce::String& modifier);

} // namespace tzstrip
