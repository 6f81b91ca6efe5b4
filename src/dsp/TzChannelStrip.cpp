#include "dsp/TzChannelStrip.h"

#include "dsp/TzSupplyRun.h"
#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace omvitz
{
namespace
{
constexpr float padDown = 0.0316228f; // -30 dB before the input amplifier
constexpr float padUp = 31.6228f;     // and +30 dB after it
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

// A gain's glide towards its target over a pass, its value for each sample; a gain at its target stays there.
void glide(float& gain, float target, float coef, double* gains, int n)
{
    if (gain == target)
    {
        std::fill(gains, gains + n, static_cast<double>(gain));
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        gain += (target - gain) * coef;
        gains[i] = gain;
    }
}
} // namespace

void TzChannelStrip::prepare(double newSampleRate)
{
    // A host that reports no usable rate gets the strip's default rather than coefficients from a division
    // by zero.
    sampleRate = std::isfinite(newSampleRate) && newSampleRate > 0.0 ? newSampleRate : defaultSampleRate;
    supply.prepare(sampleRate);
    hostSmoothCoef = onePoleCoef(0.01, sampleRate);
    outLfCoef = onePoleCoef(0.18, sampleRate);

    factor = requestedFactor;
    oversampler.setFactor(factor);
    modeFade.stop();
    prepareCore();
    vcaPrevIn = 0.0;
    dynamics.prepare(coreRate);

    latencySamples = factor == 1 ? routingDelay : Oversampler::latencySamples;
}

// Everything that runs at coreRate, for the running factor: coefficients set and states cleared, but the
// dynamics' state and the gains carried on.
void TzChannelStrip::prepareCore()
{
    coreRate = sampleRate * factor;
    input.prepare(coreRate);

    const auto& curve19 = omvipccn::sharedNE5534Curve(19.0);
    const auto& curve16 = omvipccn::sharedNE5534Curve(16.0);
    eqAmp.configure(curve19, coreRate, false);
    outputAmp.configure(curve16, coreRate, true);

    smoothCoef = onePoleCoef(0.01, coreRate);

    vcaCurve = &omvipccn::sharedVcaCurve();
    vcaPerDelta = vcaCurve->delta > 0.0 ? 1.0 / vcaCurve->delta : 0.0;
    dynamics.setRate(coreRate);

    // Oversampled, the signal reaching the equaliser lies far below half the core rate: a short doubler
    // takes it to twice that rate, with a fraction of the 91-tap resampler's delay.
    if (factor == 1)
        eq.prepare(coreRate);
    else
        eq.prepareOversampled(coreRate);
    eqDelayLength = eq.delaySamples();
    eqDelay.fill(0.0f);
    eqDelayIndex = 0;

    hpf.clear();
    lpf.clear();
    updateFilters();
}

void TzChannelStrip::setOversampling(int newFactor)
{
    requestedFactor = Oversampler::validFactor(newFactor);
}

// The moment a fade has silenced the output: the core starts again at the new rate, the resampler with it.
void TzChannelStrip::changeOversampling()
{
    factor = requestedFactor;
    oversampler.setFactor(factor);
    prepareCore();
    vcaPrevIn = 0.0;
}

void TzChannelStrip::applyParams(const TZParams& p)
{
    inGainTarget = inGainSetting.gainFor(p.lineSelected ? p.lineGainDb : p.micGainDb);
    if (p.lineSelected != input.lineSelected)
        inGain = inGainTarget;
    input.lineSelected = p.lineSelected;

    input.polarity = p.phaseInvert ? -1.0f : 1.0f;
    input.padGain = p.pad ? padDown : 1.0f;
    input.padMakeup = p.pad ? padUp : 1.0f;

    // The fader's stop mutes, as a console fader's does.
    faderGainTarget =
        atMutingStop(specOf(Control::fader), p.faderDb) ? 0.0f : faderSetting.gainFor(p.faderDb);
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
    const double nyquistGuard = 0.49 * coreRate;
    hpf.setHighPass(std::min(std::clamp(static_cast<double>(hpfHz), 20.0, 320.0), nyquistGuard), coreRate);
    lpf.setLowPass(std::min(std::clamp(static_cast<double>(lpfHz), 6000.0, 19000.0), nyquistGuard), coreRate);
}

void TzChannelStrip::processBlock(float* samples, const float* key, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        if (modeFade.steady() && requestedFactor != factor)
        {
            const int ramp = static_cast<int>(modeRampSeconds * sampleRate);
            modeFade.start(ramp, latencySamples + ramp);
        }
        const int n = std::min(numSamples - done, modeFade.samplesLeft());
        processLanes<1>({this}, {samples + done}, key != nullptr ? key + done : nullptr, n);
        if (modeFade.apply(samples + done, n))
            changeOversampling();
        done += n;
    }
}

float TzChannelStrip::processSample(float x, float key)
{
    processBlock(&x, &key, 1);
    return x;
}

void TzChannelStrip::processPairBlock(TzChannelStrip& left, TzChannelStrip& right, float* l, float* r,
                                      const float* key, int numSamples)
{
    // A pair runs side by side only at one steady factor; while either changes, each runs on its own.
    if (left.changingOversampling() || right.changingOversampling() || left.factor != right.factor)
    {
        left.processBlock(l, key, numSamples);
        right.processBlock(r, key, numSamples);
        return;
    }
    processLanes<2>({&left, &right}, {l, r}, key, numSamples);
}

