#include "../InputKinds.h"
#include "dsp/TzChannelStrip.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
omvitz::TZParams settingsFor(int variant)
{
    omvitz::TZParams p;
    if (variant >= 1) // microphone path: transformer and mic amplifier
    {
        p.lineSelected = false;
        p.micGainDb = 40.0f;
    }
    if (variant >= 2) // and the whole strip working: filters, compressor, expander, make-up
    {
        p.hpfOn = p.lpfOn = true;
        p.compOn = true;
        p.compThrDb = -4.0f;
        p.gateMode = 1;
    }
    if (variant >= 3) // and all four equaliser bands cutting or boosting
    {
        p.loGainDb = 6.0f;
        p.m1GainDb = -4.0f;
        p.m1Q = 1.5f;
        p.m2GainDb = 9.0f;
        p.m2Q = 2.0f;
        p.hiShelf = false;
        p.hiHiQ = true;
        p.hiFreq = 12000.0f;
        p.hiGainDb = -3.0f;
    }
    return p;
}

constexpr int blockSize = 512;

// A block of a test tone, its phase carried from block to block.
void fillTone(std::vector<float>& block, float& phase, float offset)
{
    for (float& x : block)
    {
        phase += 0.0575f;
        if (phase > 6.2831853f)
            phase -= 6.2831853f;
        x = 0.3f * std::sin(phase + offset);
    }
}

// Items per iteration, and the time per item as a counter.
void reportPerItem(benchmark::State& state, int itemsPerIteration)
{
    const auto items = static_cast<double>(state.iterations()) * itemsPerIteration;
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["per_item"] =
        benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

namespace
{
// A tone through one channel in blocks of 512 samples, as the processor runs a mono channel; an item is a
// sample.
void runChannel(benchmark::State& state, omvitz::TzChannelStrip& strip)
{
    std::vector<float> block(blockSize);
    float phase = 0.0f;
    for (auto _ : state)
    {
        fillTone(block, phase, 0.0f);
        strip.processBlock(block.data(), nullptr, blockSize);
        benchmark::DoNotOptimize(block.data());
    }
    reportPerItem(state, blockSize);
}
} // namespace

// One channel through the whole strip. Argument 0: default settings (line input), 1: microphone input, 2:
// microphone input with filters and dynamics working, 3: as 2 with all four equaliser bands active.
static void BM_StripProcessSample(benchmark::State& state)
{
    auto strip = std::make_unique<omvitz::TzChannelStrip>();
    strip->prepare(48000.0);
    strip->applyParams(settingsFor(static_cast<int>(state.range(0))));
    runChannel(state, *strip);
}
BENCHMARK(BM_StripProcessSample)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A stereo pair in blocks of 512 frames, as the processor runs it, left and right carrying different phases
// of the tone; an item is a channel sample (two per frame), so the figure compares with
// BM_StripProcessSample's.
static void BM_StripPairProcessSample(benchmark::State& state)
{
    auto left = std::make_unique<omvitz::TzChannelStrip>();
    auto right = std::make_unique<omvitz::TzChannelStrip>();
    for (auto* strip : {left.get(), right.get()})
    {
        strip->prepare(48000.0);
        strip->applyParams(settingsFor(static_cast<int>(state.range(0))));
    }
    left->partner = right.get();
    right->partner = left.get();
    std::vector<float> l(blockSize), r(blockSize);
    float phaseL = 0.0f, phaseR = 0.0f;
    for (auto _ : state)
    {
        fillTone(l, phaseL, 0.0f);
        fillTone(r, phaseR, 1.5707963f);
        omvitz::TzChannelStrip::processPairBlock(*left, *right, l.data(), r.data(), nullptr, blockSize);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    reportPerItem(state, 2 * blockSize);
}
BENCHMARK(BM_StripPairProcessSample)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A prepare after the first: the curves are baked once per process, so this is the strip's own set-up.
static void BM_StripLaterPrepare(benchmark::State& state)
{
    auto strip = std::make_unique<omvitz::TzChannelStrip>();
    strip->prepare(48000.0);
    for (auto _ : state)
        strip->prepare(44100.0);
}
BENCHMARK(BM_StripLaterPrepare)->Unit(benchmark::kMicrosecond);

// One channel at each oversampling factor (argument 0: 1, 2 or 4), in blocks of 512 samples; an item is a
// host sample. Argument 1: 0 default settings, 1 the microphone path driven at 60 dB, where the amplifier
// clips.
static void BM_StripOversampled(benchmark::State& state)
{
    auto strip = std::make_unique<omvitz::TzChannelStrip>();
    strip->setOversampling(static_cast<int>(state.range(0)));
    strip->prepare(48000.0);
    omvitz::TZParams p;
    if (state.range(1) == 1)
    {
        p.lineSelected = false;
        p.micGainDb = 60.0f;
    }
    strip->applyParams(p);
    runChannel(state, *strip);
}
BENCHMARK(BM_StripOversampled)->ArgsProduct({{1, 2, 4}, {0, 1}});

// One channel at default settings fed each kind of input (argument 0: pink noise, silence, noise at
// -100 dBFS, DC), at an oversampling factor (argument 1), in blocks of 512 samples; an item is a sample.
// Any kind should cost what programme material costs.
static void BM_StripInputKind(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    auto strip = std::make_unique<omvitz::TzChannelStrip>();
    strip->setOversampling(static_cast<int>(state.range(1)));
    strip->prepare(48000.0);
    strip->applyParams(omvitz::TZParams{});
    constexpr int length = 48000;
    const auto input = benchinput::make(kind, length, 1);
    std::vector<float> block(blockSize);
    int at = 0;
    for (auto _ : state)
    {
        std::copy(input.begin() + at, input.begin() + at + blockSize, block.begin());
        at = at + 2 * blockSize > length ? 0 : at + blockSize;
        strip->processBlock(block.data(), nullptr, blockSize);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetLabel(benchinput::nameOf(kind));
    reportPerItem(state, blockSize);
}
BENCHMARK(BM_StripInputKind)->ArgsProduct({{0, 1, 2, 3}, {1, 4}});
