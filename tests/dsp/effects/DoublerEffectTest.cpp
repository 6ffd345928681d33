#include "effects/DoublerEffect.h"
#include "support/Signals.h"
#include "support/StageRender.h"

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

EngineSettings doublerSettings (float amount, float detuneCents, float delayMs, float width, float humanize)
{
    EngineSettings s;
    s.dblOn = true;
    s.dblAmount = amount;
    s.dblDetune = detuneCents;
    s.dblDelay = delayMs;
    s.dblWidth = width;
    s.dblDrift = humanize;
    return s;
}

struct Stereo
{
    std::vector<float> left, right;
};

// A freshly prepared doubler run over the input.
Stereo renderFresh (double fs, const EngineSettings& settings, Stereo io, const std::vector<int>& pattern = { 512 })
{
    DoublerEffect doubler;
    doubler.update (settings);
    doubler.prepare (fs);
    test::processInBlocks (doubler, io.left.data(), io.right.data(), (int) io.left.size(), pattern);
    return io;
}

// The copies alone: output minus the (mono) input, per channel.
Stereo copiesOf (const Stereo& out, const std::vector<float>& monoIn)
{
    Stereo c { out.left, out.right };
    for (size_t i = 0; i < monoIn.size(); ++i)
    {
        c.left[i] -= monoIn[i];
        c.right[i] -= monoIn[i];
    }
    return c;
}

// Centre of gravity of x over [from, to) relative to from, in samples: the delay
// of a low-passed, fractionally delayed impulse (interpolation and the tone
// filter both keep their first moment).
double centroid (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0, moment = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        sum += x[i];
        moment += (double) (i - from) * x[i];
    }
    return moment / sum;
}

double mean (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i];
    return sum / (double) (to - from);
}

// Frequency from the linearly interpolated upward zero crossings in [from, to).
double zeroCrossingFrequency (const std::vector<float>& x, size_t from, size_t to, double fs)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (count - 1) * fs / (last - first) : 0.0;
}

//==============================================================================
TEST (DoublerEffect, AmountZeroLeavesTheInputUntouched)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        const Stereo in { test::noise ((int) fs, 1), test::noise ((int) fs, 2) };
        const Stereo out = renderFresh (fs, doublerSettings (0.0f, 25.0f, 30.0f, 0.6f, 1.0f), in, { 64, 511 });
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], in.left[i]) << "sample " << i;
            ASSERT_EQ (out.right[i], in.right[i]) << "sample " << i;
        }
    }
}

//==============================================================================
// Without detune and humanize each copy is a fixed delay of the input: the tap
// sits half a 24 ms window back, plus the copy's delay (at least 0.5 ms) and one
// sample. Width 1 puts copy 0 on the left alone and copy 1 on the right alone.
struct PureDelayCase
{
    const char* name;
    double fs;
    float delayMs;
};

void PrintTo (const PureDelayCase& c, std::ostream* os) { *os << c.name; }

class DoublerPureDelay : public ::testing::TestWithParam<PureDelayCase>
{
};

