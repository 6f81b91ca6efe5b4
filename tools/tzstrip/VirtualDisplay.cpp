#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace tzstrip
{
namespace
{
// Clear of a desktop's displays, and of ":0", where the framework looks when DISPLAY is not set.
constexpr int firstNumber = 90;
constexpr int lastNumber = 140;
} // namespace

VirtualDisplay::VirtualDisplay()
{
    ready = juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
    for (int number = firstNumber; number < lastNumber && !ready; ++number)
        ready = startOn(number);
}

VirtualDisplay::~VirtualDisplay()
{
    if (anchor == nullptr)
        return;
    XCloseDisplay(anchor);
    unsetenv("DISPLAY");
}

// The server names its display once it accepts clients, and ends without a word when another server holds
// the number (it clears the locks of servers that are gone), so servers started side by side, by tests
// running in parallel, never share one.
bool VirtualDisplay::startOn(int number)
{
    const auto name = ":" + juce::String(number);
    if (!server.start({"Xvfb", name, "-displayfd", "1", "-terminate", "-screen", "0", "1600x1400x24",
                       "-nolisten", "tcp"},
                      juce::ChildProcess::wantStdOut))
        return false;
    juce::String reply;
    char c = 0;
    while (server.readProcessOutput(&c, 1) == 1 && c != '\n')
        reply << c;
    if (":" + reply.trim() == name)
        anchor = XOpenDisplay(name.toRawUTF8());
    if (anchor == nullptr)
    {
        server.kill();
        return false;
    }
    setenv("DISPLAY", name.toRawUTF8(), 1);
    return true;
}

void VirtualDisplay::ignoreXErrors()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

} // namespace tzstrip