void TzChannelStrip::processPair(TzChannelStrip& left, TzChannelStrip& right, float& l, float& r, float key)
{
    processPairBlock(left, right, &l, &r, &key, 1);
}

template<std::size_t N>
void TzChannelStrip::processLanes(const std::array<TzChannelStrip*, N>& strips,
                                  const std::array<float*, N>& x, const float* key, int numSamples)
{
    const int factor = strips[0]->factor;
    const int hostPass = maxPass / factor;
    for (int done = 0; done < numSamples; done += hostPass)
    {
        std::array<float*, N> lanes;
        for (std::size_t c = 0; c < N; ++c)
            lanes[c] = x[c] + done;
        const float* keys = key != nullptr ? key + done : nullptr;
        const int n = std::min(hostPass, numSamples - done);
        if (factor == 1)
            processPass(strips, lanes, keys, n);
        else
            processOversampledPass(strips, lanes, keys, n);
    }
}

// Every stage runs for all lanes before the next stage starts. The lanes' work is independent except for
// the linked dynamics, which go sample by sample in lane order.
template<std::size_t N>
void TzChannelStrip::processPass(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                                 const float* key, int n)
{
    // A non-finite sample from the host is heard as silence; it must not reach any running state.
    PassOf<float> keys{};
    for (int i = 0; i < n; ++i)
        keys[i] = key != nullptr ? finiteOrZero(key[i]) : 0.0f;

    std::array<Pass, N> s;
    runCore(strips, x, keys.data(), n, s);
    finishPass(strips, s, x, n);
}

// The input goes up to coreRate and the output amplifier's samples come back down; the key, which only the
// detector hears, is held for each core sample. Nothing non-finite enters the resampler's memories.
template<std::size_t N>
void TzChannelStrip::processOversampledPass(const std::array<TzChannelStrip*, N>& strips,
                                            const std::array<float*, N>& x, const float* key, int n)
{
    const int factor = strips[0]->factor;
    const int m = n * factor;
    PassOf<float> keys{};
    for (int i = 0; i < m; ++i)
        keys[i] = key != nullptr ? finiteOrZero(key[i / factor]) : 0.0f;

    std::array<PassOf<float>, N> up;
    std::array<float*, N> core;
    for (std::size_t c = 0; c < N; ++c)
    {
        PassOf<float> heard{};
        for (int i = 0; i < n; ++i)
            heard[i] = finiteOrZero(x[c][i]);
        strips[c]->oversampler.up(heard.data(), up[c].data(), n);
        core[c] = up[c].data();
    }

    std::array<Pass, N> s;
    runCore(strips, core, keys.data(), m, s);

    for (std::size_t c = 0; c < N; ++c)
    {
        PassOf<float> amplified, down;
        for (int i = 0; i < m; ++i)
            amplified[i] = finiteOrZero(static_cast<float>(s[c][i]));
        strips[c]->oversampler.down(amplified.data(), down.data(), n);
        std::copy(down.begin(), down.begin() + n, s[c].begin());
    }
    finishPass(strips, s, x, n);
}

template<std::size_t N>
void TzChannelStrip::runCore(const std::array<TzChannelStrip*, N>& strips, const std::array<float*, N>& x,
                             const float* keys, int n, std::array<Pass, N>& s)
{
    std::array<PassOf<float>, N> detector;
    inputAndFilters(strips, x, s, n);
    equaliseBeforeDynamics(strips, s, detector, keys, n);

    const bool atRest = std::all_of(strips.begin(), strips.end(),
                                    [](const TzChannelStrip* strip) { return strip->dynamicsAtRest(); });
    // Sample by sample, lane by lane, so that a linked pair's strip 0 sees strip 1's reductions of the
    // previous sample and strip 1 strip 0's of this one.
    std::array<PassOf<DynamicsGain>, N> gain;
    if (!atRest)
        for (int i = 0; i < n; ++i)
            for (std::size_t c = 0; c < N; ++c)
                gain[c][i] = strips[c]->dynamicsGain(detector[c][i]);

    gainStages(strips, s, atRest ? nullptr : &gain, n);
    // With the equaliser after the dynamics, a single strip runs that equaliser's amplifier and the output
    // amplifier together, as staggered lanes, and so does a pair with its four amplifiers where AVX2 gives
    // four lanes; otherwise a pair runs its output amplifiers as two lanes.
    const bool afterDynamics =
        std::all_of(strips.begin(), strips.end(),
                    [](const TzChannelStrip* strip) { return strip->equalisesAfterDynamics(); });
    const bool staggered = afterDynamics && (N == 1 || widelanes::inUse());
    equaliseAfterDynamics(strips, s, n, !staggered);
    if constexpr (N == 2)
    {
        if (staggered)
        {
            fadeAndAmplifyPairWide(*strips[0], *strips[1], s[0].data(), s[1].data(), n);
            return;
        }
        for (std::size_t c = 0; c < N; ++c)
            strips[c]->fade(s[c].data(), n);
        Amplifier::processPairBlock(strips[0]->outputAmp, strips[1]->outputAmp, s[0].data(), s[1].data(), n);
    }
    else
        strips[0]->fadeAndAmplify(s[0].data(), n, staggered);
}

