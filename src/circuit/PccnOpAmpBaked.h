#pragma once

#include "circuit/Lanes.h"
#include "circuit/NE5534Curve.h"

#include <cmath>

namespace omvipccn
{

// One amplifier stage playing a baked NE5534 follower curve: slew-rate limit, clamp to the table span,
// first-order antiderivative anti-aliasing through the integral table, optional 9 Hz output DC blocker.
// Digital full scale 1.0 stands for 3.472 V.
struct PccnOpAmpBaked
{
    static constexpr double voltsPerUnit = 3.472;
    static constexpr double unitsPerVolt = 0.28801843317972353; // 1 / 3.472
    static constexpr double adaaThreshold = 1e-4; // volts; below it the midpoint rule replaces the quotient
    static constexpr double flushBelow = 1e-25;

    const NE5534Curve* curve = nullptr; // shared, not owned
    float slewPerSample = 0.0f;         // volts per sample
    float vSlew = 0.0f;                 // slew-limited input voltage
    double hPrev = 0.0;                 // previous clamped voltage
    bool dcBlock = false;
    float dcCoef = 0.0f;
    float dcState = 0.0f;
    // The integral table at hPrev, kept from the sample that read it so that the anti-aliasing quotient
    // needs one table read per sample.
    double iPrev = 0.0;

    // Sets the curve, the slew limit (13 V/us) and the DC blocker for the rate the stage runs at, and clears
    // its state.
    void configure(const NE5534Curve& c, double sampleRate, bool withDcBlock);

    // One sample through the amplifier, in and out in single precision. A non-finite input is played as
    // 0 V (output and state alike), so no NaN or infinity ever sticks in vSlew, hPrev or dcState. Without a
    // baked curve the stage passes its input through.
    float processSample(float x) { return static_cast<float>(process(x)); }

    // The same in double precision, for a chain of stages and filters that passes its samples on without
    // rounding them to single precision in between.
    double process(double x)
    {
        if (integral == nullptr && !bindCurve())
            return x;
        Memory m = memory();
        const double y = step(x, m);
        keep(m);
        return y;
    }

    // A block of samples through the amplifier, in place; each gives exactly what process gives.
    void processBlock(double* x, int numSamples)
    {
        processBlock(x, numSamples, [](double v) { return v; });
    }

    // The same with `before` (a filter, say) applied to each sample on its way in, its work on one sample
    // overlapping with the stage's on the one before.
    template<class Before> void processBlock(double* x, int numSamples, Before&& before)
    {
        if (integral == nullptr && !bindCurve())
        {
            for (int i = 0; i < numSamples; ++i)
                x[i] = before(x[i]);
            return;
        }
        Memory m = memory();
        for (int i = 0; i < numSamples; ++i)
            x[i] = step(before(x[i]), m);
        keep(m);
    }

    // Two stages side by side, a block each: lane 0 through `a`, lane 1 through `b`, both in one pass of
    // two-lane arithmetic. `before` takes and gives the two lanes' samples. Each lane gives exactly what its
    // stage's processBlock gives. Both samples of a step are read before either is written, so xb may trail
    // xa in one buffer, the second stage taking what the first gave some steps before. `before` is called
    // once a step, in order.
    template<class Before>
    static void processPairBlock(PccnOpAmpBaked& a, PccnOpAmpBaked& b, double* xa, double* xb, int numSamples,
                                 Before&& before);
    static void processPairBlock(PccnOpAmpBaked& a, PccnOpAmpBaked& b, double* xa, double* xb, int numSamples)
    {
        processPairBlock(a, b, xa, xb, numSamples, [](Lanes2 v) { return v; });
    }

private:
    // The table at v as base + fraction * step: the entry at or below v, the step to the next entry and the
    // fraction of it. The end entries beyond the span (and for a NaN v, the first entry).
    struct Segment
    {
        double base, step, fraction;
    };
    Segment segmentAt(const double* table, double v) const
    {
        const double t = (v + range) * perDelta;
        if (!(t > 0.0))
            return {table[0], 0.0, 0.0};
        if (t >= lastEntry)
            return {table[lastEntry], 0.0, 0.0};
        const int i = static_cast<int>(t);
        const double* p = table + i;
        return {p[0], p[1] - p[0], t - i};
    }

    // The running state, held in locals while a block runs.
    struct Memory
    {
        float vSlew;
        double hPrev;
        double iPrev;
        float dcState;
    };
    Memory memory() const { return {vSlew, hPrev, iPrev, dcState}; }
    void keep(const Memory& m)
    {
        vSlew = m.vSlew;
        hPrev = m.hPrev;
        iPrev = m.iPrev;
        dcState = m.dcState;
    }

