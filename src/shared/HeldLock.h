#pragma once

#include <juce_core/juce_core.h>

namespace redodev
{

// An inter-process lock taken with a time limit and released when this goes; `held` tells whether it was
// taken, so that a writer that never lets go (a hung process) costs the caller its lock, not its session.
struct HeldLock
{
    HeldLock(juce::InterProcessLock& l, int timeoutMs) : lock(l), held(l.enter(timeoutMs)) {}
    ~HeldLock()
    {
        if (held)
            lock.exit();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    juce::InterProcessLock& lock;
    const bool held;
};

} // namespace redodev
