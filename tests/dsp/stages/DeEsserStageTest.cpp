#include "stages/DeEsserStage.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace merw
{
namespace
{

constexpr double fs = 48000.0;

EngineSettings deessSettings (float freqHz, float thresholdDb, float rangeDb, int32_t mode = DeEsserStage::splitBand,
                              bool listen = false)
{
    EngineSettings s;
    s.deessOn = true;
    s.deessFreq = freqHz;
    s.deessThreshold = thresholdDb;
    s.deessRange = rangeDb;
    s.deessMode = mode;
    s.deessListen = listen;
    return s;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Processes in place in blocks following the pattern; returns the largest meter reading.
float render (DeEsserStage& stage, Stereo& audio, const std::vector<int>& pattern = { 512 })
{
    const int n = (int) audio.left.size();
    size_t p = 0;
    float meter = 0.0f;
    for (int start = 0; start < n;)
    {
        const int len = std::min (pattern[p++ % pattern.size()], n - start);
        stage.process (audio.left.data() + start, audio.right.data() + start, len);
        meter = std::max (meter, stage.reduction);
        start += len;
    }
    return meter;
}

Stereo renderFresh (const EngineSettings& settings, const std::vector<float>& input)
{
    DeEsserStage stage;
    stage.prepare (fs);
    stage.update (settings);
    Stereo out { input, input };
    render (stage, out);
    return out;
}

std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> out (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + b[i];
    return out;
}

// Amplitude of the component at freq over the last `count` samples, Hann-windowed.
double amplitudeAt (const std::vector<float>& x, double freq, size_t count = 9600, double sampleRate = fs)
{
    const size_t start = x.size() - count;
    std::complex<double> acc;
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) count);
        acc += w * (double) x[start + i] * std::polar (1.0, -2.0 * pi * freq * (double) i / sampleRate);
        windowSum += w;
    }
    return 2.0 * std::abs (acc) / windowSum;
}

// Magnitude responses of the detector and of the two sides of the band split,
// from the same designs the stage uses.
double detectorMagnitude (double freqHz, double f)
{
    Biquad a, b;
    a.setHighPass (fs, freqHz, 0.5411961);
    b.setHighPass (fs, freqHz, 1.30656296);
    return a.magnitudeAt (fs, f) * b.magnitudeAt (fs, f);
}

double splitMagnitude (double freqHz, double f, bool high)
{
    LinkwitzRiley4 x;
    x.design (fs, DeEsserStage::splitRatio * freqHz);
    const Biquad* s = high ? x.high : x.low;
    return s[0].magnitudeAt (fs, f) * s[1].magnitudeAt (fs, f);
}

// A tone whose detector level lies overDb above the threshold. 7.3 kHz keeps
// the sampled peaks close to the true peak, so the follower reads the level.
constexpr double sibilantHz = 7300.0;
std::vector<float> sibilantTone (float freqHz, float thresholdDb, float overDb, int n)
{
    const double amplitude = std::pow (10.0, (thresholdDb + overDb) / 20.0) / detectorMagnitude (freqHz, sibilantHz);
    return test::sine (sibilantHz, fs, n, (float) amplitude);
}

//==============================================================================
// The settled reduction follows the 4 dB knee at 5:1, limited by the range:
// 1.6 dB at 4 dB over, 9.6 dB at 14 dB over. The input alternates +-a at the
// Nyquist rate, which the detector passes at exactly unity gain with a constant
// magnitude, so the detector level is a. Wide band: output over input is the gain.
TEST (DeEsserStage, ReductionFollowsTheKneeAndTheRange)
{
    struct Case
    {
        float overDb, rangeDb;
        double expectedDb;
    };
    const Case cases[] = {
        { -3.0f, 24.0f, 0.0 }, { 2.0f, 24.0f, 0.4 }, { 4.0f, 24.0f, 1.6 }, { 14.0f, 24.0f, 9.6 },
        { 24.0f, 24.0f, 17.6 }, { 14.0f, 8.0f, 8.0 }, { 30.0f, 0.0f, 0.0 },
    };
    const float freqHz = 6500.0f, thresholdDb = -30.0f;
    const int n = (int) (0.3 * fs);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("over " + std::to_string (c.overDb) + " range " + std::to_string (c.rangeDb));
        const float a = (float) std::pow (10.0, (thresholdDb + c.overDb) / 20.0);
        std::vector<float> input ((size_t) n);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (i & 1) != 0 ? -a : a;

        DeEsserStage stage;
        stage.prepare (fs);
        stage.update (deessSettings (freqHz, thresholdDb, c.rangeDb, DeEsserStage::wideBand));
        Stereo out { input, input };
        render (stage, out);

        const double measured = -test::toDb (test::rms (out.left, (size_t) n - 960) / a);
        EXPECT_NEAR (measured, c.expectedDb, 0.02);
        EXPECT_NEAR (stage.reduction, c.expectedDb, 0.02);
        if (c.expectedDb == 0.0)
        {
            EXPECT_EQ (stage.reduction, 0.0f);
        }
        RecordProperty ("reductionAt" + std::to_string ((int) c.overDb) + "dBOverRange" + std::to_string ((int) c.rangeDb),
                        std::to_string (measured));
    }

    // A sine is read by the peak follower a little under its peak.
    const auto sine = sibilantTone (freqHz, thresholdDb, 14.0f, n);
    const auto out = renderFresh (deessSettings (freqHz, thresholdDb, 24.0f, DeEsserStage::wideBand), sine);
    const double sineReduction = -test::toDb (amplitudeAt (out.left, sibilantHz) / amplitudeAt (sine, sibilantHz));
    EXPECT_NEAR (sineReduction, 9.6, 0.25);
    RecordProperty ("reductionSine14dBOver", std::to_string (sineReduction));
}

