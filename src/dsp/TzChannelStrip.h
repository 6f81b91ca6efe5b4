#pragma once

#include "circuit/PccnOpAmpBaked.h"
#include "circuit/VcaCurve.h"
#include "dsp/Biquad.h"
#include "dsp/ModeFade.h"
#include "dsp/Oversampler.h"
#include "dsp/TZParams.h"
#include "dsp/TzDynamics.h"
#include "dsp/TzEq.h"
#include "dsp/TzInput.h"
#include "dsp/TzSupply.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// One console channel: input stage, filters, equaliser or its matching delay, dynamics, VCA, make-up, fader,
// output amplifier, trim, output tilt and the supply model.
class TzChannelStrip
{
public:
    static constexpr int routingDelay = TzEq::latencySamples;
    // The strip's latency, the same at every oversampling factor, so a host knows it before any prepare.
    static constexpr int latencySamplesAtEveryFactor = routingDelay;
    static_assert(Oversampler::latencySamples == routingDelay, "every factor delays by the same samples");
    // The most samples one pass through the stages takes; longer blocks are taken in pieces.
    static constexpr int maxPass = TzEq::maxPass;

    void prepare(double newSampleRate);
    void applyParams(const TZParams& p);

    // Runs everything from the input to the output amplifier at 1, 2 or 4 times the host rate (other values
    // are taken as the nearest of these), so that the harmonics of a clipping stage have room above the host
    // band instead of folding back into it. The trim, the output tilt and the supply model stay at the host
    // rate. Before the first prepare (or at a prepare) the factor takes effect at once; while audio runs the
    // output fades out over a few milliseconds, the factor changes and the output fades back in. The
    // latency is the same in every mode. 1x is the strip's classic processing, sample for sample.
    void setOversampling(int factor);
    // The factor worth offering by default: 2x leaves a hard-driven microphone amplifier's folded harmonics
    // near 10 kHz within 15 dB of 1x, 4x takes every clipping stage to what the strip gives at four times
    // the rate.
    static constexpr int recommendedOversampling = 4;
    // The factor asked for last, and the one running now (they differ during a change).
    int oversampling() const { return requestedFactor; }
    int runningOversampling() const { return factor; }

    // A block of samples through the strip, in place, with the sidechain key beside it (null: silence).
    // Every stage runs over a pass of samples before the next stage starts, so that a stage's work on one
    // sample overlaps with its work on the next; some run two at a time, as the lanes of one pass.
    void processBlock(float* samples, const float* key, int numSamples);
    float processSample(float x, float key);

    // A block of a stereo pair in one pass: the left through `left`, the right through `right`, both with
    // the same key. Each strip gives exactly what processBlock would; with the pair linked, the left strip
    // reads the right one's reductions of the previous sample and the right the left's of this one.
    static void processPairBlock(TzChannelStrip& left, TzChannelStrip& right, float* l, float* r,
                                 const float* key, int numSamples);
    static void processPair(TzChannelStrip& left, TzChannelStrip& right, float& l, float& r, float key);

    // The compressor's and the gate's gain reductions as the meters show them: 0 while a section is off.
    float compReadingDb() const { return dynamics.compOn ? dynamics.compReductionDb : 0.0f; }
    float gateReadingDb() const { return dynamics.gateMode != 0 ? dynamics.gateReductionDb : 0.0f; }

    // Rate and smoothing. sampleRate is the host's; the stages up to the output amplifier run at coreRate,
    // sampleRate times the oversampling factor, and their gains glide by smoothCoef; the trim by
    // hostSmoothCoef.
    double sampleRate = 48000.0;
    double coreRate = 48000.0;
    float smoothCoef = 1.0f;
    float hostSmoothCoef = 1.0f;
    float inGain = 1.0f, faderGain = 1.0f, trimGain = 1.0f;
    float inGainTarget = 1.0f, faderGainTarget = 1.0f, trimGainTarget = 1.0f;

    // Input stage
    TzInput input;
    omvipccn::PccnOpAmpBaked eqAmp, outputAmp;

