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
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty())
        {
            ready = true;
            return;
        }
        for (int number = firstNumber; number < lastNumber && !ready; ++number)
            if (!isTaken(number))
                ready = start(number);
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
    static constexpr int firstNumber = 90;
    static constexpr int lastNumber = 140;
    static constexpr int startWaits = 100;
    static constexpr int startWaitMs = 50;

    static juce::File socketOf(int number) { return juce::File("/tmp/.X11-unix/X" + juce::String(number)); }
    static bool isTaken(int number)
    {
        return socketOf(number).exists() || juce::File("/tmp/.X" + juce::String(number) + "-lock").exists();
    }

    bool start(int number)
    {
        const auto name = ":" + juce::String(number);
        juce::StringArray command{"Xvfb", name, "-screen", "0", "1600x1400x24", "-nolisten", "tcp"};
        if (lifetime == Lifetime::endsWithItsLastClient)
            command.add("-terminate");
        if (!server.start(command, 0))
            return false;
        for (int wait = 0; wait < startWaits && !socketOf(number).exists() && server.isRunning(); ++wait)
            juce::Thread::sleep(startWaitMs);
        started = socketOf(number).exists();
        if (started)
            setenv("DISPLAY", name.toRawUTF8(), 1);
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
