// "Tune": the per-mark correction decisions, and the corrected voice measured on
// the output with an independent pitch estimate.

#include "pitch/PitchCorrection.h"
#include "support/PitchTestRender.h"
#include "support/PitchMeasure.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace merw;
using namespace merw::test;

namespace
{
constexpr double fs = 48000.0;

PitchSettings instantTune (int key = 0, int scale = 0)
{
    PitchSettings s;
    s.tuneOn = true;
    s.tuneKey = key;
    s.tuneScale = scale;
    s.tuneSpeed = 0.0f;
    s.tuneTolerance = 0.0f;
    s.tuneAmount = 1.0f;
    return s;
}

PitchMark voicedMark (float note, float periodSamples = 200.0f)
{
    PitchMark m;
    m.voiced = true;
    m.note = note;
    m.period = periodSamples;
    return m;
}

// Correction of one voiced mark from a fresh state, or after singing each of the
// given earlier notes for 40 ms (settings `earlier`, when given, apply to those).
float correctionFor (float note, const PitchSettings& s, std::initializer_list<float> before = {},
                     std::array<uint64_t, 2> held = {}, const PitchSettings* earlier = nullptr)
{
    PitchCorrection c;
    c.prepare (fs);
    for (float n : before)
        for (int k = 0; k < 10; ++k)
        {
            auto m = voicedMark (n);
            c.decideTune (m, earlier != nullptr ? *earlier : s, held, nullptr);
        }
    auto m = voicedMark (note);
    c.decideTune (m, s, held, nullptr);
    return m.correction;
}
} // namespace

