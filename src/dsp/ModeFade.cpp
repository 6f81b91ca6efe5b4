/*
 * Steps a strip's output through fade out, a silent fill and fade in; apply reports the end of the
 * fade out, and callers split blocks at samplesLeft so no step is overrun.
 */
#include "dsp/ModeFade.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{

void ModeFade::start(int ramp, int fill)
{
    rampLength = std::max(ramp, 1);
    fillLength = std::max(fill, 0);
    step = Step::out;
    position = 0;
}

float ModeFade::gain(int i) const
{
    constexpr double pi = 3.141592653589793;
    if (step == Step::fill)
        return 0.0f;
    // Using i + 1 makes the fade out's last sample exactly 0, for example i = rampLength - 1 gives
    // cos(pi) = -1.
    const double down = 0.5 * (1.0 + std::cos(pi * (i + 1) / rampLength));
    return static_cast<float>(step == Step::out ? down : 1.0 - down);
}

bool ModeFade::apply(float* x, int n)
{
    if (steady())
        return false;
    for (int i = 0; i < n; ++i)
        x[i] *= gain(position + i);
    position += n;
    if (position < length())
        return false;
    const bool endsFadeOut = step == Step::out;
    position = 0;
    // Zero-length fill is skipped straight to the fade in.
    step = step == Step::out ? Step::fill : step == Step::fill ? Step::in : Step::steady;
    if (step == Step::fill && fillLength == 0)
        step = Step::in;
    return endsFadeOut;
}

} // namespace omvitz
