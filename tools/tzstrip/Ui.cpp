#include "Commands.h"
#include "EditorHost.h"
#include "HostedPlugin.h"
#include "ParameterLog.h"
#include "SafeWrite.h"
#include "UiScript.h"
#include "VirtualDisplay.h"
#include "XTestInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace tzstrip
{
namespace
{
// The editor draws its panel on a canvas this wide, scaled as a whole to its window.
constexpr double canvasWidth = 470.0;
// The plug-in's editor shares the message thread with the host, and takes in X events only while the loop
// runs: after each action it runs this long.
constexpr int settleMs = 60;
// Between the steps of a drag or a nudge, and between wheel clicks.
constexpr int motionStepMs = 10;
constexpr int wheelGapMs = 30;
// A click's button stays down about as long as a person's does.
constexpr int clickHoldMs = 30;
// Between a double click's two clicks: well inside the framework's double-click time of 400 ms.
constexpr int doubleClickGapMs = 50;
constexpr int leftButton = 1;
constexpr int wheelUpButton = 4;
constexpr int wheelDownButton = 5;

struct UiOptions : EditorOptions
{
    juce::String script;
};

UiOptions parseUiArgs(const juce::StringArray& args)
{
    UiOptions options;
    const auto positional = parseEditorArgs(args, options);
    if (positional.size() != 1)
        throw CommandError("usage: tzstrip ui BUNDLE SCRIPT [--scale S] [--set ID=VALUE]... [--state FILE]");
    options.script = positional[0];
    return options;
}

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

int whole(double number)
{
    return static_cast<int>(std::lround(number));
}

// The editor's window worked with the mouse and the keyboard, one script action at a time.
class UiSession
{
public:
    UiSession(XTestInput& in, ParameterLog& l, unsigned long editorWindow)
        : input(in), log(l), window(editorWindow)
    {
        focusEditorIfLost();
    }

    void perform(const UiAction& action);
    juce::Rectangle<int> windowBounds() const { return input.screenBoundsOf(window); }
    const juce::StringArray& shotsTaken() const { return shots; }

private:
    XTestInput& input;
    ParameterLog& log;
    unsigned long window;
    juce::StringArray shots;

    void focusEditorIfLost();
    void moveToCanvas(double x, double y);
    void nudge(int dx, int dy, int steps);
    void click(int button);
    void drag(const std::vector<double>& from, const std::vector<double>& to, int steps);
    void wheel(bool up, int clicks);
    void key(const juce::String& spec);
    void type(const juce::String& text);
    // The editor's window, or the whole screen with the pop-up windows above the editor.
    void shot(const juce::String& path, bool wholeScreen);
};

void UiSession::perform(const UiAction& action)
{
    const auto& n = action.numbers;
    switch (action.kind)
    {
    case UiAction::Kind::move:
        moveToCanvas(n[0], n[1]);
        break;
    case UiAction::Kind::nudge:
        nudge(whole(n[0]), whole(n[1]), whole(n[2]));
        break;
    case UiAction::Kind::down:
        input.press(whole(n[0]));
        break;
    case UiAction::Kind::up:
        input.release(whole(n[0]));
        break;
    case UiAction::Kind::click:
        moveToCanvas(n[0], n[1]);
        click(whole(n[2]));
        break;
    case UiAction::Kind::doubleClick:
        moveToCanvas(n[0], n[1]);
        click(leftButton);
        pump(doubleClickGapMs);
        click(leftButton);
        break;
    case UiAction::Kind::drag:
        drag({n[0], n[1]}, {n[2], n[3]}, whole(n[4]));
        break;
    case UiAction::Kind::wheel:
        moveToCanvas(n[0], n[1]);
        wheel(action.text == "up", whole(n[2]));
        break;
    case UiAction::Kind::key:
        key(action.text);
        break;
    case UiAction::Kind::type:
        type(action.text);
        break;
    case UiAction::Kind::hold:
        input.pressKey(modifierKey(action.text));
        break;
    case UiAction::Kind::release:
        input.releaseKey(modifierKey(action.text));
        break;
    case UiAction::Kind::wait:
        pump(whole(n[0]));
        break;
    case UiAction::Kind::shot:
        shot(action.text, false);
        break;
    case UiAction::Kind::screen:
        shot(action.text, true);
        break;
    case UiAction::Kind::mark:
        log.mark(action.text);
        break;
    }
    pump(settleMs);
    focusEditorIfLost();
}

// Keys go to the window that holds the input focus. On a desktop the window manager gives it to the window a
// person opens or works in, and takes it back there when a pop-up that held it closes and leaves it on the
// root window. There is no window manager on the virtual display, so the session does that part: it gives
// the focus to the editor's window, and the host hands it on to the plug-in's embedded window (XEmbed).
void UiSession::focusEditorIfLost()
{
    if (input.isFocusOnAWindow())
        return;
    input.focus(window);
    pump(settleMs);
}

// The window is measured each time: the plug-in may have resized it meanwhile.
void UiSession::moveToCanvas(double x, double y)
{
    const auto bounds = windowBounds();
    const double scale = bounds.getWidth() / canvasWidth;
    input.moveTo(bounds.getX() + whole(x * scale), bounds.getY() + whole(y * scale));
}

void UiSession::nudge(int dx, int dy, int steps)
{
    int movedX = 0, movedY = 0;
    for (int i = 1; i <= steps; ++i)
    {
        const int toX = whole(double(dx) * i / steps), toY = whole(double(dy) * i / steps);
        input.moveBy(toX - movedX, toY - movedY);
        movedX = toX;
        movedY = toY;
        pump(motionStepMs);
    }
}

void UiSession::click(int button)
{
    input.press(button);
    pump(clickHoldMs);
    input.release(button);
}

void UiSession::drag(const std::vector<double>& from, const std::vector<double>& to, int steps)
{
    moveToCanvas(from[0], from[1]);
    pump(motionStepMs);
    input.press(leftButton);
    for (int i = 1; i <= steps; ++i)
    {
        pump(motionStepMs);
        const double along = double(i) / steps;
        moveToCanvas(from[0] + along * (to[0] - from[0]), from[1] + along * (to[1] - from[1]));
    }
    pump(motionStepMs);
    input.release(leftButton);
}

void UiSession::wheel(bool up, int clicks)
{
    for (int i = 0; i < clicks; ++i)
    {
        if (i > 0)
            pump(wheelGapMs);
        click(up ? wheelUpButton : wheelDownButton);
    }
}

void UiSession::key(const juce::String& spec)
{
    const auto keys = keysOfSpec(spec);
    for (const auto& k : keys)
        input.pressKey(k);
    for (int i = keys.size(); --i >= 0;)
        input.releaseKey(keys[i]);
}

void UiSession::type(const juce::String& text)
{
    for (const auto c : text)
    {
        input.typeCharacter(c);
        pump(motionStepMs);
    }
}

void UiSession::shot(const juce::String& path, bool wholeScreen)
{
    SafeWrite file(juce::File::getCurrentWorkingDirectory().getChildFile(path));
    if (wholeScreen)
        writePng(grabScreen(), file);
    else
    {
        const auto bounds = windowBounds();
        writePng(grabWindow(window, bounds.getWidth(), bounds.getHeight()), file);
    }
    shots.add(file.target().getFullPathName());
}

juce::var boundsAsJson(const juce::Rectangle<int>& bounds)
{
    juce::DynamicObject::Ptr window(new juce::DynamicObject());
    window->setProperty("x", bounds.getX());
    window->setProperty("y", bounds.getY());
    window->setProperty("width", bounds.getWidth());
    window->setProperty("height", bounds.getHeight());
    return window.get();
}
} // namespace

int runUi(const juce::StringArray& args)
{
    const auto options = parseUiArgs(args);
    const auto actions = readUiScript(juce::File::getCurrentWorkingDirectory().getChildFile(options.script));
    const VirtualDisplay display;
    requireDisplay(display);
    restPointerOffPanel();
    XTestInput input;

    auto loaded = loadForEditor(options);
    auto& plugin = *loaded.instance;
    // The log hears a hosted VST3's or LV2's parameter changes and gestures through the framework's hosting.
    if (asClap(plugin) != nullptr)
        throw CommandError("ui works the panel of a VST3 or LV2; a .clap's panel opens with snapshot");
    AudioRunner audio(plugin);
    auto editor = openEditor(plugin, options.scale, editorPaintWaitMs);
    ParameterLog log(plugin);
    UiSession session(input, log, windowOf(*editor));
    for (std::size_t i = 0; i < actions.size(); ++i)
    {
        log.step(static_cast<int>(i) + 1, actions[i].line);
        session.perform(actions[i]);
    }

    juce::DynamicObject::Ptr report(new juce::DynamicObject());
    report->setProperty("window", boundsAsJson(session.windowBounds()));
    report->setProperty("events", log.events());
    report->setProperty("values", log.values());
    report->setProperty("shots", session.shotsTaken());
    editor.reset();
    audio.stop();
    plugin.releaseResources();
    std::cout << juce::JSON::toString(juce::var(report.get())).toStdString() << std::endl;
    return 0;
}

} // namespace tzstrip
