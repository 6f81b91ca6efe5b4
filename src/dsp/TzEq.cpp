#include "dsp/TzEq.h"

#include "dsp/Dot.h"
#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace omvitz
{

namespace
{
[[gnu::target("avx2")]] void runFourBandsWide(TzEq& eq, double* up, int numUpSamples);

// One band over a run of samples on its own: its section over them (when `filtering`), then its stage. The
// section's and the stage's states are apart, so this gives what taking each sample through both does.
void bandAlone(Biquad& section, omvipccn::PccnOpAmpBaked& stage, bool filtering, double* x, int n)
{
    if (filtering)
        for (int i = 0; i < n; ++i)
            x[i] = section.process(x[i]);
    stage.processBlock(x, n);
}

static_assert(TzEq::upSpan % dotBlock == 0 && TzEq::upSpan >= TzEq::phase0Taps, "interpolator window");
static_assert(TzEq::downSpan % dotBlock == 0 && TzEq::downSpan >= TzEq::prototypeTaps, "decimator window");

constexpr double twoPi = 6.283185307179586;

bool allFinite(const TzEq::Coefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
           std::isfinite(c.a2);
}
} // namespace

bool TzEq::designBellNyquist(double gainDb, double qe, double f0, double rate, Coefficients& c)
{
    const double w0 = twoPi * f0 / rate;
    const double g = std::pow(10.0, gainDb / 20.0);
    const double gg = g * g;
    const double dw = w0 / qe;
    const double o = rate / (2.0 * f0);

    // Gain of the analogue bell at the Nyquist frequency.
    const double sqrtG = std::sqrt(g);
    const double far = (1.0 - o * o) * (1.0 - o * o);
    const double numer = (o * sqrtG / qe) * (o * sqrtG / qe) + far;
    const double denom = (o / (sqrtG * qe)) * (o / (sqrtG * qe)) + far;
    const double g1Sq = numer / denom;
    const double g1 = std::sqrt(g1Sq);

    if (g - g1Sq == 0.0 || gg - 1.0 == 0.0 || (g - 1.0) / (g - g1Sq) <= 0.0 ||
        (gg - g1Sq) / (gg - 1.0) <= 0.0)
        return false;

    const double t = std::tan(0.5 * w0);
    const double w2 = std::sqrt((gg - g1Sq) / (gg - 1.0)) * t * t;
    const double dW = (1.0 + std::sqrt((g - 1.0) / (g - g1Sq)) * w2) * std::tan(0.5 * dw);

    if ((g - 1.0) * (g - g1Sq) < 0.0 || (gg - 1.0) * (gg - g1Sq) < 0.0)
        return false;
    const double f = std::fabs(gg - g);
    if (f < 1e-18)
        return false;

    const double cc =
        std::fabs(g - g1Sq) * dW * dW - 2.0 * w2 * (std::fabs(g - g1) - std::sqrt((g - 1.0) * (g - g1Sq)));
    const double d = 2.0 * w2 * (std::fabs(gg - g1) - std::sqrt((gg - 1.0) * (gg - g1Sq)));

    if (cc + d < 0.0)
        return false;
    const double a = std::sqrt((cc + d) / f);
    if (gg * cc + g * d < 0.0)
        return false;
    const double b = std::sqrt((gg * cc + g * d) / f);

    const double den = 1.0 + w2 + a;
    if (std::fabs(den) < 1e-18)
        return false;

    Coefficients out;
    out.b0 = (g1 + w2 + b) / den;
    out.b1 = -2.0 * (g1 - w2) / den;
    out.b2 = (g1 + w2 - b) / den;
    out.a1 = -2.0 * (1.0 - w2) / den;
    out.a2 = (1.0 + w2 - a) / den;
    if (!allFinite(out))
        return false;
    c = out;
    return true;
}

bool TzEq::designBellMatched(double gainDb, double qe, double f0, double rate, Coefficients& c)
{
    const double w0 = twoPi * f0 / rate;
    const double g = std::pow(10.0, gainDb / 20.0);
    const double zeta = 1.0 / (2.0 * std::sqrt(g) * qe);

    // Poles of the analogue bell, mapped by impulse invariance.
    const double decay = std::exp(-zeta * w0);
    const double a1 = zeta <= 1.0 ? -2.0 * decay * std::cos(w0 * std::sqrt(1.0 - zeta * zeta))
                                  : -2.0 * decay * std::cosh(w0 * std::sqrt(zeta * zeta - 1.0));
    const double a2 = std::exp(-2.0 * zeta * w0);

    const double s = std::sin(0.5 * w0);
    const double phi1 = s * s;
    if (phi1 < 1e-12)
        return false;
    const double phi0 = 1.0 - phi1;

    const double aa0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double aa1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double aa2 = -4.0 * a2;

    const double gg = g * g;
    const double r1 = (phi0 * aa0 + phi1 * aa1 + 4.0 * phi0 * phi1 * aa2) * gg;
    const double r2 = (aa1 - aa0 + 4.0 * (phi0 - phi1) * aa2) * gg;

    const double bb0 = aa0;
    const double bb2 = (r1 - phi1 * r2 - bb0) / (4.0 * phi1 * phi1);
    const double bb1 = r2 + bb0 + 4.0 * (phi1 - phi0) * bb2;

    if (bb1 < 0.0)
        return false;
    const double w = 0.5 * (std::sqrt(bb0) + std::sqrt(bb1));
    if (w * w + bb2 < 0.0)
        return false;
    Coefficients out;
    out.b0 = 0.5 * (w + std::sqrt(w * w + bb2));
    if (out.b0 <= 1e-12 || !std::isfinite(out.b0))
        return false;
    out.b1 = 0.5 * (std::sqrt(bb0) - std::sqrt(bb1));
    out.b2 = -bb2 / (4.0 * out.b0);
    out.a1 = a1;
    out.a2 = a2;
    if (!allFinite(out))
        return false;
    c = out;
    return true;
}

bool TzEq::designBellCookbook(double gainDb, double qe, double f0, double rate, Coefficients& c)
{
    const double w0 = twoPi * f0 / rate;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = std::sin(w0) / (2.0 * qe);
    const double cosW = std::cos(w0);
    const double a0 = 1.0 + alpha / a;
    Coefficients out;
    out.b0 = (1.0 + alpha * a) / a0;
    out.b1 = -2.0 * cosW / a0;
    out.b2 = (1.0 - alpha * a) / a0;
    out.a1 = -2.0 * cosW / a0;
    out.a2 = (1.0 - alpha / a) / a0;
    if (!allFinite(out))
        return false;
    c = out;
    return true;
}

bool TzEq::designShelf(bool highShelf, double gainDb, double qe, double f0, double rate, Coefficients& c)
{
    const double w0 = twoPi * f0 / rate;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = std::sin(w0) / (2.0 * qe);
    const double cw = std::cos(w0);
    const double s = 2.0 * std::sqrt(a) * alpha;
    const double ap = a + 1.0;
    const double am = a - 1.0;

    double b0, b1, b2, a0, a1, a2;
    if (highShelf)
    {
        b0 = a * (ap + am * cw + s);
        b1 = -2.0 * a * (am + ap * cw);
        b2 = a * (ap + am * cw - s);
        a0 = ap - am * cw + s;
        a1 = 2.0 * (am - ap * cw);
        a2 = ap - am * cw - s;
    }
    else
    {
        b0 = a * (ap - am * cw + s);
        b1 = 2.0 * a * (am - ap * cw);
        b2 = a * (ap - am * cw - s);
        a0 = ap + am * cw + s;
        a1 = -2.0 * (am + ap * cw);
        a2 = ap + am * cw - s;
    }
    Coefficients out;
    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
    if (!allFinite(out))
        return false;
    c = out;
    return true;
}

void TzEq::prepare(double hostSampleRate)
{
    ownResampler = true;
    prepareChain(2.0 * hostSampleRate);
}

void TzEq::prepareOversampled(double sampleRate)
{
    ownResampler = false;
    shortDoubler.setPrototype(halfBandPrototypes().shortDoubler);
    prepareChain(2.0 * sampleRate);
}

void TzEq::prepareChain(double chainRate)
{
    rate = chainRate;
    for (auto& stage : stages)
        stage.configure(omvipccn::sharedNE5534Curve(19.0), rate, false);
    for (auto& section : sections)
        section.clear();
    upHistory.fill(0.0f);
    downHistory.fill(0.0f);
    for (int band = 0; band < 4; ++band)
        recomputeBand(band);
}

void TzEq::recomputeBand(int band)
{
    if (band < 0 || band >= 4)
        return;
    const Band& settings = bands[static_cast<std::size_t>(band)];
    Section& section = sections[static_cast<std::size_t>(band)];

    // A band at 0 dB is an exact pass-through; so is one with settings no filter can be built from.
    Coefficients c;
    const float absGain = std::fabs(settings.gainDb);
    const bool usable = std::isfinite(settings.gainDb) && std::isfinite(settings.freqHz) &&
                        std::isfinite(settings.q) && settings.freqHz > 0.0f && rate > 0.0 &&
                        std::isfinite(rate);
    if (usable && !(absGain < 0.001f))
    {
        const double gainDb = settings.gainDb;
        // The Q rises with the gain: 1.7 times the set value at +-18 dB.
        const float gainTimesScale = absGain * qScale;
        const double qe = std::max(0.2, (static_cast<double>(gainTimesScale) / 18.0 + 1.0) * settings.q);
        const double f0 = std::min(static_cast<double>(settings.freqHz), 0.49 * rate);

        bool designed = false;
        if (settings.type == 0 || settings.type == 2)
            designed = designShelf(settings.type == 2, gainDb, qe, f0, rate, c);
        else
            designed = designBellNyquist(gainDb, qe, f0, rate, c) ||
                       designBellMatched(gainDb, qe, f0, rate, c) ||
                       designBellCookbook(gainDb, qe, f0, rate, c);
        if (!designed)
            c = Coefficients{};
    }
    section.b0 = c.b0;
    section.b1 = c.b1;
    section.b2 = c.b2;
    section.a1 = c.a1;
    section.a2 = c.a2;
}

void TzEq::setBand(int band, const Band& settings)
{
    if (band < 0 || band >= 4 || bands[static_cast<std::size_t>(band)] == settings)
        return;
    bands[static_cast<std::size_t>(band)] = settings;
    recomputeBand(band);
}

float TzEq::processSample(float x)
{
    double sample = x;
    processBlock(&sample, 1);
    return static_cast<float>(sample);
}

void TzEq::processBlock(double* x, int numSamples)
{
    std::array<double, 2 * maxPass> up;
    for (int done = 0; done < numSamples; done += maxPass)
    {
        const int n = std::min(maxPass, numSamples - done);
        toChainRate(x + done, up.data(), n);
        runBands(up.data(), 2 * n);
        fromChainRate(up.data(), x + done, n);
    }
}

void TzEq::processPairBlock(TzEq& a, TzEq& b, double* xa, double* xb, int numSamples)
{
    if (a.ownResampler != b.ownResampler)
    {
        a.processBlock(xa, numSamples);
        b.processBlock(xb, numSamples);
        return;
    }
    std::array<double, 2 * maxPass> upA, upB;
    for (int done = 0; done < numSamples; done += maxPass)
    {
        const int n = std::min(maxPass, numSamples - done);
        a.toChainRate(xa + done, upA.data(), n);
        b.toChainRate(xb + done, upB.data(), n);
        runBandsPair(a, b, upA.data(), upB.data(), 2 * n);
        a.fromChainRate(upA.data(), xa + done, n);
        b.fromChainRate(upB.data(), xb + done, n);
    }
}

// Up to the chain's rate, by the 91-tap resampler or by the short doubler; what goes into the doubler is
// taken as silence where not finite.
void TzEq::toChainRate(const double* x, double* up, int numSamples)
{
    if (ownResampler)
    {
        interpolate(x, up, numSamples);
        return;
    }
    std::array<float, maxPass> in{};
    std::array<float, 2 * maxPass> doubled;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = static_cast<float>(x[i]);
        in[static_cast<std::size_t>(i)] = std::isfinite(v) ? v : 0.0f;
    }
    shortDoubler.up(in.data(), doubled.data(), numSamples);
    std::copy(doubled.begin(), doubled.begin() + 2 * numSamples, up);
}

