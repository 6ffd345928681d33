#include "stages/CompressorStage.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace merw
{
namespace
{

constexpr double fs = 48000.0;
const char* const characterNames[] = { "Clean", "Opto", "FET", "Tube", "Multiband" };

EngineSettings compSettings (int32_t mode, float thresholdDb, float ratio, float attackMs, float releaseMs,
                             float makeupDb = 0.0f, float mix = 1.0f)
{
    EngineSettings s;
    s.compOn = true;
    s.compMode = mode;
    s.compThreshold = thresholdDb;
    s.compRatio = ratio;
    s.compAttack = attackMs;
    s.compRelease = releaseMs;
    s.compMakeup = makeupDb;
    s.compMix = mix;
    return s;
}

bool isRms (int32_t mode) { return mode == CompressorStage::opto || mode == CompressorStage::tube; }

// Processes left and right in place in blocks following the pattern; returns the largest meter reading.
float render (CompressorStage& stage, std::vector<float>& left, std::vector<float>& right,
              const std::vector<int>& pattern = { 512 })
{
    const int n = (int) left.size();
    size_t p = 0;
    float meter = 0.0f;
    for (int start = 0; start < n;)
    {
        const int len = std::min (pattern[p++ % pattern.size()], n - start);
        stage.process (left.data() + start, right.data() + start, len);
        meter = std::max (meter, stage.reduction);
        start += len;
    }
    return meter;
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo renderFresh (const EngineSettings& settings, const std::vector<float>& input,
                    const std::vector<int>& pattern = { 512 }, double sampleRate = fs)
{
    CompressorStage stage;
    stage.prepare (sampleRate);
    stage.update (settings);
    Stereo out { input, input };
    render (stage, out.left, out.right, pattern);
    return out;
}

// A test signal whose detector level is levelDb at every sample: a constant
// (DC) for the peak characters, a 1 kHz sine with that peak for the RMS ones.
std::vector<float> steadyLevel (int32_t mode, float levelDb, int numSamples, double sampleRate = fs)
{
    const float a = (float) std::pow (10.0, levelDb / 20.0);
    if (isRms (mode))
        return test::sine (1000.0, sampleRate, numSamples, a);
    return std::vector<float> ((size_t) numSamples, a);
}

// Gain reduction in dB per sample: the output over a reference render of the
// same input without compression. NaN where the carrier is near a zero crossing
// or where the reference has not stayed at the input for the last 200 samples
// (the crossovers' step response in Multiband).
std::vector<double> reductionTrace (const std::vector<float>& carrier, const std::vector<float>& input,
                                    const std::vector<float>& reference, const std::vector<float>& out)
{
    std::vector<double> trace (out.size(), std::numeric_limits<double>::quiet_NaN());
    int settledRun = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        settledRun = std::abs (reference[i] - input[i]) <= 0.01f * std::abs (input[i]) ? settledRun + 1 : 0;
        if (std::abs (carrier[i]) > 0.3f && settledRun > 200)
            trace[i] = -test::toDb (std::abs ((double) out[i] / (double) reference[i]));
    }
    return trace;
}

double meanOver (const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    int count = 0;
    for (size_t i = from; i < to; ++i)
        if (! std::isnan (x[i]))
        {
            sum += x[i];
            ++count;
        }
    return sum / std::max (1, count);
}

// Seconds from `from` until the trace first reaches `level` going up (rising) or down.
double timeToReach (const std::vector<double>& trace, size_t from, double level, bool rising, double sampleRate = fs)
{
    for (size_t i = from; i < trace.size(); ++i)
        if (! std::isnan (trace[i]) && (rising ? trace[i] >= level : trace[i] <= level))
            return (double) (i - from) / sampleRate;
    return std::numeric_limits<double>::infinity();
}

// Amplitude of the component at freq over [start, start + count) with a Hann window.
double amplitudeAt (const std::vector<float>& x, size_t start, size_t count, double freq, double sampleRate = fs)
{
    std::complex<double> sum;
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) count);
        sum += w * (double) x[start + i] * std::polar (1.0, -2.0 * pi * freq * (double) i / sampleRate);
        windowSum += w;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

//==============================================================================
// Static curves: for every character, ratio and a sweep of levels, the settled
// reduction measured on the audio (and on the meter) follows the gain computer.
TEST (CompressorStage, SettledReductionFollowsTheGainComputer)
{
    const float thresholdDb = -30.0f;
    const float ratios[] = { 1.0f, 2.0f, 4.0f, 10.0f };
    const int n = (int) (0.12 * fs);
    double worstError = 0.0;

    for (int32_t mode = 0; mode <= 4; ++mode)
        for (float ratio : ratios)
            for (float levelDb = -52.0f; levelDb <= -4.0f; levelDb += 2.0f)
            {
                SCOPED_TRACE (std::string (characterNames[mode]) + " ratio " + std::to_string (ratio) + " level "
                              + std::to_string (levelDb));
                const auto input = steadyLevel (mode, levelDb, n);
                CompressorStage stage;
                stage.prepare (fs);
                stage.update (compSettings (mode, thresholdDb, ratio, 1.0f, 20.0f));
                Stereo out { input, input };
                render (stage, out.left, out.right);

                // The last 10 ms: a whole number of sine periods.
                const size_t from = (size_t) n - 480;
                const double measured = test::toDb (test::rms (input, from) / test::rms (out.left, from));
                const double expected = CompressorStage::staticReductionDb (mode, thresholdDb, ratio, levelDb);
                EXPECT_NEAR (measured, expected, 0.2);
                EXPECT_NEAR (stage.reduction, expected, 0.2);
                EXPECT_EQ (out.left, out.right);
                if (ratio == 1.0f)
                {
                    EXPECT_EQ (stage.reduction, 0.0f);
                }
                worstError = std::max (worstError, std::abs (measured - expected));
            }

    RecordProperty ("worstStaticErrorDb", std::to_string (worstError));
}

// The curve itself: knee edges, slope above the knee, and Tube's ratio growing with the level.
TEST (CompressorStage, GainComputerShape)
{
    using C = CompressorStage;
    const float t = -20.0f;
    for (int32_t mode : { C::clean, C::opto, C::fet, C::tube })
    {
        const float k = C::kneeWidthDb (mode);
        EXPECT_EQ (C::staticReductionDb (mode, t, 4.0f, t - 0.5f * k), 0.0f) << characterNames[mode];
        // At the threshold: slope * k / 8.
        const float slopeAtKnee = mode == C::tube ? 1.0f - 1.0f / (3.0f * 0.5f + 1.0f) : 0.75f;
        EXPECT_NEAR (C::staticReductionDb (mode, t, 4.0f, t), slopeAtKnee * k / 8.0f, 1.0e-5f) << characterNames[mode];
    }

    EXPECT_NEAR (C::staticReductionDb (C::clean, t, 4.0f, t + 10.0f), 7.5f, 1.0e-5f);
    EXPECT_NEAR (C::staticReductionDb (C::fet, t, 4.0f, t + 10.0f), 7.5f, 1.0e-5f);
    // Multiband reads each band 4 dB hotter.
    EXPECT_NEAR (C::staticReductionDb (C::multiband, t, 4.0f, t + 6.0f), 7.5f, 1.0e-5f);

    // Tube: the full ratio from 12 dB above the start of its knee; below that a
    // gentler one, 1.75:1 at 3 dB under the threshold and 3.25:1 at 3 dB over.
    EXPECT_NEAR (C::staticReductionDb (C::tube, t, 4.0f, t + 20.0f), 15.0f, 1.0e-4f);
    EXPECT_NEAR (C::staticReductionDb (C::tube, t, 4.0f, t + 6.0f), 4.5f, 1.0e-4f);
    EXPECT_NEAR (C::staticReductionDb (C::tube, t, 4.0f, t + 3.0f), (1.0f - 1.0f / 3.25f) * 81.0f / 24.0f, 1.0e-4f);
    EXPECT_NEAR (C::staticReductionDb (C::tube, t, 4.0f, t - 3.0f), (1.0f - 1.0f / 1.75f) * 9.0f / 24.0f, 1.0e-4f);

    // Monotonic and continuous in every character.
    for (int32_t mode = 0; mode <= 4; ++mode)
    {
        float previous = 0.0f;
        for (float level = -60.0f; level <= 0.0f; level += 0.05f)
        {
            const float r = C::staticReductionDb (mode, t, 6.0f, level);
            EXPECT_GE (r, previous - 1.0e-5f) << characterNames[mode] << " at " << level;
            EXPECT_LT (r - previous, 0.05f) << characterNames[mode] << " at " << level;
            previous = r;
        }
    }
}

//==============================================================================
// Attack and release measured on level steps: the time to cover 63 % of the
// reduction step matches the time each character uses. In the RMS characters
// the 10 ms detector adds to it: large steps and times well above 10 ms keep
// that inside the tolerance (a 0 skips a check).
TEST (CompressorStage, AttackAndReleaseFollowTheSetTimes)
{
    struct Case
    {
        int32_t mode;
        float attackMs, releaseMs, overDb, ratio;
        double expectedAttackMs, expectedReleaseMs;
    };
    const Case cases[] = {
        { CompressorStage::clean, 10.0f, 100.0f, 20.0f, 4.0f, 10.0, 100.0 },
        { CompressorStage::clean, 1.0f, 20.0f, 20.0f, 4.0f, 1.0, 20.0 },
        { CompressorStage::fet, 10.0f, 100.0f, 20.0f, 4.0f, 2.5, 100.0 },
        // A heavy step for the attack; a light one (below 3 dB of reduction, no
        // program memory) for the release, which is then 0.6 x the set time.
        { CompressorStage::opto, 80.0f, 1000.0f, 20.0f, 4.0f, 80.0, 0.0 },
        { CompressorStage::opto, 40.0f, 1000.0f, 5.5f, 2.0f, 0.0, 600.0 },
        { CompressorStage::tube, 40.0f, 600.0f, 20.0f, 4.0f, 60.0, 600.0 },
        { CompressorStage::multiband, 40.0f, 400.0f, 20.0f, 4.0f, 40.0, 400.0 },
    };

    for (const auto& c : cases)
        for (double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (std::string (characterNames[c.mode]) + " at " + std::to_string (rate));
            const float thresholdDb = -30.0f;
            const double longest = std::max (c.expectedAttackMs, c.expectedReleaseMs);
            const size_t stepUp = (size_t) (0.2 * rate);
            const size_t stepDown = stepUp + (size_t) ((8.0 * std::max (c.attackMs, 10.0f) + 100.0) * 0.001 * rate);
            const size_t n = stepDown + (size_t) (4.0 * longest * 0.001 * rate);

            // Detector levels; Multiband reads its band 4 dB hotter.
            const float offset = c.mode == CompressorStage::multiband ? CompressorStage::bandLevelOffsetDb : 0.0f;
            const float highDb = thresholdDb + c.overDb - offset;
            const auto carrier = isRms (c.mode) ? test::sine (1000.0, rate, (int) n, 1.0f) : std::vector<float> (n, 1.0f);
            std::vector<float> input = carrier;
            for (size_t i = 0; i < n; ++i)
                input[i] *= (float) std::pow (10.0, (i >= stepUp && i < stepDown ? highDb : thresholdDb - 20.0f - offset) / 20.0);

            const auto settings = compSettings (c.mode, thresholdDb, c.ratio, c.attackMs, c.releaseMs);
            auto neutral = settings;
            neutral.compRatio = 1.0f;
            const auto out = renderFresh (settings, input, { 512 }, rate);
            const auto reference = renderFresh (neutral, input, { 512 }, rate);
            const auto trace = reductionTrace (carrier, input, reference.left, out.left);

            const double settled = meanOver (trace, stepDown - (size_t) (0.005 * rate), stepDown);
            EXPECT_NEAR (settled, CompressorStage::staticReductionDb (c.mode, thresholdDb, c.ratio, highDb), 0.2);

            const double attackMs = 1000.0 * timeToReach (trace, stepUp, 0.632 * settled, true, rate);
            const double releaseMs = 1000.0 * timeToReach (trace, stepDown, 0.368 * settled, false, rate);
            if (c.expectedAttackMs > 0.0)
            {
                EXPECT_NEAR (attackMs, c.expectedAttackMs, 0.1 * c.expectedAttackMs);
            }
            if (c.expectedReleaseMs > 0.0)
            {
                EXPECT_NEAR (releaseMs, c.expectedReleaseMs, 0.1 * c.expectedReleaseMs);
            }
            RecordProperty (std::string (characterNames[c.mode]) + "_" + std::to_string ((int) rate) + "_over"
                                + std::to_string ((int) c.overDb) + "_attack" + std::to_string ((int) c.attackMs)
                                + "_release" + std::to_string ((int) c.releaseMs),
                            (c.expectedAttackMs > 0.0 ? std::to_string (attackMs) : std::string ("-")) + " / "
                                + (c.expectedReleaseMs > 0.0 ? std::to_string (releaseMs) : std::string ("-")));
        }
}

// Opto remembers heavy reduction: after a short peak it releases at about 0.6 x
// the set time, after seconds of more than 3 dB of reduction towards 3.1 x. The
// release time is read from the decay rate of the reduction once the level has
// dropped below the knee (so the RMS window's own fall is over).
TEST (CompressorStage, OptoReleaseStretchesAfterSustainedReduction)
{
    const float thresholdDb = -30.0f, releaseMs = 1000.0f;
    struct Case
    {
        double holdSeconds, lowestFactor, highestFactor;
    };
    // Memory time constant 1.5 s: the factor is 0.6 + 2.5 (1 - exp (-time above 3 dB / 1.5 s)).
    const Case cases[] = { { 0.02, 0.6, 0.8 }, { 1.5, 0.9 * 2.18, 1.1 * 2.18 }, { 6.0, 0.9 * 3.1, 1.1 * 3.1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("hold " + std::to_string (c.holdSeconds));
        const size_t stepUp = (size_t) (0.1 * fs);
        const size_t stepDown = stepUp + (size_t) (c.holdSeconds * fs);
        const size_t n = stepDown + (size_t) (0.2 * fs);
        const auto carrier = test::sine (1000.0, fs, (int) n, 1.0f);
        auto input = carrier;
        for (size_t i = 0; i < n; ++i)
            input[i] *= (float) std::pow (10.0, (i >= stepUp && i < stepDown ? thresholdDb + 12.0 : thresholdDb - 30.0) / 20.0);

        const auto out = renderFresh (compSettings (CompressorStage::opto, thresholdDb, 4.0f, 3.0f, releaseMs), input);
        const auto trace = reductionTrace (carrier, input, input, out.left);
        EXPECT_GT (meanOver (trace, stepDown - 480, stepDown), 6.0);

        // Decay rate between 80 and 120 ms after the drop (2 ms averages).
        const size_t t1 = stepDown + (size_t) (0.08 * fs), t2 = stepDown + (size_t) (0.12 * fs);
        const double y1 = meanOver (trace, t1 - 48, t1 + 48), y2 = meanOver (trace, t2 - 48, t2 + 48);
        const double factor = (double) (t2 - t1) / fs / std::log (y1 / y2) * 1000.0 / releaseMs;
        EXPECT_GE (factor, c.lowestFactor);
        EXPECT_LE (factor, c.highestFactor);
        RecordProperty ("optoReleaseFactorAfter" + std::to_string (c.holdSeconds) + "s", std::to_string (factor));
    }
}

//==============================================================================
// Multiband below the threshold: the three bands sum to an all-pass, flat from 20 Hz to 20 kHz.
TEST (CompressorStage, MultibandSumsFlatBelowThreshold)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int n = (int) (0.1 * rate); // the impulse response has long died away
        std::vector<float> impulse ((size_t) n, 0.0f);
        impulse[0] = 0.001f; // -60 dB, far below the threshold
        const auto out = renderFresh (compSettings (CompressorStage::multiband, -20.0f, 4.0f, 5.0f, 100.0f), impulse,
                                      { 512 }, rate);

        double worstDb = 0.0;
        for (double f = 20.0; f <= 20000.0; f *= 1.03)
        {
            const std::complex<double> step = std::polar (1.0, -2.0 * pi * f / rate);
            std::complex<double> sum, w (1.0);
            for (int i = 0; i < n; ++i, w *= step)
                sum += (double) out.left[(size_t) i] * w;
            worstDb = std::max (worstDb, std::abs (test::toDb (std::abs (sum) / 0.001)));
        }
        EXPECT_LT (worstDb, 0.1) << rate;
        RecordProperty ("multibandFlatnessDb_" + std::to_string ((int) rate), std::to_string (worstDb));
    }
}

