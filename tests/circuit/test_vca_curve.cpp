#include "circuit/PccnVca.h"
#include "circuit/VcaCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using omvipccn::sharedVcaCurve;
using omvipccn::VcaCurve;

namespace
{

constexpr double kVt = 0.02585;
constexpr double kInScale = 0.0009;
constexpr double kOutScale = 15.782828282828284; // magnitude; the cell inverts and the scale inverts back

double driveOf(double reductionDb)
{
    return 1.0 + 0.06 * std::min(std::fabs(reductionDb), 24.0);
}

// Hand analysis of the gain cell at rest. The tail carries (15 V - Vbe) / 13 k ~ 1.1 mA, split 1 : 1.02 by
// the saturation currents. Q1's collector sits near 15 - 6.81 k * 0.55 mA ~ 11.3 V, so its Early output
// resistance is (VAF + Vcb) / Ic ~ 220 k and loads the 6.81 k collector resistor by ~3 %. With Q2's emitter
// as Q1's emitter load, the input sees gm1 gm2 / (gm1 + gm2) and the collector moves by that times Rc || ro.
struct CellModel
{
    double ie1 = 0.0, ie2 = 0.0;  // emitter currents at rest
    double smallSignalGain = 0.0; // output units per input unit
};

CellModel restingCell()
{
    double vbe = 0.7;
    CellModel m;
    for (int i = 0; i < 50; ++i)
    {
        const double tail = (15.0 - vbe) / 13000.0;
        m.ie1 = tail / 2.02;
        m.ie2 = tail - m.ie1;
        vbe = kVt * std::log(m.ie1 / 1e-15 + 1.0);
    }
    const double q = 1.0 + 11.3 / 110.0;        // Early factor at Vcb ~ 11.3 V
    const double alpha = q / (q + 1.0 / 400.0); // Ic / Ie with Ic = IF q, Ib = IF / beta
    const double ic1 = alpha * m.ie1;
    const double ic2 = alpha * m.ie2;
    const double gm1 = ic1 / kVt;
    const double gm2 = ic2 / kVt;
    const double ro = (110.0 + 11.3) / ic1;
    const double load = 6810.0 * ro / (6810.0 + ro);
    m.smallSignalGain = kOutScale * kInScale * load * gm1 * gm2 / (gm1 + gm2);
    return m;
}

// Output of the cell (input plus deviation) at input x, from table t.
double cellOut(const VcaCurve& c, int t, double x)
{
    return x + c.lk(c.deviation[static_cast<std::size_t>(t)], x);
}

} // namespace

