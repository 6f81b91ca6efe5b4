#pragma once

#include "circuit/Lanes.h"
#include "circuit/NE5534Curve.h"

#include <array>
#include <cmath>
#include <cstddef>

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
        if (!playsCurve())
            return x;
        Run<double> run({this});
        const double y = run.step(x);
        run.keep();
        return y;
    }

    // A block of samples through the amplifier, in place; each gives exactly what process gives.
    void processBlock(double* x, int numSamples)
    {
        if (!playsCurve())
            return;
        Run<double> run({this});
        for (int i = 0; i < numSamples; ++i)
            x[i] = run.step(x[i]);
        run.keep();
    }

    // Two stages side by side, a block each: lane 0 through `a`, lane 1 through `b`, both in one pass of
    // two-lane arithmetic. `before` takes the two lanes' samples of step i and i itself, and gives the
    // samples the stages take (a filter, say, its work on one step overlapping with the stages' on the one
    // before). Each lane gives exactly what its stage's processBlock gives. Both samples of a step are read
    // before either is written, so xb may trail xa in one buffer, the second stage taking what the first gave
    // some steps before. `before` is called once a step, in order.
    template<class Before>
    static void processPairBlock(PccnOpAmpBaked& a, PccnOpAmpBaked& b, double* xa, double* xb, int numSamples,
                                 Before&& before)
    {
        if (!a.playsCurve() || !b.playsCurve())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const Lanes2 v = before(Lanes2{xa[i], xb[i]}, i);
                xa[i] = a.process(v[0]);
                xb[i] = b.process(v[1]);
            }
            return;
        }
        Run<Lanes2> run({&a, &b});
        for (int i = 0; i < numSamples; ++i)
        {
            const Lanes2 y = run.step(before(Lanes2{xa[i], xb[i]}, i));
            xa[i] = y[0];
            xb[i] = y[1];
        }
        run.keep();
    }
    static void processPairBlock(PccnOpAmpBaked& a, PccnOpAmpBaked& b, double* xa, double* xb, int numSamples)
    {
        processPairBlock(a, b, xa, xb, numSamples, [](Lanes2 v, int) { return v; });
    }

    // Four stages side by side, lane k through stages[k] on its own buffer xs[k], as processPairBlock runs
    // two: every lane gives exactly what its stage's processBlock gives, the four samples of a step are read
    // before any is written, and `before` takes and gives the four lanes of step i. Every stage must play
    // its curve.
    template<class Before>
    [[gnu::always_inline]] static void processQuadBlock(const std::array<PccnOpAmpBaked*, 4>& stages,
                                                        const std::array<double*, 4>& xs, int numSamples,
                                                        Before&& before)
    {
        Run<Lanes4> run(stages);
        for (int i = 0; i < numSamples; ++i)
        {
            const Lanes4 y = run.step(before(Lanes4{xs[0][i], xs[1][i], xs[2][i], xs[3][i]}, i));
            for (std::size_t k = 0; k < 4; ++k)
                xs[k][i] = y[static_cast<int>(k)];
        }
        run.keep();
    }

    // Whether the stage has a curve to play, taking it up once it is baked; without one it passes its input
    // through.
    bool playsCurve() { return integral != nullptr || bindCurve(); }

    // Stages' settings and running state for a run of samples, in lanes of type L: a double for one stage,
    // Lanes2 or Lanes4 for two or four side by side. step() is the stage's one path for either; keep() writes
    // the state back. Every stage must play its curve. For code that runs its own loop around the stages.
    template<class L> struct Run
    {
        using Float = typename Lane<L>::Float;
        using Mask = typename Lane<L>::Mask;
        static constexpr int count = Lane<L>::count;
        using Stages = std::array<PccnOpAmpBaked*, count>;

        [[gnu::always_inline]] explicit Run(const Stages& s)
            : stages(s), limit(across([](const PccnOpAmpBaked& t) { return double(t.slewPerSample); })),
              range(across([](const PccnOpAmpBaked& t) { return t.range; })),
              perDelta(across([](const PccnOpAmpBaked& t) { return t.perDelta; })),
              last(across([](const PccnOpAmpBaked& t) { return double(t.lastEntry); })),
              lastValue(across([](const PccnOpAmpBaked& t) { return t.integral[t.lastEntry]; })),
              deviationEnd(across([](const PccnOpAmpBaked& t) { return t.deviation[t.lastEntry]; })),
              // A lane without the DC blocker runs it with no pull, which leaves its state as it is, and
              // keeps its own output.
              dcGain(across([](const PccnOpAmpBaked& t) { return 1.0 - double(pull(t)); })),
              vSlew(across([](const PccnOpAmpBaked& t) { return double(t.vSlew); })),
              hPrev(across([](const PccnOpAmpBaked& t) { return t.hPrev; })),
              iPrev(across([](const PccnOpAmpBaked& t) { return t.iPrev; }))
        {
            if constexpr (count == 1)
            {
                dcCoef = pull(*stages[0]);
                dcState = stages[0]->dcState;
                dcLanes = stages[0]->dcBlock;
            }
            else if constexpr (count == 2)
            {
                dcCoef = Float{pull(*stages[0]), pull(*stages[1])};
                dcState = Float{stages[0]->dcState, stages[1]->dcState};
                dcLanes = Mask{stages[0]->dcBlock ? -1 : 0, stages[1]->dcBlock ? -1 : 0};
            }
            else
                for (int c = 0; c < count; ++c)
                {
                    const PccnOpAmpBaked& stage = *stages[static_cast<std::size_t>(c)];
                    dcCoef[c] = pull(stage);
                    dcState[c] = stage.dcState;
                    dcLanes[c] = stage.dcBlock ? -1 : 0;
                }
            for (const PccnOpAmpBaked* stage : stages)
                dcBlock = dcBlock || stage->dcBlock;
        }

        // The DC blocker's pull per sample, none without the blocker.
        static float pull(const PccnOpAmpBaked& t) { return t.dcBlock ? t.dcCoef : 0.0f; }

        // A value per stage, as lanes.
        template<class F> [[gnu::always_inline]] L across(F value) const
        {
            if constexpr (count == 1)
                return L{value(*stages[0])};
            else if constexpr (count == 2)
                return L{value(*stages[0]), value(*stages[1])};
            else
            {
                L v{};
                for (int c = 0; c < count; ++c)
                    v[c] = value(*stages[static_cast<std::size_t>(c)]);
                return v;
            }
        }

        // The state back into the stages.
        [[gnu::always_inline]] void keep()
        {
            if (!integralKept)
                keepIntegral();
            for (int c = 0; c < count; ++c)
            {
                PccnOpAmpBaked& stage = *stages[static_cast<std::size_t>(c)];
                stage.vSlew = static_cast<float>(Lane<L>::at(vSlew, c));
                stage.hPrev = Lane<L>::at(hPrev, c);
                stage.iPrev = Lane<L>::at(iPrev, c);
                if constexpr (count == 1)
                    stage.dcState = dcState;
                else
                    stage.dcState = dcState[c];
            }
        }

        // One sample. Where a lane may go two ways, the common way is taken for all lanes and a branch on
        // whether any lane needs the other (rare while the signal moves) puts that lane's outcome in.
        [[gnu::always_inline]] L step(L x)
        {
            using namespace lanes;
            // A NaN or infinite sample is played as 0 V, so it can leave nothing non-finite in the state.
            L target = voltsPerUnit * x;
            if (const Mask bad = !finite(x); any(bad))
                target = select(bad, L{}, target);

            // Slew-rate limit on the internal voltage: within the limit it follows the input. Taken by a
            // branch, so that while the limit holds off each sample's voltage does not wait on the one
            // before; a rise of more than the limit either way is one test of its magnitude.
            const L rise = target - vSlew;
            L v = target;
            if (any(magnitude(rise) > limit))
                v = select(rise > limit, vSlew + limit, select(rise < -limit, vSlew - limit, target));
            vSlew = throughFloat(v);
            // Clamped to the table span.
            const L h = select(v > range, range, select(v < -range, -range, v));

            // First-order antiderivative anti-aliasing: the mean of the deviation over [hPrev, h], the
            // quotient of the integral's difference by the step, or the deviation at the step's middle where
            // the step is too short for the quotient. The output in full-scale units is (h + deviation)
            // / 3.472. The integral at h is kept for the next sample's quotient; while every lane takes the
            // midpoint rule (as in silence) it is not read, and is read at hPrev once a quotient needs it.
            const L dh = h - hPrev;
            const Mask shortStep = !(magnitude(dh) > adaaThreshold);
            L y;
            if (!any(shortStep))
                y = quotient(h, dh);
            else if (all(shortStep))
            {
                y = midpoints(h);
                integralKept = false;
            }
            else
                y = select(shortStep, midpoints(h), quotient(h, dh));
            hPrev = h;
            if (const Mask bad = !finite(y); any(bad))
                y = select(bad, L{}, y);

            if (dcBlock)
            {
                // The blocker's state moves in single precision; the output, y less the moved state, is taken
                // as (1 - c)(y - state before), two operations after y.
                const Float stateBefore = dcState;
                dcState += (Lane<L>::narrow(y) - dcState) * dcCoef;
                y = select(dcLanes, (y - Lane<L>::widen(stateBefore)) * dcGain, y);
            }
            return select(magnitude(y) < flushBelow, L{}, y);
        }

        // The quotient of the integral's difference over the step dh to h, in full-scale units; the integral
        // at h is kept. It takes the integral's parts apart, so that the part from the entry below is under
        // way while the fraction is still being worked out.
        [[gnu::always_inline]] L quotient(L h, L dh)
        {
            if (!integralKept)
                keepIntegral();
            const TableValue now = integralAt(h);
            const L perDh = unitsPerVolt / dh;
            const L y =
                (h * unitsPerVolt + (now.base - iPrev) * perDh) + now.fraction * (now.stepToNext * perDh);
            iPrev = now.value;
            return y;
        }

        // The integral at hPrev, once a run of midpoint steps has left it unread. Out of line: the first
        // quotient after such a run is rare while the signal moves, and silence takes none.
        [[gnu::noinline]] void keepIntegral()
        {
            iPrev = integralAt(hPrev).value;
            integralKept = true;
        }

        // A table at a position, in the parts the quotient takes: the entry below (at most the last but one,
        // so that its neighbour exists), the step to the next entry and the fraction of the way to it; at the
        // last entry and beyond, that entry alone. value is the table's value there.
        struct TableValue
        {
            L base, stepToNext, fraction, value;
        };
        // The integral table at h.
        [[gnu::always_inline]] TableValue integralAt(L h) const
        {
            return tableValueAt(&PccnOpAmpBaked::integral, lastValue, (h + range) * perDelta);
        }

        // Each lane's stage's table at position t (0 at the first entry, never below it), endValue being its
        // last entry.
        [[gnu::always_inline]] TableValue tableValueAt(const double* PccnOpAmpBaked::*table, L endValue,
                                                       L t) const
        {
            using namespace lanes;
            const L below = select(t < last - 1.0, t, last - 1.0);
            std::array<int, count> index;
            for (int c = 0; c < count; ++c)
                index[static_cast<std::size_t>(c)] = static_cast<int>(Lane<L>::at(below, c));
            const auto read = [&](int offset)
            {
                if constexpr (count == 1)
                    return L{(stages[0]->*table)[index[0] + offset]};
                else if constexpr (count == 2)
                    return L{(stages[0]->*table)[index[0] + offset], (stages[1]->*table)[index[1] + offset]};
                else
                {
                    L entries{};
                    for (int c = 0; c < count; ++c)
                    {
                        const auto k = static_cast<std::size_t>(c);
                        entries[c] = (stages[k]->*table)[index[k] + offset];
                    }
                    return entries;
                }
            };
            const L entry = read(0);
            const L next = read(1);
            L entryPosition;
            if constexpr (count == 1)
                entryPosition = index[0];
            else if constexpr (count == 2)
                entryPosition = L{static_cast<double>(index[0]), static_cast<double>(index[1])};
            else
                for (int c = 0; c < count; ++c)
                    entryPosition[c] = static_cast<double>(index[static_cast<std::size_t>(c)]);
            TableValue at{entry, next - entry, t - entryPosition, {}};
            if (const Mask atEnd = t >= last; any(atEnd))
            {
                at.base = select(atEnd, endValue, at.base);
                at.stepToNext = select(atEnd, L{}, at.stepToNext);
                at.fraction = select(atEnd, L{}, at.fraction);
            }
            at.value = at.base + at.fraction * at.stepToNext;
            return at;
        }

        // The midpoint rule: the deviation table at the middle of the step from hPrev to h. Both ends lie
        // within the span, and so does the middle.
        [[gnu::always_inline]] L midpoints(L h) const
        {
            const L t = (0.5 * (h + hPrev) + range) * perDelta;
            return (h + tableValueAt(&PccnOpAmpBaked::deviation, deviationEnd, t).value) * unitsPerVolt;
        }

        Stages stages;
        L limit, range, perDelta, last, lastValue, deviationEnd, dcGain;
        L vSlew, hPrev, iPrev;
        Float dcCoef{}, dcState{};
        Mask dcLanes{};
        bool dcBlock = false;
        bool integralKept = true; // whether iPrev holds the integral at hPrev
    };

private:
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
        iPrev = curvetable::atPosition(integral, lastEntry, (hPrev + range) * perDelta);
        return true;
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
