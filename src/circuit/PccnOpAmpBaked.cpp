/*
 * Binds a stage to a shared curve, derives its per-sample slew limit and DC-blocker coefficient
 * from the rate, and resets its running state.
 */
#include "circuit/PccnOpAmpBaked.h"

namespace omvipccn
{

void PccnOpAmpBaked::configure(const NE5534Curve& c, double sampleRate, bool withDcBlock)
{
    curve = &c;
    slewPerSample = static_cast<float>(1.3e7 / sampleRate);
    const double w = 56.548667764616219 / sampleRate; // 2 pi * 9 Hz / fs
    dcCoef = static_cast<float>(w / (1.0 + w));
    dcBlock = withDcBlock;
    vSlew = 0.0f;
    hPrev = 0.0;
    dcState = 0.0f;
    iPrev = 0.0;
    // With the binding cleared, the next playsCurve call rebinds the curve and rereads iPrev at
    // hPrev.
    integral = nullptr;
}

} // namespace omvipccn
