#include "ReferenceStrip.h"
#include "dsp/TzChannelStrip.h"
#include "dsp/WideLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using omvitz::TZParams;

namespace
{

constexpr double pi = 3.141592653589793;

// Programme-like material: a bass line and chords under re-triggered decays, a hi-hat of filtered noise,
// phrases that stop for silence and a quiet passage. `voice` shifts the notes and the rhythm, so two voices
// make a stereo pair whose channels differ throughout.
std::vector<float> programme(double rate, double seconds, int voice)
{
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> v(n);
    std::mt19937 rng(static_cast<unsigned>(17 + voice));
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double beat = 0.25 + 0.07 * voice;
    const double root = 55.0 * (1.0 + 0.5 * voice);
    double hat = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = double(i) / rate;
        const double inBeat = std::fmod(t, beat);
        const int bar = static_cast<int>(t / (4.0 * beat));
        const double note = root * std::pow(2.0, ((bar * 5 + voice * 3) % 12) / 12.0);
        const double decay = std::exp(-inBeat * 9.0);
        const double chord = std::sin(2 * pi * 2 * note * t) + 0.6 * std::sin(2 * pi * 3 * note * t + 1.0) +
                             0.4 * std::sin(2 * pi * 5.04 * note * t + 2.0);
        hat = 0.6 * hat + 0.4 * noise(rng); // a little high-passed by the difference below
        const double hiHat = (noise(rng) - hat) * std::exp(-std::fmod(t + beat / 2, beat) * 60.0);
        double x = 0.5 * decay * std::sin(2 * pi * note * t) + 0.15 * chord + 0.2 * hiHat;
        const double phrase = std::fmod(t, 2.0);
        if (phrase > 1.7) // the band stops
            x = 0.0;
        else if (t > 0.6 * seconds && t < 0.75 * seconds) // a quiet passage
            x *= 0.01;
        v[i] = static_cast<float>(x);
    }
    return v;
}

// Two strips, each the other's partner, as the processor links them.
template<class Strip> struct LinkedStrips
{
    explicit LinkedStrips(double rate)
    {
        for (auto& s : strips)
            s.prepare(rate);
        strips[0].partner = &strips[1];
        strips[1].partner = &strips[0];
    }
    void applyParams(const TZParams& p)
    {
        strips[0].applyParams(p);
        strips[1].applyParams(p);
    }
    std::array<Strip, 2> strips;
};

// The optimised strips as the processor runs them: both channels in one pass, a block at a time.
struct Pair : LinkedStrips<omvitz::TzChannelStrip>
{
    using LinkedStrips::LinkedStrips;
    std::array<float, 2> process(float l, float r, float key)
    {
        omvitz::TzChannelStrip::processPair(strips[0], strips[1], l, r, key);
        return {l, r};
    }
};

// Block lengths as hosts give them: odd, tiny, a pass and a sample over, long.
constexpr int blockLengths[] = {512, 1, 37, 64, 65, 7, 130, 256, 3};

// The whole of left (and right, for a pair) through the strips in blocks of the lengths above, in turn.
template<class Run> void inBlocks(std::size_t length, Run&& run)
{
    std::size_t done = 0;
    for (std::size_t b = 0; done < length; ++b)
    {
        const auto n = std::min<std::size_t>(blockLengths[b % std::size(blockLengths)], length - done);
        run(done, static_cast<int>(n));
        done += n;
    }
}

struct Channels
{
    std::vector<float> left, right;
};

// The optimised strips over whole signals, in blocks: a pair, or strip 0 alone for mono.
Channels runInBlocks(Pair& pair, bool stereo, const std::vector<float>& left, const std::vector<float>& right,
                     const std::vector<float>* key)
{
    Channels out{left, right};
    inBlocks(left.size(),
             [&](std::size_t at, int n)
             {
                 const float* k = key != nullptr ? key->data() + at : nullptr;
                 if (stereo)
                     omvitz::TzChannelStrip::processPairBlock(
                         pair.strips[0], pair.strips[1], out.left.data() + at, out.right.data() + at, k, n);
                 else
                     pair.strips[0].processBlock(out.left.data() + at, k, n);
             });
    return out;
}

// The plain strips, one after the other.
struct ReferencePair : LinkedStrips<reference::Strip>
{
    using LinkedStrips::LinkedStrips;
    std::array<float, 2> process(float l, float r, float key)
    {
        const float left = strips[0].process(l, key);
        return {left, strips[1].process(r, key)};
    }
};

