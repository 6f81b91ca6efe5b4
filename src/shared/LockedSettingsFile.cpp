#include "shared/LockedSettingsFile.h"

#include "shared/HeldLock.h"
#include "shared/StoredProperties.h"

namespace redodev
{
namespace
{
// What reading the file comes to: a regular file larger than maxBytes is refused whatever it holds, and an
// empty one holds no values yet.
omvitz::StoredFileStatus readFresh(const juce::File& file, juce::PropertySet& fresh)
{
    const auto status = StoredProperties::read(file, fresh);
    if (status == omvitz::StoredFileStatus::refused && file.getSize() == 0)
        return omvitz::StoredFileStatus::read;
    if (status == omvitz::StoredFileStatus::read && file.getSize() > LockedSettingsFile::maxBytes)
        return omvitz::StoredFileStatus::refused;
    return status;
}

// Reads the file into `values` and tells whether it may be written.
bool readInto(const juce::File& file, juce::PropertySet& values)
{
    juce::PropertySet fresh;
    switch (readFresh(file, fresh))
    {
    case omvitz::StoredFileStatus::read:
    case omvitz::StoredFileStatus::missing:
        values = fresh;
        return true;
    case omvitz::StoredFileStatus::refused:
        values.clear();
        return file.moveFileTo(
            file.getSiblingFile(file.getFileName() + LockedSettingsFile::setAsideExtension));
    case omvitz::StoredFileStatus::notAFile:
    case omvitz::StoredFileStatus::cannotOpen:
        break;
    }
    return false;
}
} // namespace

LockedSettingsFile::LockedSettingsFile(const juce::String& applicationName, const juce::String& suffix,
                                       const juce::String& macLibrarySubFolder, const juce::String& lockName)
    : lock(lockName)
{
    options.applicationName = applicationName;
    options.filenameSuffix = suffix;
    options.folderName = "OMVI Audio";
    options.osxLibrarySubFolder = macLibrarySubFolder;
    options.commonToAllUsers = false;
}

juce::File LockedSettingsFile::file() const
{
    return options.getDefaultFile();
}

juce::PropertySet& LockedSettingsFile::values()
{
    if (loadedFrom != file())
        reload();
    return stored;
}

// Reads the file afresh and tells whether it may be written; values of another place are dropped first.
bool LockedSettingsFile::reload()
{
    const auto target = file();
    if (loadedFrom != target)
    {
        stored.clear();
        loadedFrom = target;
    }
    return readInto(target, stored);
}

void LockedSettingsFile::update(const std::function<void(juce::PropertySet&)>& change)
{
    const HeldLock held(lock, lockTimeoutMs);
    const bool writable = held.held && reload();
    change(values());
    if (writable)
        StoredProperties::write(loadedFrom, stored);
}

} // namespace redodev
