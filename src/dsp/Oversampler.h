#pragma once

#include <array>
#include <cstddef>

namespace omvitz
{

// One step of twice the rate, up and down, with one linear-phase half-band prototype h of odd length (every
// tap an even distance from the centre but the centre itself is zero): the interpolator zero-stuffs its
// input and filters it by 2 h, the decimator filters by h and keeps the earlier sample of each pair.
// Together they delay by taps - 1 samples at the higher rate. Half the taps being zero, each output of the
// interpolator's centre phase is one input scaled, and the decimator's sum runs over the samples of one
// parity, with the centre tap taking one sample of the other.
class RateDoubler
{
public:
    static constexpr std::size_t maxTaps = 95;
    static constexpr std::size_t maxPhaseTaps = (maxTaps + 1) / 2;

    // The prototype, `count` taps (odd, at most maxTaps); clears the memories.
    void setPrototype(const float* h, std::size_t count);
    template<std::size_t Count> void setPrototype(const std::array<float, Count>& h)
    {
        static_assert(Count % 2 == 1 && Count <= maxTaps, "an odd prototype that fits");
        setPrototype(h.data(), Count);
    }
    void clear();

    // n samples in, 2 n out.
    void up(const float* x, float* out, int n);
    // 2 n samples in, n out.
    void down(const float* x, float* out, int n);

    // The most samples a run takes (of the input going up, of each parity going down).
    static constexpr int maxRun = 256;

private:
    // The polyphase component of 2 h without the centre (the centre's component is that tap alone, `delay`
    // inputs back), and whether it gives the later sample of each pair.
    std::array<float, maxPhaseTaps> sideTaps{};
    int sideCount = 0;
    float centreTap = 0.0f; // 2 h at the centre
    int centreDelay = 0;
    bool centreIsLater = false;
    // For the decimator: the taps of h on the samples of the parity without the centre, newest first, and
    // the centre tap with the place of its sample among the other parity's.
    std::array<float, maxPhaseTaps> downSideTaps{};
    float downCentreTap = 0.0f;
    int downCentreDelay = 0;

    // The work as AVX2 code and as generic code, chosen as widelanes says; the same sums either way.
    [[gnu::target("avx2")]] void upWide(float* out, int n);
    void upGeneric(float* out, int n);
    template<class Lanes> [[gnu::always_inline]] void upBody(float* out, int n);
    [[gnu::target("avx2")]] void downWide(float* out, int n);
    void downGeneric(float* out, int n);
    template<class Lanes> [[gnu::always_inline]] void downBody(float* out, int n);

    // A memory in time order: the samples kept from the runs before, then a run's own, so that the window
    // of samples before any one is contiguous. A run is written whole before any output is worked out (a wide
    // read straight after narrow writes to the same place would wait for them).
    struct History
    {
        std::array<float, maxPhaseTaps + maxRun> samples{};
        // run()[i]: the run's sample i; run()[-1 - j]: the sample j + 1 before the run.
        float* run() { return samples.data() + maxPhaseTaps; }
        // The run's samples, every stride-th of x, n of them (at most maxRun).
        void take(const float* x, int stride, int n)
        {
            for (int i = 0; i < n; ++i)
                run()[i] = x[i * stride];
        }
        // After the run of n samples: its newest ones kept for the next.
        void keep(int n);
    };
    void upRun(const float* x, float* out, int n);
    void downRun(const float* x, float* out, int n);
    History upHistory, earlier, later;
};

// Half-band prototypes (cut-off at a quarter of the higher rate): sincs under a Kaiser window, built once per
// process. Their lengths share out the 45 host samples that the equaliser's own 2x resampler takes at 1x
// (its 91-tap prototype delays by (91 - 1) / 2), so that the strip's latency is the same in every mode:
// at 2x the strip's doubler takes (79 - 1) / 2 = 39 and the equaliser's short doubler, inside it, 24 / 4 = 6;
// at 4x the two doublers take (71 - 1) / 2 + (29 - 1) / 4 = 35 + 7 and the equaliser's 24 / 8 = 3.
struct HalfBandPrototypes
{
    static constexpr std::size_t twoTimesTaps = 79;
    static constexpr std::size_t fourTimesFirstTaps = 71;
    static constexpr std::size_t fourTimesSecondTaps = 29;
    static constexpr std::size_t shortTaps = 25;

    std::array<float, twoTimesTaps> twoTimes;
    std::array<float, fourTimesFirstTaps> fourTimesFirst;
    std::array<float, fourTimesSecondTaps> fourTimesSecond;
    // For a signal already oversampled, whose content stays far below the doubler's cut-off.
    std::array<float, shortTaps> shortDoubler;
};
const HalfBandPrototypes& halfBandPrototypes();

// The strip's oversampler: by 1 (nothing), 2 (one rate doubler) or 4 (two). Together with the equaliser's
// short doubler (see HalfBandPrototypes) every factor delays by latencySamples host samples.
class Oversampler
{
public:
    static constexpr int maxFactor = 4;
    static constexpr int latencySamples = 45;
    // The equaliser's delay inside the oversampler, in samples at the oversampled rate.
    static constexpr int equaliserDelay = (HalfBandPrototypes::shortTaps - 1) / 2;
    // The up and down alone delay by the rest, in host samples.
    static constexpr int ownDelay(int factor)
    {
        return factor == 1 ? 0 : latencySamples - equaliserDelay / factor;
    }
    // The most host samples one call of up or down takes.
    static constexpr int maxHostSamples = 128;

    // 1, 2 or 4; anything else is taken as the nearest of them. Clears the memories.
    void setFactor(int newFactor);
    int factor() const { return current; }
    void clear();

    // n host samples in (at most maxHostSamples), n x factor out.
    void up(const float* x, float* out, int n);
    // n x factor samples in, n host samples out.
    void down(const float* x, float* out, int n);

    static int validFactor(int asked) { return asked >= 4 ? 4 : asked >= 2 ? 2 : 1; }

private:
    int current = 1;
    RateDoubler first, second;
    // The middle rate's samples of a 4x pass.
    std::array<float, 2 * maxHostSamples> middle{};
};

} // namespace omvitz