// And back down to the rate the equaliser is fed at.
void TzEq::fromChainRate(const double* up, double* x, int numSamples)
{
    if (ownResampler)
    {
        decimate(up, x, numSamples);
        return;
    }
    std::array<float, 2 * maxPass> doubled{};
    std::array<float, maxPass> out;
    for (int j = 0; j < 2 * numSamples; ++j)
    {
        const auto v = static_cast<float>(up[j]);
        doubled[static_cast<std::size_t>(j)] = std::isfinite(v) ? v : 0.0f;
    }
    shortDoubler.down(doubled.data(), out.data(), numSamples);
    std::copy(out.begin(), out.begin() + numSamples, x);
}

// Zero-stuffed input filtered by 2 h: up[2 i] is the earlier, up[2 i + 1] the later of the two 2x-rate
// samples for input i. Each takes the sum over the samples before input i plus input i's own tap.
void TzEq::interpolate(const double* x, double* up, int numSamples)
{
    if (widelanes::inUse())
        interpolateWide(x, up, numSamples);
    else
        interpolateGeneric(x, up, numSamples);
}

inline void TzEq::interpolateBody(const double* x, double* up, int numSamples)
{
    float* const kept = upHistory.data() + upKept; // kept[j] = x[-1 - j]
    for (int i = 0; i < numSamples; ++i)
    {
        // A NaN or infinite sample is taken as silence so that nothing non-finite enters the filter memory.
        const float narrowed = static_cast<float>(x[i]);
        kept[-1 - i] = std::isfinite(narrowed) ? narrowed : 0.0f;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        const float* previous = kept - i; // previous[j] = x[i - 1 - j]
        const float in = previous[-1];
        up[2 * i] = dot(olderPhase0Span.data(), previous, upSpan) + phase0[0] * in;
        up[2 * i + 1] = dot(olderPhase1Span.data(), previous, upSpan) + phase1[0] * in;
    }
    std::memmove(kept, kept - numSamples, upSpan * sizeof(float));
}

