#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace redodev
{

// Every number read back from stored settings text (host chunks, preset and settings files, layout
// overrides) goes through here before anything converts it. The framework's own text-to-number conversions
// overflow on some inputs (long exponents, long digit runs), so text reaches them only as the value this
// returns. A number is a plain decimal: optional sign, digits with an optional decimal point, an optional
// exponent, at most maxStoredNumberChars characters once surrounding white space is trimmed, finite and
// within the range of a float. Anything else ("inf", "nan", "0x10", "5abc", "1e", an exponent beyond the
// range) is not a number.
constexpr std::size_t maxStoredNumberChars = 64;

std::optional<double> parseStoredNumber(std::string_view text);

// The plain decimal at the start of typed text, after any white space, with whatever follows ignored ("-10
// dB" reads -10); nothing when the text does not start with one or it is out of range, as above.
std::optional<double> parseLeadingNumber(std::string_view text);

// The same for a stored property: text is parsed as above; a number held as such counts when it is finite and
// within float range; anything else (void, binary data, objects) is not a number.
std::optional<double> storedNumber(const juce::var& value);

// A stored switch: "true" or "yes" (any case), or a number whose whole part is not 0; anything else is off.
bool storedFlag(const juce::var& value);

} // namespace redodev
