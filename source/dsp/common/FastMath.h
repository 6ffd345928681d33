#pragma once

// The fast approximations used on the per-sample paths, each with its error
// bound, and the bit-level helpers they are built on. None of them calls the
// library or branches, so loops over them can vectorise. Nothing here allocates.

#include "common/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace merw
{

constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Bits of a float and back, for masks and exponent arithmetic.

inline int32_t bitsOf (float x) noexcept
{
    int32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float floatOf (int32_t b) noexcept
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// x where keep is true, else 0; a select on the bits.
inline float keepOrZero (float x, bool keep) noexcept
{
    return floatOf (bitsOf (x) & -(int32_t) keep);
}

// The smaller of x and a limit >= 0, exactly: a compare of the bits (for
// non-negative floats their order is the order of the values) and a select on
// them. std::min, or a select of floats that further arithmetic uses, keeps
// the compiler from vectorising a loop under the strict floating-point rules.
inline float minWithBits (float x, float limit) noexcept
{
    const int32_t keep = -(int32_t) (bitsOf (x) < bitsOf (limit));
    return floatOf ((bitsOf (x) & keep) | (bitsOf (limit) & ~keep));
}

// x limited to [-limit, limit] for a limit >= 0, exactly and without a branch.
inline float clampMagnitude (float x, float limit) noexcept
{
    const int32_t sign = bitsOf (x) & INT32_MIN;
    return floatOf (bitsOf (minWithBits (floatOf (bitsOf (x) & INT32_MAX), limit)) | sign);
}

// x when it is finite, else 0. A NaN or infinity may pass through to the
// output but must never enter a detector, filter or delay line, where it would
// stay for good. A comparison with the largest float and a select of 0: cheap
// in a scalar loop, and vectorised where its result is stored (see the
// compressor's detector).
inline float finiteOrZero (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

//==============================================================================
// Base-2 logarithm and power.

// log2 x for a positive normal float, within three float roundings of the exact
// value: x = m 2^e with m in [0.707, 1.414), log2 m = (2 / ln 2) atanh t with
// t = (m - 1) / (m + 1), |t| < 0.172, by its series to t^9.
inline float fastLog2 (float x) noexcept
{
    const int32_t e = (bitsOf (x) - 0x3f3504f3) >> 23; // 0x3f3504f3 is sqrt (1/2)
    const float m = floatOf (bitsOf (x) - (int32_t) ((uint32_t) e << 23));
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    constexpr float c = 2.88539008f; // 2 / ln 2
    return (float) e + t * (c + t2 * (c / 3.0f + t2 * (c / 5.0f + t2 * (c / 7.0f + t2 * (c / 9.0f)))));
}

// 2^y for y in [-125, 125] (the caller keeps it there), relative error below
// 1.2e-7: y = n + r with n the nearest integer, 2^r = e^(r ln 2) by its Taylor
// series to the 7th power (|r ln 2| <= 0.347), n added to the exponent bits.
inline float fastExp2 (float y) noexcept
{
    constexpr float rounder = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    const float n = (y + rounder) - rounder;
    const float r = (y - n) * 0.693147181f;
    const float p = 1.0f
                    + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    return floatOf (bitsOf (p) + (int32_t) ((uint32_t) (int32_t) n << 23));
}

// e^x for x in [-0.05, 0] by its Taylor series to x^4, relative error below 4e-8:
// the short form for the one-pole coefficient that the optical compressor
// recomputes inside its per-sample recursion, where the range reduction of
// fastExp2 would lengthen every step by half.
inline float fastExpNearZero (float x) noexcept
{
    return 1.0f + x * (1.0f + x * 0.5f * (1.0f + x * (1.0f / 3.0f) * (1.0f + x * 0.25f)));
}

//==============================================================================
// Saturation.

// tanh x within 5.2e-6 (within 2.6e-7 for |x| <= 3): Lambert's continued
// fraction cut after the x^2 / 17 term, the [9/8] Pade approximant, with x
// limited to +-6.1, where it is still below 1 (it passes 1 at 6.29).
inline float fastTanh (float x) noexcept
{
    const float xc = clampMagnitude (x, 6.1f);
    const float y = xc * xc;
    const float num = 34459425.0f + y * (4729725.0f + y * (135135.0f + y * (990.0f + y)));
    const float den = 34459425.0f + y * (16216200.0f + y * (945945.0f + y * (13860.0f + 45.0f * y)));
    return xc * num / den;
}

#if MERW_SSE2
// fastTanh on four lanes, with the same operations in the same order: bit for bit
// the scalar result in each lane.
inline __m128 fastTanh4 (__m128 x) noexcept
{
    const __m128i bits = _mm_castps_si128 (x);
    const __m128i magnitude = _mm_and_si128 (bits, _mm_set1_epi32 (INT32_MAX));
    const __m128i limit = _mm_castps_si128 (_mm_set1_ps (6.1f));
    const __m128i keep = _mm_cmplt_epi32 (magnitude, limit); // clampMagnitude's compare of the bits
    const __m128i clamped = _mm_or_si128 (_mm_and_si128 (magnitude, keep), _mm_andnot_si128 (keep, limit));
    const __m128 xc = _mm_castsi128_ps (_mm_or_si128 (clamped, _mm_and_si128 (bits, _mm_set1_epi32 (INT32_MIN))));

    const auto k = [] (float v) { return _mm_set1_ps (v); };
    const __m128 y = _mm_mul_ps (xc, xc);
    __m128 num = _mm_add_ps (k (990.0f), y);
    num = _mm_add_ps (k (135135.0f), _mm_mul_ps (y, num));
    num = _mm_add_ps (k (4729725.0f), _mm_mul_ps (y, num));
    num = _mm_add_ps (k (34459425.0f), _mm_mul_ps (y, num));
    __m128 den = _mm_add_ps (k (13860.0f), _mm_mul_ps (k (45.0f), y));
    den = _mm_add_ps (k (945945.0f), _mm_mul_ps (y, den));
    den = _mm_add_ps (k (16216200.0f), _mm_mul_ps (y, den));
    den = _mm_add_ps (k (34459425.0f), _mm_mul_ps (y, den));
    return _mm_div_ps (_mm_mul_ps (xc, num), den);
}
#endif

//==============================================================================
// Sine, cosine and tangent.

// sin x and cos x for |x| <= pi/4 by their Taylor series to x^9 and x^10; error below 2e-9.
inline void sinCosNearZero (double x, double& sine, double& cosine) noexcept
{
    const double x2 = x * x;
    sine = x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0)))));
    cosine = 1.0 + x2 * (-0.5 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0 + x2 * (-1.0 / 3628800.0)))));
}

