// The entries of every baked table around 0 in: quiet signals see the same gain as the table's neighbours,
// and the rest of the tables is exactly what the bake gave before the region was mended.
#include "circuit/NE5534Curve.h"
#include "circuit/PccnOpAmpBaked.h"
#include "circuit/VcaCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using omvipccn::NE5534Curve;
using omvipccn::sharedNE5534Curve;
using omvipccn::sharedVcaCurve;
using omvipccn::VcaCurve;

namespace
{

struct Table
{
    std::string name;
    const std::vector<double>* deviation;
    const std::vector<double>* integral;
    double range;
    double delta;
    // FNV-1a of the bit patterns of the entries outside the region, taken from the bake before the region
    // around 0 in was mended.
    std::uint64_t deviationHash;
    std::uint64_t integralHash;
};

std::vector<Table> allTables()
{
    std::vector<Table> tables;
    const NE5534Curve& o19 = sharedNE5534Curve(19.0);
    const NE5534Curve& o16 = sharedNE5534Curve(16.0);
    tables.push_back({"opamp 19 V", &o19.deviation, &o19.integral, o19.range, o19.delta,
                      0x7c9d407cc3560037ull, 0x5f07c390461f2849ull});
    tables.push_back({"opamp 16 V", &o16.deviation, &o16.integral, o16.range, o16.delta,
                      0xf87fd67a87f85afaull, 0xfea8112e0227254eull});
    const VcaCurve& v = sharedVcaCurve();
    const std::uint64_t vcaHashes[VcaCurve::numPoints][2] = {
        {0x72c15cbd4379a44bull, 0xc4efec00a9846fc8ull}, {0xfc8ad4c5925de4eaull, 0xa412ea0d1538f050ull},
        {0xa1343f61a6512762ull, 0x0eee71b11ecc3341ull}, {0x817647e71209e0f8ull, 0x86aaa2c8fb1d82d9ull},
        {0x64b16215653b31a8ull, 0x78f31a134938d11cull}, {0x0d8f78b1b237aeb6ull, 0x9dfffdec033d8be4ull}};
    for (std::size_t t = 0; t < VcaCurve::numPoints; ++t)
        tables.push_back({"vca " + std::to_string(static_cast<int>(v.gainPoints[t])) + " dB", &v.deviation[t],
                          &v.integral[t], v.range, v.delta, vcaHashes[t][0], vcaHashes[t][1]});
    return tables;
}

// Position of entry k relative to 0 in, as a fraction of the range (entry 4095.5 is 0 in).
double fractionOfRange(const Table& t, std::size_t k)
{
    return (static_cast<double>(k) * t.delta - t.range) / t.range;
}

// Least-squares slope of the deviation over the entries whose |x| lies in [from, to) of the range.
double fittedSlope(const Table& t, double from, double to)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, n = 0.0;
    for (std::size_t k = 0; k < t.deviation->size(); ++k)
    {
        const double f = std::fabs(fractionOfRange(t, k));
        if (f < from || f >= to)
            continue;
        const double x = static_cast<double>(k) * t.delta - t.range;
        const double y = (*t.deviation)[k];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n += 1.0;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

constexpr double kMendedFraction = 0.02; // the entries within 2 % of the range around 0 in are rebuilt

std::uint64_t hashOutsideRegion(const Table& t, const std::vector<double>& table)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t k = 0; k < table.size(); ++k)
    {
        if (std::fabs(fractionOfRange(t, k)) < kMendedFraction)
            continue;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &table[k], sizeof bits);
        for (int i = 0; i < 8; ++i)
        {
            h ^= (bits >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace

// The circuits are linear around 0 V to a deviation slope of a few 1e-5, so the local gain 1 + dD/dx of
// every entry pair within 1 % of the range may differ from the gain of the table's neighbours beyond the
// mended region (least-squares over 2 % .. 4 % of the range on both sides) by far less than 2e-4. The bake
// before the mend was about 2e-2 off there.
TEST(CurveQuietRegion, LocalGainAroundZeroMatchesTheNeighbours)
{
    for (const Table& t : allTables())
    {
        SCOPED_TRACE(t.name);
        const double neighbours = fittedSlope(t, kMendedFraction, 2.0 * kMendedFraction);
        for (std::size_t k = 0; k + 1 < t.deviation->size(); ++k)
        {
            if (std::fabs(fractionOfRange(t, k)) >= 0.01 || std::fabs(fractionOfRange(t, k + 1)) >= 0.01)
                continue;
            const double slope = ((*t.deviation)[k + 1] - (*t.deviation)[k]) / t.delta;
            ASSERT_NEAR(slope, neighbours, 2e-4) << "entry " << k;
        }
    }
}

// Both tables of every curve hold, outside the mended region, exactly the bits the bake gave before: sizes,
// ranges, smoothing, offset removal and everything a large signal reads are unchanged. The integral keeps
// its values beyond the region because the mend keeps the region's area.
TEST(CurveQuietRegion, EntriesOutsideTheRegionAreThoseOfTheEarlierBake)
{
    for (const Table& t : allTables())
    {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.deviation->size(), 8192u);
        EXPECT_EQ(hashOutsideRegion(t, *t.deviation), t.deviationHash);
        EXPECT_EQ(hashOutsideRegion(t, *t.integral), t.integralHash);
    }
}

// The anti-aliasing reads the integral where the midpoint rule reads the deviation: the integral must stay
// the running trapezoidal integral of the deviation through the region and across both of its edges (to the
// rounding of a running sum that reaches tens of volt squared; a region that lost its area would be 1e-6
// off).
TEST(CurveQuietRegion, IntegralStaysTheRunningIntegralOfTheDeviation)
{
    for (const Table& t : allTables())
    {
        SCOPED_TRACE(t.name);
        const auto& d = *t.deviation;
        const auto& in = *t.integral;
        for (std::size_t k = 1; k < d.size(); ++k)
            ASSERT_NEAR(in[k] - in[k - 1], (d[k] + d[k - 1]) * 0.5 * t.delta, 1e-12) << "entry " << k;
    }
}

// A 1 kHz sine 6 dB beyond the clip point of each rail (about 18 V and 15 V) through a plain stage: peak,
// fundamental and THD (harmonics 2 to 9) as measured on the bake before the mend, to 1e-6 relative.
TEST(CurveQuietRegion, OverdrivenStagesClipAndDistortAsBefore)
{
    struct Case
    {
        double rail, amplitude, peak, fundamental, thd;
    };
    const Case cases[] = {{19.0, 2.0 * 18.0 / 3.472, 5.973853588, 6.234626153, 0.238155945},
                          {16.0, 2.0 * 15.0 / 3.472, 5.010874748, 5.248373846, 0.234056482}};
    constexpr double twoPi = 6.283185307179586;
    constexpr int length = 48000;
    constexpr int skip = 4800;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rail);
        omvipccn::PccnOpAmpBaked stage;
        stage.configure(sharedNE5534Curve(c.rail), 48000.0, false);
        std::vector<double> y(length);
        double peak = 0.0;
        for (int i = 0; i < length; ++i)
        {
            y[static_cast<std::size_t>(i)] =
                stage.processSample(static_cast<float>(c.amplitude * std::sin(twoPi * 1000.0 * i / 48000.0)));
            if (i >= skip)
                peak = std::max(peak, std::fabs(y[static_cast<std::size_t>(i)]));
        }
        double harmonics[10] = {};
        for (int h = 1; h < 10; ++h)
        {
            double re = 0.0, im = 0.0;
            for (int i = skip; i < length; ++i)
            {
                const double w = twoPi * 1000.0 * h * i / 48000.0;
                re += y[static_cast<std::size_t>(i)] * std::cos(w);
                im += y[static_cast<std::size_t>(i)] * std::sin(w);
            }
            harmonics[h] = std::hypot(re, im) * 2.0 / (length - skip);
        }
        double sum = 0.0;
        for (int h = 2; h < 10; ++h)
            sum += harmonics[h] * harmonics[h];
        EXPECT_NEAR(peak, c.peak, 1e-6 * c.peak);
        EXPECT_NEAR(harmonics[1], c.fundamental, 1e-6 * c.fundamental);
        EXPECT_NEAR(std::sqrt(sum) / harmonics[1], c.thd, 1e-6 * c.thd);
    }
}