TZParams micEverythingOn()
{
    TZParams p;
    p.lineSelected = false;
    p.micGainDb = 52.0f;
    p.pad = true;
    p.phaseInvert = true;
    p.hpfOn = p.lpfOn = true;
    p.hpfHz = 80.0f;
    p.lpfHz = 12000.0f;
    p.eqPreDyn = true;
    p.loGainDb = 5.0f;
    p.m1GainDb = -6.0f;
    p.m1Q = 2.5f;
    p.m2GainDb = 8.0f;
    p.hiGainDb = 3.0f;
    p.hiShelf = false;
    p.compOn = true;
    p.compThrDb = -6.0f;
    p.compRatio = 6.0f;
    p.compRelMs = 3300.0f; // automatic release
    p.compMakeupDb = 3.0f;
    p.gateMode = 1;
    p.gateThrDb = -15.0f;
    p.faderDb = -3.0f;
    p.outTrimDb = 2.0f;
    return p;
}

TZParams sidechainWithKey()
{
    TZParams p;
    p.eqSidechain = true;
    p.gateKey = true;
    p.gateMode = 2;
    p.gateThrDb = -5.0f;
    p.gateRangeDb = 30.0f;
    p.gateFast = true;
    p.compOn = true;
    p.compThrDb = -8.0f;
    p.compFast = true;
    p.compAuto = false;
    p.compMakeupDb = 4.0f;
    p.m1GainDb = 12.0f;
    return p;
}

TZParams linkedGateAndCompressor()
{
    TZParams p;
    p.linkMode = 1;
    p.compOn = true;
    p.compThrDb = -4.0f;
    p.compRatio = 20.0f; // limiting
    p.compRelMs = 120.0f;
    p.gateMode = 2;
    p.gateThrDb = 0.0f;
    p.gateRelMs = 60.0f;
    p.gateInvert = false;
    p.hpfOn = true;
    return p;
}

TZParams extremeEqualiser()
{
    TZParams p;
    p.loGainDb = 18.0f;
    p.loShelf = false;
    p.loHiQ = true;
    p.loFreq = 33.0f;
    p.m1GainDb = -18.0f;
    p.m1Q = 9.0f;
    p.m1Freq = 2000.0f;
    p.m2GainDb = 18.0f;
    p.m2Q = 0.3f;
    p.m2Freq = 8700.0f;
    p.hiGainDb = 18.0f;
    p.hiFreq = 17000.0f;
    p.faderDb = -12.0f;
    return p;
}

struct Setting
{
    std::string name;
    TZParams params;
    double rate;
    bool stereo;
    bool withKey;
};

const Setting settings[] = {
    {"defaults, mono", TZParams{}, 48000.0, false, false},
    {"defaults, stereo", TZParams{}, 48000.0, true, false},
    {"mic path with everything on", micEverythingOn(), 48000.0, true, false},
    {"sidechain routing with key", sidechainWithKey(), 48000.0, true, true},
    {"linked stereo with gate and compressor", linkedGateAndCompressor(), 48000.0, true, false},
    {"extreme equaliser", extremeEqualiser(), 48000.0, true, false},
    {"mic path at 44.1 kHz", micEverythingOn(), 44100.0, true, false},
    {"linked stereo at 96 kHz", linkedGateAndCompressor(), 96000.0, true, false},
    {"extreme equaliser at 44.1 kHz, mono", extremeEqualiser(), 44100.0, false, false},
};

// -90 dBFS: far below hearing, far above what rounding leaves.
constexpr float tolerance = 3e-5f;

} // namespace

// The optimised strip against the plain reference, sample by sample, over four seconds of programme at
// every setting of the table, the optimised strips run in blocks of assorted lengths as a host gives them;
// the right channel of a stereo pair gets different material from the left.
TEST(ReferenceStrip, OptimisedStripStaysWithinRoundingOfThePlainPath)
{
    // Both ways of running four lanes: as AVX2 code where the processor has it, and as generic code.
    for (const bool wide : {true, false})
        for (const auto& s : settings)
        {
            omvitz::widelanes::allow(wide);
            SCOPED_TRACE(s.name + std::string(wide ? ", wide lanes" : ", generic lanes"));
            const auto left = programme(s.rate, 4.0, 0);
            const auto right = programme(s.rate, 4.0, 1);
            const auto key = programme(s.rate, 4.0, 2);
            Pair optimised(s.rate);
            ReferencePair plain(s.rate);
            TZParams p = s.params;
            if (!s.stereo)
                p.linkMode = 0;
            optimised.applyParams(p);
            plain.applyParams(p);

            const Channels got = runInBlocks(optimised, s.stereo, left, right, s.withKey ? &key : nullptr);
            float worst = 0.0f, peak = 0.0f;
            std::size_t worstAt = 0;
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                const float k = s.withKey ? key[i] : 0.0f;
                const std::array<float, 2> expected =
                    s.stereo ? plain.process(left[i], right[i], k)
                             : std::array<float, 2>{plain.strips[0].process(left[i], k), 0.0f};
                const std::array<float, 2> actual{got.left[i], s.stereo ? got.right[i] : 0.0f};
                for (int c = 0; c < 2; ++c)
                {
                    peak = std::max(peak, std::fabs(expected[c]));
                    if (!(std::fabs(actual[c] - expected[c]) <= worst))
                    {
                        worst = std::fabs(actual[c] - expected[c]);
                        worstAt = i;
                    }
                }
            }
            EXPECT_GT(peak, 0.1f); // the material got through
            EXPECT_LE(worst, tolerance) << "at sample " << worstAt;
        }
    omvitz::widelanes::allow(true);
}

