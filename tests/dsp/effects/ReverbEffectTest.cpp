/*
 * Checks the reverb by measuring its output against numbers worked out beforehand. Settings start
 * from plainReverb, a test changes the one or two it is about, and audio runs in place through a
 * ReverbEffect that is given its settings by update, then prepare, then process. Where a test
 * needs the reverb alone, it subtracts the untouched input from the output, so inputs are kept as
 * separate copies. The measurements cover decay time per band, arrival times, level ratios and
 * long-term growth, and two tests also read the delay lengths from network().
 */
#include "effects/ReverbEffect.h"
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

// Both channels must have the same length: the helpers take the sample count from left and use it
// for right too.
struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence (int n) { return { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) }; }

// The first sample is written unconditionally, so n must be at least 1. With the click at index 0,
// an index into the response is also its delay in samples.
Stereo impulse (int n)
{
    auto x = silence (n);
    x.left[0] = x.right[0] = 1.0f;
    return x;
}

// Wet signal at full level, no ducking, no pre-delay, the low cut out of the way.
EngineSettings plainReverb (int32_t type, float decaySeconds = 2.0f, float size = 0.5f)
{
    // Fields not set here keep the defaults of EngineSettings.
    EngineSettings s;
    s.revOn = true;
    s.revType = type;
    s.revDecay = decaySeconds;
    s.revPredelay = 0.0f;
    s.revSize = size;
    s.revDamp = 0.45f;
    s.revLowCut = 20.0f;
    s.revDuck = 0.0f;
    s.revWidth = 1.0f;
    s.revMix = 1.0f;
    return s;
}

// Processes the input in place in 512-sample blocks.
void render (ReverbEffect& reverb, Stereo& x)
{
    test::processInBlocks (reverb, x.left.data(), x.right.data(), (int) x.left.size(), { 512 });
}

// The input is taken by value, so the caller's copy stays dry and can be subtracted afterwards.
// Settings go in before prepare, the order used throughout these tests; the network test reads its
// line lengths right after prepare, with no audio processed in between.
Stereo renderFresh (double fs, const EngineSettings& settings, Stereo x)
{
    ReverbEffect reverb;
    reverb.update (settings);
    reverb.prepare (fs);
    render (reverb, x);
    return x;
}


