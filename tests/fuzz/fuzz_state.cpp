// libFuzzer target: arbitrary bytes handed to the processor as a host state chunk.
#include "FuzzedStrip.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzzing::strip();
    processor.setStateInformation(data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    fuzzing::checkStrip(processor);
    fuzzing::checkWrittenState(processor);
    return 0;
}
