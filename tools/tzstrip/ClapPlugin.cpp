/*
 * Hosts one CLAP plug-in from a shared library as a JUCE AudioPluginInstance and records whether
 * it keeps the host's threading rules. open() loads the library, makes the factory's first plug-in
 * with a HostSide and an AudioThread, reads its ports and parameters, and hands them all to the
 * instance. HostSide answers the plug-in's host calls, counting each by thread and noting broken
 * rules; requests it cannot serve at once become flags or lists, handled later on the main thread
 * by serviceMainThread and runMainThreadRequests. Blocks, starting and stopping processing, and
 * flushes while active run on the AudioThread while the caller waits. Parameter changes go into a
 * locked queue that is sent as input events with the next block or a flush, and the plug-in's
 * output events update the parameters.
 */
#include "ClapPlugin.h"

#include "HostedPlugin.h"

#include "ClapEditor.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace tzstrip
{

// Which threads may make a call to the host.
enum class Allowed
{
    anyThread,
    mainThread,
    // The main thread and any thread other than the instance's audio thread are allowed.
    notAudioThread
};

// The host as the plug-in sees it. What it asks of the host is noted here, with the thread that asked, and
// answered on the main thread: a call there, its timers and the file descriptors it waits on (the GUI's
// event loop runs on these), a flush of its parameter values and a new size for its GUI.
struct ClapPlugin::HostSide
{
    // Times are on the framework's hi-res millisecond counter; serviceMainThread fires a timer
    // once dueMs has passed.
    struct Timer
    {
        clap_id id;
        double periodMs;
        double dueMs;
    };

    // host_data points back at this HostSide, so the static callbacks find it through of().
    // HostSide lives on the heap behind a unique_ptr, so that address does not change when the
    // pointer is handed on.
    clap_host host{CLAP_VERSION_INIT,
                   this,
                   "tzstrip",
                   "OMVI Audio",
                   "",
                   "1",
                   hostExtension,
                   [](const clap_host* h)
                   { of(h).restartAsked("clap_host.request_restart", Allowed::anyThread); },
                   [](const clap_host* h) { of(h).note("clap_host.request_process", Allowed::anyThread); },
                   [](const clap_host* h)
                   {
                       of(h).note("clap_host.request_callback", Allowed::anyThread);
                       // The request only sets a flag; on_main_thread runs later from
                       // runMainThreadRequests on the main thread.
                       of(h).mainThreadRequested = true;
                   }};
    // The thread that builds HostSide counts as the main thread, so open() must run on the thread
    // that will service the plug-in.
    const std::thread::id mainThread = std::this_thread::get_id();
    // open() sets this before the plug-in is created, so calls during create and init are already
    // sorted by thread.
    std::thread::id audioThread;
    std::atomic<bool> mainThreadRequested{false}, flushRequested{false};
    // beforeFirstBlock is cleared by processBlock after the first block, from which point restart
    // and latency requests are no longer flagged.
    std::atomic<bool> initialising{false}, beforeFirstBlock{true};
    std::vector<Timer> timers;
    clap_id nextTimer = 0;
    std::vector<int> fds;
    std::optional<std::pair<uint32_t, uint32_t>> requestedSize;

    mutable std::mutex callsLock;
    // Indices 0, 1 and 2 are the main, audio and any other thread, as note() sorts them.
    std::map<std::string, std::array<long, 3>> calls; // by function: on the main, the audio, another thread
    std::map<std::string, long> broken;               // each broken rule, with how often

    static HostSide& of(const clap_host* h) { return *static_cast<HostSide*>(h->host_data); }

    // Notes a call the plug-in made, and what rule it broke. A call that asks something of the host
    // (everything but a query of the host's extensions and threads, or a log line) may not come from init().
    void note(const std::string& name, Allowed allowed, bool mayComeFromInit = false)
    {
        const auto self = std::this_thread::get_id();
        // Main is checked first, so before open() sets audioThread an unset id never matches the
        // calling thread.
        const int thread = self == mainThread ? 0 : self == audioThread ? 1 : 2;
        static constexpr const char* threadNames[] = {"main", "audio", "another"};
        const std::lock_guard<std::mutex> lock(callsLock);
        ++calls[name][static_cast<std::size_t>(thread)];
        // For example, params.rescan from the audio thread records "params.rescan() called on the
        // audio thread" once more.
        if ((allowed == Allowed::mainThread && thread != 0) ||
            (allowed == Allowed::notAudioThread && thread == 1))
            ++broken[name + "() called on the " + threadNames[thread] + " thread"];
        // Only the log callback passes mayComeFromInit, so every other request made inside init()
        // is recorded.
        if (initialising && !mayComeFromInit)
            ++broken[name + "() called during init()"];
    }

    void breaks(const std::string& rule)
    {
        const std::lock_guard<std::mutex> lock(callsLock);
        ++broken[rule];
    }

    // A fresh instance has nothing to restart for: a restart or a latency change before its first block
    // means the host would restart every new instance at its first activation.
    void restartAsked(const char* name, Allowed allowed)
    {
        note(name, allowed);
        if (beforeFirstBlock)
            breaks(std::string(name) + "() called before the first block");
    }
};

// The instance's audio thread: each block, and the calls a CLAP makes only on its audio thread, run there
// while the thread that asked waits.
class ClapPlugin::AudioThread
{
public:
    // worker is the last member declared, so the mutexes, condition and flags exist before serve()
    // starts on the new thread.
    AudioThread() : worker([this] { serve(); }) {}
    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // quit is set under the lock so that serve(), waiting on the condition, sees it before
            // join().
            quit = true;
        }
        changed.notify_all();
        worker.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    std::thread::id id() const { return worker.get_id(); }

    // Runs the task there and returns when it is done, rethrowing what it threw. One caller at a time.
    void run(const std::function<void()>& task)
    {
        // pending holds one task at a time, so a second caller waits here until the first task is
        // done.
        const std::lock_guard<std::mutex> oneCaller(callers);
        std::unique_lock<std::mutex> lock(mutex);
        // pending points at the caller's task; this stays valid because the caller does not return
        // until serve() has cleared it.
        pending = &task;
        failure = nullptr;
        changed.notify_all();
        changed.wait(lock, [this] { return pending == nullptr; });
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [this] { return quit || pending != nullptr; });
            // On quit with nothing pending the thread ends; a task already pending is run first.
            if (pending == nullptr)
                return;
            try
            {
                (*pending)();
            }
            catch (...)
            {
                // The exception is kept for run() to rethrow on the calling thread, and the worker
                // goes on serving.
                failure = std::current_exception();
            }
            pending = nullptr;
            changed.notify_all();
        }
    }

    std::mutex callers, mutex;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr;
    std::exception_ptr failure;
    bool quit = false;
    std::thread worker;
};

