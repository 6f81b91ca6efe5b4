#include "Commands.h"
#include "HostedPlugin.h"
#include "State.h"
#include "VirtualDisplay.h"
#include "shared/StoredNumber.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tzstrip
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int paintWaitMs = 1500;
constexpr int reopenWaitMs = 300;

struct SnapshotOptions
{
    juce::String bundle;
    juce::String output;
    std::optional<double> scale;
    int reopen = 0; // editors opened and closed, with audio running, before the one that is captured
    juce::String state;
    std::vector<std::pair<juce::String, juce::String>> settings;
};

SnapshotOptions parseSnapshotArgs(const juce::StringArray& args)
{
    SnapshotOptions options;
    juce::StringArray positional;
    for (Arguments walk(args); walk.more();)
    {
        const auto arg = walk.next();
        const auto next = [&] { return walk.valueOf(arg); };
        if (arg == "--scale")
        {
            const auto scale = redodev::parseStoredNumber(next().toStdString());
            if (!scale || *scale < 1.0 || *scale > 2.0)
                throw CommandError("--scale takes a factor from 1 to 2");
            options.scale = *scale;
        }
        else if (arg == "--reopen")
        {
            const auto times = redodev::parseStoredNumber(next().toStdString());
            if (!times || *times < 0.0 || *times > 100.0 || *times != std::floor(*times))
                throw CommandError("--reopen takes a whole number from 0 to 100");
            options.reopen = static_cast<int>(*times);
        }
        else if (arg == "--state")
            options.state = next();
        else if (arg == "--set")
            options.settings.push_back(parseSetting(next()));
        else if (arg.startsWith("--"))
            throw CommandError("unknown option " + arg.toStdString());
        else
            positional.add(arg);
    }
    if (positional.size() != 2)
        throw CommandError("usage: tzstrip snapshot BUNDLE OUT.png [--scale S] [--reopen N] [--set "
                           "ID=VALUE]... [--state FILE]");
    options.bundle = positional[0];
    options.output = positional[1];
    return options;
}

// Plays blocks of a sine on a thread of its own, as a host's audio thread does, until stopped.
class AudioRunner
{
public:
    explicit AudioRunner(juce::AudioPluginInstance& p)
        : plugin(p), buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block),
          thread([this] { run(); })
    {
    }
    ~AudioRunner() { stop(); }
    AudioRunner(const AudioRunner&) = delete;
    AudioRunner& operator=(const AudioRunner&) = delete;

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    juce::int64 blocks() const { return played.load(); }

private:
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> running{true};
    std::atomic<juce::int64> played{0};
    std::thread thread;

    void run()
    {
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            for (int i = 0; i < block; ++i, phase += 0.13)
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample(c, i, static_cast<float>(0.3 * std::sin(phase)));
            plugin.processBlock(buffer, midi);
            ++played;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

// The plug-in's editor in a window of its own on the display, painted for a moment.
std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin,
                                                       std::optional<double> scale, int waitMs)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw CommandError("the plug-in has no editor");
    if (scale)
        editor->setScaleFactor(static_cast<float>(*scale));
    editor->setOpaque(true);
    editor->addToDesktop(0);
    editor->setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(waitMs);
    return editor;
}

// Without a window manager the server answers some of the framework's requests with errors that do no harm;
// Xlib's default handler would end the process on them.
int maskShift(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The window's pixels as the X server shows them, the plug-in's own embedded window included.
juce::Image grabWindow(unsigned long window, int width, int height)
{
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr)
        throw CommandError("cannot open the X display");
    XSync(display.get(), False);
    const auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> pixels(
        XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                  AllPlanes, ZPixmap),
        destroy);
    if (pixels == nullptr)
        throw CommandError("cannot read the editor's window from the X server");
    juce::Image image(juce::Image::RGB, width, height, false);
    const int r = maskShift(pixels->red_mask), g = maskShift(pixels->green_mask),
              b = maskShift(pixels->blue_mask);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto p = XGetPixel(pixels.get(), x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((p & pixels->red_mask) >> r),
                                          static_cast<juce::uint8>((p & pixels->green_mask) >> g),
                                          static_cast<juce::uint8>((p & pixels->blue_mask) >> b)));
        }
    return image;
}
} // namespace

int runSnapshot(const juce::StringArray& args)
{
    const auto options = parseSnapshotArgs(args);
    const VirtualDisplay display;
    if (!display.isReady())
        throw CommandError("no display is set and Xvfb could not be started (install the xvfb package)");
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        throw CommandError("the X display has no screen");
    VirtualDisplay::ignoreXErrors();
    // The pointer rests off the panel, as a user's does while looking at it, so that no control under the
    // middle of the screen shows its hover bubble in the picture.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    juce::Desktop::setMousePosition(screen.getBottomRight() - juce::Point<int>(1, 1));

    auto loaded = loadBundle(options.bundle, rate, block);
    auto& plugin = *loaded.instance;
    if (options.state.isNotEmpty())
        loadStateFile(plugin, juce::File::getCurrentWorkingDirectory().getChildFile(options.state));
    for (const auto& [id, value] : options.settings)
        setParameter(plugin, id, value);
    prepare(plugin, rate, block);

    AudioRunner audio(plugin);
    for (int i = 0; i < options.reopen; ++i)
        openEditor(plugin, options.scale, reopenWaitMs).reset();
    auto editor = openEditor(plugin, options.scale, paintWaitMs);

    auto* peer = editor->getPeer();
    if (peer == nullptr)
        throw CommandError("the editor did not open a window");
    const auto area = peer->getBounds();
    const auto image = grabWindow(reinterpret_cast<unsigned long>(peer->getNativeHandle()), area.getWidth(),
                                  area.getHeight());
    editor.reset();
    audio.stop();
    plugin.releaseResources();

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.output);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
        throw CommandError("cannot write " + file.getFullPathName().toStdString());
    auto* report = new juce::DynamicObject();
    const juce::var result(report);
    report->setProperty("output", file.getFullPathName());
    report->setProperty("width", image.getWidth());
    report->setProperty("height", image.getHeight());
    report->setProperty("reopened", options.reopen);
    report->setProperty("audioBlocks", audio.blocks());
    std::cout << juce::JSON::toString(result).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