template<std::size_t N>
void TzChannelStrip::finishPass(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                const std::array<float*, N>& x, int n)
{
    trimTiltAndSupply(strips, s, n);
    for (std::size_t c = 0; c < N; ++c)
        for (int i = 0; i < n; ++i)
            x[c][i] = finiteOrZero(static_cast<float>(s[c][i]));
}

template void TzChannelStrip::processLanes<1>(const std::array<TzChannelStrip*, 1>&,
                                              const std::array<float*, 1>&, const float*, int);
template void TzChannelStrip::processLanes<2>(const std::array<TzChannelStrip*, 2>&,
                                              const std::array<float*, 2>&, const float*, int);

// The input and the filters of every lane, sample by sample with the lanes side by side, so that the two
// transformers' waits on themselves overlap. Each lane runs on copies of its stages, written back at the
// end, so that their state stays in registers.
template<std::size_t N>
void TzChannelStrip::inputAndFilters(const std::array<TzChannelStrip*, N>& strips,
                                     const std::array<float*, N>& x, std::array<Pass, N>& s, int n)
{
    std::array<InputRun, N> lanes;
    for (std::size_t c = 0; c < N; ++c)
        lanes[c].take(*strips[c]);
    if constexpr (N == 2)
        if (lanes[0].in.lineSelected == lanes[1].in.lineSelected && lanes[0].hpfOn == lanes[1].hpfOn &&
            lanes[0].lpfOn == lanes[1].lpfOn && lanes[0].in.amplifier().playsCurve() &&
            lanes[1].in.amplifier().playsCurve())
        {
            inputAndFiltersAsLanes(lanes, x, s, n);
            for (std::size_t c = 0; c < N; ++c)
                lanes[c].keep(*strips[c]);
            return;
        }
    for (std::size_t c = 0; c < N; ++c)
    {
        if (lanes[c].in.amplifier().playsCurve())
            inputAndFiltersInSteps(lanes[c], x[c], s[c], n);
        else
            for (int i = 0; i < n; ++i)
                s[c][i] = lanes[c](x[c][i]);
        lanes[c].keep(*strips[c]);
    }
}

// One input and its filters over a pass in three steps, so that the amplifier runs over the whole pass in one
// go: the way in to the amplifier, the amplifier, and the way out with the filters. Their states are apart,
// so this gives what taking each sample through all of them does.
void TzChannelStrip::inputAndFiltersInSteps(InputRun& lane, const float* x, Pass& s, int n)
{
    PassOf<TzInput::Feed> feeds;
    for (int i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] = lane.toAmplifier(x[i], feeds[static_cast<std::size_t>(i)]);
    lane.in.amplifier().processBlock(s.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto at = static_cast<std::size_t>(i);
        double v = lane.in.fromAmplifier(s[at], feeds[at]);
        if (lane.hpfOn)
            v = lane.high.process(v);
        if (lane.lpfOn)
            v = lane.low.process(v);
        s[at] = v;
    }
}

// Both lanes' amplifiers and filters over a pass, sample by sample as two lanes, on copies written back at
// the end: amplify(amplifiers, i) gives sample i's two lanes out of the amplifiers, the filters take them and
// the pass holds what they give.
template<class Amplify>
void TzChannelStrip::amplifyAndFilterAsLanes(std::array<InputRun, 2>& lanes, std::array<Pass, 2>& s, int n,
                                             Amplify&& amplify)
{
    Amplifier::Run<omvipccn::Lanes2> amplifiers({&lanes[0].in.amplifier(), &lanes[1].in.amplifier()});
    BiquadPair high = together(lanes[0].high, lanes[1].high);
    BiquadPair low = together(lanes[0].low, lanes[1].low);
    for (int i = 0; i < n; ++i)
    {
        omvipccn::Lanes2 v = amplify(amplifiers, i);
        if (lanes[0].hpfOn)
            v = high.process(v);
        if (lanes[0].lpfOn)
            v = low.process(v);
        s[0][i] = v[0];
        s[1][i] = v[1];
    }
    amplifiers.keep();
    apart(high, lanes[0].high, lanes[1].high);
    apart(low, lanes[0].low, lanes[1].low);
}

// A pair whose inputs take the same path and whose filters are switched alike: first the way in to both
// amplifiers (the transformers, side by side), then the amplifiers and the filters as two lanes.
void TzChannelStrip::inputAndFiltersAsLanes(std::array<InputRun, 2>& lanes, const std::array<float*, 2>& x,
                                            std::array<Pass, 2>& s, int n)
{
    using omvipccn::Lanes2;
    if (lanes[0].in.lineSelected)
    {
        lineInputsAsLanes(lanes, x, s, n);
        return;
    }
    std::array<PassOf<TzInput::Feed>, 2> feeds;
    for (int i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 2; ++c)
            s[c][i] = lanes[c].toAmplifier(x[c][i], feeds[c][i]);
    amplifyAndFilterAsLanes(lanes, s, n,
                            [&](Amplifier::Run<Lanes2>& amplifiers, int i)
                            {
                                const Lanes2 v = amplifiers.step(Lanes2{s[0][i], s[1][i]});
                                return Lanes2{lanes[0].in.fromAmplifier(v[0], feeds[0][i]),
                                              lanes[1].in.fromAmplifier(v[1], feeds[1][i])};
                            });
}

