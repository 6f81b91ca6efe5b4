#include "dsp/TzChannelStrip.h"

#include <algorithm>
#include <cmath>

namespace omvitz
{
namespace
{
constexpr float padDown = 0.0316228f; // -30 dB before the input amplifier
constexpr float padUp = 31.6228f;     // and +30 dB after it
constexpr float transformerFloor = 1e-25f;
constexpr float autoMakeupCoef = 0.0006f;
constexpr float outputTiltAmount = 0.003f;
constexpr double defaultSampleRate = 48000.0;

float onePoleCoef(double seconds, double sampleRate)
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * sampleRate)));
}

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}
} // namespace

void TzChannelStrip::prepare(double newSampleRate)
{
    // A host that reports no usable rate gets the strip's default rather than coefficients from a division
    // by zero.
    sampleRate = std::isfinite(newSampleRate) && newSampleRate > 0.0 ? newSampleRate : defaultSampleRate;
    supply.prepare(sampleRate);

    transformer.prepare(sampleRate);

    const auto& curve19 = omvipccn::sharedNE5534Curve(19.0);
    const auto& curve16 = omvipccn::sharedNE5534Curve(16.0);
    micAmp.configure(curve19, sampleRate, false);
    lineAmp.configure(curve16, sampleRate, false);
    eqAmp.configure(curve19, sampleRate, false);
    outputAmp.configure(curve16, sampleRate, true);

    smoothCoef = onePoleCoef(0.01, sampleRate);
    outLfCoef = onePoleCoef(0.18, sampleRate);
    ironLpCoef = static_cast<float>(std::clamp(1.0 - 0.028 * 48000.0 / sampleRate, 0.0, 1.0));

    vcaCurve = &omvipccn::sharedVcaCurve();
    vcaPerDelta = vcaCurve->delta > 0.0 ? 1.0 / vcaCurve->delta : 0.0;
    vcaPrevIn = 0.0;
    vcaIntegralReduction = noReduction;
    dynamics.prepare(sampleRate);

    eq.prepare(sampleRate);
    eqDelay.fill(0.0f);
    eqDelayIndex = 0;

    hpf.clear();
    lpf.clear();
    updateFilters();

    latencySamples = routingDelay;
}

void TzChannelStrip::applyParams(const TZParams& p)
{
    inGainTarget = inGainSetting.gainFor(p.lineSelected ? p.lineGainDb : p.micGainDb);
    if (p.lineSelected != lineSelected)
        inGain = inGainTarget;
    lineSelected = p.lineSelected;

    polarity = p.phaseInvert ? -1.0f : 1.0f;
    padGain = p.pad ? padDown : 1.0f;
    padMakeup = p.pad ? padUp : 1.0f;

    faderGainTarget = faderSetting.gainFor(p.faderDb);
    trimGainTarget = trimSetting.gainFor(p.outTrimDb);

    if (p.hpfOn && !hpfOn)
        hpf.clear();
    if (p.lpfOn && !lpfOn)
        lpf.clear();
    hpfOn = p.hpfOn;
    lpfOn = p.lpfOn;
    if (p.hpfHz != hpfHz || p.lpfHz != lpfHz)
    {
        hpfHz = p.hpfHz;
        lpfHz = p.lpfHz;
        updateFilters();
    }

    dynamics.applyParams(p);
    gateKey = p.gateKey;

    compAuto = p.compAuto;
    makeupDb = p.compMakeupDb;
    makeupGain = makeupSetting.gainFor(makeupDb);

    eqOn = p.eqOn;
    eqSidechain = p.eqSidechain;
    eqPreDyn = p.eqPreDyn;
    const auto outerQ = [](bool hiQ) { return hiQ ? 2.0f : 0.71f; };
    eq.setBand(0, {p.loShelf ? 0 : 1, p.loFreq, p.loGainDb, outerQ(p.loHiQ)});
    eq.setBand(1, {1, p.m1Freq, p.m1GainDb, p.m1Q});
    eq.setBand(2, {1, p.m2Freq, p.m2GainDb, p.m2Q});
    eq.setBand(3, {p.hiShelf ? 2 : 1, p.hiFreq, p.hiGainDb, outerQ(p.hiHiQ)});
}

void TzChannelStrip::updateFilters()
{
    const double nyquistGuard = 0.49 * sampleRate;
    hpf.setHighPass(std::min(std::clamp(static_cast<double>(hpfHz), 20.0, 320.0), nyquistGuard), sampleRate);
    lpf.setLowPass(std::min(std::clamp(static_cast<double>(lpfHz), 6000.0, 19000.0), nyquistGuard),
                   sampleRate);
}

float TzChannelStrip::processSample(float x, float key)
{
    Lanes<1> sample{x};
    processLanes<1>({this}, sample, key);
    return sample[0];
}

void TzChannelStrip::processPair(TzChannelStrip& left, TzChannelStrip& right, float& l, float& r, float key)
{
    Lanes<2> sample{l, r};
    processLanes<2>({&left, &right}, sample, key);
    l = sample[0];
    r = sample[1];
}

