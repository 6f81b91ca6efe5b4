#include "circuit/NE5534Curve.h"
#include "circuit/PccnOpAmpBaked.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using omvipccn::PccnOpAmpBaked;

namespace
{

constexpr double kTwoPi = 6.283185307179586;

struct Signal
{
    std::string name;
    std::function<double(int)> at; // full-scale units at sample i
};

// Signals that take the stage down each of its paths: the quotient, the slew limit, the clamp at either end
// of the table, the midpoint rule for steps too short to divide by, and non-finite input.
const std::vector<Signal>& signals()
{
    static const std::vector<Signal> all = {
        {"tone", [](int i) { return 0.3 * std::sin(kTwoPi * 997.0 * i / 48000.0); }},
        // 40 full scale is 139 V: far beyond the table span on both sides, with steps the slew limit holds.
        {"overdriven square", [](int i) { return (i / 37) % 2 ? 40.0 : -40.0; }},
        {"ramp through the span", [](int i) { return -12.0 + 24.0 * (i % 2000) / 2000.0; }},
        {"silence then a held level", [](int i) { return i < 300 ? 0.0 : 0.25 + 1e-9 * (i % 3); }},
        {"bursts of nan and infinity",
         [](int i)
         {
             if (i % 97 == 5)
                 return std::numeric_limits<double>::quiet_NaN();
             if (i % 89 == 7)
                 return (i % 2 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
             return 0.8 * std::sin(kTwoPi * 3000.0 * i / 48000.0);
         }},
    };
    return all;
}

std::vector<double> samplesOf(const Signal& s, int n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = s.at(i);
    return v;
}

PccnOpAmpBaked stage(double rail, double rate, bool dcBlock)
{
    PccnOpAmpBaked s;
    s.configure(omvipccn::sharedNE5534Curve(rail), rate, dcBlock);
    return s;
}

void expectSameState(const PccnOpAmpBaked& got, const PccnOpAmpBaked& expected)
{
    EXPECT_EQ(got.vSlew, expected.vSlew);
    EXPECT_EQ(got.hPrev, expected.hPrev);
    EXPECT_EQ(got.iPrev, expected.iPrev);
    EXPECT_EQ(got.dcState, expected.dcState);
}

} // namespace

// Two stages side by side give, lane by lane, exactly what each gives alone a sample at a time, for every
// pairing of the signals above (each lane on its own path), with and without the DC blocker, at two rates
// (so two slew limits), and with the two lanes' blockers differing. Their states end where the lone stages'
// do.
TEST(OpAmpLanes, EachLaneGivesWhatItsStageGivesAlone)
{
    constexpr int n = 3000;
    struct Setup
    {
        double rate;
        bool dcA, dcB;
    };
    for (const Setup setup : {Setup{48000.0, false, false}, Setup{96000.0, true, true},
                              Setup{44100.0, true, false}, Setup{88200.0, false, true}})
        for (const Signal& a : signals())
            for (const Signal& b : signals())
            {
                SCOPED_TRACE(a.name + " | " + b.name + " at " + std::to_string(setup.rate));
                PccnOpAmpBaked pairA = stage(19.0, setup.rate, setup.dcA);
                PccnOpAmpBaked pairB = stage(16.0, setup.rate, setup.dcB);
                PccnOpAmpBaked aloneA = pairA;
                PccnOpAmpBaked aloneB = pairB;
                std::vector<double> xa = samplesOf(a, n);
                std::vector<double> xb = samplesOf(b, n);
                const std::vector<double> inA = xa;
                const std::vector<double> inB = xb;
                // In pieces, so that the state is carried from call to call.
                for (int at = 0; at < n; at += 700)
                    PccnOpAmpBaked::processPairBlock(pairA, pairB, xa.data() + at, xb.data() + at,
                                                     std::min(700, n - at));
                for (int i = 0; i < n; ++i)
                {
                    const auto k = static_cast<std::size_t>(i);
                    ASSERT_EQ(xa[k], aloneA.process(inA[k])) << "lane 0, sample " << i;
                    ASSERT_EQ(xb[k], aloneB.process(inB[k])) << "lane 1, sample " << i;
                    ASSERT_TRUE(std::isfinite(xa[k]) && std::isfinite(xb[k])) << i;
                }
                expectSameState(pairA, aloneA);
                expectSameState(pairB, aloneB);
            }
}

// The filter handed in runs on both lanes' samples before the stages, in order.
TEST(OpAmpLanes, TheFilterBeforeTheStagesSeesEachLaneInOrder)
{
    constexpr int n = 500;
    PccnOpAmpBaked pairA = stage(19.0, 96000.0, false);
    PccnOpAmpBaked pairB = stage(19.0, 96000.0, false);
    PccnOpAmpBaked aloneA = pairA;
    PccnOpAmpBaked aloneB = pairB;
    std::vector<double> xa = samplesOf(signals()[0], n);
    std::vector<double> xb = samplesOf(signals()[2], n);
    const std::vector<double> inA = xa;
    const std::vector<double> inB = xb;
    // A one-pole smoother per lane: its output depends on every sample before, in order.
    omvipccn::Lanes2 smoothed{0.0, 0.0};
    PccnOpAmpBaked::processPairBlock(pairA, pairB, xa.data(), xb.data(), n,
                                     [&smoothed](omvipccn::Lanes2 v, int)
                                     {
                                         smoothed += 0.25 * (v - smoothed);
                                         return smoothed;
                                     });
    double smoothA = 0.0, smoothB = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        smoothA += 0.25 * (inA[k] - smoothA);
        smoothB += 0.25 * (inB[k] - smoothB);
        ASSERT_EQ(xa[k], aloneA.process(smoothA)) << i;
        ASSERT_EQ(xb[k], aloneB.process(smoothB)) << i;
    }
}
