#include "editor/EditorSettings.h"

#include "shared/StoredNumber.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace omvitz
{
namespace
{
constexpr const char* meterSourceKey = "meterSource";
constexpr const char* showMeterValueKey = "showMeterValue";
constexpr const char* defaultScaleKey = "defaultScale";

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Ondrel Channel";
    options.filenameSuffix = ".settings";
    options.folderName = "OMVI Audio";
    options.osxLibrarySubFolder = "Application Support/OMVI Audio";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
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
    if (*loaded == nullptr || (*loaded)->getFile() != options.getDefaultFile())
        *loaded = std::make_unique<juce::PropertiesFile>(options);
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

float EditorSettings::clampScale(float scale)
{
    return std::isfinite(scale) ? std::clamp(scale, minScale, maxScale) : minScale;
}

} // namespace omvitz
