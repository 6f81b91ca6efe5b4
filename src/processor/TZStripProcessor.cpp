/*
 * Turns host parameters into strip settings each block and runs the audio through two linked
 * channel strips, or one when the input is mono or summed. The audio is cut into passes of at most
 * maxPass samples. Each pass is copied, processed, then crossfaded with a latency-delayed dry copy
 * from the bypass switch. Per-block peak and mean-square figures become smoothed meter readings,
 * published as atomics and meter parameters. prepareToPlay prepares and links the strips and sets
 * the latency before process runs them.
 */
#include "processor/TZStripProcessor.h"

#include "editor/TZEditor.h"
#include "processor/ControlText.h"
#include "processor/MeterEncoding.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr float silentDb = -100.0f;
constexpr double levelTimeConstant = 0.3; // seconds, for the RMS meters

float peakDb(float peak)
{
    return peak > 0.000001f ? 20.0f * std::log10(peak) : silentDb;
}

// Uses 10·log10 because the value is already squared. Its floor of 1e-10 is exactly -100 dB, so
// readings meet silentDb without a jump; 0.25 gives about -6.02 dB, like a peak of 0.5.
float meanSquareDb(double meanSquare)
{
    return meanSquare > 1e-10 ? static_cast<float>(10.0 * std::log10(meanSquare)) : silentDb;
}

} // namespace

// The main bus is stereo in and out, and the sidechain is a mono input that starts disabled. state
// is declared before history, so controlParameters can already find the parameters when history is
// built.
TZStripProcessor::TZStripProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                         .withInput("Sidechain", juce::AudioChannelSet::mono(), false)),
      state(*this, nullptr, "PARAMS", createLayout()), history(controlParameters())
{
    // Caches each control's atomic and its plain default value, so readParams needs no lookups on
    // the audio thread.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        controls[i] = state.getRawParameterValue(omvitz::controlIds[i]);
        const auto* parameter = state.getParameter(omvitz::controlIds[i]);
        defaults[i] = parameter->convertFrom0to1(parameter->getDefaultValue());
    }
    // A meter whose parameter is not an AudioParameterFloat leaves a null entry, which
    // publishMeters skips.
    for (size_t i = 0; i < meters.size(); ++i)
        meters[i] = dynamic_cast<juce::AudioParameterFloat*>(state.getParameter(omvitz::meterIds[i]));
    // Known before the first prepare, so that a host's first activation finds nothing changed.
    setLatencySamples(omvitz::TzChannelStrip::latencySamplesAtEveryFactor);
    // Runs after the caches are filled; a missing or unreadable startup file leaves the layout's
    // defaults.
    loadStartupDefault();
}

// The id is matched first in the control table, then in the meter table; a parameter that is not
// ranged, or an unknown id, is refused.
bool TZStripProcessor::checkedTextToValue(const juce::AudioProcessorParameter& parameter,
                                          const juce::String& text, float& normalised)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(&parameter);
    if (ranged == nullptr)
        return false;
    const auto id = ranged->getParameterID();
    for (const auto& spec : omvitz::controlTable)
        if (id == spec.id)
        {
            // Control text gives a plain value that still needs normalising; meter text below
            // gives a value already normalised.
            const auto value = omvitz::controltext::valueOf(spec, text);
            if (value)
                normalised = ranged->convertTo0to1(*value);
            // normalised is written only on success, so a failed read leaves the caller's value as
            // it was.
            return value.has_value();
        }
    for (const auto& spec : omvitz::meterTable)
        if (id == spec.id)
        {
            const auto value = omvitz::controltext::meterValueOf(spec.meter, text);
            if (value)
                normalised = *value;
            return value.has_value();
        }
    return false;
}

