// The four harmony voices: their notes in the three modes measured on the
// output, pan law, humanize, switching, and what the pitch frames report.

#include "pitch/HarmonyNotes.h"
#include "support/PitchTestRender.h"
#include "support/PitchMeasure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace merw;
using namespace merw::test;

namespace
{
constexpr double fs = 48000.0;

std::vector<float> sung (double note, double seconds)
{
    const auto n = (int) (seconds * fs);
    return renderVoice (toneTrack (midiToHz (note), n, fs), std::vector<float> ((size_t) n, 0.3f), fs, Timbre::vowel());
}

// Tune on at retune speed 0 in the given key and scale; harmonies on, humanize 0,
// only voice `voice` (0-3) switched on with the given interval.
EngineSettings harmonySettings (int key, int scale, int mode, int voice, int interval)
{
    EngineSettings s;
    s.tuneOn = true;
    s.tuneKey = key;
    s.tuneScale = scale;
    s.tuneSpeed = 0.0f;
    s.tuneTolerance = 0.0f;
    s.harmOn = true;
    s.harmMode = mode;
    s.harmHumanize = 0.0f;
    s.harmLevel = 0.0f;
    s.voices[(size_t) voice].on = true;
    s.voices[(size_t) voice].interval = interval;
    return s;
}

// Measured note of a rendered harmony bus (left side) from 0.3 s on.
double measuredNote (const std::vector<float>& bus, double expectedNote)
{
    const double hz = midiToHz (expectedNote);
    const double f = measureFrequency (bus, (size_t) (0.3 * fs), bus.size(), fs, hz / 1.3, hz * 1.3);
    return f > 0.0 ? hzToMidi (f) : 0.0;
}
} // namespace

TEST (HarmonyVoices, ScaleAndSemitoneIntervalsOnTheOutput)
{
    // Each voice rendered alone, humanize 0: within 5 cents of its note.
    struct Case
    {
        const char* what;
        int key, scale, mode, voice, interval;
        double sungNote, transpose, expectedNote;
    };
    const Case cases[] = {
        { "C major, E +2 gives G", 0, 1, 0, 0, 2, 64.0, 0.0, 67.0 },
        { "C major, E -3 gives B", 0, 1, 0, 1, -3, 64.0, 0.0, 59.0 },
        { "C major, E +7 gives the octave", 0, 1, 0, 2, 7, 64.0, 0.0, 76.0 },
        { "C minor pentatonic, C +1 gives Eb", 0, 6, 0, 3, 1, 60.0, 0.0, 63.0 },
        { "C major, a flat E is corrected first", 0, 1, 0, 0, 2, 63.7, 0.0, 67.0 },
        { "Semitones +4 over the transposed lead", 0, 0, 1, 1, 4, 57.2, 12.0, 73.0 },
        { "interval 0: unison with the tuned lead", 0, 1, 1, 0, 0, 64.3, 0.0, 64.0 },
    };
    for (const auto& c : cases)
    {
        auto s = harmonySettings (c.key, c.scale, c.mode, c.voice, c.interval);
        s.transpose = (float) c.transpose;
        const auto r = renderPitch (sung (c.sungNote, 0.7), fs, false, s);
        EXPECT_NEAR (measuredNote (r.left, c.expectedNote), c.expectedNote, 0.05) << c.what;
    }
}

TEST (HarmonyVoices, MidiChordVoicesSingTheHeldNotes)
{
    // C4 E4 G4 held, a sung A detuned by 30 cents: voices 1-3 sing exactly 60, 64, 67;
    // voice 4 has no note and stays silent.
    const auto x = sung (57.3, 0.7);
    const double expected[] = { 60.0, 64.0, 67.0 };
    for (int voice = 0; voice < 4; ++voice)
    {
        const auto s = harmonySettings (0, 1, 2, voice, 0);
        const auto r = renderPitch (x, fs, false, s, { 512 }, {}, notesHeld ({ 67, 60, 64 }));
        if (voice == 3)
        {
            EXPECT_EQ (peak (r.left), 0.0f);
            EXPECT_EQ (peak (r.right), 0.0f);
            continue;
        }
        EXPECT_NEAR (measuredNote (r.left, expected[voice]), expected[voice], 0.05) << "voice " << voice + 1;
    }
}

