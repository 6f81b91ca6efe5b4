#include "circuit/NE5534Curve.h"
#include "circuit/VcaCurve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Same size and the same bits in every entry (so -0 and +0 differ, as they would in the compiled source).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One table pair of a shared curve against the same pair from a bake run here.
struct TablePair
{
    std::string name;
    const std::vector<double>& compiledDeviation;
    const std::vector<double>& compiledIntegral;
    const std::vector<double>& bakedDeviation;
    const std::vector<double>& bakedIntegral;
};

} // namespace

// The build bakes the curves with the simulator and compiles them in; the shared curves the strips play must
// be exactly what the simulator gives now: every entry, the span and the spacing, to the last bit.
TEST(CompiledCurves, EqualAFreshBakeBitForBit)
{
    omvipccn::NE5534Curve rail19, rail16;
    rail19.bake(19.0);
    rail16.bake(16.0);
    omvipccn::VcaCurve vca;
    vca.bake();

    const auto& shared19 = omvipccn::sharedNE5534Curve(19.0);
    const auto& shared16 = omvipccn::sharedNE5534Curve(16.0);
    const auto& sharedVca = omvipccn::sharedVcaCurve();

    std::vector<TablePair> pairs = {
        {"op-amp 19 V", shared19.deviation, shared19.integral, rail19.deviation, rail19.integral},
        {"op-amp 16 V", shared16.deviation, shared16.integral, rail16.deviation, rail16.integral}};
    for (std::size_t t = 0; t < vca.deviation.size(); ++t)
        pairs.push_back({"VCA breakpoint " + std::to_string(t), sharedVca.deviation[t], sharedVca.integral[t],
                         vca.deviation[t], vca.integral[t]});
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(p.bakedDeviation.size(), 8192u);
        EXPECT_TRUE(sameBits(p.compiledDeviation, p.bakedDeviation));
        EXPECT_TRUE(sameBits(p.compiledIntegral, p.bakedIntegral));
    }

    EXPECT_TRUE(shared19.baked && shared16.baked && sharedVca.baked);
    EXPECT_TRUE(sameBits(shared19.range, rail19.range) && sameBits(shared19.delta, rail19.delta));
    EXPECT_TRUE(sameBits(shared16.range, rail16.range) && sameBits(shared16.delta, rail16.delta));
    EXPECT_TRUE(sameBits(sharedVca.range, vca.range) && sameBits(sharedVca.delta, vca.delta));
    for (std::size_t t = 0; t < vca.gainPoints.size(); ++t)
        EXPECT_TRUE(sameBits(sharedVca.gainPoints[t], vca.gainPoints[t])) << t;
    // The two rails really are different curves: a mix-up between them would not pass unnoticed.
    EXPECT_FALSE(sameBits(shared19.deviation, shared16.deviation));
}
