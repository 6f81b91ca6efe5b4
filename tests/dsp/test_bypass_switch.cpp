// The host's bypass: a latency-true delayed input and click-free crossfades both ways.
#include "dsp/BypassSwitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using omvitz::BypassSwitch;

namespace
{
constexpr double rate = 48000.0;
constexpr int fade = 240;   // 5 ms at 48 kHz
constexpr int warmUp = 480; // 10 ms

std::vector<float> weights(BypassSwitch& s, int count)
{
    std::vector<float> w;
    for (int i = 0; i < count; ++i)
        w.push_back(s.nextBypassWeight());
    return w;
}
} // namespace

TEST(BypassSwitch, DelaysEachChannelByTheLatencyAndSilencesNonFiniteInput)
{
    BypassSwitch s;
    s.prepare(rate, 45);
    std::vector<std::array<float, 2>> out;
    for (int i = 0; i < 100; ++i)
    {
        const float l = i == 3 ? 0.5f : (i == 10 ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
        const float r = i == 7 ? -0.25f : (i == 11 ? std::numeric_limits<float>::infinity() : 0.0f);
        out.push_back(s.delayed(l, r));
    }
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(out[static_cast<std::size_t>(i)][0], i == 48 ? 0.5f : 0.0f) << i;
        EXPECT_EQ(out[static_cast<std::size_t>(i)][1], i == 52 ? -0.25f : 0.0f) << i;
    }
}

// Into bypass at once, a raised cosine over 5 ms; back out after 10 ms of warm-up with the bypassed signal
// still playing, the same fade the other way. The strip runs from the first block of the way back until the
// block after the fade into bypass has ended.
TEST(BypassSwitch, FadesIntoBypassAtOnceAndOutAfterTheWarmUp)
{
    BypassSwitch s;
    s.prepare(rate, 45);
    s.setBypassed(false);
    EXPECT_TRUE(s.stripRuns());
    EXPECT_EQ(s.nextBypassWeight(), 0.0f);

    s.setBypassed(true);
    EXPECT_TRUE(s.stripRuns());
    const auto in = weights(s, fade + 10);
    constexpr double pi = 3.141592653589793;
    for (int i = 0; i < fade; ++i)
        EXPECT_NEAR(in[static_cast<std::size_t>(i)], 0.5 - 0.5 * std::cos(pi * (i + 1) / fade), 1e-5) << i;
    EXPECT_EQ(in.back(), 1.0f);
    s.setBypassed(true);
    EXPECT_FALSE(s.stripRuns());

    s.setBypassed(false);
    EXPECT_TRUE(s.stripRuns());
    const auto out = weights(s, warmUp + fade + 10);
    for (int i = 0; i < warmUp; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 1.0f) << i;
    for (int i = 0; i < fade; ++i)
        EXPECT_NEAR(out[static_cast<std::size_t>(warmUp + i)], 0.5 + 0.5 * std::cos(pi * (i + 1) / fade),
                    1e-5)
            << i;
    EXPECT_EQ(out.back(), 0.0f);
}

// Changing its mind half-way, the fade turns round where it is: the weight never jumps.
TEST(BypassSwitch, ReversalsMidFadeStayContinuous)
{
    BypassSwitch s;
    s.prepare(rate, 45);
    s.setBypassed(false);
    std::vector<float> w;
    const bool requests[] = {true, false, true, true, false, false, false, true};
    for (const bool bypassed : requests)
    {
        s.setBypassed(bypassed);
        const auto block = weights(s, 100);
        w.insert(w.end(), block.begin(), block.end());
    }
    const double largestStep = 3.141592653589793 / 2.0 / fade;
    for (std::size_t i = 1; i < w.size(); ++i)
        ASSERT_LE(std::fabs(w[i] - w[i - 1]), largestStep + 1e-6) << i;
}

// A new prepare finishes any fade where it was heading and empties the delay lines; the first block after it
// takes the host's choice without a fade, since nothing has been heard to fade from.
TEST(BypassSwitch, PrepareSettlesTheFadeAndTheFirstBlockSwitchesAtOnce)
{
    BypassSwitch s;
    s.prepare(rate, 45);
    s.setBypassed(false);
    s.setBypassed(true);
    weights(s, 10);
    s.delayed(1.0f, 1.0f);
    s.prepare(96000.0, 45);
    EXPECT_FALSE(s.stripRuns());
    EXPECT_EQ(s.nextBypassWeight(), 1.0f);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(s.delayed(0.0f, 0.0f)[0], 0.0f);

    s.setBypassed(false);
    EXPECT_TRUE(s.stripRuns());
    EXPECT_EQ(s.nextBypassWeight(), 0.0f);
    s.prepare(rate, 45);
    s.setBypassed(true);
    EXPECT_FALSE(s.stripRuns());
    EXPECT_EQ(s.nextBypassWeight(), 1.0f);
}