// The opened library and its initialised entry point, shared by the instances made from it.
struct ClapPlugin::Library
{
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;

    // entry is set only after init() succeeded, so deinit is called only then, and before dlclose
    // unloads its code.
    ~Library()
    {
        if (entry != nullptr)
            entry->deinit();
        if (handle != nullptr)
            dlclose(handle);
    }
};

namespace
{
[[noreturn]] void refuse(const juce::File& file, const std::string& why)
{
    throw CommandError("not a loadable CLAP: " + file.getFullPathName().toStdString() + " (" + why + ")");
}

// A growing block the plug-in writes its state into, and one it reads a state from.
struct StateOut
{
    juce::MemoryBlock bytes;
    clap_ostream stream{this,
                        [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t
                        {
                            // Every write is taken whole, and its size is returned as written.
                            static_cast<StateOut*>(s->ctx)->bytes.append(data, static_cast<size_t>(size));
                            return static_cast<int64_t>(size);
                        }};
};

struct StateIn
{
    const juce::MemoryBlock& bytes;
    size_t at = 0;
    clap_istream stream{this,
                        [](const clap_istream* s, void* data, uint64_t size) -> int64_t
                        {
                            auto& in = *static_cast<StateIn*>(s->ctx);
                            // Reads stop at the end of the block: with 10 bytes left, a 64-byte
                            // read returns 10, and after that 0.
                            const auto n =
                                std::min<size_t>(static_cast<size_t>(size), in.bytes.getSize() - in.at);
                            std::memcpy(data, static_cast<const char*>(in.bytes.getData()) + in.at, n);
                            in.at += n;
                            return static_cast<int64_t>(n);
                        }};
};

// The host's parameter values for the plug-in, as the input event list of a block or a flush.
clap_input_events inputEvents(std::vector<clap_event_param_value>& events)
{
    // The list borrows the vector through ctx, so the vector must outlive the list and not change
    // while the plug-in reads it.
    return {&events,
            [](const clap_input_events* list) -> uint32_t {
                return static_cast<uint32_t>(
                    static_cast<std::vector<clap_event_param_value>*>(list->ctx)->size());
            },
            [](const clap_input_events* list, uint32_t index) -> const clap_event_header*
            { return &(*static_cast<std::vector<clap_event_param_value>*>(list->ctx))[index].header; }};
}

std::vector<ClapConfiguration> configurationsOf(const clap_plugin& plugin)
{
    std::vector<ClapConfiguration> configurations;
    const auto* extension = static_cast<const clap_plugin_audio_ports_config*>(
        plugin.get_extension(&plugin, CLAP_EXT_AUDIO_PORTS_CONFIG));
    if (extension == nullptr)
        return configurations;
    for (uint32_t i = 0; i < extension->count(&plugin); ++i)
    {
        clap_audio_ports_config config{};
        if (extension->get(&plugin, i, &config))
            configurations.push_back(
                {config.id, juce::String::fromUTF8(config.name),
                 config.has_main_input ? static_cast<int>(config.main_input_channel_count) : 0,
                 config.has_main_output ? static_cast<int>(config.main_output_channel_count) : 0});
    }
    return configurations;
}

std::vector<ClapPort> portsOf(const clap_plugin& plugin, bool inputs)
{
    std::vector<ClapPort> ports;
    const auto* audioPorts =
        static_cast<const clap_plugin_audio_ports*>(plugin.get_extension(&plugin, CLAP_EXT_AUDIO_PORTS));
    if (audioPorts == nullptr)
        return ports;
    for (uint32_t i = 0; i < audioPorts->count(&plugin, inputs); ++i)
    {
        clap_audio_port_info info{};
        if (audioPorts->get(&plugin, i, inputs, &info))
            ports.push_back({juce::String::fromUTF8(info.name), static_cast<int>(info.channel_count),
                             (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0});
    }
    return ports;
}

juce::AudioChannelSet channelSetOf(int channels)
{
    // The framework's standard set for that many channels, e.g. mono for 1 and stereo for 2.
    return juce::AudioChannelSet::canonicalChannelSet(channels);
}
} // namespace

std::unique_ptr<ClapPlugin> ClapPlugin::open(const juce::File& file, double sampleRate, int blockSize)
{
    auto library = std::make_shared<Library>();
    const auto path = file.getFullPathName();
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here; RTLD_LOCAL keeps
    // the library's symbols out of the global namespace.
    library->handle = dlopen(path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr)
        refuse(file, "not a shared library for this machine");
    const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(library->handle, "clap_entry"));
    if (entry == nullptr)
        refuse(file, "it has no clap_entry");
    if (!clap_version_is_compatible(entry->clap_version))
        refuse(file, "it is made for CLAP " + std::to_string(entry->clap_version.major) + "." +
                         std::to_string(entry->clap_version.minor));
    if (!entry->init(path.toRawUTF8()))
        refuse(file, "its entry point failed to start");
    // Set only after init() succeeded, so a refusal before this point unloads the library without
    // calling deinit.
    library->entry = entry;
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) == 0)
        refuse(file, "it offers no plug-in");
    // Only the factory's first plug-in is hosted.
    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    if (descriptor == nullptr || descriptor->id == nullptr)
        refuse(file, "its plug-in has no descriptor");

    // The host's side and the audio thread outlive the plug-in made with them and are handed to the
    // instance with it.
    auto hostSide = std::make_unique<HostSide>();
    auto audio = std::make_unique<AudioThread>();
    // Set before create_plugin so that thread checks are right from the plug-in's first call.
    hostSide->audioThread = audio->id();
    const auto* plugin = factory->create_plugin(factory, &hostSide->host, descriptor->id);
    if (plugin == nullptr)
        refuse(file, "its plug-in could not be created");
    // The flag brackets init() so that note() can flag requests made from inside it.
    hostSide->initialising = true;
    const bool started = plugin->init(plugin);
    hostSide->initialising = false;
    if (!started)
    {
        // The plug-in is destroyed before the refusal throws; the library is then released as its
        // shared_ptr goes out of scope.
        plugin->destroy(plugin);
        refuse(file, "its plug-in failed to start");
    }
    auto facts = readFacts(*plugin, *descriptor);
    const auto buses = busesOf(facts);
    std::unique_ptr<ClapPlugin> instance(new ClapPlugin(std::move(library), std::move(hostSide), plugin,
                                                        *descriptor, buses, std::move(facts)));
    instance->audioThread = std::move(audio);
    instance->filePath = path;
    instance->params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    // Parameters can only be made once params is set, and they read their starting values from the
    // plug-in.
    instance->createParameters();
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    return instance;
}