// Two line inputs, every step of them as two lanes: the gains' glides, the polarity and pad, the noise, the
// amplifiers and the filters.
void TzChannelStrip::lineInputsAsLanes(std::array<InputRun, 2>& lanes, const std::array<float*, 2>& x,
                                       std::array<Pass, 2>& s, int n)
{
    using omvipccn::FloatLanes2;
    using omvipccn::Lanes2;
    using Seeds = TzInput::Seeds2;
    const auto both = [&](auto value) { return FloatLanes2{value(lanes[0]), value(lanes[1])}; };
    FloatLanes2 gain = both([](const InputRun& r) { return r.gain; });
    const FloatLanes2 target = both([](const InputRun& r) { return r.gainTarget; });
    const FloatLanes2 coef = both([](const InputRun& r) { return r.smoothCoef; });
    const FloatLanes2 polarity = both([](const InputRun& r) { return r.in.polarity; });
    const FloatLanes2 pad = both([](const InputRun& r) { return r.in.padGain; });
    const FloatLanes2 makeup = both([](const InputRun& r) { return r.in.padMakeup; });
    FloatLanes2 noiseLp = both([](const InputRun& r) { return r.in.noiseLp; });
    Seeds seeds{lanes[0].in.noiseSeed, lanes[1].in.noiseSeed};
    amplifyAndFilterAsLanes(lanes, s, n,
                            [&](Amplifier::Run<Lanes2>& amplifiers, int i)
                            {
                                const FloatLanes2 heard{InputRun::heard(x[0][i]), InputRun::heard(x[1][i])};
                                const FloatLanes2 g = InputRun::glided(gain, target, coef);
                                const FloatLanes2 in = TzInput::padded(heard, polarity, pad);
                                const FloatLanes2 noise = TzInput::noiseStep(seeds, noiseLp);
                                const Lanes2 v = amplifiers.step(__builtin_convertvector(in, Lanes2));
                                return TzInput::lineOut(v, g, makeup, noise);
                            });
    for (std::size_t c = 0; c < 2; ++c)
    {
        const int lane = static_cast<int>(c);
        lanes[c].gain = gain[lane];
        lanes[c].in.noiseLp = noiseLp[lane];
        lanes[c].in.noiseSeed = seeds[lane];
    }
}

void TzChannelStrip::InputRun::take(const TzChannelStrip& strip)
{
    in = strip.input;
    high = strip.hpf;
    low = strip.lpf;
    gain = strip.inGain;
    gainTarget = strip.inGainTarget;
    smoothCoef = strip.smoothCoef;
    hpfOn = strip.hpfOn;
    lpfOn = strip.lpfOn;
}

void TzChannelStrip::InputRun::keep(TzChannelStrip& strip) const
{
    strip.input = in;
    strip.hpf = high;
    strip.lpf = low;
    strip.inGain = gain;
}

// The routings that place the equaliser before the dynamics: in the main path (pre-dynamics) or feeding only
// the detector (sidechain, where the main signal takes the delay line). The detector hears the key instead
// when gateKey is on.
template<std::size_t N>
void TzChannelStrip::equaliseBeforeDynamics(const std::array<TzChannelStrip*, N>& strips,
                                            std::array<Pass, N>& s, std::array<PassOf<float>, N>& detector,
                                            const float* key, int n)
{
    std::array<bool, N> runs, inPath;
    for (std::size_t c = 0; c < N; ++c)
    {
        const TzChannelStrip& strip = *strips[c];
        runs[c] = strip.eqSidechain ? !strip.gateKey && strip.eqOn : strip.eqPreDyn;
        inPath[c] = !strip.eqSidechain && strip.eqPreDyn;
    }
    std::array<Pass, N> equalised;
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            std::copy(s[c].begin(), s[c].begin() + n, equalised[c].begin());
    equalise(strips, runs, equalised, n);

    for (std::size_t c = 0; c < N; ++c)
    {
        TzChannelStrip& strip = *strips[c];
        if (strip.eqSidechain)
            for (int i = 0; i < n; ++i)
            {
                const float main = strip.delayed(static_cast<float>(s[c][i]));
                detector[c][i] = strip.gateKey ? key[i]
                                 : runs[c]     ? static_cast<float>(equalised[c][i])
                                               : main;
                s[c][i] = main;
            }
        else if (inPath[c])
            strip.takeEqualised(s[c].data(), equalised[c].data(), n);
    }
    amplifyEqualised(strips, inPath, s, n);

    for (std::size_t c = 0; c < N; ++c)
        if (!strips[c]->eqSidechain)
            for (int i = 0; i < n; ++i)
                detector[c][i] = strips[c]->gateKey ? key[i] : static_cast<float>(s[c][i]);
}

