// The analysis side of the pitch engine: period detection, analysis marks,
// voiced flags and pitch frames, measured against synthetic voices of known pitch.

#include "support/PitchTestRender.h"
#include "support/PitchMeasure.h"

#include <gtest/gtest.h>

using namespace merw;
using namespace merw::test;

namespace
{
std::vector<float> steadyVoice (double hz, double seconds, double fs, const Timbre& timbre, float level = 0.3f,
                                double vibratoCents = 0.0)
{
    const auto n = (int) (seconds * fs);
    return renderVoice (toneTrack (hz, n, fs, vibratoCents), std::vector<float> ((size_t) n, level), fs, timbre);
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 1.0e9;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A phrase over three octaves with detuned notes, vibrato and breaths. Note and
// breath lengths are whole 20 ms frames, so every frame is either sung or not.
Melody testMelody (double fs, float breathLevel)
{
    const std::vector<MelodyNote> notes = {
        { 45.0, 0.40, 0.16 },       { 52.3, 0.36, 0.20, 30.0 }, { 57.0, 0.40, 0.12 }, { 64.4, 0.30, 0.16 },
        { 69.0, 0.40, 0.20, 40.0 }, { 76.0, 0.30, 0.10 },       { 81.2, 0.30, 0.16 }, { 62.0, 0.40, 0.20 },
        { 48.0, 0.40, 0.10 },       { 40.0, 0.40, 0.20 },       { 72.0, 0.50, 0.20 },
    };
    return renderMelody (notes, fs, Timbre::vowel(), 0.3f, breathLevel);
}
} // namespace

TEST (PitchTracker, SteadyNotesFrom80To1000HzWithinFiveCents)
{
    // Median and worst error of the voiced marks over the steady part (after 100 ms).
    for (const double fs : { 44100.0, 48000.0 })
        for (const bool sine : { true, false })
            for (const double hz : { 80.0, 110.0, 220.0, 440.0, 700.0, 1000.0 })
            {
                const auto x = steadyVoice (hz, 0.5, fs, sine ? Timbre::pureSine() : Timbre::vowel());
                const auto r = renderPitch (x, fs, false, EngineSettings {});
                std::vector<double> errors;
                int unvoiced = 0;
                for (const auto& m : r.marks)
                {
                    if (m.time < 0.1 * fs || m.time > 0.45 * fs)
                        continue;
                    if (! m.voiced)
                        ++unvoiced;
                    else
                        errors.push_back (std::abs (100.0 * (m.note - hzToMidi (hz))));
                }
                const auto what = ::testing::Message() << fs << " Hz rate, " << (sine ? "sine " : "vowel ") << hz << " Hz";
                EXPECT_EQ (unvoiced, 0) << what;
                EXPECT_LT (median (errors), 5.0) << what;
                EXPECT_LT (*std::max_element (errors.begin(), errors.end()), 10.0) << what;
            }
}

TEST (PitchTracker, FollowsVibrato)
{
    // 5.5 Hz vibrato of +-50 cents, compared with the sung pitch at each mark's time.
    const double fs = 48000.0;
    for (const double hz : { 110.0, 220.0, 440.0, 880.0 })
    {
        const auto n = (int) (0.8 * fs);
        const auto track = toneTrack (hz, n, fs, 50.0);
        const auto x = renderVoice (track, std::vector<float> ((size_t) n, 0.3f), fs, Timbre::vowel());
        const auto r = renderPitch (x, fs, false, EngineSettings {});
        std::vector<double> errors;
        for (const auto& m : r.marks)
            if (m.time > 0.1 * fs && m.time < 0.75 * fs && m.voiced)
                errors.push_back (std::abs (100.0 * (m.note - hzToMidi (track[(size_t) m.time]))));
        EXPECT_LT (median (errors), 5.0) << hz;
    }
}

TEST (PitchTracker, MelodyWithBreathsHasNoOctaveErrorsAndRightVoicing)
{
    // Voicing is judged on the per-sample flags, which trail the input by the latency,
    // over 20 ms frames; octave errors on every voiced mark inside a sung note.
    const double fs = 48000.0;
    for (const float breathLevel : { 0.01f, 0.05f })
    {
        const auto melody = testMelody (fs, breathLevel);
        const auto r = renderPitch (melody.signal, fs, false, EngineSettings {});

        int octaveErrors = 0, voicedMarks = 0;
        for (const auto& m : r.marks)
        {
            const auto t = (size_t) m.time;
            if (m.voiced && t < melody.truthHz.size() && melody.truthHz[t] > 0.0)
            {
                ++voicedMarks;
                octaveErrors += std::abs (m.note - hzToMidi (melody.truthHz[t])) > 6.0 ? 1 : 0;
            }
        }
        EXPECT_EQ (octaveErrors, 0) << "breath " << breathLevel;
        EXPECT_GT (voicedMarks, 1000);

        const auto frame = (size_t) (0.02 * fs);
        const auto m = (size_t) r.latency;
        int frames = 0, right = 0;
        for (size_t start = frame; start + frame + m <= melody.truthHz.size(); start += frame)
        {
            size_t sung = 0, flagged = 0;
            for (size_t i = start; i < start + frame; ++i)
            {
                sung += melody.truthHz[i] > 0.0 ? 1 : 0;
                flagged += r.flags[i + m];
            }
            ++frames;
            right += (2 * sung > frame) == (2 * flagged > frame) ? 1 : 0;
        }
        const double percent = 100.0 * right / frames;
        EXPECT_GE (percent, 98.0) << "breath " << breathLevel << ": " << right << " of " << frames << " frames";
        RecordProperty ("voicingPercent", std::to_string (percent));
    }
}

TEST (PitchTracker, QuietNoteAfterALoudOneIsTrackedAsPrecisely)
{
    // 40 dB down after a loud note: the running difference sums carry nothing of the
    // loud passage into the quiet one.
    const double fs = 48000.0;
    auto x = steadyVoice (330.0, 0.6, fs, Timbre::vowel(), 0.9f);
    const auto quiet = steadyVoice (123.0, 0.6, fs, Timbre::vowel(), 0.009f);
    x.insert (x.end(), quiet.begin(), quiet.end());
    const auto r = renderPitch (x, fs, false, EngineSettings {});
    std::vector<double> errors;
    int unvoiced = 0;
    for (const auto& m : r.marks)
    {
        if (m.time < 0.7 * fs || m.time > 1.15 * fs)
            continue;
        if (! m.voiced)
            ++unvoiced;
        else
            errors.push_back (std::abs (100.0 * (m.note - hzToMidi (123.0))));
    }
    EXPECT_EQ (unvoiced, 0);
    ASSERT_FALSE (errors.empty());
    EXPECT_LT (median (errors), 1.0);
    EXPECT_LT (*std::max_element (errors.begin(), errors.end()), 5.0);
}

TEST (PitchTracker, RangeLimitsAndQuietInput)
{
    const double fs = 48000.0;
    const auto sizes = PitchSizes::compute (fs, false);

    // Below 70 Hz and above 1100 Hz the true pitch is never reported.
    for (const double hz : { 50.0, 1500.0 })
    {
        const auto r = renderPitch (steadyVoice (hz, 0.4, fs, Timbre::pureSine()), fs, false, EngineSettings {});
        for (const auto& m : r.marks)
        {
            if (m.voiced)
            {
                ASSERT_GT (std::abs (m.note - hzToMidi (hz)), 0.5) << hz << " Hz reported at " << m.time;
            }
        }
    }

    // -60 dB: unvoiced marks only, 4 ms apart.
    const auto r = renderPitch (steadyVoice (220.0, 0.3, fs, Timbre::vowel(), 0.001f), fs, false, EngineSettings {});
    ASSERT_GT (r.marks.size(), 10u);
    for (size_t k = 1; k < r.marks.size(); ++k)
    {
        ASSERT_FALSE (r.marks[k].voiced);
        ASSERT_DOUBLE_EQ (r.marks[k].time - r.marks[k - 1].time, (double) sizes.unvoicedPeriod);
    }
}

TEST (PitchTracker, MarksFollowThePeriod)
{
    // 220 Hz at 44.1 kHz: marks about 200.45 samples apart with notes near 57.0, once
    // about 30 ms of input has arrived; marks made before that are unvoiced.
    const double fs = 44100.0;
    const auto r = renderPitch (steadyVoice (220.0, 0.3, fs, Timbre::pureSine()), fs, false, EngineSettings {});
    const int a = PitchSizes::compute (fs, false).analysisDelay;
    int voiced = 0;
    for (size_t k = 1; k < r.marks.size(); ++k)
    {
        const auto& m = r.marks[k - 1];
        if (m.time + a < 0.029 * fs)
        {
            EXPECT_FALSE (m.voiced) << m.time;
        }
        if (m.time > 0.06 * fs)
        {
            ASSERT_TRUE (m.voiced) << m.time;
            EXPECT_NEAR (r.marks[k].time - m.time, fs / 220.0, 0.01);
            EXPECT_NEAR (m.note, 57.0, 0.01);
            ++voiced;
        }
    }
    EXPECT_GT (voiced, 40);
}

TEST (PitchTracker, FirstMarkTimingPerMode)
{
    // Tracking mode marks at once; Mixing mode only after a + 1 samples.
    const double fs = 48000.0;
    for (const bool tracking : { false, true })
    {
        PitchEngine engine;
        engine.prepare (fs, tracking);
        const int a = engine.getSizes().analysisDelay;
        std::vector<float> x ((size_t) a + 2, 0.0f), out (x.size()), l (x.size()), r (x.size());
        engine.process (x.data(), out.data(), l.data(), r.data(), nullptr, 1, nullptr);
        EXPECT_EQ (engine.getMarks().count, tracking ? 1 : 0);
        if (! tracking)
        {
            engine.process (x.data(), out.data(), l.data(), r.data(), nullptr, a - 1, nullptr);
            EXPECT_EQ (engine.getMarks().count, 0);
            engine.process (x.data(), out.data(), l.data(), r.data(), nullptr, 1, nullptr);
            EXPECT_EQ (engine.getMarks().count, 1);
        }
    }
}

TEST (PitchTracker, VoicedFlagsTrailTheInputByTheLatency)
{
    // Silence, then a voice from 0.2 s: the flags rise about the latency later.
    const double fs = 48000.0;
    for (const bool tracking : { false, true })
    {
        auto x = steadyVoice (220.0, 0.6, fs, Timbre::vowel());
        std::fill (x.begin(), x.begin() + (long) (0.2 * fs), 0.0f);
        const auto r = renderPitch (x, fs, tracking, EngineSettings {});
        const auto first = (size_t) (std::find (r.flags.begin(), r.flags.end(), 1) - r.flags.begin());
        const double lagMs = 1000.0 * ((double) first - 0.2 * fs - r.latency) / fs;
        EXPECT_GT (lagMs, -5.0) << (tracking ? "tracking" : "mixing");
        EXPECT_LT (lagMs, tracking ? 40.0 : 15.0) << (tracking ? "tracking" : "mixing");
        EXPECT_EQ (std::count (r.flags.begin() + (long) first, r.flags.end(), 0), 0);
    }
}

TEST (PitchTracker, FramesAtLeastFiveMillisecondsApart)
{
    const double fs = 48000.0;
    EngineSettings s;
    s.tuneKey = 2;
    s.tuneScale = 1; // D major
    const auto x = steadyVoice (midiToHz (61.3), 0.5, fs, Timbre::vowel());
    const auto r = renderPitch (x, fs, false, s, { 64, 511, 512, 7 });
    ASSERT_GT (r.frames.size(), 50u);
    const auto spacing = (int64_t) (0.005 * fs);
    int voiced = 0;
    for (size_t k = 0; k < r.frames.size(); ++k)
    {
        const auto& f = r.frames[k];
        if (k > 0)
        {
            EXPECT_GE (f.time - r.frames[k - 1].time, spacing);
        }
        if (! f.voiced)
        {
            EXPECT_EQ (f.sungNote, 0.0f);
            EXPECT_EQ (f.scaleNote, 0.0f);
            continue;
        }
        ++voiced;
        EXPECT_NEAR (f.sungNote, 61.3f, 0.02f);
        EXPECT_EQ (f.scaleNote, 61.0f); // C# is in D major
        EXPECT_NEAR (f.tunedNote, f.sungNote, 1e-6f) << "Tune off: no correction";
        EXPECT_GT (f.levelDb, -30.0f);
    }
    EXPECT_GT (voiced, 40);
}
