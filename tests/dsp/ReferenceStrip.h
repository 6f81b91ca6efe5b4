/*
 * Models one channel strip, one sample at a time. Strip::process takes a sample and a key input
 * through polarity and pad, then either the line amplifier or the transformer and mic amplifier,
 * then the optional high- and low-pass sections. It then runs the equaliser (after the dynamics,
 * before them, or only in the detector path), the compressor and gate gain, a VCA colouring stage,
 * makeup gain, fader, output amplifier and the supply model. prepare must run before process,
 * since it sets the curve pointers that the amplifiers and VCA dereference and the rate-derived
 * coefficients. Linked strips exchange only dynamics readings, through partner; Eq runs its bands
 * at twice the host rate, and Supply adds rail movement, hum, ripple and noise from seeded
 * generators.
 */
#pragma once

// The channel strip written out plainly, one channel and one sample at a time, as the reference the
// optimised strip is held to: every stage by its formulas with the standard library's sin, exp, log10 and
// pow, ring buffers indexed modulo their length, sums in tap order, coefficients worked out on every
// applyParams. It shares with the strip only what is data or design, not per-sample arithmetic: the baked
// curves, the transformer's parameters and the equaliser's band designs.

#include "circuit/NE5534Curve.h"
#include "circuit/PccnIron.h"
#include "circuit/VcaCurve.h"
#include "dsp/TZParams.h"
#include "dsp/TzEq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reference
{

constexpr double twoPi = 6.283185307179586;

// The transformer's step as its formulas read: the Langevin argument divided by the shape, the
// susceptibility over its two denominators in turn.
struct Iron : omvipccn::PccnIron
{
    // Advances the core by one sample and returns the input reshaped by the normalised
    // magnetisation; H, Hprev and M carry between calls, so samples must arrive in order.
    float step(float x)
    {
        // The core only ever sees finite drive: a NaN or infinite sample magnetises it like silence.
        const float drive = std::isfinite(x) ? x : 0.0f;

        // Field integrator with leak.
        H = H + driveCoef * drive - leakCoef * H;

        // Effective field and Langevin argument.
        const float he = H + alpha * M;
        const float l = he / shapeA;
        // The direction of the field change sets the sign of the pinning term below; a zero step
        // counts as rising.
        const float dir = (H - Hprev >= 0.0f) ? 1.0f : -1.0f;

        // Anhysteretic magnetisation L(l) = coth l - 1/l and its slope over He, (1 - coth^2 l)/a + a/He^2.
        // Near the origin both closed forms subtract two terms of order 1/l (1/l^2 for the slope) that cancel
        // to O(l) (O(1)); in single precision that leaves rounding noise larger than the result itself for
        // |l| < ~0.01, so that region uses the Taylor series L(l) = l/3 - l^3/45 + 2 l^5/945 and
        // L'(l) = 1/3 - l^2/15 + 2 l^4/189 instead (truncation error below 1e-9 at |l| = 0.1, where the two
        // forms agree to float rounding).
        float man;
        float dMan;
        const float absL = std::fabs(l);
        // Below 1e-6 only the linear term of the series matters, so the higher terms are dropped.
        if (absL < 1e-6f)
        {
            man = Ms * l / 3.0f;
            dMan = Ms / (3.0f * shapeA);
        }
        else if (absL < 0.1f)
        {
            const float l2 = l * l;
            man = Ms * l * (1.0f / 3.0f - l2 * (1.0f / 45.0f - l2 * (2.0f / 945.0f)));
            dMan = Ms / shapeA * (1.0f / 3.0f - l2 * (1.0f / 15.0f - l2 * (2.0f / 189.0f)));
        }
        else
        {
            const float coth = 1.0f / std::tanh(l);
            man = Ms * (coth - 1.0f / l);
            dMan = (1.0f - coth * coth) * Ms / shapeA + shapeA * Ms / (he * he);
        }

        // Pinning and coupling denominators, kept away from zero.
        float d = dir * pinK - alpha * (man - M);
        if (std::fabs(d) < 0.01f * pinK)
            d = (d >= 0.0f) ? 0.01f * pinK : -0.01f * pinK;
        float a = 1.0f - alpha * reversC * dMan;
        if (std::fabs(a) < 1e-6f)
            a = (a >= 0.0f) ? 1e-6f : -1e-6f;

        // Differential susceptibility; the magnetisation only moves with the field, never against it.
        const float s = (reversC * dMan + (1.0f - reversC) * (man - M) / d) / a;
        M = std::clamp(M + (H - Hprev) * std::max(0.0f, s), -Ms, Ms);
        Hprev = H;

        // A finite but enormous drive can still overflow the integrator; demagnetise rather than keep
        // inf/NaN. (M is clamped to +-Ms, so the sum overflows only if one of the two is already non-finite.)
        if (!std::isfinite(H + M))
            clear();

        const float m = M / Ms;
        // With m = M/Ms in [-1, 1], the gain is exactly 1 at zero magnetisation, falls with m
        // squared by quadAmount and gains an odd term m|m| for asymmetry; depth scales both.
        return x * (1.0f - quadAmount * depth * m * m + depth * asymAmount * m * std::fabs(m));
    }
};

// Linear interpolation in a table sampled every delta from -range, with index 8191 as its last
// point, so the table needs at least 8192 entries; values at or past either end return the end
// entry. Example: range 1, delta 0.5, v = 0.25 gives t = 2.5, halfway between entries 2 and 3.
inline double lookup(const std::vector<double>& table, double range, double delta, double v)
{
    const double t = (v + range) / delta;
    if (t <= 0.0)
        return table.front();
    if (t >= 8191.0)
        return table.back();
    const auto i = static_cast<std::size_t>(t);
    return table[i] + (t - double(i)) * (table[i + 1] - table[i]);
}

inline float dbToGain(float db)
{
    // Decibels to amplitude: -6 dB gives about 0.501.
    return std::pow(10.0f, db / 20.0f);
}

// Amplifier stage: slew limiting, then a static nonlinearity read from the curve tables, then an
// optional DC blocker. configure must precede process, since process dereferences curve.
struct OpAmp
{
    const omvipccn::NE5534Curve* curve = nullptr;
    float slew = 0.0f;
    bool dcBlock = false;
    float dcCoef = 0.0f;
    float vSlew = 0.0f;
    double hPrev = 0.0;
    float dcState = 0.0f;

    void configure(const omvipccn::NE5534Curve& c, double rate, bool withDcBlock)
    {
        curve = &c;
        // The largest change vSlew may make per sample, so the limit per second is the same at any
        // rate.
        slew = static_cast<float>(1.3e7 / rate);
        const double w = twoPi * 9.0 / rate;
        // One-pole coefficient for a corner near 9 Hz; the form w/(1+w) keeps it below 1 at any
        // rate.
        dcCoef = static_cast<float>(w / (1.0 + w));
        dcBlock = withDcBlock;
        vSlew = 0.0f;
        hPrev = 0.0;
        dcState = 0.0f;
    }

    float process(float x)
    {
        const auto& c = *curve;
        // The input is scaled by 3.472 into the curve's domain and divided back out at the end.
        double v = 3.472 * x;
        v = double(vSlew) + std::clamp(v - double(vSlew), -double(slew), double(slew));
        vSlew = static_cast<float>(v);
        const double h = std::clamp(v, -c.range, c.range);
        // The deviation averaged over the step is the difference of its tabulated integral divided
        // by the step. When the step is under 1e-4, that quotient would lose precision, so the
        // deviation at the midpoint is read instead.
        const double dev =
            std::fabs(h - hPrev) > 1e-4
                ? (lookup(c.integral, c.range, c.delta, h) - lookup(c.integral, c.range, c.delta, hPrev)) /
                      (h - hPrev)
                : lookup(c.deviation, c.range, c.delta, (h + hPrev) / 2.0);
        hPrev = h;
        float y = static_cast<float>((h + dev) / 3.472);
        // A non-finite result becomes silence rather than passing on.
        if (!std::isfinite(y))
            y = 0.0f;
        if (dcBlock)
        {
            // dcState tracks the slow part of the signal; subtracting it leaves a high-passed
            // output.
            dcState += (y - dcState) * dcCoef;
            y -= dcState;
        }
        // Tiny values are flushed to zero so they do not linger as denormals in later recursive
        // state.
        return std::fabs(y) < 1e-25f ? 0.0f : y;
    }
};

// Biquad in transposed direct form II; z1 and z2 carry the state, and the default coefficients
// pass the input unchanged.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Second-order high- or low-pass at f with Q = 1/sqrt 2, normalised by a0; the state z1, z2 is
    // left as it was.
    void butterworth(double f, double rate, bool highPass)
    {
        const double w = twoPi * f / rate;
        const double alpha = std::sin(w) / 1.41421356;
        const double a0 = 1.0 + alpha;
        const double edge = highPass ? 1.0 + std::cos(w) : 1.0 - std::cos(w);
        b0 = b2 = edge / 2.0 / a0;
        b1 = (highPass ? -edge : edge) / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
};

// Equaliser run at twice the host rate. Each input is split by the interpolation filter into two
// oversampled values, each passes through the four band sections and amplifier stages, and the
// decimation filter yields one output per input.
class Eq
{
public:
    void prepare(double hostRate)
    {
        // Bands are designed, and stages configured, at the oversampled rate; all filter and
        // buffer state is cleared before every band is redesigned.
        designer.rate = 2.0 * hostRate;
        for (auto& s : stages)
            s.configure(omvipccn::sharedNE5534Curve(19.0), designer.rate, false);
        sections = {};
        up = {};
        down = {};
        upPos = downPos = 0;
        for (int b = 0; b < 4; ++b)
            design(b);
    }

    // Replaces one band (0 to 3) and redesigns only its section; the section's state is kept, so a
    // change does not reset the filter.
    void setBand(int b, const omvitz::TzEq::Band& band)
    {
        designer.bands[static_cast<std::size_t>(b)] = band;
        design(b);
    }

    float process(float x)
    {
        const auto& h = omvitz::TzEq::prototype;
        up[upPos] = x; // up[(upPos + j) % 46] = x[n - j]
        float p = 0.0f, r = 0.0f;
        // The even taps form the first oversampled phase and the odd taps the second. Each is
        // doubled to make up the gain lost by inserting zeros between input samples, and the
        // prototype must hold at least 91 taps.
        for (std::size_t j = 0; j < 46; ++j)
            p += 2.0f * h[2 * j] * up[(upPos + j) % 46];
        for (std::size_t j = 0; j < 45; ++j)
            r += 2.0f * h[2 * j + 1] * up[(upPos + j) % 46];
        // Adding 45 mod 46 steps the write position back by one, so the next input overwrites the
        // oldest and the index rule above still holds.
        upPos = (upPos + 45) % 46;

        // The output is summed after the first phase is pushed and before the second, so its 91
        // taps cover the newest value and the 90 before it.
        push(chain(p));
        float out = 0.0f;
        for (std::size_t i = 0; i < 91; ++i)
            out += h[i] * down[(downPos + 1 + i) % 91];
        // The second phase enters only the next call's sum.
        push(chain(r));
        return out;
    }

private:
    // The designer recomputes the band, and its five coefficients are copied, leaving z1 and z2
    // untouched.
    void design(int b)
    {
        designer.recomputeBand(b);
        const auto& d = designer.sections[static_cast<std::size_t>(b)];
        auto& s = sections[static_cast<std::size_t>(b)];
        s.b0 = d.b0;
        s.b1 = d.b1;
        s.b2 = d.b2;
        s.a1 = d.a1;
        s.a2 = d.a2;
    }

    float chain(float u)
    {
        // Each band section feeds an amplifier stage, band 0 first; sections run in double and
        // stages in float.
        for (std::size_t b = 0; b < 4; ++b)
            u = stages[b].process(static_cast<float>(sections[b].process(u)));
        return u;
    }

    void push(float z)
    {
        down[downPos] = z; // down[(downPos + i) % 91] = z[m - i]
        // Adding 90 mod 91 steps back by one, as for up.
        downPos = (downPos + 90) % 91;
    }

    omvitz::TzEq designer; // designs the bands' sections only
    std::array<Section, 4> sections;
    std::array<OpAmp, 4> stages;
    std::array<float, 46> up{};
    std::array<float, 91> down{};
    std::size_t upPos = 0, downPos = 0;
};

// Compressor and gate detectors in dB for one channel; process runs once per sample on the
// detector signal and yields the gain to apply.
class Dynamics
{
public:
    void prepare(double rate)
    {
        // Samples per millisecond, used by coef to turn times in ms into per-sample coefficients.
        perMs = 0.001 * rate;
        compFastEnv = compEnv = gateEnv = -120.0f;
        compReductionDb = gateGainDb = gateReductionDb = 0.0f;
        gateOpen = false;
    }

    void applyParams(const omvitz::TZParams& p)
    {
        compOn = p.compOn;
        compFast = p.compFast;
        // The panel threshold is lowered by 20 dB, and by a further 20 dB with the pull option;
        // the gate does the same with 30 dB.
        compThresholdDb = p.compThrDb - 20.0f - (p.compThrPull ? 20.0f : 0.0f);
        // Ratios at or above 19.5 become 1000:1, a slope of almost -1; ratios below 1 are raised
        // to 1, which gives no reduction.
        compRatio = p.compRatio >= 19.5f ? 1000.0f : std::max(p.compRatio, 1.0f);
        compReleaseMs = p.compRelMs;
        gateMode = p.gateMode;
        gateFast = p.gateFast;
        gateInvert = p.gateInvert;
        gateThresholdDb = p.gateThrDb - 20.0f - (p.gateThrPull ? 30.0f : 0.0f);
        gateRangeDb = std::max(p.gateRangeDb, 0.0f);
        gateReleaseMs = p.gateRelMs;
        gateHystDb = std::max(p.gateHystDb, 0.0f);
        stereoLinked = p.linkMode == 1;
    }

    // Updates the sections from the detector sample; returns {total, compressor share} in dB.
    std::array<float, 2> process(float d, const Dynamics* partner)
    {
        // Level in dB with a floor of 1e-7, so silence reads -140 dB and log10 never sees zero.
        const float level = 20.0f * std::log10(std::max(std::fabs(d), 1e-7f));
        if (compOn)
            runCompressor(level);
        if (gateMode != 0)
            runGate(level);
        float c = compReading(), g = gateReading();
        // Linked channels each take the larger reduction (the more negative reading) per section.
        // The partner's reading is whatever it last computed: this sample's if it ran first, else
        // the previous one.
        if (stereoLinked && partner != nullptr)
        {
            c = std::min(c, partner->compReading());
            g = std::min(g, partner->gateReading());
        }
        // The compressor share returned is the linked value, so auto makeup follows the linked
        // reduction.
        return {c + g, c};
    }

    float compReading() const { return compOn ? compReductionDb : 0.0f; }
    float gateReading() const { return gateMode != 0 ? gateReductionDb : 0.0f; }

    bool compOn = false;
    float compReductionDb = 0.0f, gateReductionDb = 0.0f;
    int gateMode = 0;
    bool stereoLinked = false;

private:
    // One-pole coefficient reaching about 63% of a step in ms milliseconds; times below 0.05 ms
    // are raised to 0.05. At 48 kHz, 1 ms gives 1 - exp(-1/48), about 0.0206.
    float coef(double ms) const
    {
        return static_cast<float>(1.0 - std::exp(-1.0 / (std::max(ms, 0.05) * perMs)));
    }

    static void toward(float& value, float target, float c) { value += c * (target - value); }

    void runCompressor(float level)
    {
        // A fast envelope (0.1 ms attack, 60 ms release) measures how far the level runs ahead of
        // the slow envelope, which sets the attack time below.
        toward(compFastEnv, level, coef(level > compFastEnv ? 0.1 : 60.0));
        const float m = compFastEnv, o = compEnv;
        double ms;
        if (level > o)
        {
            // Without the fast option, attack lengthens as the gap between the envelopes shrinks:
            // 12 dB or more gives 1 ms, 6 dB gives 7 - 3 = 4 ms, no gap gives 7 ms.
            if (compFast)
                ms = 0.1;
            else if (m - o > 0.0f)
                ms = m - o >= 12.0f ? 1.0 : 7.0 - (m - o) / 2.0;
            else
                ms = 7.0;
        }
        else if (compReleaseMs < 2900.0f)
            ms = compReleaseMs;
        else
        {
            // A release of 2900 ms or more selects a release that grows with the current
            // reduction: 6 dB gives v = 0.5 and 400 ms, 12 dB or more gives 2400 ms, and the
            // pieces meet at both joins.
            const double v = std::fabs(compReductionDb) / 12.0;
            ms = v < 0.5 ? 60.0 + 680.0 * v : v < 1.0 ? 400.0 + 4000.0 * (v - 0.5) : 2400.0;
        }
        toward(compEnv, level, coef(ms));
        const float over = compEnv - compThresholdDb;
        const float slope = -(1.0f - 1.0f / compRatio);
        // A 6 dB soft knee centred on the threshold: the quadratic is 0 at over = -3 and 3 times
        // slope at over = 3, matching the line there. With ratio 4 (slope -0.75) and over = 0 the
        // reduction is -0.5625 dB.
        if (over <= -3.0f)
            compReductionDb = 0.0f;
        else if (over < 3.0f)
            compReductionDb = (over + 3.0f) * (over + 3.0f) * slope / 12.0f;
        else
            compReductionDb = over * slope;
    }

    void runGate(float level)
    {
        // Gate attack is 0.1 ms with the fast option, else 1 ms; the detector envelope releases
        // over 32 ms.
        const double attack = gateFast ? 0.1 : 1.0;
        toward(gateEnv, level, coef(level > gateEnv ? attack : 32.0));
        const float u = gateEnv;
        const float open = gateThresholdDb;
        // The close point sits at least 1 dB below the open one; between them the gate keeps its
        // previous state.
        const float close = gateThresholdDb - std::max(gateHystDb, 1.0f);
        const bool expander = gateMode == 1;
        float target;
        if (u > open)
        {
            gateOpen = true;
            target = gateInvert ? -gateRangeDb : 0.0f;
        }
        else if (u < close)
        {
            gateOpen = false;
            // Mode 1 expands: below the close point the gain follows the envelope dB for dB (10 dB
            // under gives -10 dB) down to -gateRangeDb, while other nonzero modes drop straight to
            // -gateRangeDb. Invert swaps the open and closed targets.
            target = gateInvert ? 0.0f : expander ? std::max(u - close, -gateRangeDb) : -gateRangeDb;
        }
        else if (gateOpen)
            target = gateInvert ? -gateRangeDb : 0.0f;
        else
            target = gateInvert || expander ? 0.0f : -gateRangeDb;
        // Rising gain uses the attack time and falling gain uses gateReleaseMs.
        toward(gateGainDb, target, coef(target > gateGainDb ? attack : gateReleaseMs));
        gateReductionDb = gateGainDb;
    }

    double perMs = 48.0;
    bool compFast = false, gateFast = false, gateInvert = false, gateOpen = false;
    float compThresholdDb = 0.0f, compRatio = 4.0f, compReleaseMs = 300.0f;
    float gateThresholdDb = -30.0f, gateRangeDb = 40.0f, gateReleaseMs = 300.0f, gateHystDb = 2.0f;
    float compFastEnv = -120.0f, compEnv = -120.0f, gateEnv = -120.0f, gateGainDb = 0.0f;
};

// Supply model applied to the final output: the gain follows a simulated rail, and hum, ripple and
// noise are added, with hum and ripple faded in by a presence detector.
class Supply
{
public:
    void prepare(double rate)
    {
        fs = rate;
        // Each generator is reseeded and the hum phase and tick count reset; presence, rectifier
        // phase, drifts, ripple angle and the noise seed carry over.
        wander.seed(1u);
        humDriftRng.seed(2u);
        jitterRng.seed(3u);
        sagRng.seed(4u);
        railRng.seed(11u);
        humPhase = 0.0;
        tickCounter = 0;
        rippleInc = static_cast<float>(twoPi * 100.0 / fs);
    }

    float process(float g)
    {
        // presence rises quickly (0.02 per sample) once the signal exceeds 0.0001 and decays
        // slowly (0.0003), so the added hum and ripple appear with signal and fade after it stops.
        const float p = std::fabs(g) > 0.0001f ? 1.0f : 0.0f;
        presence += (p - presence) * (p > presence ? 0.02f : 0.0003f);

        // Hum at 50 Hz nudged by humDrift, with small third and fifth harmonics.
        humPhase += (1.0 + humDrift) * 50.0 / fs;
        if (humPhase >= 1.0)
            humPhase -= 1.0;
        const double theta = twoPi * humPhase;
        const double hum = std::sin(theta) + 0.03 * std::sin(3.0 * theta) + 0.01 * std::sin(5.0 * theta);

        // The rail drop grows with the signal's magnitude.
        const double load = (0.5 * std::fabs(g) + 0.05) * 0.001f;
        rectPhase += static_cast<float>(100.0 / fs);
        if (rectPhase >= 1.0f)
            rectPhase -= 1.0f;
        const double w = 1.4 * std::fabs(std::sin(twoPi * rectPhase)) - 0.6 +
                         0.3 * std::sin(2.0 * twoPi * rectPhase + 0.5);
        // w minus its one-pole low-passed copy rectLp removes the waveform's slow part, leaving
        // ripple around zero.
        const double k = 100.0 * 3.141592653589793 / fs;
        rectLp += static_cast<float>(k / (1.0 + k)) * (static_cast<float>(w) - rectLp);
        const double nominal = 18.5f;
        const double rail = nominal * (1.0 + railDrift) - load + 0.00054054055f * (w - rectLp) + 0.0001 * hum;
        // Relative rail deviation scaled by 0.4 becomes a gain change: a rail 1% low lowers the
        // gain by 0.4%.
        const double deviation = 0.4 * (rail - nominal) / nominal;

        rippleAngle += rippleInc;
        if (rippleAngle > twoPi)
            rippleAngle = static_cast<float>(rippleAngle - twoPi);

        // Linear congruential step wrapping mod 2^32; read as signed and divided by 2^31 it gives
        // noise in [-1, 1).
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const double n = static_cast<double>(static_cast<std::int32_t>(noiseSeed)) / 2147483648.0;

        const double y = (1.0 + deviation) * g + 8e-6 * hum * presence +
                         6.4e-6 * std::sin(static_cast<double>(rippleAngle)) * presence + 3.9e-6 * n;
        // The slow drifts update every floor(fs/1000) samples, once a millisecond; below 1 kHz
        // that count is 0 and tick runs every sample.
        if (++tickCounter >= static_cast<int>(std::floor(0.001 * fs)))
        {
            tickCounter = 0;
            tick();
        }
        return static_cast<float>(y);
    }

private:
    static float draw(std::mt19937& rng)
    {
        // Maps the 32-bit output to [0, 1); float rounding can give exactly 1, which is moved just
        // below it.
        const float r = static_cast<float>(rng()) / 4294967296.0f;
        return r < 1.0f ? r : std::nextafter(1.0f, 0.0f);
    }

    // Reflects overshoot back at half its size: limit 0.05 and v = 0.06 give 0.045.
    static float fold(float v, float limit)
    {
        if (v > limit)
            return limit - (v - limit) / 2.0f;
        if (v < -limit)
            return -limit + (-limit - v) / 2.0f;
        return v;
    }

    // Overwrites the oldest of eight slots and returns their mean, a moving average over the last
    // eight ticks.
    static float pushAndAverage(std::array<float, 8>& slots, int& oldest, float value)
    {
        slots[static_cast<std::size_t>(oldest)] = value;
        oldest = (oldest + 1) % 8;
        float sum = 0.0f;
        for (float s : slots)
            sum += s;
        return sum / 8.0f;
    }

    void tick()
    {
        supplyWander = fold(supplyWander + 1e-5f * (2.0f * draw(wander) - 1.0f), 0.05f);
        humDrift = fold(humDrift + 5e-5f * (2.0f * draw(humDriftRng) - 1.0f), 0.004f);
        const float jitter =
            pushAndAverage(supplyJitter, supplyOldest, 2.0f * draw(jitterRng) - 1.0f) * 0.02f;
        // An active sag decays with a 0.7 s time constant per 1 ms tick; a new one starts with
        // chance about 1.1e-5 per tick, once per 90000 ticks on average, with depth between
        // -2.5e-5 and -5e-5.
        if (supplySag != 0.0f)
            supplySag *= static_cast<float>(std::exp(-0.001 / 0.7));
        if (draw(sagRng) < 0.001f * 0.0111111f)
            supplySag = -5e-5f * (0.5f + 0.5f * draw(sagRng));
        const float common = supplyWander + jitter + supplySag;
        // railDrift combines the shared wander, jitter and sag with a separately averaged rail
        // jitter and feeds the rail in process.
        railDrift =
            common * 0.0005f + pushAndAverage(railJitter, railOldest, 2.0f * draw(railRng) - 1.0f) * 0.0003f;
    }

    double fs = 48000.0;
    float presence = 0.0f;
    double humPhase = 0.0;
    float humDrift = 0.0f, rectPhase = 0.0f, rectLp = 0.0f, railDrift = 0.0f;
    float supplyWander = 0.0f, supplySag = 0.0f, rippleAngle = 0.0f, rippleInc = 0.0f;
    std::array<float, 8> supplyJitter{}, railJitter{};
    int supplyOldest = 0, railOldest = 0, tickCounter = 0;
    std::uint32_t noiseSeed = 909091u;
    std::mt19937 wander{1u}, humDriftRng{2u}, jitterRng{3u}, sagRng{4u}, railRng{11u};
};

class Strip
{
public:
    void prepare(double rate)
    {
        fs = rate;
        supply.prepare(rate);
        iron.prepare(rate);
        const auto& c19 = omvipccn::sharedNE5534Curve(19.0);
        const auto& c16 = omvipccn::sharedNE5534Curve(16.0);
        micAmp.configure(c19, rate, false);
        lineAmp.configure(c16, rate, false);
        eqAmp.configure(c19, rate, false);
        outputAmp.configure(c16, rate, true);
        // smooth gives gain changes a 10 ms time constant, outLfCoef a 180 ms one.
        smooth = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate)));
        outLfCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.18 * rate)));
        // Transformer low-pass coefficient: 0.972 at 48 kHz, closer to 1 at higher rates (0.986 at
        // 96 kHz), clamped to [0, 1].
        ironLpCoef = static_cast<float>(std::clamp(1.0 - 0.028 * 48000.0 / rate, 0.0, 1.0));
        vca = &omvipccn::sharedVcaCurve();
        vcaPrev = 0.0;
        dynamics.prepare(rate);
        eq.prepare(rate);
        delayLine = {};
        delayPos = 0;
        hpf = lpf = Section{};
        designFilters();
    }

    void applyParams(const omvitz::TZParams& p)
    {
        inGainTarget = dbToGain(p.lineSelected ? p.lineGainDb : p.micGainDb);
        // Switching between line and mic jumps the input gain to its new target instead of ramping
        // across the change.
        if (p.lineSelected != lineSelected)
            inGain = inGainTarget;
        lineSelected = p.lineSelected;
        polarity = p.phaseInvert ? -1.0f : 1.0f;
        // The pad cuts 30 dB before the input amplifier and padMakeup restores it after, so the
        // pad changes the drive into the amplifier.
        padGain = p.pad ? 0.0316228f : 1.0f;
        padMakeup = p.pad ? 31.6228f : 1.0f;
        faderTarget = dbToGain(p.faderDb);
        trimTarget = dbToGain(p.outTrimDb);
        // A filter's state is zeroed when it is switched on, so it starts from rest instead of
        // from values left when it was last used.
        if (p.hpfOn && !hpfOn)
            hpf.z1 = hpf.z2 = 0.0;
        if (p.lpfOn && !lpfOn)
            lpf.z1 = lpf.z2 = 0.0;
        hpfOn = p.hpfOn;
        lpfOn = p.lpfOn;
        hpfHz = p.hpfHz;
        lpfHz = p.lpfHz;
        // Coefficients are redesigned on every call, even when the frequencies are unchanged.
        designFilters();
        dynamics.applyParams(p);
        gateKey = p.gateKey;
        compAuto = p.compAuto;
        makeupDb = p.compMakeupDb;
        eqOn = p.eqOn;
        eqSidechain = p.eqSidechain;
        eqPreDyn = p.eqPreDyn;
        // The outer bands switch type with their shelf option and use a fixed Q of 2 with the
        // high-Q option, else 0.71.
        const auto outerQ = [](bool hiQ) { return hiQ ? 2.0f : 0.71f; };
        eq.setBand(0, {p.loShelf ? 0 : 1, p.loFreq, p.loGainDb, outerQ(p.loHiQ)});
        eq.setBand(1, {1, p.m1Freq, p.m1GainDb, p.m1Q});
        eq.setBand(2, {1, p.m2Freq, p.m2GainDb, p.m2Q});
        eq.setBand(3, {p.hiShelf ? 2 : 1, p.hiFreq, p.hiGainDb, outerQ(p.hiHiQ)});
    }

    float process(float x, float key)
    {
        // Gains ease toward their targets with the 10 ms coefficient from prepare.
        inGain += (inGainTarget - inGain) * smooth;
        fader += (faderTarget - fader) * smooth;
        trim += (trimTarget - trim) * smooth;

        float s = polarity * padGain * x;
        // Input noise: the white value r plus a low-passed copy, both scaled to a very small
        // level.
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const float r = static_cast<float>(static_cast<std::int32_t>(noiseSeed)) / 2147483648.0f;
        noiseLp += (r - noiseLp) * 0.0045f;
        const float n = (5.0f * noiseLp + 0.78f * r) * 5.2e-8f;
        if (lineSelected)
            s = lineAmp.process(s) * inGain * padMakeup + n * inGain;
        else
        {
            // Mic path: the transformer, a guard that clears the core and passes the input on
            // non-finite output, a flush of tiny values, then the one-pole low-pass.
            float e = iron.step(s);
            if (!std::isfinite(e))
            {
                iron.clear();
                e = s;
            }
            if (std::fabs(e) < 1e-25f)
                e = 0.0f;
            ironLp += ironLpCoef * (e - ironLp);
            // The amplifier is driven with ironLp times a tenth of the input gain, and its output
            // is divided by the same factor.
            const float m = inGain * 0.1f;
            s = micAmp.process(ironLp * m) / m * padMakeup + n;
        }
        if (hpfOn)
            s = static_cast<float>(hpf.process(s));
        if (lpfOn)
            s = static_cast<float>(lpf.process(s));

        float d;
        // In sidechain mode the main path only passes through the 45-sample delay, and the
        // equaliser feeds only the detector unless the gate is keyed.
        if (eqSidechain)
        {
            const float main = delayed(s);
            d = gateKey ? key : eqOn ? eq.process(s) : main;
            s = main;
        }
        else if (eqPreDyn)
        {
            s = equalise(s);
            d = gateKey ? key : s;
        }
        else
            d = gateKey ? key : s;

        // Total reduction in dB from both sections, and the compressor share used for makeup.
        const auto [total, comp] = dynamics.process(d, partner != nullptr ? &partner->dynamics : nullptr);
        if (total != 0.0f)
            s *= std::pow(10.0f, total / 20.0f);
        // The VCA stage colours the signal according to the reduction applied.
        s = vcaColour(s, total);
        if (dynamics.compOn)
        {
            if (compAuto)
            {
                // Auto makeup follows the compressor reduction with a coefficient of 0.0006 per
                // sample, plus the manual makeup; it resets to 0 while the compressor is off.
                autoGainDb += (-comp - autoGainDb) * 0.0006f;
                s *= std::pow(10.0f, (autoGainDb + makeupDb) / 20.0f);
            }
            else
                s *= dbToGain(makeupDb);
        }
        else
            autoGainDb = 0.0f;
        // By default the equaliser follows the dynamics.
        if (!eqSidechain && !eqPreDyn)
            s = equalise(s);
        s *= fader;
        s = outputAmp.process(s) * trim;
        // outLf is a 180 ms low-passed copy of the output, 0.3% of which is mixed in before the
        // supply.
        outLf += (s - outLf) * outLfCoef;
        const float y = supply.process(s + 0.003f * outLf);
        return std::isfinite(y) ? y : 0.0f;
    }

    Dynamics dynamics;
    // The other channel's strip for stereo linking; null leaves this channel unlinked.
    Strip* partner = nullptr;

