// The LED bargraph: its dB-to-height mapping, its ballistics and peak hold, and what it paints.
#include "shared/LedBargraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
using redodev::LedBargraph;

// A meter of 45 x 206 px: a 14 px scale column, then the bar from x = 17, 25 px wide, and from y = 3 down to
// y = 203, 200 px high. At x = 24 the body's horizontal gradient sits exactly at its "mid" stop (0.3).
constexpr int meterWidth = 45;
constexpr int meterHeight = 206;
constexpr int scaleWidth = 14;
constexpr int barBottom = 203;
constexpr float barHeight = 200.0f;
constexpr int midStopX = 24;

struct LedBargraphTest : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    LedBargraph meter;

    void SetUp() override { meter.setSize(meterWidth, meterHeight); }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            meter.timerCallback();
    }

    juce::Image render()
    {
        juce::Image image(juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        {
            juce::Graphics g(image);
            meter.paintEntireComponent(g, false);
        }
        return image;
    }
};

bool isNear(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

TEST(LedBargraphMapping, PiecewiseLinearHeight)
{
    const std::pair<float, float> cases[] = {
        {-120.0f, 0.0f}, {-100.0f, 0.0f}, {-70.0f, 0.1f}, {-40.0f, 0.2f}, {-30.0f, 0.3f},
        {-20.0f, 0.4f},  {-15.0f, 0.5f},  {-10.0f, 0.6f}, {-5.0f, 0.7f},  {0.0f, 0.8f},
        {2.5f, 0.85f},   {5.0f, 0.9f},    {10.0f, 1.0f},  {20.0f, 1.2f},
    };
    for (const auto& [db, fraction] : cases)
        EXPECT_NEAR(LedBargraph::heightFraction(db), fraction, 1e-6f) << db;
}

TEST_F(LedBargraphTest, StartsSilentOnA33msTimer)
{
    EXPECT_EQ(meter.getTimerInterval(), 33);
    EXPECT_EQ(meter.level, -100.0f);
    EXPECT_EQ(meter.displayed, -100.0f);
    EXPECT_EQ(meter.peak, -100.0f);
    EXPECT_EQ(meter.holdTicks, 0);
    EXPECT_FALSE(meter.glass);
}

// A rise shows at once; a fall closes 18 % of the distance per tick, so after n ticks from 0 dB towards
// -100 dB the bar shows -100 + 100 * 0.82^n. The peak holds 45 ticks, then falls 0.6 dB per tick to -100.
TEST_F(LedBargraphTest, InstantRiseDecayAndPeakHold)
{
    meter.level = 0.0f;
    ticks(1);
    EXPECT_EQ(meter.displayed, 0.0f);
    EXPECT_EQ(meter.peak, 0.0f);
    EXPECT_EQ(meter.holdTicks, 45);

    meter.level = -100.0f;
    for (int n = 1; n <= 212; ++n)
    {
        ticks(1);
        const double expectedDisplayed = -100.0 + 100.0 * std::pow(0.82, n);
        EXPECT_NEAR(meter.displayed, expectedDisplayed, 1e-3) << n;
        const double expectedPeak = n <= 45 ? 0.0 : std::max(-0.6 * (n - 45), -100.0);
        EXPECT_NEAR(meter.peak, expectedPeak, 1e-2) << n;
    }
    EXPECT_EQ(meter.peak, -100.0f);
    ticks(10);
    EXPECT_EQ(meter.peak, -100.0f);
}

// A level that is not a number reads as -100 dB: the bar falls as from silence and nothing turns NaN.
TEST_F(LedBargraphTest, NonFiniteLevelReadsAsSilence)
{
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (const float bad : cases)
    {
        SCOPED_TRACE(bad);
        meter.level = 0.0f;
        meter.peak = -100.0f;
        ticks(1);
        meter.level = bad;
        ticks(1);
        EXPECT_FLOAT_EQ(meter.displayed, -18.0f);
        EXPECT_EQ(meter.peak, 0.0f);
        ticks(300);
        EXPECT_NEAR(meter.displayed, -100.0f, 1e-3f);
        EXPECT_EQ(meter.peak, -100.0f);
    }
}

// The body at the gradient's mid stop: amber up to 0.85 of the height, red-orange above; its top edge at
// the level's height (0 dB at 80 %: 160 px above the bar's bottom).
TEST_F(LedBargraphTest, LitBarColourAndTop)
{
    struct Case
    {
        float db;
        juce::uint32 mid;
    };
    const Case cases[] = {{0.0f, 0xffc05010}, {2.0f, 0xffc05010}, {3.0f, 0xffc83820}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        meter.level = c.db;
        ticks(1);
        meter.peak = -100.0f; // no peak marker over the bar's top
        const auto image = render();
        const int top =
            barBottom - static_cast<int>(std::lround(LedBargraph::heightFraction(c.db) * barHeight));
        const juce::Colour mid(c.mid);
        EXPECT_TRUE(isNear(image.getPixelAt(midStopX, top + 1), mid, 6))
            << image.getPixelAt(midStopX, top + 1).toDisplayString(true);
        EXPECT_TRUE(isNear(image.getPixelAt(midStopX, 151), mid, 6));
        EXPECT_FALSE(isNear(image.getPixelAt(midStopX, top - 3), mid, 20));
    }
}

// Nothing right of the scale is brighter than the unlit track (red 0x46) at -100 dB and below; the peak
// marker (yellow: green far above the bar's) shows only above -60 dB.
TEST_F(LedBargraphTest, LitBarAndPeakMarkerThresholds)
{
    struct Case
    {
        float db;
        bool lit;
        bool peakShown;
    };
    const Case cases[] = {
        {-120.0f, false, false}, {-100.0f, false, false}, {-70.0f, true, false}, {-50.0f, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        meter.level = c.db;
        meter.displayed = -100.0f;
        meter.peak = -100.0f;
        ticks(1);
        const auto image = render();
        bool lit = false, peakShown = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = scaleWidth; x < image.getWidth(); ++x)
            {
                lit = lit || image.getPixelAt(x, y).getRed() > 0x46;
                peakShown = peakShown || image.getPixelAt(x, y).getGreen() > 0xb0;
            }
        EXPECT_EQ(lit, c.lit);
        EXPECT_EQ(peakShown, c.peakShown);
    }
}

// Narrower than the scale column plus the bar's margins there is no bar: a meter at 0 dB paints exactly
// what a silent one does.
TEST_F(LedBargraphTest, NoBarWhenTooNarrow)
{
    for (const int width : {10, 13, 18})
    {
        SCOPED_TRACE(width);
        meter.setSize(width, meterHeight);
        meter.level = -100.0f;
        meter.displayed = -100.0f;
        meter.peak = -100.0f;
        ticks(1);
        const auto silent = render();
        meter.level = 0.0f;
        ticks(1);
        const auto loud = render();
        int differing = 0;
        for (int y = 0; y < meterHeight; ++y)
            for (int x = 0; x < width; ++x)
                differing += silent.getPixelAt(x, y) != loud.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace

// The glow beside the lit bar is as bright near its top and its bottom as at its middle: light along the
// whole bar, not a round patch beside its middle.
TEST_F(LedBargraphTest, TheGlowRunsAlongTheWholeLitBar)
{
    meter.level = 0.0f;
    ticks(1);
    meter.peak = -100.0f;
    const auto image = render();
    const int top = barBottom - static_cast<int>(std::lround(LedBargraph::heightFraction(0.0f) * barHeight));
    constexpr int besideBar = 43; // one pixel right of the bar
    const int rows[] = {top + 12, (top + barBottom) / 2, barBottom - 12};
    const auto middle = image.getPixelAt(besideBar, rows[1]);
    meter.level = -100.0f;
    ticks(300);
    const auto unlit = render().getPixelAt(besideBar, rows[1]);
    EXPECT_GT(middle.getRed(), unlit.getRed() + 0x10) << "the glow is there at all";
    for (const int y : rows)
        EXPECT_TRUE(isNear(image.getPixelAt(besideBar, y), middle, 6))
            << y << " " << image.getPixelAt(besideBar, y).toDisplayString(true) << " vs "
            << middle.toDisplayString(true);
}
