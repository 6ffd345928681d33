#pragma once

// Level maths shared by the de-esser and the compressor, and the all-pass of a
// crossover. The level maths is
// written without branches, library calls or conditional arithmetic, so that
// the compiler can run it over a chunk of samples at once: under the default
// strict floating-point rules a select between two computed values keeps a
// branch, so maxima and clamps are formed arithmetically and zeroing is done on
// the bits. The stages keep only their smoothing recursions sample by sample.

#include "DspCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

} // namespace merw::dynamics
