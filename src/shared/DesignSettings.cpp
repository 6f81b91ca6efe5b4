#include "shared/DesignSettings.h"

#include "processor/StoredXml.h"
#include "shared/HeldLock.h"
#include "shared/StoredNumber.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace redodev
{
namespace
{
constexpr const char* keyPrefix = "layout_";
constexpr const char* rootTag = "PROPERTIES";

// A layout of every control is a few kilobytes; a larger file is not one of ours and is not read.
constexpr juce::int64 maxFileBytes = 1024 * 1024;

// How long a write waits for another process to finish writing the file.
constexpr int lockTimeoutMs = 2000;

juce::String keyFor(const juce::String& name)
{
    return keyPrefix + name;
}

// A coordinate read the way strtol reads base 10: leading blanks, an optional sign, then digits up to the
// first other character; no digits read as 0. Nothing when the digits make a number too long to read.
std::optional<double> readCoordinate(std::string_view token)
{
    constexpr std::string_view blanks = " \t\n\v\f\r";
    auto at = token.find_first_not_of(blanks);
    if (at == std::string_view::npos)
        return 0.0;
    const bool negative = token[at] == '-';
    if (token[at] == '-' || token[at] == '+')
        ++at;
    while (at < token.size() && token[at] == '0')
        ++at; // leading zeros carry no value and do not count against the length limit
    const auto first = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9')
        ++at;
    if (at == first)
        return 0.0;
    const auto value = parseStoredNumber(token.substr(first, at - first));
    if (!value.has_value())
        return std::nullopt;
    return negative ? -*value : *value;
}

bool isWithinCoordinates(double v)
{
    return std::abs(v) <= DesignSettings::maxCoordinate;
}

// An override "x,y,w,h": exactly four tokens, every corner within the coordinate range and at least the
// minimum size; nothing otherwise.
std::optional<juce::Rectangle<int>> parseOverride(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::string_view rest(utf8);
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        const auto comma = rest.find(',');
        const bool last = i + 1 == v.size();
        if (last != (comma == std::string_view::npos))
            return std::nullopt;
        const auto number = readCoordinate(rest.substr(0, comma));
        if (!number.has_value())
            return std::nullopt;
        v[i] = *number;
        rest = last ? std::string_view() : rest.substr(comma + 1);
    }
    const auto [x, y, w, h] = v;
    if (w < DesignSettings::minStoredSize || h < DesignSettings::minStoredSize || !isWithinCoordinates(x) ||
        !isWithinCoordinates(y) || !isWithinCoordinates(x + w) || !isWithinCoordinates(y + h))
        return std::nullopt;
    return juce::Rectangle<int>(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                static_cast<int>(h));
}

// Whether the framework may read the file, and the file may be replaced: it is absent, or a regular file of
// bounded size that is empty or holds a plain well-formed properties document. The framework's own reader
// takes anything it is given, without a size limit, blocks on a pipe and can loop on malformed text.
bool isOverridesFile(const juce::File& f)
{
    if (!f.exists())
        return true;
    std::error_code error;
    if (!std::filesystem::is_regular_file(f.getFullPathName().toStdString(), error) ||
        f.getSize() > maxFileBytes)
        return false;
    if (f.getSize() == 0)
        return true;
    const auto xml = omvitz::parseStoredXml(f);
    return xml != nullptr && xml->hasTagName(rootTag);
}

// Overrides are four numbers. A value holding markup is not one, and the framework parses every value as
// XML again when it writes the file, so such values are not written back.
void dropMarkup(juce::PropertiesFile& store)
{
    for (const auto& key : juce::StringArray(store.getAllProperties().getAllKeys()))
        if (store.getValue(key).containsChar('<'))
            store.removeValue(key);
}
} // namespace

DesignSettings& DesignSettings::get()
{
    static DesignSettings instance;
    return instance;
}

// The lock is this code's own, held around the whole read-modify-write with a time limit; it is not given
// to the framework, which would wait on it without one and only around the read or the write alone.
DesignSettings::DesignSettings()
    : fileLock("OMVIKalvaro.layout." + juce::File::createLegalFileName(juce::SystemStats::getLogonName()))
{
    options.applicationName = "OMVIKalvaro";
    options.filenameSuffix = "layout";
    options.folderName = "OMVI Audio";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
}

juce::File DesignSettings::overridesFile() const
{
    return options.getDefaultFile();
}

juce::PropertiesFile& DesignSettings::overrides()
{
    if (file == nullptr || loadedFrom != overridesFile())
        reload();
    return *file;
}

// Reads the file afresh and tells whether it may be written. A file that is no overrides file is left alone
// on disk (it may be the user's own edit gone wrong), and the overrides in memory stay as they are.
bool DesignSettings::reload()
{
    const auto target = overridesFile();
    const bool readable = isOverridesFile(target);
    if (readable || file == nullptr || loadedFrom != target)
    {
        if (file != nullptr)
            file->setNeedsToBeSaved(false); // the copy being replaced must not be written when it goes
        file = std::make_unique<juce::PropertiesFile>(readable ? target : juce::File(), options);
        loadedFrom = target;
    }
    return readable;
}

// Applies a change to the overrides on disk as they are now, with other processes' writers held off. When the
// file cannot be locked or read, the change is made in memory only.
void DesignSettings::update(const std::function<void(juce::PropertiesFile&)>& change)
{
    const HeldLock lock(fileLock, lockTimeoutMs);
    const bool writable = lock.held && reload();
    auto& store = overrides();
    change(store);
    dropMarkup(store);
    if (!writable || !store.save())
        store.setNeedsToBeSaved(false);
}

juce::Rectangle<int> DesignSettings::getBounds(const juce::String& name, juce::Rectangle<int> defaultBounds)
{
    if (const auto stored = parseOverride(overrides().getValue(keyFor(name))))
        return *stored;
    const auto baked = bakedLayout.find(name);
    return baked != bakedLayout.end() ? baked->second : defaultBounds;
}

void DesignSettings::storeBounds(const juce::String& name, juce::Rectangle<int> bounds)
{
    const auto value = juce::String::formatted("%d,%d,%d,%d", bounds.getX(), bounds.getY(), bounds.getWidth(),
                                               bounds.getHeight());
    update([&](juce::PropertiesFile& store) { store.setValue(keyFor(name), value); });
    notify(&Listener::layoutChanged);
}

void DesignSettings::resetLayout()
{
    update(
        [](juce::PropertiesFile& store)
        {
            for (const auto& key : juce::StringArray(store.getAllProperties().getAllKeys()))
                if (key.startsWith(keyPrefix))
                    store.removeValue(key);
        });
    notify(&Listener::layoutChanged);
}

void DesignSettings::setDesignMode(bool on)
{
    designMode = on;
    notify(&Listener::designModeChanged);
}

// GCC 12 takes the framework's listener iteration, which links a local iterator into the list for the
// length of the loop, for a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
void DesignSettings::notify(void (Listener::*event)())
{
    listeners.call([event](Listener& l) { (l.*event)(); });
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

void DesignSettings::addListener(Listener* listener)
{
    listeners.add(listener);
}

void DesignSettings::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

} // namespace redodev