    // One sample through the bound curve.
    double step(double x, Memory& m) const { return finish(shaped(clampedVoltage(x, m), m), m); }

    // The voltage the curve plays for input x: slew-limited, then clamped to the table span.
    double clampedVoltage(double x, Memory& m) const
    {
        // A NaN or infinite sample is played as 0 V, so it can leave nothing non-finite in the state.
        const double target = std::isfinite(x) ? voltsPerUnit * x : 0.0;

        // Slew-rate limit on the internal voltage: within the limit it follows the input.
        const double limit = slewPerSample;
        const double from = m.vSlew;
        double v = target;
        if (target - from > limit)
            v = from + limit;
        else if (target - from < -limit)
            v = from - limit;
        m.vSlew = static_cast<float>(v);

        return v > range ? range : (v < -range ? -range : v);
    }

    // The curve at clamped voltage h, in full-scale units.
    double shaped(double h, Memory& m) const
    {
        // First-order antiderivative anti-aliasing: the mean of the deviation over [hPrev, h]. The output in
        // full-scale units is (h + deviation) / 3.472. The integral at h is read either way, for the next
        // sample's quotient.
        // The integral at h is its entry below h plus the fraction of the step to the next; the quotient
        // takes the two parts apart, so that the part from the entry below is under way while the fraction is
        // still being worked out.
        const Segment at = segmentAt(integral, h);
        const double y = quotient(h, m.hPrev, m.iPrev, at);
        m.hPrev = h;
        m.iPrev = at.base + at.fraction * at.step;
        return y;
    }

    // The anti-aliased curve over [hp, h] from the integral's segment at h and its value ip at hp; the
    // midpoint rule where the step is too short for the quotient.
    double quotient(double h, double hp, double ip, const Segment& at) const
    {
        const double dh = h - hp;
        if (std::fabs(dh) > adaaThreshold)
        {
            const double perDh = unitsPerVolt / dh;
            return (h * unitsPerVolt + (at.base - ip) * perDh) + at.fraction * (at.step * perDh);
        }
        return midpoint(h, hp);
    }
    double midpoint(double h, double hp) const
    {
        return (h + tableAt(deviation, 0.5 * (h + hp))) * unitsPerVolt;
    }

    // A non-finite result is played as silence; then the DC blocker, and results too small to matter are 0.
    double finish(double y, Memory& m) const
    {
        if (!std::isfinite(y))
            y = 0.0;
        if (dcBlock)
        {
            // The blocker's state moves in single precision; the output, y less the moved state, is taken as
            // (1 - c)(y - state before), two operations after y.
            const float before = m.dcState;
            m.dcState += (static_cast<float>(y) - m.dcState) * dcCoef;
            y = (y - static_cast<double>(before)) * (1.0 - static_cast<double>(dcCoef));
        }
        return std::fabs(y) < flushBelow ? 0.0 : y;
    }

    // Takes up the curve once it is baked (its tables, span and spacing); false while there is none to play.
    bool bindCurve()
    {
        if (curve == nullptr || !curve->baked || !(curve->delta > 0.0))
            return false;
        integral = curve->integral.data();
        deviation = curve->deviation.data();
        range = curve->range;
        perDelta = 1.0 / curve->delta;
        lastEntry = static_cast<int>(curve->integral.size()) - 1;
        iPrev = tableAt(integral, hPrev);
        return true;
    }

    // A table at v, its position found by a multiplication rather than a division by the spacing.
    double tableAt(const double* table, double v) const
    {
        return curvetable::atPosition(table, lastEntry, (v + range) * perDelta);
    }

