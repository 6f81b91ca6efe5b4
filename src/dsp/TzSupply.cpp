/*
 * Implements the supply model's per-sample path and its once-per-tick random update. prepare
 * derives the phase increments, filter coefficient and tick length from the rate, re-seeds the
 * generators and aims the phasors. process runs one sample through a Run, keeps its state and
 * counts samples towards the tick. tick moves wander, hum drift, jitter and sag, then re-aims the
 * phasors at their accumulated phases.
 */
#include "dsp/TzSupplyRun.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace omvitz
{

namespace
{

using supplymodel::kTwoPi;
constexpr double kHumHz = 50.0;

constexpr float kWanderStep = 1e-5f;
constexpr float kWanderLimit = 0.05f;
constexpr float kHumDriftStep = 5e-5f;
constexpr float kHumDriftLimit = 0.004f;
constexpr float kSagEventChance = 0.001f * 0.0111111f; // per 1 ms tick: one event per 90 s on average
constexpr float kSagDepth = 5e-5f;
constexpr float kSagRecovery = 0.99857244849f; // exp(-0.001 / 0.7): 0.7 s recovery per 1 ms tick
constexpr float kSagFloor = 1e-15f;            // a recovered sag is 0, not a subnormal remainder

} // namespace

float TzSupply::canonical(std::uint32_t word)
{
    // For example, word 0xFFFFFFFF rounds to 2^32 as a float, giving exactly 1.0, so it is pulled
    // down.
    const float r = static_cast<float>(word) * 0x1p-32f;
    return r < 1.0f ? r : 0x1.fffffep-1f;
}

float TzSupply::fold(float value, float limit)
{
    // For example, fold(0.06, 0.05) gives 0.05 - 0.01 / 2 = 0.045.
    if (value > limit)
        return limit - (value - limit) / 2.0f;
    if (value < -limit)
        return -limit + (-limit - value) / 2.0f;
    return value;
}

void TzSupply::prepare(double rate)
{
    // Rates below 1 kHz are taken as 1 kHz: every phase then advances by well under a cycle per sample.
    sampleRate = std::isfinite(rate) ? std::max(rate, 1000.0) : 48000.0;

    railNominal = 18.5f;
    railLoadCoef = 0.001f;
    railRippleAmp = 0.00054054055f;
    railCoupling = 0.0005f;
    deviationPerVolt = 0.4 / static_cast<double>(railNominal);
    rippleAngleInc = static_cast<float>(kTwoPi * 100.0 / sampleRate);

    humPhaseInc = kHumHz / sampleRate;
    rectPhaseInc = static_cast<float>(100.0 / sampleRate);
    // At 48 kHz, k = 0.006545 and the coefficient is 0.0065024, the default.
    const double k = 100.0 * 3.14159265358979323846 / sampleRate; // 50 Hz one-pole
    rectLpCoef = static_cast<float>(k / (1.0 + k));
    // At 44.1 kHz this is 44 samples, so a tick is slightly shorter than 1 ms.
    tickPeriod = static_cast<int>(std::floor(sampleRate / 1000.0));
    if (tickPeriod < 1)
        tickPeriod = 1;

    // Fixed seeds give models prepared together the same draws.
    wanderRng.seed(1u);
    humDriftRng.seed(2u);
    jitterRng.seed(3u);
    sagRng.seed(4u);
    railRng.seed(11u);

    humPhase = 0.0;
    tickCounter = 0;
    // humPhase is back at 0 here, while the rectifier and ripple phases carry over.
    aimPhasors();
}

void TzSupply::aimPhasors()
{
    humPhasor.aim(kTwoPi * humPhase);
    // A drift of 0.004 turns the hum at 50.2 Hz.
    humPhasor.setStep(kTwoPi * (1.0 + static_cast<double>(humDrift)) * humPhaseInc);
    rectPhasor.aim(kTwoPi * static_cast<double>(rectPhase));
    rectPhasor.setStep(kTwoPi * static_cast<double>(rectPhaseInc));
    ripplePhasor.aim(static_cast<double>(rippleAngle));
    ripplePhasor.setStep(static_cast<double>(rippleAngleInc));
}

double TzSupply::process(double g)
{
    Run<double> run({this});
    const double y = run.step(g);
    run.keep();
    // The tick's update acts from the next sample on.
    if (++tickCounter >= tickPeriod)
    {
        tickCounter = 0;
        tick();
    }
    return y;
}

void TzSupply::processPairBlock(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples)
{
    processPairBlock(a, b, ga, gb, numSamples, [](omvipccn::Lanes2 v, int) { return v; });
}

void TzSupply::tick()
{
    // Each tick moves the value by at most 1e-5 either way before folding.
    supplyWander = fold(supplyWander + kWanderStep * (2.0f * draw(wanderRng) - 1.0f), kWanderLimit);
    humDrift = fold(humDrift + kHumDriftStep * (2.0f * draw(humDriftRng) - 1.0f), kHumDriftLimit);

    supplyJitter[supplyJitterIndex] = 2.0f * draw(jitterRng) - 1.0f;
    supplyJitterIndex = (supplyJitterIndex + 1) & 7;
    float jitterSum = 0.0f;
    for (float v : supplyJitter)
        jitterSum += v;
    // The mean of the last eight draws, scaled to within +-0.02.
    const float jitter = jitterSum / 8.0f * 0.02f;

    if (supplySag != 0.0f)
    {
        supplySag *= kSagRecovery;
        if (std::fabs(supplySag) < kSagFloor)
            supplySag = 0.0f;
    }
    // A new event replaces any remaining sag with a depth between 2.5e-5 and 5e-5.
    if (draw(sagRng) < kSagEventChance)
        supplySag = -kSagDepth * (0.5f + 0.5f * draw(sagRng));

    const float common = supplyWander + jitter + supplySag;

    railJitter[railJitterIndex] = 2.0f * draw(railRng) - 1.0f;
    railJitterIndex = (railJitterIndex + 1) & 7;
    float railSum = 0.0f;
    for (float v : railJitter)
        railSum += v;
    railDrift = common * railCoupling + railSum / 8.0f * 0.0003f;

    aimPhasors(); // the new hum drift, and no rounding of the rotations carried further
}

} // namespace omvitz
