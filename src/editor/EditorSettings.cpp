#include "editor/EditorSettings.h"

#include "shared/HeldLock.h"
#include "shared/StoredNumber.h"
#include "shared/StoredProperties.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{
namespace
{
constexpr const char* meterSourceKey = "meterSource";
constexpr const char* showMeterValueKey = "showMeterValue";
constexpr const char* defaultScaleKey = "defaultScale";
constexpr int writersLockTimeoutMs = 2000;
constexpr const char* setAsideExtension = ".unreadable";

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ondrel Channel";
    options.filenameSuffix = ".settings";
    options.folderName = "OMVI Audio";
    options.osxLibrarySubFolder = "Application Support/OMVI Audio";
    options.commonToAllUsers = false;
    return options;
}

// Reads the file into `values` and tells whether it may be written. A file the reader refuses is set aside
// and its choices start from their defaults; a file that cannot be opened, or something that is not a file
// at all (a pipe, a folder), is neither read nor written, and `values` keep what they hold.
bool load(const juce::File& file, juce::PropertySet& values)
{
    switch (redodev::StoredProperties::read(file, values))
    {
    case omvitz::StoredFileStatus::read:
    case omvitz::StoredFileStatus::missing:
        return true;
    case omvitz::StoredFileStatus::refused:
        values.clear();
        return file.moveFileTo(file.getSiblingFile(file.getFileName() + setAsideExtension));
    case omvitz::StoredFileStatus::notAFile:
    case omvitz::StoredFileStatus::cannotOpen:
        break;
    }
    return false;
}
} // namespace

juce::File EditorSettings::file()
{
    return fileOptions().getDefaultFile();
}

// Never destroyed: editors of any instance may read the choices until the process ends.
EditorSettings::Loaded& EditorSettings::loaded()
{
    static auto* const current = new Loaded();
    if (const auto wanted = file(); current->from != wanted)
    {
        current->from = wanted;
        current->values.clear();
        load(wanted, current->values);
    }
    return *current;
}

double EditorSettings::storedOr(const juce::String& key, double fallback)
{
    return redodev::storedNumber(loaded().values.getValue(key, {})).value_or(fallback);
}

int EditorSettings::meterSource()
{
    const double stored = std::clamp(storedOr(meterSourceKey, 0.0), 0.0, double(meterSourceCount - 1));
    return static_cast<int>(stored);
}

bool EditorSettings::showMeterValue()
{
    return redodev::storedFlag(loaded().values.getValue(showMeterValueKey, {}));
}

float EditorSettings::defaultScale()
{
    return clampScale(static_cast<float>(storedOr(defaultScaleKey, 1.0)));
}

void EditorSettings::setMeterSource(int source)
{
    write(meterSourceKey, std::clamp(source, 0, meterSourceCount - 1));
}

void EditorSettings::setShowMeterValue(bool show)
{
    write(showMeterValueKey, show);
}

void EditorSettings::setDefaultScale(float scale)
{
    write(defaultScaleKey, static_cast<double>(clampScale(scale)));
}

void EditorSettings::write(const juce::String& key, const juce::var& value)
{
    static juce::InterProcessLock writers(writersLockName);
    const redodev::HeldLock lock(writers, writersLockTimeoutMs);
    auto& settings = loaded();
    const bool writable = load(settings.from, settings.values);
    settings.values.setValue(key, value);
    if (writable)
        redodev::StoredProperties::write(settings.from, settings.values);
}

float EditorSettings::clampScale(float scale)
{
    return std::isfinite(scale) ? std::clamp(scale, minScale, maxScale) : minScale;
}

} // namespace omvitz
