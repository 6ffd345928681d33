/*
 * Renders short signals through the delay effect and measures its echoes: when they arrive, on
 * which side, how loud and how filtered. Tests start from settings for one plain echo and change
 * the few values they examine. Settings go in through update first, then prepare sets the sample
 * rate, then process works on both channels in place. Subtracting the input from the output leaves
 * the echoes alone, because the dry signal passes at full level. Arrival times include one sample
 * of read offset and, where needed, the shift caused by the echo filters.
 */
#include "effects/DelayEffect.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace merw
{
namespace
{

struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence (int n) { return { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) }; }

Stereo impulse (int n, bool leftOnly = false)
{
    auto x = silence (n);
    x.left[0] = 1.0f;
    if (! leftOnly)
        x.right[0] = 1.0f;
    return x;
}

// A plain echo: no feedback, no ducking, mono echoes at full level, filters wide open.
EngineSettings plainEcho (int32_t mode, int32_t sync, float timeMs = 320.0f, double bpm = 120.0)
{
    EngineSettings s;
    s.dlyOn = true;
    s.dlyMode = mode;
    s.dlySync = sync;
    s.dlyTime = timeMs;
    s.hostBpm = bpm;
    s.dlyFeedback = 0.0f;
    s.dlyHp = 20.0f;
    s.dlyLp = 20000.0f;
    s.dlyDuck = 0.0f;
    s.dlyWidth = 0.0f;
    s.dlyMix = 1.0f;
    return s;
}

// A freshly prepared delay run over the input in 512-sample blocks.
Stereo renderFresh (double fs, const EngineSettings& settings, Stereo x)
{
    // x is a copy, so callers still hold the dry input to subtract. update runs before prepare, as
    // in the other tests here, so rendering starts from these settings instead of gliding towards
    // them.
    DelayEffect delay;
    delay.update (settings);
    delay.prepare (fs);
    test::processInBlocks (delay, x.left.data(), x.right.data(), (int) x.left.size(), { 512 });
    return x;
}


// Where the echo filters put the peak of an impulse: the echo of an impulse peaks
// this many samples after its delay.
int filterPeakOffset (double fs, const EngineSettings& s)
{
    // Runs the same kind of filter pair on a unit impulse. It matches the effect while dlyLp is
    // used as set, as in the digital mode; tape and slapback lower a high cutoff.
    Biquad high, low;
    high.setHighPass (fs, s.dlyHp, 0.70710678);
    low.setLowPass (fs, s.dlyLp, 0.70710678);
    std::vector<float> h (64);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = low.process (high.process (i == 0 ? 1.0f : 0.0f));
    return test::peakIndex (h);
}

double energyAround (const std::vector<float>& x, size_t at, size_t halfWidth)
{
    double sum = 0.0;
    // The window is half open, and at must not be smaller than halfWidth, since the unsigned
    // difference would wrap. With at = 4801 and halfWidth = 40 it covers 4761 to 4840.
    for (size_t i = at - halfWidth; i < at + halfWidth; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

const char* modeName (int32_t mode)
{
    static const char* names[] = { "Digital", "Tape", "Ping-Pong", "Slapback" };
    return names[mode];
}

//==============================================================================
TEST (DelayEffect, EchoArrivesAtTheSyncedOrFreeTime)
{
    struct Row
    {
        const char* name;
        double fs;
        int32_t sync;
        double bpm;
        double expectedMs;
    };
    // At 120 bpm a quarter lasts 500 ms, so a dotted eighth is 250 * 1.5 = 375 ms and a sixteenth
    // triplet 125 * 2 / 3 = 83.3 ms. A bar at 90 bpm would last 2667 ms and is cut to 2500.
    const Row rows[] = {
        { "1/4 at 120", 48000.0, 9, 120.0, 500.0 },
        { "1/8D at 120", 48000.0, 7, 120.0, 375.0 },
        { "1/16T at 120", 48000.0, 2, 120.0, 1000.0 / 12.0 },
        { "1 Bar at 120", 48000.0, 13, 120.0, 2000.0 },
        { "1/32 at 120", 48000.0, 1, 120.0, 62.5 },
        { "1 Bar at 90 is limited", 48000.0, 13, 90.0, 2500.0 },
        { "no host tempo counts as 120", 48000.0, 9, 0.0, 500.0 },
        { "sync above 13 reads as 1 Bar", 48000.0, 20, 120.0, 2000.0 },
        { "Free uses the time", 48000.0, 0, 120.0, 320.0 },
        { "1/4 at 120, 44.1 kHz", 44100.0, 9, 120.0, 500.0 },
        { "1/16T at 120, 96 kHz", 96000.0, 2, 120.0, 1000.0 / 12.0 },
        { "1 Bar at 90, 192 kHz", 192000.0, 13, 90.0, 2500.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const double delaySamples = row.expectedMs * 0.001 * row.fs;
        const int n = (int) delaySamples + 2000;
        const auto in = impulse (n);
        const auto settings = plainEcho (DelayEffect::digital, row.sync, 320.0f, row.bpm);
        const auto out = renderFresh (row.fs, settings, in);

        // The read comes before the write, so the echo lands one sample after the set time.
        const int offset = filterPeakOffset (row.fs, settings);
        const int measured = test::peakIndex (test::difference (out.left, in.left)) - offset;
        EXPECT_NEAR (measured, delaySamples + 1.0, 1.0);
        EXPECT_NEAR (test::peakIndex (test::difference (out.right, in.right)) - offset, delaySamples + 1.0, 1.0);
        ::testing::Test::RecordProperty (std::string ("echoSamples ") + row.name, measured);
    }
}

TEST (DelayEffect, FeedbackAtTheLimitAlwaysDies)
{
    constexpr double fs = 48000.0;
    for (int32_t mode = 0; mode < 4; ++mode)
        for (float feedback : { 0.95f, 3.0f }) // the setting is limited to 0.95
        {
            SCOPED_TRACE (std::string (modeName (mode)) + " feedback " + std::to_string (feedback));
            auto s = plainEcho (mode, 0, 40.0f);
            s.dlyFeedback = feedback;
            s.dlyWidth = 1.0f;

            const int seconds = 12;
            auto in = silence (seconds * (int) fs);
            const auto burst = test::noise ((int) (0.2 * fs), 99, 0.5f);
            std::copy (burst.begin(), burst.end(), in.left.begin());
            std::copy (burst.begin(), burst.end(), in.right.begin());
            const auto out = renderFresh (fs, s, in);
            ASSERT_TRUE (test::allFinite (out.left) && test::allFinite (out.right));

            // Each second of the tail is quieter than the one before.
            std::vector<double> levels;
            // Second 0 holds the burst itself, so levels[0] is second 1. The louder side counts.
            for (int k = 1; k < seconds; ++k)
                levels.push_back (std::max (test::rms (out.left, (size_t) (k * fs), (size_t) ((k + 1) * fs)),
                                            test::rms (out.right, (size_t) (k * fs), (size_t) ((k + 1) * fs))));
            // Below 1e-9 the tail counts as silent and need not keep falling.
            for (size_t k = 1; k < levels.size(); ++k)
                EXPECT_TRUE (levels[k] < levels[k - 1] || levels[k] < 1.0e-9) << "second " << k + 1;
            const double burstLevel = test::rms (burst);
            // At 0.95 a pass loses about 0.45 dB, so echoes 40 ms apart lose about 11 dB a second
            // before any filtering, well over 60 dB by the last window.
            EXPECT_LT (test::toDb (levels.back()) - test::toDb (burstLevel), -60.0);
        }
}

TEST (DelayEffect, PingPongAlternatesSides)
{
    constexpr double fs = 48000.0;
    auto s = plainEcho (DelayEffect::pingPong, 0, 100.0f);
    s.dlyFeedback = 0.5f;
    s.dlyWidth = 1.0f;
    const int period = 4801; // 100 ms plus the read offset
    // Input on the left alone becomes (1 + 0) / 2 = 0.5 in the mono mix, which gives the first
    // echo its level.
    const auto in = impulse (5 * period, true);
    const auto out = renderFresh (fs, s, in);

    double previous = 0.0;
    for (int echo = 1; echo <= 4; ++echo)
    {
        SCOPED_TRACE ("echo " + std::to_string (echo));
        // The read offset is added again on every pass, so echo 3 is due at 3 * 4801 = 14403 and
        // not at 14401.
        const size_t at = (size_t) (echo * period);
        // The root of the energy measures an impulse that the filters have spread over several
        // samples; 40 samples either side catch that spread and stay clear of the dry impulse.
        const double left = std::sqrt (energyAround (out.left, at, 40));
        const double right = std::sqrt (energyAround (out.right, at, 40));
        const bool onLeft = echo % 2 == 1;
        const double here = onLeft ? left : right;
        EXPECT_LT (onLeft ? right : left, 1.0e-4 * here);
        if (echo == 1)
        {
            EXPECT_NEAR (here, 0.5, 0.05); // the mono half of the input
        }
        else
        {
            EXPECT_NEAR (here / previous, 0.5, 0.05); // one pass of the feedback
        }
        previous = here;
    }
}

TEST (DelayEffect, WidthSpreadsOrCentresTheEchoes)
{
    constexpr double fs = 48000.0;

    // Full width: the right tap is 2 % later.
    auto wide = plainEcho (DelayEffect::digital, 0, 100.0f);
    wide.dlyWidth = 1.0f;
    const auto in = impulse (6000);
    const auto out = renderFresh (fs, wide, in);
    const int offset = filterPeakOffset (fs, wide);
    EXPECT_NEAR (test::peakIndex (test::difference (out.left, in.left)) - offset, 4801, 1);
    // The right delay is 4800 * 1.02 = 4896 samples, plus one for the read offset.
    EXPECT_NEAR (test::peakIndex (test::difference (out.right, in.right)) - offset, 4897, 1);

    // No width: different left and right inputs still give identical echoes on both sides.
    for (int32_t mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (modeName (mode));
        auto narrow = plainEcho (mode, 0, 30.0f);
        narrow.dlyFeedback = 0.5f;
        const Stereo stereoIn { test::noise (9600, 1), test::noise (9600, 2) };
        const auto o = renderFresh (fs, narrow, stereoIn);
        const auto wetL = test::difference (o.left, stereoIn.left), wetR = test::difference (o.right, stereoIn.right);
        float difference = 0.0f;
        for (size_t i = 0; i < wetL.size(); ++i)
            difference = std::max (difference, std::abs (wetL[i] - wetR[i]));
        // The echoes are recovered by subtracting different dry signals, so rounding leaves tiny
        // differences and exact equality would be too strict.
        EXPECT_LT (difference, 1.0e-6f);
        // Two silent sides would be equal as well, so this makes sure there are echoes; 2000
        // samples lie past the first one at about 1440.
        EXPECT_GT (test::rms (wetL, 2000), 0.05);
    }
}

TEST (DelayEffect, DuckingScalesTheEchoesByTheDryLevel)
{
    constexpr double fs = 48000.0;
    const int n = (int) (0.4 * fs);
    Stereo in = silence (n);
    // A 20 ms tone to echo, then a steady dry level of 0.5 while the echo plays.
    const auto tone = test::sine (1000.0, fs, (int) (0.02 * fs), 0.5f);
    std::copy (tone.begin(), tone.end(), in.left.begin());
    std::copy (tone.begin(), tone.end(), in.right.begin());
    // The steady level begins 150 ms before the tone's echo, which gives the level tracking time
    // to settle. Its own echo is due at 350 ms, after the measured stretch has ended.
    for (int i = (int) (0.1 * fs); i < n; ++i)
        in.left[(size_t) i] = in.right[(size_t) i] = 0.5f;

    auto plain = plainEcho (DelayEffect::digital, 0, 250.0f);
    plain.dlyMix = 0.5f;
    auto ducked = plain;
    ducked.dlyDuck = 1.0f;
    const auto wetPlain = test::difference (renderFresh (fs, plain, in).left, in.left);
    const auto wetDucked = test::difference (renderFresh (fs, ducked, in).left, in.left);

    const size_t from = (size_t) (0.25 * fs) + 1, to = from + (size_t) (0.02 * fs);
    EXPECT_NEAR (test::rms (wetPlain, from, to) / test::rms (tone), 0.5, 0.01); // the level is dlyMix
    // Full ducking at a dry level of 0.5 leaves one seventh of the echo, about 17 dB less.
    // Comparing with the plain render cancels dlyMix and the filters.
    EXPECT_NEAR (test::rms (wetDucked, from, to) / test::rms (wetPlain, from, to), 1.0 / 7.0, 0.002);
}

TEST (DelayEffect, FeedbackHighCutDependsOnTheType)
{
    constexpr double fs = 48000.0;
    constexpr double probeHz = 6000.0;
    struct Row
    {
        int32_t mode;
        float lowPassHz;
        double effectiveHz;
    };
    // Tape and slapback cap the low-pass at 7000 and 5000 Hz; a lower setting such as 4000 Hz
    // stays in force, so the effective value is the smaller of the two.
    const Row rows[] = {
        { DelayEffect::digital, 12000.0f, 12000.0 },
        { DelayEffect::tape, 12000.0f, 7000.0 },
        { DelayEffect::slapback, 12000.0f, 5000.0 },
        { DelayEffect::tape, 4000.0f, 4000.0 },
        { DelayEffect::pingPong, 3000.0f, 3000.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (modeName (row.mode)) + " at " + std::to_string (row.lowPassHz));
        auto s = plainEcho (row.mode, 0, 20.0f);
        s.dlyLp = row.lowPassHz;
        s.dlyHp = 200.0f;
        s.dlyWidth = 1.0f; // the left output is the left echo alone

        const int n = (int) (0.5 * fs);
        const auto tone = test::sine (probeHz, fs, n, 0.1f);
        const auto out = renderFresh (fs, s, { tone, tone });
        // The first 0.2 s are left out so that the echo, due after 20 ms, and its filters are
        // steady. The delay shifts a steady tone without changing its RMS.
        const double measuredDb = test::toDb (test::rms (test::difference (out.left, tone), (size_t) (0.2 * fs)) / test::rms (tone, (size_t) (0.2 * fs)));

        Biquad high, low;
        high.setHighPass (fs, 200.0, 0.70710678);
        low.setLowPass (fs, row.effectiveHz, 0.70710678);
        // Feedback is 0, so the echo has passed both filters once and their gains multiply.
        const double expectedDb = test::toDb (high.magnitudeAt (fs, probeHz) * low.magnitudeAt (fs, probeHz));
        EXPECT_NEAR (measuredDb, expectedDb, 0.2);
    }
}

TEST (DelayEffect, TapeWowAndFlutterMoveTheEchoTime)
{
    // Clicks every 100 ms sample the echo time over two seconds, more than a cycle of
    // the 0.55 Hz wow: the tape's echoes wander by 1.2 ms of wow plus 0.15 ms of flutter
    // either way, the digital echoes stay put.
    constexpr double fs = 48000.0;
    const int spacing = (int) (0.1 * fs), clicks = 20;
    auto in = silence (spacing * (clicks + 1));
    for (int k = 0; k < clicks; ++k)
        in.left[(size_t) (k * spacing)] = in.right[(size_t) (k * spacing)] = 0.5f;

    for (int32_t mode : { (int32_t) DelayEffect::tape, (int32_t) DelayEffect::digital })
    {
        SCOPED_TRACE (modeName (mode));
        const auto wet = test::difference (renderFresh (fs, plainEcho (mode, 0, 50.0f), in).left, in.left);
        int earliest = spacing, latest = 0;
        for (int k = 0; k < clicks; ++k)
        {
            // Window k begins at click k, so the peak index is the echo time plus a filter shift,
            // and that shift drops out of latest - earliest.
            const std::vector<float> window (wet.begin() + k * spacing, wet.begin() + (k + 1) * spacing);
            earliest = std::min (earliest, test::peakIndex (window));
            latest = std::max (latest, test::peakIndex (window));
        }
        const double wowSamples = 0.0012 * fs, flutterSamples = 0.00015 * fs;
        if (mode == DelayEffect::tape)
        {
            // 57.6 samples of wow and 7.2 of flutter put the spread between 95 and 131.6 samples.
            // The factor 0.95 allows for clicks that miss the crest of the wow.
            EXPECT_GT (latest - earliest, 2.0 * (0.95 * wowSamples - flutterSamples));
            EXPECT_LT (latest - earliest, 2.0 * (wowSamples + flutterSamples) + 2.0);
        }
        else
        {
            EXPECT_EQ (latest, earliest);
        }
    }
}

TEST (DelayEffect, TimeChangeGlidesWithoutAClick)
{
    constexpr double fs = 48000.0;
    auto s = plainEcho (DelayEffect::digital, 0, 300.0f);
    s.dlyFeedback = 0.5f;
    s.dlyMix = 0.5f;
    const int n = (int) (2.0 * fs), change = (int) fs;
    const auto tone = test::sine (100.0, fs, n, 0.3f);
    Stereo x { tone, tone };

    DelayEffect delay;
    delay.update (s);
    delay.prepare (fs);
    delay.process (x.left.data(), x.right.data(), change);
    s.dlyTime = 437.0f;
    delay.update (s);
    delay.process (x.left.data() + change, x.right.data() + change, n - change);

    // Starts at 0.7 s, when the echoes due at 0.3 and 0.6 s are already sounding, so both windows
    // hold comparable material.
    const float before = test::largestStep (x.left, (size_t) (0.7 * fs), (size_t) change);
    const float after = test::largestStep (x.left, (size_t) change, (size_t) n);
    EXPECT_LT (after, 3.0f * before); // a jump of the read position would step by up to the echo's full swing
}

TEST (DelayEffect, TailSurvivesSwitchingOffAndOn)
{
    // While switched off the engine stops calling process but keeps updating the
    // settings; neither may clear the echoes waiting in the lines.
    constexpr double fs = 48000.0;
    const auto s = plainEcho (DelayEffect::digital, 0, 100.0f);
    auto off = s;
    off.dlyOn = false;
    const auto in = impulse (6000);
    const auto straight = renderFresh (fs, s, in);

    DelayEffect delay;
    delay.update (s);
    delay.prepare (fs);
    auto x = in;
    // Stops at sample 2000 with the echo, due near 4801, still in the line.
    delay.process (x.left.data(), x.right.data(), 2000);
    delay.update (off);
    delay.update (s);
    delay.process (x.left.data() + 2000, x.right.data() + 2000, 4000);
    // Equality is exact although straight was rendered in blocks of 512 and this in 2000 and 4000,
    // so the output must not depend on block size.
    EXPECT_EQ (x.left, straight.left);
    // Rules out that both renders match because the echo is missing from both.
    EXPECT_GT (test::peak (x.left, 4700, 4900), 0.5f);
}

} // namespace
} // namespace merw
