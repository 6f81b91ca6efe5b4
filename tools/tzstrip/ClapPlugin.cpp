#include "ClapPlugin.h"

#include "HostedPlugin.h"

#include "ClapEditor.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace tzstrip
{

// The host as the plug-in sees it. What it asks of the host is noted here and answered on the main thread:
// a call there, its timers and the file descriptors it waits on (the GUI's event loop runs on these), and
// a new size for its GUI.
struct ClapPlugin::HostSide
{
    struct Timer
    {
        clap_id id;
        double periodMs;
        double dueMs;
    };

    clap_host host{CLAP_VERSION_INIT,
                   this,
                   "tzstrip",
                   "OMVI Audio",
                   "",
                   "1",
                   hostExtension,
                   [](const clap_host*) {},
                   [](const clap_host*) {},
                   [](const clap_host* h) { of(h).mainThreadRequested = true; }};
    std::atomic<bool> mainThreadRequested{false};
    std::vector<Timer> timers;
    clap_id nextTimer = 0;
    std::vector<int> fds;
    std::optional<std::pair<uint32_t, uint32_t>> requestedSize;

    static HostSide& of(const clap_host* h) { return *static_cast<HostSide*>(h->host_data); }
};

// The opened library and its initialised entry point, shared by the instances made from it.
struct ClapPlugin::Library
{
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;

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
    return {&events,
            [](const clap_input_events* list) -> uint32_t {
                return static_cast<uint32_t>(
                    static_cast<std::vector<clap_event_param_value>*>(list->ctx)->size());
            },
            [](const clap_input_events* list, uint32_t index) -> const clap_event_header*
            { return &(*static_cast<std::vector<clap_event_param_value>*>(list->ctx))[index].header; }};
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
    return juce::AudioChannelSet::canonicalChannelSet(channels);
}
} // namespace

std::unique_ptr<ClapPlugin> ClapPlugin::open(const juce::File& file, double sampleRate, int blockSize)
{
    auto library = std::make_shared<Library>();
    const auto path = file.getFullPathName();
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
    library->entry = entry;
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) == 0)
        refuse(file, "it offers no plug-in");
    const auto* descriptor = factory->get_plugin_descriptor(factory, 0);
    if (descriptor == nullptr || descriptor->id == nullptr)
        refuse(file, "its plug-in has no descriptor");

    // The host's side outlives the plug-in made with it and is handed to the instance with it.
    auto hostSide = std::make_unique<HostSide>();
    const auto* plugin = factory->create_plugin(factory, &hostSide->host, descriptor->id);
    if (plugin == nullptr)
        refuse(file, "its plug-in could not be created");
    if (!plugin->init(plugin))
    {
        plugin->destroy(plugin);
        refuse(file, "its plug-in failed to start");
    }
    auto facts = readFacts(*plugin, *descriptor);
    const auto buses = busesOf(facts);
    std::unique_ptr<ClapPlugin> instance(new ClapPlugin(std::move(library), std::move(hostSide), plugin,
                                                        *descriptor, buses, std::move(facts)));
    instance->filePath = path;
    instance->params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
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
    // Each port's list of channel pointers, filled for every block, and the port buffers that point to them.
    const auto portsFor = [](const std::vector<ClapPort>& ports, std::vector<std::vector<float*>>& channels,
                             std::vector<clap_audio_buffer>& buffers)
    {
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
    releaseResources();
    if (plugin != nullptr)
        plugin->destroy(plugin);
}

ClapFacts ClapPlugin::readFacts(const clap_plugin& plugin, const clap_plugin_descriptor& descriptor)
{
    ClapFacts facts;
    facts.id = juce::String::fromUTF8(descriptor.id);
    for (const char* const* f = descriptor.features; f != nullptr && *f != nullptr; ++f)
        facts.features.add(juce::String::fromUTF8(*f));
    facts.inputs = portsOf(plugin, true);
    facts.outputs = portsOf(plugin, false);
    const auto* gui = static_cast<const clap_plugin_gui*>(plugin.get_extension(&plugin, CLAP_EXT_GUI));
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

// A CLAP's ports do not change here: the layout must be the plug-in's own, but for input buses after the
// first, which may be left out and then get silence.
bool ClapPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (layout.inputBuses.size() != static_cast<int>(clapFacts.inputs.size()) ||
        layout.outputBuses.size() != static_cast<int>(clapFacts.outputs.size()))
        return false;
    for (size_t i = 0; i < clapFacts.outputs.size(); ++i)
        if (layout.outputBuses[static_cast<int>(i)].size() != clapFacts.outputs[i].channels)
            return false;
    for (size_t i = 0; i < clapFacts.inputs.size(); ++i)
    {
        const auto& set = layout.inputBuses[static_cast<int>(i)];
        if (set.size() != clapFacts.inputs[i].channels && !(i > 0 && set.isDisabled()))
            return false;
    }
    return true;
}