// The routing that places the equaliser after the dynamics; its amplifier too unless `amplify` is off.
template<std::size_t N>
void TzChannelStrip::equaliseAfterDynamics(const std::array<TzChannelStrip*, N>& strips,
                                           std::array<Pass, N>& s, int n, bool amplify)
{
    std::array<bool, N> runs;
    for (std::size_t c = 0; c < N; ++c)
        runs[c] = strips[c]->equalisesAfterDynamics();
    std::array<Pass, N> equalised;
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            std::copy(s[c].begin(), s[c].begin() + n, equalised[c].begin());
    equalise(strips, runs, equalised, n);
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            strips[c]->takeEqualised(s[c].data(), equalised[c].data(), n);
    if (amplify)
        amplifyEqualised(strips, runs, s, n);
}

// The equalisers of the lanes whose routing runs them here; a pair that both do runs side by side.
template<std::size_t N>
void TzChannelStrip::equalise(const std::array<TzChannelStrip*, N>& strips, const std::array<bool, N>& runs,
                              std::array<Pass, N>& s, int n)
{
    if constexpr (N == 2)
        if (runs[0] && runs[1])
        {
            TzEq::processPairBlock(strips[0]->eq, strips[1]->eq, s[0].data(), s[1].data(), n);
            return;
        }
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            strips[c]->eq.processBlock(s[c].data(), n);
}

// The equaliser's amplifier, likewise.
template<std::size_t N>
void TzChannelStrip::amplifyEqualised(const std::array<TzChannelStrip*, N>& strips,
                                      const std::array<bool, N>& runs, std::array<Pass, N>& s, int n)
{
    if constexpr (N == 2)
        if (runs[0] && runs[1])
        {
            omvipccn::PccnOpAmpBaked::processPairBlock(strips[0]->eqAmp, strips[1]->eqAmp, s[0].data(),
                                                       s[1].data(), n);
            return;
        }
    for (std::size_t c = 0; c < N; ++c)
        if (runs[c])
            strips[c]->eqAmp.processBlock(s[c].data(), n);
}

// The equaliser's output into the main path, or the matching delay when it is switched out. The delay
// line runs either way.
void TzChannelStrip::takeEqualised(double* s, const double* equalised, int n)
{
    if (eqOn)
    {
        delayUnheard(s, n);
        std::copy(equalised, equalised + n, s);
        return;
    }
    for (int i = 0; i < n; ++i)
        s[i] = delayed(static_cast<float>(s[i]));
}

// The matching delay taking a run of samples whose delayed copies are not heard: only the newest of them
// stay in the line.
void TzChannelStrip::delayUnheard(const double* s, int n)
{
    if (eqDelayLength == 0)
        return;
    for (int i = std::max(0, n - eqDelayLength); i < n; ++i)
        eqDelay[static_cast<std::size_t>((eqDelayIndex + i) % eqDelayLength)] = static_cast<float>(s[i]);
    eqDelayIndex = (eqDelayIndex + n) % eqDelayLength;
}

DynamicsGain TzChannelStrip::dynamicsGain(float detector)
{
    return dynamics.process(detector, linkedDynamics());
}

// The partner's dynamics while the pair is linked, else null.
const TzDynamics* TzChannelStrip::linkedDynamics() const
{
    return dynamics.stereoLinked && partner != nullptr ? &partner->dynamics : nullptr;
}

// No compressor and no gate here, nor in a linked partner: every sample's reduction is 0 dB and no envelope
// moves, so the dynamics need not run.
bool TzChannelStrip::dynamicsAtRest() const
{
    const TzDynamics* linked = linkedDynamics();
    return !dynamics.inUse() && (linked == nullptr || !linked->inUse());
}

// The dynamics' gain, the VCA's colour and the make-up; without gains (dynamics at rest) the VCA's colour
// alone, at no reduction. Converting decibels to gain is the slow part, so the gains of the whole pass are
// converted first, two at a time in the two lanes of one vector conversion: a single strip converts its
// reduction and its automatic make-up together; a stereo pair converts the two strips' reductions together,
// then the two strips' make-ups. Then the VCA runs sample by sample: a single strip reads its tables at this
// sample's input and at the last one's in one two-lane read, a pair reads both strips' inputs in one read.
template<std::size_t N>
void TzChannelStrip::gainStages(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                const std::array<PassOf<DynamicsGain>, N>* gains, int n)
{
    std::array<AutoMakeup, N> automatic;
    for (std::size_t c = 0; c < N; ++c)
        automatic[c] = strips[c]->autoMakeup();
    if (gains == nullptr)
        vcaAtRest(strips, s, n);
    else
        reduceAndColour(strips, s, *gains, automatic, n);
    for (std::size_t c = 0; c < N; ++c)
        strips[c]->autoGainDb = automatic[c].level;
}

