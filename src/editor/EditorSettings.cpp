/*
 * Reads and writes the editor's per-user choices in one shared settings file, each under its own
 * key. Reads go through storedOr (or storedFlag), where a missing or non-numeric value falls back
 * to the caller's default. Writes go through write, which hands the change to the file's update.
 * Values are clamped both when read and when written, so a hand-edited file cannot push a choice
 * out of range.
 */
#include "editor/EditorSettings.h"

#include "shared/LockedSettingsFile.h"
#include "shared/StoredNumber.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{
namespace
{
constexpr const char* meterSourceKey = "meterSource";
constexpr const char* showMeterValueKey = "showMeterValue";
constexpr const char* defaultScaleKey = "defaultScale";

// Never destroyed: editors of any instance may read the choices until the process ends.
redodev::LockedSettingsFile& settings()
{
    static auto* const file = new redodev::LockedSettingsFile(
        "Ondrel Channel", ".settings", "Application Support/OMVI Audio", EditorSettings::writersLockName);
    return *file;
}
} // namespace

juce::File EditorSettings::file()
{
    return settings().file();
}

double EditorSettings::storedOr(const juce::String& key, double fallback)
{
    return redodev::storedNumber(settings().values().getValue(key, {})).value_or(fallback);
}

int EditorSettings::meterSource()
{
    // Clamped as a double before the cast, so a stored 7.9 reads as 3, -2 as 0, and 1.6 truncates
    // to 1.
    const double stored = std::clamp(storedOr(meterSourceKey, 0.0), 0.0, double(meterSourceCount - 1));
    return static_cast<int>(stored);
}

bool EditorSettings::showMeterValue()
{
    return redodev::storedFlag(settings().values().getValue(showMeterValueKey, {}));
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
    // Clamped before storing, so this path never writes a scale outside 1.0..2.0.
    write(defaultScaleKey, static_cast<double>(clampScale(scale)));
}

void EditorSettings::write(const juce::String& key, const juce::var& value)
{
    // Only this key changes inside update; other keys in the file are left as the update finds
    // them.
    settings().update([&](juce::PropertySet& values) { values.setValue(key, value); });
}

float EditorSettings::clampScale(float scale)
{
    // std::clamp passes a NaN through unchanged, so a value that is not finite is caught first;
    // 2.5 gives 2.0 and 0.4 gives 1.0.
    return std::isfinite(scale) ? std::clamp(scale, minScale, maxScale) : minScale;
}

} // namespace omvitz