void ClapPlugin::createParameters()
{
    if (params == nullptr)
        return;
    juce::AudioProcessorParameterGroup all;
    for (uint32_t i = 0; i < params->count(plugin); ++i)
    {
        clap_param_info info{};
        if (params->get_info(plugin, i, &info))
            all.addChild(std::make_unique<Parameter>(*this, info));
    }
    setHostedParameterTree(std::move(all));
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
        if (params->get_value(plugin, p.clapId(), &value))
            p.hold(value);
    }
}

void ClapPlugin::queueValue(const Parameter& parameter, double plain)
{
    clap_event_param_value event{};
    event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = parameter.clapId();
    event.cookie = parameter.cookie();
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = plain;
    queued.push_back(event);
    if (!active)
        flushQueued();
}

// Hands the queued values to the plug-in outside a block, and takes what it has to say.
void ClapPlugin::flushQueued()
{
    if (params == nullptr)
        return;
    const auto in = inputEvents(queued);
    const auto out = outputEvents();
    params->flush(plugin, &in, &out);
    queued.clear();
    runMainThreadRequests();
}

// What the plug-in sends its host in a block or a flush, taken in as it comes.
clap_output_events ClapPlugin::outputEvents()
{
    return {this, [](const clap_output_events* list, const clap_event_header* event)
            {
                static_cast<ClapPlugin*>(list->ctx)->receive(*event);
                return true;
            }};
}

void ClapPlugin::receive(const clap_event_header& event)
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE)
        return;
    const auto& change = reinterpret_cast<const clap_event_param_value&>(event);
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

// Only on the main thread: with the GUI open, blocks are processed on a thread of their own.
void ClapPlugin::runMainThreadRequests()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;
    while (hostSide->mainThreadRequested.exchange(false))
        plugin->on_main_thread(plugin);
}

std::map<clap_id, double> ClapPlugin::receivedReadOnlyValues()
{
    flushQueued();
    return readOnlyValues;
}

void ClapPlugin::prepareToPlay(double rate, int frames)
{
    releaseResources();
    maxBlock = frames;
    silentKey.setSize(1, frames);
    if (!plugin->activate(plugin, rate, 1, static_cast<uint32_t>(frames)))
        throw CommandError("the CLAP refused to start at " + juce::String(rate).toStdString() + " Hz");
    if (!plugin->start_processing(plugin))
    {
        plugin->deactivate(plugin);
        throw CommandError("the CLAP refused to start processing");
    }
    active = true;
    if (const auto* latency = extension<clap_plugin_latency>(CLAP_EXT_LATENCY))
        setLatencySamples(static_cast<int>(latency->get(plugin)));
    runMainThreadRequests();
}

void ClapPlugin::releaseResources()
{
    if (!active)
        return;
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    active = false;
    runMainThreadRequests();
}

// Each port takes its channels from the buffer in order; a port left out of the layout gets silence.
void ClapPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int frames = buffer.getNumSamples();
    jassert(active && frames <= maxBlock);
    silentKey.clear();
    int next = 0;
    for (std::size_t bus = 0; bus < inputChannels.size(); ++bus)
    {
        const bool connected = getChannelCountOfBus(true, static_cast<int>(bus)) > 0;
        for (auto& channel : inputChannels[bus])
            channel = connected ? buffer.getWritePointer(next++) : silentKey.getWritePointer(0);
    }
    next = 0;
    for (auto& channels : outputChannels)
        for (auto& channel : channels)
            channel = buffer.getWritePointer(next++);

    const auto in = inputEvents(queued);
    const auto out = outputEvents();
    clap_process process{};
    process.steady_time = steadyTime;
    process.frames_count = static_cast<uint32_t>(frames);
    process.audio_inputs = inputPorts.data();
    process.audio_outputs = outputPorts.data();
    process.audio_inputs_count = static_cast<uint32_t>(inputPorts.size());
    process.audio_outputs_count = static_cast<uint32_t>(outputPorts.size());
    process.in_events = &in;
    process.out_events = &out;
    if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR)
        throw CommandError("the CLAP reported an error while processing");
    queued.clear();
    steadyTime += frames;
    // A host's main thread runs the plug-in's timers all the while; rendering on it, they run between blocks.
    if (juce::MessageManager::existsAndIsCurrentThread())
        serviceMainThread();
}

