/*
 * Works the bypass one sample at a time: prepare sizes the delay and the fade and warm-up lengths,
 * setBypassed moves the phase once a block, and each sample delayed feeds the latency line while
 * nextBypassWeight advances the warm-up or fade and returns the mix weight.
 */
#include "dsp/BypassSwitch.h"

#include <algorithm>

namespace omvitz
{

void BypassSwitch::prepare(double sampleRate, int delaySamples)
{
    delay = std::clamp(delaySamples, 0, maxDelay);
    for (auto& line : lines)
        line.fill(0.0f);
    writeAt = 0;
    // At 48 kHz the 5 ms fade is 240 samples, so each sample moves the ramp by 1/240; the floor of
    // one sample keeps the step at most 1.
    rampStep = 1.0 / std::max(1.0, kFadeMs * 0.001 * sampleRate);
    warmUpSamples = static_cast<int>(std::ceil(kWarmUpMs * 0.001 * sampleRate));
    const bool bypassed = phase == Phase::ToBypass || phase == Phase::Bypassed;
    phase = bypassed ? Phase::Bypassed : Phase::Active;
    ramp = bypassed ? 1.0 : 0.0;
    started = false;
}

void BypassSwitch::setBypassed(bool bypassed)
{
    if (!started)
    {
        started = true;
        phase = bypassed ? Phase::Bypassed : Phase::Active;
        ramp = bypassed ? 1.0 : 0.0;
        return;
    }
    if (bypassed)
    {
        // A warm-up still outputs the bypassed signal alone, so going back into bypass needs no
        // fade.
        if (phase == Phase::Active || phase == Phase::ToActive)
            phase = Phase::ToBypass;
        else if (phase == Phase::WarmingUp)
            phase = Phase::Bypassed;
        return;
    }
    if (phase == Phase::Bypassed)
    {
        phase = Phase::WarmingUp;
        warmUpLeft = warmUpSamples;
    }
    else if (phase == Phase::ToBypass)
        phase = Phase::ToActive;
}

std::array<float, 2> BypassSwitch::delayed(float left, float right)
{
    if (delay == 0)
        return {std::isfinite(left) ? left : 0.0f, std::isfinite(right) ? right : 0.0f};
    // The slot is read before it is overwritten, so with a delay of 3 it returns the sample pushed
    // three calls earlier.
    const std::array<float, 2> out{lines[0][static_cast<std::size_t>(writeAt)],
                                   lines[1][static_cast<std::size_t>(writeAt)]};
    lines[0][static_cast<std::size_t>(writeAt)] = std::isfinite(left) ? left : 0.0f;
    lines[1][static_cast<std::size_t>(writeAt)] = std::isfinite(right) ? right : 0.0f;
    writeAt = writeAt + 1 == delay ? 0 : writeAt + 1;
    return out;
}

float BypassSwitch::nextBypassWeight()
{
    switch (phase)
    {
    case Phase::Active:
        return 0.0f;
    case Phase::Bypassed:
        return 1.0f;
    case Phase::WarmingUp:
        // With warmUpSamples at 480, weight 1 is returned for 480 samples before the fade in
        // starts.
        if (--warmUpLeft <= 0)
            phase = Phase::ToActive;
        return 1.0f;
    case Phase::ToBypass:
        ramp = std::min(1.0, ramp + rampStep);
        if (ramp >= 1.0)
            phase = Phase::Bypassed;
        break;
    case Phase::ToActive:
        ramp = std::max(0.0, ramp - rampStep);
        if (ramp <= 0.0)
            phase = Phase::Active;
        break;
    }
    constexpr double pi = 3.141592653589793;
    // Raised cosine of the linear ramp: ramp 0.25 gives about 0.146, ramp 0.5 gives 0.5.
    return static_cast<float>(0.5 - 0.5 * std::cos(pi * ramp));
}

} // namespace omvitz
