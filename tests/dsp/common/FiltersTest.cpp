/*
 * Checks filter designs, the two-band crossover and the two-channel filter section. A filter is
 * designed for a sample rate and then fed sample by sample, and since it carries its past in its
 * states, copies made before any input serve as independent references. Levels are compared
 * through RMS where phase may differ, and sample values where two routes should give the same
 * signal.
 */
#include "common/Filters.h"
#include "common/StereoSection.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace merw;

namespace
{
// Steady-state gain of a filter measured with a rendered sine.
double measuredGainDb (Biquad filter, double fs, double f)
{
    // One second of tone, so that n / 2 below skips the first half second and compares levels
    // after the filter has settled.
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
    const Case cases[] = {
        { "high-pass 1k at 1k", [] (Biquad& b, double r) { b.setHighPass (r, 1000, butterworthQ); }, 1000, -3.01 },
        { "high-pass 1k at 50", [] (Biquad& b, double r) { b.setHighPass (r, 1000, butterworthQ); }, 50, -52.0 },
        { "low-pass 1k at 1k", [] (Biquad& b, double r) { b.setLowPass (r, 1000, butterworthQ); }, 1000, -3.01 },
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
        // Skips the rendered check for the deep stop-band row at -52 dB.
        if (c.expectedDb > -40.0)
        {
            // Passing b by value gives the measurement its own states.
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
    // The limit is 23520 Hz here; 40000 Hz lies above even half the sample rate, where a digital
    // filter cannot be placed.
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
        // Tones below, at and above the crossover: level must stay within 0.05 dB although the
        // phase turns.
        EXPECT_NEAR (test::toDb (test::rms (sum, 24000) / test::rms (x, 24000)), 0.0, 0.05) << f;
        if (f == 1000.0)
        {
            EXPECT_NEAR (test::toDb (test::rms (low, 24000) / test::rms (x, 24000)), -6.02, 0.1);
        }
    }
}

TEST (LinkwitzRiley4, AllPassEqualsTheSumOfLowAndHigh)
{
    // The de-esser and the compressor form a low band as all-pass minus high band.
    for (double fs : { 44100.0, 96000.0 })
    {
        LinkwitzRiley4 lr;
        lr.design (fs, 3000.0);
        // The all-pass is a filter of its own, so it runs beside lr on the same noise without
        // touching the states of the two bands.
        Biquad allPass = lr.allPass();
        const auto x = test::noise (4096, 7);
        double largest = 0.0;
        for (float v : x)
            largest = std::max (largest, std::abs ((double) allPass.process (v) - (lr.processLow (v) + lr.processHigh (v))));
        EXPECT_LT (largest, 1.0e-6) << fs;
    }
}

TEST (StereoSection, RunsBothChannelsExactlyLikeTwoBiquads)
{
    Biquad designed;
    designed.setPeak (48000.0, 2500.0, 0.8, 9.0);
    Biquad left = designed, right = designed, referenceLeft = designed, referenceRight = designed;
    const auto l = test::noise (1000, 3), r = test::noise (1000, 4);
    // Four sections of 250 samples follow one another, each starting from the states in left and
    // right.
    for (size_t start = 0; start < l.size(); start += 250)
    {
        // Blocks: the states written back by store() carry over to the next section.
        StereoSection section (left, right);
        for (size_t i = start; i < start + 250; ++i)
        {
            const SamplePair y = section.process (makePair (l[i], r[i]));
            // Equality is exact, so the section has to round in the same way as Biquad::process,
            // not just come close.
            ASSERT_EQ (leftOf (y), referenceLeft.process (l[i])) << i;
            ASSERT_EQ (rightOf (y), referenceRight.process (r[i])) << i;
        }
        // Without this call left and right would keep their old states and the next section would
        // restart from them.
        section.store();
    }
    EXPECT_EQ (left.z1, referenceLeft.z1);
    EXPECT_EQ (right.z2, referenceRight.z2);
}
