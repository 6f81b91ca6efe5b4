#include "processor/ControlText.h"
#include "processor/TZStripProcessor.h"
#include "shared/StoredNumber.h"

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
using Range = juce::NormalisableRange<float>;
using Group = juce::AudioProcessorParameterGroup;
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

// A number with its unit in its text; typed text is read in any usual form of the unit, and text that
// cannot be read leaves the value as it is.
class NumberParameter final : public juce::AudioParameterFloat
{
public:
    explicit NumberParameter(const omvitz::ControlSpec& described)
        : AudioParameterFloat(
              parameterId(described.id, 1), described.name, rangeOf(described), described.defaultValue,
              juce::AudioParameterFloatAttributes().withStringFromValueFunction(
                  [&described](float v, int) { return omvitz::controltext::textOf(described, v); })),
          spec(described)
    {
    }

    float getValueForText(const juce::String& text) const override
    {
        const auto typed = omvitz::controltext::valueOf(spec, text);
        return convertTo0to1(typed ? *typed : get());
    }

private:
    const omvitz::ControlSpec& spec;
};

// The usual on/off words, otherwise a number whose whole part is not 0.
bool switchFromText(const omvitz::ControlSpec& spec, const juce::String& text)
{
    if (const auto on = omvitz::controltext::valueOf(spec, text))
        return *on > 0.5f;
    return std::trunc(redodev::parseLeadingNumber(text.toStdString()).value_or(0.0)) != 0.0;
}

std::unique_ptr<juce::RangedAudioParameter> controlParameter(const omvitz::ControlSpec& spec)
{
    switch (spec.kind)
    {
    case omvitz::ControlSpec::Kind::onOff:
        return std::make_unique<juce::AudioParameterBool>(
            parameterId(spec.id, 1), spec.name, spec.defaultValue > 0.5f,
            juce::AudioParameterBoolAttributes().withValueFromStringFunction(
                [&spec](const juce::String& text) { return switchFromText(spec, text); }));
    case omvitz::ControlSpec::Kind::choice:
    {
        juce::StringArray choices;
        for (size_t i = 0; i < spec.choiceCount; ++i)
            choices.add(spec.choices[i]);
        return std::make_unique<juce::AudioParameterChoice>(parameterId(spec.id, 1), spec.name, choices,
                                                            static_cast<int>(spec.defaultValue));
    }
    case omvitz::ControlSpec::Kind::number:
        break;
    }
    return std::make_unique<NumberParameter>(spec);
}

// What hosts learn of a meter beyond its ID and name: its kind and the version that brought it.
struct MeterRole
{
    Category category;
    int versionHint;
};

std::unique_ptr<juce::AudioParameterFloat> meterParameter(const omvitz::MeterSpec& spec,
                                                          const MeterRole& role)
{
    const auto meter = spec.meter;
    return std::make_unique<juce::AudioParameterFloat>(
        parameterId(spec.id, role.versionHint), spec.name, Range(0.0f, 1.0f), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withCategory(role.category)
            .withAutomatable(false)
            .withMeta(false)
            .withStringFromValueFunction([meter](float v, int)
                                         { return omvitz::controltext::meterText(meter, v); })
            .withValueFromStringFunction(
                [meter](const juce::String& text)
                { return omvitz::controltext::meterValueOf(meter, text).value_or(0.0f); }));
}

std::unique_ptr<Group> groupFor(const omvitz::SectionSpec& section)
{
    return std::make_unique<Group>(section.id, section.name, "/");
}
} // namespace

// The parameters in the panel's sections, which hosts show as groups (VST3 units, CLAP modules, LV2 port
// groups); the order within and across them is the host order.
juce::AudioProcessorValueTreeState::ParameterLayout TZStripProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto& sections = omvitz::sectionTable;
    for (size_t s = 0; s < sections.size(); ++s)
    {
        auto group = groupFor(sections[s]);
        const auto end = s + 1 < sections.size() ? sections[s + 1].first : omvitz::Control::count;
        for (auto c = sections[s].first; c != end; c = static_cast<omvitz::Control>(static_cast<int>(c) + 1))
            group->addChild(controlParameter(omvitz::specOf(c)));
        layout.add(std::move(group));
    }

    constexpr int firstVersion = 1, levelMetersVersion = 2;
    constexpr MeterRole roles[] = {
        {Category::compressorLimiterGainReductionMeter, firstVersion},
        {Category::expanderGateGainReductionMeter, firstVersion},
        {Category::inputMeter, levelMetersVersion},
        {Category::inputMeter, levelMetersVersion},
        {Category::outputMeter, levelMetersVersion},
        {Category::outputMeter, levelMetersVersion},
    };
    static_assert(std::size(roles) == omvitz::meterCount, "a role for each meter, in the table's order");
    auto meters = groupFor(omvitz::meterSection);
    for (size_t i = 0; i < omvitz::meterTable.size(); ++i)
        meters->addChild(meterParameter(omvitz::meterTable[i], roles[i]));
    layout.add(std::move(meters));
    return layout;
}
