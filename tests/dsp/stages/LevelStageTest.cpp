#include "stages/LevelStage.h"
#include "common/FastMath.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace merw
{
namespace
{

constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

int samplesOf (double ms, double fs) { return (int) std::lround (ms * 0.001 * fs); }

EngineSettings levelSettings (float targetDb, float rangeDb, float speedMs)
{
    EngineSettings s;
    s.levelOn = true;
    s.levelTarget = targetDb;
    s.levelRange = rangeDb;
    s.levelSpeed = speedMs;
    return s;
}

// Loudness as the rider hears it: 150 Hz high-pass and +4 dB shelf above 2 kHz,
// then the mean square over [from, to) in dB.
double weightedLoudnessDb (const std::vector<float>& x, double fs, size_t from, size_t to)
{
    Biquad highPass, shelf;
    highPass.setHighPass (fs, 150.0, 0.70710678);
    shelf.setHighShelf (fs, 2000.0, 4.0, 1.0);
    double sum = 0.0;
    for (size_t i = 0; i < std::min (to, x.size()); ++i)
    {
        const double w = shelf.process (highPass.process (x[i]));
        if (i >= from)
            sum += w * w;
    }
    return 10.0 * std::log10 (sum / (double) (std::min (to, x.size()) - from) + 1.0e-30);
}

// A waveform repeated at `hz`: a sine, or a square wave (never near zero, so the
// gain can be read at every sample as output / input).
std::vector<float> wave (double fs, double hz, int n, bool square)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double s = std::sin (2.0 * pi * hz * (i + 0.25) / fs);
        x[(size_t) i] = square ? (s >= 0.0 ? 1.0f : -1.0f) : (float) s;
    }
    return x;
}

// Scales x so that its weighted loudness (measured over its second half) is loudnessDb.
std::vector<float> atLoudness (std::vector<float> x, double fs, double loudnessDb)
{
    const double now = weightedLoudnessDb (x, fs, x.size() / 2, x.size());
    const float g = (float) std::pow (10.0, (loudnessDb - now) / 20.0);
    for (auto& v : x)
        v *= g;
    return x;
}

// Renders a mono input on both channels in 64-sample blocks; returns the left output.
std::vector<float> render (LevelStage& stage, std::vector<float> x)
{
    auto right = x;
    test::processInBlocks (stage, x.data(), right.data(), (int) x.size(), { 64 });
    return x;
}

std::vector<float> renderFresh (double fs, const EngineSettings& s, const std::vector<float>& x)
{
    LevelStage stage;
    stage.prepare (fs);
    stage.update (s);
    return render (stage, x);
}

// Gain in dB at sample i (the input must not be near zero there).
double gainAt (const std::vector<float>& in, const std::vector<float>& out, size_t i)
{
    return test::toDb (std::abs ((double) out[i] / in[i]));
}

std::vector<float> join (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> x;
    for (const auto& p : parts)
        x.insert (x.end(), p.begin(), p.end());
    return x;
}

//==============================================================================
TEST (LevelStage, SettlesAtTheTargetLoudness)
{
    // Target -18 dB, range 18 dB: whatever the tone's level and pitch, the output's
    // weighted loudness ends at the target. Raw levels would differ: the weighting
    // hears a 200 Hz tone 1.2 dB quieter and a 4 kHz tone 3 dB louder than 1 kHz.
    struct Case
    {
        double hz;
        float rawRmsDb;
    };
    for (const double fs : rates)
        for (const auto& c : { Case { 1000.0, -30.0f }, Case { 1000.0, -6.0f }, Case { 200.0, -20.0f }, Case { 4000.0, -20.0f } })
        {
            SCOPED_TRACE (std::to_string (c.hz) + " Hz at " + std::to_string (c.rawRmsDb) + " dB, fs " + std::to_string (fs));
            auto in = wave (fs, c.hz, samplesOf (6000.0, fs), false);
            for (auto& v : in)
                v *= std::sqrt (2.0f) * std::pow (10.0f, c.rawRmsDb / 20.0f);
            const auto out = renderFresh (fs, levelSettings (-18.0f, 18.0f, 300.0f), in);
            EXPECT_NEAR (weightedLoudnessDb (out, fs, (size_t) samplesOf (5000.0, fs), out.size()), -18.0, 0.05);
        }
}

