#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace omvipccn
{

// Two double-precision lanes worked on together (one SSE2 register on x86-64; the compiler's generic
// vectors elsewhere): the arithmetic operators act lane by lane, with IEEE results equal to the scalar
// operations'. A comparison gives a mask, all ones in the lanes where it holds.
using Lanes2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
using FloatLanes2 = float __attribute__((vector_size(8)));
using FloatMask2 = std::int32_t __attribute__((vector_size(8)));
// Four lanes: one AVX register, for code built for AVX2 and run only where the processor has it (built
// for generic x86-64, the compiler handles them poorly).
using Lanes4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));
using FloatLanes4 = float __attribute__((vector_size(16)));
using FloatMask4 = std::int32_t __attribute__((vector_size(16)));

namespace lanes
{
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

// Whether the mask is set in both lanes.
inline bool all(Mask2 m)
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(reinterpret_cast<Lanes2>(m)) == 3;
#else
    return (m[0] & m[1]) != 0;
#endif
}

[[gnu::always_inline]] inline Lanes4 select(Mask4 m, Lanes4 ifSet, Lanes4 otherwise)
{
    return m ? ifSet : otherwise;
}
[[gnu::always_inline]] inline Lanes4 magnitude(Lanes4 v)
{
    return reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(v) & (Mask4{} + INT64_MAX));
}
[[gnu::always_inline]] inline Mask4 finite(Lanes4 v)
{
    return magnitude(v) <= 1.7976931348623157e308;
}
[[gnu::always_inline]] inline Lanes4 throughFloat(Lanes4 v)
{
    return __builtin_convertvector(__builtin_convertvector(v, FloatLanes4), Lanes4);
}
// Whether the mask is set in any lane, or in all four: one sign mask of the whole register. Code built for
// AVX2 inlines these into its own loops. Clang will not call a function built for AVX from one that is not,
// even where both end up inlined into AVX2 code, so there the two halves are joined and taken as two lanes.
#if defined(__clang__)
[[gnu::always_inline]] inline bool any(Mask4 m)
{
    return any(Mask2{m[0], m[1]} | Mask2{m[2], m[3]});
}
[[gnu::always_inline]] inline bool all(Mask4 m)
{
    return all(Mask2{m[0], m[1]} & Mask2{m[2], m[3]});
}
#else
[[gnu::target("avx")]] inline bool any(Mask4 m)
{
    return __builtin_ia32_movmskpd256(reinterpret_cast<Lanes4>(m)) != 0;
}
[[gnu::target("avx")]] inline bool all(Mask4 m)
{
    return __builtin_ia32_movmskpd256(reinterpret_cast<Lanes4>(m)) == 15;
}
#endif
[[gnu::always_inline]] inline FloatLanes4 select(FloatMask4 m, FloatLanes4 ifSet, FloatLanes4 otherwise)
{
    return m ? ifSet : otherwise;
}

// The same helpers for a single lane, so that code written over the lane type serves one stage or two.
inline double select(bool m, double ifSet, double otherwise)
{
    return m ? ifSet : otherwise;
}
inline double magnitude(double v)
{
    return std::fabs(v);
}
inline bool finite(double v)
{
    return std::isfinite(v);
}
inline double throughFloat(double v)
{
    return static_cast<float>(v);
}
inline bool any(bool m)
{
    return m;
}
inline bool all(bool m)
{
    return m;
}
inline float select(bool m, float ifSet, float otherwise)
{
    return m ? ifSet : otherwise;
}
inline FloatLanes2 select(FloatMask2 m, FloatLanes2 ifSet, FloatLanes2 otherwise)
{
    return m ? ifSet : otherwise;
}
} // namespace lanes

// What goes with a lane type: its single-precision and mask types, how many lanes it holds, and lane c of a
// value or a mask.
template<class L> struct Lane;
template<> struct Lane<double>
{
    using Float = float;
    using Mask = bool;
    using FloatMask = bool;
    static constexpr int count = 1;
    static double at(double v, int) { return v; }
    static void set(double& v, int, double x) { v = x; }
    static float narrow(double v) { return static_cast<float>(v); }
    static double widen(float v) { return v; }
    static bool narrowMask(bool m) { return m; }
    static bool widenMask(bool m) { return m; }
    // Whole numbers: truncation towards zero, back to a double, and a double from its bits.
    using Int = std::int64_t;
    static Int truncate(double v) { return static_cast<Int>(v); }
    static double toDouble(Int i) { return static_cast<double>(i); }
    static double fromBits(Int bits)
    {
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};
template<> struct Lane<Lanes2>
{
    using Float = FloatLanes2;
    using Mask = Mask2;
    using FloatMask = FloatMask2;
    static constexpr int count = 2;
    static double at(Lanes2 v, int c) { return v[c]; }
    static void set(Lanes2& v, int c, double x) { v[c] = x; }
    static FloatLanes2 narrow(Lanes2 v) { return __builtin_convertvector(v, FloatLanes2); }
    static Lanes2 widen(FloatLanes2 v) { return __builtin_convertvector(v, Lanes2); }
    static FloatMask2 narrowMask(Mask2 m) { return __builtin_convertvector(m, FloatMask2); }
    static Mask2 widenMask(FloatMask2 m) { return __builtin_convertvector(m, Mask2); }
    using Int = Mask2;
    static Mask2 truncate(Lanes2 v) { return __builtin_convertvector(v, Mask2); }
    static Lanes2 toDouble(Mask2 i) { return __builtin_convertvector(i, Lanes2); }
    static Lanes2 fromBits(Mask2 bits) { return reinterpret_cast<Lanes2>(bits); }
};

template<> struct Lane<Lanes4>
{
    using Float = FloatLanes4;
    using Mask = Mask4;
    using FloatMask = FloatMask4;
    static constexpr int count = 4;
    [[gnu::always_inline]] static double at(Lanes4 v, int c) { return v[c]; }
    [[gnu::always_inline]] static void set(Lanes4& v, int c, double x) { v[c] = x; }
    [[gnu::always_inline]] static FloatLanes4 narrow(Lanes4 v)
    {
        return __builtin_convertvector(v, FloatLanes4);
    }
    [[gnu::always_inline]] static Lanes4 widen(FloatLanes4 v) { return __builtin_convertvector(v, Lanes4); }
    [[gnu::always_inline]] static FloatMask4 narrowMask(Mask4 m)
    {
        return __builtin_convertvector(m, FloatMask4);
    }
    [[gnu::always_inline]] static Mask4 widenMask(FloatMask4 m) { return __builtin_convertvector(m, Mask4); }
    using Int = Mask4;
    [[gnu::always_inline]] static Mask4 truncate(Lanes4 v) { return __builtin_convertvector(v, Mask4); }
    [[gnu::always_inline]] static Lanes4 toDouble(Mask4 i) { return __builtin_convertvector(i, Lanes4); }
    [[gnu::always_inline]] static Lanes4 fromBits(Mask4 bits) { return reinterpret_cast<Lanes4>(bits); }
};

} // namespace omvipccn
