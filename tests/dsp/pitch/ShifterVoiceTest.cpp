// The grain shifter as heard through the tune voice: reproduction of the input,
// pitch and formant shifts measured on the output, and freedom from clicks.

#include "support/PitchTestRender.h"
#include "support/PitchMeasure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace merw;
using namespace merw::test;

namespace
{
constexpr double fs = 48000.0;

std::vector<float> voice (double hz, double seconds, const Timbre& timbre = Timbre::vowel(), double vibratoCents = 0.0)
{
    const auto n = (int) (seconds * fs);
    return renderVoice (toneTrack (hz, n, fs, vibratoCents), std::vector<float> ((size_t) n, 0.3f), fs, timbre);
}

// Tune on without correction: the shifter runs with shift 0 unless transpose or formant are set.
EngineSettings unshiftedTune()
{
    EngineSettings s;
    s.tuneOn = true;
    s.tuneAmount = 0.0f;
    s.tuneTolerance = 100.0f;
    return s;
}

// Error of out against in delayed by the latency, relative to the signal, in dB.
double reproductionErrorDb (const std::vector<float>& in, const PitchRender& r, size_t from)
{
    double error = 0.0, signal = 0.0;
    for (size_t i = from; i < in.size(); ++i)
    {
        const double d = in[i - (size_t) r.latency];
        error += (r.tuned[i] - d) * (r.tuned[i] - d);
        signal += d * d;
    }
    return 10.0 * std::log10 (error / signal);
}

// Deviation in dB between measured harmonic levels and a model envelope, after
// removing the mean offset (levels only matter relative to each other).
double envelopeDeviationDb (const std::vector<double>& measured, const std::vector<double>& model)
{
    double offset = 0.0;
    for (size_t k = 0; k < measured.size(); ++k)
        offset += measured[k] - model[k];
    offset /= (double) measured.size();
    double sum = 0.0;
    for (size_t k = 0; k < measured.size(); ++k)
        sum += std::pow (measured[k] - model[k] - offset, 2.0);
    return std::sqrt (sum / (double) measured.size());
}
} // namespace

TEST (ShifterVoice, UnshiftedVoiceIsTheInputDelayedByTheLatency)
{
    // Mixing mode; vibrato makes neighbouring grains differ in length, which is the
    // only source of error (the Hann overlap-add ripple).
    for (const double hz : { 90.0, 220.0, 440.0, 900.0 })
    {
        const auto x = voice (hz, 0.5, Timbre::vowel(), 30.0);
        const auto r = renderPitch (x, fs, false, unshiftedTune());
        const double errorDb = reproductionErrorDb (x, r, (size_t) (0.1 * fs));
        EXPECT_LT (errorDb, -45.0) << hz << " Hz";
        RecordProperty ("errorDb" + std::to_string ((int) hz), std::to_string (errorDb));
    }

    // Breath noise: unvoiced marks, 4 ms grains, unshifted even with transpose.
    auto s = unshiftedTune();
    s.transpose = 12.0f;
    const auto breath = noise ((int) (0.4 * fs), 17, 0.05f);
    const auto r = renderPitch (breath, fs, false, s);
    EXPECT_LT (reproductionErrorDb (breath, r, (size_t) (0.1 * fs)), -60.0);
}

TEST (ShifterVoice, TrackingModeKeepsPitchAndLevel)
{
    // With 4 ms of synthesis delay the grains come from older marks, so the output is
    // not sample-aligned with the input, but pitch and level are kept.
    for (const double hz : { 110.0, 440.0 })
    {
        const auto x = voice (hz, 0.5);
        const auto r = renderPitch (x, fs, true, unshiftedTune());
        const double out = medianFrequency (r.tuned, (size_t) (0.2 * fs), x.size(), fs, 4096, 2048, hz / 1.5, hz * 1.5);
        EXPECT_NEAR (centsBetween (out, hz), 0.0, 1.0) << hz;
        EXPECT_NEAR (toDb (rms (r.tuned, (size_t) (0.2 * fs)) / rms (x, (size_t) (0.2 * fs))), 0.0, 1.0) << hz;
    }
}