ClapPlugin::ClapPlugin(std::shared_ptr<Library> lib, std::unique_ptr<HostSide> side, const clap_plugin* made,
                       const clap_plugin_descriptor& descriptor, const BusesProperties& buses,
                       ClapFacts facts)
    : AudioPluginInstance(buses), library(std::move(lib)), hostSide(std::move(side)), plugin(made),
      clapFacts(std::move(facts)), pluginName(juce::String::fromUTF8(descriptor.name)),
      vendorName(juce::String::fromUTF8(descriptor.vendor)),
      versionText(juce::String::fromUTF8(descriptor.version))
{
    makePortBuffers();
}

// Each port's list of channel pointers, filled for every block, and the port buffers that point to them.
void ClapPlugin::makePortBuffers()
{
    // Each port gets a list of null channel pointers as long as its channel count; processBlock
    // fills them for every block.
    const auto portsFor = [](const std::vector<ClapPort>& ports, std::vector<std::vector<float*>>& channels,
                             std::vector<clap_audio_buffer>& buffers)
    {
        channels.clear();
        buffers.clear();
        for (const auto& port : ports)
            channels.emplace_back(static_cast<std::size_t>(port.channels), nullptr);
        for (auto& list : channels)
            buffers.push_back({list.data(), nullptr, static_cast<uint32_t>(list.size()), 0, 0});
    };
    portsFor(clapFacts.inputs, inputChannels, inputPorts);
    portsFor(clapFacts.outputs, outputChannels, outputPorts);
}

ClapPlugin::~ClapPlugin()
{
    // releaseResources stops processing and deactivates an active plug-in before it is destroyed.
    releaseResources();
    if (plugin != nullptr)
        plugin->destroy(plugin);
}

