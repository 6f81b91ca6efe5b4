#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/clap.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tzstrip
{

// What a CLAP host reads from a plug-in before it runs it: the descriptor, the ports and whether the GUI
// embeds in an X11 window.
struct ClapPort
{
    juce::String name;
    int channels = 0;
    bool main = false;
};

struct ClapFacts
{
    juce::String id;
    juce::StringArray features;
    std::vector<ClapPort> inputs, outputs;
    bool x11Gui = false;
};

// A plug-in in a .clap file, hosted through the CLAP API as a DAW hosts it, and offered to the rest of
// tzstrip as a JUCE plug-in instance. Processing happens on the thread that calls the instance, which is
// then both the CLAP main thread and its audio thread, so everything the plug-in asks of the host runs
// there: parameter values go to it as events in the next block, or by a flush while it is not processing,
// and what it asks to run on the main thread runs after each block.
class ClapPlugin final : public juce::AudioPluginInstance
{
public:
    // Opens the file's first plug-in; throws CommandError with one line when it can't.
    static std::unique_ptr<ClapPlugin> open(const juce::File& file, double sampleRate, int blockSize);
    ~ClapPlugin() override;

    static constexpr const char* formatName = "CLAP";

    const ClapFacts& facts() const { return clapFacts; }
    // The values the plug-in sent of its read-only parameters, as plain values by CLAP parameter ID, after
    // collecting what it still held since the last block.
    std::map<clap_id, double> receivedReadOnlyValues();

    // Runs on the main thread what the plug-in waits for there: its timers, its file descriptors that are
    // ready, and the calls it asked for.
    void serviceMainThread();
    // The GUI size the plug-in asked for since the last call, if it asked.
    std::optional<std::pair<uint32_t, uint32_t>> takeRequestedGuiSize();
    const clap_plugin* clapPlugin() const { return plugin; }

    // The plug-in's state as its state extension writes it, and a restore from such bytes (false when the
    // plug-in refuses them).
    juce::MemoryBlock saveClapState();
    bool loadClapState(const juce::MemoryBlock& state);

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override;
    void prepareToPlay(double rate, int frames) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // The plug-in's GUI, created through its GUI extension and embedded in the editor's X11 window.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return clapFacts.x11Gui; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override { destination = saveClapState(); }
    void setStateInformation(const void* data, int size) override
    {
        loadClapState({data, static_cast<size_t>(juce::jmax(0, size))});
    }

    class Parameter;

private:
    struct Library;
    struct HostSide;

    ClapPlugin(std::shared_ptr<Library> library, std::unique_ptr<HostSide> hostSide,
               const clap_plugin* plugin, const clap_plugin_descriptor& descriptor,
               const BusesProperties& buses, ClapFacts facts);

    template<typename Extension> const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }
    static ClapFacts readFacts(const clap_plugin& plugin, const clap_plugin_descriptor& descriptor);
    static BusesProperties busesOf(const ClapFacts& facts);
    void createParameters();
    void refreshValues();
    void queueValue(const Parameter& parameter, double plain);
    void flushQueued();
    void runMainThreadRequests();
    clap_output_events outputEvents();
    void receive(const clap_event_header& event);

    static const void* hostExtension(const clap_host* host, const char* id);

    std::shared_ptr<Library> library;
    std::unique_ptr<HostSide> hostSide;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    ClapFacts clapFacts;
    juce::String pluginName, vendorName, versionText, filePath;

    std::vector<clap_event_param_value> queued;
    std::map<clap_id, double> readOnlyValues;
    bool active = false;
    int maxBlock = 0;
    juce::int64 steadyTime = 0;
    juce::AudioBuffer<float> silentKey;
    std::vector<std::vector<float*>> inputChannels, outputChannels;
    std::vector<clap_audio_buffer> inputPorts, outputPorts;
};

// One of a CLAP plug-in's parameters, seen in the host's normalised terms over the range the plug-in gives.
class ClapPlugin::Parameter final : public juce::HostedAudioProcessorParameter
{
public:
    Parameter(ClapPlugin& owner, const clap_param_info& described) : plugin(owner), info(described) {}

    clap_id clapId() const { return info.id; }
    void* cookie() const { return info.cookie; }
    bool isReadOnly() const { return (info.flags & CLAP_PARAM_IS_READONLY) != 0; }
    double plainOf(float normalised) const;
    float normalisedOf(double plain) const;
    void hold(double plain) { current = plain; }

    float getValue() const override { return normalisedOf(current); }
    void setValue(float normalised) override;
    float getDefaultValue() const override { return normalisedOf(info.default_value); }
    juce::String getName(int maximumLength) const override;
    juce::String getLabel() const override { return {}; }
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    int getNumSteps() const override;
    bool isDiscrete() const override { return stepped(); }
    bool isBoolean() const override { return stepped() && info.max_value - info.min_value == 1.0; }
    bool isAutomatable() const override { return (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0; }
    // The CLAP parameter ID in decimal.
    juce::String getParameterID() const override { return juce::String(info.id); }

private:
    bool stepped() const { return (info.flags & CLAP_PARAM_IS_STEPPED) != 0; }

    ClapPlugin& plugin;
    clap_param_info info;
    double current = 0.0;
};

} // namespace tzstrip
