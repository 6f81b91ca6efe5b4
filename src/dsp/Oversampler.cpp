#include "dsp/Oversampler.h"

#include "dsp/Dot.h"
#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace omvitz
{
namespace
{
std::size_t wholeBlocks(std::size_t n)
{
    return (n + dotBlock - 1) / dotBlock * dotBlock;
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
        // Zero at every even distance from the centre but the centre itself: a half-band filter.
        const bool evenOffCentre = t != 0.0 && std::fmod(t, 2.0) == 0.0;
        const double sinc = t == 0.0 ? 0.5 : evenOffCentre ? 0.0 : std::sin(0.5 * pi * t) / (pi * t);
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

// With the centre at c, the interpolator's phase holding it (even c: the earlier sample of each pair) has no
// other tap; the other phase's taps are 2 h[2 j + 1] (even c) or 2 h[2 j] (odd c). The decimator's output
// for pair i, with e and o the earlier and later samples of each pair, is the sum of h[k] over the samples
// k back from e[i]: the taps an odd distance from the centre fall on o (even c: o[i - 1 - j] by h[2 j + 1])
// or on e (odd c: e[i - j] by h[2 j]), the centre on the other parity's sample c back.
void RateDoubler::setPrototype(const float* h, std::size_t count)
{
    count = std::min(count, maxTaps - 1);
    const std::size_t centre = (count - 1) / 2;
    const bool oddCentre = centre % 2 == 1;
    sideTaps.fill(0.0f);
    downSideTaps.fill(0.0f);
    for (std::size_t k = oddCentre ? 0 : 1, j = 0; k < count; k += 2, ++j)
    {
        sideTaps[j] = 2.0f * h[k];
        downSideTaps[j] = h[k];
    }
    centreIsLater = oddCentre;
    centreTap = 2.0f * h[centre];
    centreDelay = centre / 2;
    downCentreTap = h[centre];
    downCentreDelay = oddCentre ? (centre - 1) / 2 : centre / 2;
    phaseSpan = wholeBlocks(std::max((count + 1) / 2, downCentreDelay + 1));
    clear();
}

void RateDoubler::clear()
{
    upHistory = earlier = later = History{};
}

void RateDoubler::History::keep(int n, std::size_t span)
{
    std::memmove(kept(), kept() - n, span * sizeof(float));
}

void RateDoubler::up(const float* x, float* out, int n)
{
    for (int done = 0; done < n; done += maxRun)
        upRun(x + done, out + 2 * done, std::min(maxRun, n - done));
}

void RateDoubler::down(const float* x, float* out, int n)
{
    for (int done = 0; done < n; done += maxRun)
        downRun(x + 2 * done, out + done, std::min(maxRun, n - done));
}

void RateDoubler::upRun(const float* x, float* out, int n)
{
    upHistory.take(x, 1, n);
    if (widelanes::inUse())
        upWide(out, n);
    else
        upGeneric(out, n);
    upHistory.keep(n, phaseSpan);
}

void RateDoubler::downRun(const float* x, float* out, int n)
{
    earlier.take(x, 2, n);
    later.take(x + 1, 2, n);
    if (widelanes::inUse())
        downWide(out, n);
    else
        downGeneric(out, n);
    earlier.keep(n, phaseSpan);
    later.keep(n, phaseSpan);
}

inline void RateDoubler::upBody(float* out, int n)
{
    const std::size_t side = centreIsLater ? 0 : 1;
    for (int i = 0; i < n; ++i)
    {
        const float* window = upHistory.from(i);
        out[2 * i + side] = dot(sideTaps.data(), window, phaseSpan);
        out[2 * i + 1 - side] = centreTap * window[centreDelay];
    }
}

void RateDoubler::upWide(float* out, int n)
{
    upBody(out, n);
}

void RateDoubler::upGeneric(float* out, int n)
{
    upBody(out, n);
}

inline void RateDoubler::downBody(float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // The later samples up to the pair before this one: o[i - 1 - j].
        const float* laterBefore = later.from(i - 1);
        // Odd centre: the side taps on e[i - j], the centre on o[i - 1 - (c - 1) / 2]; even centre: the side
        // taps on o[i - 1 - j], the centre on e[i - c / 2].
        out[i] = centreIsLater ? dot(downSideTaps.data(), earlier.from(i), phaseSpan) +
                                     downCentreTap * laterBefore[downCentreDelay]
                               : dot(downSideTaps.data(), laterBefore, phaseSpan) +
                                     downCentreTap * earlier.from(i)[downCentreDelay];
    }
}

void RateDoubler::downWide(float* out, int n)
{
    downBody(out, n);
}

void RateDoubler::downGeneric(float* out, int n)
{
    downBody(out, n);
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
