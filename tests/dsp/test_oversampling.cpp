// Oversampling of the strip: 1x as the strip always was, the same latency in every mode, click-free changes
// of mode, and folded harmonics of clipping stages pushed down to what the strip run at four times the rate
// gives.

#include "ToneMeasure.h"

#include "dsp/Oversampler.h"
#include "dsp/TzChannelStrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using omvitz::TzChannelStrip;
using omvitz::TZParams;

namespace
{
// FNV-1a over the bit patterns of a block of samples.
std::uint64_t fingerprint(const std::vector<float>& v)
{
    std::uint64_t h = 1469598103934665603ull;
    for (float x : v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

constexpr int factors[] = {1, 2, 4};
constexpr double pi = tonemeasure::pi;

std::unique_ptr<TzChannelStrip> makeStrip(const TZParams& p, double rate, int factor)
{
    auto strip = std::make_unique<TzChannelStrip>();
    strip->setOversampling(factor);
    strip->prepare(rate);
    strip->applyParams(p);
    return strip;
}

// Settings that drive every stage that can clip: 0 the defaults, 1 the mic path at 60 dB, 2 the line path
// with the high band boosted, the equaliser before the compressor and both filters, 3 the line path into the
// fader and the trim with the expander on.
TZParams driven(int which)
{
    TZParams p;
    if (which == 1)
    {
        p.lineSelected = false;
        p.micGainDb = 60.0f;
    }
    if (which == 2)
    {
        p.lineGainDb = 18.0f;
        p.hiGainDb = 16.0f;
        p.compOn = true;
        p.compThrDb = -6.0f;
        p.eqPreDyn = true;
        p.hpfOn = p.lpfOn = true;
    }
    if (which == 3)
    {
        p.lineGainDb = 18.0f;
        p.faderDb = 10.0f;
        p.outTrimDb = 20.0f;
        p.gateMode = 1;
    }
    return p;
}

// A second of a chirp from 50 Hz to 15 kHz at -6 dBFS with a little noise, in blocks of varying length.
std::vector<float> renderChirp(TzChannelStrip& strip, double rate)
{
    const auto n = static_cast<std::size_t>(rate);
    std::vector<float> x(n);
    std::uint32_t seed = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hz = 50.0 * std::pow(300.0, static_cast<double>(i) / static_cast<double>(n));
        phase += 2.0 * tonemeasure::pi * hz / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(static_cast<std::int32_t>(seed)) * 4.656612873077393e-10;
        x[i] = static_cast<float>(0.5 * std::sin(phase) + 0.01 * noise);
    }
    const int blocks[] = {512, 1, 77, 128, 300};
    std::size_t done = 0;
    for (int b = 0; done < n; b = (b + 1) % 5)
    {
        const int len =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blocks[b]), n - done));
        strip.processBlock(x.data() + done, nullptr, len);
        done += static_cast<std::size_t>(len);
    }
    return x;
}
} // namespace

// The output of the strip before oversampling was added, for the chirp and settings above: a fresh strip, and
// one asked for 4x and then 1x before it is prepared, still give it bit for bit.
TEST(Oversampling, OneTimesIsTheStripAsItWas)
{
    struct Case
    {
        double rate;
        int settings;
        std::uint64_t before;
    };
    const Case cases[] = {
        {44100.0, 0, 0xc794364026f44d2aull}, {44100.0, 1, 0xfcd2ef8111eaf817ull},
        {44100.0, 2, 0x0fadf819efb1b293ull}, {44100.0, 3, 0x6496dd7b1bd56717ull},
        {48000.0, 0, 0x4b236cd64ab2f932ull}, {48000.0, 1, 0x2a1fc682e945fc6bull},
        {48000.0, 2, 0xc838ca02fc39781cull}, {48000.0, 3, 0x824162d963d8c38eull},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, settings " << c.settings);
        TzChannelStrip fresh;
        fresh.prepare(c.rate);
        fresh.applyParams(driven(c.settings));
        EXPECT_EQ(fingerprint(renderChirp(fresh, c.rate)), c.before);

        TzChannelStrip asked;
        asked.setOversampling(4);
        asked.setOversampling(1);
        asked.prepare(c.rate);
        asked.applyParams(driven(c.settings));
        EXPECT_EQ(fingerprint(renderChirp(asked, c.rate)), c.before);
    }
}