TEST (HarmonyVoices, DecisionsPerMark)
{
    PitchSettings s;
    s.harmOn = true;
    s.harmMode = 2;
    for (auto& v : s.voices)
        v.on = true;
    s.voices[1].on = false;

    PitchMark mark;
    mark.voiced = true;
    mark.note = 57.3f;
    mark.correction = -0.3f;
    decideHarmony (mark, 57, s, notesHeld ({ 48, 52, 55, 60, 64 }));
    // The lowest four held notes; voice 2 is off.
    EXPECT_TRUE (mark.harmonyActive[0]);
    EXPECT_FALSE (mark.harmonyActive[1]);
    EXPECT_NEAR (mark.note + mark.harmonyOffset[0], 48.0f, 1e-5f);
    EXPECT_NEAR (mark.note + mark.harmonyOffset[2], 55.0f, 1e-5f);
    EXPECT_NEAR (mark.note + mark.harmonyOffset[3], 60.0f, 1e-5f);

    // Scale mode follows the tuned lead: offset = scale steps + correction.
    s.harmMode = 0;
    s.tuneKey = 9;
    s.tuneScale = 2; // A minor
    s.voices[0].interval = 2;
    s.voices[2].interval = -14;
    PitchMark scaleMark = mark;
    decideHarmony (scaleMark, 57, s, {});
    EXPECT_NEAR (scaleMark.note + scaleMark.harmonyOffset[0], 60.0f, 1e-5f) << "A + 2 steps = C";
    EXPECT_NEAR (scaleMark.note + scaleMark.harmonyOffset[2], 33.0f, 1e-5f) << "two octaves down";

    // harmOn off: nothing sings.
    s.harmOn = false;
    PitchMark silent = mark;
    silent.harmonyActive = {};
    decideHarmony (silent, 57, s, {});
    EXPECT_EQ (silent.harmonyActive, (std::array<bool, 4> {}));
}

TEST (HarmonyVoices, ConstantPowerPanAndLevels)
{
    const auto x = sung (62.0, 0.6);
    auto render = [&] (float pan, float voiceLevel, float harmLevel) {
        auto s = harmonySettings (0, 0, 1, 0, 3);
        s.voices[0].pan = pan;
        s.voices[0].level = voiceLevel;
        s.harmLevel = harmLevel;
        return renderPitch (x, fs, false, s);
    };
    const auto from = (size_t) (0.3 * fs);
    const auto left = render (-1.0f, 0.0f, 0.0f);
    const auto centre = render (0.0f, 0.0f, 0.0f);
    const auto right = render (1.0f, 0.0f, 0.0f);
    const auto quieter = render (0.0f, -6.0f, -3.0f);
    const double full = rms (left.left, from);

    EXPECT_LT (peak (left.right, from), 1e-7f) << "pan -1: silent on the right";
    EXPECT_LT (peak (right.left, from), 1e-7f) << "pan +1: silent on the left";
    EXPECT_NEAR (toDb (rms (right.right, from) / full), 0.0, 0.01);
    EXPECT_NEAR (toDb (rms (centre.left, from) / full), -3.01, 0.1) << "pan 0: -3 dB each side";
    EXPECT_NEAR (toDb (rms (centre.right, from) / full), -3.01, 0.1);
    EXPECT_NEAR (toDb (rms (quieter.left, from) / rms (centre.left, from)), -9.0, 0.05) << "voice and harmony levels add";
}

TEST (HarmonyVoices, HumanizeZeroStartsWithTheLeadAndDoesNotDrift)
{
    // Unison at humanize 0 is the tuned lead itself (same analysis time, no drift), at
    // the pan gain; humanize 1 lags it by 4 ... 22 ms and lets it drift by at most 14 cents.
    const auto x = sung (60.4, 1.2);
    for (const float humanize : { 0.0f, 1.0f })
    {
        auto s = harmonySettings (0, 0, 1, 0, 0);
        s.harmHumanize = humanize;
        const auto r = renderPitch (x, fs, false, s);
        const auto from = (size_t) (0.4 * fs);
        const float gain = (float) std::cos (pi / 4.0);
        double worst = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            worst = std::max (worst, (double) std::abs (r.left[i] - gain * r.tuned[i]));
        if (humanize == 0.0f)
        {
            EXPECT_LT (worst, 1e-4 * peak (r.tuned, from)) << "humanize 0: the lead, at the pan gain";
            continue;
        }
        EXPECT_GT (worst, 0.01 * peak (r.tuned, from)) << "humanize 1 changes the voice";
        double largestDrift = 0.0;
        for (size_t start = from; start + 4800 <= x.size(); start += 4800)
        {
            const double f = measureFrequency (r.left, start, start + 4800, fs, 200.0, 330.0);
            largestDrift = std::max (largestDrift, std::abs (centsBetween (f, midiToHz (60.0))));
        }
        EXPECT_GT (largestDrift, 1.0) << "the pitch drifts";
        EXPECT_LT (largestDrift, 14.5) << "by at most 14 cents";
    }
}