ClapFacts ClapPlugin::readFacts(const clap_plugin& plugin, const clap_plugin_descriptor& descriptor)
{
    ClapFacts facts;
    facts.id = juce::String::fromUTF8(descriptor.id);
    // The feature list ends at a null pointer, and a null list gives no features.
    for (const char* const* f = descriptor.features; f != nullptr && *f != nullptr; ++f)
        facts.features.add(juce::String::fromUTF8(*f));
    facts.inputs = portsOf(plugin, true);
    facts.outputs = portsOf(plugin, false);
    facts.configurations = configurationsOf(plugin);
    const auto* gui = static_cast<const clap_plugin_gui*>(plugin.get_extension(&plugin, CLAP_EXT_GUI));
    // Only an embedded X11 window is offered as a GUI.
    facts.x11Gui = gui != nullptr && gui->is_api_supported(&plugin, CLAP_WINDOW_API_X11, false);
    return facts;
}

juce::AudioProcessorEditor* ClapPlugin::createEditor()
{
    const auto* gui = extension<clap_plugin_gui>(CLAP_EXT_GUI);
    if (gui == nullptr || !clapFacts.x11Gui || !gui->create(plugin, CLAP_WINDOW_API_X11, false))
        return nullptr;
    return new ClapEditor(*this, *gui);
}

// The instance's buses are the plug-in's ports, each with its own channel count.
juce::AudioProcessor::BusesProperties ClapPlugin::busesOf(const ClapFacts& facts)
{
    BusesProperties buses;
    for (const auto& port : facts.inputs)
        buses.addBus(true, port.name, channelSetOf(port.channels), true);
    for (const auto& port : facts.outputs)
        buses.addBus(false, port.name, channelSetOf(port.channels), true);
    return buses;
}

// The layout is the plug-in's ports as they are, or with the main ports of one of the configurations it
// offers; input buses after the first may be left out and then get silence.
bool ClapPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    // Every port must be in the layout, and there must be at least one input and one output port.
    if (layout.inputBuses.size() != static_cast<int>(clapFacts.inputs.size()) ||
        layout.outputBuses.size() != static_cast<int>(clapFacts.outputs.size()) || clapFacts.inputs.empty() ||
        clapFacts.outputs.empty())
        return false;
    const int mainIn = layout.inputBuses[0].size(), mainOut = layout.outputBuses[0].size();
    // The main ports must match either the current ports or one configuration. For example, with
    // 2-in 2-out ports and a 1-in 1-out configuration, a mono layout is accepted.
    bool offered = mainIn == clapFacts.inputs[0].channels && mainOut == clapFacts.outputs[0].channels;
    for (const auto& config : clapFacts.configurations)
        offered = offered || (config.mainInputChannels == mainIn && config.mainOutputChannels == mainOut);
    if (!offered)
        return false;
    for (size_t i = 1; i < clapFacts.outputs.size(); ++i)
        if (layout.outputBuses[static_cast<int>(i)].size() != clapFacts.outputs[i].channels)
            return false;
    for (size_t i = 1; i < clapFacts.inputs.size(); ++i)
    {
        const auto& set = layout.inputBuses[static_cast<int>(i)];
        // An extra input may be disabled, in which case processBlock feeds it silence; otherwise
        // it must keep its channel count.
        if (set.size() != clapFacts.inputs[i].channels && !set.isDisabled())
            return false;
    }
    return true;
}

// Before it activates, the plug-in takes the configuration whose main ports the buses now have, and the
// host reads its ports again.
void ClapPlugin::chooseConfiguration()
{
    const int mainIn = getChannelCountOfBus(true, 0), mainOut = getChannelCountOfBus(false, 0);
    // Nothing is chosen when the main ports already have the buses' counts.
    if (clapFacts.inputs.empty() || clapFacts.outputs.empty() ||
        (clapFacts.inputs[0].channels == mainIn && clapFacts.outputs[0].channels == mainOut))
        return;
    const auto* select = extension<clap_plugin_audio_ports_config>(CLAP_EXT_AUDIO_PORTS_CONFIG);
    for (const auto& config : clapFacts.configurations)
        if (config.mainInputChannels == mainIn && config.mainOutputChannels == mainOut)
        {
            if (select == nullptr || !select->select(plugin, config.id))
                throw CommandError("the CLAP refused its own configuration \"" + config.name.toStdString() +
                                   "\"");
            // Selecting a configuration can change the ports, so they are read again and the port
            // buffers are rebuilt to the new counts.
            clapFacts.inputs = portsOf(*plugin, true);
            clapFacts.outputs = portsOf(*plugin, false);
            makePortBuffers();
            return;
        }
    throw CommandError("the CLAP offers no configuration with " + std::to_string(mainIn) + " main channels");
}

