#pragma once

#include "HostedPlugin.h"
#include "SafeWrite.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tzstrip
{

class VirtualDisplay;

// What the commands that open the plug-in's editor (snapshot, ui) share: the plug-in set up as a DAW sets it
// up, audio running through it, its editor in a window of its own, and that window read back from the X
// server.

constexpr double editorHostRate = 48000.0;
constexpr int editorHostBlock = 512;
// Long enough for a new editor to paint itself whole, on a busy machine too.
constexpr int editorPaintWaitMs = 1500;

// What every command that opens the editor takes: the bundle, the host's content scale, a state file and
// settings applied in the order given.
struct EditorOptions
{
    juce::String bundle;
    std::optional<double> scale;
    juce::String stateFile;
    std::vector<std::pair<juce::String, juce::String>> settings;
};

// Walks such a command's arguments: --scale, --state and --set go into options, any other option is offered
// to `extra` (which returns false for one it does not know), and the positional arguments are returned, the
// bundle taken off the front. Throws CommandError for an unknown option or a bad value.
juce::StringArray parseEditorArgs(const juce::StringArray& args, EditorOptions& options,
                                  const std::function<bool(const juce::String&, Arguments&)>& extra = {});

// Throws CommandError when there is no display to open the editor on. Installs the lenient X error handler.
void requireDisplay(const VirtualDisplay& display);

// The pointer rests off the panel, as a user's does while looking at it, so that no control under the
// middle of the screen shows its hover bubble.
void restPointerOffPanel();

// Loads the bundle, restores the state file (when one is named) and applies the settings in order, then
// prepares it at editorHostRate and editorHostBlock.
LoadedPlugin loadForEditor(const EditorOptions& options);

// Plays blocks of a sine on a thread of its own, as a host's audio thread does, until stopped.
class AudioRunner
{
public:
    explicit AudioRunner(juce::AudioPluginInstance& p);
    ~AudioRunner() { stop(); }
    AudioRunner(const AudioRunner&) = delete;
    AudioRunner& operator=(const AudioRunner&) = delete;

    void stop();
    juce::int64 blocks() const { return played.load(); }

private:
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> running{true};
    std::atomic<juce::int64> played{0};
    std::thread thread;

    void run();
};

// The plug-in's editor in a window of its own on the display (at the host's content scale, when given),
// after the message loop has run for waitMs so that it has painted.
std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin,
                                                       std::optional<double> scale, int waitMs);

// The X window of an open editor; throws CommandError when it has none.
unsigned long windowOf(const juce::AudioProcessorEditor& editor);

// The window's pixels as the X server shows them, the plug-in's own embedded window included.
juce::Image grabWindow(unsigned long window, int width, int height);

// The whole screen's pixels, every window on it included (pop-up menus and dialogs are windows of their own).
juce::Image grabScreen();

// Writes the image as PNG into the file and puts it in place.
void writePng(const juce::Image& image, SafeWrite& file);

} // namespace tzstrip
