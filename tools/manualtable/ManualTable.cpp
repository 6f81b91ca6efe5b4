// tz_manual_table: prints the rows of the manual's parameter reference, in host order. Names, ranges,
// defaults and units come from the control table; what the manual adds (the section a row opens, the
// control's label on the panel, a line on what it does) is kept here beside it.
#include "dsp/ControlTable.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using omvitz::ControlSpec;
using C = omvitz::Control;
using M = omvitz::Meter;

// Manual-only text for one parameter; it carries the id so that the host-order check can prove
// each row sits at its parameter's index.
template<class Id> struct Doc
{
    Id id;
    const char* group; // the section this row opens, or none
    const char* panel;
    const char* meaning;
};

// clang-format off
constexpr std::array<Doc<C>, omvitz::controlCount> controlDocs{{
    {C::inGain, "Input", "MIC", "Drive of the microphone amplifier (level compensated)."},
    {C::lineGain, nullptr, "LINE", "Level of the line path after its amplifier."},
    {C::phase, nullptr, "ø", "Inverts the input polarity."},
    {C::inLine, nullptr, "C/O", "Input change-over: off = line path, on = microphone path with transformer."},
    {C::forceMono, nullptr, "menu: Force Mono", "Sums stereo to mono, processes it once and feeds both outputs."},
    {C::inPad, nullptr, "-30", "Pad: 30 dB less drive into the input stage, level restored after it."},
    {C::hpfHz, "Filters", "HPF", "High-pass corner frequency."},
    {C::hpfOn, nullptr, "IN", "High-pass filter in circuit."},
    {C::lpfHz, nullptr, "LPF", "Low-pass corner frequency."},
    {C::lpfOn, nullptr, "IN", "Low-pass filter in circuit."},
    {C::gateMode, "Gate / expander", "OFF / EXP / GATE", "Gate section mode."},
    {C::gateThr, nullptr, "THR", "Opening threshold (−45 to −5 dBFS)."},
    {C::gateRange, nullptr, "RGE", "Maximum attenuation."},
    {C::gateRel, nullptr, "REL", "Closing (release) time."},
    {C::gateHyst, nullptr, "HYST", "Hysteresis between opening and closing (at least 1 dB used)."},
    {C::gateFast, nullptr, "FAST", "Opening time 0.1 ms instead of 1 ms."},
    {C::gateInv, nullptr, "INV", "Turns the gate into a ducker."},
    {C::gateKey, nullptr, "KEY", "Detector (gate and compressor) listens to the sidechain input."},
    {C::gateThrPull, nullptr, "switch “pull −30”", "Lowers the gate threshold by 30 dB."},
    {C::compOn, "Compressor", "L/C", "Compressor in circuit."},
    {C::compThr, nullptr, "THR", "Threshold (−30 to 0 dBFS)."},
    {C::compRatio, nullptr, "RAT", "Ratio; 19.5 and above = limiter (“lim”)."},
    {C::compRel, nullptr, "REL", "Release time; 2900 and above = AUTO (programme-dependent)."},
    {C::compFast, nullptr, "FAST", "Attack 0.1 ms instead of programme-dependent 1–7 ms."},
    {C::compAuto, nullptr, "AUTO", "Automatic make-up gain."},
    {C::compThrPull, nullptr, "switch “pull −20”", "Lowers the compressor threshold by 20 dB."},
    {C::compMkp, nullptr, "GAIN", "Manual make-up gain (while the compressor is on)."},
    {C::eqOn, "Equaliser", "EQ", "Equaliser in circuit."},
    {C::eqSidechain, nullptr, "S/C", "Equaliser feeds the dynamics detector only."},
    {C::eqPreDyn, nullptr, "PREQ", "Equaliser before the dynamics."},
    {C::loFreq, nullptr, "LF Hz", "Low band frequency."},
    {C::loGain, nullptr, "LF", "Low band gain."},
    {C::loShelf, nullptr, "SHF", "Low band shape: on = shelf, off = bell."},
    {C::loHiQ, nullptr, "HI-Q", "Low band Q 2.0 instead of 0.71."},
    {C::m1Freq, nullptr, "LMF Hz", "Low-mid band frequency."},
    {C::m1Gain, nullptr, "LMF", "Low-mid band gain."},
    {C::m1Q, nullptr, "Q", "Low-mid bandwidth (higher = narrower)."},
    {C::m2Freq, nullptr, "HMF Hz", "High-mid band frequency."},
    {C::m2Gain, nullptr, "HMF", "High-mid band gain."},
    {C::m2Q, nullptr, "Q", "High-mid bandwidth."},
    {C::hiFreq, nullptr, "HF Hz", "High band frequency."},
    {C::hiGain, nullptr, "HF", "High band gain."},
    {C::hiShelf, nullptr, "SHF", "High band shape: on = shelf, off = bell."},
    {C::hiHiQ, nullptr, "HI-Q", "High band Q 2.0 instead of 0.71."},
    {C::fader, "Output", "fader", "VCA fader level; the bottom of its travel is a stop that mutes (hosts show “-inf dB”)."},
    {C::outTrim, nullptr, "TRIM", "Output trim after the output amplifier."},
    {C::linkMode, nullptr, "DUAL / STEREO", "Independent or linked stereo dynamics."},
}};
// Only the first meter row opens a section, so all meters print under one heading. A row missing
// from either initialiser would be value-initialised with id 0 and null strings, and the
// host-order check below rejects it.
constexpr std::array<Doc<M>, omvitz::meterCount> meterDocs{{
    {M::grComp, "Meters (read-only, not automatable)", "L/C lamps", "Compressor gain reduction; the host's text shows it in dB."},
    {M::grGate, nullptr, "EXP/GATE lamps", "Gate/expander attenuation, shown in dB."},
    {M::mInPeak, nullptr, "bargraph", "Input peak level, −60 to 0 dBFS, shown in dB."},
    {M::mInRms, nullptr, "bargraph", "Input RMS level (300 ms), −60 to 0 dBFS."},
    {M::mOutPeak, nullptr, "bargraph", "Output peak level, −60 to 0 dBFS."},
    {M::mOutRms, nullptr, "bargraph", "Output RMS level (300 ms), −60 to 0 dBFS."},
}};
// clang-format on