// The parameters in the groups their modules name, as a host lists them.
void ClapPlugin::createParameters()
{
    if (params == nullptr)
        return;
    juce::AudioProcessorParameterGroup all;
    std::map<juce::String, juce::AudioProcessorParameterGroup*> groups;
    for (uint32_t i = 0; i < params->count(plugin); ++i)
    {
        clap_param_info info{};
        if (!params->get_info(plugin, i, &info))
            continue;
        auto parameter = std::make_unique<Parameter>(*this, info);
        auto* into = &all;
        juce::String path;
        // Groups are keyed by their whole path, so the same name under two different parents makes
        // two groups, each created once and nested in its parent.
        for (const auto& name : juce::StringArray::fromTokens(parameter->module(), "/", ""))
        {
            path += "/" + name;
            auto& group = groups[path];
            if (group == nullptr)
            {
                auto made = std::make_unique<juce::AudioProcessorParameterGroup>(path, name, "/");
                group = made.get();
                into->addChild(std::move(made));
            }
            into = group;
        }
        into->addChild(std::move(parameter));
    }
    setHostedParameterTree(std::move(all));
    // Values are read from the plug-in once the parameters exist; a parameter whose value cannot
    // be read keeps the one it had.
    refreshValues();
}

void ClapPlugin::refreshValues()
{
    if (params == nullptr)
        return;
    for (auto* parameter : getParameters())
    {
        auto& p = static_cast<Parameter&>(*parameter);
        double value = 0.0;
        // hold() takes the value the plug-in reports rather than going through setValue(), which
        // would queue it back to the plug-in.
        if (params->get_value(plugin, p.clapId(), &value))
            p.hold(value);
    }
}

void ClapPlugin::queueValue(const Parameter& parameter, double plain)
{
    clap_event_param_value event{};
    // Header fields are size, time 0 (the start of the block), core space, type and no flags.
    event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = parameter.clapId();
    event.cookie = parameter.cookie();
    // -1 in these fields means the value applies to every note, port, channel and key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = plain;
    {
        const std::lock_guard<std::mutex> lock(queueLock);
        queued.push_back(event);
    }
    // While inactive the value is flushed at once; while active it waits for the next block or
    // flush.
    if (!active)
        flushQueued();
}

// Hands the queued values to the plug-in outside a block, and takes what it has to say: on the main thread
// while it is inactive, on the audio thread while it is active.
void ClapPlugin::flushQueued()
{
    if (params == nullptr)
        return;
    const auto flush = [this]
    {
        std::vector<clap_event_param_value> values;
        {
            const std::lock_guard<std::mutex> lock(queueLock);
            // The values are swapped out under the lock, so the plug-in's flush runs without
            // holding queueLock and new values can be queued meanwhile.
            values.swap(queued);
        }
        const auto in = inputEvents(values);
        const auto out = outputEvents();
        params->flush(plugin, &in, &out);
    };
    if (active)
        audioThread->run(flush);
    else
        flush();
    // The flag is cleared because this flush answers any request the plug-in made.
    hostSide->flushRequested = false;
    runMainThreadRequests();
}

// What the plug-in sends its host in a block or a flush, taken in as it comes.
clap_output_events ClapPlugin::outputEvents()
{
    return {this, [](const clap_output_events* list, const clap_event_header* event)
            {
                // Every event is accepted.
                static_cast<ClapPlugin*>(list->ctx)->receive(*event);
                return true;
            }};
}

void ClapPlugin::receive(const clap_event_header& event)
{
    // Only parameter value events are kept; all others are dropped.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE)
        return;
    const auto& change = reinterpret_cast<const clap_event_param_value&>(event);
    const std::lock_guard<std::mutex> lock(receivedLock);
    // The event is counted even when no parameter has that id.
    ++valueEvents[change.param_id];
    for (auto* parameter : getParameters())
    {
        auto& p = static_cast<Parameter&>(*parameter);
        if (p.clapId() != change.param_id)
            continue;
        p.hold(change.value);
        if (p.isReadOnly())
            readOnlyValues[change.param_id] = change.value;
    }
}

// Only on the main thread: with the GUI open, blocks are asked for from a thread of their own.
void ClapPlugin::runMainThreadRequests()
{
    // Requests made from other threads wait until the main thread comes here.
    if (std::this_thread::get_id() != hostSide->mainThread)
        return;
    // While active, a requested flush is left to the next block, which carries the queued values
    // anyway.
    if (hostSide->flushRequested && !active)
        flushQueued();
    // The flag is cleared before each call, so a request made during on_main_thread causes one
    // more pass.
    while (hostSide->mainThreadRequested.exchange(false))
        plugin->on_main_thread(plugin);
}

std::map<clap_id, double> ClapPlugin::receivedReadOnlyValues()
{
    // Flushing first makes sure that events answering values just queued have arrived.
    flushQueued();
    const std::lock_guard<std::mutex> lock(receivedLock);
    return readOnlyValues;
}

std::map<clap_id, long> ClapPlugin::receivedValueEvents()
{
    flushQueued();
    const std::lock_guard<std::mutex> lock(receivedLock);
    return valueEvents;
}