// Reverberation time of one band of an impulse response: an octave-wide band-pass,
// Schroeder's backward-integrated energy, a straight line fitted from -5 to -35 dB
// and extended to -60 dB.
double bandRt60 (const std::vector<float>& response, double fs, double centreHz)
{
    // Two passes of the same band-pass give steeper skirts than one, which keeps neighbouring
    // bands with a slower decay from leaking in and flattening the measured slope.
    Biquad first, second;
    first.setBandPass (fs, centreHz, 1.4);
    second.setBandPass (fs, centreHz, 1.4);
    // The extra last element stays 0 and starts the backward sum, so that remaining[i] becomes the
    // energy from sample i to the end.
    std::vector<double> remaining (response.size() + 1, 0.0);
    std::vector<double> energy (response.size());
    for (size_t i = 0; i < response.size(); ++i)
    {
        const double y = second.process (first.process (response[i]));
        energy[i] = y * y;
    }
    // The condition tests i before lowering it, so the body runs from the last index down to 0 and
    // the unsigned counter never wraps inside it.
    for (size_t i = response.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + energy[i];

    // Running sums for a least-squares line of level over time. The variable called std does not
    // disturb std::log10 below, because a name in front of :: is looked up only among namespaces,
    // types and templates.
    double st = 0.0, sd = 0.0, stt = 0.0, std = 0.0;
    int count = 0;
    for (size_t i = 0; i < response.size(); ++i)
    {
        // Relative to the total energy, so the curve starts at 0 dB. The tiny constant turns an
        // empty remainder into -300 dB instead of minus infinity. An entirely silent response
        // divides 0 by 0, puts no point in the fit and returns NaN, which fails the comparisons
        // made by the caller.
        const double db = 10.0 * std::log10 (remaining[i] / remaining[0] + 1.0e-30);
        // The start is left out because early sound bends the curve there, and the end because the
        // sum runs out of signal and drops steeply.
        if (db <= -5.0 && db >= -35.0)
        {
            const double t = (double) i / fs;
            st += t;
            sd += db;
            stt += t * t;
            std += t * db;
            ++count;
        }
    }
    // The slope is in dB per second and negative for a decay: -30 dB/s gives a time of 2 s.
    const double slope = (count * std - st * sd) / (count * stt - st * st);
    return -60.0 / slope;
}

// There is no range check, so type must be 0 to 3.
const char* typeName (int32_t type)
{
    static const char* names[] = { "Plate", "Room", "Hall", "Chamber" };
    return names[type];
}

//==============================================================================
TEST (ReverbEffect, LowBandDecayMatchesTheDecayTime)
{
    struct Row
    {
        int32_t type;
        float decaySeconds;
        float size;
        double fs;
        bool checkHighs; // the damping acts per sample, so it is weaker at high rates
    };
    const Row rows[] = {
        { ReverbEffect::plate, 2.0f, 0.5f, 48000.0, true },
        { ReverbEffect::room, 2.0f, 0.5f, 48000.0, true },
        { ReverbEffect::hall, 2.0f, 0.5f, 48000.0, true },
        { ReverbEffect::chamber, 2.0f, 0.5f, 48000.0, true },
        { ReverbEffect::room, 2.0f, 0.0f, 44100.0, true },
        { ReverbEffect::hall, 2.0f, 1.0f, 96000.0, false },
        { ReverbEffect::plate, 0.5f, 0.5f, 48000.0, false },
        { ReverbEffect::chamber, 8.0f, 0.5f, 48000.0, true },
    };
    for (const auto& row : rows)
    {
        const std::string name = std::string (typeName (row.type)) + " decay " + std::to_string (row.decaySeconds)
                                 + " size " + std::to_string (row.size) + " at " + std::to_string ((int) row.fs);
        SCOPED_TRACE (name);
        // Long enough for the fit to reach -35 dB with room to spare: a 2 s decay gets there after
        // about 1.17 s, and 2.9 s are rendered.
        const int n = (int) (row.fs * (1.2 * row.decaySeconds + 0.5));
        const auto in = impulse (n);
        const auto out = renderFresh (row.fs, plainReverb (row.type, row.decaySeconds, row.size), in);
        const auto wet = test::difference (out.left, in.left);

        // The decay setting is compared in the low band, where damping has least effect; at 2 s
        // the tolerance allows 1.7 to 2.3 s.
        const double low = bandRt60 (wet, row.fs, 250.0);
        EXPECT_NEAR (low, row.decaySeconds, 0.15 * row.decaySeconds);
        // Damping shortens the highs.
        if (row.checkHighs)
        {
            EXPECT_LT (bandRt60 (wet, row.fs, 6000.0), 0.8 * low);
        }
        ::testing::Test::RecordProperty ("rt60 " + name, std::to_string (low));
    }
}

TEST (ReverbEffect, EarlyReflectionsOnlyOutsideThePlate)
{
    constexpr double fs = 48000.0;
    struct Row
    {
        int32_t type;
        float size;
        int firstReflection; // samples after the input, with the 1-sample minimum pre-delay
        float level;         // of the first (left) reflection
    };
    // A level of 0 marks a type that must have no reflections. Otherwise the position is the
    // one-sample pre-delay plus 48 samples per millisecond: 7 ms at scale 0.4 is 2.8 ms, or 134.4
    // samples, taken as 134.
    const Row rows[] = {
        { ReverbEffect::plate, 0.0f, 0, 0.0f },
        { ReverbEffect::plate, 1.0f, 0, 0.0f },
        { ReverbEffect::room, 0.0f, 1 + 134, 0.3f * 0.55f },     // 7 ms at the smallest reflection scale, 0.4
        { ReverbEffect::hall, 1.0f, 1 + 630, 0.3f * 0.15f },     // 7 ms at scale 1.875
        { ReverbEffect::chamber, 0.5f, 1 + 252, 0.3f * 0.35f },  // 7 ms at scale 0.75
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (typeName (row.type)) + " size " + std::to_string (row.size));
        const auto in = impulse (4096);
        // Rendered by hand instead of through renderFresh because the network lengths of this same
        // instance are needed below.
        ReverbEffect reverb;
        reverb.update (plainReverb (row.type, 2.0f, row.size));
        reverb.prepare (fs);
        auto out = in;
        render (reverb, out);
        const auto wet = test::difference (out.left, in.left);

        // Nothing comes out of the network before its shortest line has gone round once
        // (the interpolated read reaches one sample ahead of the whole part of the length).
        const size_t networkStart = (size_t) reverb.network().lineSamples[0] + 1;
        if (row.level == 0.0f)
        {
            EXPECT_EQ (test::peak (wet, 0, networkStart), 0.0f);
            continue;
        }
        // The reflection must arrive before the network does, or its measured level would include
        // network output. For the room at size 0 the first line is about 249.5 samples, so
        // networkStart is 250 and the reflection at 135 stands alone.
        ASSERT_LT ((size_t) row.firstReflection, networkStart);
        EXPECT_EQ (test::peak (wet, 0, (size_t) row.firstReflection), 0.0f);
        EXPECT_NEAR (wet[(size_t) row.firstReflection], row.level, 0.01f * row.level);
    }
}

