#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace omvipccn
{

// Shared by the baked transfer curves: a deviation table (output minus input) on evenly spaced inputs from
// -range to +range, and its running integral over the input.
namespace curvetable
{

constexpr double kPi = 3.141592653589793;

// Linear interpolation at table position t (0 is the first entry) in a table whose last entry is at
// position last; the end entries beyond the span (and for a NaN position, the first entry).
inline double atPosition(const double* table, int last, double t)
{
    if (!(t > 0.0))
        return table[0];
    if (t >= last)
        return table[last];
    const int i = static_cast<int>(t);
    const double* p = table + i;
    return p[0] + (t - i) * (p[1] - p[0]);
}

inline double atPosition(const std::vector<double>& table, double t)
{
    return atPosition(table.data(), static_cast<int>(table.size()) - 1, t);
}

// The table at input v.
inline double lookup(const std::vector<double>& table, double range, double delta, double v)
{
    return atPosition(table, (v + range) / delta);
}

// Half-width, as a fraction of the range, of the entries around 0 in that bridgeThroughZero rebuilds; the
// neighbours it takes its line from reach as far again beyond them.
constexpr double kZeroRegionFraction = 0.02;
// Share of each half of the region over which the bridge hands over to the table's own entries.
constexpr double kZeroRegionTaper = 1.0 / 3.0;

// A straight line over table positions.
struct Line
{
    double centre = 0.0; // table position the line is referred to
    double value = 0.0;  // at centre
    double slope = 0.0;  // per entry
    double at(double position) const { return value + slope * (position - centre); }
};

// Least-squares line through the `width` entries from innerBelow downwards and the `width` entries from
// innerAbove upwards, referred to position centre.
inline Line fitMirroredWindows(const std::vector<double>& table, std::size_t innerBelow,
                               std::size_t innerAbove, std::size_t width, double centre)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, n = 0.0;
    const auto add = [&](std::size_t k)
    {
        const double x = static_cast<double>(k) - centre;
        sx += x;
        sy += table[k];
        sxx += x * x;
        sxy += x * table[k];
        n += 1.0;
    };
    for (std::size_t i = 0; i < width; ++i)
    {
        add(innerBelow - i);
        add(innerAbove + i);
    }
    Line line;
    line.centre = centre;
    line.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    line.value = (sy - line.slope * sx) / n;
    return line;
}

// The sweeps start and end at 0 in, so the bin holding 0 in sees its upper half twice as often as its lower
// half; its average, and the offset taken from it, are off by a fraction of a bin, and after smoothing the
// entries around 0 carry a local gain error of a few per cent that every quiet signal hears. The circuit is
// linear there. The entries within kZeroRegionFraction of the range around 0 are rebuilt as the
// least-squares line of the same number of neighbours on either side, handed over smoothly to the entries
// next to the region, and raised or lowered in its middle by what keeps the region's trapezoidal area: the
// integral runs through the region to the very value it had, and every entry outside the region stays as it
// was.
inline void bridgeThroughZero(std::vector<double>& deviation, std::vector<double>& integral, double range,
                              double delta)
{
    const double centre = range / delta; // table position of 0 in
    const double halfWidth = kZeroRegionFraction * centre;
    const auto first = static_cast<std::size_t>(std::ceil(centre - halfWidth));
    const auto last = static_cast<std::size_t>(std::floor(centre + halfWidth));
    const std::size_t below = first - 1;
    const std::size_t above = last + 1;
    const double span = static_cast<double>(above - below);
    const double taper = kZeroRegionTaper * 0.5 * span;

    const Line line = fitMirroredWindows(deviation, below, above, last - first + 1, centre);
    const double offBelow = deviation[below] - line.at(static_cast<double>(below));
    const double offAbove = deviation[above] - line.at(static_cast<double>(above));
    const auto handOver = [&](double distance)
    { return distance >= taper ? 0.0 : 0.5 * (1.0 + std::cos(kPi * distance / taper)); };

    std::vector<double> bridged(last - first + 1);
    std::vector<double> middle(last - first + 1);
    double area = 0.0;
    double middleSum = 0.0;
    for (std::size_t k = first; k <= last; ++k)
    {
        const double p = static_cast<double>(k);
        const double fromBelow = handOver(p - static_cast<double>(below));
        const double fromAbove = handOver(static_cast<double>(above) - p);
        bridged[k - first] = line.at(p) + offBelow * fromBelow + offAbove * fromAbove;
        middle[k - first] = 1.0 - fromBelow - fromAbove;
        area += bridged[k - first];
        middleSum += middle[k - first];
    }
    // Trapezoids from below to above: the inner entries count whole, the two ends half.
    const double oldArea = integral[above] - integral[below];
    const double newArea = (area + 0.5 * (deviation[below] + deviation[above])) * delta;
    const double lift = (oldArea - newArea) / (middleSum * delta);

    for (std::size_t k = first; k <= last; ++k)
    {
        deviation[k] = bridged[k - first] + lift * middle[k - first];
        integral[k] = integral[k - 1] + (deviation[k] + deviation[k - 1]) * 0.5 * delta;
    }
}

// The last steps of every bake: remove the offset at 0 in so that silence passes unchanged, smooth with the
// binomial five-tap kernel (1 4 6 4 1)/16 (the two entries at each end keep their values), integrate with
// the trapezoidal rule, and bridge the entries around 0 in.
inline void finish(std::vector<double>& deviation, std::vector<double>& integral, double range, double delta)
{
    const double offset = lookup(deviation, range, delta, 0.0);
    for (double& d : deviation)
        d -= offset;

    const std::vector<double> d = deviation;
    for (std::size_t k = 2; k + 2 < d.size(); ++k)
        deviation[k] = (d[k - 2] + 4.0 * d[k - 1] + 6.0 * d[k] + 4.0 * d[k + 1] + d[k + 2]) * 0.0625;

    integral.assign(deviation.size(), 0.0);
    for (std::size_t k = 1; k < deviation.size(); ++k)
        integral[k] = integral[k - 1] + (deviation[k] + deviation[k - 1]) * 0.5 * delta;

    bridgeThroughZero(deviation, integral, range, delta);
}

} // namespace curvetable
} // namespace omvipccn
