/*
 * Turns text typed into a control into a double. readTypedValue lowercases the text, maps commas
 * to dots and trims leading whitespace, then branches on whether a 'k' is present. Both branches
 * read numbers through leadingMagnitude, which accepts only an unsigned decimal prefix.
 */
#include "controls/TypedValue.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>

namespace omvitz
{
namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The unsigned decimal ("digits", "digits.digits", ".digits") at the start of text, read as a double; the
// largest finite double when it is beyond range.
std::optional<double> leadingMagnitude(std::string_view text)
{
    // Both sides of the point are counted, so "5." and ".5" are read but a lone "." is rejected.
    std::size_t end = 0;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    std::size_t digits = end;
    if (end < text.size() && text[end] == '.')
    {
        const std::size_t fraction = end + 1;
        std::size_t after = fraction;
        while (after < text.size() && isDigit(text[after]))
            ++after;
        digits += after - fraction;
        end = after;
    }
    if (digits == 0)
        return std::nullopt;
    double v = 0.0;
    // Only [0, end) is parsed and the format is fixed, so no exponent is read.
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, v, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        return DBL_MAX;
    if (error != std::errc() || stop == text.data())
        return std::nullopt;
    return v;
}
} // namespace

std::optional<double> readTypedValue(std::string_view typed)
{
    std::string t;
    for (const char c : typed)
        t += c == ',' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto first = t.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    t.erase(0, first);

    const auto k = t.find('k');
    if (k == std::string::npos)
    {
        // Everything but digits, dots and minus signs is dropped, so "-12.5 dB" becomes "-12.5"
        // and "1 2" becomes 12. A minus counts as the sign only when it is first.
        std::string kept;
        std::copy_if(t.begin(), t.end(), std::back_inserter(kept),
                     [](char c) { return isDigit(c) || c == '.' || c == '-'; });
        const bool negative = !kept.empty() && kept.front() == '-';
        const auto magnitude = leadingMagnitude(std::string_view(kept).substr(negative ? 1 : 0));
        if (!magnitude)
            return std::nullopt;
        return negative ? -*magnitude : *magnitude;
    }

    // Only the first k is used. The text before it is the whole part, and the digits after it
    // (other characters are skipped) form the fraction: "2k5" gives 2 + 0.5, "k5" gives 500.
    const bool negative = t.front() == '-';
    const auto whole = leadingMagnitude(std::string_view(t).substr(negative ? 1 : 0, k - (negative ? 1 : 0)));
    std::string digits;
    std::copy_if(t.begin() + static_cast<std::ptrdiff_t>(k) + 1, t.end(), std::back_inserter(digits),
                 isDigit);
    if (!whole && digits.empty())
        return std::nullopt;
    const double fraction = digits.empty() ? 0.0 : leadingMagnitude("." + digits).value_or(0.0);
    // A huge whole part times 1000 overflows to infinity; min brings it back to DBL_MAX.
    const double magnitude = std::min((whole.value_or(0.0) + fraction) * 1000.0, DBL_MAX);
    return negative ? -magnitude : magnitude;
}

} // namespace omvitz