void ClapPlugin::prepareToPlay(double rate, int frames)
{
    // Preparing again first releases an active plug-in.
    releaseResources();
    // The configuration is chosen before activate, while the plug-in's ports may still change.
    chooseConfiguration();
    maxBlock = frames;
    // One channel the length of the largest block feeds every disconnected input.
    silentKey.setSize(1, frames);
    // Minimum frames 1 and maximum frames equal to the block size.
    if (!plugin->activate(plugin, rate, 1, static_cast<uint32_t>(frames)))
        throw CommandError("the CLAP refused to start at " + juce::String(rate).toStdString() + " Hz");
    bool processing = false;
    audioThread->run([&] { processing = plugin->start_processing(plugin); });
    if (!processing)
    {
        // If processing does not start, the plug-in is deactivated again and active stays false.
        plugin->deactivate(plugin);
        throw CommandError("the CLAP refused to start processing");
    }
    active = true;
    // Latency is read after activation, when the plug-in knows its rate and block size.
    if (const auto* latency = extension<clap_plugin_latency>(CLAP_EXT_LATENCY))
        setLatencySamples(static_cast<int>(latency->get(plugin)));
    runMainThreadRequests();
}

void ClapPlugin::releaseResources()
{
    if (!active)
        return;
    audioThread->run([this] { plugin->stop_processing(plugin); });
    plugin->deactivate(plugin);
    active = false;
    runMainThreadRequests();
}

// Each port takes its channels from the buffer in order; a port left out of the layout gets silence.
void ClapPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int frames = buffer.getNumSamples();
    // prepareToPlay must have run, and a block may not exceed the size it was given.
    jassert(active && frames <= maxBlock);
    // Cleared every block, so disconnected inputs read zeros.
    silentKey.clear();
    int next = 0;
    for (std::size_t bus = 0; bus < inputChannels.size(); ++bus)
    {
        // Only connected buses take channels from the buffer. With a stereo main input and a
        // disabled stereo side input, the main takes channels 0 and 1 and both side channels get
        // silentKey.
        const bool connected = getChannelCountOfBus(true, static_cast<int>(bus)) > 0;
        for (auto& channel : inputChannels[bus])
            channel = connected ? buffer.getWritePointer(next++) : silentKey.getWritePointer(0);
    }
    // Outputs restart at channel 0, so the plug-in writes over the same buffer it reads from.
    next = 0;
    for (auto& channels : outputChannels)
        for (auto& channel : channels)
            channel = buffer.getWritePointer(next++);

    {
        const std::lock_guard<std::mutex> lock(queueLock);
        // The queued values move to sending under the lock, and the queue starts empty for values
        // set during the block.
        sending.swap(queued);
        queued.clear();
    }
    const auto in = inputEvents(sending);
    const auto out = outputEvents();
    clap_process process{};
    // Steady time grows by each block's frame count.
    process.steady_time = steadyTime;
    process.frames_count = static_cast<uint32_t>(frames);
    process.audio_inputs = inputPorts.data();
    process.audio_outputs = outputPorts.data();
    process.audio_inputs_count = static_cast<uint32_t>(inputPorts.size());
    process.audio_outputs_count = static_cast<uint32_t>(outputPorts.size());
    process.in_events = &in;
    process.out_events = &out;
    clap_process_status status = CLAP_PROCESS_ERROR;
    audioThread->run([&] { status = plugin->process(plugin, &process); });
    sending.clear();
    // After the first block, restart and latency requests are no longer recorded as broken rules.
    hostSide->beforeFirstBlock = false;
    if (status == CLAP_PROCESS_ERROR)
        throw CommandError("the CLAP reported an error while processing");
    steadyTime += frames;
    // A host's main thread runs the plug-in's timers all the while; rendering on it, they run between blocks.
    if (std::this_thread::get_id() == hostSide->mainThread)
        serviceMainThread();
}

juce::MemoryBlock ClapPlugin::saveClapState()
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    StateOut out;
    // No state extension, or a failed save, gives an empty block.
    if (state == nullptr || !state->save(plugin, &out.stream))
        return {};
    return out.bytes;
}

bool ClapPlugin::loadClapState(const juce::MemoryBlock& bytes)
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    StateIn in{bytes};
    const bool loaded = state != nullptr && state->load(plugin, &in.stream);
    // Loading may cause the plug-in to request callbacks and change values, so both are brought up
    // to date before returning.
    runMainThreadRequests();
    refreshValues();
    return loaded;
}