// The VCA's colour without reduction or make-up, a gain of exactly 1 on each side of it: as vcaColour gives
// it at no reduction, the lanes' inputs in the lanes of L (one strip's, or a pair's). The breakpoint never
// moves, so the integral read at one sample's input is kept for the next sample's quotient, and each sample
// reads its integral once; while every lane takes the midpoint rule it is not read, and is read at the last
// input once a quotient needs it.
template<std::size_t N>
void TzChannelStrip::vcaAtRest(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s, int n)
{
    using namespace omvipccn::lanes;
    using L = std::conditional_t<N == 1, double, omvipccn::Lanes2>;
    using Lane = omvipccn::Lane<L>;
    const TzChannelStrip& first = *strips[0];
    const auto& integral = first.vcaCurve->integral;
    std::array<VcaPoint, N> none;
    none.fill(first.vcaPointFor(0.0f));
    const auto lanesAt = [&](int i)
    {
        L v{};
        for (std::size_t c = 0; c < N; ++c)
            Lane::set(v, static_cast<int>(c), s[c][i]);
        return v;
    };
    L p{};
    for (std::size_t c = 0; c < N; ++c)
        Lane::set(p, static_cast<int>(c), strips[c]->vcaPrevIn);
    L integralBefore = first.vcaRead(integral, none, p);
    bool integralKept = true;
    for (int i = 0; i < n; ++i)
    {
        const L x = lanesAt(i);
        const L h = first.vcaClamped(x);
        const L step = h - p;
        const auto shortStep = !(magnitude(step) > vcaShortStep);
        L e;
        if (all(shortStep))
        {
            e = first.vcaMidpoint(none, p, h);
            integralKept = false;
        }
        else
        {
            const L perStep = 1.0 / step;
            if (!integralKept)
                integralBefore = first.vcaRead(integral, none, p);
            const L now = first.vcaRead(integral, none, h);
            e = (now - integralBefore) * perStep;
            integralBefore = now;
            integralKept = true;
            if (any(shortStep))
                e = select(shortStep, first.vcaMidpoint(none, p, h), e);
        }
        p = h;
        const L y = x + e;
        const L finiteY = select(omvipccn::lanes::finite(y), y, L{});
        for (std::size_t c = 0; c < N; ++c)
            s[c][i] = Lane::at(finiteY, static_cast<int>(c));
    }
    for (std::size_t c = 0; c < N; ++c)
        strips[c]->vcaPrevIn = Lane::at(p, static_cast<int>(c));
}

template<std::size_t N>
void TzChannelStrip::reduceAndColour(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                     const std::array<PassOf<DynamicsGain>, N>& gain,
                                     std::array<AutoMakeup, N>& automatic, int n)
{
    using omvipccn::Lanes2;
    // No reduction and no automatic make-up (the steady case) is a gain of exactly 1.
    const auto toGain = [](Lanes2 db) {
        return omvipccn::lanes::any(db != 0.0) ? TzDynamics::dbToGain(db) : Lanes2{1.0, 1.0};
    };
    if constexpr (N == 1)
    {
        TzChannelStrip& strip = *strips[0];
        PassOf<Lanes2> gains;
        for (int i = 0; i < n; ++i)
            gains[i] = toGain(Lanes2{gain[0][i].totalDb, automatic[0].next(gain[0][i].compDb)});
        for (int i = 0; i < n; ++i)
        {
            const double v =
                vcaColour<double>(strips, s[0][i] * gains[i][0], {strip.vcaPointFor(gain[0][i].totalDb)});
            s[0][i] = v * strip.makeupFactor(gains[i][1]);
        }
    }
    else
    {
        TzChannelStrip& a = *strips[0];
        TzChannelStrip& b = *strips[1];
        PassOf<Lanes2> reductions, makeups;
        for (int i = 0; i < n; ++i)
        {
            reductions[i] = toGain(Lanes2{gain[0][i].totalDb, gain[1][i].totalDb});
            makeups[i] =
                toGain(Lanes2{automatic[0].next(gain[0][i].compDb), automatic[1].next(gain[1][i].compDb)});
        }
        for (int i = 0; i < n; ++i)
        {
            const Lanes2 v =
                vcaColour<Lanes2>(strips, Lanes2{s[0][i], s[1][i]} * reductions[i],
                                  {a.vcaPointFor(gain[0][i].totalDb), b.vcaPointFor(gain[1][i].totalDb)});
            s[0][i] = v[0] * a.makeupFactor(makeups[i][0]);
            s[1][i] = v[1] * b.makeupFactor(makeups[i][1]);
        }
    }
}

// The fader and the output amplifier; with withEqAmp, the equaliser's amplifier before them, the two
// amplifiers as two lanes of one pass, the output amplifier `lag` samples behind. The fader's gain for each
// sample is worked out first, its glide carried from sample to sample as ever.
void TzChannelStrip::fadeAndAmplify(double* s, int n, bool withEqAmp)
{
    constexpr int lag = amplifierLag;
    PassOf<double> fader;
    glide(faderGain, faderGainTarget, smoothCoef, fader.data(), n);
    const auto fadeAndAmplifyAlone = [&](int from, int to)
    {
        for (int i = from; i < to; ++i)
            s[i] *= fader[i];
        outputAmp.processBlock(s + from, to - from);
    };
    if (!withEqAmp || n <= 2 * lag)
    {
        if (withEqAmp)
            eqAmp.processBlock(s, n);
        fadeAndAmplifyAlone(0, n);
        return;
    }
    eqAmp.processBlock(s, lag);
    Amplifier::processPairBlock(eqAmp, outputAmp, s + lag, s, n - lag,
                                [&fader](omvipccn::Lanes2 v, int i)
                                {
                                    v[1] *= fader[i];
                                    return v;
                                });
    fadeAndAmplifyAlone(n - lag, n);
}

