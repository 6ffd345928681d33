/*
 * Checks conversions between dB, gain and power at their limits, and the step response of a
 * one-pole smoother.
 */
#include "common/Levels.h"

#include <gtest/gtest.h>

using namespace merw;

TEST (LevelConversions, EdgesAndRoundTrips)
{
    EXPECT_EQ (dbToGain (-120.0f), 0.0f);
    EXPECT_EQ (dbToGain (-200.0f), 0.0f);
    EXPECT_NEAR (dbToGain (-6.0206f), 0.5f, 1e-5f);
    EXPECT_EQ (gainToDb (1.0e-6f), -120.0f);
    EXPECT_EQ (gainToDb (0.0f), -120.0f);
    EXPECT_NEAR (gainToDb (2.0f), 6.0206f, 1e-4f);
    EXPECT_NEAR (powerToDb (0.0), -120.0f, 1e-4f);
    EXPECT_NEAR (powerToDb (0.1), -10.0f, 1e-4f);

    EXPECT_EQ (onePoleCoef (0.0, 48000.0), 0.0f);
    Smoother s { 0.0f, onePoleCoef (10.0, 48000.0) };
    // 480 samples at 48 kHz are the 10 ms time constant set above.
    for (int i = 0; i < 480; ++i)
        s.next (1.0f);
    EXPECT_NEAR (s.state, 1.0f - std::exp (-1.0f), 1e-3f) << "one time constant covers 63 %";
}
