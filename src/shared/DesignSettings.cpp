#include "shared/DesignSettings.h"

#include "shared/StoredNumber.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace redodev
{
namespace
{
constexpr const char* keyPrefix = "layout_";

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

} // namespace

DesignSettings& DesignSettings::get()
{
    static DesignSettings instance;
    return instance;
}

DesignSettings::DesignSettings()
    : file("OMVIKalvaro", "layout", "Application Support",
           "OMVIKalvaro.layout." + juce::File::createLegalFileName(juce::SystemStats::getLogonName()))
{
}

juce::File DesignSettings::overridesFile() const
{
    return file.file();
}

juce::PropertySet& DesignSettings::overrides()
{
    return file.values();
}

void DesignSettings::update(const std::function<void(juce::PropertySet&)>& change)
{
    file.update(change);
}

juce::Rectangle<int> DesignSettings::getBounds(const juce::String& name, juce::Rectangle<int> defaultBounds)
{
    if (const auto overridden = parseOverride(overrides().getValue(keyFor(name))))
        return *overridden;
    const auto baked = bakedLayout.find(name);
    return baked != bakedLayout.end() ? baked->second : defaultBounds;
}

void DesignSettings::storeBounds(const juce::String& name, juce::Rectangle<int> bounds)
{
    const auto value = juce::String::formatted("%d,%d,%d,%d", bounds.getX(), bounds.getY(), bounds.getWidth(),
                                               bounds.getHeight());
    update([&](juce::PropertySet& store) { store.setValue(keyFor(name), value); });
    notify(&Listener::layoutChanged);
}

void DesignSettings::resetLayout()
{
    update(
        [](juce::PropertySet& store)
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
