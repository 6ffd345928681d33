#pragma once

// Helpers shared by the de-esser and the compressor: level maths, one-pole
// follower steps, the all-pass of a crossover, and a biquad section that runs
// both channels at once.
//
// The level maths is written without branches, library calls or conditional
// arithmetic, so that the compiler can run it over a chunk of samples at once:
// under the default strict floating-point rules a select between two computed
// values keeps a branch, so maxima and clamps are formed arithmetically and
// zeroing is done on the bits. The stages keep only their smoothing recursions
// sample by sample.

#include "common/DspCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Packed SSE2 arithmetic where it exists (every x86-64 target), the same
// operations in scalar code elsewhere; both give the results of Biquad, bit for bit.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    #include <emmintrin.h>
    #define MERW_DYNAMICS_SSE2 1
#else
    #define MERW_DYNAMICS_SSE2 0
#endif

namespace merw::dynamics
{

constexpr float dbPerNeper = 8.68588963806f; // 20 / ln 10
constexpr float nepersPerDb = 0.11512925465f; // ln 10 / 20

// max (a, 0), exactly, as plain arithmetic.
inline float positivePart (float a) noexcept
{
    return 0.5f * (a + std::abs (a));
}

// v clamped to [lo, hi] by arithmetic (to within one rounding step).
inline float clampArithmetic (float v, float lo, float hi) noexcept
{
    return hi - positivePart (hi - lo - positivePart (v - lo));
}

// Reinterpretations for masks that keep or clear a value.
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

// Natural logarithm of a positive normal float (relative error about 1e-7):
// x = m 2^e with m in [0.707, 1.414); ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| < 0.172.
inline float lnPositive (float x) noexcept
{
    const int32_t e = (bitsOf (x) - 0x3f3504f3) >> 23; // 0x3f3504f3 is sqrt (1/2)
    const float m = floatOf (bitsOf (x) - (int32_t) ((uint32_t) e << 23));
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float lnM = 2.0f * t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f))));
    return lnM + (float) e * 0.693147181f;
}

// e^x for x in [-80, 0] (relative error about 2e-7): 2^n times a Taylor
// polynomial of e^r, |r| <= 0.347.
inline float expNonPositive (float x) noexcept
{
    const float y = (positivePart (x + 80.0f) - 80.0f) * 1.44269504f; // max (x, -80) times log2 e
    constexpr float rounder = 12582912.0f;             // 1.5 * 2^23: adding it rounds to an integer
    const float n = (y + rounder) - rounder;
    const float r = (y - n) * 0.693147181f;
    const float p = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f + r * (1.0f / 120.0f + r * (1.0f / 720.0f))))));
    return floatOf (bitsOf (p) + (int32_t) ((uint32_t) (int32_t) n << 23));
}

// Level in dB of a magnitude, -120 at or below 1e-6.
inline float peakLevelDb (float magnitude) noexcept
{
    return dbPerNeper * lnPositive (positivePart (magnitude - 1.0e-6f) + 1.0e-6f);
}

// One step of a one-pole follower y towards x with coefficient up when x is
// above y, else down. Of the two candidate steps the one wanted is the larger
// when up <= down (the rise is the faster) and the smaller otherwise, so the
// choice, which flips as often as the signal turns, is a max or a min rather
// than a branch the processor would mispredict.
inline float followStep (float y, float x, float up, float down) noexcept
{
    // y c + x (1 - c): the x terms do not wait for the previous y.
    const float rising = y * up + x * (1.0f - up);
    const float falling = y * down + x * (1.0f - down);
    return up <= down ? std::max (rising, falling) : std::min (rising, falling);
}

// 10^(-y/20) for a reduction y >= 0 dB, and 0 from 120 dB on. For
// non-negative floats the order of the bits is the order of the values.
inline float reductionToGain (float reductionDb) noexcept
{
    return keepOrZero (expNonPositive (-reductionDb * nepersPerDb), bitsOf (reductionDb) < bitsOf (120.0f));
}

// The second-order all-pass that the low-pass and high-pass outputs of a
// designed Linkwitz-Riley crossover sum to (in magnitude and phase): the
// Butterworth poles over the mirrored denominator. One section in place of
// the four of low + high; low = all-pass - high saves two.
inline Biquad crossoverAllPass (const LinkwitzRiley4& crossover) noexcept
{
    const Biquad& poles = crossover.low[0];
    Biquad ap;
    ap.b0 = poles.a2;
    ap.b1 = poles.a1;
    ap.b2 = 1.0;
    ap.a1 = poles.a1;
    ap.a2 = poles.a2;
    return ap;
}

//==============================================================================
// A left and a right sample, each a float held exactly in a double.
#if MERW_DYNAMICS_SSE2
using SamplePair = __m128d;

inline SamplePair makePair (float left, float right) noexcept { return _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f)); }
inline float leftOf (SamplePair p) noexcept { return (float) _mm_cvtsd_f64 (p); }
inline float rightOf (SamplePair p) noexcept { return (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (p, p)); }
#else
struct SamplePair
{
    float left, right;
};

inline SamplePair makePair (float left, float right) noexcept { return { left, right }; }
inline float leftOf (SamplePair p) noexcept { return p.left; }
inline float rightOf (SamplePair p) noexcept { return p.right; }
#endif

// The same biquad design run on the left and the right channel at once, with
// the arithmetic of Biquad::process (double precision inside, output rounded
// to float). Takes the coefficients of the left section and the states of
// both on construction; store() writes the states back.
class StereoSection
{
public:
    StereoSection (Biquad& leftSection, Biquad& rightSection) noexcept
        : left (leftSection), right (rightSection)
    {
#if MERW_DYNAMICS_SSE2
        b0 = _mm_set1_pd (left.b0);
        b1 = _mm_set1_pd (left.b1);
        b2 = _mm_set1_pd (left.b2);
        a1 = _mm_set1_pd (left.a1);
        a2 = _mm_set1_pd (left.a2);
        z1 = _mm_set_pd (right.z1, left.z1);
        z2 = _mm_set_pd (right.z2, left.z2);
#endif
    }

    StereoSection (const StereoSection&) = delete;
    StereoSection& operator= (const StereoSection&) = delete;

    SamplePair process (SamplePair x) noexcept
    {
#if MERW_DYNAMICS_SSE2
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        return _mm_cvtps_pd (_mm_cvtpd_ps (y));
#else
        return { left.process (x.left), right.process (x.right) };
#endif
    }

    void store() noexcept
    {
#if MERW_DYNAMICS_SSE2
        _mm_storel_pd (&left.z1, z1);
        _mm_storeh_pd (&right.z1, z1);
        _mm_storel_pd (&left.z2, z2);
        _mm_storeh_pd (&right.z2, z2);
#endif
    }

private:
    Biquad& left;
    Biquad& right;
#if MERW_DYNAMICS_SSE2
    __m128d b0, b1, b2, a1, a2, z1, z2;
#endif
};

} // namespace merw::dynamics
