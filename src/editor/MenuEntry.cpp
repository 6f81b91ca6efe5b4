/*
 * Builds menu entries as plain values through four factories, each setting only the fields its
 * kind uses. A list of entries is turned into the framework's pop-up menu, recursing into
 * sub-menus.
 */
#include "editor/MenuEntry.h"

namespace omvitz
{

MenuEntry MenuEntry::item(const juce::String& text, std::function<void()> action, bool ticked, bool enabled)
{
    MenuEntry entry;
    entry.text = text;
    entry.action = std::move(action);
    entry.ticked = ticked;
    entry.enabled = enabled;
    return entry;
}

MenuEntry MenuEntry::header(const juce::String& text)
{
    MenuEntry entry;
    // Headers and separators keep the default ticked, enabled and action, which toPopupMenu never
    // reads for those kinds.
    entry.kind = Kind::header;
    entry.text = text;
    return entry;
}

MenuEntry MenuEntry::separator()
{
    MenuEntry entry;
    entry.kind = Kind::separator;
    return entry;
}

MenuEntry MenuEntry::subMenu(const juce::String& text, std::vector<MenuEntry> children)
{
    MenuEntry entry;
    entry.kind = Kind::subMenu;
    entry.text = text;
    entry.children = std::move(children);
    return entry;
}

juce::PopupMenu toPopupMenu(const std::vector<MenuEntry>& entries)
{
    juce::PopupMenu menu;
    for (const auto& entry : entries)
    {
        switch (entry.kind)
        {
        case MenuEntry::Kind::item:
            // The framework takes enabled before ticked, the reverse of their order in
            // MenuEntry::item.
            menu.addItem(entry.text, entry.enabled, entry.ticked, entry.action);
            break;
        case MenuEntry::Kind::header:
            menu.addSectionHeader(entry.text);
            break;
        case MenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case MenuEntry::Kind::subMenu:
            // Children convert recursively, so the menu nests as deep as the entries do; an empty
            // children list passes an empty menu.
            menu.addSubMenu(entry.text, toPopupMenu(entry.children));
            break;
        }
    }
    return menu;
}

} // namespace omvitz
