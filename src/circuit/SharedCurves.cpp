/*
 * Builds the process-wide op-amp and VCA curves from the compiled-in arrays. Each array is copied
 * into the curve's vectors and the curve is marked baked, and the result is kept in a
 * function-local static that is built on its first request and then returned by reference.
 */
#include "circuit/CompiledCurves.h"
#include "circuit/NE5534Curve.h"
#include "circuit/VcaCurve.h"

namespace omvipccn
{

namespace
{

std::vector<double> tableOf(const double* entries, int size)
{
    return std::vector<double>(entries, entries + size);
}

NE5534Curve opAmpCurve(const compiledcurves::Curve& baked)
{
    NE5534Curve curve;
    curve.range = baked.range;
    curve.delta = baked.delta;
    curve.deviation = tableOf(baked.deviation, NE5534Curve::tableSize);
    curve.integral = tableOf(baked.integral, NE5534Curve::tableSize);
    curve.baked = true;
    return curve;
}

// The first breakpoint's range and delta stand for the whole family, while each breakpoint gets
// its own copied deviation and integral table.
VcaCurve vcaFamily()
{
    VcaCurve family;
    family.range = compiledcurves::vca[0].range;
    family.delta = compiledcurves::vca[0].delta;
    family.gainPoints = compiledcurves::vcaGainPoints;
    for (std::size_t t = 0; t < family.deviation.size(); ++t)
    {
        family.deviation[t] = tableOf(compiledcurves::vca[t].deviation, VcaCurve::tableSize);
        family.integral[t] = tableOf(compiledcurves::vca[t].integral, VcaCurve::tableSize);
    }
    family.baked = true;
    return family;
}

} // namespace

const NE5534Curve& sharedNE5534Curve(double rail)
{
    // Rails above 17.5 take the opAmp19 curve, and 17.5 and below take opAmp16; each static is
    // built only once its branch is first reached.
    if (rail > 17.5)
    {
        static const NE5534Curve curve19 = opAmpCurve(compiledcurves::opAmp19);
        return curve19;
    }
    static const NE5534Curve curve16 = opAmpCurve(compiledcurves::opAmp16);
    return curve16;
}

const VcaCurve& sharedVcaCurve()
{
    static const VcaCurve family = vcaFamily();
    return family;
}

} // namespace omvipccn