// Each band is compressed on its own: a loud low tone is turned down, a quiet
// high tone next to it keeps its level, and the meter shows the low band's reduction.
TEST (CompressorStage, MultibandCompressesOnlyTheLoudBand)
{
    const int n = (int) (0.4 * fs);
    const auto lowTone = test::sine (30.0, fs, n, 0.5f);
    const auto highTone = test::sine (8000.0, fs, n, 0.01f);
    std::vector<float> input ((size_t) n);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = lowTone[i] + highTone[i];

    CompressorStage stage;
    stage.prepare (fs);
    stage.update (compSettings (CompressorStage::multiband, -30.0f, 4.0f, 0.1f, 1500.0f));
    Stereo out { input, input };
    render (stage, out.left, out.right);

    const size_t from = (size_t) n - 9600;
    const double lowDb = test::toDb (amplitudeAt (out.left, from, 9600, 30.0) / 0.5);
    const double highDb = test::toDb (amplitudeAt (out.left, from, 9600, 8000.0) / 0.01);
    // The low band's peak (-6 dB) reads -2 dB: 28 dB over a -30 dB threshold at 4:1.
    const double expected = CompressorStage::staticReductionDb (CompressorStage::multiband, -30.0f, 4.0f, -6.02f);
    EXPECT_NEAR (-lowDb, expected, 0.3);
    EXPECT_NEAR (highDb, 0.0, 0.05);
    EXPECT_NEAR (stage.reduction, expected, 0.3);
}