// An impulse comes out exactly latencySamples later, and that is 45 samples, in every mode and at every rate:
// the resamplers' delays take the place of the equaliser's own resampler's.
// The doubler skips the taps a half-band prototype has at zero: up and down give what the plain filters give,
// zero-stuffing and filtering by 2 h, filtering by h and keeping the earlier sample of each pair, for every
// prototype the strip uses (centres at odd and at even places).
TEST(Oversampling, DoublerGivesWhatThePlainFiltersGive)
{
    const auto& p = omvitz::halfBandPrototypes();
    const std::vector<std::vector<float>> prototypes = {{p.twoTimes.begin(), p.twoTimes.end()},
                                                        {p.fourTimesFirst.begin(), p.fourTimesFirst.end()},
                                                        {p.fourTimesSecond.begin(), p.fourTimesSecond.end()},
                                                        {p.shortDoubler.begin(), p.shortDoubler.end()}};
    constexpr int n = 700;
    std::vector<float> x(n), stuffed(2 * n, 0.0f);
    std::uint32_t seed = 7;
    for (int i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        x[static_cast<std::size_t>(i)] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        stuffed[static_cast<std::size_t>(2 * i)] = x[static_cast<std::size_t>(i)];
    }
    const auto filter = [](const std::vector<float>& h, const std::vector<float>& in, double gain, int at)
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < h.size(); ++k)
            if (at - static_cast<int>(k) >= 0)
                sum += gain * h[k] * in[static_cast<std::size_t>(at) - k];
        return sum;
    };
    for (const auto& h : prototypes)
    {
        SCOPED_TRACE(h.size());
        omvitz::RateDoubler doubler;
        doubler.setPrototype(h.data(), h.size());
        std::vector<float> up(2 * n), down(n);
        // In pieces, as passes take them: a single sample, uneven runs, and one longer than the doubler
        // takes in one go.
        int done = 0;
        for (int piece : {1, 37, 300, 7, 355})
        {
            doubler.up(x.data() + done, up.data() + 2 * done, piece);
            doubler.down(up.data() + 2 * done, down.data() + done, piece);
            done += piece;
        }
        double worstUp = 0.0, worstDown = 0.0;
        for (int j = 0; j < 2 * n; ++j)
            worstUp =
                std::max(worstUp, std::abs(up[static_cast<std::size_t>(j)] - filter(h, stuffed, 2.0, j)));
        for (int i = 0; i < n; ++i)
            worstDown =
                std::max(worstDown, std::abs(down[static_cast<std::size_t>(i)] - filter(h, up, 1.0, 2 * i)));
        EXPECT_LT(worstUp, 1e-6);
        EXPECT_LT(worstDown, 1e-6);
    }
}

TEST(Oversampling, ImpulseArrivesAtTheReportedLatencyInEveryMode)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int factor : factors)
            for (bool eqOn : {true, false})
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << factor << "x, eq " << eqOn);
                TZParams p;
                p.eqOn = eqOn;
                auto strip = makeStrip(p, rate, factor);
                EXPECT_EQ(strip->latencySamples, 45);
                std::vector<float> x(1024, 0.0f);
                x[100] = 0.5f;
                strip->processBlock(x.data(), nullptr, static_cast<int>(x.size()));
                std::size_t peak = 0;
                for (std::size_t i = 0; i < x.size(); ++i)
                    if (std::fabs(x[i]) > std::fabs(x[peak]))
                        peak = i;
                EXPECT_EQ(static_cast<int>(peak) - 100, strip->latencySamples);
                EXPECT_NEAR(x[peak], 0.5f, 0.05f);
            }
}

// The resampler alone hands a sine in the pass band back at its level, delayed by exactly its share of the
// latency: 45 host samples less the equaliser's short doubler's (12 samples at 2x or 4x the rate).
TEST(Oversampling, ResamplerReturnsAPassBandSineDelayed)
{
    for (int factor : {2, 4})
        for (double hz : {100.0, 1000.0, 10000.0, 18000.0})
        {
            SCOPED_TRACE(testing::Message() << factor << "x, " << hz << " Hz");
            constexpr double rate = 48000.0;
            omvitz::Oversampler resampler;
            resampler.setFactor(factor);
            constexpr int n = 4096;
            const int block = omvitz::Oversampler::maxHostSamples / factor;
            std::vector<float> x(n), y(n);
            for (int i = 0; i < n; ++i)
                x[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * pi * hz * i / rate));
            std::vector<float> up(static_cast<std::size_t>(block * factor));
            for (int done = 0; done < n; done += block)
            {
                resampler.up(x.data() + done, up.data(), block);
                resampler.down(up.data(), y.data() + done, block);
            }
            const int delay = omvitz::Oversampler::latencySamples - 12 / factor;
            EXPECT_EQ(omvitz::Oversampler::ownDelay(factor), delay);
            // The 2x doubler's pass band ends near 20 kHz; within it the ripple stays below 0.05 dB.
            double worst = 0.0;
            for (int i = 1000; i < n; ++i)
                worst = std::max(worst, std::fabs(y[static_cast<std::size_t>(i)] -
                                                  0.5 * std::sin(2.0 * pi * hz * (i - delay) / rate)));
            EXPECT_LT(worst, 0.5 * (std::pow(10.0, 0.05 / 20.0) - 1.0) + 1e-5);
        }
}

