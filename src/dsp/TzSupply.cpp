#include "dsp/TzSupply.h"

#include "circuit/Lanes.h"

#include <algorithm>
#include <array>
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

// The model's state for a run of samples, in lanes of type L; the settings that move only at a tick are
// read once.
template<class L> struct TzSupply::Run
{
    using Float = typename omvipccn::Lane<L>::Float;
    using FloatMask = typename omvipccn::Lane<L>::FloatMask;
    using Mask = typename omvipccn::Lane<L>::Mask;
    static constexpr int count = omvipccn::Lane<L>::count;
    using Models = std::array<TzSupply*, count>;

    explicit Run(const Models& m)
        : models(m), presence(acrossFloat([](const TzSupply& t) { return t.signalPresence; })),
          humPhase(across([](const TzSupply& t) { return t.humPhase; })),
          humStep((1.0 + across([](const TzSupply& t) { return double(t.humDrift); })) *
                  across([](const TzSupply& t) { return t.humPhaseInc; })),
          hum(phasors(&TzSupply::humPhasor)), rect(phasors(&TzSupply::rectPhasor)),
          ripple(phasors(&TzSupply::ripplePhasor)),
          rectPhase(acrossFloat([](const TzSupply& t) { return t.rectPhase; })),
          rectInc(acrossFloat([](const TzSupply& t) { return t.rectPhaseInc; })),
          rectLp(acrossFloat([](const TzSupply& t) { return t.rectLp; })),
          rectLpCoef(acrossFloat([](const TzSupply& t) { return t.rectLpCoef; })),
          rippleAngle(acrossFloat([](const TzSupply& t) { return t.rippleAngle; })),
          rippleInc(acrossFloat([](const TzSupply& t) { return t.rippleAngleInc; })),
          railLoadCoef(across([](const TzSupply& t) { return double(t.railLoadCoef); })),
          railUnloaded(across([](const TzSupply& t) { return double(t.railNominal); }) *
                           across([](const TzSupply& t) { return double(t.railDrift); }) -
                       0.05 * railLoadCoef),
          rippleAmp(across([](const TzSupply& t) { return double(t.railRippleAmp); })),
          deviationPerVolt(across([](const TzSupply& t) { return t.deviationPerVolt; })),
          loadPerLevel(0.5 * railLoadCoef * deviationPerVolt)
    {
        for (std::size_t c = 0; c < count; ++c)
            seeds[c] = models[c]->outputNoiseSeed;
    }

    template<class F> L across(F value) const
    {
        if constexpr (count == 1)
            return L{value(*models[0])};
        else
            return L{value(*models[0]), value(*models[1])};
    }
    template<class F> Float acrossFloat(F value) const
    {
        if constexpr (count == 1)
            return Float{value(*models[0])};
        else
            return Float{value(*models[0]), value(*models[1])};
    }
    BasicPhasor<L> phasors(Phasor TzSupply::*phasor) const
    {
        const auto part = [&](auto get) { return across([&](const TzSupply& t) { return get(t.*phasor); }); };
        return {part([](const Phasor& p) { return p.cos(); }), part([](const Phasor& p) { return p.sin(); }),
                part([](const Phasor& p) { return p.stepCos(); }),
                part([](const Phasor& p) { return p.stepSin(); })};
    }

    // The state back into the models.
    void keep() const
    {
        using Lane = omvipccn::Lane<L>;
        for (int c = 0; c < count; ++c)
        {
            TzSupply& t = *models[static_cast<std::size_t>(c)];
            t.signalPresence = floatAt(presence, c);
            t.humPhase = Lane::at(humPhase, c);
            t.humPhasor.hold(Lane::at(hum.cos(), c), Lane::at(hum.sin(), c));
            t.rectPhasor.hold(Lane::at(rect.cos(), c), Lane::at(rect.sin(), c));
            t.ripplePhasor.hold(Lane::at(ripple.cos(), c), Lane::at(ripple.sin(), c));
            t.rectPhase = floatAt(rectPhase, c);
            t.rectLp = floatAt(rectLp, c);
            t.rippleAngle = floatAt(rippleAngle, c);
            t.outputNoiseSeed = seeds[static_cast<std::size_t>(c)];
        }
    }
    static float floatAt(Float v, int c)
    {
        if constexpr (count == 1)
            return v;
        else
            return v[c];
    }

    // One sample: g in, y out.
    L step(L g)
    {
        using namespace omvipccn::lanes;
        using Lane = omvipccn::Lane<L>;
        const L level = magnitude(g);

        // Presence: fast rise while the channel carries signal, slow fall after it stops.
        const Float present = select(Lane::narrowMask(level > static_cast<double>(kPresenceThreshold)),
                                     Float{} + 1.0f, Float{});
        presence += (present - presence) *
                    select(present > presence, Float{} + kPresenceRise, Float{} + kPresenceFall);
        presence = select(presence < kPresenceFloor, Float{}, presence);

        // Hum: sin θ + 0.03 sin 3θ + 0.01 sin 5θ, with sin 3θ = 3s - 4s³ and sin 5θ = 5s - 20s³ + 16s⁵,
        // which folds into s (1.14 - 0.32 s² + 0.16 s⁴).
        humPhase += humStep;
        humPhase = select(humPhase >= 1.0, humPhase - 1.0, humPhase);
        hum.advance();
        const L hs = hum.sin();
        const L hs2 = hs * hs;
        const L humTone = hs * (1.14 - hs2 * (0.32 - 0.16 * hs2));

        // Rail: load sag, full-wave-rectified ripple without its low part, hum pickup and slow drift. The
        // rectifier's phase is a float; its phasor takes each rounding of it along.
        const Float rectBefore = rectPhase;
        rectPhase += rectInc;
        const FloatMask rectWrapped = rectPhase >= 1.0f;
        rectPhase = select(rectWrapped, rectPhase - 1.0f, rectPhase);
        rect.advance();
        rect.nudge(kTwoPi * (Lane::widen(rectPhase) - Lane::widen(rectBefore) +
                             select(Lane::widenMask(rectWrapped), L{} + 1.0, L{}) - Lane::widen(rectInc)));
        const L rs = rect.sin();
        const L rc = rect.cos();
        const L w =
            1.4 * magnitude(rs) - 0.6 + 0.3 * (2.0 * rs * rc * kCosHalf + (rc * rc - rs * rs) * kSinHalf);
        rectLp += rectLpCoef * (Lane::narrow(w) - rectLp);
        // rail - railNominal, formed directly so the small terms keep their precision: all but the load's
        // share, which follows the signal, (0.5 |g| + 0.05) railLoadCoef.
        const L railOffsetUnloaded = railUnloaded + rippleAmp * (w - Lane::widen(rectLp)) + 0.0001 * humTone;

        // Ripple tone, its angle a float in radians like the rectifier's phase.
        const Float rippleBefore = rippleAngle;
        rippleAngle += rippleInc;
        const Mask rippleWrapped = Lane::widen(rippleAngle) > kTwoPi;
        rippleAngle = select(Lane::narrowMask(rippleWrapped), Lane::narrow(Lane::widen(rippleAngle) - kTwoPi),
                             rippleAngle);
        ripple.advance();
        ripple.nudge(Lane::widen(rippleAngle) - Lane::widen(rippleBefore) +
                     select(rippleWrapped, L{} + kTwoPi, L{}) - Lane::widen(rippleInc));

        // Noise floor: a 32-bit LCG read as a signed value, scaled to [-1, 1).
        for (std::uint32_t& seed : seeds)
            seed = seed * 1664525u + 1013904223u;
        const L noise = noiseOf() * 0x1p-31;

        // The gain 1 + 0.4 (rail - nominal) / nominal, with the load's share taken last: the signal's path
        // through this stage is a few operations long.
        const L unloadedGain = 1.0 + railOffsetUnloaded * deviationPerVolt;
        const L gain = unloadedGain - level * loadPerLevel;
        return gain * g + (kHumLevel * humTone + kRippleLevel * ripple.sin()) * Lane::widen(presence) +
               kNoiseLevel * noise;
    }
    L noiseOf() const
    {
        const auto value = [&](std::size_t c)
        { return static_cast<double>(static_cast<std::int32_t>(seeds[c])); };
        if constexpr (count == 1)
            return L{value(0)};
        else
            return L{value(0), value(1)};
    }

    Models models;
    Float presence;
    L humPhase, humStep;
    BasicPhasor<L> hum, rect, ripple;
    Float rectPhase, rectInc, rectLp, rectLpCoef, rippleAngle, rippleInc;
    L railLoadCoef, railUnloaded, rippleAmp, deviationPerVolt, loadPerLevel;
    std::array<std::uint32_t, count> seeds;
};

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

template<class L, class EachSample>
void TzSupply::betweenTicks(const std::array<TzSupply*, omvipccn::Lane<L>::count>& models, int numSamples,
                            EachSample&& eachSample)
{
    for (int done = 0; done < numSamples;)
    {
        int run = numSamples - done;
        for (const TzSupply* model : models)
            run = std::min(run, model->tickPeriod - model->tickCounter);
        run = std::max(run, 1);
        Run<L> lanes(models);
        for (int i = done; i < done + run; ++i)
            eachSample(lanes, i);
        lanes.keep();
        done += run;
        for (TzSupply* model : models)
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

void TzSupply::processBlock(double* g, int numSamples)
{
    betweenTicks<double>({this}, numSamples, [g](Run<double>& lane, int i) { g[i] = lane.step(g[i]); });
}

void TzSupply::processPairBlock(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples)
{
    betweenTicks<omvipccn::Lanes2>({&a, &b}, numSamples,
                                   [ga, gb](Run<omvipccn::Lanes2>& lanes, int i)
                                   {
                                       const omvipccn::Lanes2 y = lanes.step(omvipccn::Lanes2{ga[i], gb[i]});
                                       ga[i] = y[0];
                                       gb[i] = y[1];
                                   });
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
