#pragma once

#include "circuit/VcaCurve.h"

#include <array>

// The transfer curves as the build baked them with the circuit simulator (tools/curvebaker), compiled in as
// constant tables so that no prepare has to wait for a simulation. The shared curves are taken from here.
namespace omvipccn::compiledcurves
{

// One baked curve: the half-span and spacing of its inputs and its two tables of 8192 entries each.
struct Curve
{
    double range;
    double delta;
    const double* deviation;
    const double* integral;
};

extern const Curve opAmp19;                              // NE5534 follower on the 19 V rail
extern const Curve opAmp16;                              // and on the 16 V rail
extern const std::array<Curve, VcaCurve::numPoints> vca; // VCA gain cell, one per gain-reduction breakpoint
extern const std::array<double, VcaCurve::numPoints> vcaGainPoints;

} // namespace omvipccn::compiledcurves