// A change of mode while a sine plays: the output fades out and back in, never stepping further from one
// sample to the next than the sine itself does (plus the fade's own slope), never leaving the finite, and the
// sine comes back at its level in the new mode.
TEST(Oversampling, ChangeWhileRunningDoesNotClick)
{
    struct Case
    {
        int from, to;
        bool mic;
    };
    const Case cases[] = {{1, 4, false}, {4, 2, false}, {2, 1, false}, {1, 4, true}, {4, 1, true}};
    constexpr double rate = 48000.0, hz = 1000.0, amplitude = 0.5;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << "x to " << c.to << "x, mic " << c.mic);
        TZParams p;
        p.lineSelected = !c.mic;
        auto strip = makeStrip(p, rate, c.from);
        std::vector<float> y(24576);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / rate));
        constexpr int block = 256;
        const std::size_t change = y.size() / 2 + 37;
        for (std::size_t done = 0; done < y.size(); done += block)
        {
            if (done <= change && change < done + block)
                strip->setOversampling(c.to);
            strip->processBlock(y.data() + done, nullptr, block);
        }
        EXPECT_EQ(strip->runningOversampling(), c.to);
        // The fade's gain moves by at most pi / 2 / (3 ms of samples) per sample.
        const double sineStep = 2.0 * pi * hz / rate * amplitude;
        const double fadeStep = pi / 2.0 / (0.003 * rate) * amplitude;
        double biggest = 0.0;
        for (std::size_t i = 1; i < y.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(y[i]));
            biggest = std::max(biggest, static_cast<double>(std::fabs(y[i] - y[i - 1])));
        }
        EXPECT_LT(biggest, 1.05 * (sineStep + fadeStep));
        const auto level = [&](std::size_t from)
        {
            double peak = 0.0;
            for (std::size_t i = from; i < from + 480; ++i)
                peak = std::max(peak, static_cast<double>(std::fabs(y[i])));
            return peak;
        };
        EXPECT_NEAR(level(y.size() - 480), level(change - 1000), 0.01);
    }
}

// Non-finite samples from the host are heard as silence at every factor: nothing non-finite comes out, and
// the resamplers' memories are not poisoned, so the sine after them comes through at its level.
TEST(Oversampling, NonFiniteInputLeavesNoTrace)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int factor : factors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        auto strip = makeStrip(TZParams{}, 48000.0, factor);
        std::vector<float> y(9600);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = i >= 100 && i < 103 ? bad[i - 100] : static_cast<float>(0.25 * std::sin(0.1 * double(i)));
        strip->processBlock(y.data(), y.data(), static_cast<int>(y.size()));
        double peak = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(y[i])) << i;
            if (i > 4800)
                peak = std::max(peak, static_cast<double>(std::fabs(y[i])));
        }
        EXPECT_NEAR(peak, 0.25, 0.02);
    }
}

// A stereo pair at 2x or 4x gives each strip exactly what it gives alone, as at 1x.
TEST(Oversampling, PairGivesWhatEachStripGivesAlone)
{
    for (int factor : {2, 4})
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        const TZParams p = driven(2);
        auto left = makeStrip(p, 48000.0, factor), right = makeStrip(p, 48000.0, factor);
        auto aloneL = makeStrip(p, 48000.0, factor), aloneR = makeStrip(p, 48000.0, factor);
        std::vector<float> l(2000), r(2000);
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            l[i] = static_cast<float>(0.7 * std::sin(0.05 * double(i)));
            r[i] = static_cast<float>(0.4 * std::sin(0.13 * double(i)));
        }
        std::vector<float> expectL = l, expectR = r;
        TzChannelStrip::processPairBlock(*left, *right, l.data(), r.data(), nullptr,
                                         static_cast<int>(l.size()));
        aloneL->processBlock(expectL.data(), nullptr, static_cast<int>(l.size()));
        aloneR->processBlock(expectR.data(), nullptr, static_cast<int>(r.size()));
        EXPECT_EQ(l, expectL);
        EXPECT_EQ(r, expectR);
    }
}

