/*
 * Compares the synthetic sung phrase from makeDemoSignal with the description returned alongside
 * it. Pitch comes from a YIN estimator applied frame by frame inside each note, the spectrum from
 * one Hann-windowed FFT around the middle of each note, and levels straight from the samples.
 * Description times are in seconds and become sample indices through the sample rate, so the pitch
 * and spectrum checks can run at both 44.1 and 48 kHz. The key, repeatability and breath checks
 * run at 48 kHz alone.
 */
#include "DemoSignal.h"

#include "common/FastMath.h"
#include "pitch/Scales.h"
#include "support/Fft.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace merw
{
namespace
{

// Fundamental by the YIN method (cumulative mean normalised difference), or 0
// when the frame has no clear period.
double yinHz (const std::vector<float>& x, size_t start, double fs)
{
    // At 48 kHz the window is 1200 samples and the longest lag 685, so the lowest pitch that can
    // be found is about 70 Hz.
    const int window = (int) (0.025 * fs);
    const int maxLag = (int) (fs / 70.0);
    // The furthest sample read below is start + window + maxLag, so a frame too near the end
    // counts as having no clear period instead of reading past the buffer.
    if (start + (size_t) (window + maxLag + 2) > x.size())
        return 0.0;

    // d[lag] becomes the difference of the frame with itself lag samples later,
    // divided by the mean difference over lags 1..lag.
    std::vector<double> d ((size_t) maxLag + 2, 1.0);
    double running = 0.0;
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const double diff = x[start + (size_t) j] - x[start + (size_t) (j + lag)];
            sum += diff * diff;
        }
        running += sum;
        // Equals sum divided by running / lag. In digital silence running stays 0 and the value is
        // set to 1, well above the threshold, so silence gives no pitch.
        d[(size_t) lag] = running > 0.0 ? sum * lag / running : 1.0;
    }
    const auto& normalised = d;

    // Starting at 1000 Hz, lag 48 at 48 kHz, skips the small lags, where a frame resembles itself
    // whatever its pitch.
    const int minLag = (int) (fs / 1000.0);
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        // The first dip under the threshold wins, not the deepest one, because multiples of the
        // period dip as well and would give a pitch an octave or more too low.
        if (normalised[(size_t) lag] < 0.15)
        {
            // Walks down to the bottom of the dip. Stopping at maxLag keeps lag + 1 inside d,
            // which has maxLag + 2 entries.
            while (lag < maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;
            // A parabola through the three points finds the dip between whole lags. With a = 0.10,
            // b = 0.04, c = 0.06 at lag 218, denom is 0.08, shift is 0.25 and the pitch is 48000 /
            // 218.25 = 219.9 Hz. Near 440 Hz one whole lag is about 16 cents, too coarse for the 6
            // cent tolerance below.
            const double a = normalised[(size_t) lag - 1], b = normalised[(size_t) lag], c = normalised[(size_t) lag + 1];
            const double denom = a - 2.0 * b + c;
            const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            return fs / ((double) lag + shift);
        }
    }
    return 0.0;
}

struct NotePitch
{
    double meanCents = 0.0;     // mean deviation from the equal-tempered note
    double spreadCents = 0.0;   // highest minus lowest frame
    int frames = 0;
};

NotePitch measureNote (const DemoSignal& demo, const DemoNote& note)
{
    const double fs = demo.description.sampleRate;
    // Starts after the glide into the note and stops 40 ms before its end, because a frame reaches
    // window + maxLag samples ahead, about 39 ms, and would otherwise take in what follows.
    const double from = note.startSeconds + demo.description.glideSeconds + 0.03;
    const double to = note.endSeconds - 0.04;

    NotePitch result;
    double lowest = 1.0e9, highest = -1.0e9, sum = 0.0;
    for (double t = from; t < to; t += 0.01)
    {
        const double hz = yinHz (demo.samples, (size_t) (t * fs), fs);
        if (hz <= 0.0)
            continue;
        // 6900 is A4 in cents on the MIDI scale, so the result is the distance from the written
        // note: 442 Hz against note 69 gives about +7.9.
        const double cents = 1200.0 * std::log2 (hz / 440.0) + 6900.0 - 100.0 * note.midiNote;
        sum += cents;
        lowest = std::min (lowest, cents);
        highest = std::max (highest, cents);
        ++result.frames;
    }
    if (result.frames > 0)
    {
        result.meanCents = sum / result.frames;
        result.spreadCents = highest - lowest;
    }
    return result;
}