// First in this file so that, run on its own, two threads really do ask for the family at once.
TEST(VcaCurve, ConcurrentFirstUseGetsOneObject)
{
    const VcaCurve* a = nullptr;
    const VcaCurve* b = nullptr;
    std::thread ta([&] { a = &sharedVcaCurve(); });
    std::thread tb([&] { b = &sharedVcaCurve(); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, &sharedVcaCurve());
    EXPECT_TRUE(a->baked);
}

// Twelve tables of 8192 entries on 2 * 8 / 8191 spacing, each deviation reading 0 at input 0. The offset is
// removed at the midpoint of entries 4095/4096 before the binomial smoothing, which keeps straight lines
// exactly, and the entries around 0 are then bridged by the line of their neighbours; what either can leave
// at 0 is the bins' scatter, below a quarter of a bin in a cell whose gain is ~1.
TEST(VcaCurve, TablesHaveFullSizeAndReadZeroAtZero)
{
    const VcaCurve& c = sharedVcaCurve();
    ASSERT_TRUE(c.baked);
    EXPECT_EQ(c.range, 8.0);
    EXPECT_DOUBLE_EQ(c.delta, 16.0 / 8191.0);
    const double points[] = {0.0, 5.0, 10.0, 15.0, 20.0, 24.0};
    for (int t = 0; t < VcaCurve::numPoints; ++t)
    {
        SCOPED_TRACE(t);
        EXPECT_EQ(c.gainPoints[static_cast<std::size_t>(t)], points[t]);
        ASSERT_EQ(c.deviation[static_cast<std::size_t>(t)].size(), 8192u);
        ASSERT_EQ(c.integral[static_cast<std::size_t>(t)].size(), 8192u);
        EXPECT_EQ(c.integral[static_cast<std::size_t>(t)].front(), 0.0);
        EXPECT_LE(std::fabs(c.lk(c.deviation[static_cast<std::size_t>(t)], 0.0)), 0.25 * c.delta);
    }
}

// The signal enters the pair `drive` times larger and leaves `drive` times smaller, so the slope at 0 is the
// cell's small-signal gain (hand analysis ~1.0) at every breakpoint.
TEST(VcaCurve, SmallSignalGainStaysNearUnityAtEveryBreakpoint)
{
    const VcaCurve& c = sharedVcaCurve();
    const CellModel model = restingCell();
    EXPECT_NEAR(model.smallSignalGain, 1.0, 0.05);
    for (int t = 0; t < VcaCurve::numPoints; ++t)
    {
        SCOPED_TRACE(t);
        const double gain = (cellOut(c, t, 0.05) - cellOut(c, t, -0.05)) / 0.1;
        EXPECT_NEAR(gain, model.smallSignalGain, 0.02);
        EXPECT_NEAR(gain, 1.0, 0.05);
    }
}

// Large signals: the collector current follows the pair's logistic law Ic1 ~ 1 / (1 + 1.02 exp(-u)),
// u = x * 0.0009 * drive / Vt, so relative to the small-signal line the output falls short by about u^2 / 12
// (the odd part). With drive = 1 + 0.06 * reduction (1 ... 2.44) that shortfall grows with the breakpoint
// roughly as drive^2: at x = 8 from ~0.05 to ~0.3 full scale. Compared here with the closed form of the pair,
// odd parts only (the 2 % mismatch and the Early effect add even order).
TEST(VcaCurve, LargeSignalDeviationGrowsWithDrive)
{
    const VcaCurve& c = sharedVcaCurve();
    const double gainModel = restingCell().smallSignalGain;
    double previous = 0.0;
    for (int t = 0; t < VcaCurve::numPoints; ++t)
    {
        SCOPED_TRACE(t);
        const double drive = driveOf(c.gainPoints[static_cast<std::size_t>(t)]);
        const double gain = (cellOut(c, t, 0.05) - cellOut(c, t, -0.05)) / 0.1;
        for (const double x : {4.0, 8.0})
        {
            const double measured = 0.5 * (cellOut(c, t, x) - cellOut(c, t, -x)) - gain * x;

            const auto logistic = [](double u) { return 1.0 / (1.0 + 1.02 * std::exp(-u)); };
            const double slope0 = 1.02 / (2.02 * 2.02);
            const auto pair = [&](double v)
            {
                const double u = v * kInScale * drive / kVt;
                return gainModel * v * (logistic(u) - logistic(0.0)) / (slope0 * u);
            };
            const double expected = 0.5 * (pair(x) - pair(-x)) - gainModel * x;
            ASSERT_LT(expected, 0.0);
            EXPECT_NEAR(measured, expected, 0.2 * std::fabs(expected)) << "x = " << x;
            if (x == 8.0)
            {
                EXPECT_LT(measured, previous); // more compression at every breakpoint
                previous = measured;
            }
        }
    }
}

// Beyond +-8 full scale (and for a NaN) the lookup reads the end entries; inside it interpolates linearly.
TEST(VcaCurve, LookupClampsToTheEndEntriesAndInterpolatesInside)
{
    const VcaCurve& c = sharedVcaCurve();
    const auto& table = c.deviation[5];
    for (const double v : {8.0, 8.5, 1e9, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(c.lk(table, v), table.back()) << v;
    for (const double v : {-8.0, -8.5, -1e9, -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(c.lk(table, v), table.front()) << v;

    const int k = 1234;
    const double v0 = k * c.delta - c.range;
    EXPECT_NEAR(c.lk(table, v0 + 0.25 * c.delta), 0.75 * table[k] + 0.25 * table[k + 1], 1e-12);
}

// The stage alone: indices of its input source and output node, the drive law (1 + 0.06 per dB up to 24 dB),
// and, once settled, the small-signal gain of the hand analysis whatever the reduction.
TEST(VcaStage, DriveLawAndSmallSignalGainMatchTheHandAnalysis)
{
    omvipccn::PccnVca stage;
    stage.build(48000.0);
    EXPECT_EQ(stage.sourceIndex, 2);
    EXPECT_EQ(stage.outNode, 4);
    EXPECT_EQ(stage.inScale, 0.0009);
    EXPECT_EQ(stage.outScaleBase, -15.782828282828284);

    for (int i = 0; i < 3840; ++i)
        stage.circuit.step();
    stage.dcLevel = stage.circuit.x[static_cast<std::size_t>(stage.outNode - 1)];
    // The collector rests at 15 V - 6.81 k * Ic1.
    const CellModel model = restingCell();
    EXPECT_NEAR(stage.dcLevel, 15.0 - 6810.0 * model.ie1, 0.05);

    struct Case
    {
        double reductionDb, drive;
    };
    for (const Case k :
         {Case{0.0, 1.0}, Case{10.0, 1.6}, Case{-10.0, 1.6}, Case{24.0, 2.44}, Case{40.0, 2.44}})
    {
        SCOPED_TRACE(k.reductionDb);
        for (int i = 0; i < 200; ++i)
            stage.processStage(0.0f, k.reductionDb);
        EXPECT_NEAR(stage.drive, k.drive, 1e-12);
        EXPECT_NEAR(stage.outScale, -15.782828282828284 / k.drive, 1e-12);
        const double up = stage.processStage(0.02f, k.reductionDb);
        const double down = stage.processStage(-0.02f, k.reductionDb);
        EXPECT_NEAR((up - down) / 0.04, model.smallSignalGain, 0.02);
    }
}
