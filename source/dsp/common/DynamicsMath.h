#pragma once

// Level maths shared by the de-esser and the compressor, and their one-pole
// follower step.
//
// The level maths is written without branches, library calls or conditional
// arithmetic, so that the compiler can run it over a chunk of samples at once:
// under the default strict floating-point rules a select between two computed
// values keeps a branch, so maxima and clamps are formed arithmetically and
// zeroing is done on the bits. The stages keep only their smoothing recursions
// sample by sample.

#include "common/FastMath.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

namespace merw::dynamics
{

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

// Level in dB of a magnitude, -120 at or below 1e-6.
inline float peakLevelDb (float magnitude) noexcept
{
    return dbPerDoubling * fastLog2 (positivePart (magnitude - 1.0e-6f) + 1.0e-6f);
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
    return keepOrZero (fastExp2 (-minWithBits (reductionDb, 120.0f) * doublingsPerDb), bitsOf (reductionDb) < bitsOf (120.0f));
}

} // namespace merw::dynamics
