#include "processor/TZStripProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

// Every heap allocation in this test binary passes through here, so a test can count the ones made while
// the audio callback runs. Only the thread that runs the callback counts: threads that earlier tests left
// running (timers, message posting) allocate on their own schedule.
namespace
{
thread_local bool countingAllocations = false;
std::atomic<int> allocationCount{0};
} // namespace

void* operator new(std::size_t size)
{
    if (countingAllocations)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

struct Processor : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    double phase = 0.0;

    void SetUp() override { processor.prepareToPlay(rate, blockSize); }

    void set(const char* id, float plainValue)
    {
        auto* p = processor.state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    }

    float meter(const char* id) { return processor.state.getParameter(id)->getValue(); }
    // What a host reads of a meter: its text, which shows a tenth of a dB.
    juce::String meterText(const char* id)
    {
        const auto* p = processor.state.getParameter(id);
        return p->getText(p->getValue(), 64);
    }
    juce::String textFor(const char* id, float encoded)
    {
        return processor.state.getParameter(id)->getText(encoded, 64);
    }

    void runSine(double amplitude, int blocks, double hz = 1000.0, bool bypassed = false)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, phase += 2.0 * 3.141592653589793 * hz / rate)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, static_cast<float>(amplitude * std::sin(phase)));
            if (bypassed)
                processor.processBlockBypassed(buffer, midi);
            else
                processor.processBlock(buffer, midi);
        }
    }
};
} // namespace

TEST_F(Processor, PublishesSilenceAsTheFloor)
{
    runSine(0.0, 200);
    EXPECT_EQ(processor.inPeakDb.load(), -100.0f);
    EXPECT_EQ(processor.inRmsDb.load(), -100.0f);
    EXPECT_EQ(processor.outRmsDb.load(), -100.0f);
    EXPECT_LE(processor.outPeakDb.load(), -100.0f + 0.0f) << "only a noise floor far below -60 dB";
    EXPECT_EQ(processor.compGrDb.load(), 0.0f);
    EXPECT_EQ(processor.gateGrDb.load(), 0.0f);
    for (const char* id : {"grComp", "grGate", "mInPeak", "mInRms", "mOutPeak", "mOutRms"})
        EXPECT_EQ(meter(id), 0.0f) << id;
}

// A full-scale sine peaks at 0 dBFS and has an RMS of -3.01 dBFS once the 300 ms average has settled.
TEST_F(Processor, PublishesAFullScaleSineWithTheMeterEncodings)
{
    runSine(1.0, 300); // three seconds: ten time constants of the RMS average
    const double rmsDb = 20.0 * std::log10(std::sqrt(0.5));
    EXPECT_NEAR(processor.inPeakDb.load(), 0.0f, 0.01f);
    EXPECT_NEAR(processor.inRmsDb.load(), rmsDb, 0.01);
    EXPECT_NEAR(processor.outPeakDb.load(), 0.0f, 0.5f);
    EXPECT_NEAR(processor.outRmsDb.load(), rmsDb, 0.5);
    EXPECT_NEAR(meter("mInPeak"), 1.0f, 0.001f);
    EXPECT_NEAR(meter("mInRms"), (rmsDb + 60.0) / 60.0, 0.001);
    // The host reads what the strip measured, to the tenth of a dB its meters show.
    EXPECT_EQ(meterText("mOutRms"), textFor("mOutRms", (processor.outRmsDb.load() + 60.0f) / 60.0f));
    EXPECT_EQ(meterText("mOutPeak"),
              textFor("mOutPeak", std::min(1.0f, (processor.outPeakDb.load() + 60.0f) / 60.0f)));
}

TEST_F(Processor, RmsMeterFollowsThreeHundredMillisecondAverage)
{
    runSine(1.0, 300);
    runSine(0.0, 30); // 0.3 s of silence: the mean square falls to 1/e of its level
    EXPECT_NEAR(processor.inRmsDb.load(), 10.0 * std::log10(0.5 * std::exp(-1.0)), 0.01);
    EXPECT_EQ(processor.inPeakDb.load(), -100.0f);
}

