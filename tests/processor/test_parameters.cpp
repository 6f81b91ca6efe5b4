/*
 * Tests the processor's parameter layer: how each control maps between the host's normalised
 * values and plain values, the texts shown for values and read back from typed text, the order,
 * attributes and groups of the parameter list, the defaults read into the parameter record, and
 * the fixed bus and program identity. Each test gets a fresh processor from the fixture and looks
 * its parameters up by id in the processor's state. The tests then drive those parameters directly
 * and check the results through the conversions, getText, getValueForText, readParams or
 * checkedTextToValue.
 */
#include "processor/TZStripProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct ProcessorFixture : testing::Test
{
    // Declared before the processor so that JUCE is initialised before the processor is built and
    // shut down only after it is destroyed, since members are constructed in declaration order.
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;

    // The id must name a parameter of the state, because the returned pointer is dereferenced
    // without a check.
    juce::RangedAudioParameter& parameter(const char* id) { return *processor.state.getParameter(id); }
};
} // namespace

// Each case is a point on a control's curve, checked both ways: normalised to plain and plain back
// to normalised.
TEST_F(ProcessorFixture, MappingsMeetTheirKnots)
{
    struct Case
    {
        const char* id;
        float normalised;
        float value;
    };
    const Case cases[] = {
        {"gateThr", 0.5f, -5.0f},
        {"gateThr", 0.0f, -25.0f},
        {"gateThr", 1.0f, 15.0f},
        {"compRatio", 0.875f, 12.5f},
        {"compRatio", 0.25f, 2.0f},
        {"fader", 0.78f, 0.0f},
        {"fader", 0.0f, -60.0f},
        {"fader", 0.44f, -20.0f},
        {"compRel", 0.95f, 3000.0f},
        {"compRel", 0.5f, 300.0f},
        {"compRel", 0.975f, 3150.0f},
        {"inGain", 0.0f, 20.0f},
        {"inGain", 0.33f, 30.0f},
        {"inGain", 0.55f, 40.0f},
        {"inGain", 0.82f, 50.0f},
        {"inGain", 1.0f, 70.0f},
        {"hpfHz", 0.5f, 100.0f},
        {"lpfHz", 0.5f, 12000.0f},
        {"m1Q", 0.5f, 2.0f},
        {"m2Q", 0.5f, 2.0f},
        {"lineGain", 0.75f, 9.0f},
        {"gateRel", 0.5f, 300.0f},
        {"gateHyst", 1.0f / 3.0f, 10.0f},
        {"loFreq", 5.0f / 6.0f, 240.0f},
        {"outTrim", 0.25f, -10.0f},
        {"compMkp", 2.0f / 3.0f, 18.0f},
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(c.id);
        // The tolerance grows with the size of the value. For the fader at -60 dB it is 1e-4 * 60
        // + 2e-3 = 0.008, and for a value of 0 it is 1e-4 * 1 + 2e-3 = 0.0021.
        const float tolerance = 1e-4f * std::max(1.0f, std::abs(c.value)) + 2e-3f;
        EXPECT_NEAR(p.convertFrom0to1(c.normalised), c.value, tolerance) << c.id << " at " << c.normalised;
        // The reverse direction is held to a fixed 1e-4 in normalised terms, whatever the plain
        // magnitude.
        EXPECT_NEAR(p.convertTo0to1(c.value), c.normalised, 1e-4f) << c.id << " for " << c.value;
    }
}

// Controls show two decimals and their unit, meters show one, and switches and choices show words.
// The fader's bottom end shows "-inf dB" although its plain value there is -60.
TEST_F(ProcessorFixture, ValueTexts)
{
    struct Case
    {
        const char* id;
        float normalised;
        const char* text;
    };
    const Case cases[] = {
        {"fader", 0.78f, "0.00 dB"},    {"fader", 0.0f, "-inf dB"},
        {"fader", 0.001f, "-59.89 dB"}, {"compRatio", 0.875f, "12.50:1"},
        {"gateThr", 0.5f, "-5.00 dB"},  {"lpfHz", 0.0f, "7500.00 Hz"},
        {"compRel", 0.5f, "300.00 ms"}, {"m1Q", 1.0f, "9.00"},
        {"grComp", 1.0f, "-99.0 dB"},   {"grGate", 0.99995f, "-99.0 dB"},
        {"grComp", 0.5f, "-6.0 dB"},    {"grComp", 0.0f, "0.0 dB"},
        {"mInPeak", 1.0f, "0.0 dB"},    {"mOutRms", 0.0f, "-60.0 dB"},
        {"mInRms", 0.5f, "-30.0 dB"},   {"phase", 1.0f, "On"},
        {"gateMode", 1.0f, "Gate"},     {"linkMode", 0.0f, "Dual"},
    };
    // The 64 is the maximum text length passed to getText.
    for (const auto& c : cases)
        EXPECT_EQ(parameter(c.id).getText(c.normalised, 64), juce::String(c.text)) << c.id;
}