// The wide code and the generic code are the same arithmetic: a stereo pair and a single strip give the same
// samples, bit for bit, either way, at every oversampling factor, with the dynamics working and at rest.
TEST(ReferenceStrip, WideAndGenericLanesGiveTheSameSamples)
{
    const auto left = programme(48000.0, 1.0, 0);
    const auto right = programme(48000.0, 1.0, 1);
    const auto render = [&](bool wide, int factor, const TZParams& params)
    {
        omvitz::widelanes::allow(wide);
        omvitz::TzChannelStrip a, b, single;
        for (auto* strip : {&a, &b, &single})
        {
            strip->setOversampling(factor);
            strip->prepare(48000.0);
            strip->applyParams(params);
        }
        std::vector<float> l = left, r = right;
        omvitz::TzChannelStrip::processPairBlock(a, b, l.data(), r.data(), nullptr,
                                                 static_cast<int>(l.size()));
        std::vector<float> mono = left;
        single.processBlock(mono.data(), nullptr, static_cast<int>(mono.size()));
        omvitz::widelanes::allow(true);
        l.insert(l.end(), r.begin(), r.end());
        l.insert(l.end(), mono.begin(), mono.end());
        return l;
    };
    const std::pair<const char*, TZParams> cases[] = {{"mic path with everything on", micEverythingOn()},
                                                      {"defaults", TZParams{}}};
    for (const auto& [name, params] : cases)
        for (const int factor : {1, 2, 4})
        {
            SCOPED_TRACE(testing::Message() << name << ", " << factor << "x");
            const auto wide = render(true, factor, params);
            const auto generic = render(false, factor, params);
            ASSERT_EQ(wide.size(), generic.size());
            EXPECT_EQ(0, std::memcmp(wide.data(), generic.data(), wide.size() * sizeof(float)));
            EXPECT_GT(*std::max_element(wide.begin(), wide.end()), 0.1f);
        }
}

// Blocks of any length give exactly what the same strips give a sample at a time: the passes, the
// equaliser's staggered bands and the two-lane stages join up across every block boundary.
TEST(ReferenceStrip, BlocksOfAnyLengthGiveWhatSampleBySampleGives)
{
    for (const auto& s : settings)
    {
        SCOPED_TRACE(s.name);
        const auto left = programme(s.rate, 1.0, 0);
        const auto right = programme(s.rate, 1.0, 1);
        const auto key = programme(s.rate, 1.0, 2);
        Pair blocks(s.rate);
        Pair samples(s.rate);
        blocks.applyParams(s.params);
        samples.applyParams(s.params);
        const Channels got = runInBlocks(blocks, s.stereo, left, right, &key);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            if (s.stereo)
            {
                const auto expected = samples.process(left[i], right[i], key[i]);
                ASSERT_EQ(got.left[i], expected[0]) << i;
                ASSERT_EQ(got.right[i], expected[1]) << i;
            }
            else
                ASSERT_EQ(got.left[i], samples.strips[0].processSample(left[i], key[i])) << i;
        }
    }
}

// Mono is the single-lane path; it must play exactly what the left lane of an unlinked stereo pass plays
// for the same signal, whatever the right lane carries, block for block.
TEST(ReferenceStrip, MonoEqualsTheLeftOfAnUnlinkedStereoPass)
{
    for (const auto& s : settings)
    {
        SCOPED_TRACE(s.name);
        const auto left = programme(s.rate, 1.0, 0);
        const auto right = programme(s.rate, 1.0, 1);
        const auto key = programme(s.rate, 1.0, 2);
        TZParams p = s.params;
        p.linkMode = 0;
        Pair stereo(s.rate);
        auto mono = std::make_unique<omvitz::TzChannelStrip>();
        mono->prepare(s.rate);
        stereo.applyParams(p);
        mono->applyParams(p);
        const std::vector<float>* k = s.withKey ? &key : nullptr;
        const Channels pair = runInBlocks(stereo, true, left, right, k);
        std::vector<float> alone = left;
        inBlocks(left.size(), [&](std::size_t at, int n)
                 { mono->processBlock(alone.data() + at, k != nullptr ? k->data() + at : nullptr, n); });
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ(pair.left[i], alone[i]) << i;
    }
}