// Every stage runs for all lanes before the next stage starts: the lanes' work is independent (except the
// linked dynamics, taken in lane order), so the processor overlaps it.
template<std::size_t N>
void TzChannelStrip::processLanes(const std::array<TzChannelStrip*, N>& strips, Lanes<N>& x, float key)
{
    // A non-finite sample from the host is heard as silence; it must not reach any running state.
    key = finiteOrZero(key);
    WideLanes<N> s;
    for (std::size_t c = 0; c < N; ++c)
        s[c] = strips[c]->inputAndFilters(finiteOrZero(x[c]));

    Lanes<N> detector;
    equaliseBeforeDynamics(strips, s, detector, key);

    // Lane by lane, so a linked pair's strip 0 sees strip 1's reductions of the previous sample and strip 1
    // strip 0's of this one.
    std::array<DynamicsGain, N> gain;
    for (std::size_t c = 0; c < N; ++c)
        gain[c] = strips[c]->dynamicsGain(detector[c]);

    for (std::size_t c = 0; c < N; ++c)
        s[c] = strips[c]->gainStage(s[c], gain[c]);

    equaliseAfterDynamics(strips, s);

    for (std::size_t c = 0; c < N; ++c)
        x[c] = strips[c]->outputStage(s[c]);
}

template void TzChannelStrip::processLanes<1>(const std::array<TzChannelStrip*, 1>&, Lanes<1>&, float);
template void TzChannelStrip::processLanes<2>(const std::array<TzChannelStrip*, 2>&, Lanes<2>&, float);

double TzChannelStrip::inputAndFilters(float x)
{
    inGain += (inGainTarget - inGain) * smoothCoef;
    faderGain += (faderGainTarget - faderGain) * smoothCoef;
    trimGain += (trimGainTarget - trimGain) * smoothCoef;

    double s = inputStage(polarity * padGain * x);
    if (hpfOn)
        s = hpf.process(s);
    if (lpfOn)
        s = lpf.process(s);
    return s;
}

// The routings that place the equaliser before the dynamics: in the main path (pre-dynamics) or feeding only
// the detector (sidechain, where the main signal takes the delay line). The detector hears the key instead
// when gateKey is on.
template<std::size_t N>
void TzChannelStrip::equaliseBeforeDynamics(const std::array<TzChannelStrip*, N>& strips, WideLanes<N>& s,
                                            Lanes<N>& detector, float key)
{
    std::array<bool, N> runs;
    WideLanes<N> equalised = s;
    for (std::size_t c = 0; c < N; ++c)
    {
        const TzChannelStrip& strip = *strips[c];
        runs[c] = strip.eqSidechain ? !strip.gateKey && strip.eqOn : strip.eqPreDyn;
    }
    equalise(strips, runs, equalised);

    for (std::size_t c = 0; c < N; ++c)
    {
        TzChannelStrip& strip = *strips[c];
        if (strip.eqSidechain)
        {
            const float main = strip.delayed(static_cast<float>(s[c]));
            detector[c] = strip.gateKey ? key : strip.eqOn ? static_cast<float>(equalised[c]) : main;
            s[c] = main;
        }
        else
        {
            if (strip.eqPreDyn)
                s[c] = strip.afterEqualiser(equalised[c], s[c]);
            detector[c] = strip.gateKey ? key : static_cast<float>(s[c]);
        }
    }
}

template<std::size_t N>
void TzChannelStrip::equaliseAfterDynamics(const std::array<TzChannelStrip*, N>& strips, WideLanes<N>& s)
{
    std::array<bool, N> runs;
    for (std::size_t c = 0; c < N; ++c)
        runs[c] = !strips[c]->eqSidechain && !strips[c]->eqPreDyn;
    WideLanes<N> equalised = s;
    equalise(strips, runs, equalised);
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            s[c] = strips[c]->afterEqualiser(equalised[c], s[c]);
}

// The lanes whose routing runs the equaliser here, all together when they all do.
template<std::size_t N>
void TzChannelStrip::equalise(const std::array<TzChannelStrip*, N>& strips, const std::array<bool, N>& runs,
                              WideLanes<N>& s)
{
    if (std::all_of(runs.begin(), runs.end(), [](bool r) { return r; }))
    {
        std::array<TzEq*, N> eqs;
        for (std::size_t c = 0; c < N; ++c)
            eqs[c] = &strips[c]->eq;
        TzEq::processLanes(eqs, s);
        return;
    }
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            s[c] = strips[c]->eq.processSample(s[c]);
}

DynamicsGain TzChannelStrip::dynamicsGain(float detector)
{
    return dynamics.process(detector, dynamics.stereoLinked && partner ? &partner->dynamics : nullptr);
}

double TzChannelStrip::gainStage(double s, const DynamicsGain& gain)
{
    if (gain.totalDb != 0.0f)
        s *= TzDynamics::dbToGain(gain.totalDb);
    s = vcaColour(s, gain.totalDb);
    return makeup(s, gain.compDb);
}

