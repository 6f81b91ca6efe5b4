#pragma once

#include "circuit/PccnOpAmpBaked.h"
#include "dsp/Biquad.h"
#include "dsp/Oversampler.h"

#include <array>
#include <cstddef>

namespace omvitz
{

// Taps of the 2x resampler, built at compile time from the stored first half of the prototype.
namespace eqtaps
{
constexpr std::array<float, 46> half = {
    -9.95226874e-05f, 0.000223837545f, -7.16941431e-05f, -0.000241250367f, 0.000139792886f,  0.000360048143f,
    -0.000262767862f, -0.00050758163f, 0.000455793401f,  0.000692832808f,  -0.000725587015f, -0.000910209259f,
    0.00109714945f,   0.00116480177f,  -0.00158857182f,  -0.00145221967f,  0.00222816831f,   0.00177269615f,
    -0.00304328487f,  -0.00212096632f, 0.00407012878f,   0.00249329605f,   -0.00534989452f,  -0.00288265781f,
    0.00693693152f,   0.00328213419f,  -0.00890185218f,  -0.00368288718f,  0.0113450577f,    0.00407612091f,
    -0.0144158686f,   -0.00445235893f, 0.0183539428f,    0.00480221445f,   -0.023572119f,    -0.00511631044f,
    0.0308530219f,    0.0053862487f,   -0.0418810621f,   -0.00560483057f,  0.0610525943f,    0.00576540222f,
    -0.104519792f,    -0.00586363394f, 0.317778975f,     0.505896866f};

constexpr std::array<float, 91> full()
{
    std::array<float, 91> h{};
    for (std::size_t i = 0; i < 46; ++i)
    {
        h[i] = half[i];
        h[90 - i] = half[i];
    }
    return h;
}

// Every second tap of 2 h, starting at offset.
template<std::size_t Taps> constexpr std::array<float, Taps> phase(std::size_t offset)
{
    const std::array<float, 91> h = full();
    std::array<float, Taps> p{};
    for (std::size_t j = 0; j < Taps; ++j)
        p[j] = 2.0f * h[2 * j + offset];
    return p;
}

// The prototype without its first tap, followed by zeros up to Span entries.
template<std::size_t Span> constexpr std::array<float, Span> olderTaps()
{
    const std::array<float, 91> h = full();
    std::array<float, Span> p{};
    for (std::size_t i = 1; i < 91; ++i)
        p[i - 1] = h[i];
    return p;
}

// The taps from the second on (the first is left out), followed by zeros up to Span entries.
template<std::size_t Span, std::size_t Taps>
constexpr std::array<float, Span> paddedWithoutFirst(const std::array<float, Taps>& t)
{
    std::array<float, Span> p{};
    for (std::size_t j = 1; j < Taps; ++j)
        p[j - 1] = t[j];
    return p;
}
} // namespace eqtaps

// Four-band equaliser (LF, LMF, HMF, HF in series). Each band is a second-order section followed by an
// NE5534 follower stage; the chain runs at twice the host rate between a polyphase interpolator and a
// decimator that share one 91-tap linear-phase prototype, so the signal is delayed by exactly
// latencySamples host samples.
class TzEq
{
public:
    static constexpr int latencySamples = 45;

    static constexpr std::size_t prototypeTaps = 91;
    static constexpr std::size_t phase0Taps = 46; // even prototype taps
    static constexpr std::size_t phase1Taps = 45; // odd prototype taps

    // First half of the resampling prototype h[0] ... h[45] (h[45] is the centre, h[90 - i] = h[i]), the
    // whole prototype (the decimator) and the interpolator's two polyphase components of 2 h.
    static constexpr std::array<float, 46> prototypeHalf = eqtaps::half;
    static constexpr std::array<float, prototypeTaps> prototype = eqtaps::full();
    static constexpr std::array<float, phase0Taps> phase0 = eqtaps::phase<phase0Taps>(0);
    static constexpr std::array<float, phase1Taps> phase1 = eqtaps::phase<phase1Taps>(1);

    struct Band
    {
        int type = 1; // 0 low shelf, 1 bell, 2 high shelf
        float freqHz = 1000.0f;
        float gainDb = 0.0f;
        float q = 0.71f;

        bool operator==(const Band& o) const
        {
            return type == o.type && freqHz == o.freqHz && gainDb == o.gainDb && q == o.q;
        }
    };

    // Each band's second-order section: transposed direct form II, double precision, a0 = 1.
    using Section = Biquad;

    // Coefficients of one band design (a0 = 1).
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    // The band designs, each for a gain in dB, an effective Q and a centre or corner f0 (Hz) at rate. Each
    // reports whether it completed with finite coefficients and writes c only then. recomputeBand tries
    // the three bells in the order given.
    // Peaking filter with prescribed Nyquist gain (Orfanidis), band edges at the geometric-mean gain.
    static bool designBellNyquist(double gainDb, double qe, double f0, double rate, Coefficients& c);
    // Matched peaking filter: impulse-invariant poles, zeros matched to the analogue bell.
    static bool designBellMatched(double gainDb, double qe, double f0, double rate, Coefficients& c);
    // Audio EQ Cookbook bell; completes for any finite arguments that keep a0 away from 0.
    static bool designBellCookbook(double gainDb, double qe, double f0, double rate, Coefficients& c);
    // Audio EQ Cookbook shelves (highShelf false: low shelf).
    static bool designShelf(bool highShelf, double gainDb, double qe, double f0, double rate,
                            Coefficients& c);