void ClapPlugin::fillInPluginDescription(juce::PluginDescription& description) const
{
    description.name = pluginName;
    description.descriptiveName = pluginName;
    description.pluginFormatName = formatName;
    description.manufacturerName = vendorName;
    description.version = versionText;
    description.fileOrIdentifier = filePath;
    description.category = clapFacts.features.joinIntoString(" ");
    // The numeric id is the hash of the CLAP id string.
    description.uniqueId = description.deprecatedUid = clapFacts.id.hashCode();
    description.isInstrument = clapFacts.features.contains(CLAP_PLUGIN_FEATURE_INSTRUMENT);
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

const juce::String ClapPlugin::getName() const
{
    return pluginName;
}

// The host answers for the extensions the plug-in may call on, noting each call. The parameters', latency's
// and state's calls need no more than that, since the instance asks the plug-in for values and latency when
// it needs them; a flush asked for while the plug-in is inactive runs on the main thread.
const void* ClapPlugin::hostExtension(const clap_host*, const char* id)
{
    // These tables are static and shared by every host; each call finds its own HostSide through
    // host_data.
    static const clap_host_params params{[](const clap_host* h, clap_param_rescan_flags)
                                         { HostSide::of(h).note("params.rescan", Allowed::mainThread); },
                                         [](const clap_host* h, clap_id, clap_param_clear_flags)
                                         { HostSide::of(h).note("params.clear", Allowed::mainThread); },
                                         [](const clap_host* h)
                                         {
                                             auto& side = HostSide::of(h);
                                             side.note("params.request_flush", Allowed::notAudioThread);
                                             // Only a flag is set: runMainThreadRequests answers
                                             // it with a flush while the plug-in is inactive, and
                                             // while active the next block sends the queued
                                             // values.
                                             side.flushRequested = true;
                                         }};
    static const clap_host_latency latency{
        [](const clap_host* h) { HostSide::of(h).restartAsked("latency.changed", Allowed::mainThread); }};
    static const clap_host_state state{[](const clap_host* h)
                                       { HostSide::of(h).note("state.mark_dirty", Allowed::mainThread); }};
    static const clap_host_timer_support timers{
        [](const clap_host* h, uint32_t periodMs, clap_id* timer)
        {
            auto& side = HostSide::of(h);
            side.note("timer_support.register_timer", Allowed::mainThread);
            *timer = side.nextTimer++;
            const double now = juce::Time::getMillisecondCounterHiRes();
            // The period is at least 1 ms, but the first due time uses the period as given, so a 0
            // ms timer fires at the next service and then every 1 ms.
            side.timers.push_back({*timer, double(std::max<uint32_t>(periodMs, 1)), now + periodMs});
            return true;
        },
        [](const clap_host* h, clap_id timer)
        {
            auto& side = HostSide::of(h);
            side.note("timer_support.unregister_timer", Allowed::mainThread);
            auto& all = side.timers;
            const auto before = all.size();
            all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& t) { return t.id == timer; }),
                      all.end());
            // Removing an id that is not registered returns false.
            return all.size() != before;
        }};
    static const clap_host_posix_fd_support fds{
        [](const clap_host* h, int fd, clap_posix_fd_flags_t)
        {
            auto& side = HostSide::of(h);
            side.note("posix_fd_support.register_fd", Allowed::mainThread);
            // The flags are not kept; every registered descriptor is polled for reading only.
            side.fds.push_back(fd);
            return true;
        },
        [](const clap_host* h, int, clap_posix_fd_flags_t)
        {
            HostSide::of(h).note("posix_fd_support.modify_fd", Allowed::mainThread);
            return true;
        },
        [](const clap_host* h, int fd)
        {
            auto& side = HostSide::of(h);
            side.note("posix_fd_support.unregister_fd", Allowed::mainThread);
            auto& all = side.fds;
            const auto before = all.size();
            all.erase(std::remove(all.begin(), all.end(), fd), all.end());
            return all.size() != before;
        }};
    static const clap_host_gui gui{
        [](const clap_host* h) { HostSide::of(h).note("gui.resize_hints_changed", Allowed::anyThread); },
        [](const clap_host* h, uint32_t width, uint32_t height)
        {
            auto& side = HostSide::of(h);
            side.note("gui.request_resize", Allowed::anyThread);
            // Only the latest request is kept, until takeRequestedGuiSize takes it.
            side.requestedSize = std::pair{width, height};
            return true;
        },
        [](const clap_host* h)
        {
            HostSide::of(h).note("gui.request_show", Allowed::anyThread);
            // Show and hide requests are recorded and refused.
            return false;
        },
        [](const clap_host* h)
        {
            HostSide::of(h).note("gui.request_hide", Allowed::anyThread);
            return false;
        },
        [](const clap_host* h, bool) { HostSide::of(h).note("gui.closed", Allowed::anyThread); }};
    static const clap_host_thread_check threads{
        [](const clap_host* h) { return std::this_thread::get_id() == HostSide::of(h).mainThread; },
        [](const clap_host* h) { return std::this_thread::get_id() == HostSide::of(h).audioThread; }};
    // What the plug-in reports of a broken rule, its host's or its own, is a broken rule here too.
    static const clap_host_log log{
        [](const clap_host* h, clap_log_severity severity, const char* message)
        {
            auto& side = HostSide::of(h);
            // A log line may come from init() without counting as a broken rule.
            side.note("log.log", Allowed::anyThread, true);
            if (severity == CLAP_LOG_HOST_MISBEHAVING || severity == CLAP_LOG_PLUGIN_MISBEHAVING)
                side.breaks("the plug-in logged: " + std::string(message != nullptr ? message : ""));
        }};
    const std::pair<const char*, const void*> answers[] = {
        {CLAP_EXT_PARAMS, &params},        {CLAP_EXT_LATENCY, &latency},
        {CLAP_EXT_STATE, &state},          {CLAP_EXT_TIMER_SUPPORT, &timers},
        {CLAP_EXT_POSIX_FD_SUPPORT, &fds}, {CLAP_EXT_GUI, &gui},
        {CLAP_EXT_THREAD_CHECK, &threads}, {CLAP_EXT_LOG, &log}};
    for (const auto& [name, extension] : answers)
        if (std::strcmp(id, name) == 0)
            return extension;
    // Any other extension id gets null.
    return nullptr;
}

