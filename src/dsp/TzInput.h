#pragma once

#include "circuit/PccnIron.h"
#include "circuit/PccnOpAmpBaked.h"

#include <cmath>
#include <cstdint>

namespace omvitz
{

// The channel's input: polarity and pad, the line amplifier or the microphone transformer and amplifier,
// and the input noise. A plain value, so that a pass can run on a copy whose state stays in registers.
struct TzInput
{
    static constexpr float transformerFloor = 1e-25f;

    // Configures the amplifiers and the transformer for the rate and clears them.
    void prepare(double sampleRate);

    // One sample in, at the input gain (a factor), out in double precision.
    double process(float x, float inGain)
    {
        Feed feed;
        const double v = toAmplifier(x, inGain, feed);
        return fromAmplifier(amplifier().process(v), feed);
    }

    // The same in three steps, so that a pair of inputs can run their amplifiers side by side: what reaches
    // the amplifier, the amplifier, and what leaves the input. The first step keeps in `feed` what the last
    // one needs.
    struct Feed
    {
        float gain = 1.0f;
        float drive = 1.0f;
        float noise = 0.0f;
    };
    double toAmplifier(float x, float inGain, Feed& feed)
    {
        const float s = padded(x, polarity, padGain);
        feed = {inGain, inGain * 0.1f, noise()};
        if (lineSelected)
            return s;

        float e = transformer.step(s);
        if (!std::isfinite(e))
        {
            transformer.clear();
            e = s;
        }
        if (std::fabs(e) < transformerFloor)
            e = 0.0f;
        ironLp += ironLpCoef * (e - ironLp);
        // The mic gain drives the amplifier and is divided out again: it sets the saturation, not the level.
        return ironLp * feed.drive;
    }
    omvipccn::PccnOpAmpBaked& amplifier() { return lineSelected ? lineAmp : micAmp; }
    double fromAmplifier(double y, const Feed& feed) const
    {
        if (lineSelected)
            return lineOut(y, feed.gain, padMakeup, feed.noise);
        return y / feed.drive * padMakeup + feed.noise;
    }

    float polarity = 1.0f;
    float padGain = 1.0f, padMakeup = 1.0f;
    bool lineSelected = false;
    std::uint32_t noiseSeed = 22222;
    float noiseLp = 0.0f;
    omvipccn::PccnIron transformer;
    float ironLp = 0.0f;
    float ironLpCoef = 0.972f;
    omvipccn::PccnOpAmpBaked micAmp, lineAmp;

    // The input's polarity and pad, for a lane or two lanes of floats.
    template<class F> static F padded(F x, F polarity, F pad) { return polarity * pad * x; }
    // The input noise's next sample from its generator's seed and its low-pass state: F a float and U its
    // 32-bit seed, or two lanes of each for a pair of inputs side by side.
    template<class F, class U> static F noiseStep(U& seed, F& lp)
    {
        seed = seed * 1664525u + 1013904223u;
        const F r = signedToFloat(seed) * 4.656612873077393e-10f;
        lp += (r - lp) * 0.0045f;
        return (5.0f * lp + 0.78f * r) * 5.2e-8f;
    }
    // The line path's way out of the amplifier, for a lane or two lanes (D: double or its two lanes, F the
    // matching floats): the input gain and the pad's make-up, and the noise at the input gain.
    template<class D, class F> static D lineOut(D y, F gain, F makeup, F noise)
    {
        return y * widen(gain) * widen(makeup) + widen(noise * gain);
    }

    using Seeds2 = std::uint32_t __attribute__((vector_size(8)));

private:
    float noise() { return noiseStep(noiseSeed, noiseLp); }

    // A seed read as a signed 32-bit number, to single precision.
    static float signedToFloat(std::uint32_t seed)
    {
        return static_cast<float>(static_cast<std::int32_t>(seed));
    }
    static omvipccn::FloatLanes2 signedToFloat(Seeds2 seeds)
    {
        using Signed2 = std::int32_t __attribute__((vector_size(8)));
        return __builtin_convertvector(reinterpret_cast<Signed2>(seeds), omvipccn::FloatLanes2);
    }
    static double widen(float v) { return v; }
    static omvipccn::Lanes2 widen(omvipccn::FloatLanes2 v)
    {
        return __builtin_convertvector(v, omvipccn::Lanes2);
    }
};

} // namespace omvitz