TEST_F(ProcessorFixture, FiftyThreeParametersInHostOrderWithTheirAttributes)
{
    const auto& all = processor.getParameters();
    // This is an assert rather than an expectation, so the indexing below never runs past the
    // list.
    ASSERT_EQ(all.size(), 53);
    // The first controlIds.size() entries are the controls, in the host order that controlIds
    // lists.
    for (size_t i = 0; i < omvitz::controlIds.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(all[int(i)]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), juce::String(omvitz::controlIds[i]));
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_EQ(p->getVersionHint(), 1);
    }
    using Category = juce::AudioProcessorParameter::Category;
    // The entries match omvitz::meterIds by position: each meter's expected category and version
    // hint, 1 or 2.
    const std::pair<Category, int> meters[] = {{Category::compressorLimiterGainReductionMeter, 1},
                                               {Category::expanderGateGainReductionMeter, 1},
                                               {Category::inputMeter, 2},
                                               {Category::inputMeter, 2},
                                               {Category::outputMeter, 2},
                                               {Category::outputMeter, 2}};
    // The meters follow straight after the last control in the parameter list.
    for (size_t i = 0; i < omvitz::meterIds.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(all[int(omvitz::controlIds.size() + i)]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), juce::String(omvitz::meterIds[i]));
        EXPECT_EQ(p->getCategory(), meters[i].first);
        EXPECT_EQ(p->getVersionHint(), meters[i].second);
        EXPECT_FALSE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_EQ(p->getDefaultValue(), 0.0f);
    }
    // The fader defaults to 0 dB, which lies at the 0.78 normalised knot checked in
    // MappingsMeetTheirKnots.
    EXPECT_EQ(parameter("fader").getDefaultValue(), parameter("fader").convertTo0to1(0.0f));
    EXPECT_NEAR(parameter("fader").getDefaultValue(), 0.78f, 1e-6f);
}

TEST_F(ProcessorFixture, DefaultsReadIntoTheRecord)
{
    // The record holds the default of every field it carries, read through the parameter mappings.
    const auto p = processor.readParams();
    EXPECT_TRUE(p.lineSelected);
    EXPECT_EQ(p.lineGainDb, 0.0f);
    EXPECT_EQ(p.micGainDb, 20.0f);
    EXPECT_FALSE(p.hpfOn);
    EXPECT_FALSE(p.lpfOn);
    EXPECT_EQ(p.gateMode, 0);
    EXPECT_FALSE(p.compOn);
    EXPECT_TRUE(p.compAuto);
    EXPECT_TRUE(p.eqOn);
    EXPECT_FALSE(p.eqPreDyn);
    EXPECT_FALSE(p.eqSidechain);
    EXPECT_TRUE(p.loShelf);
    EXPECT_TRUE(p.hiShelf);
    EXPECT_NEAR(p.faderDb, 0.0f, 1e-5f);
    EXPECT_EQ(p.outTrimDb, 0.0f);
    EXPECT_EQ(p.linkMode, 0);
    EXPECT_EQ(p.compThrDb, 20.0f);
    EXPECT_EQ(p.compRatio, 4.0f);
    EXPECT_EQ(p.gateHystDb, 2.0f);
    EXPECT_EQ(p.hiFreq, 7000.0f);
}

TEST_F(ProcessorFixture, MicLineSwitchIsInverted)
{
    // A normalised 1 on inLine reads as lineSelected false, so the switch's sense is inverted in
    // the record.
    parameter("inLine").setValueNotifyingHost(1.0f);
    EXPECT_FALSE(processor.readParams().lineSelected);
    parameter("gateMode").setValueNotifyingHost(1.0f);
    parameter("linkMode").setValueNotifyingHost(1.0f);
    // The top of gateMode's range reads as index 2 in the record, and the top of linkMode's as 1.
    EXPECT_EQ(processor.readParams().gateMode, 2);
    EXPECT_EQ(processor.readParams().linkMode, 1);
}

TEST_F(ProcessorFixture, IdentityBusesAndPrograms)
{
    EXPECT_EQ(processor.getName(), juce::String("OMVI TZ Strip"));
    ASSERT_EQ(processor.getBusCount(true), 2);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), juce::String("Input"));
    EXPECT_EQ(processor.getBus(true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabledByDefault());
    EXPECT_EQ(processor.getBus(true, 1)->getName(), juce::String("Sidechain"));
    EXPECT_EQ(processor.getBus(true, 1)->getDefaultLayout(), juce::AudioChannelSet::mono());
    EXPECT_FALSE(processor.getBus(true, 1)->isEnabledByDefault());
    EXPECT_EQ(processor.getBus(false, 0)->getName(), juce::String("Output"));
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), juce::String("Default"));
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    // The latency is checked without any prepare call, so it must be reported from construction.
    EXPECT_EQ(processor.getLatencySamples(), 45); // known before the first prepare
}

