/*
 * Sets the working parameter values and the rate-dependent integrator coefficients, then
 * demagnetises the core.
 */
#include "circuit/PccnIron.h"

#include <cmath>

namespace omvipccn
{

void PccnIron::prepare(double sampleRate)
{
    leakHz = 3.0;
    driveRate = 96.0;
    quadAmount = 0.1f;
    asymAmount = 0.04f;
    Ms = 1.0f;
    shapeA = 0.3f;
    alpha = 0.0016f;
    pinK = 0.12f;
    reversC = 0.45f;
    depth = 1.0f;
    rateMode = 1;
    // The leak per sample is 2 pi times 3 Hz over the rate: about 0.000393 at 48 kHz.
    leakCoef = static_cast<float>(6.28318530717958 * leakHz / sampleRate);
    driveCoef = static_cast<float>(driveRate / sampleRate);
    clear();
}

} // namespace omvipccn