// Split band turns down only the upper band: a low tone next to a loud sibilant
// keeps its level, except near the split, where the crossover's slope lets a
// part of the reduction through (|low| + g |high|, the two bands being in phase).
// Wide band turns the low tones down with the sibilant.
TEST (DeEsserStage, SplitBandLeavesTheLowBandAlone)
{
    const float freqHz = 5000.0f, thresholdDb = -30.0f;
    const int n = (int) (0.4 * fs);
    const double lowHz[] = { 250.0, 500.0, 1000.0, 2000.0, 4000.0 }; // up to the 4 kHz split
    auto input = sibilantTone (freqHz, thresholdDb, 14.0f, n);
    const float lowAmplitude = 0.1f * test::peak (input);
    for (double f : lowHz)
        input = sum (input, test::sine (f, fs, n, lowAmplitude));

    const auto split = renderFresh (deessSettings (freqHz, thresholdDb, 24.0f, DeEsserStage::splitBand), input);
    const auto wide = renderFresh (deessSettings (freqHz, thresholdDb, 24.0f, DeEsserStage::wideBand), input);

    // The gain on the upper band, from the sibilant's own change.
    const double sibilantChange = amplitudeAt (split.left, sibilantHz) / amplitudeAt (input, sibilantHz);
    const double g = (sibilantChange - splitMagnitude (freqHz, sibilantHz, false)) / splitMagnitude (freqHz, sibilantHz, true);
    EXPECT_NEAR (-test::toDb (g), 9.6, 0.3);
    const double wideGain = amplitudeAt (wide.left, sibilantHz) / amplitudeAt (input, sibilantHz);

    for (double f : lowHz)
    {
        SCOPED_TRACE (std::to_string (f) + " Hz");
        const double splitDb = test::toDb (amplitudeAt (split.left, f) / lowAmplitude);
        const double expectedDb = test::toDb (splitMagnitude (freqHz, f, false) + g * splitMagnitude (freqHz, f, true));
        EXPECT_NEAR (splitDb, expectedDb, 0.05);
        if (f <= 0.25 * DeEsserStage::splitRatio * freqHz)
        {
            EXPECT_NEAR (splitDb, 0.0, 0.05);
        }
        EXPECT_NEAR (amplitudeAt (wide.left, f) / lowAmplitude, wideGain, 0.01 * wideGain);
        RecordProperty ("splitBandChangeAt" + std::to_string ((int) f) + "Hz", std::to_string (splitDb));
    }
}

// With the gain at 1 the two bands sum to an all-pass: flat in magnitude.
TEST (DeEsserStage, SplitBandBelowThresholdIsFlat)
{
    const int n = 8192;
    std::vector<float> impulse ((size_t) n, 0.0f);
    impulse[0] = 0.001f;
    const auto out = renderFresh (deessSettings (6500.0f, -30.0f, 12.0f), impulse);
    double worstDb = 0.0;
    for (double f = 20.0; f <= 20000.0; f *= 1.03)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi * f / fs);
        std::complex<double> acc, w (1.0);
        for (int i = 0; i < n; ++i, w *= step)
            acc += (double) out.left[(size_t) i] * w;
        worstDb = std::max (worstDb, std::abs (test::toDb (std::abs (acc) / 0.001)));
    }
    EXPECT_LT (worstDb, 0.01);
    RecordProperty ("splitBandFlatnessDb", std::to_string (worstDb));
}