// Selecting or renaming the one program is a no-op: every control keeps its value and the name stays.
TEST_F(ProcessorFixture, SelectingOrRenamingTheProgramChangesNothing)
{
    // These three controls are moved off their defaults, so that a reset to defaults would show up
    // in the comparison.
    parameter("compThr").setValueNotifyingHost(0.2f);
    parameter("gateMode").setValueNotifyingHost(1.0f);
    parameter("fader").setValueNotifyingHost(0.3f);
    std::vector<float> before;
    // The snapshot holds normalised values, and they are compared exactly because no change at all
    // is expected.
    for (const auto* id : omvitz::controlIds)
        before.push_back(parameter(id).getValue());

    processor.setCurrentProgram(0);
    processor.changeProgramName(0, "Renamed");

    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), juce::String("Default"));
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(parameter(omvitz::controlIds[i]).getValue(), before[i]) << omvitz::controlIds[i];
}

// Text a host hands over for a value is read with or without its unit, then clamped to the range; text that
// cannot be read (an exponent, another unit, a digit run beyond range) leaves the value as it is. Switches
// take the usual on/off words or a number.
TEST_F(ProcessorFixture, ValuesFromHostTextAreReadSafely)
{
    auto& trim = parameter("outTrim"); // -20..20 dB, linear
    // The trim is set to 4 dB first, so each unreadable text below can be seen to leave 4 dB in
    // place.
    trim.setValueNotifyingHost(trim.convertTo0to1(4.0f));
    EXPECT_FLOAT_EQ(trim.convertFrom0to1(trim.getValueForText("-10 dB")), -10.0f);
    EXPECT_FLOAT_EQ(trim.convertFrom0to1(trim.getValueForText("7.5")), 7.5f);
    // 300 lies above the 20 dB top of the range and is clamped to it.
    EXPECT_FLOAT_EQ(trim.convertFrom0to1(trim.getValueForText("300")), 20.0f);
    for (const char* unreadable : {"1e3", "abc", "3 kHz", "99999999999999999999999999999999999999999", ""})
        EXPECT_FLOAT_EQ(trim.convertFrom0to1(trim.getValueForText(unreadable)), 4.0f) << unreadable;

    auto& phase = parameter("phase");
    // Words and numbers are mapped to on or off. Here "0.5", "abc" and "1e9999999999" come out
    // off, while "2.5" and a long digit run come out on.
    const std::pair<const char*, float> switches[] = {
        {"On", 1.0f},  {"off", 0.0f}, {"yes", 1.0f},         {"1", 1.0f},           {"0.5", 0.0f},
        {"2.5", 1.0f}, {"abc", 0.0f}, {"99999999999", 1.0f}, {"1e9999999999", 0.0f}};
    for (const auto& [text, expected] : switches)
        EXPECT_EQ(phase.getValueForText(text), expected) << text;
}

// What a host's typed text stands for, through the processor's answer to a CLAP host: the value in any usual
// written form of the control's unit, and a refusal for text that is none.
TEST_F(ProcessorFixture, TypedTextsInTheUnitsTheyShow)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };
    const Case read[] = {
        {"lpfHz", "7500", 7500.0f},      {"lpfHz", "7500 Hz", 7500.0f},
        {"lpfHz", "7.5 kHz", 7500.0f},   {"lpfHz", "7k5", 7500.0f},
        {"lpfHz", "9,5k", 9500.0f},      {"lpfHz", "12kHz", 12000.0f},
        {"gateRel", "300", 300.0f},      {"gateRel", "300ms", 300.0f},
        {"gateRel", "1s", 1000.0f},      {"gateRel", "0.3 s", 300.0f},
        {"compRatio", "4:1", 4.0f},      {"compRatio", "8", 8.0f},
        {"outTrim", "-3 dB", -3.0f},     {"outTrim", "-3,5dB", -3.5f},
        {"outTrim", "+6", 6.0f},         {"fader", "-inf dB", -60.0f},
        {"fader", "-inf", -60.0f},       {"fader", "\xe2\x88\x9e", -60.0f},
        {"fader", "-60", -60.0f},        {"m1Q", "2", 2.0f},
        {"gateMode", "gate", 2.0f},      {"gateMode", "1", 1.0f},
        {"phase", "On", 1.0f},           {"phase", "off", 0.0f},
        {"grComp", "-6.0 dB", 0.49881f}, {"mInPeak", "-30", 0.5f},
        {"mOutRms", "0.0 dB", 1.0f},
    };
    for (const auto& c : read)
    {
        auto& p = parameter(c.id);
        // -1 is a value no normalised result takes, so it shows whether a call wrote its output.
        float normalised = -1.0f;
        ASSERT_TRUE(processor.checkedTextToValue(p, juce::String::fromUTF8(c.text), normalised))
            << c.id << " " << c.text;
        // Meters are not automatable. Their expected values are normalised, e.g. -30 for mInPeak
        // is 0.5, while controls are compared after conversion to plain values.
        const bool meter = !p.isAutomatable();
        EXPECT_NEAR(meter ? normalised : p.convertFrom0to1(normalised), c.value,
                    1e-3f * std::max(1.0f, std::abs(c.value)))
            << c.id << " " << c.text;
    }

    // Each text is refused for its own parameter. For example, "-inf" is accepted by the fader but
    // not by the trim, and "3" lies beyond gateMode's choices.
    const std::pair<const char*, const char*> refused[] = {
        {"lpfHz", "garbage!"}, {"lpfHz", ""},        {"lpfHz", "7500 ms"}, {"lpfHz", "2.5k5"},
        {"lpfHz", "k"},        {"gateRel", "3 kHz"}, {"outTrim", "-inf"},  {"outTrim", "1e3"},
        {"compRatio", "4:2"},  {"gateMode", "3"},    {"phase", "maybe"},   {"mInPeak", "loud"},
    };
    for (const auto& [id, text] : refused)
    {
        float normalised = -1.0f;
        EXPECT_FALSE(processor.checkedTextToValue(parameter(id), text, normalised)) << id << " " << text;
        // A refusal must leave the output untouched, not merely return false.
        EXPECT_EQ(normalised, -1.0f) << id << " " << text;
    }
}

