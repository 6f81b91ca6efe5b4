/*
 * Sets a plug-in up for the commands that show its editor. It parses their shared options, then
 * loads and prepares the plug-in with the requested state and settings. AudioRunner keeps a sine
 * playing through it on a thread of its own while openEditor puts its editor in a window on the X
 * display. grabWindow and grabScreen read pixels back into a JUCE image over a separate X
 * connection, and writePng stores that image. AudioRunner and the editor both hold the instance by
 * reference, so the LoadedPlugin has to outlive them.
 */
#include "EditorHost.h"

#include "State.h"
#include "VirtualDisplay.h"
#include "shared/StoredNumber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tzstrip
{
namespace
{
// The audio thread rests between blocks, so that it leaves the message thread room on a small machine.
constexpr int restBetweenBlocksMs = 5;
// Radians per sample: at editorHostRate, 0.13 × 48000 / 2π ≈ 993 Hz, with a peak of 0.3 (about
// −10.5 dBFS).
constexpr double sinePhaseStep = 0.13;
constexpr double sineLevel = 0.3;

// Counts the zero bits below a colour mask's lowest set bit, i.e. how far that channel sits above
// bit 0; 0xff0000 gives 16. A zero mask gives 0 instead of looping forever.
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
} // namespace

// Options may come anywhere among the positional arguments. `extra` is asked only about options
// not handled here, and when it returns true it has already taken its own value from `walk`.
juce::StringArray parseEditorArgs(const juce::StringArray& args, EditorOptions& options,
                                  const std::function<bool(const juce::String&, Arguments&)>& extra)
{
    juce::StringArray positional;
    for (Arguments walk(args); walk.more();)
    {
        const auto arg = walk.next();
        if (arg == "--scale")
        {
            const auto scale = redodev::parseStoredNumber(walk.valueOf(arg).toStdString());
            if (!scale || *scale < 1.0 || *scale > 2.0)
                throw CommandError("--scale takes a factor from 1 to 2");
            options.scale = *scale;
        }
        else if (arg == "--state")
            options.stateFile = walk.valueOf(arg);
        else if (arg == "--set")
            options.settings.push_back(parseSetting(walk.valueOf(arg)));
        else if (arg.startsWith("--") && !(extra && extra(arg, walk)))
            throw CommandError("unknown option " + arg.toStdString());
        else if (!arg.startsWith("--"))
            positional.add(arg);
    }
    // With no positional argument, operator[] gives an empty string and remove(0) does nothing, so
    // the bundle stays empty and loadBundle rejects it.
    options.bundle = positional[0];
    positional.remove(0);
    return positional;
}

// The checks run in this order so that the lenient error handler is installed only once a usable
// screen exists.
void requireDisplay(const VirtualDisplay& display)
{
    if (!display.isReady())
        throw CommandError("no display is set and Xvfb could not be started (install the xvfb package)");
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        throw CommandError("the X display has no screen");
    VirtualDisplay::ignoreXErrors();
}

void restPointerOffPanel()
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // totalArea's bottom-right corner lies just outside the screen, so one pixel is taken off; on
    // 1920×1080 the pointer lands at (1919, 1079).
    juce::Desktop::setMousePosition(screen.getBottomRight() - juce::Point<int>(1, 1));
}

LoadedPlugin loadForEditor(const EditorOptions& options)
{
    // Settings come after the state file, so they override it. Within the settings, a later --set
    // for the same ID wins.
    auto loaded = loadBundle(options.bundle, editorHostRate, editorHostBlock);
    auto& plugin = *loaded.instance;
    if (options.stateFile.isNotEmpty())
        loadStateFile(plugin, juce::File::getCurrentWorkingDirectory().getChildFile(options.stateFile));
    for (const auto& [id, value] : options.settings)
        setParameter(plugin, id, value);
    prepare(plugin, editorHostRate, editorHostBlock);
    return loaded;
}

// The thread is declared last, so the buffer and both atomics are built before run() starts using
// them. The buffer is as wide as the wider bus because processBlock works in place.
AudioRunner::AudioRunner(juce::AudioPluginInstance& p)
    : plugin(p),
      buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), editorHostBlock),
      thread([this] { run(); })
{
}

void AudioRunner::stop()
{
    running = false;
    // The joinable check makes a second stop, such as the destructor's after an explicit one, a
    // no-op.
    if (thread.joinable())
        thread.join();
}

void AudioRunner::run()
{
    juce::MidiBuffer midi;
    double phase = 0.0;
    while (running)
    {
        // The phase carries on across blocks, so the sine has no jump at block edges. Every
        // channel gets the same sample.
        for (int i = 0; i < editorHostBlock; ++i, phase += sinePhaseStep)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample(c, i, static_cast<float>(sineLevel * std::sin(phase)));
        plugin.processBlock(buffer, midi);
        // Counted for blocks(), which may be read from another thread.
        ++played;
        std::this_thread::sleep_for(std::chrono::milliseconds(restBetweenBlocksMs));
    }
}

std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin,
                                                       std::optional<double> scale, int waitMs)
{
    // The editor is owned by the returned pointer from here on.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw CommandError("the plug-in has no editor");
    if (scale)
        editor->setScaleFactor(static_cast<float>(*scale));
    editor->setOpaque(true);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Runs the message loop for waitMs so the editor can paint before anyone reads its pixels;
    // this has to be called on the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(waitMs);
    return editor;
}

unsigned long windowOf(const juce::AudioProcessorEditor& editor)
{
    // A peer exists only once the editor is on the desktop; its native handle is the X window,
    // returned as a number.
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        throw CommandError("the editor did not open a window");
    return reinterpret_cast<unsigned long>(peer->getNativeHandle());
}

namespace
{
juce::Image grab(Display* display, Window window, int width, int height)
{
    // Flushes pending drawing requests, so the image shows what has been drawn so far. On any
    // throw or return, the unique_ptr frees the XImage.
    XSync(display, False);
    const auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> pixels(
        XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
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
            // Each channel is masked out and shifted down. With masks 0xff0000, 0x00ff00 and
            // 0x0000ff, pixel 0x336699 becomes (0x33, 0x66, 0x99).
            const auto p = XGetPixel(pixels.get(), x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((p & pixels->red_mask) >> r),
                                          static_cast<juce::uint8>((p & pixels->green_mask) >> g),
                                          static_cast<juce::uint8>((p & pixels->blue_mask) >> b)));
        }
    return image;
}

std::unique_ptr<Display, int (*)(Display*)> openDisplay()
{
    // A null name opens the display named by DISPLAY, as a connection separate from JUCE's.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr)
        throw CommandError("cannot open the X display");
    return display;
}
} // namespace

juce::Image grabWindow(unsigned long window, int width, int height)
{
    // The temporary connection lives until the end of this full expression, so it stays open for
    // the whole grab.
    return grab(openDisplay().get(), window, width, height);
}

juce::Image grabScreen()
{
    const auto display = openDisplay();
    const auto root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    // The root window's attributes give the screen's size in pixels.
    if (!XGetWindowAttributes(display.get(), root, &attributes))
        throw CommandError("cannot read the screen's size");
    return grab(display.get(), root, attributes.width, attributes.height);
}

void writePng(const juce::Image& image, SafeWrite& file)
{
    juce::MemoryOutputStream png;
    // An encoding failure throws before anything reaches the file, and commit happens only after
    // the write.
    if (!juce::PNGImageFormat().writeImageToStream(image, png))
        throw CommandError("cannot encode the picture for " + file.target().getFullPathName().toStdString());
    file.write(png.getData(), png.getDataSize());
    file.commit();
}

} // namespace tzstrip
