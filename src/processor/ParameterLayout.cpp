#include "processor/MeterEncoding.h"
#include "processor/TZStripProcessor.h"
#include "shared/StoredNumber.h"

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
using Range = juce::NormalisableRange<float>;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Category = juce::AudioProcessorParameter::Category;

juce::ParameterID parameterId(const char* id, int versionHint)
{
    return {id, versionHint};
}

// A range that interpolates linearly between knots: values[i] sits at normalised positions[i].
Range piecewise(std::vector<float> values, std::vector<float> positions)
{
    const auto fromNormalised = [values, positions](float, float, float p)
    {
        for (size_t i = 0; i + 1 < values.size(); ++i)
            if (p <= positions[i + 1])
                return values[i] +
                       (p - positions[i]) / (positions[i + 1] - positions[i]) * (values[i + 1] - values[i]);
        return values.back();
    };
    const auto toNormalised = [values, positions](float, float, float v)
    {
        for (size_t i = 0; i + 1 < values.size(); ++i)
            if (v <= values[i + 1])
                return positions[i] +
                       (v - values[i]) / (values[i + 1] - values[i]) * (positions[i + 1] - positions[i]);
        return 1.0f;
    };
    return Range(values.front(), values.back(), fromNormalised, toNormalised);
}

// A number's range as its row of the table gives it: between knots, or by the power law.
Range rangeOf(const omvitz::ControlSpec& spec)
{
    if (spec.knotCount == 0)
        return Range(spec.minimum, spec.maximum, 0.0f, spec.skew);
    const auto knots = static_cast<std::ptrdiff_t>(spec.knotCount);
    return piecewise({spec.knotValues.begin(), spec.knotValues.begin() + knots},
                     {spec.knotPositions.begin(), spec.knotPositions.begin() + knots});
}

juce::String gainReductionText(float v)
{
    return juce::String(omvitz::meterencoding::decodeGainReduction(v), 1) + " dB";
}

juce::String levelText(float v)
{
    return juce::String(omvitz::meterencoding::decodeLevel(v), 1) + " dB";
}

// Text a host hands over for a value (typed into its own parameter view): the number it starts with, as the
// framework reads it, but through our own reader, which cannot overflow on long exponents or digit runs.
float valueFromText(const juce::String& text)
{
    return static_cast<float>(redodev::parseLeadingNumber(text.toStdString()).value_or(0.0));
}

// The framework's on/off words, otherwise a number whose whole part is not 0.
bool switchFromText(const juce::String& text)
{
    const auto word = text.toLowerCase();
    if (word == "on" || word == "yes" || word == "true")
        return true;
    if (word == "off" || word == "no" || word == "false")
        return false;
    return std::trunc(valueFromText(text)) != 0.0f;
}

void addFloat(Layout& layout, const omvitz::ControlSpec& spec)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        parameterId(spec.id, 1), spec.name, rangeOf(spec), spec.defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([](float v, int) { return juce::String(v, 2); })
            .withValueFromStringFunction(valueFromText)));
}

void addBool(Layout& layout, const omvitz::ControlSpec& spec)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(
        parameterId(spec.id, 1), spec.name, spec.defaultValue > 0.5f,
        juce::AudioParameterBoolAttributes().withValueFromStringFunction(switchFromText)));
}

void addChoice(Layout& layout, const omvitz::ControlSpec& spec)
{
    juce::StringArray choices;
    for (size_t i = 0; i < spec.choiceCount; ++i)
        choices.add(spec.choices[i]);
    layout.add(std::make_unique<juce::AudioParameterChoice>(parameterId(spec.id, 1), spec.name, choices,
                                                            static_cast<int>(spec.defaultValue)));
}

// What hosts learn of a meter beyond its ID and name: its kind, the version that brought it, its text.
struct MeterRole
{
    Category category;
    int versionHint;
    juce::String (*text)(float);
};

void addMeter(Layout& layout, const omvitz::MeterSpec& spec, const MeterRole& role)
{
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        parameterId(spec.id, role.versionHint), spec.name, Range(0.0f, 1.0f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withCategory(role.category)
            .withAutomatable(false)
            .withMeta(false)
            .withStringFromValueFunction([text = role.text](float v, int) { return text(v); })
            .withValueFromStringFunction(valueFromText)));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TZStripProcessor::createLayout()
{
    Layout layout;
    for (const auto& spec : omvitz::controlTable)
    {
        switch (spec.kind)
        {
        case omvitz::ControlSpec::Kind::number:
            addFloat(layout, spec);
            break;
        case omvitz::ControlSpec::Kind::onOff:
            addBool(layout, spec);
            break;
        case omvitz::ControlSpec::Kind::choice:
            addChoice(layout, spec);
            break;
        }
    }
    constexpr int firstVersion = 1, levelMetersVersion = 2;
    constexpr MeterRole roles[] = {
        {Category::compressorLimiterGainReductionMeter, firstVersion, gainReductionText},
        {Category::expanderGateGainReductionMeter, firstVersion, gainReductionText},
        {Category::inputMeter, levelMetersVersion, levelText},
        {Category::inputMeter, levelMetersVersion, levelText},
        {Category::outputMeter, levelMetersVersion, levelText},
        {Category::outputMeter, levelMetersVersion, levelText},
    };
    static_assert(std::size(roles) == omvitz::meterCount, "a role for each meter, in the table's order");
    for (size_t i = 0; i < omvitz::meterTable.size(); ++i)
        addMeter(layout, omvitz::meterTable[i], roles[i]);
    return layout;
}