TEST (ShifterVoice, PitchAndFormantShifts)
{
    // Harmonic levels of the output (300 Hz ... 4 kHz) against the input's envelope
    // kept in place or moved up an octave. Transpose moves the pitch and keeps the
    // envelope; formant moves the envelope and keeps the pitch.
    struct Case
    {
        float transpose, formant;
        double pitchRatio;
        bool envelopeMoved;
    };
    const auto timbre = Timbre::vowel();
    for (const double hz : { 120.0, 200.0 })
        for (const auto& c : { Case { 12.0f, 0.0f, 2.0, false }, Case { 0.0f, 12.0f, 1.0, true },
                               Case { -12.0f, 0.0f, 0.5, false }, Case { 7.0f, 0.0f, std::pow (2.0, 7.0 / 12.0), false } })
        {
            auto s = unshiftedTune();
            s.transpose = c.transpose;
            s.formant = c.formant;
            const auto x = voice (hz, 0.8, timbre);
            const auto r = renderPitch (x, fs, false, s);
            const double expected = hz * c.pitchRatio;
            const auto what = ::testing::Message() << hz << " Hz, transpose " << c.transpose << ", formant " << c.formant;

            const double out = medianFrequency (r.tuned, (size_t) (0.3 * fs), x.size(), fs, 4096, 4096, expected / 1.5,
                                                expected * 1.5);
            EXPECT_NEAR (centsBetween (out, expected), 0.0, 1.0) << what;

            std::vector<double> measured, kept, moved;
            const auto from = (size_t) (0.4 * fs), to = from + 16384;
            for (int h = 1; h * out < 4000.0; ++h)
                if (h * out > 300.0)
                {
                    measured.push_back (toneLevelDb (r.tuned, from, to, fs, h * out));
                    kept.push_back (envelopeDb (timbre, fs, h * out));
                    moved.push_back (envelopeDb (timbre, fs, h * out / 2.0));
                }
            const double toKept = envelopeDeviationDb (measured, kept);
            const double toMoved = envelopeDeviationDb (measured, moved);
            EXPECT_LT (c.envelopeMoved ? toMoved : toKept, 5.0) << what;
            EXPECT_GT (c.envelopeMoved ? toKept : toMoved, 12.0) << what;
        }
}

TEST (ShifterVoice, ShiftingDownKeepsTheLevel)
{
    // Grains spread wider apart when shifting down; their gain makes up for it.
    auto s = unshiftedTune();
    s.transpose = -12.0f;
    const auto x = voice (220.0, 0.5);
    const auto r = renderPitch (x, fs, false, s);
    const auto from = (size_t) (0.2 * fs);
    EXPECT_NEAR (toDb (rms (r.tuned, from) / rms (x, from)), 0.0, 3.0);
}

TEST (ShifterVoice, NoClicksWhenTuneSwitchesOrNotesChange)
{
    // The largest sample-to-sample step of the output around each switch (or anywhere
    // in a legato melody corrected at retune speed 0) stays within the input's own.
    for (const bool tracking : { false, true })
        for (const bool sine : { true, false })
            for (const double hz : { 110.0, 440.0 })
            {
                const auto x = voice (hz * std::pow (2.0, 0.3 / 12.0), 1.0, sine ? Timbre::pureSine() : Timbre::vowel(), 20.0);
                EngineSettings off;
                off.tuneSpeed = 0.0f;
                off.tuneTolerance = 0.0f;
                auto on = off;
                on.tuneOn = true;
                const auto r = renderPitch (x, fs, tracking, off, { 256 },
                                            { { (size_t) (0.3 * fs), on }, { (size_t) (0.6 * fs), off } });
                const float own = largestStep (x, 1000);
                for (const double switchSeconds : { 0.3, 0.6 })
                {
                    const auto from = (size_t) (switchSeconds * fs) + (size_t) r.latency - 480;
                    EXPECT_LE (largestStep (r.tuned, from, from + 2880), 1.02f * own)
                        << (tracking ? "tracking " : "mixing ") << (sine ? "sine " : "vowel ") << hz << " Hz, switch at "
                        << switchSeconds;
                }
            }

    for (const bool tracking : { false, true })
    {
        std::vector<MelodyNote> legato;
        for (const double note : { 57.3, 59.8, 61.2, 64.45, 62.1, 60.4, 57.0 })
            legato.push_back ({ note, 0.25, 0.0 });
        const auto melody = renderMelody (legato, fs, Timbre::vowel());
        EngineSettings s;
        s.tuneOn = true;
        s.tuneSpeed = 0.0f;
        s.tuneTolerance = 0.0f;
        const auto r = renderPitch (melody.signal, fs, tracking, s);
        // Corrections of up to half a semitone raise the steepest slope by up to 3 %.
        EXPECT_LE (largestStep (r.tuned, (size_t) r.latency), 1.03f * largestStep (melody.signal))
            << (tracking ? "tracking" : "mixing");
    }
}

TEST (ShifterVoice, TuneOffReturnsToTheExactDelayedInput)
{
    for (const bool tracking : { false, true })
    {
        const auto x = voice (196.0, 0.8);
        auto on = unshiftedTune();
        on.transpose = 3.0f;
        auto off = on;
        off.tuneOn = false;
        const auto r = renderPitch (x, fs, tracking, on, { 512 }, { { (size_t) (0.3 * fs), off } });
        // The crossfade takes about 15 ms; 150 ms later nothing of the tuned voice is left.
        for (size_t i = (size_t) (0.45 * fs); i < x.size(); ++i)
            ASSERT_NEAR (r.tuned[i], x[i - (size_t) r.latency], 1.0e-6f) << i;
    }
}
