#include "effects/ModulationEffect.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace merw
{
namespace
{

constexpr int chorus = ModulationEffect::chorus;
constexpr int flanger = ModulationEffect::flanger;
constexpr int phaser = ModulationEffect::phaser;

EngineSettings modulationSettings (int mode, float rateHz, float depth, float feedback, float mix)
{
    EngineSettings s;
    s.modOn = true;
    s.modMode = mode;
    s.modRate = rateHz;
    s.modDepth = depth;
    s.modFeedback = feedback;
    s.modMix = mix;
    return s;
}

const char* modeName (int mode) { return mode == chorus ? "chorus" : mode == flanger ? "flanger" : "phaser"; }

struct Stereo
{
    std::vector<float> left, right;
};

void render (ModulationEffect& effect, Stereo& io, const std::vector<int>& pattern, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, io.left.size());
    size_t p = 0;
    for (size_t start = from; start < to;)
    {
        const int len = (int) std::min ((size_t) pattern[p++ % pattern.size()], to - start);
        effect.process (io.left.data() + start, io.right.data() + start, len);
        start += (size_t) len;
    }
}

// A freshly prepared effect run over the input.
Stereo renderFresh (double fs, const EngineSettings& settings, Stereo io, const std::vector<int>& pattern = { 512 })
{
    ModulationEffect effect;
    effect.update (settings);
    effect.prepare (fs);
    render (effect, io, pattern);
    return io;
}

// Amplitude of the component at freq over [from, from + count), Hann-windowed.
double amplitudeAt (const std::vector<float>& x, size_t from, size_t count, double fs, double freq)
{
    std::complex<double> sum;
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) count);
        sum += w * (double) x[from + i] * std::polar (1.0, -2.0 * pi * freq * (double) i / fs);
        windowSum += w;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

// RMS of consecutive blocks of blockLength samples from `from` on.
std::vector<double> envelope (const std::vector<float>& x, size_t from, size_t blockLength)
{
    std::vector<double> env;
    for (size_t start = from; start + blockLength <= x.size(); start += blockLength)
        env.push_back (test::rms (x, start, start + blockLength));
    return env;
}

// Correlation coefficient of a[i + lag] with b[i] over the indices where both exist.
double correlationAtLag (const std::vector<double>& a, const std::vector<double>& b, int lag)
{
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    int count = 0;
    for (int i = 0; i < (int) b.size(); ++i)
    {
        const int j = i + lag;
        if (j < 0 || j >= (int) a.size())
            continue;
        sa += a[(size_t) j];
        sb += b[(size_t) i];
        saa += a[(size_t) j] * a[(size_t) j];
        sbb += b[(size_t) i] * b[(size_t) i];
        sab += a[(size_t) j] * b[(size_t) i];
        ++count;
    }
    const double cov = sab - sa * sb / count, va = saa - sa * sa / count, vb = sbb - sb * sb / count;
    return cov / std::sqrt (va * vb);
}

//==============================================================================
// With mix 0 every mode returns its input bit for bit, however deep the effect.
TEST (ModulationEffect, MixZeroLeavesTheInputUntouched)
{
    for (const int mode : { chorus, flanger, phaser })
    {
        SCOPED_TRACE (modeName (mode));
        const Stereo in { test::noise (48000, 1), test::noise (48000, 2) };
        const Stereo out = renderFresh (48000.0, modulationSettings (mode, 3.0f, 1.0f, 0.9f, 0.0f), in, { 64, 511 });
        ASSERT_EQ (out.left, in.left);
        ASSERT_EQ (out.right, in.right);
    }
}

// The chorus and flanger lines keep filling while the mix is 0, so raising the mix
// brings in the delayed signal at once: the output then matches an effect that
// had its mix up all along (without feedback the line contents are the same).
TEST (ModulationEffect, DelayLinesFillWhileMixIsZero)
{
    const double fs = 48000.0;
    for (const int mode : { chorus, flanger })
    {
        SCOPED_TRACE (modeName (mode));
        const Stereo in { test::noise ((int) fs, 3), test::noise ((int) fs, 4) };
        const size_t change = (size_t) (0.7 * fs);
        const std::vector<int> blocks { 256 };

        ModulationEffect muted, open;
        for (ModulationEffect* e : { &muted, &open })
        {
            e->update (modulationSettings (mode, 1.5f, 0.8f, 0.0f, e == &muted ? 0.0f : 1.0f));
            e->prepare (fs);
        }
        Stereo a = in, b = in;
        render (muted, a, blocks, 0, change);
        render (open, b, blocks, 0, change);
        muted.update (modulationSettings (mode, 1.5f, 0.8f, 0.0f, 1.0f));
        render (muted, a, blocks, change);
        render (open, b, blocks, change);

        for (size_t i = change; i < in.left.size(); ++i)
        {
            ASSERT_EQ (a.left[i], b.left[i]) << "sample " << i;
            ASSERT_EQ (a.right[i], b.right[i]) << "sample " << i;
        }
    }
}

