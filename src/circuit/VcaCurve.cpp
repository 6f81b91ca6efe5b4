/*
 * Bakes the VCA curve family from the PccnVca gain-cell simulation at 48 kHz. The cell first
 * settles with zero input, and its output node's resting voltage is kept as dcLevel. Then, for
 * each gain-reduction breakpoint, it settles at that gain, is swept across the whole input span,
 * and its outputs are averaged per table bin. Each bin's mean minus the bin's own input gives the
 * deviation table, from which curvetable::finish fills the integral table.
 */
#include "circuit/VcaCurve.h"

#include "circuit/PccnVca.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace omvipccn
{

namespace
{

constexpr int kInitialSettleSteps = 3840;
constexpr int kBreakpointSettleSteps = 4000;

} // namespace

void VcaCurve::bake()
{
    PccnVca stage;
    stage.driveSlope = 0.06;
    stage.build(48000.0);
    stage.dcLevel = 0.0;

    // Let the cell settle at rest and take its resting collector voltage as the output's zero.
    const bool sourceValid =
        stage.sourceIndex >= 0 && stage.sourceIndex < static_cast<int>(stage.circuit.inputs.size());
    if (sourceValid)
        stage.circuit.inputs[static_cast<std::size_t>(stage.sourceIndex)] = 0.0;
    for (int i = 0; i < kInitialSettleSteps; ++i)
        stage.circuit.step();
    stage.dcLevel = stage.circuit.nodeVoltage(stage.outNode);

    delta = range * 2.0 / (tableSize - 1);

    std::vector<double> sums(tableSize);
    std::vector<std::int64_t> counts(tableSize);
    for (int t = 0; t < numPoints; ++t)
    {
        const double gr = gainPoints[static_cast<std::size_t>(t)];
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);

        for (int i = 0; i < kBreakpointSettleSteps; ++i)
            stage.processStage(0.0f, gr);

        const auto sweep = [&](double a, double b, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                const double vin = a + i * (b - a) / n;
                double y = stage.processStage(static_cast<float>(vin), gr);

                // With range 8, delta is 16 / 8191, so input 0 lands in bin trunc(4095.5) = 4095.
                const double bin = std::trunc((vin + range) / delta);
                // The negated test also drops a NaN bin.
                if (!(bin >= 0.0 && bin <= tableSize - 1))
                    continue;
                if (!std::isfinite(y) || std::fabs(y) < 1e-25)
                    y = 0.0;
                else if (std::fabs(y) > static_cast<double>(FLT_MAX))
                    continue;
                const auto k = static_cast<std::size_t>(bin);
                sums[k] += static_cast<double>(static_cast<float>(y));
                counts[k] += 1;
            }
        };
        // The sweeps trace 0, +range, -range, +range and back to 0 without a jump, 180000 samples
        // per breakpoint, and the cell's state carries on into the next breakpoint.
        sweep(0.0, range, 30000);
        sweep(range, -range, 60000);
        sweep(-range, range, 60000);
        sweep(range, 0.0, 30000);

        std::vector<double>& dev = deviation[static_cast<std::size_t>(t)];
        dev.assign(tableSize, 0.0);
        // A bin that no sample reached reuses the last filled bin's mean, or zero before the first
        // filled bin.
        double carried = 0.0;
        for (int k = 0; k < tableSize; ++k)
        {
            if (counts[static_cast<std::size_t>(k)] > 0)
                carried = sums[static_cast<std::size_t>(k)] /
                          static_cast<double>(counts[static_cast<std::size_t>(k)]);
            dev[static_cast<std::size_t>(k)] = carried - (k * delta - range);
        }

        curvetable::finish(dev, integral[static_cast<std::size_t>(t)], range, delta);
    }

    baked = true;
}

} // namespace omvipccn
