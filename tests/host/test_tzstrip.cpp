// The built VST3 bundle, loaded by tzstrip the way a DAW loads it.
#include "HostTesting.h"
#include "circuit/NE5534Curve.h"
#include "circuit/VcaCurve.h"
#include "dsp/ControlTable.h"
#include "processor/TZStripProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using hosttesting::tzstrip;

juce::String bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

juce::AudioBuffer<float> impulse(int channels, int length, int at, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> audio(channels, length);
    audio.clear();
    for (int c = 0; c < channels; ++c)
        audio.setSample(c, at, amplitude);
    return audio;
}

int peakIndex(const juce::AudioBuffer<float>& audio, int channel)
{
    int best = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        if (std::abs(audio.getSample(channel, i)) > std::abs(audio.getSample(channel, best)))
            best = i;
    return best;
}

// A scratch folder for the files each test renders.
struct TzStrip : hosttesting::ScratchFolder
{
};
} // namespace

TEST_F(TzStrip, InfoShowsIdentityLayoutsAndParametersInOrder)
{
    const auto run = tzstrip({"info", bundle()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto info = juce::JSON::parse(run.output);
    EXPECT_EQ(info["name"].toString(), "OMVI Audio Ondrel Channel");
    EXPECT_EQ(info["vendor"].toString(), "OMVI Audio");
    EXPECT_EQ(info["version"].toString(), "1.2.4");
    EXPECT_EQ(info["category"].toString(), "Fx|Dynamics|EQ");
    EXPECT_EQ(int(info["latency"]), 45);

    const auto* layouts = info["layouts"].getArray();
    ASSERT_NE(layouts, nullptr);
    ASSERT_EQ(layouts->size(), 5);
    for (const auto& layout : *layouts)
    {
        const bool same = layout["input"].toString() == layout["output"].toString();
        EXPECT_EQ(bool(layout["accepted"]), same) << juce::JSON::toString(layout, true);
    }

    const auto* parameters = info["parameters"].getArray();
    ASSERT_NE(parameters, nullptr);
    ASSERT_EQ(parameters->size(), 54); // our 53 and the wrapper's own bypass
    juce::StringArray ids;
    for (const char* id : omvitz::controlIds)
        ids.add(id);
    for (const char* id : omvitz::meterIds)
        ids.add(id);
    for (int i = 0; i < 53; ++i)
    {
        const auto& p = (*parameters)[i];
        EXPECT_EQ(p["id"].toString(), ids[i]) << i;
        EXPECT_EQ(bool(p["automatable"]), i < 47) << ids[i];
    }
    EXPECT_TRUE(bool((*parameters)[53]["bypass"]));
    EXPECT_EQ((*parameters)[53]["id"].toString(), "");

    const auto& fader = (*parameters)[44];
    EXPECT_EQ(fader["name"].toString(), "Fader");
    EXPECT_NEAR(double(fader["default"]), 0.78, 1e-6);
    EXPECT_EQ(fader["defaultText"].toString(), "0.00 dB");
    EXPECT_EQ(fader["text0"].toString(), "-inf dB"); // the stop mutes: no number stands at the bottom
    EXPECT_TRUE(fader["min"].isVoid());
    EXPECT_EQ(double(fader["max"]), 10.0);
    EXPECT_EQ((*parameters)[10]["textHalf"].toString(), "Expander");
    EXPECT_EQ((*parameters)[47]["text1"].toString(), "-99.0 dB");
}

namespace
{
// A number's value at a normalised position, worked out from its row of the control table: in straight
// pieces between the knots, or by the power law value = min + (max - min) p^(1 / skew).
double valueAt(const omvitz::ControlSpec& spec, double p)
{
    if (spec.knotCount == 0)
        return spec.minimum + (spec.maximum - spec.minimum) * std::pow(p, 1.0 / spec.skew);
    for (size_t i = 0; i + 1 < spec.knotCount; ++i)
        if (p <= spec.knotPositions[i + 1])
            return spec.knotValues[i] + (p - spec.knotPositions[i]) /
                                            (spec.knotPositions[i + 1] - spec.knotPositions[i]) *
                                            (spec.knotValues[i + 1] - spec.knotValues[i]);
    return spec.maximum;
}

// The normalised position of a value: the inverse of valueAt.
double positionOf(const omvitz::ControlSpec& spec, double v)
{
    if (spec.knotCount == 0)
        return std::pow((v - spec.minimum) / (spec.maximum - spec.minimum), spec.skew);
    for (size_t i = 0; i + 1 < spec.knotCount; ++i)
        if (v <= spec.knotValues[i + 1])
            return spec.knotPositions[i] + (v - spec.knotValues[i]) /
                                               (spec.knotValues[i + 1] - spec.knotValues[i]) *
                                               (spec.knotPositions[i + 1] - spec.knotPositions[i]);
    return 1.0;
}
} // namespace

// What a host sees of every control is its row of the control table: ID, name, range, default and the texts
// at both ends, in the middle of the travel and at the default; the meters' IDs and names too.
TEST_F(TzStrip, TheControlTableIsWhatHostsSee)
{
    const auto run = tzstrip({"info", bundle()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto info = juce::JSON::parse(run.output);
    const auto* parameters = info["parameters"].getArray();
    ASSERT_NE(parameters, nullptr);
    ASSERT_GE(parameters->size(), static_cast<int>(omvitz::controlCount + omvitz::meterCount));
    // A number reads with two decimals and its unit; the fader's stop reads minus infinity.
    const auto withUnit = [](const omvitz::ControlSpec& spec, double v)
    {
        if (spec.stopMutes && v <= spec.minimum)
            return juce::String("-inf dB");
        const std::map<juce::String, juce::String> written = {
            {"dB", " dB"}, {"Hz", " Hz"}, {"ms", " ms"}, {":1", ":1"}, {"Q", ""}};
        return juce::String(v, 2) + written.at(spec.unit);
    };
    for (size_t i = 0; i < omvitz::controlCount; ++i)
    {
        const auto& spec = omvitz::controlTable[i];
        const auto& p = (*parameters)[static_cast<int>(i)];
        SCOPED_TRACE(spec.id);
        EXPECT_EQ(p["id"].toString(), spec.id);
        EXPECT_EQ(p["name"].toString(), spec.name);
        switch (spec.kind)
        {
        case omvitz::ControlSpec::Kind::number:
            EXPECT_EQ(p["text0"].toString(), withUnit(spec, spec.minimum));
            EXPECT_EQ(p["text1"].toString(), withUnit(spec, spec.maximum));
            EXPECT_EQ(p["textHalf"].toString(), withUnit(spec, valueAt(spec, 0.5)));
            EXPECT_EQ(p["defaultText"].toString(), withUnit(spec, spec.defaultValue));
            EXPECT_NEAR(double(p["default"]), positionOf(spec, spec.defaultValue), 1e-5);
            break;
        case omvitz::ControlSpec::Kind::onOff:
            EXPECT_EQ(p["text0"].toString(), "Off");
            EXPECT_EQ(p["text1"].toString(), "On");
            EXPECT_EQ(double(p["default"]), spec.defaultValue);
            break;
        case omvitz::ControlSpec::Kind::choice:
            EXPECT_EQ(p["text0"].toString(), spec.choices[0]);
            EXPECT_EQ(p["text1"].toString(), spec.choices[spec.choiceCount - 1]);
            EXPECT_EQ(p["defaultText"].toString(), spec.choices[static_cast<size_t>(spec.defaultValue)]);
            break;
        }
    }
    for (size_t i = 0; i < omvitz::meterCount; ++i)
    {
        const auto& p = (*parameters)[static_cast<int>(omvitz::controlCount + i)];
        EXPECT_EQ(p["id"].toString(), omvitz::meterTable[i].id);
        EXPECT_EQ(p["name"].toString(), omvitz::meterTable[i].name);
    }
}

// The output is the input 45 samples late, whatever the rate and block size.
TEST_F(TzStrip, ImpulseArrivesFortyFiveSamplesLateAtEveryRate)
{
    for (const auto& [rate, block] : {std::pair{44100.0, 512}, {96000.0, 1}, {192000.0, 4096}, {22050.0, 37}})
    {
        const auto in = writeWav("impulse.wav", impulse(2, 8000, 1000), rate);
        const auto out = path("out.wav");
        const auto run = tzstrip({"render", bundle(), in, out, "--block", juce::String(block)});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        double outRate = 0.0;
        const auto audio = readWav(out, &outRate);
        EXPECT_EQ(outRate, rate);
        ASSERT_EQ(audio.getNumSamples(), 8000);
        EXPECT_EQ(peakIndex(audio, 0), 1045) << rate;
        EXPECT_EQ(peakIndex(audio, 1), 1045) << rate;
        EXPECT_NEAR(audio.getSample(0, 1045), 0.5f, 0.03f);
    }
}

TEST_F(TzStrip, MonoStereoAndForceMono)
{
    juce::AudioBuffer<float> stereo(2, 4800);
    for (int i = 0; i < stereo.getNumSamples(); ++i)
    {
        stereo.setSample(0, i, 0.4f * std::sin(0.05f * float(i)));
        stereo.setSample(1, i, i == 2000 ? 0.8f : 0.0f);
    }
    const auto in = writeWav("stereo.wav", stereo, 48000.0);
    const auto out = path("out.wav");

    ASSERT_EQ(tzstrip({"render", bundle(), in, out}).exitCode, 0);
    auto audio = readWav(out);
    ASSERT_EQ(audio.getNumChannels(), 2);
    EXPECT_EQ(peakIndex(audio, 1), 2045); // the channels stay apart
    EXPECT_LT(std::abs(audio.getSample(1, 1000)), 0.01f);

    ASSERT_EQ(tzstrip({"render", bundle(), in, out, "--set", "forceMono=1"}).exitCode, 0);
    audio = readWav(out);
    ASSERT_EQ(audio.getNumChannels(), 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        ASSERT_EQ(audio.getSample(0, i), audio.getSample(1, i)) << i;
    // the processed mid signal: (L + R) / 2, 45 samples late
    EXPECT_NEAR(audio.getSample(0, 2045), 0.5f * (0.4f * std::sin(0.05f * 2000.0f) + 0.8f), 0.03f);

    ASSERT_EQ(tzstrip({"render", bundle(), in, out, "--mono"}).exitCode, 0);
    audio = readWav(out);
    EXPECT_EQ(audio.getNumChannels(), 1);
    EXPECT_EQ(audio.getNumSamples(), 4800);
}

TEST_F(TzStrip, DemoRenderReportsLevels)
{
    const auto out = path("demo.wav");
    const auto run = tzstrip({"render", bundle(), out, "--rate", "44100"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto report = juce::JSON::parse(run.output);
    double rate = 0.0;
    const auto audio = readWav(out, &rate);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_GT(audio.getNumSamples(), 2 * 44100);
    EXPECT_EQ(int(report["samples"]), audio.getNumSamples());
    const float peak = audio.getMagnitude(0, audio.getNumSamples());
    EXPECT_NEAR(double(report["outPeakDb"]), 20.0 * std::log10(peak), 1e-3);
    EXPECT_LT(double(report["inPeakDb"]), 0.0);
    EXPECT_GT(double(report["inRmsDb"]), -30.0);
    // The plug-in's meter outputs do not reach a host through the framework's VST3 hosting (only its edit
    // controller hears them), so the report gives only what tzstrip measured itself.
    ASSERT_NE(report.getDynamicObject(), nullptr);
    EXPECT_FALSE(report.getDynamicObject()->hasProperty("meters"));
}

TEST_F(TzStrip, BadInvocationsFailWithOneLine)
{
    const auto fake = dir.getChildFile("Fake.vst3");
    fake.getChildFile("Contents/x86_64-linux").createDirectory();
    fake.getChildFile("Contents/x86_64-linux/Fake.so").replaceWithText("not a library");
    const auto text = dir.getChildFile("text.wav");
    text.replaceWithText("not audio");
    const auto in = writeWav("in.wav", impulse(1, 1000, 10), 48000.0);
    const auto shortKey = writeWav("key.wav", impulse(1, 999, 10), 48000.0);
    const auto otherRateKey = writeWav("key2.wav", impulse(1, 1000, 10), 44100.0);
    const auto out = path("out.wav");

    const juce::StringArray cases[] = {
        {"render", path("missing.vst3"), out},
        {"render", fake.getFullPathName(), out},
        {"info", fake.getFullPathName()},
        {"render", bundle(), text.getFullPathName(), out},
        {"render", bundle(), path("missing.wav"), out},
        {"render", bundle(), in, out, "--set", "noSuchId=1"},
        {"render", bundle(), in, out, "--set", "fader=11"},
        {"render", bundle(), in, out, "--set", "gateMode=3"},
        {"render", bundle(), in, out, "--set", "hpfHz=abc"},
        {"render", bundle(), in, out, "--set", "grComp=0.5"},
        {"render", bundle(), in, out, "--key", shortKey},
        {"render", bundle(), in, out, "--key", otherRateKey},
        {"render", bundle(), in, out, "--block", "0"},
        {"render", bundle(), in, out, "--oversampling", "3"},
        {"render", bundle(), in, out, "--oversampling", "x"},
        {"render", bundle(), in, out, "--state", text.getFullPathName()},
        {"render", bundle(), in, out, "--state", path("missing.vstpreset")},
        {"render", bundle(), in, out, "--preset", text.getFullPathName()},
        {"render", bundle(), in, out, "--preset", path("missing.tzpreset")},
        {"frobnicate"},
    };
    for (const auto& args : cases)
    {
        const auto run = tzstrip(args);
        EXPECT_NE(run.exitCode, 0) << args.joinIntoString(" ");
        const auto lines = juce::StringArray::fromLines(run.output.trim());
        EXPECT_EQ(lines.size(), 1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tzstrip: ")) << run.output;
    }
}

TEST_F(TzStrip, SettingsAcceptUnitsNamesAndIndices)
{
    // the impulse comes after the gains' 10 ms glides from unity have settled
    const auto in = writeWav("in.wav", impulse(1, 8000, 6000), 48000.0);
    const auto out = path("out.wav");
    const auto level = [&](const juce::StringArray& sets)
    {
        juce::StringArray args{"render", bundle(), in, out};
        for (const auto& s : sets)
            args.addArray(juce::StringArray{"--set", s});
        const auto run = tzstrip(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readWav(out).getSample(0, 6045);
    };
    const float unity = level({});
    EXPECT_NEAR(level({"fader=-6"}) / unity, std::pow(10.0f, -6.0f / 20.0f), 0.01f);
    EXPECT_NEAR(level({"phase=1"}) / unity, -1.0f, 0.01f);
    EXPECT_NEAR(level({"outTrim=6", "lineGain=-6"}) / unity, 1.0f, 0.01f);
    EXPECT_NEAR(level({"gateMode=Off", "linkMode=Stereo", "eqOn=0"}) / unity, 1.0f, 0.01f);
}

// With the external key on, the gate listens to the sidechain: a silent key shuts it by its range, a loud
// key holds it open, on mono and stereo tracks alike.
TEST_F(TzStrip, SidechainKeysTheGate)
{
    constexpr int length = 48000;
    for (const int channels : {1, 2})
    {
        juce::AudioBuffer<float> signal(channels, length), loudKey(1, length), silentKey(1, length);
        silentKey.clear();
        for (int i = 0; i < length; ++i)
        {
            const float s = 0.3f * std::sin(0.13f * float(i));
            for (int c = 0; c < channels; ++c)
                signal.setSample(c, i, s);
            loudKey.setSample(0, i, 0.5f * std::sin(0.02f * float(i)));
        }
        const auto in = writeWav("in.wav", signal, 48000.0);
        const auto out = path("out.wav");
        const auto endLevelDb = [&](const juce::AudioBuffer<float>& key)
        {
            const auto keyFile = writeWav("key.wav", key, 48000.0);
            const auto run = tzstrip({"render", bundle(), in, out, "--key", keyFile, "--set", "gateMode=Gate",
                                      "--set", "gateKey=1", "--set", "gateRel=30", "--set", "gateRange=20"});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            const auto audio = readWav(out);
            return 20.0f * std::log10(audio.getRMSLevel(0, length - 4800, 4800) / (0.3f / std::sqrt(2.0f)));
        };
        EXPECT_NEAR(endLevelDb(silentKey), -20.0f, 0.3f) << channels;
        EXPECT_NEAR(endLevelDb(loudKey), 0.0f, 0.2f) << channels;
    }
}

// The curve dump holds exactly the tables the plug-in plays, one row per entry.
TEST_F(TzStrip, CurvesDumpTheBakedTables)
{
    const auto run = tzstrip({"curves", path("curves")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto check = [&](const char* name, double range, const std::vector<double>& deviation,
                           const std::vector<double>& integral)
    {
        const auto lines = juce::StringArray::fromLines(
            dir.getChildFile("curves").getChildFile(name).loadFileAsString().trim());
        ASSERT_EQ(lines.size(), 8193) << name;
        EXPECT_EQ(lines[0], "input,deviation,integral");
        for (const int k : {0, 1, 4095, 4096, 8191})
        {
            const auto fields = juce::StringArray::fromTokens(lines[k + 1], ",", "");
            ASSERT_EQ(fields.size(), 3);
            const auto exact = [&](int i) { return std::strtod(fields[i].toRawUTF8(), nullptr); };
            EXPECT_NEAR(exact(0), -range + k * 2.0 * range / 8191.0, 1e-12) << name << k;
            EXPECT_EQ(exact(1), deviation[size_t(k)]) << name << k;
            EXPECT_EQ(exact(2), integral[size_t(k)]) << name << k;
        }
    };
    for (const int rail : {19, 16})
    {
        const auto& curve = omvipccn::sharedNE5534Curve(rail);
        check(rail == 19 ? "opamp_19.csv" : "opamp_16.csv", 24.0, curve.deviation, curve.integral);
    }
    const auto& vca = omvipccn::sharedVcaCurve();
    const char* names[] = {"vca_0.csv", "vca_5.csv", "vca_10.csv", "vca_15.csv", "vca_20.csv", "vca_24.csv"};
    for (size_t t = 0; t < 6; ++t)
        check(names[t], 8.0, vca.deviation[t], vca.integral[t]);
}

namespace
{
// The strip's own chunk inside a VST3 preset file: the header ends with the offset of the chunk list,
// whose entries give each chunk's ID, offset and size; the component state is the "Comp" chunk.
std::unique_ptr<juce::XmlElement> stripStateIn(const juce::String& vstPreset)
{
    juce::MemoryBlock file;
    if (!juce::File(vstPreset).loadFileAsData(file) || file.getSize() < 48)
        return nullptr;
    const auto* bytes = static_cast<const char*>(file.getData());
    const auto int64At = [&](size_t at)
    { return static_cast<size_t>(juce::ByteOrder::littleEndianInt64(bytes + at)); };
    if (juce::String(bytes, 4) != "VST3")
        return nullptr;
    const auto list = int64At(40);
    if (list + 8 > file.getSize() || juce::String(bytes + list, 4) != "List")
        return nullptr;
    const auto entries = juce::ByteOrder::littleEndianInt(bytes + list + 4);
    for (size_t e = 0; e < entries; ++e)
    {
        const auto entry = list + 8 + e * 20;
        if (entry + 20 > file.getSize())
            return nullptr;
        if (juce::String(bytes + entry, 4) != "Comp")
            continue;
        const auto offset = int64At(entry + 4);
        const auto size = int64At(entry + 12);
        if (offset + size > file.getSize() || size < 9 || juce::String(bytes + offset, 4) != "VC2!")
            return nullptr;
        const auto length = juce::ByteOrder::littleEndianInt(bytes + offset + 4);
        return juce::parseXML(
            juce::String::fromUTF8(bytes + offset + 8, static_cast<int>(std::min<size_t>(length, size - 8))));
    }
    return nullptr;
}

double valueIn(const juce::XmlElement& state, const char* id)
{
    const auto* child = state.getChildByAttribute("id", id);
    return child != nullptr ? child->getDoubleAttribute("value", -12345.0) : -12345.0;
}
} // namespace

// Every control set through the host, saved the way a DAW saves a project, and restored into a new
// instance that saves the same values again.
TEST_F(TzStrip, HostStateSavesAndRestoresEveryControl)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor reference;
    const auto in = writeWav("in.wav", impulse(2, 2400, 10), 48000.0);
    juce::StringArray args{"render", bundle(), in, path("out.wav"), "--save-state", path("first.vstpreset")};
    std::vector<double> expected;
    for (const auto* id : omvitz::controlIds)
    {
        auto* p = reference.state.getParameter(id);
        const float normalised =
            p->convertTo0to1(p->convertFrom0to1(p->getDefaultValue() < 0.5f ? 0.8f : 0.2f));
        const double plain = p->convertFrom0to1(normalised);
        expected.push_back(plain);
        const bool discrete = p->getNumSteps() < 64;
        args.addArray(
            {"--set", juce::String(id) + "=" +
                          (discrete ? juce::String(juce::roundToInt(plain)) : juce::String(plain, 6))});
    }
    const auto first = tzstrip(args);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto saved = stripStateIn(path("first.vstpreset"));
    ASSERT_NE(saved, nullptr);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(valueIn(*saved, omvitz::controlIds[i]), expected[i], 1e-4 * (1.0 + std::abs(expected[i])))
            << omvitz::controlIds[i];

    const auto second = tzstrip({"render", bundle(), in, path("out2.wav"), "--state", path("first.vstpreset"),
                                 "--save-state", path("second.vstpreset")});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const auto restored = stripStateIn(path("second.vstpreset"));
    ASSERT_NE(restored, nullptr);
    for (const auto* id : omvitz::controlIds)
        EXPECT_EQ(valueIn(*restored, id), valueIn(*saved, id)) << id;
}

// The host sees one program list holding one program, named "Default".
TEST_F(TzStrip, InfoListsTheOneProgramByName)
{
    const auto info = tzstrip({"info", bundle()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    const auto parsed = juce::JSON::parse(info.output);
    const auto* programs = parsed["programs"].getArray();
    ASSERT_NE(programs, nullptr);
    ASSERT_EQ(programs->size(), 1);
    EXPECT_EQ((*programs)[0].toString(), "Default");
}

// A strip preset applies what it lists; settings given on the command line come after it. A preset carrying
// 1.5 MB of '>' in an attribute of its own (markup the framework writes out as "&gt;", four times as long,
// past the plug-in's 4 MB limit) is handed over as it is, and applies the same.
TEST_F(TzStrip, PresetFileAppliesThroughThePlugin)
{
    const juce::String params = "  <PARAM id=\"compThr\" value=\"8\"/>\r\n"
                                "  <PARAM id=\"gateMode\" value=\"2\"/>\r\n"
                                "  <PARAM id=\"hpfHz\" value=\"120\"/>\r\n</PARAMS>\r\n";
    const juce::String note = juce::String::repeatedString(">", 1500000);
    for (const auto& root : {juce::String("<PARAMS>"), "<PARAMS note=\"" + note + "\">"})
    {
        SCOPED_TRACE(root.length());
        const auto preset = dir.getChildFile("Vocal.tzpreset");
        ASSERT_TRUE(preset.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n" + root +
                                           "\r\n" + params));
        const auto in = writeWav("in.wav", impulse(1, 2400, 10), 48000.0);
        const auto run =
            tzstrip({"render", bundle(), in, path("out.wav"), "--preset", preset.getFullPathName(), "--set",
                     "hpfHz=200", "--save-state", path("state.vstpreset")});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto state = stripStateIn(path("state.vstpreset"));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(valueIn(*state, "compThr"), 8.0);
        EXPECT_EQ(valueIn(*state, "gateMode"), 2.0);
        EXPECT_NEAR(valueIn(*state, "hpfHz"), 200.0, 0.01);
        EXPECT_NEAR(valueIn(*state, "fader"), 0.0, 1e-4); // not listed: still its default
    }
}

// A new instance in the host starts from the user's startup default.
TEST_F(TzStrip, HostedInstanceStartsFromTheStartupDefault)
{
    const auto product = dir.getChildFile("home/.config/OMVI Audio/TZ Channel");
    ASSERT_TRUE(product.createDirectory());
    ASSERT_TRUE(product.getChildFile("startup-default.xml")
                    .replaceWithText("<PARAMS><PARAM id=\"fader\" value=\"-12\"/></PARAMS>"));
    const auto in = writeWav("in.wav", impulse(1, 2400, 10), 48000.0);
    const auto savedHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setenv("HOME", dir.getChildFile("home").getFullPathName().toRawUTF8(), 1);
    const auto run =
        tzstrip({"render", bundle(), in, path("out.wav"), "--save-state", path("state.vstpreset")});
    setenv("HOME", savedHome.toRawUTF8(), 1);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto state = stripStateIn(path("state.vstpreset"));
    ASSERT_NE(state, nullptr);
    EXPECT_NEAR(valueIn(*state, "fader"), -12.0, 1e-4);
}

// A 1 kHz sine in 10 dB steps from -100 to -20 dBFS, 3 s at each level, rendered in one pass. The gain of
// each step, taken at 1 kHz over its last 2.5 s (2500 whole cycles, well after every glide and DC blocker has
// settled), matches the gain at -20 dBFS within 0.02 dB: quiet signals pass the amplifier and VCA stages at
// the same gain as loud ones. The noise floor (about -108 dBFS) adds under 0.005 dB at -100 dBFS over 120 000
// samples; on the mic path the mic gain is divided out again, so the level is the same.
TEST_F(TzStrip, QuietSignalsPassAtTheSameGainAsLoudOnes)
{
    constexpr double rate = 48000.0;
    constexpr int stepLength = 3 * 48000;
    constexpr int measured = 120000;
    constexpr double twoPi = 6.283185307179586;
    std::vector<double> levels;
    for (int db = -100; db <= -20; db += 10)
        levels.push_back(db);

    juce::AudioBuffer<float> sine(1, stepLength * static_cast<int>(levels.size()));
    for (int s = 0; s < static_cast<int>(levels.size()); ++s)
        for (int i = 0; i < stepLength; ++i)
            sine.setSample(0, s * stepLength + i,
                           static_cast<float>(std::pow(10.0, levels[static_cast<std::size_t>(s)] / 20.0) *
                                              std::sin(twoPi * 1000.0 * i / rate)));
    const auto in = writeWav("sine.wav", sine, rate);

    const auto amplitudeAt1k = [](const juce::AudioBuffer<float>& audio, int start)
    {
        double re = 0.0, im = 0.0;
        for (int i = start; i < start + measured; ++i)
        {
            re += audio.getSample(0, i) * std::cos(twoPi * 1000.0 * i / rate);
            im += audio.getSample(0, i) * std::sin(twoPi * 1000.0 * i / rate);
        }
        return 2.0 * std::hypot(re, im) / measured;
    };

    const juce::StringArray paths[] = {{}, {"--set", "inLine=1", "--set", "inGain=30"}};
    for (const auto& settings : paths)
    {
        SCOPED_TRACE(settings.joinIntoString(" "));
        const auto out = path("out.wav");
        juce::StringArray args{"render", bundle(), in, out};
        args.addArray(settings);
        const auto run = tzstrip(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto audio = readWav(out);
        ASSERT_EQ(audio.getNumSamples(), sine.getNumSamples());

        std::vector<double> gainDb;
        for (int s = 0; s < static_cast<int>(levels.size()); ++s)
        {
            const int start = (s + 1) * stepLength - measured;
            gainDb.push_back(20.0 * std::log10(amplitudeAt1k(audio, start) / amplitudeAt1k(sine, start)));
        }
        for (std::size_t s = 0; s < levels.size(); ++s)
            EXPECT_NEAR(gainDb[s], gainDb.back(), 0.02) << "at " << levels[s] << " dBFS";
    }
}

// With the host's bypass on, an impulse leaves exactly 45 samples late and unchanged: a bypassed strip stays
// aligned with the tracks around it.
TEST_F(TzStrip, BypassKeepsTheLatency)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int channels : {1, 2})
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, " + juce::String(channels) + " channels");
            const auto in = writeWav("in.wav", impulse(channels, 4000, 1000), rate);
            const auto out = path("out.wav");
            const auto run = tzstrip({"render", bundle(), in, out, "--bypass"});
            ASSERT_EQ(run.exitCode, 0) << run.output;
            const auto audio = readWav(out);
            ASSERT_EQ(audio.getNumChannels(), channels);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_EQ(audio.getSample(c, i), i == 1045 ? 0.5f : 0.0f)
                        << "channel " << c << ", sample " << i;
        }
}

// Switching the host's bypass in the middle of a sine, either way, leaves no step larger than the sine's
// own largest (2 pi f / fs times its amplitude) plus a small margin. The strip inverts the polarity here, so
// the two signals are opposite and a hard switch would jump by up to twice the amplitude; the switch falls
// where the output sine is at its peak.
TEST_F(TzStrip, BypassSwitchesWithoutAClick)
{
    constexpr double rate = 48000.0;
    constexpr double amplitude = 0.5;
    constexpr double twoPi = 6.283185307179586;
    juce::AudioBuffer<float> sine(2, 48000);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample(c, i, static_cast<float>(amplitude * std::sin(twoPi * 1000.0 * i / rate)));
    const auto in = writeWav("sine.wav", sine, rate);
    const double sineStep = amplitude * twoPi * 1000.0 / rate;
    const auto switchAt = juce::String(24057.0 / rate, 7); // output = input 45 samples late: at its peak

    const juce::StringArray ways[] = {{"--bypass-at", switchAt}, {"--bypass", "--bypass-at", switchAt}};
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.joinIntoString(" "));
        const auto out = path("out.wav");
        juce::StringArray args{"render", bundle(), in, out, "--set", "phase=1"};
        args.addArray(way);
        const auto run = tzstrip(args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto audio = readWav(out);
        ASSERT_EQ(audio.getNumSamples(), sine.getNumSamples());
        for (int c = 0; c < 2; ++c)
        {
            float largest = 0.0f;
            for (int i = 1; i < audio.getNumSamples(); ++i)
                largest = std::max(largest, std::abs(audio.getSample(c, i) - audio.getSample(c, i - 1)));
            EXPECT_LT(largest, sineStep + 0.01) << "channel " << c;
            // Both halves are heard: the inverted strip before or after the switch, the plain input on the
            // other side.
            const float early = audio.getSample(c, 12057);
            const float late = audio.getSample(c, 36057);
            EXPECT_NEAR(std::abs(early), amplitude, 0.01);
            EXPECT_NEAR(early, -late, 0.01);
        }
    }
}

namespace
{
// A stereo sine-and-noise file of the given length, written block by block.
void writeLongInput(const juce::File& file, double seconds)
{
    constexpr double rate = 48000.0;
    file.deleteFile();
    juce::WavAudioFormat wav;
    const auto writer = hosttesting::writerFor(wav, file, rate, 2, 32);
    juce::AudioBuffer<float> block(2, 48000);
    juce::Random random(7);
    const auto total = static_cast<int>(seconds * rate);
    for (int start = 0; start < total; start += block.getNumSamples())
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample(c, i,
                                0.3f * std::sin(0.05f * static_cast<float>(start + i)) +
                                    0.05f * (random.nextFloat() - 0.5f));
        writer->writeFromAudioSampleBuffer(block, 0, std::min(block.getNumSamples(), total - start));
    }
}
} // namespace

// Rendering streams: the peak memory of a three-minute render is that of a twenty-second one (reading whole
// files would add three times the file, about 70 MB), and the output does not depend on the block size.
TEST_F(TzStrip, RenderStreamsInConstantMemory)
{
    const auto shortFile = dir.getChildFile("short.wav");
    const auto longFile = dir.getChildFile("long.wav");
    writeLongInput(shortFile, 20.0);
    writeLongInput(longFile, 180.0);
    const auto peakKb = [&](const juce::File& in, const juce::StringArray& extra)
    {
        juce::StringArray args{"render", bundle(), in.getFullPathName(), path("out.wav")};
        args.addArray(extra);
        const auto run = tzstrip(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return static_cast<double>(juce::JSON::parse(run.output)["peakMemoryKb"]);
    };
    const double shortPeak = peakKb(shortFile, {});
    const double longPeak = peakKb(longFile, {});
    EXPECT_GT(shortPeak, 0.0);
    EXPECT_LT(longPeak - shortPeak, 8.0 * 1024.0) << shortPeak << " KB vs " << longPeak << " KB";

    const auto blocked = readWav(path("out.wav")); // the long file at 512-sample blocks
    peakKb(longFile, {"--block", "65536"});
    const auto large = readWav(path("out.wav"));
    ASSERT_EQ(blocked.getNumSamples(), 180 * 48000);
    ASSERT_EQ(large.getNumSamples(), blocked.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blocked.getNumSamples(); i += 997)
            ASSERT_NEAR(large.getSample(c, i), blocked.getSample(c, i), 1e-6f) << c << " " << i;
}

// The written WAV: 32-bit float with the 18-byte format chunk and a fact chunk, nothing else; sox reads it
// without a warning.
TEST_F(TzStrip, WrittenWavHeaderIsPlainFloat)
{
    for (const auto& [channels, rate] : {std::pair{1, 44100}, std::pair{2, 48000}})
    {
        SCOPED_TRACE(channels);
        const auto in = writeWav("in.wav", impulse(channels, 1234, 10), rate);
        const auto out = path("out.wav");
        ASSERT_EQ(tzstrip({"render", bundle(), in, out}).exitCode, 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(juce::File(out).loadFileAsData(bytes));
        ASSERT_GE(bytes.getSize(), 58u);
        const auto* b = static_cast<const char*>(bytes.getData());
        const auto u32 = [&](int at) { return juce::ByteOrder::littleEndianInt(b + at); };
        const auto u16 = [&](int at) { return juce::ByteOrder::littleEndianShort(b + at); };
        const auto tag = [&](int at) { return std::string(b + at, 4); };
        const juce::uint32 dataBytes = 1234u * static_cast<juce::uint32>(channels) * 4u;
        EXPECT_EQ(tag(0), "RIFF");
        EXPECT_EQ(u32(4), bytes.getSize() - 8);
        EXPECT_EQ(tag(8), "WAVE");
        EXPECT_EQ(tag(12), "fmt ");
        EXPECT_EQ(u32(16), 18u);
        EXPECT_EQ(u16(20), 3);                                              // IEEE float
        EXPECT_EQ(u16(22), channels);                                       // channels
        EXPECT_EQ(u32(24), static_cast<juce::uint32>(rate));                // rate
        EXPECT_EQ(u32(28), static_cast<juce::uint32>(rate * channels * 4)); // bytes per second
        EXPECT_EQ(u16(32), channels * 4);                                   // block align
        EXPECT_EQ(u16(34), 32);                                             // bits
        EXPECT_EQ(u16(36), 0);                                              // no extension
        EXPECT_EQ(tag(38), "fact");
        EXPECT_EQ(u32(42), 4u);
        EXPECT_EQ(u32(46), 1234u); // frames
        EXPECT_EQ(tag(50), "data");
        EXPECT_EQ(u32(54), dataBytes);
        EXPECT_EQ(bytes.getSize(), 58u + dataBytes);

        juce::ChildProcess sox;
        ASSERT_TRUE(sox.start(juce::StringArray{"sox", out, "-n", "stat"},
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto said = sox.readAllProcessOutput();
        sox.waitForProcessToFinish(10000);
        EXPECT_EQ(sox.getExitCode(), 0u) << said;
        EXPECT_FALSE(said.containsIgnoreCase("warn")) << said;
        EXPECT_TRUE(said.contains("Samples read")) << said;
    }
}

// A render that cannot be written fails with one line and leaves no file under the output name, nor a
// partial one beside it; a read-only file keeps its content.
TEST_F(TzStrip, FailedWritesLeaveNoOutput)
{
    const auto in = writeWav("in.wav", impulse(1, 2000, 10), 48000.0);
    const auto readOnly = dir.getChildFile("kept.wav");
    ASSERT_TRUE(readOnly.replaceWithText("precious"));
    ASSERT_TRUE(readOnly.setReadOnly(true));
    const auto folder = dir.getChildFile("a folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File targets[] = {dir.getChildFile("missing/out.wav"), readOnly, folder};
    for (const auto& target : targets)
    {
        const auto run = tzstrip({"render", bundle(), in, target.getFullPathName()});
        EXPECT_NE(run.exitCode, 0) << target.getFullPathName();
        EXPECT_EQ(juce::StringArray::fromLines(run.output.trim()).size(), 1) << run.output;
        EXPECT_TRUE(run.output.startsWith("tzstrip: ")) << run.output;
        EXPECT_FALSE(target.getSiblingFile(target.getFileName() + ".part").exists());
    }
    EXPECT_FALSE(dir.getChildFile("missing/out.wav").exists());
    EXPECT_EQ(readOnly.loadFileAsString(), "precious");
    EXPECT_TRUE(folder.isDirectory());
    readOnly.setReadOnly(false);
}

// Inputs of every usual kind render alike: 16- and 24-bit integer and 32-bit float WAV, and AIFF.
TEST_F(TzStrip, ReadsIntegerFloatWavAndAiff)
{
    const auto source = impulse(2, 3000, 1000);
    struct Kind
    {
        const char* name;
        bool aiff;
        int bits;
    };
    const Kind kinds[] = {{"in16.wav", false, 16},
                          {"in24.wav", false, 24},
                          {"in32.wav", false, 32},
                          {"in16.aiff", true, 16},
                          {"in24.aiff", true, 24}};
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        const auto file = dir.getChildFile(kind.name);
        std::unique_ptr<juce::AudioFormat> format;
        if (kind.aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        {
            const auto writer = hosttesting::writerFor(*format, file, 48000.0, 2, kind.bits);
            ASSERT_NE(writer, nullptr);
            writer->writeFromAudioSampleBuffer(source, 0, source.getNumSamples());
        }
        const auto run = tzstrip({"render", bundle(), file.getFullPathName(), path("out.wav"), "--bypass"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto out = readWav(path("out.wav"));
        ASSERT_EQ(out.getNumChannels(), 2);
        ASSERT_EQ(out.getNumSamples(), 3000);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(out.getSample(c, 1045), 0.5f,
                        1.0f / 32768.0f); // bypassed: the input, 45 samples late
    }
}

// The editor as a DAW shows it, read back from an X server after it was opened and closed three times while
// audio ran: the canvas size at 100 % and 200 %, and the output strip's face beside the fader scale in its
// painted colour.
TEST_F(TzStrip, SnapshotShowsTheEditorAtItsSize)
{
    for (const int scale : {1, 2})
    {
        SCOPED_TRACE(scale);
        const auto out = path("panel.png");
        const auto run =
            tzstrip({"snapshot", bundle(), out, "--scale", juce::String(scale), "--reopen", "3"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto report = juce::JSON::parse(run.output);
        EXPECT_EQ(int(report["reopened"]), 3); // opened and closed three times while audio ran
        EXPECT_GT(int(report["audioBlocks"]), 10);
        const auto image = juce::ImageFileFormat::loadFrom(juce::File(out));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 470 * scale);
        EXPECT_EQ(image.getHeight(), 550 * scale);
        hosttesting::expectOutputStripFace(image, scale);
    }
}
