#pragma once

#include "circuit/Lanes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace omvitz
{

// Cosine and sine of a steadily advancing phase, turned by a fixed step each sample (a rotation: four
// multiplications instead of a sine). The owner aims it at the exact phase once per tick, so the rounding
// of the rotations never builds up over more than a tick's samples, and nudges it by any rounding of its
// own phase accumulator, so that it follows that accumulator rather than the ideal phase. T is a double, or
// two lanes of them turned together (aim and setStep are for a double).
template<class T> class BasicPhasor
{
public:
    BasicPhasor() = default;
    BasicPhasor(T cosine, T sine, T stepCosine, T stepSine)
        : c(cosine), s(sine), stepC(stepCosine), stepS(stepSine)
    {
    }

    void aim(double radians)
    {
        c = std::cos(radians);
        s = std::sin(radians);
    }
    void setStep(double radians)
    {
        stepC = std::cos(radians);
        stepS = std::sin(radians);
    }
    void advance()
    {
        const T turnedC = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = turnedC;
    }
    // Turns by a tiny angle (a rounding of the phase, below 1e-6 rad) to first order: exact to its square.
    void nudge(T radians)
    {
        const T turnedC = c - radians * s;
        s += radians * c;
        c = turnedC;
    }
    T cos() const { return c; }
    T sin() const { return s; }
    T stepCos() const { return stepC; }
    T stepSin() const { return stepS; }
    // Takes the cosine and sine as they are, for lanes that turned them elsewhere.
    void hold(T cosine, T sine)
    {
        c = cosine;
        s = sine;
    }

private:
    T c = T{} + 1.0, s = T{};
    T stepC = T{} + 1.0, stepS = T{};
};

using Phasor = BasicPhasor<double>;

// The output stage's supply rail modulation, mains hum, ripple tone and noise floor.
//
// The audio is modulated by a model of the +18.5 V rail (sag with load, rectifier ripple, slow random
// drift); a 50 Hz hum with 3rd and 5th harmonics and a 100 Hz ripple tone are added while signal is
// present, and a white noise floor (about -108 dBFS peak) is always there. The random parts are updated
// once per millisecond tick from five fixed-seed Mersenne Twisters, so two models prepared together
// produce identical output.
class TzSupply
{
public:
    // Sets the rate-dependent constants, re-seeds the five random sources and resets humPhase and
    // tickCounter. Everything else (presence, drifts, phases, jitter slots, sag, noise seed) carries over.
    // Rates below 1 kHz are taken as 1 kHz.
    void prepare(double sampleRate);

    // One sample: g in, y out. A non-finite g may give a non-finite y for that sample; no state keeps it.
    float process(float g) { return static_cast<float>(process(static_cast<double>(g))); }
    // The same in double precision, for a strip that passes its samples on without rounding them.
    double process(double g);
    // Two models side by side, a block each, lane 0 through `a` and lane 1 through `b`, in two-lane
    // arithmetic; each gives exactly what its process gives, its ticks where they fall.
    static void processPairBlock(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples);
    // A block of samples in place, each as process gives it, with `before` applied to each on its way in:
    // it takes sample i (a double, or the two lanes' samples) and i itself, in order, its work overlapping
    // with the model's. The same for two models side by side. Defined in TzSupplyRun.h.
    template<class Before> void processBlock(double* g, int numSamples, Before&& before);
    template<class Before>
    static void processPairBlock(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples,
                                 Before&& before);

    // One 32-bit generator output to a float in [0, 1): the output converted to float (round to nearest)
    // times 2^-32, with results that round up to 1 pulled down to the largest float below 1. This is
    // what std::generate_canonical<float, 32> computes from a single 32-bit draw.
    static float canonical(std::uint32_t word);

    // Reflects a value that left [-limit, limit] back inside at half its excess.
    static float fold(float value, float limit);

    float signalPresence = 0.0f;
    double humPhase = 0.0; // cycles
    float humDrift = 0.0f; // relative hum frequency drift, within +-0.004
    float railNominal = 18.5f;
    float railLoadCoef = 0.001f;
    float railRippleAmp = 0.00054054055f;
    float railCoupling = 0.0005f;
    float rectPhase = 0.0f; // cycles, advancing at 100 Hz
    float rectLp = 0.0f;
    float railDrift = 0.0f;
    float railJitter[8] = {};
    float supplyWander = 0.0f; // within +-0.05
    float supplyJitter[8] = {};
    float supplySag = 0.0f;
    float rippleAngle = 0.0f; // radians
    float rippleAngleInc = 0.013089969f;
    std::uint32_t outputNoiseSeed = 909091u;
    int tickCounter = 0;
    int tickPeriod = 48; // floor(0.001 * sampleRate) samples

    // Oldest slot of each jitter ring (carried over by prepare like the slots themselves).
    int supplyJitterIndex = 0;
    int railJitterIndex = 0;

    std::mt19937 wanderRng{1u};
    std::mt19937 humDriftRng{2u};
    std::mt19937 jitterRng{3u};
    std::mt19937 sagRng{4u};
    std::mt19937 railRng{11u};

    double sampleRate = 48000.0;

private:
    // One model's state (L a double) or two models' side by side (L two lanes) for a run of samples between
    // ticks; its step is the model's one path for either.
    template<class L> struct Run;
    // Runs of samples between the models' ticks, each through eachSample(run, i) with the models' state
    // in a Run; after each run, the models whose tick falls there take it.
    template<class L, class EachSample>
    static void betweenTicks(const std::array<TzSupply*, omvipccn::Lane<L>::count>& models, int numSamples,
                             EachSample&& eachSample);
    void tick();
    void aimPhasors();
    static float draw(std::mt19937& rng) { return canonical(static_cast<std::uint32_t>(rng())); }

    double humPhaseInc = 50.0 / 48000.0;
    double deviationPerVolt = 0.4 / 18.5;
    float rectPhaseInc = static_cast<float>(100.0 / 48000.0);
    float rectLpCoef = 0.0065024f; // k / (1 + k), k = 100 pi / sampleRate

    // The hum, the rectifier and the ripple tone, each following its phase above.
    Phasor humPhasor, rectPhasor, ripplePhasor;
};

} // namespace omvitz
