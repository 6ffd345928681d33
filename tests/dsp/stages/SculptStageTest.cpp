#include "stages/SculptStage.h"
#include "common/FastMath.h"
#include "support/AllocationGuard.h"
#include "support/Fft.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace merw
{
namespace
{

using Bands = std::array<float, SculptStage::numBands>;

EngineSettings sculptSettings (int32_t style, float amount, float tiltDb, float speedMs = 50.0f)
{
    EngineSettings s;
    s.sculptOn = true;
    s.sculptStyle = style;
    s.sculptAmount = amount;
    s.sculptTilt = tiltDb;
    s.sculptSpeed = speedMs;
    return s;
}

// Processes both channels in place in 512-sample blocks.
void render (SculptStage& stage, std::vector<float>& left, std::vector<float>& right)
{
    test::processInBlocks (stage, left.data(), right.data(), (int) left.size(), { 512 });
}

struct Prepared
{
    SculptStage stage;

    Prepared (double fs, const EngineSettings& settings)
    {
        stage.prepare (fs);
        stage.update (settings);
        stage.reset();
    }

    // Runs a mono input on both channels; returns the left output.
    std::vector<float> run (std::vector<float> input)
    {
        auto right = input;
        render (stage, input, right);
        return input;
    }
};

// Pink noise: white noise through a bank of one-pole filters (P. Kellet's method), seeded.
std::vector<float> pinkNoise (int numSamples, uint32_t seed, float scale = 0.08f)
{
    const auto white = test::noise (numSamples, seed, 1.0f);
    std::vector<float> out ((size_t) numSamples);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double w = white[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        out[i] = scale * (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    return out;
}

std::vector<float> tail (const std::vector<float>& x, size_t count)
{
    return std::vector<float> (x.end() - (long) std::min (count, x.size()), x.end());
}

// Band balance of a signal: its power in third-octave bands around the eight
// band centres (averaged Hann-windowed FFTs), in dB minus the mean over the bands.
Bands measuredBalance (const std::vector<float>& x, double fs)
{
    constexpr size_t size = 8192;
    std::vector<float> window (size);
    for (size_t i = 0; i < size; ++i)
        window[i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / size));

    std::array<double, SculptStage::numBands> power {};
    for (size_t start = 0; start + size <= x.size(); start += size / 2)
    {
        std::vector<float> segment (size);
        for (size_t i = 0; i < size; ++i)
            segment[i] = x[start + i] * window[i];
        const auto spectrum = test::fftOfReal (segment, size);
        for (int k = 0; k < SculptStage::numBands; ++k)
        {
            const double centre = SculptStage::centreHz[(size_t) k];
            const auto lo = (size_t) std::ceil (centre * std::pow (2.0, -1.0 / 6.0) * size / fs);
            const auto hi = (size_t) std::floor (centre * std::pow (2.0, 1.0 / 6.0) * size / fs);
            for (size_t bin = lo; bin <= hi; ++bin)
                power[(size_t) k] += std::norm (spectrum[bin]);
        }
    }

    Bands balance {};
    float mean = 0.0f;
    for (size_t k = 0; k < balance.size(); ++k)
    {
        balance[k] = (float) (10.0 * std::log10 (power[k] + 1.0e-30));
        mean += balance[k] / (float) balance.size();
    }
    for (auto& b : balance)
        b -= mean;
    return balance;
}

double rmsDistance (const Bands& a, const Bands& b)
{
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt (sum / (double) a.size());
}

// Gain in dB of the stage at a frequency: a sine's amplitude out over in, Hann-windowed projection.
double sineGainDb (SculptStage& stage, double fs, double freqHz)
{
    const int n = (int) (0.1 * fs);
    const auto input = test::sine (freqHz, fs, 2 * n, 0.25f);
    auto left = input, right = input;
    render (stage, left, right);
    auto amplitude = [&] (const std::vector<float>& x) {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / n);
            sum += w * (double) x[(size_t) (n + i)] * std::polar (1.0, -2.0 * pi * freqHz * (n + i) / fs);
        }
        return std::abs (sum);
    };
    return 20.0 * std::log10 (amplitude (left) / amplitude (input));
}

//==============================================================================
// With no amount the gains settle on the tilt's straight line from -tilt at
// 120 Hz to +tilt at 10 kHz, and the correction filters apply exactly those gains.
TEST (SculptStage, TiltAloneSettlesOnAStraightLineAndTheFiltersApplyIt)
{
    const Bands expected { -6.0f, -4.2857f, -2.5714f, -0.8571f, 0.8571f, 2.5714f, 4.2857f, 6.0f };
    for (const double fs : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE ("fs " + std::to_string ((int) fs));
        Prepared p (fs, sculptSettings (2, 0.0f, 6.0f));
        p.run (pinkNoise ((int) fs, 4u));
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR (p.stage.bands[k], expected[k], 1.0e-3) << "band " << k;
        if (fs == 48000.0)
            std::printf ("[ figures  ] Sculpt amount 0, tilt +6 dB, settled gains (dB): %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n",
                         p.stage.bands[0], p.stage.bands[1], p.stage.bands[2], p.stage.bands[3], p.stage.bands[4],
                         p.stage.bands[5], p.stage.bands[6], p.stage.bands[7]);

        // A sine keeps the stage present, and the settled target does not move.
        for (const double f : { 60.0, 120.0, 700.0, 3500.0, 10000.0, 16000.0 })
        {
            const double measured = sineGainDb (p.stage, fs, f);
            EXPECT_NEAR (measured, SculptStage::responseDb (p.stage.bands, fs, f), 0.02) << f << " Hz";
        }
    }
}

TEST (SculptStage, NoAmountAndNoTiltGlidesBackToUnity)
{
    Prepared p (48000.0, sculptSettings (7, 0.0f, 6.0f));
    p.run (pinkNoise (24000, 6u));
    EXPECT_GT (p.stage.bands[7], 4.0f);

    p.stage.update (sculptSettings (7, 0.0f, 0.0f));
    p.run (pinkNoise (96000, 7u));
    for (const float g : p.stage.bands)
        EXPECT_NEAR (g, 0.0f, 1.0e-4);

    const auto input = pinkNoise (4800, 8u);
    const auto output = p.run (input);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i], 1.0e-5f) << "sample " << i;
}

