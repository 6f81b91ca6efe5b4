// Numbers read back from stored settings text: plain finite decimals within float range, nothing else.
#include "shared/StoredNumber.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>

TEST(StoredNumber, PlainDecimalsWithinFloatRangeOnly)
{
    // A thousand sevens is far above float range, so it must be rejected even though every
    // character is a digit.
    const std::string thousandDigits(1000, '7');
    // This is 1e-71, far below the smallest float, so it is rejected like 1e-9999999999, while
    // 1e-30 still parses.
    const std::string longZero = "0." + std::string(70, '0') + "1";
    // Each text is paired with the value it must parse to, or nullopt where it must be rejected.
    // The bounds sit at float's maximum: 3.4028234e38 passes and 3.5e38 fails. Surrounding
    // whitespace is allowed, but text inside or after the number is not.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"0", 0.0},
        {"-7.5", -7.5},
        {"+2", 2.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E1", 10.0},
        {"2.5e-3", 0.0025},
        {" 5 ", 5.0},
        {"\t-1.25\r\n", -1.25},
        {"3.4028234e38", 3.4028234e38},
        {"-3.4028234e38", -3.4028234e38},
        {"1e-30", 1e-30},
        {"1e9999999999", std::nullopt},
        {"-1e9999999999", std::nullopt},
        {"1e-9999999999", std::nullopt},
        {"1e" + std::string(200, '9'), std::nullopt},
        {"3.5e38", std::nullopt},
        {"-3.5e38", std::nullopt},
        {"1e39", std::nullopt},
        {thousandDigits, std::nullopt},
        {longZero, std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"1e+", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"-nan", std::nullopt},
        {"5abc", std::nullopt},
        {"5 5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
    {
        const auto parsed = redodev::parseStoredNumber(text);
        // ASSERT ends the test at the first mismatch, so *parsed below is never read from an empty
        // optional.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << "'" << text << "'";
        if (expected)
        {
            EXPECT_DOUBLE_EQ(*parsed, *expected) << text;
        }
    }
}

// Typed text: the number it starts with, whatever follows.
TEST(StoredNumber, LeadingNumberOfTypedText)
{
    // Parsing stops where the number ends. "0x1F" reads as 0, and "7e+x" as 7 because an exponent
    // with no digits is left with the trailing text. Out-of-range or non-finite starts still give
    // nothing.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"-10 dB", -10.0}, {" 2.5kHz", 2.5}, {"7e", 7.0}, {"7e+x", 7.0},        {"1e3Hz", 1000.0},
        {"+0.25", 0.25},   {"dB 5", {}},     {"", {}},    {"1e9999999999", {}}, {std::string(100, '9'), {}},
        {"-inf", {}},      {"0x1F", 0.0},
    };
    for (const auto& [text, expected] : cases)
    {
        const auto parsed = redodev::parseLeadingNumber(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << "'" << text << "'";
        if (expected)
        {
            EXPECT_DOUBLE_EQ(*parsed, *expected) << text;
        }
    }
}

TEST(StoredNumber, PropertiesAndFlags)
{
    // Strings, doubles and ints are all accepted. A finite double such as 1e300 is still refused
    // because it lies beyond float range.
    EXPECT_EQ(redodev::storedNumber(juce::var("1.5")), 1.5);
    EXPECT_EQ(redodev::storedNumber(juce::var(2.25)), 2.25);
    EXPECT_EQ(redodev::storedNumber(juce::var(3)), 3.0);
    EXPECT_FALSE(redodev::storedNumber(juce::var(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(redodev::storedNumber(juce::var(1e300)));
    EXPECT_FALSE(redodev::storedNumber(juce::var()));
    EXPECT_FALSE(redodev::storedNumber(juce::var(juce::MemoryBlock(4, true))));

    // "0.5" must read false while "99999999999" reads true. Unparsable or out-of-range text and a
    // void var read false.
    const std::pair<juce::var, bool> flags[] = {
        {juce::var("1"), true},
        {juce::var("0"), false},
        {juce::var("true"), true},
        {juce::var(" Yes "), true},
        {juce::var("false"), false},
        {juce::var("0.5"), false},
        {juce::var("99999999999"), true},
        {juce::var("1e9999999999"), false},
        {juce::var("abc"), false},
        {juce::var(true), true},
        {juce::var(), false},
    };
    for (const auto& [value, expected] : flags)
        EXPECT_EQ(redodev::storedFlag(value), expected) << value.toString();
}