TEST (ReverbEffect, PreDelayShiftsTheWholeResponse)
{
    constexpr double fs = 48000.0;
    for (int32_t type : { (int32_t) ReverbEffect::plate, (int32_t) ReverbEffect::hall })
    {
        SCOPED_TRACE (typeName (type));
        // Returns the index of the first wet sample above the threshold. Only differences between
        // two onsets are compared, so the delay of the reverb type itself cancels out.
        auto onset = [&] (float predelayMs)
        {
            auto s = plainReverb (type);
            s.revPredelay = predelayMs;
            const auto in = impulse (12000);
            const auto wet = test::difference (renderFresh (fs, s, in).left, in.left);
            for (size_t i = 0; i < wet.size(); ++i)
                if (std::abs (wet[i]) > 1.0e-6f)
                    return (int) i;
            // Reached when the wet signal never rises above the threshold.
            return -1;
        };
        // 0 ms still delays by one sample.
        EXPECT_EQ (onset (100.0f) - onset (0.0f), 4800 - 1);
        // 25 ms is 1200 samples, and one of them is already in the 0 ms measurement, so the shift
        // is 1199.
        EXPECT_EQ (onset (25.0f) - onset (0.0f), 1200 - 1);
    }
}

TEST (ReverbEffect, WidthZeroIsMonoAndMixZeroIsDry)
{
    constexpr double fs = 48000.0;
    // Different noise on each side, so equal wet channels cannot come merely from equal inputs.
    const Stereo in { test::noise (9600, 1), test::noise (9600, 2) };
    for (int32_t type = 0; type < 4; ++type)
    {
        SCOPED_TRACE (typeName (type));
        auto mono = plainReverb (type);
        mono.revWidth = 0.0f;
        const auto o = renderFresh (fs, mono, in);
        const auto wetL = test::difference (o.left, in.left), wetR = test::difference (o.right, in.right);
        float difference = 0.0f;
        for (size_t i = 0; i < wetL.size(); ++i)
            difference = std::max (difference, std::abs (wetL[i] - wetR[i]));
        // Subtracting the dry signal leaves float rounding behind, so the wet channels are
        // compared with a small tolerance.
        EXPECT_LT (difference, 1.0e-6f);
        // Two silent channels would also match, so the wet signal must be audible from 0.1 s on.
        EXPECT_GT (test::rms (wetL, 4800), 0.01);

        auto dry = plainReverb (type);
        dry.revMix = 0.0f;
        const auto d = renderFresh (fs, dry, in);
        // Exact comparison: at mix 0 the samples must come through bit for bit.
        EXPECT_EQ (d.left, in.left);
        EXPECT_EQ (d.right, in.right);
    }
}

