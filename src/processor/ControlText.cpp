/*
 * Converts between parameter values and the texts that hosts show or people type. A typed number
 * first goes through compact, which lower-cases it, turns commas into points and drops spaces.
 * leadingNumber then reads a signed decimal with an optional k. factorOf checks the text after the
 * number against the unit's spellings in unitForms and gives its multiplier. Switches and choices
 * are read as words or indices instead. Meter values are decoded to dB through meterencoding for
 * display, and typed dB are encoded back.
 */
#include "processor/ControlText.h"

#include "processor/MeterEncoding.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace omvitz::controltext
{
namespace
{
constexpr double thousand = 1000.0;
constexpr const char* stopText = "-inf dB";

// A way a unit is written after a number, in lower case, and what it multiplies the number by.
struct Spelling
{
    std::string_view text;
    double factor;
};

constexpr Spelling decibels[] = {{"db", 1.0}};
constexpr Spelling hertz[] = {{"hz", 1.0}, {"khz", thousand}};
// Each spelling must match the whole text after the number: for a control in ms, "0.3s" reads as
// 0.3 × 1000 = 300.
constexpr Spelling milliseconds[] = {{"ms", 1.0}, {"s", thousand}, {"sec", thousand}};
constexpr Spelling ratio[] = {{":1", 1.0}};
constexpr Spelling quality[] = {{"q", 1.0}};

struct UnitForms
{
    std::string_view unit;
    const Spelling* begin;
    const Spelling* end;
};

// The unit field is compared with spec.unit as written. A control whose unit is not listed here
// accepts only bare numbers, because formsOf gives nullptr and factorOf then refuses any written
// unit.
constexpr UnitForms unitForms[] = {
    {"dB", std::begin(decibels), std::end(decibels)},
    {"Hz", std::begin(hertz), std::end(hertz)},
    {"ms", std::begin(milliseconds), std::end(milliseconds)},
    {":1", std::begin(ratio), std::end(ratio)},
    {"Q", std::begin(quality), std::end(quality)},
};

const UnitForms* formsOf(std::string_view unit)
{
    for (const auto& forms : unitForms)
        if (forms.unit == unit)
            return &forms;
    return nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text in lower case with the decimal comma as a point and no white space: "2,5 kHz" is "2.5khz".
std::string compact(const juce::String& text)
{
    std::string out;
    // Every comma becomes a point, so "1,000" reads as 1.000, which is 1, not one thousand.
    for (const char c : text.toStdString())
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c == ',' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digits, a point and digits ("12", "12.", "12.5", ".5") from `at`; the number of digits read.
std::size_t skipDecimal(std::string_view t, std::size_t& at)
{
    std::size_t digits = 0;
    for (; at < t.size() && isDigit(t[at]); ++at)
        ++digits;
    // Only one point is taken. In "1.2.3" the number stops at the second point, and the leftover
    // ".3" then fails as a unit.
    if (at < t.size() && t[at] == '.')
        for (++at; at < t.size() && isDigit(t[at]); ++at)
            ++digits;
    return digits;
}

std::optional<double> decimal(std::string_view digits)
{
    // An empty or lone-point run counts as 0 here. leadingNumber refuses it later unless a k
    // brings digits: "k5" reads as 500.
    if (digits.empty() || digits == ".")
        return 0.0;
    double v = 0.0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // from_chars does not accept a leading plus, which leadingNumber has already skipped.
    // Out-of-range digits come back as an error and are refused.
    if (error != std::errc() || stop != digits.data() + digits.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A signed number at the start of compact text, with the letter k as a thousands marker that may also stand
// for the decimal point ("2k5", "2.5k", "3k"): its value, where it ends, and whether it took a k.
struct Number
{
    double value;
    std::size_t end;
    bool thousands;
};

std::optional<Number> leadingNumber(std::string_view t)
{
    std::size_t at = 0;
    const bool negative = at < t.size() && t[at] == '-';
    if (at < t.size() && (t[at] == '-' || t[at] == '+'))
        ++at;
    const std::size_t start = at;
    const auto digits = skipDecimal(t, at);
    const auto whole = decimal(t.substr(start, at - start));
    if (!whole)
        return std::nullopt;
    Number number{*whole, at, false};
    // A k counts only at the end of the text or before a digit. In "3khz" the k is followed by h,
    // so it is left for the unit: 3 × 1000 from "khz" gives 3000.
    if (at < t.size() && t[at] == 'k' && (at + 1 == t.size() || isDigit(t[at + 1])))
    {
        const bool pointBefore = t.substr(start, at - start).find('.') != std::string_view::npos;
        std::size_t after = at + 1;
        while (after < t.size() && isDigit(t[after]))
            ++after;
        if (pointBefore && after > at + 1)
            return std::nullopt; // "2.5k5"
        // The digits after the k form a fraction: "2k5" gives (2 + .5) × 1000 = 2500. "3k" gives
        // (3 + 0) × 1000 = 3000, because decimal(".") is 0.
        const std::string fraction = "." + std::string(t.substr(at + 1, after - at - 1));
        number = {(*whole + decimal(fraction).value_or(0.0)) * thousand, after, true};
        if (digits == 0 && after == at + 1)
            return std::nullopt; // a bare "k"
    }
    else if (digits == 0)
        return std::nullopt;
    // The sign is applied last, so "-2k5" gives -2500.
    if (negative)
        number.value = -number.value;
    return number;
}

// The factor a unit written after the number stands for: 1 for none, nothing for a unit this control
// does not take.
std::optional<double> factorOf(std::string_view written, const UnitForms* forms)
{
    if (written.empty())
        return 1.0;
    if (forms == nullptr)
        return std::nullopt;
    for (auto* s = forms->begin; s != forms->end; ++s)
        if (s->text == written)
            return s->factor;
    return std::nullopt;
}

bool isMinusInfinity(std::string_view t, std::size_t& end)
{
    // Only a prefix is matched here. numberOf then requires the rest to be empty or a spelling of
    // the unit, so "-inf dB" passes but "-infinity" does not.
    for (const std::string_view word : {"-inf", "-\xe2\x88\x9e", "\xe2\x88\x9e"})
        if (t.substr(0, word.size()) == word)
        {
            end = word.size();
            return true;
        }
    return false;
}

// A number typed in the control's unit or another spelling of it.
std::optional<float> numberOf(const ControlSpec& spec, const juce::String& text)
{
    const auto t = compact(text);
    const auto* forms = formsOf(spec.unit);
    std::size_t end = 0;
    // Only a control whose stop mutes accepts minus infinity, and the text then stands for
    // spec.minimum.
    if (spec.stopMutes && isMinusInfinity(t, end))
    {
        if (!factorOf(std::string_view(t).substr(end), forms))
            return std::nullopt;
        return spec.minimum;
    }
    const auto number = leadingNumber(t);
    if (!number)
        return std::nullopt;
    const auto factor = factorOf(std::string_view(t).substr(number->end), forms);
    // A k has already multiplied by 1000, so a unit with any other factor is refused. "2k5hz"
    // gives 2500, while "2k5khz" would otherwise give 2.5 million.
    if (!factor || (number->thousands && *factor != 1.0))
        return std::nullopt;
    const double value = number->value * *factor;
    // The 1e30 cap keeps the value well within float range before the cast.
    if (!std::isfinite(value) || std::abs(value) > 1e30)
        return std::nullopt;
    return static_cast<float>(value);
}

std::optional<float> switchOf(const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    // Words are compared after trimming and lower-casing, so " YES " is on. Any other word gives
    // nothing rather than off.
    for (const char* on : {"on", "yes", "true", "1"})
        if (word == on)
            return 1.0f;
    for (const char* off : {"off", "no", "false", "0"})
        if (word == off)
            return 0.0f;
    return std::nullopt;
}

std::optional<float> choiceOf(const ControlSpec& spec, const juce::String& text)
{
    const auto word = text.trim();
    for (std::size_t i = 0; i < spec.choiceCount; ++i)
        if (word.equalsIgnoreCase(spec.choices[i]) || word == juce::String(static_cast<int>(i)))
            return static_cast<float>(i);
    return std::nullopt;
}

bool isLevel(Meter meter)
{
    // Every meter except the two gain-reduction kinds is a level meter.
    return meter != Meter::grComp && meter != Meter::grGate;
}
} // namespace

juce::String textOf(const ControlSpec& spec, float value)
{
    if (atMutingStop(spec, value))
        return stopText;
    const auto number = juce::String(value, 2);
    const std::string_view unit = spec.unit;
    if (unit == ":1")
        return number + ":1";
    if (unit.empty() || unit == "Q")
        return number;
    return number + " " + spec.unit;
}

std::optional<float> valueOf(const ControlSpec& spec, const juce::String& text)
{
    switch (spec.kind)
    {
    case ControlSpec::Kind::onOff:
        return switchOf(text);
    case ControlSpec::Kind::choice:
        return choiceOf(spec, text);
    case ControlSpec::Kind::number:
        break;
    }
    return numberOf(spec, text);
}

long meterTenths(Meter meter, float value)
{
    using namespace meterencoding;
    // A level value of 0.8 decodes to 60 × 0.8 − 60 = −12 dB, which gives −120 tenths.
    return std::lround((isLevel(meter) ? decodeLevel(value) : decodeGainReduction(value)) * 10.0f);
}

// From the rounded tenths, so that a reading just below 0 shows "0.0", not "-0.0".
juce::String meterText(Meter meter, float value)
{
    return juce::String(static_cast<double>(meterTenths(meter, value)) / 10.0, 1) + " dB";
}

std::optional<float> meterValueOf(Meter meter, const juce::String& text)
{
    const auto t = compact(text);
    const auto number = leadingNumber(t);
    // Only a bare number or a number in dB is read. A k, or any other unit, is refused.
    if (!number || number->thousands || !factorOf(std::string_view(t).substr(number->end), formsOf("dB")))
        return std::nullopt;
    using namespace meterencoding;
    const auto db = static_cast<float>(number->value);
    // The encoders clamp, so typed values beyond the scale land at 0 or 1: −80 dB on a level meter
    // gives 0.
    return isLevel(meter) ? encodeLevel(db) : encodeGainReduction(db);
}

} // namespace omvitz::controltext
