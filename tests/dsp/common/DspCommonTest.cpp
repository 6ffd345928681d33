/*
 * Checks basic signal blocks against known answers: filters against their formula and a rendered
 * sine, delay lines against counted samples, and conversions and scale lookups against fixed
 * values. The filter level tests follow one path: design for a sample rate, run a tone through one
 * sample at a time, then compare the RMS of output and input in dB. Blocks that carry state are
 * created anew in a test, so a result depends on the number and order of calls made there.
 */
#include "common/DspCommon.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace merw;

namespace
{
// Steady-state gain of a filter measured with a rendered sine.
double measuredGainDb (Biquad filter, double fs, double f)
{
    // One second of signal. Both levels are taken from sample n / 2 on, which leaves half a second
    // for the filter's start-up transient to fade.
    const int n = (int) fs;
    const auto x = test::sine (f, fs, n, 0.5f);
    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = filter.process (x[i]);
    return test::toDb (test::rms (y, (size_t) n / 2) / test::rms (x, (size_t) n / 2));
}
} // namespace

TEST (Biquad, DesignsMatchTheirAnalyticResponseAndTheRenderedSine)
{
    const double fs = 48000.0;
    struct Case
    {
        const char* name;
        void (*design) (Biquad&, double);
        double probeHz, expectedDb;
    };
    // Expected values follow from the filter shapes: a second-order high-pass falls 12 dB per
    // octave, so at 50 Hz, a twentieth of the corner, it is near 40 * log10 (0.05) = -52 dB. With
    // Q = 0.7071 the corner itself sits at -3.01 dB.
    const Case cases[] = {
        { "high-pass 1k at 1k", [] (Biquad& b, double r) { b.setHighPass (r, 1000, 0.70710678); }, 1000, -3.01 },
        { "high-pass 1k at 50", [] (Biquad& b, double r) { b.setHighPass (r, 1000, 0.70710678); }, 50, -52.0 },
        { "low-pass 1k at 1k", [] (Biquad& b, double r) { b.setLowPass (r, 1000, 0.70710678); }, 1000, -3.01 },
        { "band-pass peak 0 dB", [] (Biquad& b, double r) { b.setBandPass (r, 2000, 2.0); }, 2000, 0.0 },
        { "peak +6 at centre", [] (Biquad& b, double r) { b.setPeak (r, 3000, 1.0, 6.0); }, 3000, 6.0 },
        { "low shelf -5 far below", [] (Biquad& b, double r) { b.setLowShelf (r, 300, -5.0, 1.0); }, 30, -5.0 },
        { "high shelf +5 far above", [] (Biquad& b, double r) { b.setHighShelf (r, 3000, 5.0, 1.0); }, 18000, 5.0 },
    };
    for (const auto& c : cases)
    {
        Biquad b;
        c.design (b, fs);
        const double analytic = 20.0 * std::log10 (b.magnitudeAt (fs, c.probeHz));
        EXPECT_NEAR (analytic, c.expectedDb, 0.3) << c.name;
        // The -52 dB row is checked by formula alone; the others must also agree with a rendered
        // tone to 0.1 dB.
        if (c.expectedDb > -40.0)
        {
            EXPECT_NEAR (measuredGainDb (b, fs, c.probeHz), analytic, 0.1) << c.name;
        }
    }
}

TEST (Biquad, PassThroughAndFrequencyClamp)
{
    Biquad b;
    b.setPassThrough();
    for (float x : { 0.3f, -1.0f, 0.0f, 0.7f })
        EXPECT_EQ (b.process (x), x);

    // A design above 0.49 fs is clamped there instead of going unstable.
    Biquad clamped, reference;
    // 0.49 * 48000 is 23520 Hz, so the 40000 Hz request must give the same coefficients as that
    // limit.
    clamped.setLowPass (48000.0, 40000.0, 0.7);
    reference.setLowPass (48000.0, 0.49 * 48000.0, 0.7);
    EXPECT_DOUBLE_EQ (clamped.b0, reference.b0);
    EXPECT_DOUBLE_EQ (clamped.a1, reference.a1);
}

TEST (LinkwitzRiley4, BandsSumToAnAllPassWithMinus6dBAtTheCrossover)
{
    const double fs = 48000.0;
    for (double f : { 100.0, 1000.0, 5000.0 })
    {
        LinkwitzRiley4 lr;
        lr.design (fs, 1000.0);
        const auto x = test::sine (f, fs, 48000, 0.5f);
        std::vector<float> low (x.size()), sum (x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            low[i] = lr.processLow (x[i]);
            sum[i] = low[i] + lr.processHigh (x[i]);
        }
        // An all-pass shifts phase but keeps level, so the sum is compared by RMS and not sample
        // by sample.
        EXPECT_NEAR (test::toDb (test::rms (sum, 24000) / test::rms (x, 24000)), 0.0, 0.05) << f;
        if (f == 1000.0)
        {
            // At the crossover both bands are in phase at half amplitude, 20 * log10 (0.5) = -6.02
            // dB, and so add up to full level.
            EXPECT_NEAR (test::toDb (test::rms (low, 24000) / test::rms (x, 24000)), -6.02, 0.1);
        }
    }
}

