#include "dsp/TzSupply.h"

#include "circuit/Lanes.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{

namespace
{

constexpr double kTwoPi = 6.283185307179586477;

constexpr float kPresenceThreshold = 0.0001f; // -80 dBFS
constexpr float kPresenceRise = 0.02f;
constexpr float kPresenceFall = 0.0003f;
// A fading presence lands on 0 here instead of decaying through (and sticking in) the subnormal range.
// The tones it still scaled were below 1e-15, under the float resolution of the noise floor they sit on.
constexpr float kPresenceFloor = 1e-10f;

constexpr double kHumHz = 50.0;
constexpr double kHumLevel = 8e-6;
constexpr double kRippleLevel = 6.4e-6;
constexpr double kNoiseLevel = 3.9e-6;

constexpr float kWanderStep = 1e-5f;
constexpr float kWanderLimit = 0.05f;
constexpr float kHumDriftStep = 5e-5f;
constexpr float kHumDriftLimit = 0.004f;
constexpr float kSagEventChance = 0.001f * 0.0111111f; // per 1 ms tick: one event per 90 s on average
constexpr float kSagDepth = 5e-5f;
constexpr float kSagRecovery = 0.99857244849f; // exp(-0.001 / 0.7): 0.7 s recovery per 1 ms tick
constexpr float kSagFloor = 1e-15f;            // a recovered sag is 0, not a subnormal remainder

// sin(4 pi p + 0.5) of the rectifier shape from sin and cos of 2 pi p: sin 2a cos 0.5 + cos 2a sin 0.5.
constexpr double kCosHalf = 0.87758256189037271612;
constexpr double kSinHalf = 0.47942553860420300027;

} // namespace

float TzSupply::canonical(std::uint32_t word)
{
    const float r = static_cast<float>(word) * 0x1p-32f;
    return r < 1.0f ? r : 0x1.fffffep-1f;
}

float TzSupply::fold(float value, float limit)
{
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
    const double k = 100.0 * 3.14159265358979323846 / sampleRate; // 50 Hz one-pole
    rectLpCoef = static_cast<float>(k / (1.0 + k));
    tickPeriod = static_cast<int>(std::floor(sampleRate / 1000.0));
    if (tickPeriod < 1)
        tickPeriod = 1;

    wanderRng.seed(1u);
    humDriftRng.seed(2u);
    jitterRng.seed(3u);
    sagRng.seed(4u);
    railRng.seed(11u);

    humPhase = 0.0;
    tickCounter = 0;
    aimPhasors();
}

void TzSupply::aimPhasors()
{
    humPhasor.aim(kTwoPi * humPhase);
    humPhasor.setStep(kTwoPi * (1.0 + static_cast<double>(humDrift)) * humPhaseInc);
    rectPhasor.aim(kTwoPi * static_cast<double>(rectPhase));
    rectPhasor.setStep(kTwoPi * static_cast<double>(rectPhaseInc));
    ripplePhasor.aim(static_cast<double>(rippleAngle));
    ripplePhasor.setStep(static_cast<double>(rippleAngleInc));
}

