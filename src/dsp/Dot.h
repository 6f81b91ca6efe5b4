#pragma once

#include <cstddef>

namespace omvitz
{

// The resamplers' dot products, over whole blocks of eight kept in eight interleaved partial sums, so that
// the compiler runs them as vector code (two SSE registers a block, or one AVX register) instead of one long
// chain of dependent additions; the sums are the same either way.
inline constexpr std::size_t dotBlock = 8;

// n is a whole number of blocks.
[[gnu::always_inline]] inline float dot(const float* a, const float* b, std::size_t n)
{
    float partial[dotBlock] = {};
    for (std::size_t i = 0; i < n; i += dotBlock)
        for (std::size_t k = 0; k < dotBlock; ++k)
            partial[k] += a[i + k] * b[i + k];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
           ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

} // namespace omvitz