// A pair's equaliser amplifiers, faders and output amplifiers as fadeAndAmplify runs a single strip's, the
// four amplifiers as the four lanes of one pass, the output amplifiers `lag` samples behind.
void TzChannelStrip::fadeAndAmplifyPairWide(TzChannelStrip& a, TzChannelStrip& b, double* sa, double* sb,
                                            int n)
{
    constexpr int lag = amplifierLag;
    PassOf<double> faderA, faderB;
    glide(a.faderGain, a.faderGainTarget, a.smoothCoef, faderA.data(), n);
    glide(b.faderGain, b.faderGainTarget, b.smoothCoef, faderB.data(), n);
    const auto fadeAndAmplifyAlone = [&](int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            sa[i] *= faderA[i];
            sb[i] *= faderB[i];
        }
        Amplifier::processPairBlock(a.outputAmp, b.outputAmp, sa + from, sb + from, to - from);
    };
    const bool allPlay =
        a.eqAmp.playsCurve() && b.eqAmp.playsCurve() && a.outputAmp.playsCurve() && b.outputAmp.playsCurve();
    if (n <= 2 * lag || !allPlay)
    {
        Amplifier::processPairBlock(a.eqAmp, b.eqAmp, sa, sb, n);
        fadeAndAmplifyAlone(0, n);
        return;
    }
    Amplifier::processPairBlock(a.eqAmp, b.eqAmp, sa, sb, lag);
    Amplifier::processQuadBlock({&a.eqAmp, &b.eqAmp, &a.outputAmp, &b.outputAmp},
                                {sa + lag, sb + lag, sa, sb}, n - lag,
                                [&](omvipccn::Lanes4 v, int i)
                                {
                                    v[2] *= faderA[i];
                                    v[3] *= faderB[i];
                                    return v;
                                });
    fadeAndAmplifyAlone(n - lag, n);
}

// The fader alone, its glide carried from sample to sample.
void TzChannelStrip::fade(double* s, int n)
{
    PassOf<double> fader;
    glide(faderGain, faderGainTarget, smoothCoef, fader.data(), n);
    for (int i = 0; i < n; ++i)
        s[i] *= fader[i];
}

// After the output amplifier: the trims and the tilts, each on its way into its strip's supply, a pair's
// supplies running as two lanes.
template<std::size_t N>
void TzChannelStrip::trimTiltAndSupply(const std::array<TzChannelStrip*, N>& strips, std::array<Pass, N>& s,
                                       int n)
{
    std::array<Pass, N> trim;
    for (std::size_t c = 0; c < N; ++c)
    {
        TzChannelStrip& strip = *strips[c];
        glide(strip.trimGain, strip.trimGainTarget, strip.hostSmoothCoef, trim[c].data(), n);
    }
    if constexpr (N == 2)
        TzSupply::processPairBlock(strips[0]->supply, strips[1]->supply, s[0].data(), s[1].data(), n,
                                   [&](omvipccn::Lanes2 v, int i)
                                   {
                                       v[0] = strips[0]->tilt(v[0] * trim[0][i]);
                                       v[1] = strips[1]->tilt(v[1] * trim[1][i]);
                                       return v;
                                   });
    else
        strips[0]->supply.processBlock(s[0].data(), n,
                                       [&](double v, int i) { return strips[0]->tilt(v * trim[0][i]); });
}

[[gnu::always_inline]] inline double TzChannelStrip::tilt(double s)
{
    // The tilt adds a share of the low-passed signal: s + a (before + c (s - before)), taken as
    // s (1 + a c) + a (1 - c) before, two operations after s. The low-pass state moves in single precision.
    const double before = outLfState;
    outLfState += (static_cast<float>(s) - outLfState) * outLfCoef;
    const double c = outLfCoef;
    return s * (1.0 + outputTiltAmount * c) + outputTiltAmount * (1.0 - c) * before;
}

[[gnu::always_inline]] inline float TzChannelStrip::delayed(float s)
{
    if (eqDelayLength == 0)
        return s;
    const float out = eqDelay[eqDelayIndex];
    eqDelay[eqDelayIndex] = s;
    if (++eqDelayIndex == eqDelayLength)
        eqDelayIndex = 0;
    return out;
}

// The VCA's helpers below are inlined into the gain stage's per-sample loop, where a call would cost more
// than their work.

// Where a reduction falls among the VCA's baked breakpoints: the two nearest, and the share of the way from
// the lower to the upper (none at a breakpoint, which is always so without reduction).
[[gnu::always_inline]] inline TzChannelStrip::VcaPoint TzChannelStrip::vcaPointFor(float reductionDb) const
{
    const auto& points = vcaCurve->gainPoints;
    const double a = std::min(std::fabs(static_cast<double>(reductionDb)), points.back());
    int k = 0;
    while (k < omvipccn::VcaCurve::numPoints - 2 && a > points[k + 1])
        ++k;
    const double width = points[k + 1] - points[k];
    return {k, width < 1e-9 ? 0.0 : (a - points[k]) / width};
}