// Linked dynamics with very different channels: a loud left against a quiet, later right. Each strip's own
// reductions and the reductions the pair applies follow the plain path sample by sample (strip 0 reading
// strip 1's values of the previous sample, strip 1 strip 0's of the same sample). 2e-4 dB is the gain
// change that moves a full-scale sample by the output tolerance.
TEST(ReferenceStrip, LinkedDynamicsGiveThePlainPathsReductions)
{
    const double rate = 48000.0;
    const auto loud = programme(rate, 3.0, 0);
    const auto other = programme(rate, 3.0, 3);
    Pair optimised(rate);
    ReferencePair plain(rate);
    const TZParams p = linkedGateAndCompressor();
    optimised.applyParams(p);
    plain.applyParams(p);
    float deepestComp = 0.0f, deepestGate = 0.0f;
    for (std::size_t i = 0; i < loud.size(); ++i)
    {
        const float r = i < 12000 ? 0.0f : 0.05f * other[i - 12000];
        optimised.process(loud[i], r, 0.0f);
        plain.process(loud[i], r, 0.0f);
        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto& got = optimised.strips[c].dynamics;
            const auto& expected = plain.strips[c].dynamics;
            ASSERT_NEAR(got.compReductionDb, expected.compReductionDb, 2e-4f) << "strip " << c << " at " << i;
            ASSERT_NEAR(got.gateReductionDb, expected.gateReductionDb, 2e-4f) << "strip " << c << " at " << i;
        }
        deepestComp = std::min(deepestComp, plain.strips[0].dynamics.compReductionDb);
        deepestGate = std::min(deepestGate, plain.strips[1].dynamics.gateReductionDb);
    }
    EXPECT_LT(deepestComp, -6.0f);  // the left is compressed hard
    EXPECT_LT(deepestGate, -30.0f); // the quiet right is gated on its own
}

// A linked strip with its compressor and gate off still takes its partner's reductions, in a pair's pass and
// in a pass of its own.
TEST(ReferenceStrip, ALinkedStripWithoutDynamicsTakesItsPartnersReductions)
{
    const double rate = 48000.0;
    const auto loud = programme(rate, 1.0, 0);
    const auto other = programme(rate, 1.0, 1);
    const TZParams compressing = linkedGateAndCompressor();
    TZParams resting = compressing;
    resting.compOn = false;
    resting.gateMode = 0;
    Pair optimised(rate);
    ReferencePair plain(rate);
    optimised.strips[0].applyParams(compressing);
    plain.strips[0].applyParams(compressing);
    optimised.strips[1].applyParams(resting);
    plain.strips[1].applyParams(resting);

    const std::size_t half = loud.size() / 2;
    const std::vector<float> firstLeft(loud.begin(), loud.begin() + half);
    const std::vector<float> firstRight(other.begin(), other.begin() + half);
    const std::vector<float> restRight(other.begin() + half, other.end());
    const Channels stereo = runInBlocks(optimised, true, firstLeft, firstRight, nullptr);
    float worst = 0.0f;
    for (std::size_t i = 0; i < half; ++i)
        worst =
            std::max(worst, std::fabs(stereo.right[i] - plain.process(firstLeft[i], firstRight[i], 0.0f)[1]));
    ASSERT_LT(plain.strips[0].dynamics.compReductionDb, -6.0f); // the partner holds a deep reduction

    std::vector<float> alone = restRight;
    inBlocks(alone.size(),
             [&](std::size_t at, int n) { optimised.strips[1].processBlock(alone.data() + at, nullptr, n); });
    for (std::size_t i = 0; i < alone.size(); ++i)
        worst = std::max(worst, std::fabs(alone[i] - plain.strips[1].process(restRight[i], 0.0f)));
    EXPECT_LE(worst, tolerance);
}