template<class Id, std::size_t N> constexpr bool inHostOrder(const std::array<Doc<Id>, N>& docs)
{
    // main pairs docs[i] with the table entry at i by index alone, so each row's id must convert
    // to exactly i. A swapped, duplicated or missing row fails here at compile time.
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(docs[i].id) != i)
            return false;
    return true;
}
static_assert(inHostOrder(controlDocs) && inHostOrder(meterDocs), "a row for each parameter, in host order");

constexpr const char* minus = "\xe2\x88\x92"; // U+2212, the typographic minus
// Goes between a range's two ends, with its spaces included.
constexpr const char* enDash = " \xe2\x80\x93 ";

// A value as the manual prints it: at most one decimal, a real minus sign, and a plus sign on positive
// values of a range that goes below zero.
std::string number(float v, bool signedRange)
{
    char text[32];
    const double magnitude = std::fabs(static_cast<double>(v));
    // Values within 1e-6 of a whole number print with no decimals and others with one: 20 prints
    // "20", and 0.71 prints "0.7".
    const bool whole = std::fabs(magnitude - std::round(magnitude)) < 1e-6;
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%.1f", magnitude);
    // The sign comes from v, not from the text. A negative value takes the typographic minus, a
    // positive one gets "+" only in a signed range, and zero gets no sign. So in a signed range
    // −15, 15 and 0 print as minus 15, "+15" and "0", while 15 in a 0 to 20 range prints as "15".
    const std::string sign = v < 0.0f ? minus : (signedRange && v > 0.0f ? "+" : "");
    return sign + text;
}

// Labels are joined by ", " in their stored order; a spec with no choices gives an empty string.
std::string choices(const ControlSpec& spec)
{
    std::string all;
    for (std::size_t i = 0; i < spec.choiceCount; ++i)
        all += (i == 0 ? "" : ", ") + std::string(spec.choices[i]);
    return all;
}

struct Row
{
    std::string range, defaultValue, unit;
};

// Switches show "off/on", with the default on when it is above 0.5; numbers fall through to the
// formatted range below the switch.
Row rowOf(const ControlSpec& spec)
{
    switch (spec.kind)
    {
    case ControlSpec::Kind::onOff:
        return {"off/on", spec.defaultValue > 0.5f ? "on" : "off", "switch"};
    case ControlSpec::Kind::choice:
        // The default value is converted to an index by truncation and picks the default label, so
        // it must be below choiceCount.
        return {choices(spec), spec.choices[static_cast<std::size_t>(spec.defaultValue)], "choice"};
    case ControlSpec::Kind::number:
        break;
    }
    // This one flag, taken from the minimum alone, governs both ends and the default, so a 0
    // default in a signed range prints bare while its positive maximum gets "+".
    const bool signedRange = spec.minimum < 0.0f;
    return {number(spec.minimum, signedRange) + enDash + number(spec.maximum, signedRange),
            number(spec.defaultValue, signedRange), spec.unit};
}

// Prints one HTML table row of seven cells, preceded by a full-width heading row when the doc
// opens a section; the parameter name comes from the caller's table, not from the doc.
template<class Id> void print(int number, const Doc<Id>& doc, const char* name, const Row& row)
{
    if (doc.group != nullptr)
        std::printf("  <tr class=\"group\"><td colspan=\"7\">%s</td></tr>\n", doc.group);
    std::printf("  <tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                number, name, doc.panel, row.range.c_str(), row.defaultValue.c_str(), row.unit.c_str(),
                doc.meaning);
}
} // namespace

int main()
{
    // One running count over both loops, starting at 1, so meters continue after the controls:
    // with the 47 control rows here, the first meter is row 48.
    int number = 0;
    for (std::size_t i = 0; i < omvitz::controlCount; ++i)
        print(++number, controlDocs[i], omvitz::controlTable[i].name, rowOf(omvitz::controlTable[i]));
    // Meters take no spec; each gets the same fixed range from 0 to 1, a default of 0 and the unit
    // "meter".
    for (std::size_t i = 0; i < omvitz::meterCount; ++i)
        print(++number, meterDocs[i], omvitz::meterTable[i].name,
              {"0" + std::string(enDash) + "1", "0", "meter"});
    return 0;
}
