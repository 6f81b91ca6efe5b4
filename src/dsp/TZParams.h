#pragma once

// The per-block record of every control value in engineering units, starting at the controls' defaults.
// Filled by the processor once per block and read by the channel strips. Plain C++ so that the DSP library
// can use it without JUCE.

#include "dsp/ControlTable.h"

namespace omvitz
{

struct TZParams
{
    float micGainDb = defaultOf(Control::inGain);
    float lineGainDb = defaultOf(Control::lineGain);
    bool phaseInvert = defaultOn(Control::phase);
    bool lineSelected = !defaultOn(Control::inLine); // the C/O switch in selects the microphone
    bool pad = defaultOn(Control::inPad);

    float hpfHz = defaultOf(Control::hpfHz);
    bool hpfOn = defaultOn(Control::hpfOn);
    float lpfHz = defaultOf(Control::lpfHz);
    bool lpfOn = defaultOn(Control::lpfOn);

    int gateMode = static_cast<int>(defaultOf(Control::gateMode));
    float gateThrDb = defaultOf(Control::gateThr);
    float gateRangeDb = defaultOf(Control::gateRange);
    float gateRelMs = defaultOf(Control::gateRel);
    float gateHystDb = defaultOf(Control::gateHyst);
    bool gateFast = defaultOn(Control::gateFast);
    bool gateInvert = defaultOn(Control::gateInv);
    bool gateKey = defaultOn(Control::gateKey);
    bool gateThrPull = defaultOn(Control::gateThrPull);

    bool compOn = defaultOn(Control::compOn);
    float compThrDb = defaultOf(Control::compThr);
    float compRatio = defaultOf(Control::compRatio);
    float compRelMs = defaultOf(Control::compRel);
    float compMakeupDb = defaultOf(Control::compMkp);
    bool compFast = defaultOn(Control::compFast);
    bool compAuto = defaultOn(Control::compAuto);
    bool compThrPull = defaultOn(Control::compThrPull);

    bool eqOn = defaultOn(Control::eqOn);
    bool eqSidechain = defaultOn(Control::eqSidechain);
    bool eqPreDyn = defaultOn(Control::eqPreDyn);

    float loFreq = defaultOf(Control::loFreq);
    float loGainDb = defaultOf(Control::loGain);
    bool loShelf = defaultOn(Control::loShelf);
    bool loHiQ = defaultOn(Control::loHiQ);
    float m1Freq = defaultOf(Control::m1Freq);
    float m1GainDb = defaultOf(Control::m1Gain);
    float m1Q = defaultOf(Control::m1Q);
    float m2Freq = defaultOf(Control::m2Freq);
    float m2GainDb = defaultOf(Control::m2Gain);
    float m2Q = defaultOf(Control::m2Q);
    float hiFreq = defaultOf(Control::hiFreq);
    float hiGainDb = defaultOf(Control::hiGain);
    bool hiShelf = defaultOn(Control::hiShelf);
    bool hiHiQ = defaultOn(Control::hiHiQ);

    float faderDb = defaultOf(Control::fader);
    float outTrimDb = defaultOf(Control::outTrim);
    int linkMode = static_cast<int>(defaultOf(Control::linkMode));
};

} // namespace omvitz