// A section switched off and on again, in a pair and in a single strip, as the plain path plays it: the
// compressor's automatic make-up starts again from nothing; the equaliser's matching delay, which kept
// running while the equaliser was in the path, carries on from the samples it last took.
TEST(ReferenceStrip, SectionsSwitchedOffAndOnAgainFollowThePlainPath)
{
    const double rate = 48000.0;
    const auto left = programme(rate, 1.5, 0);
    const auto right = programme(rate, 1.5, 1);
    // Each section off from `off` to `on` samples: the compressor for 0.1 s after 1 s, the equaliser for 0.1
    // s after 0.5 s, in full flow.
    struct Case
    {
        const char* name;
        TZParams on, off;
        std::size_t offAt, onAt;
    };
    TZParams compressing = linkedGateAndCompressor();
    compressing.gateMode = 0;
    compressing.compRatio = 4.0f;
    TZParams compressorOff = compressing;
    compressorOff.compOn = false;
    TZParams equaliserOff = micEverythingOn();
    equaliserOff.eqOn = false;
    const Case cases[] = {{"compressor", compressing, compressorOff, 48000, 52800},
                          {"equaliser", micEverythingOn(), equaliserOff, 24000, 28800}};
    for (const auto& c : cases)
        for (const bool stereo : {true, false})
        {
            const std::size_t steps[] = {0, c.offAt, c.onAt, left.size()};
            SCOPED_TRACE(testing::Message() << c.name << (stereo ? ", pair" : ", single strip"));
            Pair optimised(rate);
            ReferencePair plain(rate);
            float worst = 0.0f;
            for (std::size_t k = 0; k + 1 < std::size(steps); ++k)
            {
                const TZParams& p = k == 1 ? c.off : c.on;
                optimised.applyParams(p);
                plain.applyParams(p);
                const std::vector<float> l(left.begin() + steps[k], left.begin() + steps[k + 1]);
                const std::vector<float> r(right.begin() + steps[k], right.begin() + steps[k + 1]);
                const Channels got = runInBlocks(optimised, stereo, l, r, nullptr);
                for (std::size_t i = 0; i < l.size(); ++i)
                {
                    const float expected =
                        stereo ? plain.process(l[i], r[i], 0.0f)[0] : plain.strips[0].process(l[i], 0.0f);
                    worst = std::max(worst, std::fabs(got.left[i] - expected));
                }
            }
            EXPECT_LE(worst, tolerance);
        }
}

// The two lanes of a pass need not share their settings: with every routing of the equaliser against
// every other (some running it before the dynamics, some after, some only for the detector, some not at
// all), and microphone against line inputs, automatic against fixed make-up, each lane of an unlinked pair
// plays exactly what a mono strip with its settings plays.
TEST(ReferenceStrip, LanesWithDifferentSettingsEachEqualTheirOwnMonoStrip)
{
    const auto routed = [](bool preDyn, bool sidechain, bool key, float micGainDb)
    {
        TZParams p = micEverythingOn();
        p.eqPreDyn = preDyn;
        p.eqSidechain = sidechain;
        p.gateKey = key;
        p.micGainDb = micGainDb;
        return p;
    };
    TZParams lineWithGain = sidechainWithKey();
    lineWithGain.lineGainDb = 7.5f;
    const TZParams routings[] = {routed(false, false, false, 52.0f),
                                 routed(true, false, false, 40.0f),
                                 routed(false, true, false, 46.0f),
                                 routed(false, true, true, 30.0f),
                                 extremeEqualiser(),
                                 lineWithGain};
    const double rate = 48000.0;
    const auto left = programme(rate, 0.5, 0);
    const auto right = programme(rate, 0.5, 1);
    const auto key = programme(rate, 0.5, 2);
    for (std::size_t a = 0; a < std::size(routings); ++a)
        for (std::size_t b = 0; b < std::size(routings); ++b)
        {
            SCOPED_TRACE(testing::Message() << "left " << a << ", right " << b);
            Pair pair(rate);
            auto monoLeft = std::make_unique<omvitz::TzChannelStrip>();
            auto monoRight = std::make_unique<omvitz::TzChannelStrip>();
            monoLeft->prepare(rate);
            monoRight->prepare(rate);
            pair.strips[0].applyParams(routings[a]);
            pair.strips[1].applyParams(routings[b]);
            monoLeft->applyParams(routings[a]);
            monoRight->applyParams(routings[b]);
            const Channels both = runInBlocks(pair, true, left, right, &key);
            std::vector<float> aloneLeft = left, aloneRight = right;
            inBlocks(left.size(),
                     [&](std::size_t at, int n)
                     {
                         monoLeft->processBlock(aloneLeft.data() + at, key.data() + at, n);
                         monoRight->processBlock(aloneRight.data() + at, key.data() + at, n);
                     });
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ(both.left[i], aloneLeft[i]) << i;
                ASSERT_EQ(both.right[i], aloneRight[i]) << i;
            }
        }
}
