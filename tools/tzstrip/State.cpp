#include "State.h"

#include "ClapPlugin.h"
#include "HostedPlugin.h"
#include "InputFile.h"
#include "shared/StoredXml.h"

#include <memory>
#include <optional>
#include <string>

namespace tzstrip
{
namespace
{
// A VST3 preset file: "VST3", version, the class ID as 32 characters, the offset of the chunk list; then
// the data chunks and the list ("List", entry count, then per entry an ID, offset and size).
constexpr size_t presetHeaderBytes = 48;
constexpr size_t classIdOffset = 8;
constexpr size_t classIdBytes = 32;

struct PresetAccess : juce::ExtensionsVisitor
{
    juce::MemoryBlock toLoad;
    juce::MemoryBlock saved;
    bool isVst3 = false;
    bool loaded = false;

    void visitVST3Client(const VST3Client& client) override
    {
        isVst3 = true;
        if (toLoad.isEmpty())
            saved = client.getPreset();
        else
            loaded = client.setPreset(toLoad);
    }
};

// A preset file for the same plug-in class as `likeThis`, holding only a component state.
juce::MemoryBlock presetWithComponentState(const juce::MemoryBlock& likeThis,
                                           const juce::MemoryBlock& componentState)
{
    if (likeThis.getSize() < presetHeaderBytes || std::memcmp(likeThis.getData(), "VST3", 4) != 0)
        throw CommandError("the plug-in wrote no VST3 preset to start from");
    juce::MemoryBlock preset;
    juce::MemoryOutputStream out(preset, false);
    out.write("VST3", 4);
    out.writeInt(1);
    out.write(static_cast<const char*>(likeThis.getData()) + classIdOffset, classIdBytes);
    out.writeInt64(static_cast<juce::int64>(presetHeaderBytes + componentState.getSize()));
    out.write(componentState.getData(), componentState.getSize());
    out.write("List", 4);
    out.writeInt(1);
    out.write("Comp", 4);
    out.writeInt64(static_cast<juce::int64>(presetHeaderBytes));
    out.writeInt64(static_cast<juce::int64>(componentState.getSize()));
    out.flush();
    return preset;
}

// The LV2 client keeps the plug-in's chunk, in JUCE's base-64 form, as the string value of this property.
constexpr const char* lv2ChunkKey = ":StateString> \"";

// Where the base-64 text of the first chunk at or after `from` lies in an LV2 state's text, up to its closing
// quote or the end; nothing when there is none.
std::optional<juce::Range<int>> lv2ChunkAt(const juce::String& text, int from = 0)
{
    const juce::String key = lv2ChunkKey;
    const int start = text.indexOf(from, key);
    if (start < 0)
        return std::nullopt;
    const int valueStart = start + key.length();
    const int valueEnd = text.indexOfChar(valueStart, '"');
    return juce::Range<int>(valueStart, valueEnd < 0 ? text.length() : valueEnd);
}

// An LV2 state of the same plug-in as `likeThis` holding the given chunk.
juce::MemoryBlock lv2StateWithChunk(const juce::MemoryBlock& likeThis, const juce::MemoryBlock& chunk)
{
    const auto text = likeThis.toString();
    const auto at = lv2ChunkAt(text);
    if (!at)
        throw CommandError("the plug-in wrote no LV2 state to start from");
    const auto state =
        text.substring(0, at->getStart()) + chunk.toBase64Encoding() + text.substring(at->getEnd());
    return {state.toRawUTF8(), state.getNumBytesAsUTF8()};
}

// The plug-in's base-64 form of its chunk is "<byte count>.<characters>", six bits a character; the
// framework decoding it allocates the count first, whatever it is. A count that is not a plain whole number
// (a sign, nothing, other characters) or that is more than the characters hold is refused here.
constexpr int maxCountDigits = 10;
constexpr int bitsPerCharacter = 6;

void checkChunkLength(const juce::String& encoded)
{
    const int dot = encoded.indexOfChar('.');
    const auto count = encoded.substring(0, juce::jmax(0, dot));
    const auto refuse = [&](const std::string& why)
    {
        throw CommandError("the state file's plug-in chunk is refused: its length '" + count.toStdString() +
                           "' " + why);
    };
    if (dot <= 0 || dot > maxCountDigits || !count.containsOnly("0123456789"))
        refuse("is not a whole number of at most 10 digits");
    const auto characters = static_cast<juce::int64>(encoded.length() - dot - 1);
    const auto holds = characters * bitsPerCharacter / 8;
    if (count.getLargeIntValue() > holds)
        refuse("is more than its " + std::to_string(characters) + " characters hold (" +
               std::to_string(holds) + " bytes)");
}

// Every chunk an LV2 state holds, checked before the plug-in decodes any.
void checkLv2Chunks(const juce::String& text)
{
    for (auto at = lv2ChunkAt(text); at; at = lv2ChunkAt(text, at->getStart()))
        checkChunkLength(text.substring(at->getStart(), at->getEnd()));
}

// An LV2 state of the plug-in names the plug-in it applies to and holds its chunk.
bool isLv2StateOf(const juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    const auto text = state.toString();
    return text.contains("lv2:appliesTo <" + instance.getPluginDescription().fileOrIdentifier + ">") &&
           text.contains(lv2ChunkKey);
}

juce::MemoryBlock saveVst3Preset(juce::AudioPluginInstance& instance)
{
    PresetAccess access;
    instance.getExtensions(access);
    if (!access.isVst3 || access.saved.isEmpty())
        throw CommandError("the plug-in did not hand over its state");
    return access.saved;
}

void loadVst3Preset(juce::AudioPluginInstance& instance, const juce::MemoryBlock& preset)
{
    PresetAccess access;
    access.toLoad = preset;
    instance.getExtensions(access);
    if (!access.loaded)
        throw CommandError("the plug-in refused the state file (not a VST3 preset of this plug-in)");
}

// The preset's own bytes in the framework's binary form of settings text (a mark, the text's length, the
// text and a zero), as the plug-in's state restore reads it: written out again by the framework, text
// with many markup characters would grow fourfold and could pass the plug-in's size limit.
juce::MemoryBlock chunkOfText(const juce::MemoryBlock& text)
{
    constexpr int binaryXmlMark = 0x21324356;
    juce::MemoryBlock chunk;
    {
        juce::MemoryOutputStream out(chunk, false);
        out.writeInt(binaryXmlMark);
        out.writeInt(static_cast<int>(text.getSize()));
        out.write(text.getData(), text.getSize());
        out.writeByte(0);
    }
    return chunk;
}

// The component state inside a VST3 preset: the data of its "Comp" entry in the chunk list.
constexpr size_t listOffsetAt = classIdOffset + classIdBytes;
constexpr size_t listEntryBytes = 4 + 8 + 8;

juce::MemoryBlock componentStateOf(const juce::MemoryBlock& preset)
{
    juce::MemoryInputStream in(preset, false);
    if (preset.getSize() < presetHeaderBytes || std::memcmp(preset.getData(), "VST3", 4) != 0)
        throw CommandError("the plug-in wrote no VST3 preset");
    in.setPosition(static_cast<juce::int64>(listOffsetAt));
    in.setPosition(in.readInt64());
    char tag[4] = {};
    in.read(tag, 4);
    const int entries = std::memcmp(tag, "List", 4) == 0 ? in.readInt() : 0;
    for (int i = 0; i < entries && in.getNumBytesRemaining() >= static_cast<juce::int64>(listEntryBytes); ++i)
    {
        in.read(tag, 4);
        const auto offset = in.readInt64();
        const auto size = in.readInt64();
        const auto bytes = static_cast<juce::int64>(preset.getSize());
        if (std::memcmp(tag, "Comp", 4) == 0 && offset >= 0 && size >= 0 && offset <= bytes &&
            size <= bytes - offset)
            return {static_cast<const char*>(preset.getData()) + offset, static_cast<size_t>(size)};
    }
    throw CommandError("the plug-in's VST3 preset holds no component state");
}

// The plug-in's chunk inside an LV2 state.
juce::MemoryBlock lv2ChunkOf(const juce::MemoryBlock& state)
{
    const auto text = state.toString();
    const auto at = lv2ChunkAt(text);
    juce::MemoryBlock chunk;
    if (!at || !chunk.fromBase64Encoding(text.substring(at->getStart(), at->getEnd())))
        throw CommandError("the plug-in's LV2 state holds no readable chunk");
    return chunk;
}

// The plug-in's chunk inside a whole state of any format, and a state like `likeThis` holding another. A
// CLAP's state is the chunk itself.
juce::MemoryBlock chunkOfState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    if (asClap(instance) != nullptr)
        return state;
    return isLv2(instance) ? lv2ChunkOf(state) : componentStateOf(state);
}

juce::MemoryBlock stateWithChunk(juce::AudioPluginInstance& instance, const juce::MemoryBlock& likeThis,
                                 const juce::MemoryBlock& chunk)
{
    if (asClap(instance) != nullptr)
        return chunk;
    return isLv2(instance) ? lv2StateWithChunk(likeThis, chunk) : presetWithComponentState(likeThis, chunk);
}

// A chunk in the framework's binary form of settings text: the settings, and where the text ends.
struct ChunkText
{
    std::unique_ptr<juce::XmlElement> settings;
    size_t end = 0;
};

ChunkText readChunk(const juce::MemoryBlock& chunk)
{
    constexpr size_t headerBytes = 8;
    const auto* bytes = static_cast<const char*>(chunk.getData());
    const auto length = chunk.getSize() >= headerBytes
                            ? static_cast<size_t>(juce::ByteOrder::littleEndianInt(bytes + 4))
                            : size_t{0};
    if (length == 0 || headerBytes + length + 1 > chunk.getSize())
        throw CommandError("the plug-in's state holds no settings text");
    auto settings = omvitz::parseStoredXml(bytes + headerBytes, length);
    if (settings == nullptr)
        throw CommandError("the plug-in's state holds no readable settings");
    return {std::move(settings), headerBytes + length + 1};
}

// The chunk with one attribute of its settings set: the settings text is read, changed and written back in
// the same binary form; what the format's client keeps after it (its own private data) stays.
juce::MemoryBlock withAttribute(const juce::MemoryBlock& chunk, const char* name, int value)
{
    const auto read = readChunk(chunk);
    read.settings->setAttribute(name, value);
    const auto text = read.settings->toString(juce::XmlElement::TextFormat().singleLine());
    auto changed = chunkOfText({text.toRawUTF8(), text.getNumBytesAsUTF8()});
    changed.append(static_cast<const char*>(chunk.getData()) + read.end, chunk.getSize() - read.end);
    return changed;
}

constexpr const char* oversamplingAttribute = "oversampling";

// A CLAP state of this plug-in is its chunk: settings text in the framework's binary form.
void loadClapState(ClapPlugin& clap, const juce::MemoryBlock& state)
{
    try
    {
        readChunk(state);
    }
    catch (const CommandError&)
    {
        throw CommandError("the plug-in refused the state file (not a CLAP state of this plug-in)");
    }
    if (!clap.loadClapState(state))
        throw CommandError("the plug-in refused the state file");
}
} // namespace