omvitz::TZParams TZStripProcessor::readParams() const
{
    using C = omvitz::Control;
    // A value that is not a number (a broken state or host) reads as the parameter's default.
    const auto value = [this](C c)
    {
        const auto i = static_cast<size_t>(c);
        const float v = controls[i]->load();
        return std::isfinite(v) ? v : defaults[i];
    };
    // Switches count as on above 0.5, and choice indices truncate: a stored 1.9 gives index 1.
    const auto on = [&](C c) { return value(c) > 0.5f; };
    const auto index = [&](C c) { return static_cast<int>(value(c)); };

    omvitz::TZParams p;
    p.micGainDb = value(C::inGain);
    p.lineGainDb = value(C::lineGain);
    p.phaseInvert = on(C::phase);
    p.lineSelected = !on(C::inLine);
    p.pad = on(C::inPad);
    p.hpfHz = value(C::hpfHz);
    p.hpfOn = on(C::hpfOn);
    p.lpfHz = value(C::lpfHz);
    p.lpfOn = on(C::lpfOn);
    p.gateMode = index(C::gateMode);
    p.gateThrDb = value(C::gateThr);
    p.gateRangeDb = value(C::gateRange);
    p.gateRelMs = value(C::gateRel);
    p.gateHystDb = value(C::gateHyst);
    p.gateFast = on(C::gateFast);
    p.gateInvert = on(C::gateInv);
    p.gateKey = on(C::gateKey);
    p.gateThrPull = on(C::gateThrPull);
    p.compOn = on(C::compOn);
    p.compThrDb = value(C::compThr);
    p.compRatio = value(C::compRatio);
    p.compRelMs = value(C::compRel);
    p.compMakeupDb = value(C::compMkp);
    p.compFast = on(C::compFast);
    p.compAuto = on(C::compAuto);
    p.compThrPull = on(C::compThrPull);
    p.eqOn = on(C::eqOn);
    p.eqSidechain = on(C::eqSidechain);
    p.eqPreDyn = on(C::eqPreDyn);
    p.loFreq = value(C::loFreq);
    p.loGainDb = value(C::loGain);
    p.loShelf = on(C::loShelf);
    p.loHiQ = on(C::loHiQ);
    p.m1Freq = value(C::m1Freq);
    p.m1GainDb = value(C::m1Gain);
    p.m1Q = value(C::m1Q);
    p.m2Freq = value(C::m2Freq);
    p.m2GainDb = value(C::m2Gain);
    p.m2Q = value(C::m2Q);
    p.hiFreq = value(C::hiFreq);
    p.hiGainDb = value(C::hiGain);
    p.hiShelf = on(C::hiShelf);
    p.hiHiQ = on(C::hiHiQ);
    p.faderDb = value(C::fader);
    p.outTrimDb = value(C::outTrim);
    p.linkMode = index(C::linkMode);
    return p;
}

void TZStripProcessor::setOversampling(int factor)
{
    // exchange both stores the factor and reports the old one, so the host is notified only when
    // the factor actually changes.
    const int valid = omvitz::Oversampler::validFactor(factor);
    if (oversamplingFactor.exchange(valid) != valid)
        updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

void TZStripProcessor::prepareToPlay(double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // Set before preparing, the factor takes effect at once rather than through a fade.
    for (auto& strip : strips)
        strip.setOversampling(oversamplingFactor.load());
    // Each strip is prepared and then given the other as its partner.
    strips[0].prepare(sampleRate);
    strips[1].prepare(sampleRate);
    strips[0].partner = &strips[1];
    strips[1].partner = &strips[0];
    // The dry delay takes strips[0]'s latency, so the dry signal lines up with the wet one in the
    // crossfade.
    bypass.prepare(sampleRate, strips[0].latencySamples);
    // The host is told only when the latency differs from the value given in the constructor.
    if (strips[0].latencySamples != getLatencySamples())
        setLatencySamples(strips[0].latencySamples);
}

bool TZStripProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    // Only mono or stereo is accepted, with the input matching the output; the sidechain bus is
    // not checked here.
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void TZStripProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, false);
}

void TZStripProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, true);
}