float TzChannelStrip::outputStage(double s)
{
    s *= faderGain;
    s = outputAmp.process(s) * trimGain;
    // The tilt adds a share of the low-passed signal: s + a (before + c (s - before)), taken as
    // s (1 + a c) + a (1 - c) before, two operations after s. The low-pass state moves in single precision.
    const double before = outLfState;
    outLfState += (static_cast<float>(s) - outLfState) * outLfCoef;
    const double c = outLfCoef;
    const double tilted = s * (1.0 + outputTiltAmount * c) + outputTiltAmount * (1.0 - c) * before;
    return finiteOrZero(static_cast<float>(supply.process(tilted)));
}

double TzChannelStrip::inputStage(float s)
{
    const float n = inputNoise();
    if (lineSelected)
        return lineAmp.process(s) * inGain * padMakeup + n * inGain;

    float e = transformer.step(s);
    if (!std::isfinite(e))
    {
        transformer.clear();
        e = s;
    }
    if (std::fabs(e) < transformerFloor)
        e = 0.0f;
    ironLp += ironLpCoef * (e - ironLp);
    // The mic gain drives the amplifier and is divided out again: it sets the saturation, not the level.
    const float drive = inGain * 0.1f;
    return micAmp.process(ironLp * drive) / drive * padMakeup + n;
}

float TzChannelStrip::inputNoise()
{
    inputNoiseSeed = inputNoiseSeed * 1664525u + 1013904223u;
    const float r = static_cast<float>(static_cast<std::int32_t>(inputNoiseSeed)) * 4.656612873077393e-10f;
    inputNoiseLp += (r - inputNoiseLp) * 0.0045f;
    return (5.0f * inputNoiseLp + 0.78f * r) * 5.2e-8f;
}

float TzChannelStrip::delayed(float s)
{
    const float out = eqDelay[eqDelayIndex];
    eqDelay[eqDelayIndex] = s;
    if (++eqDelayIndex == routingDelay)
        eqDelayIndex = 0;
    return out;
}

// The equaliser's output in the main path, or the matching delay when it is switched out, then its
// amplifier. The delay line runs either way.
double TzChannelStrip::afterEqualiser(double equalised, double s)
{
    const float bypassed = delayed(static_cast<float>(s));
    return eqAmp.process(eqOn ? equalised : bypassed);
}

// The gain cell's colour for the current reduction, blended between the two nearest baked breakpoints and
// played with first-order antiderivative anti-aliasing.
double TzChannelStrip::vcaColour(double s, float reductionDb)
{
    const auto& curve = *vcaCurve;
    const auto& points = curve.gainPoints;
    const double h = std::clamp(s, -curve.range, curve.range);
    const double a = std::min(std::fabs(static_cast<double>(reductionDb)), points.back());
    int k = 0;
    while (k < omvipccn::VcaCurve::numPoints - 2 && a > points[k + 1])
        ++k;
    const double width = points[k + 1] - points[k];
    const double v = width < 1e-9 ? 0.0 : (a - points[k]) / width;

    // At a breakpoint (always so without reduction) the upper table has no share. The table position comes
    // from a multiplication by the entries per unit rather than a division by the spacing.
    const auto blend = [&](const auto& tables, double at)
    {
        const double position = (at + curve.range) * vcaPerDelta;
        const auto read = [&](const std::vector<double>& table) {
            return omvipccn::curvetable::atPosition(table.data(), static_cast<int>(table.size()) - 1,
                                                    position);
        };
        const double lower = read(tables[k]);
        return v == 0.0 ? lower : lower + v * (read(tables[k + 1]) - lower);
    };
    // The blended integral at the previous input is kept from the sample that read it, for as long as the
    // reduction stays where it was.
    const double p = vcaPrevIn;
    double e;
    if (std::fabs(h - p) > 1e-4)
    {
        // The reciprocal of the step is ready while the tables are read: a multiplication, not a division,
        // waits for them.
        const double perStep = 1.0 / (h - p);
        const double now = blend(curve.integral, h);
        const double then = a == vcaIntegralReduction ? vcaPrevIntegral : blend(curve.integral, p);
        e = (now - then) * perStep;
        vcaPrevIntegral = now;
        vcaIntegralReduction = a;
    }
    else
    {
        e = blend(curve.deviation, 0.5 * (p + h));
        vcaIntegralReduction = noReduction;
    }
    vcaPrevIn = h;
    const double y = s + e;
    return std::isfinite(y) ? y : 0.0;
}

double TzChannelStrip::makeup(double s, float compReductionDb)
{
    if (!dynamics.compOn)
    {
        autoGainDb = 0.0f;
        return s;
    }
    if (!compAuto)
        return s * makeupGain;
    autoGainDb += (-compReductionDb - autoGainDb) * autoMakeupCoef;
    return s * TzDynamics::dbToGain(autoGainDb + makeupDb);
}

} // namespace omvitz