//==============================================================================
// Mix and makeup: makeup applies to the compressed path only; mix 0 is the input.
TEST (CompressorStage, MakeupAndMix)
{
    struct Case
    {
        float levelDb, makeupDb, mix;
        double expectedGainDb;
    };
    const double reduced = CompressorStage::staticReductionDb (CompressorStage::clean, -30.0f, 4.0f, -10.0f); // 15 dB
    const Case cases[] = {
        { -50.0f, 6.0f, 1.0f, 6.0 },                       // below threshold: makeup only
        { -10.0f, 6.0f, 1.0f, 6.0 - reduced },             // compressed, then made up
        { -10.0f, 12.0f, 0.0f, 0.0 },                      // dry only, makeup does not reach it
        { -10.0f, 15.0f, 0.5f, test::toDb ((1.0 + std::pow (10.0, (15.0 - reduced) / 20.0)) / 2.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("level " + std::to_string (c.levelDb) + " makeup " + std::to_string (c.makeupDb) + " mix "
                      + std::to_string (c.mix));
        const auto input = steadyLevel (CompressorStage::clean, c.levelDb, 9600);
        const auto out = renderFresh (compSettings (CompressorStage::clean, -30.0f, 4.0f, 1.0f, 20.0f, c.makeupDb, c.mix), input);
        EXPECT_NEAR (test::toDb (out.left.back() / input.back()), c.expectedGainDb, 0.05);
        if (c.mix == 0.0f)
        {
            EXPECT_EQ (out.left, input);
        }
    }
}

// FET blends in soft clipping with the reduction: none while it does not
// compress, 40 % at 9.6 dB of reduction and above. Measured as the third
// harmonic of a sine against the one the blend predicts.
TEST (CompressorStage, FetSaturatesOnlyWhileCompressing)
{
    const int n = (int) (0.5 * fs);
    const size_t from = (size_t) n - 9600;
    // Slow release at 2 kHz: the gain barely moves within a period, so the harmonics come from the blend.
    auto thirdHarmonicDb = [&] (int32_t mode, float levelDb, double& outputAmplitude) {
        const auto input = test::sine (2000.0, fs, n, (float) std::pow (10.0, levelDb / 20.0));
        const auto out = renderFresh (compSettings (mode, -10.0f, 20.0f, 20.0f, 1500.0f), input);
        outputAmplitude = amplitudeAt (out.left, from, 9600, 2000.0);
        return test::toDb (amplitudeAt (out.left, from, 9600, 6000.0) / outputAmplitude);
    };

    double x = 0.0;
    EXPECT_LT (thirdHarmonicDb (CompressorStage::fet, -20.0f, x), -100.0); // no reduction
    EXPECT_LT (thirdHarmonicDb (CompressorStage::clean, 4.0f, x), -60.0);  // reduction without the blend

    // 14 dB over at 20:1 is 13.3 dB of reduction: the blend is at its 40 %.
    // Predict the harmonics of the blend for the compressed amplitude that gives
    // the measured fundamental.
    const double fetDb = thirdHarmonicDb (CompressorStage::fet, 4.0f, x);
    auto harmonic = [] (double amplitude, int k) {
        std::complex<double> sum;
        for (int i = 0; i < 4096; ++i)
        {
            const double phase = 2.0 * pi * i / 4096.0;
            const double v = amplitude * std::sin (phase);
            sum += (0.6 * v + 0.4 * std::tanh (1.5 * v) / 1.5) * std::polar (1.0, -k * phase);
        }
        return 2.0 * std::abs (sum) / 4096.0;
    };
    double compressed = x;
    for (int i = 0; i < 20; ++i)
        compressed *= x / harmonic (compressed, 1);
    const double predictedDb = test::toDb (harmonic (compressed, 3) / x);
    EXPECT_NEAR (fetDb, predictedDb, 0.5);
    RecordProperty ("fetThirdHarmonicDb", std::to_string (fetDb) + " predicted " + std::to_string (predictedDb));
}

// Switching characters keeps the reduction state: the gain carries on without a jump.
TEST (CompressorStage, CharacterSwitchContinuesSmoothly)
{
    const int n = (int) (0.2 * fs);
    const auto input = std::vector<float> ((size_t) n, 0.5f); // constant: any step is the gain's
    for (int32_t from = 0; from <= 3; ++from)
        for (int32_t to = 0; to <= 3; ++to)
        {
            if (from == to)
                continue;
            CompressorStage stage;
            stage.prepare (fs);
            stage.update (compSettings (from, -30.0f, 4.0f, 2.0f, 100.0f));
            Stereo out { input, input };
            stage.process (out.left.data(), out.right.data(), n / 2);
            stage.update (compSettings (to, -30.0f, 4.0f, 2.0f, 100.0f));
            stage.process (out.left.data() + n / 2, out.right.data() + n / 2, n / 2);
            // The largest step is a fraction of a dB of gain, not the jump to a fresh state.
            EXPECT_LT (test::largestStep (out.left, (size_t) n / 2 - 1, (size_t) n / 2 + 2), 0.01f)
                << characterNames[from] << " to " << characterNames[to];
        }
}

} // namespace
} // namespace merw