juce::MemoryBlock ClapPlugin::saveClapState()
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    StateOut out;
    if (state == nullptr || !state->save(plugin, &out.stream))
        return {};
    return out.bytes;
}

bool ClapPlugin::loadClapState(const juce::MemoryBlock& bytes)
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    StateIn in{bytes};
    const bool loaded = state != nullptr && state->load(plugin, &in.stream);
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
    description.uniqueId = description.deprecatedUid = clapFacts.id.hashCode();
    description.isInstrument = clapFacts.features.contains(CLAP_PLUGIN_FEATURE_INSTRUMENT);
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

const juce::String ClapPlugin::getName() const
{
    return pluginName;
}

// The host answers for the extensions the plug-in may call on. The parameters', latency's and state's calls
// need no action, since the instance asks the plug-in for values and latency when it needs them.
const void* ClapPlugin::hostExtension(const clap_host*, const char* id)
{
    static const clap_host_params params{[](const clap_host*, clap_param_rescan_flags) {},
                                         [](const clap_host*, clap_id, clap_param_clear_flags) {},
                                         [](const clap_host*) {}};
    static const clap_host_latency latency{[](const clap_host*) {}};
    static const clap_host_state state{[](const clap_host*) {}};
    static const clap_host_timer_support timers{
        [](const clap_host* h, uint32_t periodMs, clap_id* timer)
        {
            auto& side = HostSide::of(h);
            *timer = side.nextTimer++;
            const double now = juce::Time::getMillisecondCounterHiRes();
            side.timers.push_back({*timer, double(std::max<uint32_t>(periodMs, 1)), now + periodMs});
            return true;
        },
        [](const clap_host* h, clap_id timer)
        {
            auto& all = HostSide::of(h).timers;
            const auto before = all.size();
            all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& t) { return t.id == timer; }),
                      all.end());
            return all.size() != before;
        }};
    static const clap_host_posix_fd_support fds{
        [](const clap_host* h, int fd, clap_posix_fd_flags_t)
        {
            HostSide::of(h).fds.push_back(fd);
            return true;
        },
        [](const clap_host*, int, clap_posix_fd_flags_t) { return true; },
        [](const clap_host* h, int fd)
        {
            auto& all = HostSide::of(h).fds;
            const auto before = all.size();
            all.erase(std::remove(all.begin(), all.end(), fd), all.end());
            return all.size() != before;
        }};
    static const clap_host_gui gui{[](const clap_host*) {},
                                   [](const clap_host* h, uint32_t width, uint32_t height)
                                   {
                                       HostSide::of(h).requestedSize = std::pair{width, height};
                                       return true;
                                   },
                                   [](const clap_host*) { return false; },
                                   [](const clap_host*) { return false; }, [](const clap_host*, bool) {}};
    const std::pair<const char*, const void*> answers[] = {
        {CLAP_EXT_PARAMS, &params},        {CLAP_EXT_LATENCY, &latency},      {CLAP_EXT_STATE, &state},
        {CLAP_EXT_TIMER_SUPPORT, &timers}, {CLAP_EXT_POSIX_FD_SUPPORT, &fds}, {CLAP_EXT_GUI, &gui}};
    for (const auto& [name, extension] : answers)
        if (std::strcmp(id, name) == 0)
            return extension;
    return nullptr;
}

// What the plug-in waits for on the main thread: its due timers, its readable file descriptors and its calls.
void ClapPlugin::serviceMainThread()
{
    const auto* timerSupport = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    const double now = juce::Time::getMillisecondCounterHiRes();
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
        pollfd ready{fd, POLLIN, 0};
        if (fdSupport != nullptr && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0)
            fdSupport->on_fd(plugin, fd, CLAP_POSIX_FD_READ);
    }
    runMainThreadRequests();
}

std::optional<std::pair<uint32_t, uint32_t>> ClapPlugin::takeRequestedGuiSize()
{
    return std::exchange(hostSide->requestedSize, std::nullopt);
}

double ClapPlugin::Parameter::plainOf(float normalised) const
{
    const double plain = info.min_value + double(normalised) * (info.max_value - info.min_value);
    return stepped() ? std::round(plain) : plain;
}

float ClapPlugin::Parameter::normalisedOf(double plain) const
{
    const double span = info.max_value - info.min_value;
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
    return stepped() ? static_cast<int>(info.max_value - info.min_value) + 1
                     : juce::AudioProcessor::getDefaultNumParameterSteps();
}

} // namespace tzstrip
