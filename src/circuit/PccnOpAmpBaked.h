#pragma once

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

    // A block of samples through the amplifier, in place; each gives exactly what process gives. Run over a
    // block, the stage's table reads for one sample overlap with those of the next: only the slew limit
    // carries from sample to sample.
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

private:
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
    double step(double x, Memory& m) const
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

        // Clamp to the table span.
        const double h = v > range ? range : (v < -range ? -range : v);

        // First-order antiderivative anti-aliasing: the mean of the deviation over [hPrev, h]. The output in
        // full-scale units is (h + deviation) / 3.472. The integral at h is read either way, for the next
        // sample's quotient.
        // The integral at h is its entry below h plus the fraction of the step to the next; the quotient
        // takes the two parts apart, so that the part from the entry below is under way while the fraction is
        // still being worked out.
        const double dh = h - m.hPrev;
        const Segment at = segmentAt(integral, h);
        const double iNow = at.base + at.fraction * at.step;
        double y;
        if (std::fabs(dh) > adaaThreshold)
        {
            const double perDh = unitsPerVolt / dh;
            y = (h * unitsPerVolt + (at.base - m.iPrev) * perDh) + at.fraction * (at.step * perDh);
        }
        else
            y = (h + tableAt(deviation, 0.5 * (h + m.hPrev))) * unitsPerVolt;
        m.hPrev = h;
        m.iPrev = iNow;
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

    // Taken from the curve by bindCurve: the tables' first entries (null until bound), the half-span, the
    // table positions per volt and the last entry's index.
    const double* integral = nullptr;
    const double* deviation = nullptr;
    double range = 0.0;
    double perDelta = 0.0;
    int lastEntry = 0;
};

} // namespace omvipccn
