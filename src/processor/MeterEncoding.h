#pragma once

#include <algorithm>
#include <cmath>

// The meter outputs reach the host as parameters from 0 to 1: a gain reduction as the share of the level
// taken away (0 none, 1 all of it), a level as its place on a 60 dB scale (0 at -60 dBFS or below, 1 at
// 0 dBFS or above). The audio thread encodes, the parameters' texts decode.
namespace omvitz::meterencoding
{
constexpr float levelSpanDb = 60.0f;
constexpr float fullReductionDb = -99.0f; // the text of a reduction that takes everything
constexpr float smallestRemainder = 0.0001f;

inline float encodeGainReduction(float db)
{
    return db < 0.0f ? std::clamp(1.0f - std::pow(10.0f, db / 20.0f), 0.0f, 1.0f) : 0.0f;
}

inline float decodeGainReduction(float v)
{
    return v >= 1.0f - smallestRemainder ? fullReductionDb
                                         : 20.0f * std::log10(std::max(1.0f - v, smallestRemainder));
}

inline float encodeLevel(float db)
{
    return std::clamp((db + levelSpanDb) / levelSpanDb, 0.0f, 1.0f);
}

inline float decodeLevel(float v)
{
    return levelSpanDb * v - levelSpanDb;
}
} // namespace omvitz::meterencoding