double TzSupply::process(double g)
{
    const double level = std::fabs(g);

    // Presence: fast rise while the channel carries signal, slow fall after it stops.
    const float present = level > static_cast<double>(kPresenceThreshold) ? 1.0f : 0.0f;
    signalPresence += (present - signalPresence) * (present > signalPresence ? kPresenceRise : kPresenceFall);
    if (signalPresence < kPresenceFloor)
        signalPresence = 0.0f;

    // Hum: sin θ + 0.03 sin 3θ + 0.01 sin 5θ, with sin 3θ = 3s - 4s³ and sin 5θ = 5s - 20s³ + 16s⁵,
    // which folds into s (1.14 - 0.32 s² + 0.16 s⁴).
    humPhase += (1.0 + static_cast<double>(humDrift)) * humPhaseInc;
    if (humPhase >= 1.0)
        humPhase -= 1.0;
    humPhasor.advance();
    const double hs = humPhasor.sin();
    const double hs2 = hs * hs;
    const double hum = hs * (1.14 - hs2 * (0.32 - 0.16 * hs2));

    // Rail: load sag, full-wave-rectified ripple without its low part, hum pickup and slow drift. The
    // rectifier's phase is a float; its phasor takes each rounding of it along.
    const float rectBefore = rectPhase;
    rectPhase += rectPhaseInc;
    const bool rectWrapped = rectPhase >= 1.0f;
    if (rectWrapped)
        rectPhase -= 1.0f;
    rectPhasor.advance();
    rectPhasor.nudge(kTwoPi * (static_cast<double>(rectPhase) - static_cast<double>(rectBefore) +
                               (rectWrapped ? 1.0 : 0.0) - static_cast<double>(rectPhaseInc)));
    const double rs = rectPhasor.sin();
    const double rc = rectPhasor.cos();
    const double w =
        1.4 * std::fabs(rs) - 0.6 + 0.3 * (2.0 * rs * rc * kCosHalf + (rc * rc - rs * rs) * kSinHalf);
    rectLp += rectLpCoef * (static_cast<float>(w) - rectLp);
    // rail - railNominal, formed directly so the small terms keep their precision: all but the load's share,
    // which follows the signal, (0.5 |g| + 0.05) railLoadCoef.
    const double railLoadCoefD = static_cast<double>(railLoadCoef);
    const double railOffsetUnloaded =
        static_cast<double>(railNominal) * static_cast<double>(railDrift) - 0.05 * railLoadCoefD +
        static_cast<double>(railRippleAmp) * (w - static_cast<double>(rectLp)) + 0.0001 * hum;

    // Ripple tone, its angle a float in radians like the rectifier's phase.
    const float rippleBefore = rippleAngle;
    rippleAngle += rippleAngleInc;
    const bool rippleWrapped = rippleAngle > kTwoPi;
    if (rippleWrapped)
        rippleAngle = static_cast<float>(static_cast<double>(rippleAngle) - kTwoPi);
    ripplePhasor.advance();
    ripplePhasor.nudge(static_cast<double>(rippleAngle) - static_cast<double>(rippleBefore) +
                       (rippleWrapped ? kTwoPi : 0.0) - static_cast<double>(rippleAngleInc));
    const double ripple = ripplePhasor.sin();

    // Noise floor: a 32-bit LCG read as a signed value, scaled to [-1, 1).
    outputNoiseSeed = outputNoiseSeed * 1664525u + 1013904223u;
    const auto signedSeed = static_cast<std::int32_t>(outputNoiseSeed);
    const double noise = static_cast<double>(signedSeed) * 0x1p-31;

    // The gain 1 + 0.4 (rail - nominal) / nominal, with the load's share taken last: the signal's path
    // through this stage is a few operations long.
    const double unloadedGain = 1.0 + railOffsetUnloaded * deviationPerVolt;
    const double gain = unloadedGain - level * (0.5 * railLoadCoefD * deviationPerVolt);
    const double y = gain * g +
                     (kHumLevel * hum + kRippleLevel * ripple) * static_cast<double>(signalPresence) +
                     kNoiseLevel * noise;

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
    for (int done = 0; done < numSamples;)
    {
        const int run = std::max(
            1, std::min({numSamples - done, a.tickPeriod - a.tickCounter, b.tickPeriod - b.tickCounter}));
        runPair(a, b, ga + done, gb + done, run);
        done += run;
        for (TzSupply* model : {&a, &b})
        {
            model->tickCounter += run;
            if (model->tickCounter >= model->tickPeriod)
            {
                model->tickCounter = 0;
                model->tick();
            }
        }
    }
}

