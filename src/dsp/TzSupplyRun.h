#pragma once

// The supply model's per-sample step and its block loops, for the code that runs blocks through it with
// work of its own ahead of the model.

#include "circuit/Lanes.h"
#include "dsp/TzSupply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace omvitz
{
namespace supplymodel
{
inline constexpr double kTwoPi = 6.283185307179586477;

inline constexpr float kPresenceThreshold = 0.0001f; // -80 dBFS
inline constexpr float kPresenceRise = 0.02f;
inline constexpr float kPresenceFall = 0.0003f;
// A fading presence lands on 0 here instead of decaying through (and sticking in) the subnormal range.
// The tones it still scaled were below 1e-15, under the float resolution of the noise floor they sit on.
inline constexpr float kPresenceFloor = 1e-10f;

inline constexpr double kHumLevel = 8e-6;
inline constexpr double kRippleLevel = 6.4e-6;
inline constexpr double kNoiseLevel = 3.9e-6;

// sin(4 pi p + 0.5) of the rectifier shape from sin and cos of 2 pi p: sin 2a cos 0.5 + cos 2a sin 0.5.
inline constexpr double kCosHalf = 0.87758256189037271612;
inline constexpr double kSinHalf = 0.47942553860420300027;
} // namespace supplymodel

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
        using namespace supplymodel;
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

template<class Before> void TzSupply::processBlock(double* g, int numSamples, Before&& before)
{
    betweenTicks<double>({this}, numSamples,
                         [g, &before](Run<double>& lane, int i) { g[i] = lane.step(before(g[i], i)); });
}

template<class Before>
void TzSupply::processPairBlock(TzSupply& a, TzSupply& b, double* ga, double* gb, int numSamples,
                                Before&& before)
{
    betweenTicks<omvipccn::Lanes2>(
        {&a, &b}, numSamples,
        [ga, gb, &before](Run<omvipccn::Lanes2>& lanes, int i)
        {
            const omvipccn::Lanes2 y = lanes.step(before(omvipccn::Lanes2{ga[i], gb[i]}, i));
            ga[i] = y[0];
            gb[i] = y[1];
        });
}

} // namespace omvitz
