#include "effects/OutputLimiter.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace merw
{
namespace
{

int mixingLookAhead (double fs) { return (int) std::lround (0.0015 * fs); }

// Runs the limiter over a stereo signal in blocks following the given pattern.
void render (OutputLimiter& limiter, std::vector<float>& left, std::vector<float>& right,
             float ceilingDb, bool on, const std::vector<int>& pattern = { 512 },
             std::vector<float>* reductions = nullptr)
{
    const int n = (int) left.size();
    size_t p = 0;
    for (int start = 0; start < n;)
    {
        const int len = std::min (pattern[p++ % pattern.size()], n - start);
        limiter.process (left.data() + start, right.data() + start, len, ceilingDb, on);
        if (reductions != nullptr)
            reductions->push_back (limiter.reduction);
        start += len;
    }
}

//==============================================================================
// One full-scale sample in silence, processed one sample at a time so that the
// reduction meter shows the gain applied to every output sample.
struct ImpulseCase
{
    const char* name;
    double fs;
    bool tracking;
};

void PrintTo (const ImpulseCase& c, std::ostream* os) { *os << c.name; }

class LimiterImpulse : public ::testing::TestWithParam<ImpulseCase>
{
};

TEST_P (LimiterImpulse, PeakHeldAtCeilingAndGainRecoversWith60ms)
{
    const auto& c = GetParam();
    const int lookAhead = c.tracking ? 0 : mixingLookAhead (c.fs);
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    const int impulseAt = 200;
    const int n = (int) (0.5 * c.fs);

    OutputLimiter limiter;
    limiter.prepare (c.fs, lookAhead);
    ASSERT_EQ (limiter.getLookAhead(), lookAhead);

    std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f), gains ((size_t) n);
    left[(size_t) impulseAt] = 1.0f;
    right[(size_t) impulseAt] = -0.5f;

    for (int i = 0; i < n; ++i)
    {
        limiter.process (&left[(size_t) i], &right[(size_t) i], 1, -1.0f, true);
        gains[(size_t) i] = std::pow (10.0f, -limiter.reduction / 20.0f);
    }

    // The peak leaves the delay lookAhead samples late, reduced exactly to the ceiling.
    const int peakOut = impulseAt + lookAhead;
    for (int i = 0; i < n; ++i)
    {
        if (i != peakOut)
        {
            ASSERT_EQ (left[(size_t) i], 0.0f) << "sample " << i;
        }
    }
    EXPECT_LE (left[(size_t) peakOut], ceiling);
    EXPECT_NEAR (left[(size_t) peakOut], ceiling, 1.0e-5f);
    EXPECT_NEAR (right[(size_t) peakOut], -0.5f * ceiling, 1.0e-5f);

    // The gain starts falling as the peak enters, lookAhead samples before it
    // leaves, and falls in even steps.
    for (int i = 0; i < impulseAt; ++i)
        ASSERT_EQ (gains[(size_t) i], 1.0f) << "sample " << i;
    EXPECT_LT (gains[(size_t) impulseAt], 1.0f);
    const float evenStep = (1.0f - ceiling) / (float) std::max (1, lookAhead);
    for (int i = impulseAt; i <= peakOut; ++i)
    {
        const float step = gains[(size_t) i - 1] - gains[(size_t) i];
        ASSERT_GE (step, -1.0e-6f) << "sample " << i;
        ASSERT_LE (step, evenStep * 1.01f + 1.0e-5f) << "sample " << i;
    }

    // Release: the time between the remaining reduction reaching 1/e and 1/e^2
    // of its full depth is the release time constant.
    auto firstRecoveredTo = [&] (float fraction) {
        for (int i = peakOut; i < n; ++i)
            if (1.0f - gains[(size_t) i] <= fraction * (1.0f - ceiling))
                return i;
        return n;
    };
    const double tauMs = 1000.0 * (firstRecoveredTo (std::exp (-2.0f)) - firstRecoveredTo (std::exp (-1.0f))) / c.fs;
    RecordProperty ("releaseTauMs", std::to_string (tauMs));
    EXPECT_NEAR (tauMs, 60.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (OutputLimiter, LimiterImpulse,
                          ::testing::Values (ImpulseCase { "Mixing44k", 44100.0, false },
                                             ImpulseCase { "Mixing48k", 48000.0, false },
                                             ImpulseCase { "Mixing96k", 96000.0, false },
                                             ImpulseCase { "Tracking48k", 48000.0, true },
                                             ImpulseCase { "Tracking96k", 96000.0, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Switched off, the limiter is a pure delay of its look-ahead, whatever the level.
TEST (OutputLimiter, OffIsAPureDelayOfTheLookAhead)
{
    struct Case
    {
        double fs;
        int lookAheadRequested, expectedDelay;
    };
    for (const Case c : { Case { 44100.0, 66, 66 }, Case { 48000.0, 72, 72 }, Case { 48000.0, 0, 0 },
                          Case { 48000.0, -5, 0 }, Case { 192000.0, 288, 288 } })
    {
        SCOPED_TRACE (testing::Message() << "fs " << c.fs << " look-ahead " << c.lookAheadRequested);
        OutputLimiter limiter;
        limiter.prepare (c.fs, c.lookAheadRequested);
        EXPECT_EQ (limiter.getLookAhead(), c.expectedDelay);

        const auto inL = test::noise (4000, 1, 2.0f), inR = test::noise (4000, 2, 1.5f);
        auto left = inL, right = inR;
        std::vector<float> reductions;
        render (limiter, left, right, -6.0f, false, { 1, 7, 64, 511 }, &reductions);

        for (size_t i = 0; i < left.size(); ++i)
        {
            const float expectedL = i >= (size_t) c.expectedDelay ? inL[i - (size_t) c.expectedDelay] : 0.0f;
            const float expectedR = i >= (size_t) c.expectedDelay ? inR[i - (size_t) c.expectedDelay] : 0.0f;
            ASSERT_EQ (left[i], expectedL) << "sample " << i;
            ASSERT_EQ (right[i], expectedR) << "sample " << i;
        }
        for (const float r : reductions)
            ASSERT_EQ (r, 0.0f);
    }
}

//==============================================================================
// The reduction meter over one long block of a signal with a known peak.
TEST (OutputLimiter, ReductionReadsTheDepthOfTheBlock)
{
    struct Case
    {
        const char* name;
        float ceilingDb, peak, expectedDb;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const bool tracking : { false, true })
        for (const Case c : { Case { "peak 1.2 at 0 dB", 0.0f, 1.2f, 1.5836f },
                              Case { "peak 1.0 at -6 dB", -6.0f, 1.0f, 6.0f },
                              Case { "below the ceiling", -1.0f, 0.5f, 0.0f },
                              Case { "silence", -12.0f, 0.0f, 0.0f },
                              Case { "infinite sample", -1.0f, inf, 120.0f } })
        {
            SCOPED_TRACE (testing::Message() << c.name << (tracking ? ", tracking" : ", mixing"));
            OutputLimiter limiter;
            limiter.prepare (48000.0, tracking ? 0 : mixingLookAhead (48000.0));

            // 100 Hz sine whose sample 120 sits exactly on the crest.
            std::vector<float> left (4800), right (4800, 0.0f);
            const float amplitude = std::isinf (c.peak) ? 0.5f : c.peak;
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = amplitude * (float) std::sin (2.0 * pi * 100.0 * (double) i / 48000.0);
            left[120] = c.peak;

            limiter.process (left.data(), right.data(), (int) left.size(), c.ceilingDb, true);
            RecordProperty (c.name, std::to_string (limiter.reduction));
            EXPECT_NEAR (limiter.reduction, c.expectedDb, 0.01f);
        }

    OutputLimiter limiter;
    limiter.prepare (48000.0, 72);
    std::vector<float> loud (64, 2.0f), loudR (64, 2.0f);
    limiter.process (loud.data(), loudR.data(), 64, -1.0f, true);
    EXPECT_GT (limiter.reduction, 0.0f);
    limiter.process (loud.data(), loudR.data(), 0, -1.0f, true);
    EXPECT_EQ (limiter.reduction, 0.0f) << "an empty block reads 0";
}

//==============================================================================
// Sustained and suddenly starting tones well above the ceiling stay under it by
// the gain alone: the left channel carries twice the right one, so if the final
// clip ever did the work the ratio between the channels would break.
TEST (OutputLimiter, GainAloneKeepsLoudTonesUnderTheCeiling)
{
    const float ceilingDb = -3.0f;
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const bool tracking : { false, true })
            for (const double freq : { 60.0, 1000.0, 7000.0 })
            {
                SCOPED_TRACE (testing::Message() << "fs " << fs << (tracking ? " tracking " : " mixing ") << freq << " Hz");
                OutputLimiter limiter;
                const int lookAhead = tracking ? 0 : mixingLookAhead (fs);
                limiter.prepare (fs, lookAhead);

                // Silence, then a tone at +12 dB over full scale starting abruptly.
                const int n = (int) (0.3 * fs), onset = (int) (0.05 * fs);
                std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f);
                for (int i = onset; i < n; ++i)
                {
                    left[(size_t) i] = 4.0f * (float) std::sin (2.0 * pi * freq * (i - onset) / fs);
                    right[(size_t) i] = 0.5f * left[(size_t) i];
                }
                render (limiter, left, right, ceilingDb, true, { 512 });

                float peak = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    peak = std::max (peak, std::abs (left[(size_t) i]));
                    if (std::abs (right[(size_t) i]) > 1.0e-3f)
                    {
                        ASSERT_NEAR (left[(size_t) i] / right[(size_t) i], 2.0f, 1.0e-4f) << "sample " << i;
                    }
                }
                EXPECT_LE (peak, ceiling);
                // Limited to the ceiling, not crushed below it.
                EXPECT_GT (peak, 0.97f * ceiling);

                // The onset leaves the delay lookAhead samples late.
                const int delayedOnset = onset + lookAhead;
                EXPECT_EQ (left[(size_t) delayedOnset - 1], 0.0f);
                EXPECT_NE (left[(size_t) delayedOnset + 1], 0.0f);
            }
}

} // namespace
} // namespace merw