TEST_F(Processor, ProcessBlockAllocatesNothing)
{
    set("compOn", 1.0f);
    set("gateMode", 1.0f);
    set("hpfOn", 1.0f);
    set("linkMode", 1.0f);
    runSine(0.5, 2);
    allocationCount = 0;
    countingAllocations = true;
    runSine(0.5, 20);
    set("forceMono", 1.0f);
    runSine(0.5, 5);
    runSine(0.5, 5, 1000.0, true); // the host's bypass: in, held, and out again
    runSine(0.5, 5);
    set("forceMono", 0.0f);
    for (const int factor : {1, 2, 4}) // each change fades out, switches and fades in within the blocks
    {
        processor.setOversampling(factor);
        runSine(0.5, 5);
    }
    countingAllocations = false;
    EXPECT_EQ(allocationCount.load(), 0);
}

// A host reads the latency of a new instance before it prepares it; preparing at any rate changes nothing.
TEST_F(Processor, LatencyIsKnownFromTheStartAndAtEveryRate)
{
    EXPECT_EQ(TZStripProcessor().getLatencySamples(), 45);
    for (double r : {22050.0, 44100.0, 96000.0, 192000.0})
    {
        processor.prepareToPlay(r, 64);
        EXPECT_EQ(processor.getLatencySamples(), 45) << r;
    }
}

// Changes of oversampling while a sine plays, in every direction: the output fades out and back in, never
// stepping from one sample to the next by more than the sine itself does plus the fade's own slope (a
// raised cosine over 3 ms: at most pi / 2 / 144 of the level a sample), always finite, and the sine comes
// back at its level.
TEST_F(Processor, OversamplingChangesWhileAudioRunsWithoutAClick)
{
    constexpr double amplitude = 0.5, hz = 1000.0, pi = 3.141592653589793;
    runSine(amplitude, 50);
    const auto peak = [this]
    {
        float p = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            p = std::max(p, std::abs(buffer.getSample(0, i)));
        return p;
    };
    const float level = peak();
    ASSERT_GT(level, 0.3f);
    const double bound = 1.05 * level * (2.0 * pi * hz / rate + pi / 2.0 / (0.003 * rate));
    float last = buffer.getSample(0, blockSize - 1);
    for (const int factor : {1, 2, 4, 1, 4})
    {
        SCOPED_TRACE(testing::Message() << "to " << factor << "x");
        processor.setOversampling(factor);
        double biggest = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            runSine(amplitude, 1, hz);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
            for (int i = 0; i < blockSize; ++i)
            {
                biggest = std::max(biggest, static_cast<double>(std::abs(buffer.getSample(0, i) - last)));
                last = buffer.getSample(0, i);
            }
        }
        EXPECT_LT(biggest, bound);
        EXPECT_NEAR(peak(), level, 0.01f);
    }
}

TEST_F(Processor, AbsurdParameterValuesReadAsDefaults)
{
    processor.state.getParameter("fader")->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    processor.state.getParameter("lineGain")->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    const auto p = processor.readParams();
    EXPECT_TRUE(std::isfinite(p.faderDb));
    EXPECT_TRUE(std::isfinite(p.lineGainDb));
    runSine(0.5, 10);
    EXPECT_GT(processor.outPeakDb.load(), -20.0f);
}

namespace
{
// Drives the left and right inputs with constant levels, a DC level making the detector level exact.
void runLevels(Processor& t, float left, float right, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            t.buffer.setSample(0, i, left);
            t.buffer.setSample(1, i, right);
        }
        t.processor.processBlock(t.buffer, t.midi);
    }
}
} // namespace

// With the compressor at -30 dBFS effective threshold and 4:1, a -6.02 dBFS level is 23.98 dB over:
// the reduction is 23.98 x -(1 - 1/4) = -17.98 dB. The quiet channel's gate is shut to its 40 dB range.
TEST_F(Processor, PublishesTheDeeperReductionOfTheTwoStrips)
{
    set("compOn", 1.0f);
    set("compThr", -10.0f);
    set("compRatio", 4.0f);
    set("gateMode", 2.0f);
    set("gateRel", 30.0f);
    const float expectedComp = -(30.0f - 6.0206f) * 0.75f;
    for (const bool loudLeft : {true, false})
    {
        runLevels(*this, loudLeft ? 0.5f : 0.0f, loudLeft ? 0.0f : 0.5f, 200);
        EXPECT_NEAR(processor.compGrDb.load(), expectedComp, 0.05f) << loudLeft;
        EXPECT_NEAR(processor.gateGrDb.load(), -40.0f, 0.05f) << loudLeft;
        EXPECT_EQ(meterText("grComp"),
                  textFor("grComp", 1.0f - std::pow(10.0f, processor.compGrDb.load() / 20.0f)));
        EXPECT_NEAR(meter("grGate"), 1.0f - std::pow(10.0f, -2.0f), 1e-4f);
    }
}

