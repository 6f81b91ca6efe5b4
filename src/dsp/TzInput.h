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
        const float s = polarity * padGain * x;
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
            return y * feed.gain * padMakeup + feed.noise * feed.gain;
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

private:
    float noise()
    {
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const float r = static_cast<float>(static_cast<std::int32_t>(noiseSeed)) * 4.656612873077393e-10f;
        noiseLp += (r - noiseLp) * 0.0045f;
        return (5.0f * noiseLp + 0.78f * r) * 5.2e-8f;
    }
};

} // namespace omvitz
