#pragma once

// Every control of the strip described once, in host order: its ID, the name hosts show, its range and how
// the travel of a knob maps onto it, its default, its unit, and the marks the panel prints around its knob.
// The host's parameters, the defaults of TZParams, the panel's scales and the factory presets are built from
// this table. Plain C++, so that the DSP library can read the defaults without JUCE.

#include <array>
#include <cstddef>
#include <initializer_list>

namespace omvitz
{

// The control parameters in host order: the index into controlTable.
enum class Control
{
    inGain,
    lineGain,
    phase,
    inLine,
    forceMono,
    inPad,
    hpfHz,
    hpfOn,
    lpfHz,
    lpfOn,
    gateMode,
    gateThr,
    gateRange,
    gateRel,
    gateHyst,
    gateFast,
    gateInv,
    gateKey,
    gateThrPull,
    compOn,
    compThr,
    compRatio,
    compRel,
    compFast,
    compAuto,
    compThrPull,
    compMkp,
    eqOn,
    eqSidechain,
    eqPreDyn,
    loFreq,
    loGain,
    loShelf,
    loHiQ,
    m1Freq,
    m1Gain,
    m1Q,
    m2Freq,
    m2Gain,
    m2Q,
    hiFreq,
    hiGain,
    hiShelf,
    hiHiQ,
    fader,
    outTrim,
    linkMode,
    count
};

// The read-only meter outputs, after the controls, in host order.
enum class Meter
{
    grComp,
    grGate,
    mInPeak,
    mInRms,
    mOutPeak,
    mOutRms,
    count
};

inline constexpr std::size_t controlCount = static_cast<std::size_t>(Control::count);
inline constexpr std::size_t meterCount = static_cast<std::size_t>(Meter::count);

// A mark of a knob's scale: the value it stands at and the text printed there.
struct ScaleMark
{
    float value = 0.0f;
    const char* text = "";
};

struct ControlSpec
{
    enum class Kind
    {
        number,
        onOff,
        choice
    };
    static constexpr std::size_t maxKnots = 7;
    static constexpr std::size_t maxMarks = 6;
    static constexpr std::size_t maxChoices = 3;