// Listen outputs the upper band alone and unreduced, whether or not the
// de-esser is working: exactly the crossover's high-pass output per channel.
TEST (DeEsserStage, ListenOutputsTheUpperBandUnreduced)
{
    const float freqHz = 5000.0f;
    const int n = (int) (0.3 * fs);
    const auto sibilant = sibilantTone (freqHz, -30.0f, 14.0f, n);
    const auto left = sum (sibilant, test::sine (1000.0, fs, n, test::peak (sibilant)));
    const auto right = sum (test::noise (n, 3u, 0.2f), sibilant);

    // The same crossover, one sample at a time.
    std::vector<float> expectedLeft (left.size()), expectedRight (right.size());
    LinkwitzRiley4 refLeft, refRight;
    refLeft.design (fs, DeEsserStage::splitRatio * freqHz);
    refRight.design (fs, DeEsserStage::splitRatio * freqHz);
    for (size_t i = 0; i < left.size(); ++i)
    {
        expectedLeft[i] = refLeft.processHigh (left[i]);
        expectedRight[i] = refRight.processHigh (right[i]);
    }

    for (float thresholdDb : { -30.0f, 0.0f })
        for (int32_t mode : { DeEsserStage::splitBand, DeEsserStage::wideBand })
        {
            SCOPED_TRACE ("threshold " + std::to_string (thresholdDb) + " mode " + std::to_string (mode));
            DeEsserStage stage;
            stage.prepare (fs);
            stage.update (deessSettings (freqHz, thresholdDb, 24.0f, mode, true));
            Stereo out { left, right };
            render (stage, out, { 100, 3, 512 });

            EXPECT_EQ (out.left, expectedLeft);
            EXPECT_EQ (out.right, expectedRight);
            // 1 kHz is far below the split: it is all but gone.
            EXPECT_LT (amplitudeAt (out.left, 1000.0) / test::peak (sibilant), 0.01);
            // The meter still tells what the de-esser would do.
            EXPECT_EQ (stage.reduction > 1.0f, thresholdDb < -1.0f);
        }
}

// Sibilants are short: the reduction is in place within a few milliseconds.
TEST (DeEsserStage, ReactsWithinMilliseconds)
{
    const float freqHz = 4000.0f, thresholdDb = -30.0f;
    const int n = (int) (0.1 * fs), onset = (int) (0.05 * fs);
    auto input = sibilantTone (freqHz, thresholdDb, 14.0f, n);
    std::fill (input.begin(), input.begin() + onset, 0.0f);
    const auto out = renderFresh (deessSettings (freqHz, thresholdDb, 24.0f, DeEsserStage::wideBand), input);

    // Per 1 ms window: gain from output over input peaks.
    auto gainDbAt = [&] (double ms) {
        const size_t from = (size_t) onset + (size_t) (ms * 0.001 * fs);
        return test::toDb (test::peak (out.left, from, from + 48) / test::peak (input, from, from + 48));
    };
    for (double ms : { 0.5, 1.0, 2.0, 3.0, 5.0, 10.0, 40.0 })
        RecordProperty ("gainAfter" + std::to_string (ms) + "ms", std::to_string (gainDbAt (ms)));
    EXPECT_LT (gainDbAt (2.0), -6.0);
    EXPECT_LT (gainDbAt (5.0), -8.6);
    EXPECT_NEAR (gainDbAt (40.0), -9.6, 0.25);
}

//==============================================================================
// Filters follow the frequency only when it moves by more than 0.5 Hz.
TEST (DeEsserStage, FrequencyRedesignNeedsAMoveAboveHalfAHertz)
{
    const auto input = test::noise (4096, 77u, 0.5f);
    auto renderMoved = [&] (float moveHz) {
        DeEsserStage stage;
        stage.prepare (fs);
        stage.update (deessSettings (6000.0f, -30.0f, 10.0f));
        stage.update (deessSettings (6000.0f + moveHz, -30.0f, 10.0f));
        Stereo out { input, input };
        render (stage, out);
        return out.left;
    };
    const auto unmoved = renderMoved (0.0f);
    EXPECT_EQ (renderMoved (0.4f), unmoved);
    EXPECT_NE (renderMoved (1.0f), unmoved);
    EXPECT_NE (renderMoved (-1.0f), unmoved);
}

} // namespace
} // namespace merw