    // Taken from the curve by bindCurve: the tables' first entries (null until bound), the half-span, the
    // table positions per volt and the last entry's index.
    const double* integral = nullptr;
    const double* deviation = nullptr;
    double range = 0.0;
    double perDelta = 0.0;
    int lastEntry = 0;
};

// Per lane, the same operations in the same order as step(). Where step() branches, both lanes take the
// common outcome, and a branch on whether either lane needs the other (rare while the signal moves) puts
// that lane's outcome in; the midpoint rule is then worked out for that lane alone.
template<class Before>
void PccnOpAmpBaked::processPairBlock(PccnOpAmpBaked& a, PccnOpAmpBaked& b, double* xa, double* xb,
                                      int numSamples, Before&& before)
{
    const bool boundA = a.integral != nullptr || a.bindCurve();
    const bool boundB = b.integral != nullptr || b.bindCurve();
    if (!boundA || !boundB)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const Lanes2 v = before(Lanes2{xa[i], xb[i]});
            xa[i] = a.process(v[0]);
            xb[i] = b.process(v[1]);
        }
        return;
    }
    using namespace lanes;
    const Lanes2 limit{a.slewPerSample, b.slewPerSample};
    const Lanes2 range{a.range, b.range};
    const Lanes2 perDelta{a.perDelta, b.perDelta};
    const Lanes2 last{static_cast<double>(a.lastEntry), static_cast<double>(b.lastEntry)};
    const Lanes2 lastValue{a.integral[a.lastEntry], b.integral[b.lastEntry]};
    // A lane without the DC blocker runs it with no pull, which leaves its state as it is, and keeps its own
    // output.
    const FloatLanes2 dcCoef{a.dcBlock ? a.dcCoef : 0.0f, b.dcBlock ? b.dcCoef : 0.0f};
    const Lanes2 dcGain = 1.0 - __builtin_convertvector(dcCoef, Lanes2);
    const Mask2 dcLanes{a.dcBlock ? -1 : 0, b.dcBlock ? -1 : 0};
    Lanes2 vSlew{a.vSlew, b.vSlew};
    Lanes2 hPrev{a.hPrev, b.hPrev};
    Lanes2 iPrev{a.iPrev, b.iPrev};
    FloatLanes2 dcState{a.dcState, b.dcState};
    // In locals, which the samples written cannot reach.
    const double* const tableA = a.integral;
    const double* const tableB = b.integral;
    const bool dcBlock = a.dcBlock || b.dcBlock;
    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes2 x = before(Lanes2{xa[i], xb[i]});
        Lanes2 target = voltsPerUnit * x;
        if (const Mask2 bad = !finite(x); any(bad))
            target = select(bad, both(0.0), target);

        // The slew limit is taken by a branch, so that while it holds off (nearly always) each sample's
        // voltage does not wait on the one before.
        const Lanes2 rise = target - vSlew;
        const Mask2 up = rise > limit;
        const Mask2 down = rise < -limit;
        Lanes2 v = target;
        if (any(up | down))
            v = select(up, vSlew + limit, select(down, vSlew - limit, target));
        vSlew = throughFloat(v);
        const Lanes2 h = select(v > range, range, select(v < -range, -range, v));

        // The integral's segment at h: the entry below, at most the last but one so that its neighbour
        // exists; at the last entry and beyond, that entry alone.
        const Lanes2 t = (h + range) * perDelta;
        const Lanes2 belowT = select(t < last - 1.0, t, last - 1.0);
        const int ia = static_cast<int>(belowT[0]);
        const int ib = static_cast<int>(belowT[1]);
        const Lanes2 entry{tableA[ia], tableB[ib]};
        const Lanes2 next{tableA[ia + 1], tableB[ib + 1]};
        Lanes2 base = entry;
        Lanes2 stepToNext = next - entry;
        Lanes2 fraction = t - Lanes2{static_cast<double>(ia), static_cast<double>(ib)};
        if (const Mask2 atEnd = t >= last; any(atEnd))
        {
            base = select(atEnd, lastValue, base);
            stepToNext = select(atEnd, both(0.0), stepToNext);
            fraction = select(atEnd, both(0.0), fraction);
        }
        const Lanes2 iNow = base + fraction * stepToNext;

        const Lanes2 dh = h - hPrev;
        const Lanes2 perDh = unitsPerVolt / dh;
        Lanes2 y = (h * unitsPerVolt + (base - iPrev) * perDh) + fraction * (stepToNext * perDh);
        const Mask2 shortStep = !(magnitude(dh) > adaaThreshold);
        if (any(shortStep))
        {
            if (shortStep[0])
                y[0] = a.midpoint(h[0], hPrev[0]);
            if (shortStep[1])
                y[1] = b.midpoint(h[1], hPrev[1]);
        }
        hPrev = h;
        iPrev = iNow;
        if (const Mask2 bad = !finite(y); any(bad))
            y = select(bad, both(0.0), y);

        if (dcBlock)
        {
            const FloatLanes2 stateBefore = dcState;
            dcState += (__builtin_convertvector(y, FloatLanes2) - dcState) * dcCoef;
            y = select(dcLanes, (y - __builtin_convertvector(stateBefore, Lanes2)) * dcGain, y);
        }
        y = select(magnitude(y) < flushBelow, both(0.0), y);
        xa[i] = y[0];
        xb[i] = y[1];
    }
    a.vSlew = static_cast<float>(vSlew[0]);
    b.vSlew = static_cast<float>(vSlew[1]);
    a.hPrev = hPrev[0];
    b.hPrev = hPrev[1];
    a.iPrev = iPrev[0];
    b.iPrev = iPrev[1];
    a.dcState = dcState[0];
    b.dcState = dcState[1];
}

} // namespace omvipccn