    // rate = 2 * hostSampleRate; configures the stages, clears every state and designs all four bands.
    void prepare(double hostSampleRate);
    // The same for a strip that already runs oversampled at sampleRate: the chain still runs at twice the
    // rate it is fed, but inside a short half-band doubler, since the signal it takes is already far below
    // half that rate.
    void prepareOversampled(double sampleRate);
    // The delay of processBlock in samples at the rate it is fed.
    int delaySamples() const { return ownResampler ? latencySamples : Oversampler::equaliserDelay; }
    // Designs the band's section from its settings and rate; the section's states are left as they are.
    void recomputeBand(int band);
    // New settings for a band, designed only when they differ from the band's present ones.
    void setBand(int band, const Band& settings);
    // One host-rate sample in, one out, latencySamples later.
    float processSample(float x);
    // A block of host-rate samples, in place; each gives what processSample would. The samples come and go
    // in double precision; the resampler's memory keeps them in single precision. The chain takes a pass of
    // samples at a time, a stage (or two bands together) over the whole pass before the next.
    void processBlock(double* x, int numSamples);
    // Two equalisers side by side, a block each, their bands' sections and stages in two-lane arithmetic;
    // each gives exactly what its processBlock gives.
    static void processPairBlock(TzEq& a, TzEq& b, double* xa, double* xb, int numSamples);

    // The most host-rate samples one pass through the chain takes; longer blocks are taken in pieces.
    static constexpr int maxPass = 256;
    // How far the second of two bands run side by side trails the first, in samples at the chain's rate.
    static constexpr int bandLag = 8;

    std::array<omvipccn::PccnOpAmpBaked, 4> stages;
    double rate = 96000.0;
    bool ownResampler = true; // the 91-tap resampler, else the short doubler
    RateDoubler shortDoubler;
    float qScale = 0.7f;
    std::array<Band, 4> bands;
    std::array<Section, 4> sections;

    // The resampler's memories, newest sample first and older ones above it, so that the window of samples
    // before any one is contiguous. A pass writes its samples below the kept history (the first maxPass
    // entries of upHistory, 2 maxPass of downHistory), runs every dot product over them and then moves the
    // newest span up to where the history is kept. The dot products read whole blocks of eight, windows of
    // upSpan and downSpan samples whose last taps are 0.
    static constexpr std::size_t upSpan = 48;
    static constexpr std::size_t downSpan = 96;
    static constexpr std::size_t upKept = maxPass;       // where the kept history starts
    static constexpr std::size_t downKept = 2 * maxPass; // likewise, at twice the rate
    std::array<float, upKept + upSpan> upHistory{};
    std::array<float, downKept + downSpan> downHistory{};

private:
    // Each polyphase component without its first tap: the interpolator's sum over the samples already
    // there, ready before the newest sample arrives, which then takes its one tap.
    static constexpr std::array<float, upSpan> olderPhase0Span = eqtaps::paddedWithoutFirst<upSpan>(phase0);
    static constexpr std::array<float, upSpan> olderPhase1Span = eqtaps::paddedWithoutFirst<upSpan>(phase1);
    // h[1] ... h[90]: the decimator's taps for every 2x-rate sample but the newest.
    static constexpr std::array<float, downSpan> olderSpan = eqtaps::olderTaps<downSpan>();

    // One pass of at most maxPass samples: interpolate into up, run the bands, decimate back into x.
    void interpolate(const double* x, double* up, int numSamples);
    // Each resampler's work as AVX2 code and as generic code, chosen as widelanes says.
    [[gnu::target("avx2")]] void interpolateWide(const double* x, double* up, int numSamples);
    void interpolateGeneric(const double* x, double* up, int numSamples);
    [[gnu::always_inline]] void interpolateBody(const double* x, double* up, int numSamples);
    void runBands(double* up, int numUpSamples);
    bool allStagesPlay();
    void runTwoBands(std::size_t first, double* up, int numUpSamples);
    static void runBandsPair(TzEq& a, TzEq& b, double* upA, double* upB, int numUpSamples);
    void decimate(const double* up, double* x, int numSamples);
    [[gnu::target("avx2")]] void decimateWide(const double* up, double* x, int numSamples);
    void decimateGeneric(const double* up, double* x, int numSamples);
    [[gnu::always_inline]] void decimateBody(const double* up, double* x, int numSamples);
    void prepareChain(double chainRate);
    void toChainRate(const double* x, double* up, int numSamples);
    void fromChainRate(const double* up, double* x, int numSamples);
};

} // namespace omvitz
