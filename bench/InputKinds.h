#pragma once

// The kinds of input a strip meets, as a benchmark's argument: programme material (pink noise at -20 dBFS
// RMS), digital silence, noise at -100 dBFS, and a DC offset. Each is made once, before the timing starts.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace benchinput
{

enum Kind
{
    pinkNoise,
    silence,
    faintNoise,
    dcOffset,
    kinds
};

inline std::string nameOf(int kind)
{
    static const char* const names[] = {"pink", "silence", "noise-100dB", "dc"};
    return names[kind];
}

// A repeatable white noise from -1 to 1.
class WhiteNoise
{
public:
    explicit WhiteNoise(std::uint32_t seed) : state(seed) {}
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state;
};

// `length` samples of the kind; `seed` gives each channel its own noise.
inline std::vector<float> make(int kind, int length, std::uint32_t seed)
{
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
    WhiteNoise white(seed);
    if (kind == pinkNoise)
    {
        // Pink by a sum of one-pole filters of white noise, scaled to about -20 dBFS RMS.
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (float& v : x)
        {
            const float w = white.next();
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 + w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            v = 0.05f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
            b6 = w * 0.115926f;
        }
    }
    else if (kind == faintNoise)
        for (float& v : x)
            v = 1.7e-5f * white.next(); // -100 dBFS RMS
    else if (kind == dcOffset)
        for (float& v : x)
            v = 0.25f;
    return x;
}

} // namespace benchinput
