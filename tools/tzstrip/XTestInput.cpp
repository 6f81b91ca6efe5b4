/*
 * Drives the X server's pointer and keyboard through XTest, on a connection of its own opened on
 * the display that DISPLAY names. Every event is followed by XSync, so the server has taken it
 * before the call returns and the next step sees its effect. keyEvent and buttonEvent record what
 * is down in heldKeys and heldButtons, and the destructor lets each of them go before closing the
 * connection. Keys are named by keysym and turned into the keyboard's keycodes at each call, so a
 * name the keyboard lacks throws CommandError.
 */
#include "XTestInput.h"

#include "HostedPlugin.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tzstrip
{
namespace
{
// XTest's delay argument: the event happens at once.
constexpr unsigned long noDelay = CurrentTime;
// Shift levels within a key's first group, as XkbKeycodeToKeysym numbers them.
constexpr int unshiftedLevel = 0;
constexpr int shiftedLevel = 1;
constexpr const char* shiftKey = "Shift_L";
} // namespace

XTestInput::XTestInput() : display(XOpenDisplay(nullptr))
{
    if (display == nullptr)
        throw CommandError("cannot open the X display");
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // The connection is closed here because a constructor that throws never reaches the
    // destructor.
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay(display);
        throw CommandError("the X display has no XTest extension");
    }
}

XTestInput::~XTestInput()
{
    // Keys are released before buttons, and all of them before the connection closes, so nothing
    // stays pressed on the server.
    for (const auto keycode : heldKeys)
        XTestFakeKeyEvent(display, keycode, False, noDelay);
    for (const auto button : heldButtons)
        XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, noDelay);
    XSync(display, False);
    XCloseDisplay(display);
}

void XTestInput::moveTo(int screenX, int screenY)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), screenX, screenY, noDelay);
    XSync(display, False);
}

void XTestInput::moveBy(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(display, dx, dy, noDelay);
    XSync(display, False);
}

void XTestInput::press(int button)
{
    buttonEvent(button, true);
}

void XTestInput::release(int button)
{
    buttonEvent(button, false);
}

void XTestInput::pressKey(const juce::String& keysymName)
{
    keyEvent(keycodeOf(keysymName), true);
}

void XTestInput::releaseKey(const juce::String& keysymName)
{
    keyEvent(keycodeOf(keysymName), false);
}

void XTestInput::typeCharacter(juce::juce_wchar character)
{
    // A Latin-1 character's keysym is its own code.
    const auto keysym = static_cast<KeySym>(character);
    const auto keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        throw CommandError("the keyboard has no key for '" +
                           juce::String::charToString(character).toStdString() + "'");
    // A character is typed with Shift only when it is on level 1 and not on level 0, as 'A' is
    // when its key's level 0 is 'a'. A character on neither level is sent unshifted.
    const bool onShiftedLevel = XkbKeycodeToKeysym(display, keycode, 0, unshiftedLevel) != keysym &&
                                XkbKeycodeToKeysym(display, keycode, 0, shiftedLevel) == keysym;
    // A Shift the script holds stays held.
    const auto shift = keycodeOf(shiftKey);
    const bool shiftHere = onShiftedLevel && heldKeys.count(shift) == 0;
    if (shiftHere)
        keyEvent(shift, true);
    keyEvent(keycode, true);
    keyEvent(keycode, false);
    if (shiftHere)
        keyEvent(shift, false);
}

bool XTestInput::isFocusOnAWindow() const
{
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus(display, &focused, &revertTo);
    return focused != None && focused != PointerRoot && focused != DefaultRootWindow(display);
}

void XTestInput::focus(unsigned long window)
{
    // RevertToParent moves the focus to the parent if this window becomes unviewable. XSync makes
    // the change take effect before the next key.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

juce::Rectangle<int> XTestInput::screenBoundsOf(unsigned long window) const
{
    XWindowAttributes attributes{};
    Window child = None;
    int x = 0, y = 0;
    // Translating the window's origin 0,0 into root coordinates gives its position on the screen;
    // either call failing throws.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        throw CommandError("cannot read the editor window's place on the screen");
    return {x, y, attributes.width, attributes.height};
}

unsigned XTestInput::keycodeOf(const juce::String& keysymName) const
{
    const auto keysym = XStringToKeysym(keysymName.toRawUTF8());
    // An unknown name and a key missing from the keymap both end with keycode 0, so one check
    // covers both.
    const auto keycode = keysym != NoSymbol ? XKeysymToKeycode(display, keysym) : 0;
    if (keycode == 0)
        throw CommandError("the keyboard has no key " + keysymName.toStdString());
    return keycode;
}

void XTestInput::keyEvent(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(display, keycode, down ? True : False, noDelay);
    XSync(display, False);
    // Held keys form a set, so pressing a held key again leaves one entry, and a single release
    // clears it.
    if (down)
        heldKeys.insert(keycode);
    else
        heldKeys.erase(keycode);
}

void XTestInput::buttonEvent(int button, bool down)
{
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), down ? True : False, noDelay);
    XSync(display, False);
    if (down)
        heldButtons.insert(button);
    else
        heldButtons.erase(button);
}

} // namespace tzstrip