TEST_P (DoublerPureDelay, CopiesAreTimeInvariantDelays)
{
    const auto& c = GetParam();
    const int n = (int) (2.0 * c.fs);
    const size_t first = (size_t) (0.3 * c.fs), second = (size_t) (1.7 * c.fs), span = (size_t) (0.15 * c.fs);
    std::vector<float> x ((size_t) n, 0.0f);
    x[first] = x[second] = 1.0f;

    const Stereo copies = copiesOf (renderFresh (c.fs, doublerSettings (1.0f, 0.0f, c.delayMs, 1.0f, 0.0f), { x, x }), x);

    // The same response to both impulses: no pitch change, no movement.
    for (size_t k = 0; k < span; ++k)
    {
        ASSERT_NEAR (copies.left[first + k], copies.left[second + k], 1.0e-6f) << "left, sample " << k;
        ASSERT_NEAR (copies.right[first + k], copies.right[second + k], 1.0e-6f) << "right, sample " << k;
    }

    const double ms = 0.001 * c.fs;
    const double expected0 = 12.0 * ms + std::max (c.delayMs, 0.5f) * ms + 1.0;
    const double expected1 = 12.0 * ms + std::max (1.35f * c.delayMs, 0.5f) * ms + 1.0;
    const double delay0 = centroid (copies.left, first, first + span);
    const double delay1 = centroid (copies.right, first, first + span);
    RecordProperty ("copy0DelaySamples", std::to_string (delay0));
    RecordProperty ("copy1DelaySamples", std::to_string (delay1));

    // Both copies pass the same tone filter, so their difference is exact; the
    // filter itself adds a little over a sample at 48 kHz.
    EXPECT_NEAR (delay1 - delay0, expected1 - expected0, 0.01);
    EXPECT_GT (delay0 - expected0, 0.0);
    EXPECT_LT (delay0 - expected0, 2.0 * c.fs / 48000.0);

    // Each copy at 0.85 on its own side, nothing on the other.
    EXPECT_NEAR (mean (copies.left, first, first + span) * (double) span, 0.85, 1.0e-3);
    EXPECT_NEAR (mean (copies.right, first, first + span) * (double) span, 0.85, 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (DoublerEffect, DoublerPureDelay,
                          ::testing::Values (PureDelayCase { "Delay14ms48k", 48000.0, 14.0f },
                                             PureDelayCase { "Delay0ms44k", 44100.0, 0.0f },
                                             PureDelayCase { "Delay60ms48k", 48000.0, 60.0f },
                                             PureDelayCase { "Delay60ms96k", 96000.0, 60.0f },
                                             PureDelayCase { "Delay33ms192k", 192000.0, 33.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A 1 kHz tone spans a whole number of cycles of the 24 ms tap window, so the
// two taps of a copy stay in phase and the copy is a clean sine: copy 0 (left at
// width 1) is detuned down, copy 1 (right) up by the same number of cents.
TEST (DoublerEffect, DetuneShiftsTheCopiesDownAndUp)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (const float cents : { 5.0f, 20.0f, 40.0f })
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << ", detune " << cents);
            const auto x = test::sine (1000.0, fs, (int) (3.0 * fs));
            const Stereo copies = copiesOf (renderFresh (fs, doublerSettings (1.0f, cents, 14.0f, 1.0f, 0.0f), { x, x }), x);

            const size_t from = (size_t) (0.5 * fs), to = x.size();
            const double down = zeroCrossingFrequency (copies.left, from, to, fs);
            const double up = zeroCrossingFrequency (copies.right, from, to, fs);
            RecordProperty ("copy0Hz", std::to_string (down));
            RecordProperty ("copy1Hz", std::to_string (up));
            EXPECT_NEAR (down, 1000.0 * std::exp2 (-cents / 1200.0), 0.05);
            EXPECT_NEAR (up, 1000.0 * std::exp2 (cents / 1200.0), 0.05);
        }
}

//==============================================================================
// A step of 0.5 reaches copy 0 (32 ms) before copy 1 (39 ms), so the levels
// between the two arrivals and after both show where each copy is panned.
TEST (DoublerEffect, WidthPansTheCopiesWithConstantPower)
{
    struct Case
    {
        float width;
        double afterCopy0Left, afterCopy0Right, afterBoth;
    };
    const double fs = 48000.0, ms = 48.0;
    for (const Case c : { Case { 0.0f, 0.85 * 0.5 * std::sqrt (0.5), 0.85 * 0.5 * std::sqrt (0.5), 0.85 * std::sqrt (0.5) },
                          Case { 1.0f, 0.425, 0.0, 0.425 },
                          Case { 0.5f, 0.425 * std::cos (pi / 8.0), 0.425 * std::sin (pi / 8.0),
                                 0.425 * (std::cos (pi / 8.0) + std::sin (pi / 8.0)) } })
    {
        SCOPED_TRACE (testing::Message() << "width " << c.width);
        const size_t step = (size_t) (0.1 * fs);
        std::vector<float> x ((size_t) (0.3 * fs), 0.0f);
        std::fill (x.begin() + (long) step, x.end(), 0.5f);
        const Stereo copies = copiesOf (renderFresh (fs, doublerSettings (1.0f, 0.0f, 20.0f, c.width, 0.0f), { x, x }), x);

        const auto at = [&] (double t) { return step + (size_t) (t * ms); };
        EXPECT_NEAR (mean (copies.left, at (34.0), at (38.0)), c.afterCopy0Left, 1.0e-4);
        EXPECT_NEAR (mean (copies.right, at (34.0), at (38.0)), c.afterCopy0Right, 1.0e-4);
        EXPECT_NEAR (mean (copies.left, at (45.0), at (60.0)), c.afterBoth, 1.0e-4);
        EXPECT_NEAR (mean (copies.right, at (45.0), at (60.0)), c.afterBoth, 1.0e-4);
    }
}

//==============================================================================
// Humanize with no detune moves each copy's delay slowly within +-7 ms of its
// setting. Measured from an impulse every 60 ms over 12 s.
TEST (DoublerEffect, HumanizeWandersTheDelayWithinSevenMs)
{
    const double fs = 48000.0, ms = 48.0;
    const size_t spacing = (size_t) (60.0 * ms);
    std::vector<float> x ((size_t) (12.0 * fs), 0.0f);
    for (size_t i = 0; i < x.size(); i += spacing)
        x[i] = 1.0f;
    const Stereo copies = copiesOf (renderFresh (fs, doublerSettings (1.0f, 0.0f, 20.0f, 1.0f, 1.0f), { x, x }), x);

    // Copy delay in ms without the tap offset (12 ms), the extra sample and the
    // tone filter's small delay (its first moment, under 2 samples).
    const double centre[2] = { 20.0, 27.0 };
    for (int v = 0; v < 2; ++v)
    {
        const auto& y = v == 0 ? copies.left : copies.right;
        double lowest = 1.0e9, highest = -1.0e9;
        for (size_t start = 0; start + spacing <= y.size(); start += spacing)
        {
            const double delayMs = (centroid (y, start, start + spacing) - 1.0) / ms - 12.0;
            lowest = std::min (lowest, delayMs);
            highest = std::max (highest, delayMs);
        }
        RecordProperty ("copy" + std::to_string (v) + "DelayRangeMs", std::to_string (lowest) + " to " + std::to_string (highest));
        EXPECT_GE (lowest, centre[v] - 7.0);
        EXPECT_LE (highest, centre[v] + 7.0 + 2.0 / ms);
        EXPECT_GT (highest - lowest, 2.0) << "copy " << v << " hardly moved";
    }
}

//==============================================================================
// The longest delay with full humanize, settings beyond their ranges, and a burst
// of non-finite input: the output stays finite and bounded, and the burst leaves
// no trace in the delays or filters.
TEST (DoublerEffect, ExtremeSettingsAndNonFiniteInputStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const double fs : { 44100.0, 48000.0, 192000.0 })
        for (const EngineSettings& s : { doublerSettings (1.0f, 40.0f, 60.0f, 1.0f, 1.0f),
                                         doublerSettings (3.0f, -500.0f, 1000.0f, 5.0f, 4.0f),
                                         doublerSettings (1.0f, 40.0f, -20.0f, -1.0f, 1.0f) })
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << ", detune " << s.dblDetune << ", delay " << s.dblDelay);
            const int n = (int) (3.0 * fs);
            Stereo io { test::noise (n, 5, 1.0f), test::noise (n, 6, 1.0f) };
            const size_t burst = (size_t) fs;
            for (size_t i = burst; i < burst + 100; ++i)
                io.left[i] = i % 2 == 0 ? nan : std::numeric_limits<float>::infinity();

            io = renderFresh (fs, s, io);
            for (size_t i = 0; i < io.left.size(); ++i)
            {
                if (i >= burst && i < burst + 100)
                    continue;
                ASSERT_TRUE (std::isfinite (io.left[i]) && std::isfinite (io.right[i])) << "sample " << i;
                ASSERT_LT (std::abs (io.left[i]), 4.0f) << "sample " << i;
                ASSERT_LT (std::abs (io.right[i]), 4.0f) << "sample " << i;
            }
        }
}

} // namespace
} // namespace merw