    Control control = Control::count;
    const char* id = "";
    const char* name = "";
    Kind kind = Kind::number;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    // A number's knob travel: in straight pieces between knots (knotValues[i] at the normalised position
    // knotPositions[i]) when there are knots, otherwise the framework's power law with this skew (1: linear;
    // below 1, more of the travel for the low end).
    float skew = 1.0f;
    std::array<float, maxKnots> knotValues{}, knotPositions{};
    std::size_t knotCount = 0;
    std::array<const char*, maxChoices> choices{};
    std::size_t choiceCount = 0;
    const char* unit = ""; // of a number, as the manual and the panel's pop-up read it
    // The bottom of the travel is a stop that mutes, as a console fader's does: its value there plays as
    // minus infinity dB.
    bool stopMutes = false;
    std::array<ScaleMark, maxMarks> marks{};
    std::size_t markCount = 0;
};

namespace controltable
{
using Kind = ControlSpec::Kind;
using Marks = std::initializer_list<ScaleMark>;

constexpr ControlSpec withMarks(ControlSpec spec, Marks marks)
{
    for (const auto& mark : marks)
        spec.marks[spec.markCount++] = mark;
    return spec;
}

constexpr ControlSpec named(Control c, const char* id, const char* name)
{
    ControlSpec spec;
    spec.control = c;
    spec.id = id;
    spec.name = name;
    return spec;
}

constexpr ControlSpec onOff(Control c, const char* id, const char* name, bool on)
{
    ControlSpec spec = named(c, id, name);
    spec.kind = Kind::onOff;
    spec.defaultValue = on ? 1.0f : 0.0f;
    return spec;
}

constexpr ControlSpec withMutingStop(ControlSpec spec)
{
    spec.stopMutes = true;
    return spec;
}

constexpr ControlSpec choice(Control c, const char* id, const char* name,
                             std::initializer_list<const char*> names, int defaultIndex)
{
    ControlSpec spec = named(c, id, name);
    spec.kind = Kind::choice;
    for (const char* n : names)
        spec.choices[spec.choiceCount++] = n;
    spec.maximum = static_cast<float>(spec.choiceCount - 1);
    spec.defaultValue = static_cast<float>(defaultIndex);
    return spec;
}

// A number whose knob follows the power law with `skew` (1: linear).
constexpr ControlSpec number(Control c, const char* id, const char* name, float minimum, float maximum,
                             float skew, float defaultValue, const char* unit, Marks marks = {})
{
    ControlSpec spec = named(c, id, name);
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.skew = skew;
    spec.defaultValue = defaultValue;
    spec.unit = unit;
    return withMarks(spec, marks);
}

// A number whose knob moves in straight pieces between knots.
constexpr ControlSpec knotted(Control c, const char* id, const char* name,
                              std::initializer_list<float> values, std::initializer_list<float> positions,
                              float defaultValue, const char* unit, Marks marks)
{
    ControlSpec spec = named(c, id, name);
    for (const float v : values)
        spec.knotValues[spec.knotCount++] = v;
    std::size_t i = 0;
    for (const float p : positions)
        spec.knotPositions[i++] = p;
    spec.minimum = spec.knotValues[0];
    spec.maximum = spec.knotValues[spec.knotCount - 1];
    spec.defaultValue = defaultValue;
    spec.unit = unit;
    return withMarks(spec, marks);
}

// Most knobs share this travel: six knots, the middle of the travel between the third and fourth, each knot
// a mark of the scale.
constexpr ControlSpec sixPoint(Control c, const char* id, const char* name, float defaultValue,
                               const char* unit, Marks marks)
{
    ControlSpec spec = withMarks(named(c, id, name), marks);
    spec.defaultValue = defaultValue;
    spec.unit = unit;
    constexpr float positions[] = {0.0f, 1.0f / 6.0f, 1.0f / 3.0f, 2.0f / 3.0f, 5.0f / 6.0f, 1.0f};
    for (const auto& mark : marks)
    {
        spec.knotPositions[spec.knotCount] = positions[spec.knotCount];
        spec.knotValues[spec.knotCount++] = mark.value;
    }
    spec.minimum = spec.knotValues[0];
    spec.maximum = spec.knotValues[spec.knotCount - 1];
    return spec;
}

// The skews of the filters' and the Qs' knobs put a round value at the middle of the travel: 100 Hz for the
// high-pass filter, 12 kHz for the low-pass filter and a Q of 2.
constexpr float highPassSkew = 0.488001794f;
constexpr float lowPassSkew = 0.8180679f;
constexpr float qSkew = 0.4245418f;
constexpr float linear = 1.0f;

using C = Control;
// clang-format off
inline constexpr std::array<ControlSpec, controlCount> table{{
    knotted(C::inGain, "inGain", "Mic Gain", {20.0f, 30.0f, 40.0f, 50.0f, 70.0f},
            {0.0f, 0.33f, 0.55f, 0.82f, 1.0f}, 20.0f, "dB",
            {{20.0f, "20"}, {30.0f, "30"}, {40.0f, "40"}, {50.0f, "50"}, {70.0f, "70"}}),
    number(C::lineGain, "lineGain", "Line Gain", -18.0f, 18.0f, linear, 0.0f, "dB",
           {{-18.0f, "-18"}, {-10.0f, "-10"}, {0.0f, "0"}, {10.0f, "+10"}, {18.0f, "+18"}}),
    onOff(C::phase, "phase", "Phase Invert", false),
    onOff(C::inLine, "inLine", "Mic/Line C/O", false),
    onOff(C::forceMono, "forceMono", "Force Mono", false),
    onOff(C::inPad, "inPad", "-30dB Pad", false),
    number(C::hpfHz, "hpfHz", "HPF", 31.5f, 315.0f, highPassSkew, 31.5f, "Hz",
           {{31.5f, "31.5"}, {50.0f, "50"}, {80.0f, "80"}, {150.0f, "150"}, {240.0f, "240"}, {315.0f, "315"}}),
    onOff(C::hpfOn, "hpfOn", "HPF On", false),
    number(C::lpfHz, "lpfHz", "LPF", 7500.0f, 18000.0f, lowPassSkew, 18000.0f, "Hz",
           {{7500.0f, "7.5"}, {8000.0f, "8"}, {9000.0f, "9"}, {10000.0f, "10"}, {13000.0f, "13"},
            {18000.0f, "18"}}),
    onOff(C::lpfOn, "lpfOn", "LPF On", false),
    choice(C::gateMode, "gateMode", "Gate Mode", {"Off", "Expander", "Gate"}, 0),
    sixPoint(C::gateThr, "gateThr", "Gate Thr", -10.0f, "dB",
             {{-25.0f, "-25"}, {-17.0f, "-17"}, {-10.0f, "-10"}, {0.0f, "0"}, {7.0f, "+7"}, {15.0f, "+15"}}),
    number(C::gateRange, "gateRange", "Gate Range", 0.0f, 50.0f, linear, 40.0f, "dB",
           {{0.0f, "0"}, {10.0f, "10"}, {20.0f, "20"}, {30.0f, "30"}, {40.0f, "40"}, {50.0f, "50"}}),
    knotted(C::gateRel, "gateRel", "Gate Rel", {30.0f, 300.0f, 3000.0f}, {0.0f, 0.5f, 1.0f}, 300.0f, "ms",
            {{30.0f, "0.03"}, {300.0f, "0.3"}, {3000.0f, "3s"}}),
    sixPoint(C::gateHyst, "gateHyst", "Gate Hyst", 2.0f, "dB",
             {{0.0f, "0"}, {5.0f, "5"}, {10.0f, "10"}, {15.0f, "15"}, {20.0f, "20"}, {25.0f, "25"}}),
    onOff(C::gateFast, "gateFast", "Gate Fast Atk", false),
    onOff(C::gateInv, "gateInv", "Gate Invert/Duck", false),
    onOff(C::gateKey, "gateKey", "Gate Ext Key", false),
    onOff(C::gateThrPull, "gateThrPull", "Gate Thr Pull", false),
    onOff(C::compOn, "compOn", "Comp On", false),
    sixPoint(C::compThr, "compThr", "Comp Thr", 20.0f, "dB",
             {{-10.0f, "-10"}, {-4.0f, "-4"}, {2.0f, "+2"}, {8.0f, "+8"}, {14.0f, "+14"}, {20.0f, "+20"}}),
    knotted(C::compRatio, "compRatio", "Comp Ratio", {1.0f, 2.0f, 3.0f, 5.0f, 20.0f},
            {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, 4.0f, ":1",
            {{1.0f, "1"}, {2.0f, "2"}, {3.0f, "3"}, {5.0f, "5"}, {20.0f, "lim"}}),
    knotted(C::compRel, "compRel", "Comp Rel", {30.0f, 300.0f, 3000.0f, 3300.0f}, {0.0f, 0.5f, 0.95f, 1.0f},
            300.0f, "ms", {{30.0f, "0.03"}, {300.0f, "0.3"}, {3000.0f, "3s"}}),
    onOff(C::compFast, "compFast", "Comp Fast Atk", false),
    onOff(C::compAuto, "compAuto", "Comp Auto-Gain", true),
    onOff(C::compThrPull, "compThrPull", "Comp Thr Pull", false),
    sixPoint(C::compMkp, "compMkp", "Comp Makeup", 0.0f, "dB",
             {{0.0f, "0"}, {6.0f, "6"}, {12.0f, "12"}, {18.0f, "18"}, {24.0f, "24"}, {30.0f, "30"}}),
    onOff(C::eqOn, "eqOn", "EQ On", true),
    onOff(C::eqSidechain, "eqSidechain", "EQ to Sidechain", false),
    onOff(C::eqPreDyn, "eqPreDyn", "EQ Pre-Dyn", false),
    sixPoint(C::loFreq, "loFreq", "LF Freq", 100.0f, "Hz",
             {{33.0f, "33"}, {63.0f, "63"}, {100.0f, "100"}, {150.0f, "150"}, {240.0f, "240"}, {370.0f, "370"}}),
    number(C::loGain, "loGain", "LF Gain", -18.0f, 18.0f, linear, 0.0f, "dB", {{-18.0f, "-"}, {18.0f, "+"}}),
    onOff(C::loShelf, "loShelf", "LF Shelf", true),
    onOff(C::loHiQ, "loHiQ", "LF Hi-Q", false),
    sixPoint(C::m1Freq, "m1Freq", "LMF Freq", 580.0f, "Hz",
             {{190.0f, "190"}, {360.0f, "360"}, {580.0f, "580"}, {870.0f, "870"}, {1400.0f, "1k4"},
              {2000.0f, "2k"}}),
    number(C::m1Gain, "m1Gain", "LMF Gain", -18.0f, 18.0f, linear, 0.0f, "dB", {{-18.0f, "-"}, {18.0f, "+"}}),
    number(C::m1Q, "m1Q", "LMF Q", 0.3f, 9.0f, qSkew, 1.0f, "Q"),
    sixPoint(C::m2Freq, "m2Freq", "HMF Freq", 3600.0f, "Hz",
             {{800.0f, "0.8"}, {1400.0f, "1.4"}, {2300.0f, "2.3"}, {3600.0f, "3.6"}, {5600.0f, "5.6"},
              {8700.0f, "8.7"}}),
    number(C::m2Gain, "m2Gain", "HMF Gain", -18.0f, 18.0f, linear, 0.0f, "dB", {{-18.0f, "-"}, {18.0f, "+"}}),
    number(C::m2Q, "m2Q", "HMF Q", 0.3f, 9.0f, qSkew, 1.0f, "Q"),
    sixPoint(C::hiFreq, "hiFreq", "HF Freq", 7000.0f, "Hz",
             {{1500.0f, "1.5"}, {3000.0f, "3"}, {4700.0f, "4.7"}, {7000.0f, "7"}, {11000.0f, "11"},
              {17000.0f, "17"}}),
    number(C::hiGain, "hiGain", "HF Gain", -18.0f, 18.0f, linear, 0.0f, "dB", {{-18.0f, "-"}, {18.0f, "+"}}),
    onOff(C::hiShelf, "hiShelf", "HF Shelf", true),
    onOff(C::hiHiQ, "hiHiQ", "HF Hi-Q", false),
    withMutingStop(knotted(C::fader, "fader", "Fader", {-60.0f, -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 10.0f},
                           {0.0f, 0.18f, 0.3f, 0.44f, 0.6f, 0.78f, 1.0f}, 0.0f, "dB", {})),
    number(C::outTrim, "outTrim", "Output Trim", -20.0f, 20.0f, linear, 0.0f, "dB",
           {{-20.0f, "-20"}, {0.0f, "0"}, {20.0f, "+20"}}),
    choice(C::linkMode, "linkMode", "Stereo Mode", {"Dual", "Stereo"}, 0),
}};
// clang-format on

constexpr bool inHostOrder()
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (static_cast<std::size_t>(table[i].control) != i)
            return false;
    return true;
}
static_assert(inHostOrder(), "the table lists every control once, in the order of Control");
} // namespace controltable

inline constexpr const auto& controlTable = controltable::table;

constexpr const ControlSpec& specOf(Control c)
{
    return controlTable[static_cast<std::size_t>(c)];
}

constexpr float defaultOf(Control c)
{
    return specOf(c).defaultValue;
}

constexpr bool defaultOn(Control c)
{
    return specOf(c).defaultValue > 0.5f;
}

// Whether a number sits on its muting stop.
constexpr bool atMutingStop(const ControlSpec& spec, float value)
{
    return spec.stopMutes && value <= spec.minimum;
}

// The panel's sections, as hosts group the parameters: each runs from its first control to the next
// section's first (the controls are in panel order), the meters apart after them.
struct SectionSpec
{
    const char* id;
    const char* name;
    Control first;
};

inline constexpr std::array<SectionSpec, 6> sectionTable{{
    {"input", "Input", Control::inGain},
    {"filters", "Filters", Control::hpfHz},
    {"gate", "Gate", Control::gateMode},
    {"compressor", "Compressor", Control::compOn},
    {"equaliser", "Equaliser", Control::eqOn},
    {"output", "Output", Control::fader},
}};
inline constexpr SectionSpec meterSection{"meters", "Meters", Control::count};

constexpr bool sectionsInOrder()
{
    if (sectionTable[0].first != Control::inGain)
        return false;
    for (std::size_t i = 1; i < sectionTable.size(); ++i)
        if (sectionTable[i].first <= sectionTable[i - 1].first)
            return false;
    return true;
}
static_assert(sectionsInOrder(), "the sections start at the first control and follow the panel's order");

// A meter's ID and the name hosts show.
struct MeterSpec
{
    Meter meter;
    const char* id;
    const char* name;
};

inline constexpr std::array<MeterSpec, meterCount> meterTable{{
    {Meter::grComp, "grComp", "Comp Gain Reduction"},
    {Meter::grGate, "grGate", "Gate Gain Reduction"},
    {Meter::mInPeak, "mInPeak", "Input Peak"},
    {Meter::mInRms, "mInRms", "Input RMS"},
    {Meter::mOutPeak, "mOutPeak", "Output Peak"},
    {Meter::mOutRms, "mOutRms", "Output RMS"},
}};

namespace controltable
{
template<class Spec, std::size_t N>
constexpr std::array<const char*, N> idsOf(const std::array<Spec, N>& specs)
{
    std::array<const char*, N> ids{};
    for (std::size_t i = 0; i < N; ++i)
        ids[i] = specs[i].id;
    return ids;
}
} // namespace controltable

// The parameter IDs, in host order.
inline constexpr std::array<const char*, controlCount> controlIds = controltable::idsOf(controlTable);
inline constexpr std::array<const char*, meterCount> meterIds = controltable::idsOf(meterTable);

constexpr const char* idOf(Control c)
{
    return controlIds[static_cast<std::size_t>(c)];
}

} // namespace omvitz