TEST (DelayLine, DelaysByWholeSamplesAndPassesThroughAtZero)
{
    DelayLine line;
    line.setSize (10);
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
    const double exact = 0.5 * std::sin (2.0 * pi * 1000.0 * (199 - 10.3) / 48000.0);
    EXPECT_NEAR (s.read (10.3), exact, 1e-3);
}

TEST (DriftGenerator, StartsAtZeroStaysInRangeAndRepeatsWithItsSeed)
{
    DriftGenerator a, b;
    a.start (1401181143u, 0.35f / 48000.0f);
    b.start (1401181143u, 0.35f / 48000.0f);
    EXPECT_FLOAT_EQ (a(), 0.0f) << "the first call draws a new point and starts from 0";
    b();
    float largestStep = 0.0f, previous = 0.0f;
    for (int i = 0; i < 48000 * 10; ++i)
    {
        const float v = a();
        EXPECT_EQ (v, b());
        ASSERT_GE (v, -1.0f);
        ASSERT_LE (v, 1.0f);
        largestStep = std::max (largestStep, std::abs (v - previous));
        previous = v;
    }
    EXPECT_LT (largestStep, 1.0e-3f) << "cosine interpolation keeps the drift smooth";

    DriftGenerator zeroSeed;
    zeroSeed.start (0u, 1.0f);
    EXPECT_EQ (zeroSeed.state, 1u);
}

TEST (LevelConversions, EdgesAndRoundTrips)
{
    // -120 dB is the floor in both directions: levels at or below it become a gain of exactly 0,
    // and a gain of 0 reads as -120 instead of minus infinity.
    EXPECT_EQ (dbToGain (-120.0f), 0.0f);
    EXPECT_EQ (dbToGain (-200.0f), 0.0f);
    EXPECT_NEAR (dbToGain (-6.0206f), 0.5f, 1e-5f);
    EXPECT_EQ (gainToDb (1.0e-6f), -120.0f);
    EXPECT_EQ (gainToDb (0.0f), -120.0f);
    EXPECT_NEAR (gainToDb (2.0f), 6.0206f, 1e-4f);
    EXPECT_NEAR (powerToDb (0.0), -120.0f, 1e-4f);
    EXPECT_NEAR (powerToDb (0.1), -10.0f, 1e-4f);

    EXPECT_EQ (onePoleCoef (0.0, 48000.0), 0.0f);
    Smoother s { 0.0f, onePoleCoef (10.0, 48000.0) };
    // 480 samples are 10 ms at 48 kHz, exactly one time constant, so a step from 0 to 1 reaches 1
    // - 1/e = 0.632.
    for (int i = 0; i < 480; ++i)
        s.next (1.0f);
    EXPECT_NEAR (s.state, 1.0f - std::exp (-1.0f), 1e-3f) << "one time constant covers 63 %";
}

TEST (KeyAndScale, NamesMasksAndWrapping)
{
    EXPECT_STREQ (keyName (0), "C");
    EXPECT_STREQ (keyName (9), "A");
    // Keys wrap around the octave both ways: 13 becomes 1 and -1 becomes 11.
    EXPECT_STREQ (keyName (13), "C#");
    EXPECT_STREQ (keyName (-1), "B");
    EXPECT_STREQ (scaleName (2), "Minor");
    EXPECT_STREQ (scaleName (11), "Mixolydian");
    // Scale numbers outside the table fall back to Chromatic instead of wrapping as keys do.
    EXPECT_STREQ (scaleName (12), "Chromatic");
    EXPECT_STREQ (scaleName (-3), "Chromatic");
    // Bit n stands for the note n semitones above the key: here bits 0, 2, 4, 5, 7, 9 and 11, the
    // major scale.
    EXPECT_EQ (scaleMask (1), 0b101010110101);
    EXPECT_EQ (scaleMask (7), (1 << 0) | (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 10));
    EXPECT_EQ (scaleMask (99), 0x0fff);
}

TEST (KeyAndScale, NearestScaleNote)
{
    struct Case
    {
        float x;
        int key, scale, expected;
    };
    // Distances decide, with ties going down: 61.2 in C major is 1.2 above C but 0.8 below D, so
    // 62 wins, whereas 61.0 is a tie and gives 60.
    const Case cases[] = {
        { 60.3f, 0, 0, 60 },  // chromatic: nearest semitone
        { 61.0f, 0, 1, 60 },  // C# in C major: C and D equally near, the lower wins
        { 61.2f, 0, 1, 62 },
        { 66.0f, 0, 1, 65 },  // F# between F and G: lower
        { 68.4f, 9, 2, 69 },  // A minor: G# is out, A is nearest
        { 70.0f, 9, 6, 69 },  // A minor pentatonic: A (69) and C (72): A
        { 63.5f, 2, 5, 64 },  // D major pentatonic: D E F# A B -> E
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.x, c.key, c.scale), c.expected) << c.x << " key " << c.key << " scale " << c.scale;
}
