/*
 * Configures the transformer and both amplifiers for the rate, and sets the iron low-pass
 * coefficient: 0.972 at 48 kHz, clamped to [0, 1].
 */
#include "dsp/TzInput.h"

#include <algorithm>

namespace omvitz
{

void TzInput::prepare(double sampleRate)
{
    transformer.prepare(sampleRate);
    micAmp.configure(omvipccn::sharedNE5534Curve(19.0), sampleRate, false);
    lineAmp.configure(omvipccn::sharedNE5534Curve(16.0), sampleRate, false);
    ironLpCoef = static_cast<float>(std::clamp(1.0 - 0.028 * 48000.0 / sampleRate, 0.0, 1.0));
}

} // namespace omvitz
