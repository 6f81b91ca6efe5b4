#pragma once

#include <juce_core/juce_core.h>

struct _XDisplay;

namespace tzstrip
{

// A virtual X server (Xvfb) when there is no display to draw on; nothing when one is set. Start it before the
// first window is made: the framework connects to the display named by DISPLAY when it first needs one.
// The server ends by itself once its last client has gone: this object holds a connection of its own until
// it is destroyed, and the windows made meanwhile hold theirs until they close or their process ends, so
// no server outlives its process, even one that crashes.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether there is a display to draw on, the virtual one or the one that was set.
    bool isReady() const { return ready; }

    // Xlib's default handler ends the process on any error. A bare server has no window manager, so the
    // properties a window sets for one can fail; those failures change nothing that is drawn.
    static void ignoreXErrors();

private:
    bool startOn(int number);

    juce::ChildProcess server;
    _XDisplay* anchor = nullptr;
    bool ready = false;
};

} // namespace tzstrip
