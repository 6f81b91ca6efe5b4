#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace omvitz
{

// One entry of a pop-up menu as plain data, so that what a menu offers can be read without showing it.
struct MenuEntry
{
    enum class Kind
    {
        item,
        header,
        separator,
        subMenu
    };

    Kind kind = Kind::item;
    juce::String text;
    bool ticked = false;
    bool enabled = true;
    std::function<void()> action;
    std::vector<MenuEntry> children;

    static MenuEntry item(const juce::String& text, std::function<void()> action, bool ticked = false,
                          bool enabled = true);
    static MenuEntry header(const juce::String& text);
    static MenuEntry separator();
    static MenuEntry subMenu(const juce::String& text, std::vector<MenuEntry> children);
};

// The framework's pop-up menu for the entries; each item runs its own action when chosen.
juce::PopupMenu toPopupMenu(const std::vector<MenuEntry>& entries);

} // namespace omvitz
