#pragma once

#include <juce_graphics/juce_graphics.h>

#include <set>

struct _XDisplay;

namespace tzstrip
{

// A mouse and a keyboard worked through the X server's XTest extension: the server makes real input events
// of them, which reach the window that the pointer, the input focus and any grab of the moment choose, as a
// person's would. Keys are X keysym names ("Return", "z", "Shift_L"). Whatever is still held when this goes
// is let go, so that the server is left as it was found.
class XTestInput
{
public:
    // Throws CommandError when the display cannot be opened or has no XTest extension.
    XTestInput();
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    void moveTo(int screenX, int screenY);
    void moveBy(int dx, int dy);
    void press(int button);
    void release(int button);
    // Throws CommandError for a keysym name the server's keyboard has no key for.
    void pressKey(const juce::String& keysymName);
    void releaseKey(const juce::String& keysymName);
    // Types one character as its key, with Shift when the character is on the key's shifted level.
    void typeCharacter(juce::juce_wchar character);

    // Whether the input focus is on a window other than the root: keys reach no window while it is on the
    // root or on none, and only the one under the pointer while it follows the pointer (PointerRoot).
    bool isFocusOnAWindow() const;
    void focus(unsigned long window);
    // The window's position on the screen and its size.
    juce::Rectangle<int> screenBoundsOf(unsigned long window) const;

private:
    _XDisplay* display = nullptr;
    std::set<unsigned> heldKeys;
    std::set<int> heldButtons;

    unsigned keycodeOf(const juce::String& keysymName) const;
    void keyEvent(unsigned keycode, bool down);
    void buttonEvent(int button, bool down);
};

} // namespace tzstrip
