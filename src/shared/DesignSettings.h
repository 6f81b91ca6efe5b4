#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "shared/LockedSettingsFile.h"

#include <functional>
#include <map>

namespace redodev
{

// The process-wide layout service of the maker's panels: every movable control has a layout name, and its
// bounds come from the user's layout-overrides file ("OMVIKalvaro.layout" in the folder "OMVI Audio" of the
// home folder; keys "layout_" + name, values "x,y,w,h"), else from the baked layout the editor registers,
// else from the caller's default. It also holds the design-mode flag and tells listeners when the flag or
// the layout changes. Message thread only.
class DesignSettings
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void designModeChanged() = 0;
        virtual void layoutChanged() = 0;
    };

    static DesignSettings& get();

    // Override over baked layout over defaultBounds. A stored override is used only when it holds exactly
    // four comma-separated numbers (read like strtol), every coordinate lies within +-maxCoordinate and the
    // size is at least minStoredSize by minStoredSize; otherwise the next source applies.
    juce::Rectangle<int> getBounds(const juce::String& name, juce::Rectangle<int> defaultBounds);

    // Stores an override for name ("%d,%d,%d,%d") and writes the file at once, re-reading it first under an
    // inter-process lock so that overrides written meanwhile by other processes are kept; then tells every
    // listener layoutChanged(). The file is kept as every settings file of ours is (LockedSettingsFile):
    // content that is no overrides file (not XML, too large) is set aside as ".unreadable" and the overrides
    // start again from none; a file this user may not read, something that is no file, or a lock that cannot
    // be had in time leaves the file as it is, and the override then holds in memory only.
    void storeBounds(const juce::String& name, juce::Rectangle<int> bounds);

    // Removes every override from the file (other keys stay), the same way, and tells every listener
    // layoutChanged().
    void resetLayout();

    // Sets the flag and tells every listener designModeChanged().
    void setDesignMode(bool on);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The overrides file this process uses; it follows HOME, and the overrides are read afresh when it moves.
    juce::File overridesFile() const;

    static constexpr int maxCoordinate = 4000;
    static constexpr int minSize = 16; // the least width and height a resize leaves
    // The smallest override that is used: below every control of the panel (mini switches are 11 px square,
    // labels 12 px high), above the empty or near-empty rectangles that could never be clicked again.
    static constexpr int minStoredSize = 8;

    bool designMode = false;                                  // read by every movable control
    std::map<juce::String, juce::Rectangle<int>> bakedLayout; // registered by the editor, insert or replace

private:
    DesignSettings();

    LockedSettingsFile file;
    juce::ListenerList<Listener> listeners;

    juce::PropertySet& overrides();
    void update(const std::function<void(juce::PropertySet&)>& change);
    void notify(void (Listener::*event)());
};

} // namespace redodev
