#include "../InputKinds.h"
#include "processor/TZStripProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

namespace
{
// 512-sample stereo blocks through the processor at default settings, parameters read and meters published;
// at a new instance's oversampling unless another is given.
void runStereoBlocks(benchmark::State& state, std::optional<int> oversampling)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;
    if (oversampling)
        processor.setOversampling(*oversampling);
    constexpr int blockSize = 512;
    processor.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    float phase = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i, phase += 0.0575f)
        {
            buffer.setSample(0, i, 0.3f * std::sin(phase));
            buffer.setSample(1, i, 0.3f * std::cos(phase));
        }
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_ProcessorStereoBlock512(benchmark::State& state)
{
    runStereoBlocks(state, std::nullopt);
}

// The same at each oversampling factor (the argument: 1, 2 or 4).
void BM_ProcessorStereoBlock512Oversampled(benchmark::State& state)
{
    runStereoBlocks(state, static_cast<int>(state.range(0)));
}
} // namespace

BENCHMARK(BM_ProcessorStereoBlock512);
BENCHMARK(BM_ProcessorStereoBlock512Oversampled)->Arg(1)->Arg(2)->Arg(4);

namespace
{
// 512-sample stereo blocks of each kind of input (the argument: pink noise, silence, noise at -100 dBFS, DC)
// through the processor at a new instance's settings; the input is made before the timing starts.
void BM_ProcessorStereoInputKind(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;
    constexpr int blockSize = 512;
    constexpr int length = 48000;
    processor.prepareToPlay(48000.0, blockSize);
    const std::vector<float> input[] = {benchinput::make(kind, length, 1), benchinput::make(kind, length, 2)};
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int at = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[c].data() + at, blockSize);
        at = at + 2 * blockSize > length ? 0 : at + blockSize;
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetLabel(benchinput::nameOf(kind));
    state.SetItemsProcessed(state.iterations() * blockSize);
}
} // namespace

BENCHMARK(BM_ProcessorStereoInputKind)->DenseRange(0, benchinput::kinds - 1);
