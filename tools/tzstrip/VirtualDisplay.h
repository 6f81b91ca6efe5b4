#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tzstrip
{

// A virtual X server (Xvfb) when there is no display to draw on; nothing when one is set. Start it before the
// first window is made: the framework connects to the display named by DISPLAY when it first needs one.
class VirtualDisplay
{
public:
    enum class Lifetime
    {
        endsWithItsLastClient, // outlives this object until the last window has gone
        endsWithThisObject
    };

    explicit VirtualDisplay(Lifetime whenToEnd) : lifetime(whenToEnd)
    {
        ready = juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty() || start();
    }
    ~VirtualDisplay()
    {
        if (!started)
            return;
        if (lifetime == Lifetime::endsWithThisObject || !keep)
        {
            server.kill();
            unsetenv("DISPLAY");
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether there is a display to draw on, the virtual one or the one that was set.
    bool isReady() const { return ready; }
    // A server that ends with its last client: leave it running once a window has used it.
    void keepRunning() { keep = true; }

    // Xlib's default handler ends the process on any error. A bare server has no window manager, so the
    // properties a window sets for one can fail; those failures change nothing that is drawn.
    static void ignoreXErrors();

private:
    // Clear of a desktop's displays, and of ":0", where the framework looks when DISPLAY is not set.
    static constexpr int firstNumber = 90;
    static constexpr int lastNumber = 140;

    bool start()
    {
        for (int number = firstNumber; number < lastNumber; ++number)
            if (startOn(number))
                return true;
        return false;
    }

    // The server names its display once it accepts clients, and ends without a word when another server
    // holds the number, so that servers started side by side (tests running in parallel) never share one.
    bool startOn(int number)
    {
        const auto name = juce::String(number);
        juce::StringArray command{"Xvfb", ":" + name,     "-displayfd", "1",  "-screen",
                                  "0",    "1600x1400x24", "-nolisten",  "tcp"};
        if (lifetime == Lifetime::endsWithItsLastClient)
            command.add("-terminate");
        if (!server.start(command, juce::ChildProcess::wantStdOut))
            return false;
        juce::String reply;
        char c = 0;
        while (server.readProcessOutput(&c, 1) == 1 && c != '\n')
            reply << c;
        started = reply.trim() == name;
        if (started)
            setenv("DISPLAY", (":" + name).toRawUTF8(), 1);
        else
            server.kill();
        return started;
    }

    Lifetime lifetime;
    juce::ChildProcess server;
    bool ready = false;
    bool started = false;
    bool keep = false;
};

} // namespace tzstrip