class DemoPitchTest : public ::testing::TestWithParam<double>
{
};

// The description is what pitch-tracking tests will compare against, so the
// sung pitch must match it: the mean of each note at its cents offset, steady
// notes steady, long notes with vibrato of about the described depth.
TEST_P (DemoPitchTest, NotesAreSungAsDescribed)
{
    const double fs = GetParam();
    const auto demo = makeDemoSignal (fs);
    const auto& d = demo.description;
    ASSERT_FALSE (d.notes.empty());

    for (const auto& note : d.notes)
    {
        SCOPED_TRACE ("note " + std::to_string (note.midiNote) + " at " + std::to_string (note.startSeconds) + " s");
        const auto pitch = measureNote (demo, note);
        // The 0.07 is the 0.03 and 0.04 s margins of measureNote. At one frame per 10 ms this
        // predicts the frame count, with a few unpitched frames allowed.
        const double usable = note.endSeconds - note.startSeconds - d.glideSeconds - 0.07;
        ASSERT_GT (pitch.frames, (int) (usable / 0.01) - 3) << "frames without a clear period";
        EXPECT_NEAR (pitch.meanCents, note.centsOffset, 6.0);

        // Notes longer than 0.7 s carry vibrato. Spread runs from lowest to highest, so a swing of
        // the full depth to both sides spans twice the depth, plus the wander.
        if (note.endSeconds - note.startSeconds > 0.7)
        {
            EXPECT_GT (pitch.spreadCents, 1.2 * d.vibratoDepthCents);
            EXPECT_LT (pitch.spreadCents, 2.0 * d.vibratoDepthCents + 2.0 * d.maxWanderCents + 10.0);
        }
        else
        {
            EXPECT_LT (pitch.spreadCents, 2.0 * d.maxWanderCents + 8.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, DemoPitchTest, ::testing::Values (44100.0, 48000.0));

// Level in dB, relative to the strongest bin, of the strongest bin in [fromHz, toHz).
double bandPeakDb (const std::vector<std::complex<double>>& spectrum, double fs, double fromHz, double toHz)
{
    const size_t n = spectrum.size();
    double strongest = 0.0, inBand = 0.0;
    // Bin 0 is left out so that a DC offset cannot become the reference level.
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double m = std::abs (spectrum[k]);
        strongest = std::max (strongest, m);
        const double hz = (double) k * fs / (double) n;
        if (hz >= fromHz && hz < toHz)
            inBand = std::max (inBand, m);
    }
    return test::toDb (inBand / strongest);
}

class DemoSpectrumTest : public ::testing::TestWithParam<double>
{
};

// The vowels fall off as a voice does, not as a bare formant cascade: there
// are harmonics up to about 10 kHz, weaker the higher they are, and none
// near the top of the band.
TEST_P (DemoSpectrumTest, VowelsFallOffNaturallyUpToTenKilohertz)
{
    const double fs = GetParam();
    const auto demo = makeDemoSignal (fs);
    constexpr size_t n = 8192;

    for (const auto& note : demo.description.notes)
    {
        SCOPED_TRACE ("note " + std::to_string (note.midiNote) + " '" + note.vowel + "' at " + std::to_string (note.startSeconds) + " s");
        // Centres the frame on the note; 8192 samples last about 171 ms at 48 kHz, with bins 5.9
        // Hz apart.
        const auto start = (size_t) (0.5 * (note.startSeconds + note.endSeconds) * fs) - n / 2;
        std::vector<float> frame (n);
        for (size_t i = 0; i < n; ++i)
            frame[i] = demo.samples[start + i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) n));
        const auto spectrum = test::fftOfReal (frame, n);

        const double at4k = bandPeakDb (spectrum, fs, 3800.0, 4200.0);
        const double at8k = bandPeakDb (spectrum, fs, 7700.0, 8300.0);
        const double at10k = bandPeakDb (spectrum, fs, 9600.0, 10400.0);
        EXPECT_GT (at4k, -55.0);
        EXPECT_LT (at4k, -25.0);
        EXPECT_GT (at8k, -70.0);
        EXPECT_LT (at8k, at4k - 3.0);
        EXPECT_GT (at10k, -75.0);
        EXPECT_LT (bandPeakDb (spectrum, fs, 14000.0, 0.45 * fs), -70.0);

        // Without vibrato the top harmonics stay sharp lines above the breath noise between them.
        if (note.endSeconds - note.startSeconds <= 0.7)
        {
            const double f0 = 440.0 * std::pow (2.0, (note.midiNote + note.centsOffset / 100.0 - 69.0) / 12.0);
            // The harmonic nearest 8 kHz. For f0 = 220 Hz it is the 36th, 7920 Hz; the line is
            // then sought in 7898 to 7942 Hz and the gap in 8008 to 8052 Hz.
            const double harmonic = std::round (8000.0 / f0) * f0;
            const double line = bandPeakDb (spectrum, fs, harmonic - 0.1 * f0, harmonic + 0.1 * f0);
            const double between = bandPeakDb (spectrum, fs, harmonic + 0.4 * f0, harmonic + 0.6 * f0);
            EXPECT_GT (line, between + 10.0) << "harmonic at " << harmonic << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, DemoSpectrumTest, ::testing::Values (44100.0, 48000.0));

TEST (DemoSignalTest, PhraseIsInItsKeyWithAFewNotesOffPitch)
{
    const auto demo = makeDemoSignal (48000.0);
    const auto& d = demo.description;
    EXPECT_EQ (d.keyName, "A");
    EXPECT_EQ (d.scaleName, "Minor");

    const auto mask = scaleMask (d.scale);
    int offPitch = 0;
    for (const auto& note : d.notes)
    {
        // The remainder of a negative number is negative in C++, so 12 is added and reduced again:
        // a difference of -2 becomes step 10.
        const int step = ((note.midiNote - d.key) % 12 + 12) % 12;
        EXPECT_TRUE ((mask >> step) & 1) << "note " << note.midiNote << " is not in " << d.keyName << " " << d.scaleName;
        const double cents = std::abs (note.centsOffset);
        if (cents > 0.0)
        {
            EXPECT_GE (cents, 20.0);
            EXPECT_LE (cents, 45.0);
            ++offPitch;
        }
        EXPECT_LT (note.startSeconds, note.endSeconds);
        EXPECT_LE (note.endSeconds, d.durationSeconds);
    }
    EXPECT_GE (offPitch, 2);
    EXPECT_LE (offPitch, (int) d.notes.size() / 2);
}

TEST (DemoSignalTest, RepeatableWithBreathsBelowTheSinging)
{
    const double fs = 48000.0;
    const auto demo = makeDemoSignal (fs);
    const auto again = makeDemoSignal (fs);
    // Exact equality, so the generator's noise has to repeat from call to call.
    EXPECT_TRUE (demo.samples == again.samples);

    const auto& d = demo.description;
    EXPECT_EQ (demo.samples.size(), (size_t) std::lround (d.durationSeconds * fs));
    // -6.02 dB is a peak of 0.5, which also makes 1.0 a safe starting value for the quietest
    // note's RMS below.
    EXPECT_NEAR (test::toDb (test::peak (demo.samples)), -6.02, 0.01);

    auto at = [fs] (double seconds) { return (size_t) (seconds * fs); };
    double quietestNote = 1.0;
    for (const auto& note : d.notes)
        quietestNote = std::min (quietestNote, test::rms (demo.samples, at (note.startSeconds + 0.05), at (note.endSeconds - 0.05)));

    ASSERT_FALSE (d.breaths.empty());
    for (const auto& breath : d.breaths)
    {
        const double mid = 0.5 * (breath.startSeconds + breath.endSeconds);
        const double level = test::rms (demo.samples, at (mid - 0.05), at (mid + 0.05));
        EXPECT_GT (test::toDb (level), -70.0) << "breath at " << breath.startSeconds << " s is silent";
        EXPECT_LT (test::toDb (level), test::toDb (quietestNote) - 6.0) << "breath at " << breath.startSeconds << " s";
    }
}

} // namespace
} // namespace merw
