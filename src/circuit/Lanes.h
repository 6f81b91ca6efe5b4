#pragma once

#include <cstdint>

namespace omvipccn
{

// Two double-precision lanes worked on together (one SSE2 register on x86-64; the compiler's generic
// vectors elsewhere): the arithmetic operators act lane by lane, with IEEE results equal to the scalar
// operations'. A comparison gives a mask, all ones in the lanes where it holds.
using Lanes2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
using FloatLanes2 = float __attribute__((vector_size(8)));

namespace lanes
{
inline Lanes2 both(double v)
{
    return Lanes2{v, v};
}
inline Lanes2 select(Mask2 m, Lanes2 ifSet, Lanes2 otherwise)
{
    return m ? ifSet : otherwise;
}
// |v| lane by lane: the sign bit cleared.
inline Lanes2 magnitude(Lanes2 v)
{
    return reinterpret_cast<Lanes2>(reinterpret_cast<Mask2>(v) & Mask2{INT64_MAX, INT64_MAX});
}
// Set in the lanes holding a finite value: not in those holding NaN or an infinity.
inline Mask2 finite(Lanes2 v)
{
    return magnitude(v) <= 1.7976931348623157e308;
}
// Each lane rounded to single precision and back, as a float member would hold it.
inline Lanes2 throughFloat(Lanes2 v)
{
    return __builtin_convertvector(__builtin_convertvector(v, FloatLanes2), Lanes2);
}
// Whether the mask is set in either lane.
inline bool any(Mask2 m)
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(reinterpret_cast<Lanes2>(m)) != 0;
#else
    return (m[0] | m[1]) != 0;
#endif
}
} // namespace lanes

} // namespace omvipccn
