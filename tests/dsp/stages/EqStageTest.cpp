#include "stages/EqStage.h"
#include "support/AllocationGuard.h"
#include "support/Fft.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace merw
{
namespace
{

struct Band
{
    int index; // 0 = low shelf ... 4 = high shelf
    float freqHz, gainDb, q;
};

EngineSettings eqSettings (const std::vector<Band>& bands)
{
    EngineSettings s;
    s.eqOn = true;
    for (const auto& b : bands)
    {
        s.eqFreq[(size_t) b.index] = b.freqHz;
        s.eqGain[(size_t) b.index] = b.gainDb;
        s.eqQ[(size_t) b.index] = b.q;
    }
    return s;
}

// Processes both channels in place in 512-sample blocks.
void render (EqStage& stage, std::vector<float>& left, std::vector<float>& right)
{
    test::processInBlocks (stage, left.data(), right.data(), (int) left.size(), { 512 });
}

std::vector<float> renderFresh (double fs, const EngineSettings& settings, std::vector<float> input)
{
    EqStage stage;
    stage.prepare (fs);
    stage.update (settings);
    stage.reset();
    auto right = input;
    render (stage, input, right);
    return input;
}

double magnitudeDb (const std::complex<double>& x) { return 20.0 * std::log10 (std::max (std::abs (x), 1.0e-15)); }

//==============================================================================
// Measured response (impulse response through the stage, FFT) against the
// cookbook design the band should have, 20 Hz to 20 kHz, at 44.1 and 48 kHz.
// The expected designs state the parameter limits independently: shelf slopes
// within [0.3, 1], peak Q at least 0.1, frequencies at most 0.49 fs.

struct ResponseCase
{
    std::string name;
    std::vector<Band> bands;
    // The reference filters for a rate: the cookbook sections the stage should apply.
    std::function<std::vector<Biquad> (double fs)> expected;
};

Biquad lowShelf (double fs, double f, double g, double s) { Biquad b; b.setLowShelf (fs, f, g, s); return b; }
Biquad highShelf (double fs, double f, double g, double s) { Biquad b; b.setHighShelf (fs, f, g, s); return b; }
Biquad peak (double fs, double f, double q, double g) { Biquad b; b.setPeak (fs, f, q, g); return b; }

std::vector<ResponseCase> responseCases()
{
    return {
        { "low shelf +6 dB at 120 Hz, slope 0.7", { { 0, 120.0f, 6.0f, 0.7f } },
          [] (double fs) { return std::vector<Biquad> { lowShelf (fs, 120, 6, 0.7) }; } },
        { "low shelf slope 2 designs slope 1", { { 0, 250.0f, -9.0f, 2.0f } },
          [] (double fs) { return std::vector<Biquad> { lowShelf (fs, 250, -9, 1.0) }; } },
        { "low mid peak -12 dB Q 4", { { 1, 300.0f, -12.0f, 4.0f } },
          [] (double fs) { return std::vector<Biquad> { peak (fs, 300, 4.0, -12) }; } },
        { "mid peak Q 0.05 designs Q 0.1", { { 2, 1500.0f, 8.0f, 0.05f } },
          [] (double fs) { return std::vector<Biquad> { peak (fs, 1500, 0.1, 8) }; } },
        { "presence peak +18 dB Q 10", { { 3, 4000.0f, 18.0f, 10.0f } },
          [] (double fs) { return std::vector<Biquad> { peak (fs, 4000, 10.0, 18) }; } },
        { "air shelf slope 0.1 designs slope 0.3", { { 4, 10000.0f, 6.0f, 0.1f } },
          [] (double fs) { return std::vector<Biquad> { highShelf (fs, 10000, 6, 0.3) }; } },
        { "air shelf above 0.49 fs designs at 0.49 fs", { { 4, 30000.0f, -6.0f, 0.7f } },
          [] (double fs) { return std::vector<Biquad> { highShelf (fs, 0.49 * fs, -6, 0.7) }; } },
        { "all five bands", { { 0, 90.0f, -4.0f, 0.5f }, { 1, 400.0f, 3.0f, 0.7f }, { 2, 2200.0f, -5.5f, 2.0f },
                               { 3, 5000.0f, 4.0f, 1.5f }, { 4, 12000.0f, 2.5f, 0.9f } },
          [] (double fs) {
              return std::vector<Biquad> { lowShelf (fs, 90, -4, 0.5), peak (fs, 400, 0.7, 3), peak (fs, 2200, 2.0, -5.5),
                                           peak (fs, 5000, 1.5, 4), highShelf (fs, 12000, 2.5, 0.9) };
          } },
    };
}

TEST (EqStage, MeasuredResponseMatchesCookbookDesignWithinATenthOfADb)
{
    constexpr size_t fftSize = 1 << 15;
    double worstDb = 0.0;

    for (const auto& c : responseCases())
    {
        // One stage re-prepared for each rate: a band must be redesigned for the new rate.
        EqStage stage;
        const auto settings = eqSettings (c.bands);
        for (const double fs : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (c.name + " at " + std::to_string ((int) fs) + " Hz");
            stage.prepare (fs);
            stage.update (settings);
            stage.reset();

            std::vector<float> left (fftSize, 0.0f), right (fftSize, 0.0f);
            left[0] = right[0] = 1.0f;
            render (stage, left, right);
            EXPECT_EQ (left, right);
            const auto spectrum = test::fftOfReal (left, fftSize);
            const auto reference = c.expected (fs);

            double caseWorst = 0.0, worstAtHz = 0.0;
            for (int p = 0; p <= 300; ++p)
            {
                const double f = 20.0 * std::pow (1000.0, p / 300.0);
                const auto bin = (size_t) std::lround (f * fftSize / fs);
                const double binHz = (double) bin * fs / fftSize;

                double expectedDb = 0.0;
                for (const auto& section : reference)
                    expectedDb += 20.0 * std::log10 (section.magnitudeAt (fs, binHz));
                const double measuredDb = magnitudeDb (spectrum[bin]);

                // The editor's curve comes from the same design function.
                EXPECT_NEAR (EqStage::responseDb (settings, fs, binHz), expectedDb, 1.0e-6);

                if (std::abs (measuredDb - expectedDb) > caseWorst)
                {
                    caseWorst = std::abs (measuredDb - expectedDb);
                    worstAtHz = binHz;
                }
            }
            EXPECT_LT (caseWorst, 0.1) << "worst at " << worstAtHz << " Hz";
            worstDb = std::max (worstDb, caseWorst);
        }
    }
    std::printf ("[ figures  ] EQ measured vs cookbook design, 20 Hz-20 kHz, 44.1/48 kHz: max deviation %.2e dB\n", worstDb);
}

//==============================================================================
TEST (EqStage, GainsBelowAHundredthOfADbPassBitExact)
{
    const auto input = test::noise (4096, 11u);
    for (const float gainDb : { 0.0f, 0.005f, -0.005f, 0.0099f })
    {
        SCOPED_TRACE ("gain " + std::to_string (gainDb));
        auto settings = eqSettings ({ { 0, 200.0f, gainDb, 1.0f }, { 1, 500.0f, gainDb, 3.0f }, { 2, 2000.0f, gainDb, 1.0f },
                                      { 3, 5000.0f, gainDb, 8.0f }, { 4, 9000.0f, gainDb, 0.3f } });
        EXPECT_EQ (renderFresh (48000.0, settings, input), input);
    }

    // From 0.01 dB on a band is applied, on either side of zero.
    for (const float gainDb : { 0.01f, -0.01f })
    {
        SCOPED_TRACE ("gain " + std::to_string (gainDb));
        EXPECT_NE (renderFresh (48000.0, eqSettings ({ { 2, 1500.0f, gainDb, 1.0f } }), input), input);
    }
}

// A band set to 0 dB is skipped with its state frozen; when it comes back it
// continues from that state, exactly as if the skipped stretch had never been fed to it.
TEST (EqStage, BypassedBandKeepsItsState)
{
    const double fs = 48000.0;
    const auto on = eqSettings ({ { 2, 1000.0f, 6.0f, 2.0f } });
    const auto off = eqSettings ({ { 2, 1000.0f, 0.0f, 2.0f } });
    const auto before = test::sine (1000.0, fs, 1000), skipped = test::noise (700, 9u), after = test::noise (1200, 10u);

    EqStage stage;
    stage.prepare (fs);
    stage.update (on);
    stage.reset();
    auto a = before, aRight = before;
    render (stage, a, aRight);
    stage.update (off);
    auto b = skipped, bRight = skipped;
    render (stage, b, bRight);
    EXPECT_EQ (b, skipped);
    stage.update (on);
    auto c = after, cRight = after;
    render (stage, c, cRight);

    auto joined = before;
    joined.insert (joined.end(), after.begin(), after.end());
    const auto reference = renderFresh (fs, on, joined);
    EXPECT_EQ (c, std::vector<float> (reference.begin() + (long) before.size(), reference.end()));
}

// Changing a band's gain while audio runs redesigns its coefficients but keeps
// its state, so the output moves without a jump.
TEST (EqStage, GainChangeWhileRunningHasNoJump)
{
    const double fs = 48000.0;
    const auto input = test::sine (1130.0, fs, 4800, 0.5f);
    EqStage stage;
    stage.prepare (fs);
    stage.update (eqSettings ({ { 2, 1000.0f, 6.0f, 1.0f } }));
    stage.reset();

    auto left = input, right = input;
    for (int block = 0; block < 4800 / 480; ++block)
    {
        // +6 dB, then -6 dB, alternating every 10 ms.
        stage.update (eqSettings ({ { 2, 1000.0f, block % 2 == 0 ? 6.0f : -6.0f, 1.0f } }));
        stage.process (left.data() + block * 480, right.data() + block * 480, 480);
    }
    // A 0.5 sine at 1130 Hz boosted by 6 dB moves by at most 0.15 per sample.
    EXPECT_LT (test::largestStep (left, 480), 0.2f);
}

// The editor draws the curve with the audio path's own design maths: no allocation, no lock.
TEST (EqStage, ResponseAllocatesNothingAndTakesNoLock)
{
    std::vector<EngineSettings> changes;
    for (int block = 0; block < 8; ++block)
    {
        const float g = (float) (block % 3) * 3.0f;
        changes.push_back (eqSettings ({ { 0, 100.0f, g, 0.7f }, { 2, 1000.0f + 100.0f * (float) block, -g, 1.0f },
                                         { 4, 9000.0f, g, 0.5f } }));
    }

    test::AllocationGuard guard;
    for (const auto& settings : changes)
        (void) EqStage::responseDb (settings, 48000.0, 1000.0);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

} // namespace
} // namespace merw