//==============================================================================
// The chorus delay, measured from an impulse every 25 ms (mix 1, no feedback: the
// output is 0.15 of the impulse plus the delayed copy, whose centre of gravity
// lies at the delay plus one sample). A least-squares fit of
// C + A sin (2 pi rate t + theta) gives the sweep's centre, depth and phase.
struct SweepFit
{
    double centreMs, depthMs, phase;
};

SweepFit fitChorusSweep (const std::vector<float>& y, size_t spacing, double fs, double rateHz)
{
    double m[3][3] = {}, r[3] = {};
    for (size_t start = 0; start + spacing <= y.size(); start += spacing)
    {
        double sum = 0.0, moment = 0.0;
        for (size_t i = start + 1; i < start + spacing; ++i)
        {
            sum += y[i];
            moment += (double) (i - start) * y[i];
        }
        const double lag = moment / sum;
        const double delayMs = (lag - 1.0) * 1000.0 / fs;
        const double w = 2.0 * pi * rateHz * ((double) start + lag) / fs;
        const double basis[3] = { 1.0, std::sin (w), std::cos (w) };
        for (int a = 0; a < 3; ++a)
        {
            r[a] += basis[a] * delayMs;
            for (int b = 0; b < 3; ++b)
                m[a][b] += basis[a] * basis[b];
        }
    }
    // Cramer's rule for the 3 x 3 normal equations.
    const auto det = [] (const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
               + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double solution[3];
    for (int k = 0; k < 3; ++k)
    {
        double mk[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                mk[a][b] = b == k ? r[a] : m[a][b];
        solution[k] = det (mk) / det (m);
    }
    return { solution[0], std::hypot (solution[1], solution[2]), std::atan2 (solution[2], solution[1]) };
}

TEST (ModulationEffect, ChorusSweepsAround14MsWithTheRightChannelAQuarterAhead)
{
    for (const double fs : { 44100.0, 96000.0 })
        for (const float depth : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << ", depth " << depth);
            const double rateHz = 2.0;
            const size_t spacing = (size_t) (0.025 * fs);
            std::vector<float> x ((size_t) (2.0 * fs), 0.0f);
            for (size_t i = 0; i < x.size(); i += spacing)
                x[i] = 1.0f;
            const Stereo out = renderFresh (fs, modulationSettings (chorus, (float) rateHz, depth, 0.0f, 1.0f), { x, x });

            const SweepFit left = fitChorusSweep (out.left, spacing, fs, rateHz);
            const SweepFit right = fitChorusSweep (out.right, spacing, fs, rateHz);
            RecordProperty ("leftSweep", std::to_string (left.centreMs) + " +- " + std::to_string (left.depthMs) + " ms");
            EXPECT_NEAR (left.centreMs, 14.0, 0.01);
            EXPECT_NEAR (right.centreMs, 14.0, 0.01);
            EXPECT_NEAR (left.depthMs, 6.0 * depth, 0.01);
            EXPECT_NEAR (right.depthMs, 6.0 * depth, 0.01);
            if (depth > 0.0f)
            {
                EXPECT_NEAR (left.phase, 0.0, 0.01);
                EXPECT_NEAR (right.phase - left.phase, 0.5 * pi, 0.01);
            }
        }
}

//==============================================================================
// In every mode the right channel's modulation runs a quarter of the LFO period
// ahead of the left: the level of a steady 1 kHz tone, in 5 ms blocks, follows the
// same course on both sides, the right one 50 blocks (0.25 s at 1 Hz) earlier.
TEST (ModulationEffect, RightChannelLeadsByAQuarterCycleInEveryMode)
{
    const double fs = 48000.0;
    const size_t block = 240;
    const int quarter = 50;
    for (const int mode : { chorus, flanger, phaser })
    {
        SCOPED_TRACE (modeName (mode));
        const auto x = test::sine (1000.0, fs, (int) (3.5 * fs));
        const Stereo out = renderFresh (fs, modulationSettings (mode, 1.0f, 1.0f, 0.0f, 1.0f), { x, x });
        const auto left = envelope (out.left, (size_t) (0.5 * fs), block);
        const auto right = envelope (out.right, (size_t) (0.5 * fs), block);

        int bestLag = 0;
        double best = -2.0;
        for (int lag = -100; lag <= 100; ++lag)
        {
            const double c = correlationAtLag (left, right, lag);
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        const auto [lowest, highest] = std::minmax_element (left.begin(), left.end());
        RecordProperty (std::string (modeName (mode)) + "LeadBlocks", std::to_string (bestLag));
        EXPECT_EQ (bestLag, quarter);
        EXPECT_GT (best, 0.99);
        EXPECT_GT (test::toDb (*highest / *lowest), 2.0) << "the tone's level hardly moves";
    }
}

//==============================================================================
// Flanger at depth 0 and feedback 0.9: a fixed comb. The read lags 0.4 ms plus one
// sample (L samples); the feedback comb peaks at multiples of fs / L (gain
// 0.5 + 0.5 / 0.1 = 5.5, +14.8 dB) with notches halfway (0.5 - 0.5 / 1.9, -12.5 dB).
TEST (ModulationEffect, FlangerAtDepthZeroIsAFixedComb)
{
    const double fs = 48000.0;
    const double lag = 0.4 * 48.0 + 1.0;
    const auto gainDb = [&] (double freq, double* ripple = nullptr) {
        const auto x = test::sine (freq, fs, (int) (0.5 * fs));
        const Stereo out = renderFresh (fs, modulationSettings (flanger, 5.0f, 0.0f, 0.9f, 1.0f), { x, x });
        if (ripple != nullptr)
        {
            const auto env = envelope (out.left, (size_t) (0.25 * fs), 1010); // 50 periods of the peak
            const auto [lo, hi] = std::minmax_element (env.begin(), env.end());
            *ripple = *hi / *lo - 1.0;
        }
        return test::toDb (amplitudeAt (out.left, (size_t) (0.3 * fs), 8192, fs, freq) / 0.5);
    };

    double ripple = 1.0;
    const double peak = gainDb (fs / lag, &ripple);
    const double notch = gainDb (0.5 * fs / lag);
    RecordProperty ("peakDb", std::to_string (peak));
    RecordProperty ("notchDb", std::to_string (notch));
    EXPECT_NEAR (peak, 14.8, 0.5);
    EXPECT_NEAR (notch, -12.5, 1.0);
    EXPECT_GT (peak, gainDb (0.97 * fs / lag));
    EXPECT_GT (peak, gainDb (1.03 * fs / lag));
    EXPECT_LT (ripple, 1.0e-3) << "the comb moves although the depth is 0";
}

//==============================================================================
// Six equal first-order all-passes turn the phase by 3 pi at their corner, so with
// mix 1 the phaser has a deep notch exactly there. At the slowest rate the LFO
// barely moves in 0.1 s: the right channel rests at the top of the sweep,
// 200 Hz * 10^(depth + 0.3), the left at its middle, 200 Hz * 10^((depth + 0.3) / 2).
TEST (ModulationEffect, PhaserNotchSitsAtTheAllPassCorner)
{
    const double fs = 48000.0;
    for (const float depth : { 0.0f, 1.0f })
        for (const bool rightChannel : { false, true })
        {
            const double expectedHz = 200.0 * std::pow (10.0, (depth + 0.3) * (rightChannel ? 1.0 : 0.5));
            SCOPED_TRACE (testing::Message() << "depth " << depth << (rightChannel ? ", right" : ", left") << ", corner "
                                             << expectedHz);
            int deepest = 99;
            double deepestDb = 0.0;
            for (int k = -4; k <= 4; ++k)
            {
                const double freq = expectedHz * std::exp2 (k / 24.0);
                const auto x = test::sine (freq, fs, (int) (0.1 * fs));
                const Stereo out = renderFresh (fs, modulationSettings (phaser, 0.01f, depth, 0.0f, 1.0f), { x, x });
                const auto& y = rightChannel ? out.right : out.left;
                const double db = test::toDb (amplitudeAt (y, (size_t) (0.05 * fs), 2048, fs, freq) / 0.5);
                if (db < deepestDb)
                {
                    deepestDb = db;
                    deepest = k;
                }
            }
            RecordProperty ("notchDb", std::to_string (deepestDb));
            EXPECT_EQ (deepest, 0);
            EXPECT_LT (deepestDb, -30.0);
        }
}

//==============================================================================
// Feedback at its limit (and beyond, where it is held at 0.95) with a loud input,
// at the fastest rate and at a standstill: the output stays finite and bounded,
// and a burst of non-finite input never gets into the feedback loops.
TEST (ModulationEffect, MaximumFeedbackAndNonFiniteInputStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const double fs : { 44100.0, 192000.0 })
        for (const int mode : { chorus, flanger, phaser })
            for (const float depth : { 0.0f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << modeName (mode) << ", fs " << fs << ", depth " << depth);
                const int n = (int) (2.0 * fs);
                Stereo in { test::noise (n, 7, 1.0f), test::sine (fs / (0.4 * 0.001 * fs + 1.0), fs, n, 1.0f) };
                const size_t burst = (size_t) (0.5 * fs);
                for (size_t i = burst; i < burst + 50; ++i)
                    in.left[i] = i % 2 == 0 ? nan : -std::numeric_limits<float>::infinity();

                const Stereo atLimit = renderFresh (fs, modulationSettings (mode, 8.0f, depth, 0.95f, 1.0f), in);
                const Stereo beyond = renderFresh (fs, modulationSettings (mode, 8.0f, depth, 5.0f, 1.0f), in);
                for (size_t i = 0; i < atLimit.left.size(); ++i)
                {
                    if (i >= burst && i < burst + 50)
                        continue;
                    ASSERT_TRUE (std::isfinite (atLimit.left[i]) && std::isfinite (atLimit.right[i])) << "sample " << i;
                    ASSERT_LT (std::abs (atLimit.left[i]), 100.0f) << "sample " << i;
                    ASSERT_LT (std::abs (atLimit.right[i]), 100.0f) << "sample " << i;
                }
                RecordProperty ("peak", std::to_string (std::max (test::peak (atLimit.right), test::peak (atLimit.left, burst + 50))));
                EXPECT_EQ (beyond.right, atLimit.right);
            }
}

} // namespace
} // namespace merw