void TZStripProcessor::process(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    // An empty block leaves both the meters and the strips untouched.
    if (numChannels == 0 || numSamples == 0)
        return;

    auto p = readParams();
    const bool forceMono = controls[static_cast<size_t>(omvitz::Control::forceMono)]->load() > 0.5f;

    if (getBusCount(true) == 0)
        return;
    // n counts the main input channels present in the buffer; any channel after them is the
    // sidechain key.
    const int n = std::min(numChannels, getChannelCountOfBus(true, 0));
    if (n <= 0)
        return;

    float* left = buffer.getWritePointer(0);
    float* right = n >= 2 ? buffer.getWritePointer(1) : nullptr;
    // Summing means a stereo input with force mono on: strips[0] alone processes the half-sum.
    // Linking is switched off here and in mono, since only one strip runs.
    const bool summing = right != nullptr && forceMono;
    if (right == nullptr || summing)
        p.linkMode = 0;
    bypass.setBypassed(bypassed);
    // When the strips do not run, the output is the delayed dry signal alone, and the strips keep
    // their old settings.
    const bool stripsRun = bypass.stripRuns();
    if (stripsRun)
    {
        // The factor is reapplied every block, so a change made from another thread reaches the
        // strips on the next block.
        for (auto& strip : strips)
            strip.setOversampling(oversamplingFactor.load());
        strips[0].applyParams(p);
        // In summing, strips[1] is idle and keeps its previous settings.
        if (!summing)
            strips[1].applyParams(p);
    }

    // The key is read only while the strips run: a bypassed strip ignores its sidechain.
    const float* key = numChannels > n && stripsRun ? buffer.getReadPointer(n) : nullptr;

    BlockStats stats;
    constexpr int pass = omvitz::TzChannelStrip::maxPass;
    // A block of two and a half passes runs as two full passes and one half pass.
    for (int done = 0; done < numSamples; done += pass)
    {
        const int count = std::min(pass, numSamples - done);
        // The inputs are copied, so the dry path below reads the unprocessed samples even after
        // left and right are overwritten.
        std::array<float, pass> inL, inR, wetL, wetR;
        for (int i = 0; i < count; ++i)
        {
            inL[i] = left[done + i];
            inR[i] = right != nullptr ? right[done + i] : 0.0f;
        }
        if (stripsRun)
        {
            const float* k = key != nullptr ? key + done : nullptr;
            if (summing)
            {
                for (int i = 0; i < count; ++i)
                    wetL[i] = (inL[i] + inR[i]) * 0.5f;
                strips[0].processBlock(wetL.data(), k, count);
                // The whole array is copied, but only the first count entries are read.
                wetR = wetL;
            }
            else
            {
                wetL = inL;
                wetR = inR;
                if (right != nullptr)
                    omvitz::TzChannelStrip::processPairBlock(strips[0], strips[1], wetL.data(), wetR.data(),
                                                             k, count);
                else
                    strips[0].processBlock(wetL.data(), k, count);
            }
        }
        for (int i = 0; i < count; ++i)
        {
            // delayed is called for every sample whether or not the strips run, so the dry path
            // stays in step with the latency.
            const auto dry = bypass.delayed(inL[i], inR[i]);
            const float toDry = bypass.nextBypassWeight();
            float outL = dry[0];
            float outR = dry[1];
            if (stripsRun)
            {
                // A linear crossfade: with toDry 0.25, wet 0.8 and dry 0.4 it gives 0.7.
                outL = wetL[i] + (dry[0] - wetL[i]) * toDry;
                outR = wetR[i] + (dry[1] - wetR[i]) * toDry;
            }
            left[done + i] = outL;
            // In summing, one pair (the mono input and the left output) is counted per sample; in
            // stereo, each channel is counted, so count is twice numSamples.
            if (summing)
                stats.add((inL[i] + inR[i]) * 0.5f, outL);
            else
                stats.add(inL[i], outL);
            if (right != nullptr)
            {
                right[done + i] = outR;
                if (!summing)
                    stats.add(inR[i], outR);
            }
        }
    }

    publishMeters(stats, numSamples, summing || right == nullptr, stripsRun);
}

void TZStripProcessor::publishMeters(const BlockStats& stats, int numSamples, bool singleStrip,
                                     bool stripsHeard)
{
    float compDb = stripsHeard ? strips[0].compReadingDb() : 0.0f;
    float gateDb = stripsHeard ? strips[0].gateReadingDb() : 0.0f;
    // With two strips, the lower of their two readings is shown.
    if (stripsHeard && !singleStrip)
    {
        compDb = std::min(compDb, strips[1].compReadingDb());
        gateDb = std::min(gateDb, strips[1].gateReadingDb());
    }
    compGrDb = compDb;
    gateGrDb = gateDb;

    // A one-pole coefficient scaled to the block length: 480 samples at 48 kHz gives 1 -
    // exp(-0.01/0.3) ≈ 0.0328. A zero rate gives 0 and freezes the RMS.
    const double a = sampleRate > 0.0 ? 1.0 - std::exp(-(numSamples / sampleRate) / levelTimeConstant) : 0.0;
    // An empty block counts as a mean square of 0, which pulls the RMS towards silence.
    const double inMeanSquare = stats.count > 0 ? stats.inSum / stats.count : 0.0;
    const double outMeanSquare = stats.count > 0 ? stats.outSum / stats.count : 0.0;
    rmsInState += (inMeanSquare - rmsInState) * a;
    rmsOutState += (outMeanSquare - rmsOutState) * a;

    // Peaks are per block and not smoothed, unlike the RMS.
    inPeakDb = peakDb(stats.inPeak);
    inRmsDb = meanSquareDb(rmsInState);
    outPeakDb = peakDb(stats.outPeak);
    outRmsDb = meanSquareDb(rmsOutState);

    using namespace omvitz::meterencoding;
    const float encoded[] = {encodeGainReduction(compGrDb), encodeGainReduction(gateGrDb),
                             encodeLevel(inPeakDb),         encodeLevel(inRmsDb),
                             encodeLevel(outPeakDb),        encodeLevel(outRmsDb)};
    // A host hears of a meter only when its reading moves by a step its text shows: a quiet strip sends
    // nothing. The comparison is with the parameter's own value, so one a restored state overwrote is set
    // right on the next block.
    for (size_t i = 0; i < meters.size(); ++i)
    {
        const auto meter = static_cast<omvitz::Meter>(i);
        if (meters[i] != nullptr && omvitz::controltext::meterTenths(meter, meters[i]->get()) !=
                                        omvitz::controltext::meterTenths(meter, encoded[i]))
            meters[i]->setValueNotifyingHost(encoded[i]);
    }
}

juce::AudioProcessorEditor* TZStripProcessor::createEditor()
{
    // Returns a new editor on each call, for the host to own.
    return new TZEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plugin entry point, which creates one processor per instance.
    return new TZStripProcessor();
}