// sin and cos of 2 pi p for a phase p in [0, 1] turns: reduced to within an
// eighth of a turn of the nearest quarter, then the series above; error below
// 1e-8 before the rounding to float.
inline void sinCosTurn (double p, float& sine, float& cosine) noexcept
{
    const int quadrant = (int) (p * 4.0 + 0.5);
    double s, c;
    sinCosNearZero ((p - 0.25 * quadrant) * (2.0 * pi), s, c); // within [-pi/4, pi/4]
    // Quarter k turns (s, c) into (s, c), (c, -s), (-s, -c), (-c, s); written as
    // arithmetic rather than selections so that the compiler keeps it branch-free.
    const double odd = (double) (quadrant & 1);
    const double sineSign = (double) (1 - 2 * ((quadrant >> 1) & 1));
    const double cosineSign = (double) (1 - 2 * (((quadrant + 1) >> 1) & 1));
    sine = (float) (sineSign * (s + odd * (c - s)));
    cosine = (float) (cosineSign * (c + odd * (s - c)));
}

// sin (2 pi p) for a phase p in [0, 1] turns: the sine of every LFO.
inline float sinTurn (double p) noexcept
{
    float sine, cosine;
    sinCosTurn (p, sine, cosine);
    return sine;
}

// tan x for |x| <= pi/4, the ratio of the series above; the cosine stays above 0.7 there.
inline double tanNearZero (double x) noexcept
{
    double s, c;
    sinCosNearZero (x, s, c);
    return s / c;
}

} // namespace merw
