#pragma once

#include "dsp/BypassSwitch.h"
#include "dsp/ControlTable.h"
#include "dsp/TZParams.h"
#include "dsp/TzChannelStrip.h"
#include "processor/CompareSlots.h"
#include "processor/EditHistory.h"

#include <clap-juce-extensions/clap-juce-extensions.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

// The host-facing channel strip: buses, parameters, two strips run from the audio callback, level and
// gain-reduction publishing, and the saved state. A CLAP host also learns from it whether a state or a typed
// text was taken.
class TZStripProcessor : public juce::AudioProcessor,
                         public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    TZStripProcessor();

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    omvitz::TZParams readParams() const;

    void prepareToPlay(double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // The host's bypass: the input delayed by the latency, crossfaded in and out (BypassSwitch).
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "OMVI TZ Strip"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts list the one program by this name; selecting or renaming it changes nothing.
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // A host chunk restored as setStateInformation restores it; false, with nothing changed, when the bytes
    // are not a chunk of settings (too short, another kind, text that does not read).
    bool restoreState(const void* data, int sizeInBytes);

    bool supportsCheckedStateLoad() const noexcept override { return true; }
    bool checkedStateLoad(const void* data, int size) override { return restoreState(data, size); }
    bool supportsCheckedTextToValue() const noexcept override { return true; }
    // The normalised value a parameter's typed text stands for; false when the text cannot be read.
    bool checkedTextToValue(const juce::AudioProcessorParameter& parameter, const juce::String& text,
                            float& normalised) override;

    // The settings files (their places and names are PresetFiles'). Message thread; failures change nothing
    // and report nothing.
    static juce::File startupDefaultFile(); // where every new instance looks for its first settings
    void saveStartupDefault();
    void savePreset(const juce::String& typedName);
    void loadPreset(const juce::File& preset);

    // Edits a person makes from the editor's menu (message thread): every control that changes is set inside
    // a gesture of its own, so a host records it as it records a drag, and the whole is one step of the edit
    // history. Controls the setting leaves out keep their values.
    omvitz::Setting currentSetting() const;
    void applySetting(const juce::String& editName, const omvitz::Setting& target);
    // A/B comparison: switching makes the other setting live and keeps this one waiting; a copy from the live
    // setting fills the waiting one, a copy from the waiting one makes it live. Each is one step of the
    // history.
    void switchCompare(omvitz::CompareSlots::Slot to);
    void copyCompare(omvitz::CompareSlots::Slot from);

    // How many times the host rate the strips' clipping stages run at: 1, 2 or 4 (other values are taken as
    // the nearest of these). Not a parameter: it travels with the host's state, presets and the startup
    // default, and a change while audio runs fades through silence. Any thread.
    void setOversampling(int factor);
    int oversampling() const { return oversamplingFactor.load(); }

    juce::AudioProcessorValueTreeState state;
    omvitz::EditHistory history;
    omvitz::CompareSlots compare;

    std::atomic<float> guiScale{1.0f};
    std::atomic<float> restoredGuiScale{1.0f};
    std::atomic<bool> guiScaleUserSet{false};

    // Published once per block for the editor, in dB (levels -100 when silent).
    std::atomic<float> compGrDb{0.0f};
    std::atomic<float> gateGrDb{0.0f};
    std::atomic<float> outPeakDb{-100.0f};
    std::atomic<float> outRmsDb{-100.0f};
    std::atomic<float> inPeakDb{-100.0f};
    std::atomic<float> inRmsDb{-100.0f};

private:
    struct BlockStats
    {
        float inPeak = 0.0f, outPeak = 0.0f;
        double inSum = 0.0, outSum = 0.0;
        int count = 0;

        void add(float in, float out)
        {
            inPeak = std::max(inPeak, std::abs(in));
            outPeak = std::max(outPeak, std::abs(out));
            inSum += double(in) * in;
            outSum += double(out) * out;
            ++count;
        }
    };

    void process(juce::AudioBuffer<float>& buffer, bool bypassed);
    void publishMeters(const BlockStats& stats, int numSamples, bool singleStrip, bool stripsHeard);
    void loadStartupDefault();
    juce::ValueTree storedParameters(const juce::XmlElement& xml) const;
    void replaceState(juce::ValueTree tree);
    juce::ValueTree copyStateForSaving();
    std::unique_ptr<juce::XmlElement> stateXml();
    void settleStoredValues(juce::ValueTree& tree) const;
    std::vector<juce::RangedAudioParameter*> controlParameters() const;
    void setControls(const omvitz::Setting& target);

    std::array<std::atomic<float>*, static_cast<int>(omvitz::Control::count)> controls{};
    std::array<float, static_cast<int>(omvitz::Control::count)> defaults{};
    std::array<juce::AudioParameterFloat*, static_cast<int>(omvitz::Meter::count)> meters{};

    std::atomic<int> oversamplingFactor{omvitz::TzChannelStrip::recommendedOversampling};
    std::array<omvitz::TzChannelStrip, 2> strips;
    omvitz::BypassSwitch bypass;
    double sampleRate = 48000.0;
    double rmsInState = 0.0;
    double rmsOutState = 0.0;
};
