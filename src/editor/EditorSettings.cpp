#include "editor/EditorSettings.h"

#include "processor/StoredXml.h"
#include "shared/HeldLock.h"
#include "shared/StoredNumber.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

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
    options.ignoreCaseOfKeyNames = false;
    // Every write saves at once (see write), so the framework's deferred save has nothing left to do; its
    // timer would outlive the file's users.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// The framework's reader parses a whole file with no limit on its size or nesting. A file our guarded reader
// refuses is set aside (kept beside it with ".unreadable" added), so that the choices start from their
// defaults and save again; something that is not a file at all (a pipe, a folder) is neither read nor
// written: the result is then no file.
juce::File loadable(const juce::File& file)
{
    if (file == juce::File() || !file.exists() || omvitz::parseStoredXml(file) != nullptr)
        return file;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error))
        return {};
    file.moveFileTo(file.getSiblingFile(file.getFileName() + setAsideExtension));
    return file;
}

double storedOr(const juce::String& key, double fallback)
{
    return redodev::storedNumber(EditorSettings::file().getValue(key, {})).value_or(fallback);
}
} // namespace

juce::PropertiesFile& EditorSettings::file()
{
    static const auto options = fileOptions();
    // Never destroyed: editors of any instance may read it until the process ends.
    static auto* const loaded = new std::unique_ptr<juce::PropertiesFile>();
    const auto wanted = options.getDefaultFile();
    if (*loaded == nullptr || (*loaded)->getFile() != wanted)
        *loaded = std::make_unique<juce::PropertiesFile>(loadable(wanted), options);
    return **loaded;
}

int EditorSettings::meterSource()
{
    const double stored = std::clamp(storedOr(meterSourceKey, 0.0), 0.0, double(meterSourceCount - 1));
    return static_cast<int>(stored);
}

bool EditorSettings::showMeterValue()
{
    return redodev::storedFlag(file().getValue(showMeterValueKey, {}));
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
    auto& settings = file();
    if (const auto onDisk = settings.getFile(); onDisk != juce::File() && loadable(onDisk) == onDisk)
        settings.reload();
    settings.setValue(key, value);
    settings.saveIfNeeded();
}

float EditorSettings::clampScale(float scale)
{
    return std::isfinite(scale) ? std::clamp(scale, minScale, maxScale) : minScale;
}

} // namespace omvitz
