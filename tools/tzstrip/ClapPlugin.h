#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/clap.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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

// A port configuration the plug-in offers (audio-ports-config): its ID, name and main channels.
struct ClapConfiguration
{
    clap_id id = CLAP_INVALID_ID;
    juce::String name;
    int mainInputChannels = 0, mainOutputChannels = 0;
};

struct ClapFacts
{
    juce::String id;
    juce::StringArray features;
    std::vector<ClapPort> inputs, outputs;
    std::vector<ClapConfiguration> configurations;
    bool x11Gui = false;
};

// A plug-in in a .clap file, hosted through the CLAP API as a strict DAW hosts it, and offered to the rest of
// tzstrip as a JUCE plug-in instance. The thread that opens it is the CLAP main thread; blocks are processed
// on an audio thread of the instance's own, whichever thread asks for them. The host keeps the rules a
// plug-in keeps: it calls each function on its thread, and it notes the thread of every call the plug-in
// makes to it. A call only the main thread may make that comes from another, a timer or request during
// init(), and a restart asked for before the first block are broken rules (`brokenRules`).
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
    // How many value events the plug-in sent its host, by CLAP parameter ID, after collecting as above.
    std::map<clap_id, long> receivedValueEvents();

    // What the plug-in asked of the host: every call by function and thread, and the rules it broke.
    juce::var hostReport() const;
    std::vector<std::string> brokenRules() const;
    // Throws CommandError naming the broken rules, if the plug-in broke any.
    void requireRulesKept() const;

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
    class AudioThread;

    ClapPlugin(std::shared_ptr<Library> library, std::unique_ptr<HostSide> hostSide,
               const clap_plugin* plugin, const clap_plugin_descriptor& descriptor,
               const BusesProperties& buses, ClapFacts facts);

    template<typename Extension> const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }
    static ClapFacts readFacts(const clap_plugin& plugin, const clap_plugin_descriptor& descriptor);
    static BusesProperties busesOf(const ClapFacts& facts);
    void makePortBuffers();
    void chooseConfiguration();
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
    std::unique_ptr<AudioThread> audioThread;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    ClapFacts clapFacts;
    juce::String pluginName, vendorName, versionText, filePath;

    std::mutex queueLock; // the values queued for the plug-in, from the main thread and the audio thread
    std::vector<clap_event_param_value> queued, sending;
    mutable std::mutex receivedLock; // what the plug-in sent, from either thread
    std::map<clap_id, double> readOnlyValues;
    std::map<clap_id, long> valueEvents;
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
    // The path of groups the plug-in puts it in ("Input", "Filters/High-Pass"); empty for none.
    juce::String module() const { return juce::String::fromUTF8(info.module); }
    double plainOf(float normalised) const;
    float normalisedOf(double plain) const;
    void hold(double plain) { current.store(plain); }

    float getValue() const override { return normalisedOf(current.load()); }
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
    std::atomic<double> current{0.0}; // set by the plug-in's events on either thread
};

} // namespace tzstrip