// Clipping stages fold their harmonics above half the rate back into the band as inharmonic tones. The
// figures at 48 kHz, "today", were measured on the plug-in before oversampling; the 1x strip still gives
// them. The recommended mode lowers every case by at least 20 dB, and 4x comes within 6 dB of the strip run
// at four times the rate and measured there, at 44.1 and 48 kHz alike.
TEST(Oversampling, FoldedHarmonicsFallToWhatFourTimesTheRateGives)
{
    constexpr double metricTolerance = 1.0;
    for (const auto& c : tonemeasure::drivenCases)
        for (double rate : {44100.0, 48000.0})
        {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const auto measure = [&](double at, int factor)
            { return tonemeasure::measure(c.params(), at, factor, c.toneHz, c.dbfs); };
            const double today = measure(rate, 1);
            if (rate == 48000.0)
            {
                EXPECT_NEAR(today, c.todayDb, metricTolerance);
            }
            EXPECT_LT(measure(rate, TzChannelStrip::recommendedOversampling), today - tonemeasure::lowerByDb);
            EXPECT_LT(measure(rate, 4), measure(4.0 * rate, 1) + tonemeasure::withinDb);
        }
}

namespace
{
// A quiet sine's complex gain through a strip at 48 kHz, from the stretch after the strip has settled.
std::complex<double> quietGain(const TZParams& p, int factor, double hz)
{
    constexpr double rate = 48000.0, amplitude = 0.03;
    auto strip = makeStrip(p, rate, factor);
    const std::size_t settle = 24000, analysed = 24000;
    std::vector<float> x(settle + analysed);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(i) / rate));
    strip->processBlock(x.data(), nullptr, static_cast<int>(x.size()));
    std::complex<double> sum = 0.0;
    for (std::size_t i = settle; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * pi * hz * static_cast<double>(i) / rate);
    return sum * (2.0 / static_cast<double>(analysed)) / amplitude;
}

double db(std::complex<double> ratio)
{
    return 20.0 * std::log10(std::abs(ratio));
}

double degrees(std::complex<double> ratio)
{
    return std::arg(ratio) * 180.0 / pi;
}
} // namespace

// Below clipping every mode plays what 1x plays: a quiet sine from 50 Hz to 18 kHz comes out at the same
// level and phase on the defaults. The equaliser's bands and the high-pass filter, designed at the faster
// rate, stay within 0.3 dB and 5 degrees of 1x with their highest bands set hard.
TEST(Oversampling, BelowClippingEveryModeSoundsAsOneTimes)
{
    struct Setting
    {
        const char* name;
        TZParams p;
        double withinDb, withinDegrees;
    };
    TZParams highPass, cut, bell, shelf;
    highPass.hpfOn = true;
    highPass.hpfHz = 100.0f;
    cut.m2GainDb = -12.0f;
    cut.m2Freq = 5000.0f;
    bell.hiGainDb = 16.0f;
    bell.hiShelf = false;
    bell.hiFreq = 12000.0f;
    shelf.hiGainDb = 16.0f;
    const Setting settings[] = {{"defaults", {}, 0.02, 0.1},
                                {"high-pass 100 Hz", highPass, 0.3, 5.0},
                                {"mid cut -12 dB at 5 kHz", cut, 0.3, 5.0},
                                {"high bell +16 dB at 12 kHz", bell, 0.3, 5.0},
                                {"high shelf +16 dB", shelf, 0.3, 5.0}};
    for (const auto& s : settings)
        for (double hz : {50.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0})
        {
            const auto reference = quietGain(s.p, 1, hz);
            for (int factor : {2, 4})
            {
                SCOPED_TRACE(testing::Message() << s.name << ", " << hz << " Hz, " << factor << "x");
                const auto ratio = quietGain(s.p, factor, hz) / reference;
                EXPECT_NEAR(db(ratio), 0.0, s.withinDb);
                EXPECT_NEAR(degrees(ratio), 0.0, s.withinDegrees);
            }
        }
}

// The low-pass filter is the one stage whose sound changes audibly with the rate: at 1x its design pulls the
// response to nothing at half the rate, so a 12 kHz corner takes 18 kHz down far below the analogue
// Butterworth shape (1 / sqrt(1 + (f / fc)^4)); at 4x it follows that shape within 0.3 dB, at 2x within
// 1.5 dB.
TEST(Oversampling, OversampledLowPassFollowsTheAnalogueShape)
{
    TZParams on, off;
    on.lpfOn = true;
    on.lpfHz = 12000.0f;
    for (double hz : {5000.0, 10000.0, 15000.0, 18000.0})
    {
        const double analogue = -10.0 * std::log10(1.0 + std::pow(hz / 12000.0, 4.0));
        for (int factor : {2, 4})
        {
            SCOPED_TRACE(testing::Message() << hz << " Hz, " << factor << "x");
            EXPECT_NEAR(db(quietGain(on, factor, hz) / quietGain(off, factor, hz)), analogue,
                        factor == 4 ? 0.3 : 1.5);
        }
        if (hz == 18000.0)
        {
            EXPECT_LT(db(quietGain(on, 1, hz) / quietGain(off, 1, hz)), analogue - 3.0);
        }
    }
}
