#pragma once

#include "circuit/Lanes.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace omvitz
{

// Second-order section in transposed direct form II, coefficients normalised by a0. T is a double, or two or
// four lanes of them run together.
template<class T> struct BasicBiquad
{
    T b0 = T{} + 1.0, b1 = T{}, b2 = T{}, a1 = T{}, a2 = T{};
    T z1 = T{}, z2 = T{};

    [[gnu::always_inline]] T process(T x)
    {
        const T y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The section in double precision, with its designs.
struct Biquad : BasicBiquad<double>
{
    // True while the section passes its input through unchanged: unity coefficients and an empty state, which
    // such a section keeps.
    bool passesThrough() const
    {
        return b0 == 1.0 && b1 == 0.0 && b2 == 0.0 && a1 == 0.0 && a2 == 0.0 && z1 == 0.0 && z2 == 0.0;
    }

    void clear()
    {
        z1 = 0.0;
        z2 = 0.0;
    }

    // Butterworth (Q = 1/sqrt 2) high- and low-pass designs for a corner f at sampleRate.
    void setHighPass(double f, double sampleRate) { setButterworth(f, sampleRate, true); }
    void setLowPass(double f, double sampleRate) { setButterworth(f, sampleRate, false); }

private:
    void setButterworth(double f, double sampleRate, bool highPass)
    {
        constexpr double twoPi = 6.283185307179586;
        const double w = twoPi * f / sampleRate;
        const double cosw = std::cos(w);
        const double alpha = std::sin(w) / 1.41421356;
        const double a0 = 1.0 + alpha;
        const double edge = highPass ? (1.0 + cosw) : (1.0 - cosw);
        b0 = edge / 2.0 / a0;
        b1 = (highPass ? -edge : edge) / a0;
        b2 = b0;
        a1 = -2.0 * cosw / a0;
        a2 = (1.0 - alpha) / a0;
    }
};

// Two sections side by side, lane 0 through `a` and lane 1 through `b`, each lane exactly as its section's
// process gives it.
using BiquadPair = BasicBiquad<omvipccn::Lanes2>;

inline BiquadPair together(const Biquad& a, const Biquad& b)
{
    using omvipccn::Lanes2;
    BiquadPair lanes;
    lanes.b0 = Lanes2{a.b0, b.b0};
    lanes.b1 = Lanes2{a.b1, b.b1};
    lanes.b2 = Lanes2{a.b2, b.b2};
    lanes.a1 = Lanes2{a.a1, b.a1};
    lanes.a2 = Lanes2{a.a2, b.a2};
    lanes.z1 = Lanes2{a.z1, b.z1};
    lanes.z2 = Lanes2{a.z2, b.z2};
    return lanes;
}

// The lanes' states back into their sections.
inline void apart(const BiquadPair& lanes, Biquad& a, Biquad& b)
{
    a.z1 = lanes.z1[0];
    a.z2 = lanes.z2[0];
    b.z1 = lanes.z1[1];
    b.z2 = lanes.z2[1];
}

// Four sections side by side, lane k through sections[k].
using BiquadQuad = BasicBiquad<omvipccn::Lanes4>;

[[gnu::always_inline]] inline BiquadQuad together(const std::array<Biquad*, 4>& sections)
{
    BiquadQuad lanes;
    for (int k = 0; k < 4; ++k)
    {
        const Biquad& section = *sections[static_cast<std::size_t>(k)];
        lanes.b0[k] = section.b0;
        lanes.b1[k] = section.b1;
        lanes.b2[k] = section.b2;
        lanes.a1[k] = section.a1;
        lanes.a2[k] = section.a2;
        lanes.z1[k] = section.z1;
        lanes.z2[k] = section.z2;
    }
    return lanes;
}

[[gnu::always_inline]] inline void apart(const BiquadQuad& lanes, const std::array<Biquad*, 4>& sections)
{
    for (int k = 0; k < 4; ++k)
    {
        sections[static_cast<std::size_t>(k)]->z1 = lanes.z1[k];
        sections[static_cast<std::size_t>(k)]->z2 = lanes.z2[k];
    }
}

} // namespace omvitz