private:
    void designFilters()
    {
        // Corners are clamped to 20-320 Hz and 6-19 kHz, then held below 0.49 fs; at 32 kHz a 19
        // kHz low-pass becomes 15680 Hz.
        const double guard = 0.49 * fs;
        hpf.butterworth(std::min(std::clamp(double(hpfHz), 20.0, 320.0), guard), fs, true);
        lpf.butterworth(std::min(std::clamp(double(lpfHz), 6000.0, 19000.0), guard), fs, false);
    }

    float delayed(float s)
    {
        // Returns the sample written 45 calls ago (zero for the first 45), then stores the new one
        // in its slot.
        const float out = delayLine[delayPos];
        delayLine[delayPos] = s;
        delayPos = (delayPos + 1) % 45;
        return out;
    }

    float equalise(float s)
    {
        // The equaliser runs even when off, so its state stays current, and the bypass takes the
        // 45-sample delay; either path then passes through eqAmp.
        const float t = eq.process(s);
        const float u = delayed(s);
        return eqAmp.process(eqOn ? t : u);
    }

    float vcaColour(float s, float reductionDb)
    {
        // The reduction, capped at 24 dB, picks the gainPoints segment k (0 to 4) it falls in and
        // its position v within it, so gainPoints needs six entries; the tables for k and k+1 are
        // blended by v.
        const auto& c = *vca;
        const double h = std::clamp(double(s), -c.range, c.range);
        const double a = std::min(std::fabs(double(reductionDb)), 24.0);
        int k = 0;
        while (k < 4 && a > c.gainPoints[static_cast<std::size_t>(k + 1)])
            ++k;
        const auto ku = static_cast<std::size_t>(k);
        const double v = (a - c.gainPoints[ku]) / (c.gainPoints[ku + 1] - c.gainPoints[ku]);
        const auto blend = [&](const auto& tables, double at)
        {
            const double lo = lookup(tables[ku], c.range, c.delta, at);
            return lo + v * (lookup(tables[ku + 1], c.range, c.delta, at) - lo);
        };
        // The same step averaging as in OpAmp::process, applied to the blended tables; the result
        // is added to the input.
        const double e = std::fabs(h - vcaPrev) > 1e-4
                             ? (blend(c.integral, h) - blend(c.integral, vcaPrev)) / (h - vcaPrev)
                             : blend(c.deviation, (h + vcaPrev) / 2.0);
        vcaPrev = h;
        const float y = static_cast<float>(double(s) + e);
        return std::isfinite(y) ? y : 0.0f;
    }

    double fs = 48000.0;
    float smooth = 1.0f, inGain = 1.0f, fader = 1.0f, trim = 1.0f;
    float inGainTarget = 1.0f, faderTarget = 1.0f, trimTarget = 1.0f;
    float polarity = 1.0f, padGain = 1.0f, padMakeup = 1.0f;
    bool lineSelected = false;
    std::uint32_t noiseSeed = 22222;
    float noiseLp = 0.0f;
    Iron iron;
    float ironLp = 0.0f, ironLpCoef = 0.972f;
    OpAmp micAmp, lineAmp, eqAmp, outputAmp;
    bool hpfOn = false, lpfOn = false;
    float hpfHz = 31.5f, lpfHz = 18000.0f;
    Section hpf, lpf;
    Eq eq;
    bool eqOn = true, eqSidechain = false, eqPreDyn = false;
    std::array<float, 45> delayLine{};
    std::size_t delayPos = 0;
    bool gateKey = false;
    const omvipccn::VcaCurve* vca = nullptr;
    double vcaPrev = 0.0;
    bool compAuto = true;
    float makeupDb = 0.0f, autoGainDb = 0.0f;
    float outLf = 0.0f, outLfCoef = 0.0f;
    Supply supply;
};

} // namespace reference
