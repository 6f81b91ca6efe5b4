#pragma once

#include "circuit/PccnIron.h"
#include "circuit/PccnOpAmpBaked.h"
#include "circuit/VcaCurve.h"
#include "dsp/Biquad.h"
#include "dsp/TZParams.h"
#include "dsp/TzDynamics.h"
#include "dsp/TzEq.h"
#include "dsp/TzSupply.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace omvitz
{

// A gain set in dB, converted to a factor only when the setting moves.
class DbGainSetting
{
public:
    float gainFor(float db)
    {
        if (db != lastDb)
        {
            lastDb = db;
            gain = std::pow(10.0f, db / 20.0f);
        }
        return gain;
    }

private:
    float lastDb = 0.0f;
    float gain = 1.0f;
};

// One console channel, processed a sample at a time: input stage, filters, equaliser or its matching delay,
// dynamics, VCA, make-up, fader, output amplifier, trim, output tilt and the supply model.
class TzChannelStrip
{
public:
    static constexpr int routingDelay = TzEq::latencySamples;

    // One sample per strip, for strips run side by side: as the host gives and takes them, and in double
    // precision as they pass from stage to stage inside the strip.
    template<std::size_t N> using Lanes = std::array<float, N>;
    template<std::size_t N> using WideLanes = std::array<double, N>;

    void prepare(double newSampleRate);
    void applyParams(const TZParams& p);
    float processSample(float x, float key);

    // One sample of a stereo pair in one pass: the left through `left`, the right through `right`, both
    // with the same key. Each strip gives exactly what processSample would; with the pair linked, the left
    // strip reads the right one's reductions of the previous sample and the right the left's of this one.
    static void processPair(TzChannelStrip& left, TzChannelStrip& right, float& l, float& r, float key);

    // The compressor's and the gate's gain reductions as the meters show them: 0 while a section is off.
    float compReadingDb() const { return dynamics.compOn ? dynamics.compReductionDb : 0.0f; }
    float gateReadingDb() const { return dynamics.gateMode != 0 ? dynamics.gateReductionDb : 0.0f; }

    // Rate and smoothing
    double sampleRate = 48000.0;
    float smoothCoef = 1.0f;
    float inGain = 1.0f, faderGain = 1.0f, trimGain = 1.0f;
    float inGainTarget = 1.0f, faderGainTarget = 1.0f, trimGainTarget = 1.0f;

    // Input stage
    float polarity = 1.0f;
    float padGain = 1.0f, padMakeup = 1.0f;
    bool lineSelected = false;
    std::uint32_t inputNoiseSeed = 22222;
    float inputNoiseLp = 0.0f;
    omvipccn::PccnIron transformer;
    float ironLp = 0.0f;
    float ironLpCoef = 0.972f;
    omvipccn::PccnOpAmpBaked micAmp, lineAmp, eqAmp, outputAmp;

    // Filters
    bool hpfOn = false, lpfOn = false;
    float hpfHz = 31.5f, lpfHz = 18000.0f;
    Biquad hpf, lpf;

    // Equaliser and routing
    TzEq eq;
    bool eqOn = true, eqSidechain = false, eqPreDyn = false;
    std::array<float, routingDelay> eqDelay{};
    int eqDelayIndex = 0;

    // Dynamics; the partner is the other strip of a stereo pair, or null.
    TzDynamics dynamics;
    bool gateKey = false; // the external key feeds the detector
    TzChannelStrip* partner = nullptr;

    // VCA
    const omvipccn::VcaCurve* vcaCurve = nullptr;
    double vcaPerDelta = 0.0; // table entries per full-scale unit
    double vcaPrevIn = 0.0;
    double vcaPrevIntegral = 0.0; // the blended integral at vcaPrevIn, for the reduction below
    double vcaIntegralReduction = noReduction;

    // Make-up
    bool compAuto = true;
    float makeupDb = 0.0f, makeupGain = 1.0f;
    float autoGainDb = 0.0f;

    // Output
    float outLfState = 0.0f;
    float outLfCoef = 0.0f;
    TzSupply supply;

    int latencySamples = 0;

private:
    // Marks vcaPrevIntegral as not known: no reduction compares equal to it.
    static constexpr double noReduction = std::numeric_limits<double>::quiet_NaN();

    template<std::size_t N>
    static void processLanes(const std::array<TzChannelStrip*, N>& strips, Lanes<N>& x, float key);
    template<std::size_t N>
    static void equaliseBeforeDynamics(const std::array<TzChannelStrip*, N>& strips, WideLanes<N>& s,
                                       Lanes<N>& detector, float key);
    template<std::size_t N>
    static void equaliseAfterDynamics(const std::array<TzChannelStrip*, N>& strips, WideLanes<N>& s);
    template<std::size_t N>
    static void equalise(const std::array<TzChannelStrip*, N>& strips, const std::array<bool, N>& runs,
                         WideLanes<N>& s);

    double inputAndFilters(float x);
    DynamicsGain dynamicsGain(float detector);
    double gainStage(double s, const DynamicsGain& gain);
    float outputStage(double s);
    double afterEqualiser(double equalised, double s);

    DbGainSetting inGainSetting, faderSetting, trimSetting, makeupSetting;

    double inputStage(float s);
    float inputNoise();
    float delayed(float s);
    double vcaColour(double s, float reductionDb);
    double makeup(double s, float compReductionDb);
    void updateFilters();
};

} // namespace omvitz