// What the plug-in waits for on the main thread: its due timers, its readable file descriptors, a flush and
// its calls.
void ClapPlugin::serviceMainThread()
{
    const auto* timerSupport = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The loop works on a copy because on_timer may register or unregister timers.
    const auto timers = hostSide->timers; // a timer may be added or removed by the call
    for (const auto& timer : timers)
        if (timerSupport != nullptr && timer.dueMs <= now)
        {
            for (auto& t : hostSide->timers)
                if (t.id == timer.id)
                    t.dueMs = now + t.periodMs;
            timerSupport->on_timer(plugin, timer.id);
        }
    const auto* fdSupport = extension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
    const auto fds = hostSide->fds;
    for (const int fd : fds)
    {
        // A zero timeout makes poll check readiness without blocking.
        pollfd ready{fd, POLLIN, 0};
        if (fdSupport != nullptr && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0)
            fdSupport->on_fd(plugin, fd, CLAP_POSIX_FD_READ);
    }
    runMainThreadRequests();
}

juce::var ClapPlugin::hostReport() const
{
    juce::Array<juce::var> broken;
    // brokenRules() takes callsLock itself, so it is called before the lock is taken here; the
    // mutex is not recursive.
    for (const auto& rule : brokenRules())
        broken.add(juce::String(rule));
    const std::lock_guard<std::mutex> lock(hostSide->callsLock);
    auto* calls = new juce::DynamicObject();
    // Each DynamicObject is put in a var right away, whose reference count then owns it.
    const juce::var callsVar(calls);
    for (const auto& [name, counts] : hostSide->calls)
    {
        auto* byThread = new juce::DynamicObject();
        byThread->setProperty("main", static_cast<juce::int64>(counts[0]));
        byThread->setProperty("audio", static_cast<juce::int64>(counts[1]));
        byThread->setProperty("other", static_cast<juce::int64>(counts[2]));
        calls->setProperty(juce::String(name), byThread);
    }
    auto* report = new juce::DynamicObject();
    const juce::var result(report);
    report->setProperty("calls", callsVar);
    report->setProperty("brokenRules", broken);
    return result;
}

std::vector<std::string> ClapPlugin::brokenRules() const
{
    const std::lock_guard<std::mutex> lock(hostSide->callsLock);
    std::vector<std::string> rules;
    for (const auto& [rule, times] : hostSide->broken)
        rules.push_back(rule + " (" + std::to_string(times) + (times == 1 ? " time)" : " times)"));
    return rules;
}

void ClapPlugin::requireRulesKept() const
{
    const auto rules = brokenRules();
    if (rules.empty())
        return;
    std::string all;
    for (const auto& rule : rules)
        all += (all.empty() ? "" : "; ") + rule;
    throw CommandError("the CLAP broke the host's rules: " + all);
}

std::optional<std::pair<uint32_t, uint32_t>> ClapPlugin::takeRequestedGuiSize()
{
    // The request is cleared as it is taken, so each resize is applied once.
    return std::exchange(hostSide->requestedSize, std::nullopt);
}

double ClapPlugin::Parameter::plainOf(float normalised) const
{
    // For example, min -12, max 12 and normalised 0.25 give -6; a stepped parameter rounds to a
    // whole number.
    const double plain = info.min_value + double(normalised) * (info.max_value - info.min_value);
    return stepped() ? std::round(plain) : plain;
}

float ClapPlugin::Parameter::normalisedOf(double plain) const
{
    const double span = info.max_value - info.min_value;
    // The result is clamped to [0, 1], and a range of zero width gives 0.
    return span > 0.0 ? static_cast<float>(juce::jlimit(0.0, 1.0, (plain - info.min_value) / span)) : 0.0f;
}

void ClapPlugin::Parameter::setValue(float normalised)
{
    current = plainOf(normalised);
    plugin.queueValue(*this, current);
}

juce::String ClapPlugin::Parameter::getName(int maximumLength) const
{
    return juce::String::fromUTF8(info.name).substring(0, maximumLength);
}

juce::String ClapPlugin::Parameter::getText(float normalised, int maximumLength) const
{
    // Passing one byte less than the buffer keeps a terminating zero even if the plug-in fills
    // what it is given.
    char text[256] = {};
    if (plugin.params == nullptr ||
        !plugin.params->value_to_text(plugin.plugin, info.id, plainOf(normalised), text, sizeof(text) - 1))
        return juce::String(plainOf(normalised)).substring(0, maximumLength);
    return juce::String::fromUTF8(text).substring(0, maximumLength);
}

float ClapPlugin::Parameter::getValueForText(const juce::String& text) const
{
    double plain = 0.0;
    if (plugin.params == nullptr ||
        !plugin.params->text_to_value(plugin.plugin, info.id, text.toRawUTF8(), &plain))
        return getValue();
    return normalisedOf(plain);
}

int ClapPlugin::Parameter::getNumSteps() const
{
    // A stepped range from 0 to 4 has 5 steps.
    return stepped() ? static_cast<int>(info.max_value - info.min_value) + 1
                     : juce::AudioProcessor::getDefaultNumParameterSteps();
}

} // namespace tzstrip