namespace
{
using omvipccn::FloatLanes2;
using omvipccn::Lanes2;
using FloatMask2 = std::int32_t __attribute__((vector_size(8)));

// Two phasors turned together, each lane as a lone one turns.
using PhasorLanes = BasicPhasor<Lanes2>;

PhasorLanes together(const Phasor& a, const Phasor& b)
{
    return {Lanes2{a.cos(), b.cos()}, Lanes2{a.sin(), b.sin()}, Lanes2{a.stepCos(), b.stepCos()},
            Lanes2{a.stepSin(), b.stepSin()}};
}

void apart(const PhasorLanes& lanes, Phasor& a, Phasor& b)
{
    a.hold(lanes.cos()[0], lanes.sin()[0]);
    b.hold(lanes.cos()[1], lanes.sin()[1]);
}

Lanes2 wide(FloatLanes2 v)
{
    return __builtin_convertvector(v, Lanes2);
}

FloatLanes2 pick(FloatMask2 m, FloatLanes2 ifSet, FloatLanes2 otherwise)
{
    return m ? ifSet : otherwise;
}
} // namespace

// process() for both models, sample by sample, its operations in its order in each lane; the settings that
// move only at a tick are read once.
void TzSupply::runPair(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples)
{
    using namespace omvipccn::lanes;
    FloatLanes2 presence{a.signalPresence, b.signalPresence};
    Lanes2 humPhase{a.humPhase, b.humPhase};
    const Lanes2 humStep = (1.0 + Lanes2{static_cast<double>(a.humDrift), static_cast<double>(b.humDrift)}) *
                           Lanes2{a.humPhaseInc, b.humPhaseInc};
    PhasorLanes hum = together(a.humPhasor, b.humPhasor);
    PhasorLanes rect = together(a.rectPhasor, b.rectPhasor);
    PhasorLanes ripple = together(a.ripplePhasor, b.ripplePhasor);
    FloatLanes2 rectPhase{a.rectPhase, b.rectPhase};
    const FloatLanes2 rectInc{a.rectPhaseInc, b.rectPhaseInc};
    FloatLanes2 rectLp{a.rectLp, b.rectLp};
    const FloatLanes2 rectLpCoef{a.rectLpCoef, b.rectLpCoef};
    FloatLanes2 rippleAngle{a.rippleAngle, b.rippleAngle};
    const FloatLanes2 rippleInc{a.rippleAngleInc, b.rippleAngleInc};
    std::uint32_t seedA = a.outputNoiseSeed, seedB = b.outputNoiseSeed;

    const Lanes2 railLoadCoef = wide(FloatLanes2{a.railLoadCoef, b.railLoadCoef});
    const Lanes2 railUnloaded =
        wide(FloatLanes2{a.railNominal, b.railNominal}) * wide(FloatLanes2{a.railDrift, b.railDrift}) -
        0.05 * railLoadCoef;
    const Lanes2 rippleAmp = wide(FloatLanes2{a.railRippleAmp, b.railRippleAmp});
    const Lanes2 deviationPerVolt{a.deviationPerVolt, b.deviationPerVolt};
    const Lanes2 loadPerLevel = 0.5 * railLoadCoef * deviationPerVolt;

    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes2 g{ga[i], gb[i]};
        const Lanes2 level = magnitude(g);

        const FloatLanes2 present =
            pick(__builtin_convertvector(level > static_cast<double>(kPresenceThreshold), FloatMask2),
                 FloatLanes2{1.0f, 1.0f}, FloatLanes2{0.0f, 0.0f});
        presence += (present - presence) * pick(present > presence, FloatLanes2{kPresenceRise, kPresenceRise},
                                                FloatLanes2{kPresenceFall, kPresenceFall});
        presence = pick(presence < kPresenceFloor, FloatLanes2{0.0f, 0.0f}, presence);

        humPhase += humStep;
        humPhase = select(humPhase >= 1.0, humPhase - 1.0, humPhase);
        hum.advance();
        const Lanes2 hs = hum.sin();
        const Lanes2 hs2 = hs * hs;
        const Lanes2 humTone = hs * (1.14 - hs2 * (0.32 - 0.16 * hs2));

        const FloatLanes2 rectBefore = rectPhase;
        rectPhase += rectInc;
        const FloatMask2 rectWrapped = rectPhase >= 1.0f;
        rectPhase = pick(rectWrapped, rectPhase - 1.0f, rectPhase);
        rect.advance();
        rect.nudge(kTwoPi *
                   (wide(rectPhase) - wide(rectBefore) +
                    select(__builtin_convertvector(rectWrapped, omvipccn::Mask2), both(1.0), both(0.0)) -
                    wide(rectInc)));
        const Lanes2 rs = rect.sin();
        const Lanes2 rc = rect.cos();
        const Lanes2 w =
            1.4 * magnitude(rs) - 0.6 + 0.3 * (2.0 * rs * rc * kCosHalf + (rc * rc - rs * rs) * kSinHalf);
        rectLp += rectLpCoef * (__builtin_convertvector(w, FloatLanes2) - rectLp);
        const Lanes2 railOffsetUnloaded = railUnloaded + rippleAmp * (w - wide(rectLp)) + 0.0001 * humTone;

        const FloatLanes2 rippleBefore = rippleAngle;
        rippleAngle += rippleInc;
        const omvipccn::Mask2 rippleWrapped = wide(rippleAngle) > kTwoPi;
        rippleAngle = pick(__builtin_convertvector(rippleWrapped, FloatMask2),
                           __builtin_convertvector(wide(rippleAngle) - kTwoPi, FloatLanes2), rippleAngle);
        ripple.advance();
        ripple.nudge(wide(rippleAngle) - wide(rippleBefore) + select(rippleWrapped, both(kTwoPi), both(0.0)) -
                     wide(rippleInc));

        seedA = seedA * 1664525u + 1013904223u;
        seedB = seedB * 1664525u + 1013904223u;
        const Lanes2 noise = Lanes2{static_cast<double>(static_cast<std::int32_t>(seedA)),
                                    static_cast<double>(static_cast<std::int32_t>(seedB))} *
                             0x1p-31;

        const Lanes2 unloadedGain = 1.0 + railOffsetUnloaded * deviationPerVolt;
        const Lanes2 gain = unloadedGain - level * loadPerLevel;
        const Lanes2 y = gain * g + (kHumLevel * humTone + kRippleLevel * ripple.sin()) * wide(presence) +
                         kNoiseLevel * noise;
        ga[i] = y[0];
        gb[i] = y[1];
    }

    a.signalPresence = presence[0];
    b.signalPresence = presence[1];
    a.humPhase = humPhase[0];
    b.humPhase = humPhase[1];
    apart(hum, a.humPhasor, b.humPhasor);
    apart(rect, a.rectPhasor, b.rectPhasor);
    apart(ripple, a.ripplePhasor, b.ripplePhasor);
    a.rectPhase = rectPhase[0];
    b.rectPhase = rectPhase[1];
    a.rectLp = rectLp[0];
    b.rectLp = rectLp[1];
    a.rippleAngle = rippleAngle[0];
    b.rippleAngle = rippleAngle[1];
    a.outputNoiseSeed = seedA;
    b.outputNoiseSeed = seedB;
}

void TzSupply::tick()
{
    supplyWander = fold(supplyWander + kWanderStep * (2.0f * draw(wanderRng) - 1.0f), kWanderLimit);
    humDrift = fold(humDrift + kHumDriftStep * (2.0f * draw(humDriftRng) - 1.0f), kHumDriftLimit);

    supplyJitter[supplyJitterIndex] = 2.0f * draw(jitterRng) - 1.0f;
    supplyJitterIndex = (supplyJitterIndex + 1) & 7;
    float jitterSum = 0.0f;
    for (float v : supplyJitter)
        jitterSum += v;
    const float jitter = jitterSum / 8.0f * 0.02f;

    if (supplySag != 0.0f)
    {
        supplySag *= kSagRecovery;
        if (std::fabs(supplySag) < kSagFloor)
            supplySag = 0.0f;
    }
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