// Every control's text reads back as the value it shows, at its ends and across its travel; so does every
// meter's, to the tenth of a dB it shows.
TEST_F(ProcessorFixture, EveryTextReadsBack)
{
    // Every parameter is covered, meters included, at both ends and at four points in between.
    for (auto* p : processor.getParameters())
    {
        // The cast is to a reference, so a parameter that is not ranged would throw here.
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&>(*p);
        for (const float normalised : {0.0f, 0.013f, 0.25f, 0.5f, 0.77f, 1.0f})
        {
            const auto text = ranged.getText(normalised, 64);
            float read = -1.0f;
            ASSERT_TRUE(processor.checkedTextToValue(ranged, text, read))
                << ranged.getParameterID() << " " << text;
            // The texts are compared rather than the values, so reading back only has to land
            // within the precision the text shows.
            EXPECT_EQ(ranged.getText(read, 64), text) << ranged.getParameterID();
        }
    }
}

// Hosts list the parameters in the panel's sections, in host order.
TEST_F(ProcessorFixture, ParametersInThePanelsSections)
{
    const std::pair<const char*, std::vector<const char*>> sections[] = {
        {"Input", {"inGain", "lineGain", "phase", "inLine", "forceMono", "inPad"}},
        {"Filters", {"hpfHz", "hpfOn", "lpfHz", "lpfOn"}},
        {"Gate",
         {"gateMode", "gateThr", "gateRange", "gateRel", "gateHyst", "gateFast", "gateInv", "gateKey",
          "gateThrPull"}},
        {"Compressor",
         {"compOn", "compThr", "compRatio", "compRel", "compFast", "compAuto", "compThrPull", "compMkp"}},
        {"Equaliser",
         {"eqOn", "eqSidechain", "eqPreDyn", "loFreq", "loGain", "loShelf", "loHiQ", "m1Freq", "m1Gain",
          "m1Q", "m2Freq", "m2Gain", "m2Q", "hiFreq", "hiGain", "hiShelf", "hiHiQ"}},
        {"Output", {"fader", "outTrim", "linkMode"}},
        {"Meters", {"grComp", "grGate", "mInPeak", "mInRms", "mOutPeak", "mOutRms"}},
    };
    // Only the top-level groups are taken (false means not recursive), and they must match the
    // sections one for one and in order.
    const auto groups = processor.getParameterTree().getSubgroups(false);
    ASSERT_EQ(groups.size(), int(std::size(sections)));
    for (int g = 0; g < groups.size(); ++g)
    {
        const auto& [name, ids] = sections[g];
        EXPECT_EQ(groups[g]->getName(), juce::String(name));
        const auto members = groups[g]->getParameters(false);
        // This is an assert, so the loop below never indexes past a section's expected ids.
        ASSERT_EQ(members.size(), int(ids.size())) << name;
        for (int i = 0; i < members.size(); ++i)
            EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(members[i])->getParameterID(),
                      juce::String(ids[size_t(i)]));
    }
    // The pad's name is checked at a maximum length of 64, the same limit used for the texts
    // above.
    EXPECT_EQ(parameter("inPad").getName(64), "-30dB Pad");
}
