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
