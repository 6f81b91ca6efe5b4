#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace redodev
{

// A small settings file in the framework's properties format, shared by every instance in every process:
// read when first asked for (and afresh when its place moves with the home folder), and changed by reading it
// again, applying the change and writing it at once, all under an inter-process lock held with a time limit,
// so that no process writes back another's older values. The one policy for a file that cannot be read:
// - content the stored-file reader refuses (not a properties document, larger than maxBytes) is set aside
//   beside it, its name with ".unreadable" added, and the values start again from nothing;
// - a file that cannot be opened (no permission to read it) or something that is no file (a folder, a
//   pipe) is neither read nor written: the values, and changes to them, hold in memory only;
// - so do changes made while the lock cannot be had in time.
// An empty file holds no values yet. Message thread only.
class LockedSettingsFile
{
public:
    static constexpr juce::int64 maxBytes = 1024 * 1024;
    static constexpr int lockTimeoutMs = 2000;
    static constexpr const char* setAsideExtension = ".unreadable";

    // The file is the application name with the suffix, in the folder "OMVI Audio" of the home folder (on
    // macOS in the given library sub-folder); the lock, a file of the lock's name in /var/tmp (or /tmp), is
    // taken with fcntl.
    LockedSettingsFile(const juce::String& applicationName, const juce::String& suffix,
                       const juce::String& macLibrarySubFolder, const juce::String& lockName);

    juce::File file() const;
    juce::PropertySet& values();
    void update(const std::function<void(juce::PropertySet&)>& change);

private:
    bool reload();

    juce::PropertiesFile::Options options;
    juce::InterProcessLock lock;
    juce::PropertySet stored; // the values in memory
    juce::File loadedFrom;    // the path they belong to
};

} // namespace redodev