// The VCA's tables (deviations or integrals) for each lane of L, each at its own input and between its own
// breakpoints' tables, at x. The position comes from a multiplication by the entries per unit rather than a
// division by the spacing; within the span a lane reads an entry and its neighbour, at either end (and for
// NaN) the end entry alone.
template<class L>
[[gnu::always_inline]] inline L
TzChannelStrip::vcaRead(const VcaTables& tables, const std::array<VcaPoint, omvipccn::Lane<L>::count>& at,
                        L x) const
{
    using namespace omvipccn::lanes;
    using Lane = omvipccn::Lane<L>;
    constexpr int count = Lane::count;
    const int lastEntry = static_cast<int>(tables[0].size()) - 1;
    const double last = lastEntry;
    const L position = (x + vcaCurve->range) * vcaPerDelta;
    const L held = select(position > 0.0, select(position < last, position, L{} + last), L{});
    std::array<int, count> entry;
    L entryPosition{};
    for (int c = 0; c < count; ++c)
    {
        entry[c] = std::min(static_cast<int>(Lane::at(held, c)), lastEntry - 1);
        Lane::set(entryPosition, c, static_cast<double>(entry[c]));
    }
    const L fraction = held - entryPosition;
    const auto interpolate = [&](int above)
    {
        const auto read = [&](int offset)
        {
            L v{};
            for (int c = 0; c < count; ++c)
                Lane::set(v, c, tables[static_cast<std::size_t>(at[c].below + above)][entry[c] + offset]);
            return v;
        };
        const L first = read(0);
        const L second = read(1);
        return select(held >= last, second, first + fraction * (second - first));
    };
    const L lower = interpolate(0);
    // At a breakpoint (always so without reduction) the table above has no share.
    bool atBreakpoints = true;
    L share{};
    for (int c = 0; c < count; ++c)
    {
        atBreakpoints = atBreakpoints && at[c].share == 0.0;
        Lane::set(share, c, at[c].share);
    }
    if (atBreakpoints)
        return lower;
    return lower + share * (interpolate(1) - lower);
}

// The input clamped to the gain cell's span.
template<class L> [[gnu::always_inline]] inline L TzChannelStrip::vcaClamped(L s) const
{
    using omvipccn::lanes::select;
    const double range = vcaCurve->range;
    return select(s > range, L{} + range, select(s < -range, L{} - range, s));
}

// The blended deviations at the middle of the step from p to h, for a step too short for the quotient.
template<class L>
[[gnu::always_inline]] inline L
TzChannelStrip::vcaMidpoint(const std::array<VcaPoint, omvipccn::Lane<L>::count>& at, L p, L h) const
{
    return vcaRead(vcaCurve->deviation, at, 0.5 * (p + h));
}

// The gain cell's colour at each lane's reduction, played with first-order antiderivative anti-aliasing: the
// blended integrals at this input and at the last one. L is a double for a single strip, which reads those
// two integrals together as the two lanes of one read. For a stereo pair L holds two lanes, the left strip in
// the first and the right in the second: one read takes both strips' inputs, a second both last inputs.
// Both strips of a pair play the one shared curve.
template<class L>
[[gnu::always_inline]] inline L
TzChannelStrip::vcaColour(const std::array<TzChannelStrip*, omvipccn::Lane<L>::count>& strips, L s,
                          const std::array<VcaPoint, omvipccn::Lane<L>::count>& at)
{
    using namespace omvipccn::lanes;
    using omvipccn::Lanes2;
    using Lane = omvipccn::Lane<L>;
    const TzChannelStrip& first = *strips[0];
    const L h = first.vcaClamped(s);
    L p{};
    for (int c = 0; c < Lane::count; ++c)
    {
        TzChannelStrip& strip = *strips[static_cast<std::size_t>(c)];
        Lane::set(p, c, strip.vcaPrevIn);
        strip.vcaPrevIn = Lane::at(h, c);
    }
    const L step = h - p;
    // The blended integrals' quotient. The reciprocal of the step is ready while the tables are read: a
    // multiplication, not a division, waits for them.
    const auto quotient = [&]
    {
        const L perStep = 1.0 / step;
        const auto& integral = first.vcaCurve->integral;
        if constexpr (Lane::count == 1)
        {
            const Lanes2 both = first.vcaRead<Lanes2>(integral, {at[0], at[0]}, Lanes2{h, p});
            return (both[0] - both[1]) * perStep;
        }
        else
            return (first.vcaRead(integral, at, h) - first.vcaRead(integral, at, p)) * perStep;
    };
    const auto shortStep = !(magnitude(step) > vcaShortStep);
    L e;
    if (all(shortStep))
        e = first.vcaMidpoint(at, p, h);
    else
    {
        e = quotient();
        if (any(shortStep))
            e = select(shortStep, first.vcaMidpoint(at, p, h), e);
    }
    const L y = s + e;
    return select(omvipccn::lanes::finite(y), y, L{});
}

// The automatic make-up for a pass, from its level at the end of the last one: none with the compressor off.
TzChannelStrip::AutoMakeup TzChannelStrip::autoMakeup() const
{
    return {dynamics.compOn ? autoGainDb : 0.0f, makeupDb, dynamics.compOn && compAuto};
}

// The make-up's factor, given the automatic make-up's gain for this sample: the fixed gain without it, none
// with the compressor off.
[[gnu::always_inline]] inline double TzChannelStrip::makeupFactor(double automatic) const
{
    if (!dynamics.compOn)
        return 1.0;
    return compAuto ? automatic : makeupGain;
}

} // namespace omvitz