void TzEq::interpolateWide(const double* x, double* up, int numSamples)
{
    interpolateBody(x, up, numSamples);
}

void TzEq::interpolateGeneric(const double* x, double* up, int numSamples)
{
    interpolateBody(x, up, numSamples);
}

// Each band takes the 2x-rate samples in order, its section and then its amplifier stage, the chain carrying
// them in double precision. Two bands in a row run as the two lanes of one pass, the second `lag` samples
// behind the first: lane 0 takes band `first` on sample i while lane 1 takes the next band on sample
// i - lag, which lane 0 finished lag samples before (far enough back that the lanes do not wait on each
// other). The first samples of the one and the last of the other are taken alone.
void TzEq::runBands(double* up, int numUpSamples)
{
    if (widelanes::inUse() && numUpSamples > 3 * bandLag && allStagesPlay())
    {
        runFourBandsWide(*this, up, numUpSamples);
        return;
    }
    runTwoBands(0, up, numUpSamples);
    runTwoBands(2, up, numUpSamples);
}

bool TzEq::allStagesPlay()
{
    bool all = true;
    for (auto& stage : stages)
        all = stage.playsCurve() && all;
    return all;
}

void TzEq::runTwoBands(std::size_t first, double* up, int numUpSamples)
{
    using Stage = omvipccn::PccnOpAmpBaked;
    constexpr int lag = bandLag;
    Section& sectionA = sections[first];
    Section& sectionB = sections[first + 1];
    Stage& stageA = stages[first];
    Stage& stageB = stages[first + 1];
    // A section that passes its samples through gives the same when it runs, so both run when either has
    // work.
    const bool filtering = !sectionA.passesThrough() || !sectionB.passesThrough();
    const auto alone = [filtering](Section& section, Stage& stage, double* x, int n)
    { bandAlone(section, stage, filtering, x, n); };
    if (numUpSamples <= 2 * lag)
    {
        alone(sectionA, stageA, up, numUpSamples);
        alone(sectionB, stageB, up, numUpSamples);
        return;
    }

    alone(sectionA, stageA, up, lag);
    const int paired = numUpSamples - lag;
    if (filtering)
    {
        BiquadPair both = together(sectionA, sectionB);
        Stage::processPairBlock(stageA, stageB, up + lag, up, paired,
                                [&both](omvipccn::Lanes2 v, int) { return both.process(v); });
        apart(both, sectionA, sectionB);
    }
    else
        Stage::processPairBlock(stageA, stageB, up + lag, up, paired);
    alone(sectionB, stageB, up + paired, lag);
}