TEST (HarmonyVoices, HumanizeLagsVoicesByTheirTimingOffset)
{
    // A voice with 7 Hz tremolo, unison harmony: the harmony's level contour (10 ms
    // windows) trails the lead's by the voice's timing offset: none at humanize 0; at
    // humanize 1, voice 1 from 4 ms and voice 4 from 22 ms, each plus up to 18 ms.
    const auto n = (int) (1.2 * fs);
    std::vector<float> amplitude ((size_t) n);
    for (int i = 0; i < n; ++i)
        amplitude[(size_t) i] = 0.3f * (float) (0.6 + 0.4 * std::sin (twoPi * 7.0 * i / fs));
    const auto x = renderVoice (toneTrack (220.0, n, fs), amplitude, fs, Timbre::vowel());

    auto contourLagMs = [] (const PitchRender& r, size_t from, size_t to) {
        // Level contours in 10 ms windows, 1 ms apart; the lag in whole milliseconds.
        auto contour = [&] (const std::vector<float>& y) {
            std::vector<double> c;
            for (size_t i = from; i + 480 <= to; i += 48)
                c.push_back (rms (y, i, i + 480));
            return c;
        };
        const auto lead = contour (r.tuned), harmony = contour (r.left);
        double bestScore = -1.0;
        int bestLag = -1;
        for (int lag = 0; lag <= 50; ++lag)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (size_t k = 0; k + 50 < lead.size(); ++k)
            {
                const double a = lead[k], b = harmony[k + (size_t) lag];
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }
            const double score = ab / std::sqrt (aa * bb);
            if (score > bestScore)
            {
                bestScore = score;
                bestLag = lag;
            }
        }
        return (double) bestLag;
    };
    for (const float humanize : { 0.0f, 1.0f })
        for (const int voice : { 0, 3 })
        {
            auto s = harmonySettings (0, 0, 1, voice, 0);
            s.harmHumanize = humanize;
            const auto r = renderPitch (x, fs, false, s);
            const double lagMs = contourLagMs (r, (size_t) (0.3 * fs), x.size() - 4800);
            const double minimumMs = humanize * (4.0 + 6.0 * voice);
            EXPECT_GE (lagMs, minimumMs - 1.0) << "humanize " << humanize << ", voice " << voice + 1;
            EXPECT_LE (lagMs, minimumMs + 18.0 * humanize + 1.0) << "humanize " << humanize << ", voice " << voice + 1;
        }
}

TEST (HarmonyVoices, SwitchingOnFadesInAndOffStopsAtOnce)
{
    const auto x = sung (62.0, 1.0);
    auto off = harmonySettings (0, 0, 1, 0, 5);
    off.voices[0].on = false;
    auto on = off;
    on.voices[0].on = true;
    const auto switchOn = (size_t) (0.3 * fs), switchOff = (size_t) (0.7 * fs);
    const auto r = renderPitch (x, fs, false, off, { 480 }, { { switchOn, on }, { switchOff, off } });

    EXPECT_EQ (peak (r.left, 0, switchOn), 0.0f);
    // Fades in: no step larger than the voice's own once it sings.
    const float own = largestStep (r.left, switchOn + 4800, switchOff);
    EXPECT_LE (largestStep (r.left, switchOn, switchOn + 4800), own);
    EXPECT_GT (rms (r.left, switchOn + 2400, switchOff), 0.01);
    // Stops at once: nothing from the block where it was switched off.
    EXPECT_EQ (peak (r.left, switchOff), 0.0f);
    EXPECT_EQ (peak (r.right, switchOff), 0.0f);
}

TEST (HarmonyVoices, FramesCarryTheHarmonyNotes)
{
    auto s = harmonySettings (0, 1, 0, 0, 2);
    s.voices[2].on = true;
    s.voices[2].interval = -3;
    const auto r = renderPitch (sung (64.2, 0.5), fs, false, s);
    int voiced = 0;
    for (const auto& f : r.frames)
    {
        if (! f.voiced)
        {
            EXPECT_EQ (f.harmonyNotes, (std::array<float, 4> {}));
            continue;
        }
        ++voiced;
        EXPECT_NEAR (f.tunedNote, 64.0f, 1e-4f);
        EXPECT_NEAR (f.harmonyNotes[0], 67.0f, 1e-4f);
        EXPECT_EQ (f.harmonyNotes[1], 0.0f);
        EXPECT_NEAR (f.harmonyNotes[2], 59.0f, 1e-4f);
        EXPECT_EQ (f.harmonyNotes[3], 0.0f);
    }
    EXPECT_GT (voiced, 50);
}
