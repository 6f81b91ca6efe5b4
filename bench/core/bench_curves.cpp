#include "circuit/NE5534Curve.h"
#include "circuit/PccnIron.h"
#include "circuit/PccnOpAmpBaked.h"
#include "circuit/VcaCurve.h"
#include "dsp/TzChannelStrip.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

namespace
{

using omvipccn::NE5534Curve;
using omvipccn::VcaCurve;

// Registered first so that it sees the process's real first prepare of a strip: the shared curves taken up
// for the first time, nothing cached yet.
void BM_FirstPrepareBakesAllCurves(benchmark::State& state)
{
    for (auto _ : state)
    {
        omvitz::TzChannelStrip strip;
        strip.prepare(48000.0);
        benchmark::DoNotOptimize(strip.latencySamples);
    }
}
BENCHMARK(BM_FirstPrepareBakesAllCurves)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BakeOpAmp19(benchmark::State& state)
{
    for (auto _ : state)
    {
        NE5534Curve c;
        c.bake(19.0);
        benchmark::DoNotOptimize(c.integral.back());
    }
}
BENCHMARK(BM_BakeOpAmp19)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_BakeOpAmp16(benchmark::State& state)
{
    for (auto _ : state)
    {
        NE5534Curve c;
        c.bake(16.0);
        benchmark::DoNotOptimize(c.integral.back());
    }
}
BENCHMARK(BM_BakeOpAmp16)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_BakeVcaFamily(benchmark::State& state)
{
    for (auto _ : state)
    {
        VcaCurve c;
        c.bake();
        benchmark::DoNotOptimize(c.integral[5].back());
    }
}
BENCHMARK(BM_BakeVcaFamily)->Iterations(2)->Unit(benchmark::kMillisecond);

// The three bakes side by side on private objects, as the build's curve baker runs them: the build step's
// wall time.
void BM_BakeAllThreeInParallel(benchmark::State& state)
{
    for (auto _ : state)
    {
        NE5534Curve c19;
        NE5534Curve c16;
        VcaCurve vca;
        auto a = std::async(std::launch::async, [&] { vca.bake(); });
        auto b = std::async(std::launch::async, [&] { c16.bake(16.0); });
        c19.bake(19.0);
        b.get();
        a.get();
        benchmark::DoNotOptimize(vca.integral[5].back());
    }
}
BENCHMARK(BM_BakeAllThreeInParallel)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> testSignal(double amplitude, double hz, double fs, int n)
{
    std::vector<float> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(6.283185307179586 * hz * i / fs));
    return s;
}

// Per-sample cost of an amplifier stage on a signal that crosses the curve's bends (4 full scale ~ 13.9 V).
void BM_OpAmpProcessSample(benchmark::State& state)
{
    omvipccn::PccnOpAmpBaked stage;
    stage.configure(omvipccn::sharedNE5534Curve(19.0), 48000.0, true);
    const std::vector<float> in = testSignal(4.0, 997.0, 48000.0, 4096);
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (const float x : in)
            acc += stage.processSample(x);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_OpAmpProcessSample);

// The same stage without the DC blocker, a block of 128 samples at a time.
void BM_OpAmpProcessBlock(benchmark::State& state)
{
    omvipccn::PccnOpAmpBaked stage;
    stage.configure(omvipccn::sharedNE5534Curve(19.0), 96000.0, false);
    const std::vector<float> tone = testSignal(0.3, 997.0, 96000.0, 4096);
    std::vector<double> block(128);
    for (auto _ : state)
        for (std::size_t start = 0; start < tone.size(); start += block.size())
        {
            std::copy(tone.begin() + static_cast<long>(start),
                      tone.begin() + static_cast<long>(start + block.size()), block.begin());
            stage.processBlock(block.data(), static_cast<int>(block.size()));
            benchmark::DoNotOptimize(block.data());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tone.size()));
}
BENCHMARK(BM_OpAmpProcessBlock);

// The transformer a sample at a time. Argument 0: a 61 Hz tone at twice full scale, driving the core into
// its curved region; 1: a line-level 440 Hz tone, as the strip's microphone path drives it, well inside the
// core's linear region.
void BM_IronStep(benchmark::State& state)
{
    omvipccn::PccnIron iron;
    iron.prepare(48000.0);
    const bool quiet = state.range(0) == 1;
    const std::vector<float> in = testSignal(quiet ? 0.3 : 2.0, quiet ? 440.0 : 61.0, 48000.0, 4096);
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (const float x : in)
            acc += iron.step(x);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_IronStep)->Arg(0)->Arg(1);

// The VCA colouration per sample as the channel strip plays it: two breakpoint tables blended, first-order
// antiderivative anti-aliasing (four integral lookups), 12 dB of reduction.
void BM_VcaLookupPerSample(benchmark::State& state)
{
    const VcaCurve& c = omvipccn::sharedVcaCurve();
    const std::vector<float> in = testSignal(0.9, 997.0, 48000.0, 4096);
    const int k = 2;
    const double v = 0.4;
    double prev = 0.0;
    for (auto _ : state)
    {
        double acc = 0.0;
        for (const float x : in)
        {
            const double h = std::clamp(static_cast<double>(x), -c.range, c.range);
            const auto blend = [&](const auto& tables, double at)
            {
                const double lower = c.lk(tables[k], at);
                return lower + v * (c.lk(tables[k + 1], at) - lower);
            };
            const double e = std::fabs(h - prev) > 1e-4
                                 ? (blend(c.integral, h) - blend(c.integral, prev)) / (h - prev)
                                 : blend(c.deviation, 0.5 * (prev + h));
            prev = h;
            acc += x + e;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_VcaLookupPerSample);

} // namespace