    // Filters
    bool hpfOn = false, lpfOn = false;
    float hpfHz = 31.5f, lpfHz = 18000.0f;
    Biquad hpf, lpf;

    // Equaliser and routing
    TzEq eq;
    bool eqOn = true, eqSidechain = false, eqPreDyn = false;
    std::array<float, routingDelay> eqDelay{};
    int eqDelayIndex = 0;
    int eqDelayLength = routingDelay; // the equaliser's own delay at coreRate

    // Dynamics; the partner is the other strip of a stereo pair, or null.
    TzDynamics dynamics;
    bool gateKey = false; // the external key feeds the detector
    TzChannelStrip* partner = nullptr;

    // VCA
    const omvipccn::VcaCurve* vcaCurve = nullptr;
    double vcaPerDelta = 0.0; // table entries per full-scale unit
    double vcaPrevIn = 0.0;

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
    // Oversampling: the factor running now and the one asked for, the resampler and the fade that carries
    // the output over a change of factor.
    int factor = 1, requestedFactor = 1;
    Oversampler oversampler;
    ModeFade modeFade;
    static constexpr double modeRampSeconds = 0.003;
    bool changingOversampling() const { return !modeFade.steady() || requestedFactor != factor; }
    void prepareCore();
    void changeOversampling();

    // One pass of samples in double precision, and a value per sample for a pass.
    using Pass = std::array<double, maxPass>;
    template<class T> using PassOf = std::array<T, maxPass>;

    template<std::size_t N>
    static void processLanes(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                             const float* key, int numSamples);
    template<std::size_t N>
    static void processPass(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                            const float* key, int n);
    // The same for oversampled strips: n host samples, n x factor of them through the core.
    template<std::size_t N>
    static void processOversampledPass(const std::array<TzChannelStrip*, N>& strips,
                                       const std::array<float*, N>& x, const float* key, int n);
    // The stages from the input to the output amplifier, at coreRate, and what follows them, at the host
    // rate, with the result written back to x.
    template<std::size_t N>
    static void runCore(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                        const float* keys, int n, std::array<Pass, N>& s);
    template<std::size_t N>
    static void finishPass(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                           const std::array<float*, N>& x, int n);

    template<std::size_t N>
    static void equaliseBeforeDynamics(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                       std::array<PassOf<float>, N>& detector, const float* key, int n);
    template<std::size_t N>
    static void equaliseAfterDynamics(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                      int n, bool amplify);
    bool equalisesAfterDynamics() const { return !eqSidechain && !eqPreDyn; }
    template<std::size_t N>
    static void trimTiltAndSupply(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                  int n);
    using Amplifier = omvipccn::PccnOpAmpBaked;
    template<std::size_t N>
    static void equalise(const std::array<TzChannelStrip*, N>& strips, const std::array<bool, N>& runs,
                         std::array<Pass, N>& s, int n);
    template<std::size_t N>
    static void amplifyEqualised(const std::array<TzChannelStrip*, N>& strips,
                                 const std::array<bool, N>& runs, std::array<Pass, N>& s, int n);

    template<std::size_t N>
    static void inputAndFilters(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                                std::array<Pass, N>& s, int n);
    // A strip's input and filters for a pass, with everything the samples need copied in.
    struct InputRun
    {
        void take(const TzChannelStrip& strip);
        void keep(TzChannelStrip& strip) const;
        // The input stage alone, and with the filters after it.
        double input(float x) { return in.process(heard(x), nextGain()); }
        double operator()(float x)
        {
            double v = input(x);
            if (hpfOn)
                v = high.process(v);
            if (lpfOn)
                v = low.process(v);
            return v;
        }
        // The input's first step alone, for a pair running its amplifiers side by side.
        double toAmplifier(float x, TzInput::Feed& feed)
        {
            return in.toAmplifier(heard(x), nextGain(), feed);
        }
        float nextGain() { return glided(gain, gainTarget, smoothCoef); }
        // The input gain's glide by one sample, for a lane or two lanes of floats.
        template<class F> static F glided(F& value, F target, F coef)
        {
            value += (target - value) * coef;
            return value;
        }
        // A non-finite sample from the host is heard as silence.
        static float heard(float x) { return std::isfinite(x) ? x : 0.0f; }