TEST (PitchCorrection, TargetChoice)
{
    struct Case
    {
        const char* what;
        PitchSettings settings;
        std::initializer_list<float> before;
        float note;
        float expected;
    };
    auto toleranceTen = instantTune();
    toleranceTen.tuneTolerance = 10.0f;
    auto halfAmount = instantTune();
    halfAmount.tuneAmount = 0.5f;
    auto noAmountTransposed = instantTune();
    noAmountTransposed.tuneAmount = 0.0f;
    noAmountTransposed.transpose = 12.0f;
    auto tuneOff = instantTune();
    tuneOff.tuneOn = false;

    const Case cases[] = {
        { "C major: C# + 40 cents goes to D", instantTune (0, 1), {}, 61.4f, 0.6f },
        { "C major: exactly between C and D goes down", instantTune (0, 1), {}, 61.0f, -1.0f },
        { "held target within 0.62", instantTune(), { 60.1f }, 60.55f, -0.55f },
        { "beyond the hold", instantTune(), { 60.1f }, 60.65f, 0.35f },
        { "no previous target: nearest", instantTune(), {}, 60.55f, 0.45f },
        { "inside the tolerance", toleranceTen, {}, 60.08f, 0.0f },
        { "tolerance edge: no jump", toleranceTen, {}, 60.3f, -0.2f },
        { "amount halves the correction", halfAmount, {}, 60.4f, -0.2f },
        { "amount 0 still transposes", noAmountTransposed, {}, 60.4f, 12.0f },
        { "Tune off: no correction", tuneOff, {}, 60.4f, 0.0f },
        { "scale index outside 0-11 is chromatic", instantTune (0, 17), {}, 61.3f, -0.3f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (correctionFor (c.note, c.settings, c.before), c.expected, 1.0e-5f) << c.what;

    // A held target that left the scale (chromatic, then C major) is dropped: 61.3 goes to D.
    const auto chromatic = instantTune (0, 0);
    EXPECT_NEAR (correctionFor (61.3f, instantTune (0, 1), { 61.1f }, {}, &chromatic), 0.7f, 1e-5f);
}

TEST (PitchCorrection, HoldStartsAfterTwentyMillisecondsOfSinging)
{
    // The first periods of a note may read a few cents off: a target chosen then is
    // not held. 60.45 for 10 ms, then 60.55: the nearest note, 61.
    const auto s = instantTune();
    PitchCorrection c;
    c.prepare (fs);
    for (int k = 0; k < 4; ++k) // 4 x 120 samples = 10 ms
    {
        auto m = voicedMark (60.45f, 120.0f);
        c.decideTune (m, s, {}, nullptr);
    }
    auto m = voicedMark (60.55f, 120.0f);
    c.decideTune (m, s, {}, nullptr);
    EXPECT_NEAR (m.correction, 0.45f, 1e-5f);
}

TEST (PitchCorrection, MidiNotesTargets)
{
    auto s = instantTune (0, 1);
    s.tuneTarget = 1;
    const auto cAndG = notesHeld ({ 60, 67 });
    EXPECT_NEAR (correctionFor (61.2f, s, {}, cAndG), -1.2f, 1e-5f) << "Cs and Gs in any octave: C";
    EXPECT_NEAR (correctionFor (65.0f, s, {}, cAndG), 2.0f, 1e-5f) << "G above";
    EXPECT_NEAR (correctionFor (49.6f, s, {}, notesHeld ({ 86 })), 0.4f, 1e-5f) << "D two octaves up still counts";
    // Nothing held: exactly the key and scale (with its hold).
    EXPECT_NEAR (correctionFor (61.4f, s, {}, {}), 0.6f, 1e-5f);
    EXPECT_NEAR (correctionFor (60.55f, s, { 60.1f }, {}), -0.55f, 1e-5f);
}

TEST (PitchCorrection, UnvoicedMarksLetTheCorrectionFadeAndForgetTheTarget)
{
    auto s = instantTune();
    s.tuneSpeed = 50.0f;
    PitchCorrection c;
    c.prepare (fs);
    for (int k = 0; k < 200; ++k)
    {
        auto m = voicedMark (60.4f);
        c.decideTune (m, s, {}, nullptr);
    }
    EXPECT_NEAR (c.currentCorrection(), -0.4f, 1e-4f);

    PitchMark breath;
    breath.period = 192.0f;
    c.decideTune (breath, s, {}, nullptr);
    EXPECT_EQ (breath.correction, 0.0f);
    EXPECT_NEAR (c.currentCorrection(), -0.28f, 1e-4f);
    EXPECT_NEAR (c.lastSungNote(), 60.4f, 1e-6f) << "the last voiced note stays";

    // The target was forgotten: 60.55 now goes to 61 (the hold would have kept 60).
    s.tuneSpeed = 0.0f;
    auto m = voicedMark (60.55f);
    c.decideTune (m, s, {}, nullptr);
    EXPECT_NEAR (m.correction, 0.45f, 1e-5f);
}

TEST (PitchCorrection, RetuneSpeedIsATimeConstantWhateverThePitch)
{
    // A sung 60.4 is pulled towards 60: after tuneSpeed milliseconds of singing, 63 %
    // of the way, whether the marks come every 60, 240 or 480 samples.
    for (const float speedMs : { 20.0f, 400.0f })
        for (const float period : { 60.0f, 240.0f, 480.0f })
        {
            auto s = instantTune();
            s.tuneSpeed = speedMs;
            PitchCorrection c;
            c.prepare (fs);
            const auto marks = (int) std::lround (speedMs * 0.001 * fs / period);
            for (int k = 0; k < marks; ++k)
            {
                auto m = voicedMark (60.4f, period);
                c.decideTune (m, s, {}, nullptr);
            }
            EXPECT_NEAR (c.currentCorrection() / -0.4f, 1.0 - std::exp (-1.0), 1.0e-3)
                << speedMs << " ms, period " << period;
        }
}

TEST (PitchCorrection, NoteClassTotalsWeighTheSungTime)
{
    auto s = instantTune();
    PitchCorrection c;
    c.prepare (fs);
    std::array<double, 12> totals {};
    auto steady = voicedMark (57.1f, 480.0f); // A, near the note: full weight
    auto between = voicedMark (57.5f, 480.0f); // rounds to A#, far from it: 0.3
    PitchMark breath;
    c.decideTune (steady, s, {}, &totals);
    c.decideTune (between, s, {}, &totals);
    c.decideTune (breath, s, {}, &totals);
    c.decideTune (steady, s, {}, nullptr); // not collecting
    EXPECT_NEAR (totals[9], 0.01, 1e-12);
    EXPECT_NEAR (totals[10], 0.003, 1e-12);
    EXPECT_NEAR (std::accumulate (totals.begin(), totals.end(), 0.0), 0.013, 1e-12);
}

//==============================================================================
// Through the engine, measured on the output.

namespace
{
EngineSettings tuneAt (int key, int scale)
{
    EngineSettings s;
    s.tuneOn = true;
    s.tuneKey = key;
    s.tuneScale = scale;
    s.tuneSpeed = 0.0f;
    s.tuneTolerance = 0.0f;
    return s;
}

// Output pitch over a note's steady part (its sung span moved by the latency,
// without its first 100 ms and last 30 ms), in cents from the expected note.
double noteErrorCents (const PitchRender& r, const Melody::Span& span, double expectedNote)
{
    const auto from = span.begin + (size_t) (0.1 * fs) + (size_t) r.latency;
    const auto to = std::min (span.end - (size_t) (0.03 * fs) + (size_t) r.latency, r.tuned.size());
    const double hz = midiToHz (expectedNote);
    const double out = measureFrequency (r.tuned, from, to, fs, hz / 1.3, hz * 1.3);
    return centsBetween (out, hz);
}
} // namespace

TEST (PitchCorrection, DetunedNotesComeOutOnTheTarget)
{
    // Notes detuned by up to 45 cents, with breaths between them, corrected at
    // retune speed 0 and tolerance 0: each within 3 cents of its target.
    const std::vector<MelodyNote> notes = {
        { 45.0 - 0.45, 0.4, 0.1 }, { 52.0 + 0.30, 0.4, 0.1 }, { 57.0 + 0.45, 0.4, 0.1 }, { 62.0 - 0.20, 0.4, 0.1 },
        { 64.0 + 0.10, 0.4, 0.1 }, { 69.0 - 0.35, 0.4, 0.1 }, { 76.0 + 0.40, 0.4, 0.1 }, { 81.0 - 0.45, 0.4, 0.1 },
    };
    const auto melody = renderMelody (notes, fs, Timbre::vowel());
    for (const bool tracking : { false, true })
    {
        const auto r = renderPitch (melody.signal, fs, tracking, tuneAt (0, 0));
        double worst = 0.0;
        for (const auto& span : melody.notes)
        {
            const double target = std::round (span.midiNote);
            const double error = noteErrorCents (r, span, target);
            EXPECT_LT (std::abs (error), 3.0) << (tracking ? "tracking" : "mixing") << ", sung " << span.midiNote;
            worst = std::max (worst, std::abs (error));
        }
        RecordProperty (tracking ? "worstCentsTracking" : "worstCentsMixing", std::to_string (worst));
    }

    // A matching scale: D major, each note pulled to the nearest scale note (63.4 to E,
    // since D# is not in the scale).
    const std::vector<MelodyNote> inD = { { 61.3, 0.4, 0.1 }, { 63.4, 0.4, 0.1 }, { 66.35, 0.4, 0.1 } };
    const auto dMelody = renderMelody (inD, fs, Timbre::vowel());
    const auto r = renderPitch (dMelody.signal, fs, false, tuneAt (2, 1));
    const double targets[] = { 61.0, 64.0, 66.0 };
    for (size_t k = 0; k < dMelody.notes.size(); ++k)
        EXPECT_LT (std::abs (noteErrorCents (r, dMelody.notes[k], targets[k])), 3.0) << "D major, sung " << inD[k].midiNote;
}

TEST (PitchCorrection, ToleranceAndAmountOnTheOutput)
{
    // 30 cents sharp: tolerance 50 leaves it alone; amount 0.5 takes half of it away.
    const std::vector<MelodyNote> note = { { 57.3, 0.6, 0.0 } };
    const auto melody = renderMelody (note, fs, Timbre::vowel());
    auto tolerant = tuneAt (0, 0);
    tolerant.tuneTolerance = 50.0f;
    auto half = tuneAt (0, 0);
    half.tuneAmount = 0.5f;
    EXPECT_NEAR (noteErrorCents (renderPitch (melody.signal, fs, false, tolerant), melody.notes[0], 57.3), 0.0, 1.0);
    EXPECT_NEAR (noteErrorCents (renderPitch (melody.signal, fs, false, half), melody.notes[0], 57.15), 0.0, 1.0);
}

TEST (PitchCorrection, TransposeShiftsOnlyVoicedMarks)
{
    auto s = tuneAt (0, 0);
    s.tuneTolerance = 100.0f;
    s.transpose = 12.0f;
    const auto melody = renderMelody ({ { 55.0, 0.4, 0.2 }, { 59.0, 0.4, 0.1 } }, fs, Timbre::vowel(), 0.3f, 0.03f);
    const auto r = renderPitch (melody.signal, fs, false, s);
    int voiced = 0, unvoiced = 0;
    for (const auto& m : r.marks)
    {
        EXPECT_EQ (m.correction, m.voiced ? 12.0f : 0.0f) << m.time;
        (m.voiced ? voiced : unvoiced) += 1;
    }
    EXPECT_GT (voiced, 100);
    EXPECT_GT (unvoiced, 30);
    for (size_t k = 0; k < melody.notes.size(); ++k)
        EXPECT_LT (std::abs (noteErrorCents (r, melody.notes[k], melody.notes[k].midiNote + 12.0)), 1.0);
}

TEST (PitchCorrection, MidiNotesWithNothingHeldBehaveAsScale)
{
    const auto melody = renderMelody ({ { 57.3, 0.3, 0.1 }, { 60.6, 0.3, 0.1 } }, fs, Timbre::vowel());
    auto scale = tuneAt (9, 2);
    auto midi = scale;
    midi.tuneTarget = 1;
    const auto a = renderPitch (melody.signal, fs, false, scale);
    const auto b = renderPitch (melody.signal, fs, false, midi);
    EXPECT_EQ (a.tuned, b.tuned);

    // With notes held the targets follow them instead: G held, the sung 57.3 goes to 55.
    const auto held = renderPitch (melody.signal, fs, false, midi, { 512 }, {}, notesHeld ({ 67 }));
    EXPECT_LT (std::abs (noteErrorCents (held, melody.notes[0], 55.0)), 3.0);
}

TEST (PitchCorrection, EngineCollectsNoteClassesOnlyWhenAsked)
{
    const auto melody = renderMelody ({ { 57.05, 0.5, 0.1 }, { 64.0, 0.25, 0.1 } }, fs, Timbre::vowel());
    for (const bool collect : { false, true })
    {
        PitchEngine engine;
        engine.prepare (fs, false);
        engine.collectNoteClasses = collect;
        std::vector<float> out (melody.signal.size()), l (out.size()), r (out.size());
        for (size_t pos = 0; pos < out.size(); pos += 512)
            engine.process (melody.signal.data() + pos, out.data() + pos, l.data() + pos, r.data() + pos, nullptr,
                            (int) std::min<size_t> (512, out.size() - pos), nullptr);
        const auto& t = engine.noteClassTotals;
        if (! collect)
        {
            EXPECT_EQ (std::accumulate (t.begin(), t.end(), 0.0), 0.0);
            continue;
        }
        EXPECT_NEAR (t[9], 0.5, 0.05) << "A sung for half a second";
        EXPECT_NEAR (t[4], 0.25, 0.05) << "E for a quarter";
        EXPECT_LT (std::accumulate (t.begin(), t.end(), 0.0) - t[9] - t[4], 0.02);
    }
}
