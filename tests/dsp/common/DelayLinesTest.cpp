/*
 * Checks two delay buffers by feeding them known signals and comparing what comes back with
 * counted samples, a formula or a second path through the same class. The whole-sample line
 * returns its delayed output from push, while the fractional one is filled first and then read at
 * a chosen delay. The size is set before any sample goes in.
 */
#include "common/DelayLines.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace merw;

TEST (DelayLine, DelaysByWholeSamplesAndPassesThroughAtZero)
{
    DelayLine line;
    line.setSize (10);
    // A request for 10 slots yields a ring of 16, so the size asked for is a minimum and not the
    // final length.
    EXPECT_EQ (line.getLength(), 16);
    line.setDelay (3);
    std::vector<float> out;
    for (int i = 1; i <= 8; ++i)
        out.push_back (line.push ((float) i));
    EXPECT_EQ (out, (std::vector<float> { 0, 0, 0, 1, 2, 3, 4, 5 }));

    DelayLine direct;
    direct.setSize (4);
    direct.setDelay (0);
    EXPECT_EQ (direct.push (0.25f), 0.25f);
    direct.setDelay (-5);
    EXPECT_EQ (direct.push (-0.5f), -0.5f);
}

TEST (DelayLine, BlockProcessEqualsPushingEachSample)
{
    // { ring length asked for, delay, block length }: blocks longer than the free
    // part of the ring, blocks across the wrap, and no delay at all.
    const int cases[][3] = { { 16, 3, 5 }, { 16, 15, 7 }, { 16, 9, 40 }, { 2048, 1555, 512 }, { 64, 15, 1 }, { 8, 0, 13 } };
    const auto input = test::noise (700, 5u);
    for (const auto& [length, delay, block] : cases)
    {
        SCOPED_TRACE (testing::Message() << length << " " << delay << " " << block);
        DelayLine pushed, blocks;
        for (auto* line : { &pushed, &blocks })
        {
            line->setSize (length);
            line->setDelay (delay);
        }
        auto out = input;
        // The last block is cut to what is left: 700 samples in blocks of 512 end with one of 188.
        for (size_t pos = 0; pos < out.size(); pos += (size_t) block)
            blocks.process (out.data() + pos, (int) std::min<size_t> ((size_t) block, out.size() - pos));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out[i], pushed.push (input[i])) << i;
        EXPECT_EQ (blocks.past (0), pushed.past (0));
    }
}

TEST (FractionalDelay, WholeDelaysAreExactAndFractionsInterpolateSmoothSignals)
{
    FractionalDelay d;
    d.setSize (64);
    for (int i = 0; i < 40; ++i)
        d.push ((float) i);
    EXPECT_FLOAT_EQ (d.read (1.0), 38.0f); // one sample before the newest (39)
    EXPECT_FLOAT_EQ (d.read (5.0), 34.0f);
    EXPECT_FLOAT_EQ (d.read (2.5), 36.5f); // a ramp is reproduced exactly
    EXPECT_FLOAT_EQ (d.read (0.2), 38.0f); // clamped to 1

    FractionalDelay s;
    s.setSize (256);
    const auto x = test::sine (1000.0, 48000.0, 200);
    for (float v : x)
        s.push (v);
    // The newest sample has index 199, so a delay of 10.3 lands at 188.7. The factor 0.5 must
    // match the amplitude test::sine uses when none is passed.
    const double exact = 0.5 * std::sin (2.0 * pi * 1000.0 * (199 - 10.3) / 48000.0);
    EXPECT_NEAR (s.read (10.3), exact, 1e-3);
}
