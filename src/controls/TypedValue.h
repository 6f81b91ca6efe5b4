#pragma once

#include <optional>
#include <string_view>

namespace omvitz
{

// A value typed into a control's entry box: a decimal number with "," or "." as its decimal point and
// anything after it ignored ("-12.5 dB" is -12.5), or the letter k as a thousands marker that may also stand
// for the decimal point ("2k5" and "2.5k" are 2500, "-0k5" is -500). Nothing when no digit can be read. Long
// digit runs are read as a double: beyond its range they give the largest finite double of their sign.
std::optional<double> readTypedValue(std::string_view text);

} // namespace omvitz