// A burst on the left alone: in "Stereo" the right channel is reduced with it, in "Dual" it is not. The
// threshold sits at -12 dBFS effective; the left detector sees a DC level of 0.8 (-1.94 dBFS), 10.06 dB over,
// which at 4:1 takes 7.54 dB off. The right channel, a -20 dBFS sine, stays below its own knee.
TEST_F(Processor, StereoLinkSharesTheReduction)
{
    set("compOn", 1.0f);
    set("compThr", 8.0f);
    set("compAuto", 0.0f);
    const auto rightLevelDuringBurstDb = [this](float link)
    {
        set("linkMode", link);
        float rms = 0.0f;
        for (int b = 0; b < 150; ++b)
        {
            for (int i = 0; i < blockSize; ++i, phase += 2.0 * 3.141592653589793 * 1000.0 / rate)
            {
                buffer.setSample(0, i, b < 100 ? 0.0f : 0.8f);
                buffer.setSample(1, i, static_cast<float>(0.1 * std::sin(phase)));
            }
            processor.processBlock(buffer, midi);
            rms = buffer.getRMSLevel(1, 0, blockSize);
        }
        return 20.0f * std::log10(rms / (0.1f / std::sqrt(2.0f)));
    };
    EXPECT_NEAR(rightLevelDuringBurstDb(0.0f), 0.0f, 0.1f);
    EXPECT_NEAR(rightLevelDuringBurstDb(1.0f), -10.06f * 0.75f, 0.2f);
}

// Bypassed, the strip plays the input 45 samples late, the sidechain unheard, and publishes no gain
// reduction; non-finite input leaves as silence.
TEST_F(Processor, BypassedBlocksPlayTheInputLateAndIgnoreTheKey)
{
    processor.setBusesLayout({{juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()},
                              {juce::AudioChannelSet::stereo()}});
    processor.prepareToPlay(rate, blockSize);
    set("compOn", 1.0f);
    set("compThr", -10.0f);
    set("gateMode", 2.0f);
    set("gateKey", 1.0f);
    juce::AudioBuffer<float> block(3, blockSize);
    for (int b = 0; b < 4; ++b) // into bypass: the fade has ended after the first block
    {
        block.clear();
        processor.processBlockBypassed(block, midi);
    }
    block.clear();
    block.setSample(0, 10, 0.8f);
    block.setSample(1, 20, -0.6f);
    block.setSample(0, 30, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < blockSize; ++i)
        block.setSample(2, i, 1.0f); // a loud key
    processor.processBlockBypassed(block, midi);
    for (int i = 0; i < blockSize; ++i)
    {
        EXPECT_EQ(block.getSample(0, i), i == 55 ? 0.8f : 0.0f) << i;
        EXPECT_EQ(block.getSample(1, i), i == 65 ? -0.6f : 0.0f) << i;
    }
    EXPECT_EQ(processor.compGrDb.load(), 0.0f);
    EXPECT_EQ(processor.gateGrDb.load(), 0.0f);
}

namespace
{
// Counts what a host hears of the meters.
struct MeterListener : juce::AudioProcessorListener
{
    int heard = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float) override
    {
        heard += index >= static_cast<int>(omvitz::controlCount) && index < p->getParameters().size() ? 1 : 0;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// A host hears of a meter only when its text would change, by a tenth of a dB: a quiet strip sends nothing,
// a steady tone next to nothing once its average has settled, a tone that steps sends the step.
TEST_F(Processor, MetersReachTheHostOnlyWhenTheirReadingMoves)
{
    MeterListener listener;
    processor.addListener(&listener);
    runSine(0.0, 100);
    EXPECT_EQ(listener.heard, 0);

    runSine(0.5, 400); // four seconds: the RMS average has settled far below a tenth of a dB a block
    listener.heard = 0;
    runSine(0.5, 100);
    EXPECT_LE(listener.heard, 6);

    runSine(0.25, 1);
    EXPECT_GE(listener.heard, 2) << "both peak meters drop by 6 dB";
    EXPECT_NEAR(meter("mInPeak"), (20.0 * std::log10(0.25) + 60.0) / 60.0, 1e-3);
    processor.removeListener(&listener);
}
