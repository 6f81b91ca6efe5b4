#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{
namespace
{
constexpr std::size_t blockLanes = 8;

// n is a whole number of blocks of eight; eight interleaved partial sums so that the sum runs as vector code.
float dot(const float* a, const float* b, std::size_t n)
{
    float partial[blockLanes] = {};
    for (std::size_t i = 0; i < n; i += blockLanes)
        for (std::size_t k = 0; k < blockLanes; ++k)
            partial[k] += a[i + k] * b[i + k];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
           ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

std::size_t wholeBlocks(std::size_t n)
{
    return (n + blockLanes - 1) / blockLanes * blockLanes;
}

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// A half-band low-pass (cut-off at a quarter of the rate it runs at) of `count` taps: a sinc under a
// Kaiser window of shape beta, scaled to unity gain at DC.
template<std::size_t Count> std::array<float, Count> halfBand(double beta)
{
    constexpr double pi = 3.141592653589793;
    std::array<double, Count> h{};
    const double centre = 0.5 * static_cast<double>(Count - 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < Count; ++i)
    {
        const double t = static_cast<double>(i) - centre;
        const double sinc = t == 0.0 ? 0.5 : std::sin(0.5 * pi * t) / (pi * t);
        const double r = t / centre;
        h[i] = sinc * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
        sum += h[i];
    }
    std::array<float, Count> out{};
    for (std::size_t i = 0; i < Count; ++i)
        out[i] = static_cast<float>(h[i] / sum);
    return out;
}

// A Kaiser shape of 9 keeps the stop bands about 90 dB down; the 2x doubler's transition lies between
// about 20 and 28 kHz at 48 kHz.
constexpr double kaiserShape = 9.0;
using P = HalfBandPrototypes;
static_assert((P::twoTimesTaps - 1) / 2 + (P::shortTaps - 1) / 4 == Oversampler::latencySamples,
              "2x: the doublers' delay makes up the latency");
static_assert((P::fourTimesFirstTaps - 1) / 2 + (P::fourTimesSecondTaps - 1) / 4 + (P::shortTaps - 1) / 8 ==
                  Oversampler::latencySamples,
              "4x: the doublers' delay makes up the latency");
static_assert((P::shortTaps - 1) % 8 == 0, "the short doubler's delay is whole host samples at 4x");
} // namespace

const HalfBandPrototypes& halfBandPrototypes()
{
    static const HalfBandPrototypes prototypes{
        halfBand<P::twoTimesTaps>(kaiserShape), halfBand<P::fourTimesFirstTaps>(kaiserShape),
        halfBand<P::fourTimesSecondTaps>(kaiserShape), halfBand<P::shortTaps>(kaiserShape)};
    return prototypes;
}

void RateDoubler::setPrototype(const float* h, std::size_t count)
{
    count = std::min(count, maxTaps - 1);
    taps.fill(0.0f);
    phase0.fill(0.0f);
    phase1.fill(0.0f);
    for (std::size_t i = 0; i < count; ++i)
    {
        taps[i] = h[i];
        (i % 2 == 0 ? phase0 : phase1)[i / 2] = 2.0f * h[i];
    }
    span = wholeBlocks(count);
    phaseSpan = wholeBlocks((count + 1) / 2);
    clear();
}

void RateDoubler::clear()
{
    upHistory.fill(0.0f);
    downHistory.fill(0.0f);
    upAt = downAt = 0;
}

void RateDoubler::pushUp(float x)
{
    upAt = (upAt == 0 ? phaseSpan : upAt) - 1;
    upHistory[upAt] = upHistory[upAt + phaseSpan] = x;
}

void RateDoubler::pushDown(float x)
{
    downAt = (downAt == 0 ? span : downAt) - 1;
    downHistory[downAt] = downHistory[downAt + span] = x;
}

void RateDoubler::up(const float* x, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        pushUp(x[i]);
        const float* window = upHistory.data() + upAt;
        out[2 * i] = dot(phase0.data(), window, phaseSpan);
        out[2 * i + 1] = dot(phase1.data(), window, phaseSpan);
    }
}

void RateDoubler::down(const float* x, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        pushDown(x[2 * i]);
        out[i] = dot(taps.data(), downHistory.data() + downAt, span);
        pushDown(x[2 * i + 1]);
    }
}

void Oversampler::setFactor(int newFactor)
{
    current = validFactor(newFactor);
    const HalfBandPrototypes& p = halfBandPrototypes();
    if (current == 2)
        first.setPrototype(p.twoTimes);
    if (current == 4)
    {
        first.setPrototype(p.fourTimesFirst);
        second.setPrototype(p.fourTimesSecond);
    }
    clear();
}

void Oversampler::clear()
{
    first.clear();
    second.clear();
}

void Oversampler::up(const float* x, float* out, int n)
{
    if (current == 1)
        std::copy(x, x + n, out);
    else if (current == 2)
        first.up(x, out, n);
    else
    {
        first.up(x, middle.data(), n);
        second.up(middle.data(), out, 2 * n);
    }
}

void Oversampler::down(const float* x, float* out, int n)
{
    if (current == 1)
        std::copy(x, x + n, out);
    else if (current == 2)
        first.down(x, out, n);
    else
    {
        second.down(x, middle.data(), 2 * n);
        first.down(middle.data(), out, n);
    }
}

} // namespace omvitz