// The gains follow the tilt's target with a time constant of sculptSpeed.
TEST (SculptStage, GlideTakesSculptSpeedAsTimeConstant)
{
    const double fs = 48000.0;
    for (const float speedMs : { 100.0f, 400.0f, 3000.0f })
    {
        SCOPED_TRACE ("speed " + std::to_string (speedMs));
        Prepared p (fs, sculptSettings (0, 0.0f, 6.0f, speedMs));
        // Whole updates of 64 samples in one time constant (exact for these speeds at 48 kHz).
        p.run (test::noise ((int) (speedMs * 0.001 * fs), 3u));
        EXPECT_NEAR (p.stage.bands[7], 6.0 * (1.0 - std::exp (-1.0)), 0.01);
        EXPECT_NEAR (p.stage.bands[0], -6.0 * (1.0 - std::exp (-1.0)), 0.01);
    }
}

//==============================================================================
// With pink noise in, each style moves the measured band balance of the output
// towards the style's shape.
TEST (SculptStage, EachStyleMovesPinkNoiseTowardsItsShape)
{
    const double fs = 48000.0;
    const auto input = pinkNoise (2 * (int) fs, 21u);
    const auto measureFrom = (size_t) fs; // after the gains have settled
    const auto inputBalance = measuredBalance (tail (input, input.size() - measureFrom), fs);

    for (int32_t style = 0; style < SculptStage::numStyles; ++style)
    {
        SCOPED_TRACE ("style " + std::to_string (style));
        Prepared p (fs, sculptSettings (style, 1.0f, 0.0f, 100.0f));
        const auto output = p.run (input);
        const auto shape = SculptStage::styleShape (style);
        const double before = rmsDistance (inputBalance, shape);
        const double after = rmsDistance (measuredBalance (tail (output, output.size() - measureFrom), fs), shape);
        std::printf ("[ figures  ] Sculpt style %d, pink noise: distance to the style's shape %.2f dB in, %.2f dB out\n",
                     style, before, after);
        EXPECT_LT (after, 0.5 * before);
    }
}