namespace
{
using Stage = omvipccn::PccnOpAmpBaked;
using Four = std::array<Stage*, 4>;
using FourSections = std::array<Biquad*, 4>;

// A section that passes its samples through gives the same when it runs, so four bands run all their
// sections when any has work.
bool anyFilters(const FourSections& sections)
{
    bool filtering = false;
    for (const Biquad* section : sections)
        filtering = filtering || !section->passesThrough();
    return filtering;
}

// Four bands side by side, band k on buffers[k], as four lanes over n steps.
[[gnu::always_inline]] inline void fourLanes(const Four& stages, const FourSections& sections,
                                             const std::array<double*, 4>& buffers, int n, bool filtering)
{
    if (filtering)
    {
        BiquadQuad all = together(sections);
        Stage::processQuadBlock(stages, buffers, n,
                                [&all](omvipccn::Lanes4 v, int) { return all.process(v); });
        apart(all, sections);
    }
    else
        Stage::processQuadBlock(stages, buffers, n, [](omvipccn::Lanes4 v, int) { return v; });
}

// Two bands in a row of both equalisers as the four lanes of one pass: lanes 0 and 1 the bands `first` and
// `first + 1` of a, lanes 2 and 3 those of b, each second band `lag` samples behind its first as in
// runTwoBands.
[[gnu::always_inline]] inline void runTwoBandsOfPair(TzEq& a, TzEq& b, std::size_t first, double* upA,
                                                     double* upB, int numUpSamples)
{
    constexpr int lag = TzEq::bandLag;
    const Four stages{&a.stages[first], &a.stages[first + 1], &b.stages[first], &b.stages[first + 1]};
    const FourSections sections{&a.sections[first], &a.sections[first + 1], &b.sections[first],
                                &b.sections[first + 1]};
    const bool filtering = anyFilters(sections);
    bandAlone(*sections[0], *stages[0], filtering, upA, lag);
    bandAlone(*sections[2], *stages[2], filtering, upB, lag);
    const int paired = numUpSamples - lag;
    fourLanes(stages, sections, {upA + lag, upA, upB + lag, upB}, paired, filtering);
    bandAlone(*sections[1], *stages[1], filtering, upA + paired, lag);
    bandAlone(*sections[3], *stages[3], filtering, upB + paired, lag);
}

// All four bands as the four lanes of one pass, band k `k lag` samples behind the first: at step i lane k
// takes sample i - k lag, which band k - 1 finished lag steps before. Before the pass each band but the last
// takes on its own the samples its lane would reach only after the pass starts; after it each band but the
// first takes those its lane had no step left for, the bands in order.
[[gnu::target("avx2")]] void runFourBandsWide(TzEq& eq, double* up, int numUpSamples)
{
    constexpr int lag = TzEq::bandLag;
    constexpr int span = 3 * lag;
    const Four stages{&eq.stages[0], &eq.stages[1], &eq.stages[2], &eq.stages[3]};
    const FourSections sections{&eq.sections[0], &eq.sections[1], &eq.sections[2], &eq.sections[3]};
    const bool filtering = anyFilters(sections);
    for (std::size_t k = 0; k < 3; ++k)
        bandAlone(*sections[k], *stages[k], filtering, up, span - static_cast<int>(k) * lag);
    fourLanes(stages, sections, {up + span, up + 2 * lag, up + lag, up}, numUpSamples - span, filtering);
    for (std::size_t k = 1; k < 4; ++k)
    {
        const int behind = static_cast<int>(k) * lag;
        bandAlone(*sections[k], *stages[k], filtering, up + numUpSamples - behind, behind);
    }
}

[[gnu::target("avx2")]] void runTwoBandsOfPairWide(TzEq& a, TzEq& b, std::size_t first, double* upA,
                                                   double* upB, int n)
{
    runTwoBandsOfPair(a, b, first, upA, upB, n);
}
} // namespace
// As runBands for each, the two equalisers side by side. On processors with AVX2, two bands of each run as
// the four lanes of one register (a pass too short to stagger, or a stage without a curve, runs each
// equaliser's bands on their own); elsewhere each band runs both equalisers' lanes, two at a time. A section
// that passes its samples through gives the same when it runs, so a band runs both lanes' sections when
// either has work.
void TzEq::runBandsPair(TzEq& a, TzEq& b, double* upA, double* upB, int numUpSamples)
{
    if (widelanes::inUse())
    {
        if (!a.allStagesPlay() || !b.allStagesPlay() || numUpSamples <= 2 * bandLag)
        {
            a.runBands(upA, numUpSamples);
            b.runBands(upB, numUpSamples);
            return;
        }
        runTwoBandsOfPairWide(a, b, 0, upA, upB, numUpSamples);
        runTwoBandsOfPairWide(a, b, 2, upA, upB, numUpSamples);
        return;
    }
    for (std::size_t band = 0; band < 4; ++band)
    {
        Section& sectionA = a.sections[band];
        Section& sectionB = b.sections[band];
        if (sectionA.passesThrough() && sectionB.passesThrough())
            Stage::processPairBlock(a.stages[band], b.stages[band], upA, upB, numUpSamples);
        else
        {
            BiquadPair both = together(sectionA, sectionB);
            Stage::processPairBlock(a.stages[band], b.stages[band], upA, upB, numUpSamples,
                                    [&both](omvipccn::Lanes2 v, int) { return both.process(v); });
            apart(both, sectionA, sectionB);
        }
    }
}

// Filter the 2x-rate output by h and keep the sample aligned with the earlier one.
void TzEq::decimate(const double* up, double* x, int numSamples)
{
    if (widelanes::inUse())
        decimateWide(up, x, numSamples);
    else
        decimateGeneric(up, x, numSamples);
}

inline void TzEq::decimateBody(const double* up, double* x, int numSamples)
{
    float* const kept = downHistory.data() + downKept; // kept[j] = up[-1 - j]
    for (int j = 0; j < 2 * numSamples; ++j)
        kept[-1 - j] = static_cast<float>(up[j]);
    for (int i = 0; i < numSamples; ++i)
    {
        const float* previous = kept - 2 * i; // previous[j] = up[2 i - 1 - j]
        x[i] = dot(olderSpan.data(), previous, downSpan) + prototype[0] * previous[-1];
    }
    std::memmove(kept, kept - 2 * numSamples, downSpan * sizeof(float));
}

void TzEq::decimateWide(const double* up, double* x, int numSamples)
{
    decimateBody(up, x, numSamples);
}

void TzEq::decimateGeneric(const double* up, double* x, int numSamples)
{
    decimateBody(up, x, numSamples);
}

} // namespace omvitz