TEST (ReverbEffect, DuckingPushesTheTailDownWhileSingingAndSwellsInTheGap)
{
    constexpr double fs = 48000.0;
    // One second of voice followed by a two-second gap.
    const int n = (int) (3.0 * fs), singing = (int) fs;
    auto in = silence (n);
    const auto voice = test::sine (200.0, fs, singing, 0.5f);
    std::copy (voice.begin(), voice.end(), in.left.begin());
    std::copy (voice.begin(), voice.end(), in.right.begin());

    auto plain = plainReverb (ReverbEffect::hall, 3.0f);
    auto ducked = plain;
    ducked.revDuck = 1.0f;
    const auto wetPlain = test::difference (renderFresh (fs, plain, in).left, in.left);
    const auto wetDucked = test::difference (renderFresh (fs, ducked, in).left, in.left);
    // Compares ducked and plain wet levels over the same 50 ms, so the natural decay of the tail
    // cancels and only the ducking gain remains.
    auto ratioAt = [&] (double seconds)
    {
        const size_t from = (size_t) (seconds * fs), to = from + (size_t) (0.05 * fs);
        return test::rms (wetDucked, from, to) / test::rms (wetPlain, from, to);
    };

    EXPECT_LT (ratioAt (0.6), 0.2);  // more than 14 dB down under the voice
    const double swell = ratioAt (1.4);
    EXPECT_GT (swell, 0.2);          // coming back 400 ms into the gap...
    EXPECT_LT (swell, 0.5);          // ...but not yet there
    EXPECT_GT (ratioAt (2.9), 0.9);  // and fully back after two seconds
}

TEST (ReverbEffect, SettingChangesKeepTheTail)
{
    constexpr double fs = 48000.0;
    const int change = (int) (0.3 * fs);
    const auto in = impulse ((int) (0.5 * fs));
    auto x = in;

    ReverbEffect reverb;
    reverb.update (plainReverb (ReverbEffect::room, 2.0f, 0.3f));
    reverb.prepare (fs);
    reverb.process (x.left.data(), x.right.data(), change);
    auto changed = plainReverb (ReverbEffect::hall, 4.0f, 0.8f);
    changed.revDamp = 0.1f;
    changed.revLowCut = 150.0f;
    reverb.update (changed);
    // No prepare between the two calls: the new type, size, decay and filters have to take over
    // while the old tail is still sounding.
    reverb.process (x.left.data() + change, x.right.data() + change, (int) x.left.size() - change);

    // The input is silent after its first sample, so the output here is already pure tail and
    // needs no subtraction. The 50 ms on either side of the change may differ by about 10 dB up or
    // down.
    const double before = test::rms (x.left, (size_t) change - 2400, (size_t) change);
    const double after = test::rms (x.left, (size_t) change, (size_t) change + 2400);
    EXPECT_TRUE (test::allFinite (x.left));
    EXPECT_GT (after, 0.3 * before);
    EXPECT_LT (after, 3.0 * before);
}

// Noise at a loud vocal level into every type at the longest decay and the extremes of
// size and damping, with the output-side settings alternated: the output must stay
// finite, bounded and flat (no slow growth).
void checkBounded (double fs, const EngineSettings& s, int seconds)
{
    ReverbEffect reverb;
    reverb.update (s);
    reverb.prepare (fs);
    const int block = (int) fs / 10;
    auto x = Stereo { std::vector<float> ((size_t) block), std::vector<float> ((size_t) block) };
    // Mean power per second, built from ten blocks that each add a tenth of their mean square. The
    // final check reads index 2, so seconds must be at least 3.
    std::vector<double> secondPower ((size_t) seconds, 0.0);
    float peak = 0.0f;
    bool finite = true;
    uint32_t seed = 1234;
    for (int b = 0; b < seconds * 10; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            // A linear congruential generator with a fixed seed, so each run gets the same noise.
            // Unsigned overflow wraps by definition and is part of the method.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly. Dividing by 2^23 gives 0 to just under 2, and
            // the rest maps that to -0.25 up to just under 0.25: 12582912 becomes 1.5, then 0.5,
            // then 0.125.
            x.left[(size_t) i] = 0.25f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
            seed = seed * 1664525u + 1013904223u;
            x.right[(size_t) i] = 0.25f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        }
        reverb.process (x.left.data(), x.right.data(), block);
        finite = finite && test::allFinite (x.left) && test::allFinite (x.right);
        peak = std::max ({ peak, test::peak (x.left), test::peak (x.right) });
        secondPower[(size_t) (b / 10)] += test::rms (x.left) * test::rms (x.left) / 10.0;
    }
    EXPECT_TRUE (finite);
    EXPECT_LT (peak, 2.0f); // +6 dBFS
    // The last second is no louder than the third: the level has settled.
    EXPECT_LT (10.0 * std::log10 (secondPower.back() / secondPower[2]), 1.0);
}

