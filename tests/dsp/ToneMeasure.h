#pragma once

// A sine through the channel strip and what the strip adds to it that is not the tone: the energy between
// 400 Hz and 20 kHz outside the tone and its harmonics, relative to the tone, read from a windowed FFT.
// Harmonics that a clipping stage makes above half the rate fold back between them as inharmonic tones;
// this figure counts them.

#include "dsp/TZParams.h"
#include "dsp/TzChannelStrip.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tonemeasure
{

constexpr double pi = 3.141592653589793;
constexpr double bandLowHz = 400.0;
constexpr double bandHighHz = 20000.0;
// Seconds the strip runs before the analysed stretch: the output DC blocker, the output tilt and the
// supply's slow states settle.
constexpr double settleSeconds = 0.5;
// The analysed stretch is about 1.4 s at any rate: 2^16 samples at 48 kHz.
constexpr double analysedSeconds = 65536.0 / 48000.0;
// Bins on either side of a harmonic's own that still belong to it: the window's main lobe is four bins
// wide on each side, its skirt reaches a few more.
constexpr int harmonicHalfWidth = 10;

// In-place radix-2 FFT; the length is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> turn = std::polar(1.0, -2.0 * pi / static_cast<double>(len));
        for (std::size_t start = 0; start < n; start += len)
        {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> even = a[start + k];
                const std::complex<double> odd = a[start + k + len / 2] * w;
                a[start + k] = even + odd;
                a[start + k + len / 2] = even - odd;
                w *= turn;
            }
        }
    }
}

// Seven-term Blackman-Harris window: side lobes below -180 dB, so that the tone's skirt stays far below
// anything measured.
inline double window(std::size_t i, std::size_t n)
{
    static constexpr double a[] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                   0.01081174209837, -0.00077658482522, 0.00001388721735};
    const double x = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
    double w = 0.0;
    for (int k = 0; k < 7; ++k)
        w += a[k] * std::cos(k * x);
    return w;
}

inline std::size_t powerOfTwoAtLeast(double n)
{
    std::size_t p = 1;
    while (static_cast<double>(p) < n)
        p <<= 1;
    return p;
}

// The strip's output for a sine of `amplitude` (full scale 1) at `toneHz`, after the settling time; the
// analysed stretch only.
inline std::vector<float> render(omvitz::TzChannelStrip& strip, double rate, double toneHz, double amplitude,
                                 std::size_t analysed)
{
    const auto settle = static_cast<std::size_t>(settleSeconds * rate);
    std::vector<float> x(settle + analysed);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * toneHz * static_cast<double>(i) / rate));
    constexpr int block = 512;
    for (std::size_t done = 0; done < x.size(); done += block)
        strip.processBlock(x.data() + done, nullptr,
                           static_cast<int>(std::min<std::size_t>(block, x.size() - done)));
    return {x.begin() + static_cast<std::ptrdiff_t>(settle), x.end()};
}

// Energy in 400 Hz .. 20 kHz outside the tone and its harmonics, in dB relative to the tone's.
inline double inharmonicDb(const std::vector<float>& y, double rate, double toneHz)
{
    const std::size_t n = y.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = y[i] * window(i, n);
    fft(a);
    const double binHz = rate / static_cast<double>(n);
    const auto nearHarmonic = [&](std::size_t bin)
    {
        const double f = static_cast<double>(bin) * binHz;
        const double k = std::round(f / toneHz);
        return k >= 1.0 && std::fabs(f - k * toneHz) <= harmonicHalfWidth * binHz;
    };
    const auto toneBin = static_cast<std::size_t>(std::lround(toneHz / binHz));
    double tone = 0.0, rest = 0.0;
    for (std::size_t bin = 1; bin < n / 2; ++bin)
    {
        const double f = static_cast<double>(bin) * binHz;
        const double e = std::norm(a[bin]);
        if (bin + harmonicHalfWidth >= toneBin && bin <= toneBin + harmonicHalfWidth)
            tone += e;
        else if (f >= bandLowHz && f <= bandHighHz && !nearHarmonic(bin))
            rest += e;
    }
    return 10.0 * std::log10(rest / tone);
}

// Settings and tones that drive the stages that can clip, each with the figure the strip gave at 48 kHz
// before it could oversample. Tones sit a little off round figures so that folded harmonics do not land on
// harmonics.
struct DrivenCase
{
    const char* name;
    bool mic;
    float gainDb, hfDb, faderDb, trimDb;
    double toneHz, dbfs, todayDb;

    omvitz::TZParams params() const
    {
        omvitz::TZParams p;
        p.lineSelected = !mic;
        (mic ? p.micGainDb : p.lineGainDb) = gainDb;
        p.hiGainDb = hfDb;
        p.faderDb = faderDb;
        p.outTrimDb = trimDb;
        return p;
    }
};

inline constexpr std::array<DrivenCase, 8> drivenCases{{
    {"mic 60 dB, 1 kHz", true, 60, 0, 0, 0, 997, -18, -49.2},
    {"mic 60 dB, 5 kHz", true, 60, 0, 0, 0, 5003, -18, -30.2},
    {"mic 60 dB, 10 kHz", true, 60, 0, 0, 0, 10007, -18, -13.3},
    {"mic 70 dB, 5 kHz", true, 70, 0, 0, 0, 5003, -18, -15.9},
    {"mic 70 dB, 10 kHz", true, 70, 0, 0, 0, 10007, -18, -7.9},
    {"line +18, HF +16, 10 kHz", false, 18, 16, 0, 0, 10007, -6, -25.9},
    {"line +18, fader +10, trim +20, 5 kHz", false, 18, 0, 10, 20, 5003, -6, -29.5},
    {"line +18, fader +10, trim +20, 10 kHz", false, 18, 0, 10, 20, 10007, -6, -12.5},
}};

// The targets: the recommended mode at least this far below 1x, and 4x within this of the strip run at four
// times the rate.
constexpr double lowerByDb = 20.0;
constexpr double withinDb = 6.0;

// A strip prepared at `rate` with `p`, oversampling by `factor`, measured on a tone at `dbfs`.
inline double measure(const omvitz::TZParams& p, double rate, int factor, double toneHz, double dbfs)
{
    auto strip = std::make_unique<omvitz::TzChannelStrip>();
    strip->setOversampling(factor);
    strip->prepare(rate);
    strip->applyParams(p);
    const std::size_t analysed = powerOfTwoAtLeast(analysedSeconds * rate);
    return inharmonicDb(render(*strip, rate, toneHz, std::pow(10.0, dbfs / 20.0), analysed), rate, toneHz);
}

} // namespace tonemeasure
