#pragma once

#include <array>
#include <cmath>

namespace omvitz
{

// The host's bypass, latency-true and click-free. The bypassed signal is the input delayed by the strip's
// latency, so a bypassed strip stays aligned with the tracks around it. Switching crossfades (raised cosine,
// kFadeMs) with both paths running. Going into bypass fades at once. Coming back, the strip (frozen while
// bypassed) first runs on the live input for kWarmUpMs while the bypassed signal still plays, so its delay
// lines and filters hold the current signal, not what it heard before the bypass, and is then faded in.
class BypassSwitch
{
public:
    static constexpr int maxDelay = 64;
    static constexpr double kFadeMs = 5.0;
    static constexpr double kWarmUpMs = 10.0;

    // Sets the delay (at most maxDelay samples) and the fade times for a sample rate, clears the delay lines
    // and finishes any fade in progress.
    void prepare(double sampleRate, int delaySamples);

    // The host's choice for the coming block. The first block after a prepare takes it at once: nothing has
    // been heard yet that a fade could start from.
    void setBypassed(bool bypassed);

    // False only while fully bypassed: the strip need not run.
    bool stripRuns() const { return phase != Phase::Bypassed; }

    // Pushes one input sample per channel and returns the bypassed signal for this sample, each channel
    // delayed by the latency; a sample that is not finite enters as silence.
    std::array<float, 2> delayed(float left, float right);

    // How much of the bypassed signal the output carries at this sample (0: the strip alone, 1: the bypassed
    // signal alone); advances the fade or warm-up by one sample.
    float nextBypassWeight();

private:
    enum class Phase
    {
        Active,
        ToBypass,
        Bypassed,
        WarmingUp,
        ToActive
    };

    std::array<std::array<float, maxDelay>, 2> lines{};
    int delay = 0;
    int writeAt = 0;
    Phase phase = Phase::Active;
    double ramp = 0.0; // 0 active .. 1 bypassed, linear in time
    double rampStep = 1.0;
    int warmUpSamples = 0;
    int warmUpLeft = 0;
    bool started = false; // a block has run since the last prepare
};

} // namespace omvitz
