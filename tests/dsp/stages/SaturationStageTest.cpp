#include "stages/SaturationStage.h"
#include "common/FastMath.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace merw
{
namespace
{

constexpr int latency = SaturationStage::latencySamples;

EngineSettings satSettings (int32_t mode, float driveDb, float tone = 0.0f, float mix = 1.0f, bool on = true)
{
    EngineSettings s;
    s.satOn = on;
    s.satMode = mode;
    s.satDrive = driveDb;
    s.satTone = tone;
    s.satMix = mix;
    return s;
}

// Processes left and right in place in 512-sample blocks.
void render (SaturationStage& stage, std::vector<float>& left, std::vector<float>& right)
{
    test::processInBlocks (stage, left.data(), right.data(), (int) left.size(), { 512 });
}

// A freshly prepared stage run over a mono input on both channels; returns the left output.
std::vector<float> renderFresh (double fs, const EngineSettings& settings, const std::vector<float>& input)
{
    SaturationStage stage;
    stage.prepare (fs);
    stage.update (settings);
    stage.reset();
    auto left = input, right = input;
    render (stage, left, right);
    return left;
}

// Amplitude of the component at freq over [start, start + count), Hann-windowed.
double amplitudeAt (const std::vector<float>& x, int start, int count, double fs, double freq)
{
    std::complex<double> sum;
    double windowSum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / count);
        sum += w * (double) x[(size_t) (start + i)] * std::polar (1.0, -2.0 * pi * freq * i / fs);
        windowSum += w;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

double peakOf (const std::vector<float>& x, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max (p, (double) std::abs (x[i]));
    return p;
}

// Power spectrum (Hann window) of 2^k samples starting at start.
std::vector<double> powerSpectrum (const std::vector<float>& x, int start, int size)
{
    std::vector<std::complex<double>> a ((size_t) size);
    for (int i = 0; i < size; ++i)
        a[(size_t) i] = (0.5 - 0.5 * std::cos (2.0 * pi * i / size)) * (double) x[(size_t) (start + i)];

    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[(size_t) i], a[(size_t) j]);
    }
    for (int len = 2; len <= size; len <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * pi / len);
        for (int i = 0; i < size; i += len)
        {
            std::complex<double> w (1.0);
            for (int k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[(size_t) (i + k)], v = a[(size_t) (i + k + len / 2)] * w;
                a[(size_t) (i + k)] = u + v;
                a[(size_t) (i + k + len / 2)] = u - v;
            }
        }
    }
    std::vector<double> power ((size_t) size / 2);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (a[k]);
    return power;
}

double meanPowerInBand (const std::vector<double>& power, double fs, double loHz, double hiHz)
{
    const double binHz = fs / (2.0 * (double) power.size());
    double sum = 0.0;
    int count = 0;
    for (size_t k = 1; k < power.size(); ++k)
        if (k * binHz >= loHz && k * binHz <= hiHz)
        {
            sum += power[k];
            ++count;
        }
    return sum / std::max (1, count);
}

const char* modeName (int32_t mode)
{
    static const char* names[] = { "Tape", "Tube", "Console", "Exciter", "Radio" };
    return names[mode];
}

//==============================================================================
// With the mix at 0, or with the engine's protocol for a switched-off stage
// (mix forced to 0 for the block, then the real settings again), the stage is
// exactly a 15-sample delay whatever the character, drive and tone.
TEST (SaturationStage, MixZeroOrOffIsExactlyTheLatency)
{
    struct Case
    {
        const char* name;
        EngineSettings settings;
        bool engineOffProtocol;
    };
    const Case cases[] = {
        { "Tape mix 0", satSettings (SaturationStage::tape, 12.0f, 0.0f, 0.0f), false },
        { "Tube mix 0 tone -1", satSettings (SaturationStage::tube, 24.0f, -1.0f, 0.0f), false },
        { "Console mix 0", satSettings (SaturationStage::console, 0.0f, 0.0f, 0.0f), false },
        { "Exciter mix 0 tone 1", satSettings (SaturationStage::exciter, 18.0f, 1.0f, 0.0f), false },
        { "Radio off, mix 100 %", satSettings (SaturationStage::radio, 24.0f, 1.0f, 1.0f, false), true },
        { "Exciter off, mix 60 %", satSettings (SaturationStage::exciter, 4.0f, -0.4f, 0.6f, false), true },
    };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << fs);
            SaturationStage stage;
            stage.prepare (fs);
            stage.update (c.settings);
            stage.reset();

            const auto inL = test::noise (5000, 3, 1.0f), inR = test::noise (5000, 4, 0.7f);
            auto left = inL, right = inR;
            for (int start = 0; start < 5000; start += 500)
            {
                if (c.engineOffProtocol)
                {
                    auto silenced = c.settings;
                    silenced.satMix = 0.0f;
                    stage.update (silenced);
                }
                stage.process (left.data() + start, right.data() + start, 500);
                stage.update (c.settings);
            }

            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ (left[i], i >= latency ? inL[i - latency] : 0.0f) << "sample " << i;
                ASSERT_EQ (right[i], i >= latency ? inR[i - latency] : 0.0f) << "sample " << i;
            }
        }
}

