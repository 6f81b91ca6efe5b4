/*
 * Reports whether the AVX2 paths run: the processor must offer AVX2, and a process-wide switch, on
 * at start, must allow them.
 */
#include "dsp/WideLanes.h"

#include <atomic>

namespace omvitz::widelanes
{
namespace
{
std::atomic<bool> allowed{true};
}

bool available()
{
#if defined(__x86_64__) || defined(__i386__)
    // Asked of the processor once per process, on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool inUse()
{
    return available() && allowed.load(std::memory_order_relaxed);
}

void allow(bool isAllowed)
{
    allowed.store(isAllowed, std::memory_order_relaxed);
}

} // namespace omvitz::widelanes
