#include "dsp/Oversampler.h"

#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace omvitz
{
namespace
{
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

namespace
{
// Eight floats (four in generic code) worked on together.
using Floats8 = float __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));

// Lanes read from and written to floats anywhere in memory, whatever their alignment.
template<class Lanes> [[gnu::always_inline]] inline Lanes lanesAt(const float* x)
{
    Lanes v;
    std::memcpy(&v, x, sizeof v);
    return v;
}
template<class Lanes> [[gnu::always_inline]] inline void putLanes(float* out, Lanes v)
{
    std::memcpy(out, &v, sizeof v);
}

// out[i] = sum over j of taps[j] x[i - j], for i from 0 to n rounded up to a whole number of groups (out has
// room for them, and x's samples up to there can be read). Every output's sum is taken tap by tap in order,
// the outputs side by side in the lanes of several vectors at once: the same sums in lanes of any width.
template<class Lanes>
[[gnu::always_inline]] inline void slidingSums(const float* taps, int count, const float* x, float* out,
                                               int n)
{
    constexpr int width = sizeof(Lanes) / sizeof(float);
    constexpr int vectors = 4;
    constexpr int group = width * vectors;
    for (int first = 0; first < n; first += group)
    {
        Lanes sum[vectors];
        for (int v = 0; v < vectors; ++v)
            sum[v] = taps[0] * lanesAt<Lanes>(x + first + v * width);
        for (int j = 1; j < count; ++j)
        {
            const float tap = taps[j];
            for (int v = 0; v < vectors; ++v)
                sum[v] += tap * lanesAt<Lanes>(x + first + v * width - j);
        }
        for (int v = 0; v < vectors; ++v)
            putLanes(out + first + v * width, sum[v]);
    }
}
static_assert(RateDoubler::maxRun % 32 == 0, "runs of whole groups of sums");
} // namespace

// With the centre at c, the interpolator's phase holding it (even c: the earlier sample of each pair) has no
// other tap; the other phase's taps are 2 h[2 j + 1] (even c) or 2 h[2 j] (odd c). The decimator's output
// for pair i, with e and o the earlier and later samples of each pair, is the sum of h[k] over the samples
// k back from e[i]: the taps an odd distance from the centre fall on o (even c: o[i - 1 - j] by h[2 j + 1])
// or on e (odd c: e[i - j] by h[2 j]), the centre on the other parity's sample c back.
void RateDoubler::setPrototype(const float* h, std::size_t count)
{
    count = std::min(count, maxTaps);
    const std::size_t centre = (count - 1) / 2;
    const bool oddCentre = centre % 2 == 1;
    sideTaps.fill(0.0f);
    downSideTaps.fill(0.0f);
    sideCount = 0;
    for (std::size_t k = oddCentre ? 0 : 1; k < count; k += 2, ++sideCount)
    {
        sideTaps[static_cast<std::size_t>(sideCount)] = 2.0f * h[k];
        downSideTaps[static_cast<std::size_t>(sideCount)] = h[k];
    }
    centreIsLater = oddCentre;
    centreTap = 2.0f * h[centre];
    centreDelay = static_cast<int>(centre / 2);
    downCentreTap = h[centre];
    downCentreDelay = static_cast<int>(oddCentre ? (centre - 1) / 2 : centre / 2);
    clear();
}

void RateDoubler::clear()
{
    upHistory = earlier = later = History{};
}

void RateDoubler::History::keep(int n)
{
    std::memmove(samples.data(), run() + n - maxPhaseTaps, maxPhaseTaps * sizeof(float));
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
    upHistory.keep(n);
}

void RateDoubler::downRun(const float* x, float* out, int n)
{
    earlier.take(x, 2, n);
    later.take(x + 1, 2, n);
    if (widelanes::inUse())
        downWide(out, n);
    else
        downGeneric(out, n);
    earlier.keep(n);
    later.keep(n);
}

template<class Lanes> inline void RateDoubler::upBody(float* out, int n)
{
    const float* x = upHistory.run();
    std::array<float, maxRun> side;
    slidingSums<Lanes>(sideTaps.data(), sideCount, x, side.data(), n);
    const int sideAt = centreIsLater ? 0 : 1;
    for (int i = 0; i < n; ++i)
    {
        out[2 * i + sideAt] = side[static_cast<std::size_t>(i)];
        out[2 * i + 1 - sideAt] = centreTap * x[i - centreDelay];
    }
}

void RateDoubler::upWide(float* out, int n)
{
    upBody<Floats8>(out, n);
}

void RateDoubler::upGeneric(float* out, int n)
{
    upBody<Floats4>(out, n);
}

// Odd centre: the side taps on e[i - j], the centre on o[i - 1 - (c - 1) / 2]; even centre: the side taps on
// o[i - 1 - j], the centre on e[i - c / 2].
template<class Lanes> inline void RateDoubler::downBody(float* out, int n)
{
    const float* e = earlier.run();
    const float* o = later.run();
    std::array<float, maxRun> sums;
    if (centreIsLater)
    {
        slidingSums<Lanes>(downSideTaps.data(), sideCount, e, sums.data(), n);
        for (int i = 0; i < n; ++i)
            out[i] = sums[static_cast<std::size_t>(i)] + downCentreTap * o[i - 1 - downCentreDelay];
    }
    else
    {
        slidingSums<Lanes>(downSideTaps.data(), sideCount, o - 1, sums.data(), n);
        for (int i = 0; i < n; ++i)
            out[i] = sums[static_cast<std::size_t>(i)] + downCentreTap * e[i - downCentreDelay];
    }
}

void RateDoubler::downWide(float* out, int n)
{
    downBody<Floats8>(out, n);
}

void RateDoubler::downGeneric(float* out, int n)
{
    downBody<Floats4>(out, n);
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
