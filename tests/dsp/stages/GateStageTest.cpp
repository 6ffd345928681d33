#include "stages/GateStage.h"
#include "common/FastMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace merw
{
namespace
{

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

int samplesOf (double ms, double fs) { return (int) std::lround (ms * 0.001 * fs); }

EngineSettings gateSettings (float thresholdDb, float rangeDb, float attackMs, float holdMs, float releaseMs)
{
    EngineSettings s;
    s.gateOn = true;
    s.gateThreshold = thresholdDb;
    s.gateRange = rangeDb;
    s.gateAttack = attackMs;
    s.gateHold = holdMs;
    s.gateRelease = releaseMs;
    s.breath = 0.0f;
    return s;
}

// A 1 kHz sine whose peak level steps through the given (duration ms, peak dB)
// segments with continuous phase. The gate's detector follows the peak, so the
// peak level is the level the gate compares with its threshold.
std::vector<float> toneSteps (double fs, const std::vector<std::pair<double, float>>& segments)
{
    std::vector<float> x;
    for (const auto& [ms, peakDb] : segments)
    {
        const int n = samplesOf (ms, fs);
        const float a = std::pow (10.0f, peakDb / 20.0f);
        for (int i = 0; i < n; ++i)
            x.push_back (a * (float) std::sin (2.0 * pi * 1000.0 * (double) x.size() / fs));
    }
    return x;
}

struct GateOutput
{
    std::vector<float> left, right;
    std::vector<float> reduction;   // per sample: the meter of the block the sample was in
    std::vector<uint8_t> breathOn;  // likewise for the breath flag
};

// Runs a mono input (on both channels) through the gate in 64-sample blocks.
GateOutput render (GateStage& gate, const std::vector<float>& input, const uint8_t* flags = nullptr)
{
    GateOutput out { input, input, std::vector<float> (input.size()), std::vector<uint8_t> (input.size()) };
    for (int start = 0; start < (int) input.size();)
    {
        const int n = std::min (64, (int) input.size() - start);
        gate.process (out.left.data() + start, out.right.data() + start, n, flags != nullptr ? flags + start : nullptr);
        std::fill_n (out.reduction.begin() + start, n, gate.reduction);
        std::fill_n (out.breathOn.begin() + start, n, (uint8_t) gate.breathActive);
        start += n;
    }
    return out;
}

GateOutput renderFresh (double fs, const EngineSettings& s, const std::vector<float>& input, const uint8_t* flags = nullptr)
{
    GateStage gate;
    gate.prepare (fs);
    gate.update (s);
    return render (gate, input, flags);
}

// Applied gain in dB over [from, to): output RMS over input RMS.
double gainDb (const std::vector<float>& in, const std::vector<float>& out, int from, int to)
{
    return test::toDb (test::rms (out, (size_t) from, (size_t) to) / test::rms (in, (size_t) from, (size_t) to));
}

// Gain in dB at each sample where the input is large enough to read it; NaN elsewhere.
std::vector<double> gainTrack (const std::vector<float>& in, const std::vector<float>& out, float minimum)
{
    std::vector<double> g (in.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs (in[i]) >= minimum)
            g[i] = test::toDb (std::abs ((double) out[i] / in[i]));
    return g;
}

// First sample at or after `from` that the gate changed.
int firstChanged (const std::vector<float>& in, const std::vector<float>& out, int from)
{
    for (int i = from; i < (int) in.size(); ++i)
        if (out[(size_t) i] != in[(size_t) i])
            return i;
    return -1;
}

//==============================================================================
TEST (GateStage, ClosedGateAtFullRangeIsExactSilence)
{
    // Threshold -40, hold 50 ms, release 100 ms; the tone drops from -20 to -60 dB at 300 ms.
    for (const double fs : rates)
        for (const float rangeDb : { -80.0f, -60.0f })
        {
            SCOPED_TRACE ("fs " + std::to_string (fs) + ", range " + std::to_string (rangeDb));
            const auto in = toneSteps (fs, { { 300.0, -20.0f }, { 700.0, -60.0f } });
            const auto out = renderFresh (fs, gateSettings (-40.0f, rangeDb, 1.0f, 50.0f, 100.0f), in);
            const int drop = samplesOf (300.0, fs);

            // Open: the loud part passes unchanged (after the first millisecond, where
            // the detector is still rising from reset).
            for (int i = samplesOf (1.0, fs); i < drop; ++i)
                ASSERT_EQ (out.left[(size_t) i], in[(size_t) i]) << i;

            // Level fall below -44 dB (about 69 ms), 50 ms hold, 100 ms release.
            const int closed = drop + samplesOf (230.0, fs);
            if (rangeDb <= -80.0f)
            {
                int lastSound = drop;
                for (int i = drop; i < (int) in.size(); ++i)
                    if (out.left[(size_t) i] != 0.0f || out.right[(size_t) i] != 0.0f)
                        lastSound = i;
                EXPECT_LT (lastSound, closed);
                EXPECT_GT (lastSound, drop + samplesOf (200.0, fs)); // hold and release came first
                RecordProperty ("msToSilence", std::to_string ((lastSound + 1 - drop) * 1000.0 / fs));
                EXPECT_EQ (out.reduction.back(), 120.0f);
            }
            else
            {
                EXPECT_NEAR (gainDb (in, out.left, closed, (int) in.size()), -60.0, 0.01);
                EXPECT_NEAR (out.reduction.back(), 60.0f, 0.01f);
            }
        }
}

TEST (GateStage, FourDecibelHysteresisBand)
{
    // Threshold -40 dB: the gate opens above -40 and closes below -44. A level held
    // in between changes nothing, whichever state the gate is in.
    struct Case
    {
        const char* name;
        float startDb, hoverDb;
        bool openWhileHovering;
    };
    for (const auto& c : { Case { "open, hover at -42", -20.0f, -42.0f, true },
                           Case { "open, hover at -43.5", -20.0f, -43.5f, true },
                           Case { "open, dip to -45", -20.0f, -45.0f, false },
                           Case { "closed, rise to -42", -60.0f, -42.0f, false },
                           Case { "closed, rise to -40.5", -60.0f, -40.5f, false },
                           Case { "closed, rise to -39", -60.0f, -39.0f, true } })
        for (const double fs : rates)
        {
            SCOPED_TRACE (std::string (c.name) + ", fs " + std::to_string (fs));
            const auto in = toneSteps (fs, { { 400.0, c.startDb }, { 800.0, c.hoverDb } });
            const auto out = renderFresh (fs, gateSettings (-40.0f, -30.0f, 1.0f, 100.0f, 100.0f), in);
            const int from = samplesOf (800.0, fs), to = (int) in.size();
            if (c.openWhileHovering)
                EXPECT_EQ (firstChanged (in, out.left, from), -1);
            else
                EXPECT_NEAR (gainDb (in, out.left, from, to), -30.0, 0.01);
        }
}

TEST (GateStage, HoldDelaysClosingAndIsNotConsumedBetweenLevels)
{
    // The moment the gate starts closing after the level falls to -60 dB, with a
    // hold of 0 and 120 ms, once directly from -20 dB and once after a second
    // spent between the two levels (-42 dB). The hold adds exactly its length in
    // both cases; if the in-between level had used it up, the second would not.
    for (const double fs : rates)
        for (const float hoverDb : { -20.0f, -42.0f })
        {
            SCOPED_TRACE ("fs " + std::to_string (fs) + ", before the drop " + std::to_string (hoverDb));
            const auto in = toneSteps (fs, { { 200.0, -20.0f }, { 1000.0, hoverDb }, { 500.0, -60.0f } });
            const int drop = samplesOf (1200.0, fs);
            int onset[2] {};
            for (int k = 0; k < 2; ++k)
            {
                const auto out = renderFresh (fs, gateSettings (-40.0f, -30.0f, 1.0f, k == 0 ? 0.0f : 120.0f, 100.0f), in);
                EXPECT_EQ (firstChanged (in, out.left, samplesOf (1.0, fs)), firstChanged (in, out.left, drop));
                onset[k] = firstChanged (in, out.left, drop);
                ASSERT_GT (onset[k], 0);
            }
            EXPECT_NEAR ((onset[1] - onset[0]) * 1000.0 / fs, 120.0, 1.5 * 1000.0 / fs);
            EXPECT_LT ((onset[0] - drop) * 1000.0 / fs, 80.0); // hold 0: closing starts with the level fall
        }
}

TEST (GateStage, RampsTravelTheRangeInTheAttackAndReleaseTimes)
{
    // Range -30 dB, release 200 ms, attack 10 ms: the gain ramps linearly in dB,
    // so 28 of the 30 dB take 28/30 of each time.
    for (const double fs : rates)
    {
        SCOPED_TRACE ("fs " + std::to_string (fs));
        const auto in = toneSteps (fs, { { 200.0, -20.0f }, { 600.0, -60.0f }, { 200.0, -20.0f } });
        const auto out = renderFresh (fs, gateSettings (-40.0f, -30.0f, 10.0f, 0.0f, 200.0f), in);
        const auto g = gainTrack (in, out.left, 0.3f * std::pow (10.0f, -60.0f / 20.0f));

        auto crossing = [&] (int from, auto&& beyond) {
            for (int i = from; i < (int) g.size(); ++i)
                if (! std::isnan (g[(size_t) i]) && beyond (g[(size_t) i]))
                    return i;
            return -1;
        };
        const int fallStart = crossing (samplesOf (200.0, fs), [] (double d) { return d < -1.0; });
        const int fallEnd = crossing (fallStart, [] (double d) { return d < -29.0; });
        const int riseStart = crossing (samplesOf (800.0, fs), [] (double d) { return d > -29.0; });
        const int riseEnd = crossing (riseStart, [] (double d) { return d > -1.0; });
        EXPECT_NEAR ((fallEnd - fallStart) * 1000.0 / fs, 200.0 * 28.0 / 30.0, 0.3);
        EXPECT_NEAR ((riseEnd - riseStart) * 1000.0 / fs, 10.0 * 28.0 / 30.0, 0.3);
    }
}

TEST (GateStage, SwitchingTheGateOffWhileClosedRampsBackAtTheOpeningRate)
{
    const double fs = 48000.0;
    const auto in = toneSteps (fs, { { 100.0, -20.0f }, { 1000.0, -60.0f } });
    GateStage gate;
    gate.prepare (fs);
    auto s = gateSettings (-40.0f, -30.0f, 20.0f, 0.0f, 50.0f);
    gate.update (s);
    const int switchAt = samplesOf (700.0, fs);
    auto first = render (gate, std::vector<float> (in.begin(), in.begin() + switchAt));
    s.gateOn = false;
    gate.update (s);
    auto second = render (gate, std::vector<float> (in.begin() + switchAt, in.end()));

    std::vector<float> out = first.left;
    out.insert (out.end(), second.left.begin(), second.left.end());
    EXPECT_NEAR (gainDb (in, out, switchAt - samplesOf (50.0, fs), switchAt), -30.0, 0.01);
    // 30 dB at the 20 ms attack rate: unchanged again after 20 ms, and no sudden step.
    EXPECT_EQ (firstChanged (in, out, switchAt + samplesOf (20.0, fs) + 1), -1);
    const auto g = gainTrack (in, out, 0.3f * std::pow (10.0f, -60.0f / 20.0f));
    double previous = -30.0, largestRise = 0.0;
    for (int i = switchAt; i < (int) g.size(); ++i)
        if (! std::isnan (g[(size_t) i]))
        {
            largestRise = std::max (largestRise, g[(size_t) i] - previous);
            previous = g[(size_t) i];
        }
    EXPECT_LT (largestRise, 0.5); // 0.031 dB a sample, read every few samples; a jump would be 30 dB
    EXPECT_GT (largestRise, 0.0);
}

//==============================================================================
// Breath control. A voiced phrase (harmonic tone, flagged voiced), then 300 ms of
// an unvoiced passage (flagged unvoiced), then voiced singing again.

// Noise shaped by two biquad sections.
std::vector<float> shapedNoise (int n, uint32_t seed, Biquad a, Biquad b)
{
    auto x = test::noise (n, seed);
    for (auto& v : x)
        v = b.process (a.process (v));
    return x;
}

enum class Unvoiced
{
    breath,  // noise between 300 Hz and 2.5 kHz
    sibilant // noise above 6 kHz
};

struct BreathScene
{
    std::vector<float> audio;
    std::vector<uint8_t> flags;
    int unvoicedStart = 0, unvoicedEnd = 0;
};

// The unvoiced passage's RMS sits relDb below (or above) the voiced tone's RMS.
BreathScene breathScene (double fs, Unvoiced kind, float relDb)
{
    const int voiced1 = samplesOf (400.0, fs), unvoiced = samplesOf (300.0, fs), voiced2 = samplesOf (250.0, fs);
    BreathScene s;
    for (int i = 0; i < voiced1 + unvoiced + voiced2; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (2.0 * pi * 200.0 * h * i / fs) / h;
        s.audio.push_back ((float) (0.1 * v));
    }
    const double toneRms = test::rms (s.audio);

    Biquad a, b;
    if (kind == Unvoiced::breath)
    {
        a.setHighPass (fs, 300.0, 0.70710678);
        b.setLowPass (fs, 2500.0, 0.70710678);
    }
    else
    {
        a.setHighPass (fs, 6000.0, 0.5411961);
        b.setHighPass (fs, 6000.0, 1.30656296);
    }
    auto noise = shapedNoise (unvoiced, 4242, a, b);
    const double scale = toneRms * std::pow (10.0, relDb / 20.0) / test::rms (noise);
    s.unvoicedStart = voiced1;
    s.unvoicedEnd = voiced1 + unvoiced;
    for (int i = 0; i < unvoiced; ++i)
        s.audio[(size_t) (voiced1 + i)] = (float) (scale * noise[(size_t) i]);
    s.flags.assign (s.audio.size(), 1);
    std::fill (s.flags.begin() + s.unvoicedStart, s.flags.begin() + s.unvoicedEnd, 0);
    return s;
}

TEST (GateStage, BreathControlLowersBreathsAndLeavesEverythingElse)
{
    struct Case
    {
        const char* name;
        float breathDb, sensPercent;
        Unvoiced kind;
        float relDb;
        bool flagsGiven;
        double expectedDb; // applied gain over the settled part of the unvoiced passage
        bool settledOnly = false; // untouched once settled, rather than throughout
    };
    // Sensitivity 50 %: an unvoiced passage counts as breath when it is more than
    // 18 dB under the voiced reference (6 dB at 100 %).
    for (const auto& c : { Case { "breath 24 dB under the voice", -12.0f, 50.0f, Unvoiced::breath, -24.0f, true, -12.0 },
                           Case { "deeper setting", -20.0f, 50.0f, Unvoiced::breath, -24.0f, true, -20.0 },
                           Case { "breath within the margin", -12.0f, 50.0f, Unvoiced::breath, -12.0f, true, 0.0 },
                           Case { "high sensitivity, same breath", -12.0f, 100.0f, Unvoiced::breath, -12.0f, true, -12.0 },
                           Case { "sibilant 24 dB under the voice", -12.0f, 50.0f, Unvoiced::sibilant, -24.0f, true, 0.0 },
                           Case { "sibilant, high sensitivity", -12.0f, 100.0f, Unvoiced::sibilant, -12.0f, true, 0.0 },
                           // The 8 ms power takes about 100 ms to fall from the voice to
                           // below -80 dB and briefly counts as breath on its way down;
                           // once it is down, the silence is left to the gate.
                           Case { "noise below -80 dB", -12.0f, 100.0f, Unvoiced::breath, -70.0f, true, 0.0, true },
                           Case { "breath control at 0 dB", 0.0f, 50.0f, Unvoiced::breath, -24.0f, true, 0.0 },
                           Case { "breath control at -0.05 dB", -0.05f, 50.0f, Unvoiced::breath, -24.0f, true, 0.0 },
                           Case { "no voiced flags", -12.0f, 50.0f, Unvoiced::breath, -24.0f, false, 0.0 } })
        for (const double fs : rates)
        {
            SCOPED_TRACE (std::string (c.name) + ", fs " + std::to_string (fs));
            const auto scene = breathScene (fs, c.kind, c.relDb);
            EngineSettings s; // gate off: breath control works on its own
            s.breath = c.breathDb;
            s.breathSens = c.sensPercent;
            const auto out = renderFresh (fs, s, scene.audio, c.flagsGiven ? scene.flags.data() : nullptr);

            // Detected about 90 ms in (the 8 ms power falls, then 40 ms of run), then 15 ms smoothing.
            const int settled = scene.unvoicedStart + samplesOf (200.0, fs);
            const int middle = (settled + scene.unvoicedEnd) / 2;
            if (c.expectedDb < 0.0)
            {
                EXPECT_NEAR (gainDb (scene.audio, out.left, settled, scene.unvoicedEnd), c.expectedDb, 0.1);
                EXPECT_NEAR (out.reduction[(size_t) middle], -c.expectedDb, 0.1);
                EXPECT_TRUE (out.breathOn[(size_t) middle]);
                // Released once singing resumes (25 ms smoothing).
                EXPECT_GT (gainDb (scene.audio, out.left, scene.unvoicedEnd + samplesOf (200.0, fs), (int) scene.audio.size()), -0.02);
            }
            else if (c.settledOnly)
            {
                EXPECT_GT (gainDb (scene.audio, out.left, middle, scene.unvoicedEnd), -0.05);
                EXPECT_FALSE (out.breathOn[(size_t) middle]);
            }
            else
            {
                EXPECT_EQ (firstChanged (scene.audio, out.left, 0), -1);
                EXPECT_EQ (std::count (out.breathOn.begin(), out.breathOn.end(), 1), 0);
                EXPECT_EQ (out.reduction[(size_t) middle], 0.0f);
            }
        }
}

TEST (GateStage, GateAndBreathReductionsMultiply)
{
    // Gate range -10 dB closing on the breath (threshold -20 dB, the breath peaks
    // near -34 dB, the tone near -15 dB) and breath
    // control at -12 dB: the passage is lowered by 22 dB and the meter shows 22.
    const double fs = 48000.0;
    const auto scene = breathScene (fs, Unvoiced::breath, -24.0f);
    auto s = gateSettings (-20.0f, -10.0f, 1.0f, 0.0f, 20.0f);
    s.breath = -12.0f;
    const auto out = renderFresh (fs, s, scene.audio, scene.flags.data());
    const int settled = scene.unvoicedStart + samplesOf (200.0, fs);
    EXPECT_NEAR (gainDb (scene.audio, out.left, settled, scene.unvoicedEnd), -22.0, 0.1);
    EXPECT_NEAR (out.reduction[(size_t) (settled + 1000)], 22.0f, 0.1f);
}

} // namespace
} // namespace merw
