// Reading stored settings text that holds many entity references or many attributes, at N and 10N of them.
// The fitted complexity and the time per item show how the cost grows: it should grow in step with N.
#include "shared/StoredXml.h"
#include "processor/TZStripProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace
{
constexpr std::int64_t fewest = 10000; // N; the most is 10N
constexpr std::int64_t most = 100000;
constexpr int attributesPerElement = 10;

std::string repeated(const std::string& piece, std::int64_t count)
{
    std::string text;
    for (std::int64_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// N references, half in an attribute's value and half in an element's text.
std::string withReferences(std::int64_t count)
{
    return "<PARAMS><PARAM id=\"compThr\" value=\"8\" note=\"" + repeated("&gt;", count / 2) + "\"/><NOTE>" +
           repeated("&amp;", count / 2) + "</NOTE></PARAMS>";
}

// N attributes, ten to an element, named from ten names.
std::string withAttributes(std::int64_t count)
{
    std::string element = "<PARAM";
    for (int i = 0; i < attributesPerElement; ++i)
        element += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return "<PARAMS>" + repeated(element + "/>", count / attributesPerElement) + "</PARAMS>";
}

// N attributes on the root alone: refused once past the limit for one element, after the whole text's
// UTF-8 check.
std::string withAttributesOnTheRoot(std::int64_t count)
{
    std::string text = "<PARAMS";
    for (std::int64_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text + "/>";
}

void parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(omvitz::parseStoredXml(text.data(), text.size()));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StoredXmlEntityReferences(benchmark::State& state)
{
    parse(state, withReferences(state.range(0)));
}

void BM_StoredXmlAttributes(benchmark::State& state)
{
    parse(state, withAttributes(state.range(0)));
}

void BM_StoredXmlAttributesOnTheRoot(benchmark::State& state)
{
    parse(state, withAttributesOnTheRoot(state.range(0)));
}

// The whole restore of a host chunk whose text holds the references.
void BM_RestoreStateWithEntityReferences(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    juce::MemoryBlock chunk(saved.getData(), 4); // the format's magic, then the text's length and the text
    const auto text = withReferences(state.range(0));
    juce::MemoryOutputStream out(chunk, true);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.flush();
    for (auto _ : state)
        processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

BENCHMARK(BM_StoredXmlEntityReferences)->RangeMultiplier(10)->Range(fewest, most)->Complexity(benchmark::oN);
BENCHMARK(BM_StoredXmlAttributes)->RangeMultiplier(10)->Range(fewest, most)->Complexity(benchmark::oN);
BENCHMARK(BM_StoredXmlAttributesOnTheRoot)
    ->RangeMultiplier(10)
    ->Range(fewest, most)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_RestoreStateWithEntityReferences)
    ->RangeMultiplier(10)
    ->Range(fewest, most)
    ->Complexity(benchmark::oN);