TEST (LevelStage, GainStaysWithinTheRange)
{
    struct Case
    {
        float relativeDb; // input loudness relative to the target
        float rangeDb;
        double expectedGainDb;
    };
    for (const double fs : rates)
        for (const auto& c : { Case { -10.0f, 6.0f, 6.0 }, Case { 12.0f, 6.0f, -6.0 }, Case { -4.0f, 6.0f, 4.0 },
                               Case { 3.0f, 18.0f, -3.0 }, Case { -10.0f, 0.0f, 0.0 } })
        {
            SCOPED_TRACE ("relative " + std::to_string (c.relativeDb) + ", range " + std::to_string (c.rangeDb)
                          + ", fs " + std::to_string (fs));
            const auto in = atLoudness (wave (fs, 1000.0, samplesOf (5000.0, fs), false), fs, -20.0 + c.relativeDb);
            const auto out = renderFresh (fs, levelSettings (-20.0f, c.rangeDb, 200.0f), in);
            const size_t from = (size_t) samplesOf (4000.0, fs);
            EXPECT_NEAR (test::toDb (test::rms (out, from) / test::rms (in, from)), c.expectedGainDb, 0.05);
            if (c.rangeDb == 0.0f)
            {
                EXPECT_EQ (out, in);
            }
        }
}

TEST (LevelStage, SpeedIsTheRiderTimeConstant)
{
    // A steady tone, then the target moves up 6 dB. The gain follows a one-pole
    // curve: over each further time constant the remaining distance shrinks by e,
    // so (g(2T) - g(T)) / (g(T) - g(0)) = 1/e, read from the audio itself.
    struct Case
    {
        float speedMs;
        double expectedMs;
    };
    for (const double fs : rates)
        for (const auto& c : { Case { 1.0f, 10.0 }, Case { 5.0f, 10.0 }, Case { 10.0f, 10.0 }, Case { 20.0f, 20.0 },
                               Case { 300.0f, 300.0 }, Case { 2000.0f, 2000.0 } })
        {
            SCOPED_TRACE ("speed " + std::to_string (c.speedMs) + " ms, fs " + std::to_string (fs));
            const int settle = samplesOf (3000.0, fs), span = samplesOf (c.expectedMs, fs);
            const auto in = atLoudness (wave (fs, 1000.0, settle + 3 * span, true), fs, -24.0);

            LevelStage stage;
            stage.prepare (fs);
            stage.update (levelSettings (-18.0f, 18.0f, c.speedMs));
            auto out = render (stage, std::vector<float> (in.begin(), in.begin() + settle));
            stage.update (levelSettings (-12.0f, 18.0f, c.speedMs));
            const auto rest = render (stage, std::vector<float> (in.begin() + settle, in.end()));
            out.insert (out.end(), rest.begin(), rest.end());

            const size_t s = (size_t) settle - 1;
            const double g0 = gainAt (in, out, s), g1 = gainAt (in, out, s + (size_t) span),
                         g2 = gainAt (in, out, s + 2 * (size_t) span);
            EXPECT_GT (g1 - g0, 0.5);
            EXPECT_NEAR ((g2 - g1) / (g1 - g0), std::exp (-1.0), 0.005);
        }
}

TEST (LevelStage, PausesHoldTheGain)
{
    // 4 s of a tone 5 dB under the target (the gain rises towards +5 dB), a 3 s
    // pause (a tone 50 dB under the target, or digital silence), then the vocal
    // returns 3 dB over the target. Through the pause the gain stays where it was,
    // the next phrase starts at that gain, and from there it only moves down.
    for (const double fs : rates)
        for (const bool silentPause : { false, true })
        {
            SCOPED_TRACE (std::string (silentPause ? "silent pause" : "quiet pause") + ", fs " + std::to_string (fs));
            const int phrase = samplesOf (4000.0, fs), pause = samplesOf (3000.0, fs), next = samplesOf (1500.0, fs);
            auto quiet = atLoudness (wave (fs, 1000.0, pause, true), fs, -70.0);
            if (silentPause)
                std::fill (quiet.begin(), quiet.end(), 0.0f);
            const auto in = join ({ atLoudness (wave (fs, 1000.0, phrase, true), fs, -25.0), quiet,
                                    atLoudness (wave (fs, 1000.0, next, true), fs, -17.0) });

            LevelStage stage;
            stage.prepare (fs);
            stage.update (levelSettings (-20.0f, 8.0f, 300.0f));
            const auto out = render (stage, in);

            const double before = gainAt (in, out, (size_t) phrase - 1);
            EXPECT_NEAR (before, 5.0, 0.05);
            double drift = 0.0;
            if (! silentPause)
                for (int i = phrase; i < phrase + pause; ++i)
                    drift = std::max (drift, std::abs (gainAt (in, out, (size_t) i) - before));
            EXPECT_LT (drift, 0.1);
            RecordProperty ("pauseDriftDb", std::to_string (drift));

            const size_t resume = (size_t) (phrase + pause);
            EXPECT_NEAR (gainAt (in, out, resume), before, 0.1);
            double highest = -100.0;
            for (size_t i = resume; i < out.size(); ++i)
                highest = std::max (highest, gainAt (in, out, i));
            EXPECT_LT (highest, before + 0.05);
            EXPECT_LT (gainAt (in, out, out.size() - 1), 0.0);
        }
}

} // namespace
} // namespace merw