// Whatever the input, a band's gain stays within +-9 dB around its share of the tilt.
TEST (SculptStage, GainsStayWithinNineDbPlusTilt)
{
    const double fs = 48000.0;
    struct Case
    {
        std::string name;
        std::vector<float> input;
    };
    const std::vector<Case> cases { { "120 Hz sine", test::sine (120.0, fs, 48000, 0.5f) },
                                    { "10 kHz sine", test::sine (10000.0, fs, 48000, 0.5f) },
                                    { "white noise", test::noise (48000, 2u) } };
    for (const auto& c : cases)
    {
        for (const float tilt : { -6.0f, 6.0f })
        {
            SCOPED_TRACE (c.name + ", tilt " + std::to_string (tilt));
            Prepared p (fs, sculptSettings (7, 1.0f, tilt));
            float largestBeyondTilt = 0.0f;
            auto left = c.input, right = c.input;
            for (size_t start = 0; start < left.size(); start += 256)
            {
                p.stage.process (left.data() + start, right.data() + start, (int) std::min<size_t> (256, left.size() - start));
                for (int k = 0; k < SculptStage::numBands; ++k)
                    largestBeyondTilt = std::max (largestBeyondTilt,
                                                  std::abs (p.stage.bands[(size_t) k] - ((float) k - 3.5f) / 3.5f * tilt));
            }
            EXPECT_LE (largestBeyondTilt, 9.0f + 1.0e-4f);
            EXPECT_GT (largestBeyondTilt, 8.9f); // these inputs do reach the limit
        }
    }
}

// Below -50 dB full-band level the gains hold, so pauses do not drag the tone.
TEST (SculptStage, QuietInputHoldsTheGains)
{
    const double fs = 48000.0;
    const auto quiet = test::noise (96000, 5u, 0.0017f); // about -60 dB

    Prepared fresh (fs, sculptSettings (7, 1.0f, 6.0f));
    fresh.run (quiet);
    EXPECT_EQ (fresh.stage.bands, Bands {});

    // After a loud passage the gains keep moving (here towards a new style) until
    // the 200 ms average of the level has fallen to -50 dB, then they hold.
    const auto loud = pinkNoise (48000, 6u);
    Prepared p (fs, sculptSettings (2, 1.0f, 0.0f));
    p.run (loud);
    p.stage.update (sculptSettings (7, 1.0f, -6.0f));
    const double loudPower = std::pow (test::rms (loud, 24000), 2.0);
    const double expectedHoldSeconds = 0.2 * std::log (loudPower / 1.0e-5);

    double lastChangeSeconds = 0.0;
    for (int block = 1; block <= 3 * 48000 / 64; ++block)
    {
        const auto before = p.stage.bands;
        p.run (std::vector<float> (64, 0.0f));
        if (p.stage.bands != before)
            lastChangeSeconds = block * 64 / fs;
    }
    EXPECT_NEAR (lastChangeSeconds, expectedHoldSeconds, 0.05 * expectedHoldSeconds);

    const auto held = p.stage.bands;
    p.run (quiet);
    p.run (std::vector<float> (48000, 0.0f));
    EXPECT_EQ (p.stage.bands, held);
}

TEST (SculptStage, StylesOutsideTheTableUseTheNearestEnd)
{
    const double fs = 44100.0;
    const auto input = pinkNoise (22050, 12u);
    for (const auto& [outside, inside] : std::vector<std::pair<int32_t, int32_t>> { { 12, 8 }, { -3, 0 } })
    {
        SCOPED_TRACE ("style " + std::to_string (outside));
        Prepared a (fs, sculptSettings (outside, 1.0f, 0.0f)), b (fs, sculptSettings (inside, 1.0f, 0.0f));
        EXPECT_EQ (a.run (input), b.run (input));
        EXPECT_EQ (a.stage.bands, b.stage.bands);
    }
}

//==============================================================================
// A NaN or infinity in the input restarts the analysis and the filters, and the
// gains go back to where they were before the bad block.
TEST (SculptStage, BadBlockPutsTheGainsBackWhereTheyWere)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (std::isnan (bad) ? "NaN" : "inf");
        Prepared p (48000.0, sculptSettings (3, 1.0f, 2.0f));
        p.run (pinkNoise (24576, 14u));
        const auto before = p.stage.bands;

        auto burst = pinkNoise (512, 15u);
        burst[100] = bad;
        p.run (burst);
        EXPECT_EQ (p.stage.bands, before);
    }
}

// The editor draws the curve with the audio path's own design maths: no allocation, no lock.
TEST (SculptStage, ResponseAllocatesNothingAndTakesNoLock)
{
    test::AllocationGuard guard;
    for (int k = 0; k < 8; ++k)
    {
        Bands gains {};
        for (size_t b = 0; b < gains.size(); ++b)
            gains[b] = (float) ((int) b - k) * 1.5f;
        (void) SculptStage::responseDb (gains, 48000.0, 250.0 * (k + 1));
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

} // namespace
} // namespace merw