        TzInput in;
        Biquad high, low;
        float gain = 1.0f, gainTarget = 1.0f, smoothCoef = 1.0f;
        bool hpfOn = false, lpfOn = false;
    };
    static void inputAndFiltersAsLanes(std::array<InputRun, 2>& lanes, const std::array<float*, 2>& x,
                                       std::array<Pass, 2>& s, int n);
    static void lineInputsAsLanes(std::array<InputRun, 2>& lanes, const std::array<float*, 2>& x,
                                  std::array<Pass, 2>& s, int n);
    template<class Amplify>
    static void amplifyAndFilterAsLanes(std::array<InputRun, 2>& lanes, std::array<Pass, 2>& s, int n,
                                        Amplify&& amplify);
    static void inputAndFiltersInSteps(InputRun& lane, const float* x, Pass& s, int n);
    void takeEqualised(double* s, const double* equalised, int n);
    // How far a staggered output amplifier trails the equaliser's, in samples.
    static constexpr int amplifierLag = 8;
    void fadeAndAmplify(double* s, int n, bool withEqAmp);
    [[gnu::target("avx2")]] static void fadeAndAmplifyPairWide(TzChannelStrip& a, TzChannelStrip& b,
                                                               double* sa, double* sb, int n);
    void fade(double* s, int n);
    DynamicsGain dynamicsGain(float detector);
    const TzDynamics* linkedDynamics() const;
    bool dynamicsAtRest() const;

    DbGainSetting inGainSetting, faderSetting, trimSetting, makeupSetting;

    float delayed(float s);
    void delayUnheard(const double* s, int n);
    // A reduction's place among the VCA's breakpoints: the breakpoint below and the share of the way to the
    // one above.
    struct VcaPoint
    {
        int below = 0;
        double share = 0.0;
    };
    using VcaTables = std::array<std::vector<double>, omvipccn::VcaCurve::numPoints>;
    // Below this step between inputs (in full-scale units) the VCA takes the midpoint rule.
    static constexpr double vcaShortStep = 1e-4;
    VcaPoint vcaPointFor(float reductionDb) const;
    template<class L>
    L vcaRead(const VcaTables& tables, const std::array<VcaPoint, omvipccn::Lane<L>::count>& at, L x) const;
    template<class L> L vcaMidpoint(const std::array<VcaPoint, omvipccn::Lane<L>::count>& at, L p, L h) const;
    template<class L> L vcaClamped(L s) const;
    template<class L>
    static L vcaColour(const std::array<TzChannelStrip*, omvipccn::Lane<L>::count>& strips, L s,
                       const std::array<VcaPoint, omvipccn::Lane<L>::count>& at);
    // The automatic make-up on a copy of its level: its level in dB for each sample, following the
    // compressor's reduction; 0 while it is off.
    struct AutoMakeup
    {
        static constexpr float autoMakeupCoef = 0.0006f;
        float level = 0.0f;
        float makeupDb = 0.0f;
        bool on = false;
        float next(float compReductionDb)
        {
            if (!on)
                return 0.0f;
            level += (-compReductionDb - level) * autoMakeupCoef;
            return level + makeupDb;
        }
    };
    AutoMakeup autoMakeup() const;
    template<std::size_t N>
    static void gainStages(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                           const std::array<PassOf<DynamicsGain>, N>* gains, int n);
    template<std::size_t N>
    static void vcaAtRest(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s, int n);
    template<std::size_t N>
    static void reduceAndColour(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                const std::array<PassOf<DynamicsGain>, N>& gain,
                                std::array<AutoMakeup, N>& automatic, int n);
    double makeupFactor(double automatic) const;
    double tilt(double s);
    void updateFilters();
};

} // namespace omvitz
