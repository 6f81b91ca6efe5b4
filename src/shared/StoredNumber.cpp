#include "shared/StoredNumber.h"

#include <charconv>
#include <cmath>

namespace redodev
{
namespace
{
// Doubles below this magnitude round to a finite float; at and beyond it they round to infinity.
const double floatLimit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Length of the plain decimal at the start of text: a sign, digits with at most one decimal point (at
// least one digit), then optionally e or E, a sign and digits. 0 when text does not start with one.
std::size_t plainDecimalLength(std::string_view text)
{
    std::size_t at = 0;
    const auto digits = [&]
    {
        const auto start = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    auto mantissaDigits = digits();
    if (at < text.size() && text[at] == '.')
    {
        ++at;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return 0;
    const auto mantissaEnd = at;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (digits() == 0)
            return mantissaEnd;
    }
    return at;
}

std::optional<double> withinFloatRange(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= floatLimit)
        return std::nullopt;
    return v;
}

// text is one whole plain decimal.
std::optional<double> parsePlainDecimal(std::string_view text)
{
    if (text.empty() || text.size() > maxStoredNumberChars || plainDecimalLength(text) != text.size())
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1); // from_chars takes no plus sign
    double v = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return withinFloatRange(v);
}
} // namespace

std::optional<double> parseStoredNumber(std::string_view text)
{
    return parsePlainDecimal(trimmed(text));
}

std::optional<double> parseLeadingNumber(std::string_view text)
{
    text = trimmed(text);
    return parsePlainDecimal(text.substr(0, plainDecimalLength(text)));
}

std::optional<double> storedNumber(const juce::var& value)
{
    if (value.isString())
        return parseStoredNumber(value.toString().toStdString());
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return withinFloatRange(static_cast<double>(value));
    return std::nullopt;
}

bool storedFlag(const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes"))
            return true;
    }
    const auto number = storedNumber(value);
    return number.has_value() && std::trunc(*number) != 0.0;
}

} // namespace redodev
