/*
 * Runs two drift generators with the same seed and rate in lockstep and checks their range,
 * smoothness and repeatability over 480000 calls.
 */
#include "common/DriftGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace merw;

TEST (DriftGenerator, StartsAtZeroStaysInRangeAndRepeatsWithItsSeed)
{
    DriftGenerator a, b;
    a.start (1401181143u, 0.35f / 48000.0f);
    b.start (1401181143u, 0.35f / 48000.0f);
    EXPECT_FLOAT_EQ (a(), 0.0f) << "the first call draws a new point and starts from 0";
    // Uses up the first value of b too, or the pairs compared below would be one call apart.
    b();
    float largestStep = 0.0f, previous = 0.0f;
    for (int i = 0; i < 48000 * 10; ++i)
    {
        const float v = a();
        EXPECT_EQ (v, b());
        ASSERT_GE (v, -1.0f);
        ASSERT_LE (v, 1.0f);
        largestStep = std::max (largestStep, std::abs (v - previous));
        previous = v;
    }
    EXPECT_LT (largestStep, 1.0e-3f) << "cosine interpolation keeps the drift smooth";

    DriftGenerator zeroSeed;
    zeroSeed.start (0u, 1.0f);
    EXPECT_EQ (zeroSeed.state, 1u);
}