TEST (ReverbEffect, ExtremeSettingsStayBounded)
{
    constexpr double fs = 48000.0;
    int combination = 0;
    for (int32_t type = 0; type < 4; ++type)
        for (float size : { 0.0f, 1.0f })
            for (float damp : { 0.0f, 1.0f })
            {
                SCOPED_TRACE (std::string (typeName (type)) + " size " + std::to_string (size) + " damping " + std::to_string (damp));
                auto s = plainReverb (type, 10.0f, size);
                s.revDamp = damp;
                // These three settings follow the running count instead of having loops of their
                // own, which keeps the test at 16 renders. Count 6, for example, is type 1 at size
                // 1 and damping 0, and gets no pre-delay, a 1000 Hz low cut and width 0.
                s.revPredelay = combination % 2 == 0 ? 0.0f : 200.0f;
                s.revLowCut = combination % 3 == 0 ? 1000.0f : 20.0f;
                s.revWidth = combination % 4 < 2 ? 1.0f : 0.0f;
                checkBounded (fs, s, 8);
                ++combination;
            }
}

// The long form: 60 s at every combination of extremes. About a minute of CPU; run it with
// --gtest_also_run_disabled_tests --gtest_filter='*LongRun*'.
TEST (ReverbEffect, DISABLED_LongRunEveryExtremeStaysBounded)
{
    // The loops give 4 x 2^5 = 128 combinations, a little over two hours of audio.
    constexpr double fs = 48000.0;
    for (int32_t type = 0; type < 4; ++type)
        for (float size : { 0.0f, 1.0f })
            for (float decay : { 0.2f, 10.0f })
                for (float damp : { 0.0f, 1.0f })
                    for (float lowCut : { 20.0f, 1000.0f })
                        for (float predelay : { 0.0f, 200.0f })
                        {
                            SCOPED_TRACE (std::string (typeName (type)) + " size " + std::to_string (size) + " decay "
                                          + std::to_string (decay) + " damping " + std::to_string (damp) + " low cut "
                                          + std::to_string (lowCut) + " pre-delay " + std::to_string (predelay));
                            auto s = plainReverb (type, decay, size);
                            s.revDamp = damp;
                            s.revLowCut = lowCut;
                            s.revPredelay = predelay;
                            checkBounded (fs, s, 60);
                        }
}

TEST (ReverbEffect, TailSurvivesSwitchingOffAndOn)
{
    // While switched off the engine stops calling process but keeps updating the
    // settings; neither may clear the tail.
    constexpr double fs = 48000.0;
    const auto s = plainReverb (ReverbEffect::hall);
    auto off = s;
    off.revOn = false;
    const auto in = impulse (24000);
    // The uninterrupted reference. It is rendered in 512-sample blocks and the other run in blocks
    // of 4000 and 20000, so the exact match below also requires the output not to depend on block
    // size.
    const auto straight = renderFresh (fs, s, in);

    ReverbEffect reverb;
    reverb.update (s);
    reverb.prepare (fs);
    auto x = in;
    reverb.process (x.left.data(), x.right.data(), 4000);
    reverb.update (off);
    reverb.update (s);
    reverb.process (x.left.data() + 4000, x.right.data() + 4000, 20000);
    EXPECT_EQ (x.left, straight.left);
    // Ensures that the matching outputs still hold a tail after 0.25 s and are not both silent.
    EXPECT_GT (test::rms (x.left, 12000), 1.0e-3);
}

TEST (ReverbEffect, SmallRoomNetworkAt48k)
{
    ReverbEffect reverb;
    reverb.update (plainReverb (ReverbEffect::room, 2.0f, 0.0f));
    reverb.prepare (48000.0);
    const auto& net = reverb.network();
    // Line lengths are fractional and compared with a tolerance, while the diffuser lengths below
    // are whole samples and must match exactly.
    const float expectedLines[] = { 249.5f, 311.6f, 345.2f, 367.1f, 445.2f, 503.2f, 568.7f, 614.0f };
    for (int k = 0; k < ReverbEffect::numLines; ++k)
        EXPECT_NEAR (net.lineSamples[(size_t) k], expectedLines[k], 0.1f) << "line " << k;
    const int expectedDiffusers[] = { 99, 76, 268, 196 };
    for (int a = 0; a < ReverbEffect::numDiffusers; ++a)
        EXPECT_EQ (net.diffuserSamples[(size_t) a], expectedDiffusers[a]) << "diffuser " << a;
}

} // namespace
} // namespace merw