juce::MemoryBlock saveState(juce::AudioPluginInstance& instance)
{
    if (auto* clap = asClap(instance))
    {
        auto state = clap->saveClapState();
        if (state.isEmpty())
            throw CommandError("the plug-in did not hand over its state");
        return state;
    }
    if (!isLv2(instance))
        return saveVst3Preset(instance);
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    if (state.isEmpty())
        throw CommandError("the plug-in did not hand over its state");
    return state;
}

void loadState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    if (state.isEmpty())
        throw CommandError("the state file is empty");
    if (auto* clap = asClap(instance))
        return loadClapState(*clap, state);
    if (!isLv2(instance))
        return loadVst3Preset(instance, state);
    if (!isLv2StateOf(instance, state))
        throw CommandError("the plug-in refused the state file (not an LV2 state of this plug-in)");
    checkLv2Chunks(state.toString());
    instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

void loadStateFile(juce::AudioPluginInstance& instance, const juce::File& file)
{
    loadState(instance, InputFile(file, "state file").readAll());
}

void setOversampling(juce::AudioPluginInstance& instance, int factor)
{
    const auto current = saveState(instance);
    loadState(instance,
              stateWithChunk(instance, current,
                             withAttribute(chunkOfState(instance, current), oversamplingAttribute, factor)));
}

void applyStripPreset(juce::AudioPluginInstance& instance, const juce::File& file)
{
    const auto text = InputFile(file, "preset file").readAll();
    const auto xml = omvitz::parseStoredXml(static_cast<const char*>(text.getData()), text.getSize());
    if (xml == nullptr)
        throw CommandError("not a readable preset file: " + file.getFullPathName().toStdString());
    const auto current = saveState(instance);
    loadState(instance, stateWithChunk(instance, current, chunkOfText(text)));
    // As in the editor, a preset saved before there was an oversampling choice leaves the running one alone;
    // restored as a host's state it would fall back to that of old sessions.
    if (!xml->hasAttribute(oversamplingAttribute))
        setOversampling(
            instance,
            readChunk(chunkOfState(instance, current)).settings->getIntAttribute(oversamplingAttribute));
}

} // namespace tzstrip