//==============================================================================
// Silence in gives silence out for every character, drive and tone: the tape
// shaper's offset is cancelled, the tube's asymmetry adds no DC of its own.
TEST (SaturationStage, SilenceStaysSilent)
{
    for (int32_t mode = 0; mode < 5; ++mode)
        for (const float drive : { 0.0f, 24.0f })
            for (const float tone : { -1.0f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << modeName (mode) << " drive " << drive << " tone " << tone);
                const auto out = renderFresh (48000.0, satSettings (mode, drive, tone), std::vector<float> (48000, 0.0f));
                const double peak = peakOf (out), tail = peakOf (out, 43200);
                RecordProperty (std::string (modeName (mode)) + "_peakDb", std::to_string (toDb (peak)));
                EXPECT_LT (toDb (peak), -120.0);
                EXPECT_LT (toDb (tail), -150.0);
            }
}

//==============================================================================
// "Console" at 0 dB drive on a quiet signal: the output nulls against the input
// delayed by 15 samples, except for the half-band filters' roll-off at the top.
TEST (SaturationStage, ConsoleAtZeroDriveIsNearlyTransparentAnd15SamplesLate)
{
    struct Case
    {
        double fs, freq;
        double maxResidualDb; // residual after the null, relative to the input
    };
    for (const Case c : { Case { 48000.0, 100.0, -60.0 }, Case { 48000.0, 1000.0, -60.0 }, Case { 48000.0, 5000.0, -50.0 },
                          Case { 44100.0, 1000.0, -60.0 }, Case { 96000.0, 10000.0, -50.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.freq << " Hz at " << c.fs);
        const int n = (int) (0.25 * c.fs);
        const auto in = test::sine (c.freq, c.fs, n, 0.03f);
        const auto out = renderFresh (c.fs, satSettings (SaturationStage::console, 0.0f), in);

        double residual = 0.0, signal = 0.0;
        for (int i = n / 2; i < n; ++i)
        {
            const double d = out[(size_t) i] - in[(size_t) (i - latency)];
            residual += d * d;
            signal += (double) in[(size_t) i] * in[(size_t) i];
        }
        const double residualDb = 10.0 * std::log10 (residual / signal);
        RecordProperty ("residualDb_" + std::to_string ((int) c.freq), std::to_string (residualDb));
        EXPECT_LT (residualDb, c.maxResidualDb);
    }

    // A small impulse comes out 15 samples late, centred on that sample.
    std::vector<float> impulse (400, 0.0f);
    impulse[100] = 0.01f;
    const auto out = renderFresh (48000.0, satSettings (SaturationStage::console, 0.0f), impulse);
    const auto peakAt = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - out.begin();
    EXPECT_EQ (peakAt, 100 + latency);
    EXPECT_NEAR (out[(size_t) peakAt], 0.01f, 0.003f);

    // Near the top of the band the response rolls off gently.
    const double fs = 48000.0;
    const auto high = renderFresh (fs, satSettings (SaturationStage::console, 0.0f), test::sine (18000.0, fs, 12000, 0.03f));
    const double topDb = toDb (amplitudeAt (high, 6000, 6000, fs, 18000.0) / 0.03);
    RecordProperty ("gainAt18kDb", std::to_string (topDb));
    EXPECT_LT (topDb, 0.5);
    EXPECT_GT (topDb, -3.0);
}

//==============================================================================
// Each character's harmonic signature on a loud tone: the asymmetric shapers
// ("Tape", "Tube") make even harmonics, the symmetric ones only odd harmonics.
// The DC the asymmetric shapers make is removed.
TEST (SaturationStage, CharactersHaveTheirHarmonicSignature)
{
    struct Case
    {
        int32_t mode;
        double freq;
        bool evenHarmonics;
    };
    const double fs = 48000.0;
    for (const Case c : { Case { SaturationStage::tape, 500.0, true }, Case { SaturationStage::tube, 500.0, true },
                          Case { SaturationStage::console, 500.0, false }, Case { SaturationStage::exciter, 4000.0, false },
                          Case { SaturationStage::radio, 700.0, false } })
    {
        SCOPED_TRACE (modeName (c.mode));
        const int n = 48000;
        const auto out = renderFresh (fs, satSettings (c.mode, 12.0f), test::sine (c.freq, fs, n, 0.5f));

        const int start = n / 2, count = n / 2;
        const double fundamental = amplitudeAt (out, start, count, fs, c.freq);
        const double h2 = toDb (amplitudeAt (out, start, count, fs, 2.0 * c.freq) / fundamental);
        const double h3 = toDb (amplitudeAt (out, start, count, fs, 3.0 * c.freq) / fundamental);
        RecordProperty (std::string (modeName (c.mode)) + "_h2Db", std::to_string (h2));
        RecordProperty (std::string (modeName (c.mode)) + "_h3Db", std::to_string (h3));

        if (c.evenHarmonics)
            EXPECT_GT (h2, -40.0);
        else
            EXPECT_LT (h2, -80.0);
        EXPECT_GT (h3, -40.0);

        double mean = 0.0;
        for (int i = start; i < n; ++i)
            mean += out[(size_t) i];
        mean /= count;
        EXPECT_LT (std::abs (mean), 1.0e-3 * fundamental);
    }
}

//==============================================================================
// "Tape", "Tube" and "Console" compensate the drive fully, so a quiet tone keeps
// its level; "Exciter" and "Radio" compensate by the square root and get louder.
TEST (SaturationStage, DriveCompensationPerCharacter)
{
    struct Case
    {
        int32_t mode;
        double freq;
        double expectedChangeDb, toleranceDb; // level at 18 dB drive against 0 dB drive
    };
    const double fs = 48000.0;
    for (const Case c : { Case { SaturationStage::tape, 1000.0, 0.0, 0.5 }, Case { SaturationStage::tube, 1000.0, 0.0, 0.5 },
                          Case { SaturationStage::console, 1000.0, 0.0, 0.5 }, Case { SaturationStage::radio, 1000.0, 9.0, 0.5 },
                          Case { SaturationStage::exciter, 6000.0, 5.0, 1.5 } })
    {
        SCOPED_TRACE (modeName (c.mode));
        const auto in = test::sine (c.freq, fs, 24000, 0.01f);
        auto levelDb = [&] (float drive) {
            return toDb (amplitudeAt (renderFresh (fs, satSettings (c.mode, drive), in), 12000, 12000, fs, c.freq) / 0.01);
        };
        const double at0 = levelDb (0.0f), at18 = levelDb (18.0f);
        RecordProperty (std::string (modeName (c.mode)) + "_changeDb", std::to_string (at18 - at0));
        EXPECT_NEAR (at18 - at0, c.expectedChangeDb, c.toleranceDb);
        if (c.expectedChangeDb == 0.0)
        {
            EXPECT_NEAR (at18, 0.0, 0.5) << "compensated characters keep the input level";
        }
    }
}

//==============================================================================
// "Radio" band-limits its output to about 450-3400 Hz at any drive: white noise
// in, and the spectrum outside the band lies well below the spectrum inside it.
TEST (SaturationStage, RadioStaysInsideItsBandAtAnyDrive)
{
    const double fs = 48000.0;
    const auto in = test::noise (40000, 11, 0.3f);
    for (const float drive : { 0.0f, 12.0f, 24.0f })
    {
        SCOPED_TRACE (testing::Message() << "drive " << drive);
        const auto out = renderFresh (fs, satSettings (SaturationStage::radio, drive), in);
        const auto power = powerSpectrum (out, 8192, 16384);
        const double inBand = meanPowerInBand (power, fs, 800.0, 2500.0);
        const double lowDb = 10.0 * std::log10 (meanPowerInBand (power, fs, 20.0, 150.0) / inBand);
        const double highDb = 10.0 * std::log10 (meanPowerInBand (power, fs, 8000.0, 20000.0) / inBand);
        RecordProperty ("below150HzDb_drive" + std::to_string ((int) drive), std::to_string (lowDb));
        RecordProperty ("above8kHzDb_drive" + std::to_string ((int) drive), std::to_string (highDb));
        EXPECT_LT (lowDb, -15.0);
        EXPECT_LT (highDb, -15.0);
    }
}

//==============================================================================
// Tone +1 tilts the wet path by about 5 dB at each end (-1 the other way), with
// the middle of the band nearly untouched.
TEST (SaturationStage, ToneTiltsTheWetPath)
{
    struct Case
    {
        float tone;
        double freq, expectedDb, toleranceDb;
    };
    const double fs = 48000.0;
    for (const Case c : { Case { 1.0f, 50.0, -5.0, 0.3 }, Case { 1.0f, 15000.0, 5.0, 0.3 }, Case { 1.0f, 950.0, 0.0, 0.5 },
                          Case { -1.0f, 50.0, 5.0, 0.3 }, Case { -1.0f, 15000.0, -5.0, 0.3 },
                          Case { 0.5f, 15000.0, 2.5, 0.3 } })
    {
        SCOPED_TRACE (testing::Message() << "tone " << c.tone << " at " << c.freq << " Hz");
        const auto in = test::sine (c.freq, fs, 48000, 0.01f);
        auto levelDb = [&] (float tone) {
            return toDb (amplitudeAt (renderFresh (fs, satSettings (SaturationStage::console, 0.0f, tone), in), 24000, 24000, fs, c.freq));
        };
        const double change = levelDb (c.tone) - levelDb (0.0f);
        RecordProperty ("tone" + std::to_string (c.tone) + "_" + std::to_string ((int) c.freq) + "Hz", std::to_string (change));
        EXPECT_NEAR (change, c.expectedDb, c.toleranceDb);
    }
}

//==============================================================================
// The tone shelves are redesigned only when the tone moved by more than 0.001
// from the value they were designed for; smaller moves leave the output
// bit-identical, also when several small moves add up to no more than that.
TEST (SaturationStage, ToneRedesignNeedsAMoveAboveOneThousandth)
{
    struct Case
    {
        std::vector<float> tones; // successive updates after a design at 0
        bool redesigned;
    };
    const double fs = 48000.0;
    const auto in = test::noise (4000, 21, 0.5f);
    const auto reference = renderFresh (fs, satSettings (SaturationStage::tube, 6.0f, 0.0f), in);

    for (const auto& c : { Case { { 0.0005f }, false }, Case { { -0.0005f }, false }, Case { { 0.0005f, 0.0009f }, false },
                           Case { { 0.002f }, true }, Case { { 0.0005f, 0.0009f, 0.0015f }, true } })
    {
        SCOPED_TRACE (testing::Message() << "last tone " << c.tones.back());
        SaturationStage stage;
        stage.prepare (fs);
        stage.update (satSettings (SaturationStage::tube, 6.0f, 0.0f));
        for (const float t : c.tones)
            stage.update (satSettings (SaturationStage::tube, 6.0f, t));
        stage.reset();
        auto left = in, right = in;
        render (stage, left, right);
        EXPECT_EQ (left != reference, c.redesigned);
    }
}

//==============================================================================
// A drive jump glides with a 20 ms time constant: "Radio" on a quiet tone gets
// louder by half the drive in dB, so its level shows the drive's path.
TEST (SaturationStage, DriveGlides)
{
    const double fs = 48000.0;
    SaturationStage stage;
    stage.prepare (fs);
    stage.update (satSettings (SaturationStage::radio, 0.0f));
    stage.reset();

    const int jumpAt = 24000, n = 48000;
    auto left = test::sine (1000.0, fs, n, 0.01f), right = left;
    stage.process (left.data(), right.data(), jumpAt);
    stage.update (satSettings (SaturationStage::radio, 24.0f));
    stage.process (left.data() + jumpAt, right.data() + jumpAt, n - jumpAt);

    // Levels over two periods of the tone, centred on the given time after the jump.
    auto levelDb = [&] (double ms) {
        const int centre = jumpAt + (int) (ms * 0.001 * fs);
        return toDb (amplitudeAt (left, centre - 48, 96, fs, 1000.0));
    };
    const double before = levelDb (-50.0);
    const double riseAt20ms = levelDb (20.0) - before, riseAt200ms = levelDb (200.0) - before;
    RecordProperty ("riseAt20msDb", std::to_string (riseAt20ms));
    EXPECT_NEAR (riseAt20ms, 12.0 * (1.0 - std::exp (-1.0)), 1.0);
    EXPECT_NEAR (riseAt200ms, 12.0, 0.3);
    EXPECT_LT (levelDb (1.0) - before, 1.5) << "no jump at the change";
}

} // namespace
} // namespace merw
