#pragma once

// Synthetic voices with a known pitch, and pitch and spectrum measurements that
// are independent of the engine's own tracker (no JUCE, no engine code).
//
// Generator: a band-limited harmonic source (harmonic h at amplitude 1/h, a
// sawtooth-like glottal stand-in) through a cascade of formant resonators, or a
// pure sine; the pitch follows a per-sample frequency track. A melody builder
// adds notes with known detuning, vibrato and breath noise between the notes.
//
// Estimator: normalised autocorrelation at the full rate. The first lag whose
// correlation comes within 10 % of the best one gives the period (so a signal is
// never read an octave low), and the same search at a multiple of that period
// refines it with parabolic interpolation, dividing its error by the multiple.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace merw::test
{

constexpr double twoPi = 6.283185307179586476925;

inline double midiToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
inline double hzToMidi (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
inline double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

//==============================================================================
// Formant resonator with unit gain at 0 Hz: H(z) = g / (1 - 2 r cos(w) z^-1 + r^2 z^-2).
struct Formant
{
    double hz = 700.0;
    double bandwidthHz = 100.0;
};

struct Timbre
{
    bool sine = false;                     // a pure sine instead of the harmonic source
    double highestHarmonicHz = 8000.0;     // harmonics fade out towards this frequency
    std::vector<Formant> formants;

    static Timbre pureSine() { return { true, 0.0, {} }; }
    // An open vowel: three formants as in a sung "ah".
    static Timbre vowel() { return { false, 8000.0, { { 730.0, 90.0 }, { 1090.0, 110.0 }, { 2440.0, 170.0 } } }; }
};

class ResonatorCascade
{
public:
    ResonatorCascade (const std::vector<Formant>& formants, double fs) : sampleRate (fs)
    {
        for (const auto& f : formants)
        {
            const double r = std::exp (-0.5 * twoPi * f.bandwidthHz / fs);
            const double w = twoPi * f.hz / fs;
            sections.push_back ({ 2.0 * r * std::cos (w), -r * r, 1.0 - 2.0 * r * std::cos (w) + r * r, 0.0, 0.0 });
        }
    }

    double process (double x)
    {
        for (auto& s : sections)
        {
            const double y = s.g * x + s.c1 * s.y1 + s.c2 * s.y2;
            s.y2 = s.y1;
            s.y1 = y;
            x = y;
        }
        return x;
    }

    // Magnitude of the cascade at frequency hz.
    double magnitudeAt (double hz) const
    {
        const double w = twoPi * hz / sampleRate;
        double m = 1.0;
        for (const auto& s : sections)
        {
            // |1 - c1 e^-jw - c2 e^-2jw|
            const double re = 1.0 - s.c1 * std::cos (w) - s.c2 * std::cos (2.0 * w);
            const double im = s.c1 * std::sin (w) + s.c2 * std::sin (2.0 * w);
            m *= s.g / std::sqrt (re * re + im * im);
        }
        return m;
    }

private:
    struct Section
    {
        double c1, c2, g, y1, y2;
    };
    std::vector<Section> sections;
    double sampleRate;
};

// Spectral envelope of the harmonic source through the formants (harmonic h of
// f0 has amplitude (1/h) |H(h f0)|, that is f0 / f times |H(f)|), up to a constant.
inline double envelopeDb (const Timbre& timbre, double fs, double hz)
{
    const ResonatorCascade cascade (timbre.formants, fs);
    return 20.0 * std::log10 (cascade.magnitudeAt (hz) / hz);
}

// Renders a voice following f0Hz (per sample, Hz; 0 = no voice) with the per-sample
// amplitude (peak of the source before the formants is about 1.5 x amplitude).
inline std::vector<float> renderVoice (const std::vector<double>& f0Hz, const std::vector<float>& amplitude,
                                       double fs, const Timbre& timbre)
{
    std::vector<float> out (f0Hz.size());
    ResonatorCascade formants (timbre.formants, fs);
    const double limit = std::min (timbre.highestHarmonicHz, 0.45 * fs);
    double phase = 0.0;
    for (size_t i = 0; i < f0Hz.size(); ++i)
    {
        const double f0 = f0Hz[i];
        phase += f0 / fs;
        phase -= std::floor (phase);
        double v = 0.0;
        if (f0 > 0.0)
        {
            const double theta = twoPi * phase;
            if (timbre.sine)
                v = std::sin (theta);
            else
            {
                // sin (h theta) by the Chebyshev recurrence; harmonics fade out between
                // 0.8 and 1.0 of the limit so a moving pitch adds or drops none abruptly.
                const double twoCos = 2.0 * std::cos (theta);
                double previous = 0.0, current = std::sin (theta);
                for (int h = 1; h * f0 < limit; ++h)
                {
                    const double f = h * f0;
                    const double fade = f < 0.8 * limit ? 1.0 : (limit - f) / (0.2 * limit);
                    v += fade * current / h;
                    const double next = twoCos * current - previous;
                    previous = current;
                    current = next;
                }
            }
        }
        const double shaped = timbre.sine ? v : formants.process (v);
        out[i] = (float) (amplitude[i] * shaped);
    }
    if (! timbre.sine)
    {
        // Scale the voiced parts so the loudest sample reaches the loudest amplitude.
        float peakOut = 0.0f, peakAmp = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
        {
            peakOut = std::max (peakOut, std::abs (out[i]));
            peakAmp = std::max (peakAmp, amplitude[i]);
        }
        if (peakOut > 0.0f)
            for (auto& v : out)
                v *= peakAmp / peakOut;
    }
    return out;
}

// Frequency track for a steady tone, optionally with vibrato (depth in cents, peak).
inline std::vector<double> toneTrack (double hz, int numSamples, double fs, double vibratoCents = 0.0,
                                      double vibratoHz = 5.5)
{
    std::vector<double> f ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        f[(size_t) i] = hz * std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * vibratoHz * i / fs));
    return f;
}

//==============================================================================
// A melody of sung notes with breaths (quiet noise) between them. The truth per
// sample is the sung frequency (0 in breaths and silence).
struct MelodyNote
{
    double midiNote;       // may be fractional: a detuned note
    double seconds;        // sung length
    double breathSeconds;  // breath noise after the note
    double vibratoCents = 0.0;
};

struct Melody
{
    std::vector<float> signal;
    std::vector<double> truthHz;  // sung frequency per sample, 0 = not sung
    struct Span
    {
        size_t begin, end;        // sample range of the sung note
        double midiNote;
    };
    std::vector<Span> notes;
};

inline Melody renderMelody (const std::vector<MelodyNote>& notes, double fs, const Timbre& timbre,
                            float level = 0.3f, float breathLevel = 0.01f, uint32_t seed = 7)
{
    Melody m;
    std::vector<float> amplitude;
    std::vector<bool> breath;
    const auto ramp = (size_t) (0.01 * fs);
    for (const auto& note : notes)
    {
        const size_t begin = m.truthHz.size();
        const auto sung = (size_t) (note.seconds * fs);
        for (size_t i = 0; i < sung; ++i)
        {
            const double hz = midiToHz (note.midiNote)
                              * std::pow (2.0, note.vibratoCents / 1200.0 * std::sin (twoPi * 5.5 * (double) i / fs));
            m.truthHz.push_back (hz);
            const float edge = (float) std::min ({ 1.0, (double) i / (double) ramp, (double) (sung - i) / (double) ramp });
            amplitude.push_back (level * edge);
            breath.push_back (false);
        }
        m.notes.push_back ({ begin, begin + sung, note.midiNote });
        const auto rest = (size_t) (note.breathSeconds * fs);
        for (size_t i = 0; i < rest; ++i)
        {
            m.truthHz.push_back (0.0);
            amplitude.push_back (0.0f);
            breath.push_back (true);
        }
    }
    m.signal = renderVoice (m.truthHz, amplitude, fs, timbre);

    // Breath: white noise, differenced once (a breathy, high-leaning spectrum).
    float previous = 0.0f;
    for (size_t i = 0; i < m.signal.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float white = (float) (seed >> 8) / 8388608.0f - 1.0f;
        if (breath[i])
            m.signal[i] += breathLevel * (white - 0.5f * previous);
        previous = white;
    }
    return m;
}

//==============================================================================
// Normalised correlation of x[i] and x[i + lag] over i in [from, to - lag).
inline double correlationAt (const std::vector<float>& x, size_t from, size_t to, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = from; i + (size_t) lag < to; ++i)
    {
        const double a = x[i], b = x[i + (size_t) lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

// Best lag in [lo, hi] with its parabolic vertex; returns the fractional lag, and the
// correlation at the whole lag in peakValue.
inline double bestLagBetween (const std::vector<float>& x, size_t from, size_t to, int lo, int hi, double* peakValue)
{
    int best = lo;
    double bestValue = -2.0;
    std::vector<double> r ((size_t) (hi - lo + 3));
    for (int lag = lo - 1; lag <= hi + 1; ++lag)
        r[(size_t) (lag - lo + 1)] = correlationAt (x, from, to, std::max (1, lag));
    for (int lag = lo; lag <= hi; ++lag)
        if (r[(size_t) (lag - lo + 1)] > bestValue)
        {
            bestValue = r[(size_t) (lag - lo + 1)];
            best = lag;
        }
    const double a = r[(size_t) (best - lo)], b = r[(size_t) (best - lo + 1)], c = r[(size_t) (best - lo + 2)];
    const double curvature = a - 2.0 * b + c;
    const double delta = curvature < 0.0 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    if (peakValue != nullptr)
        *peakValue = bestValue;
    return best + delta;
}

// Fundamental frequency of x[from, to), searched from minHz to maxHz. 0 when the
// segment is not periodic (best correlation under minCorrelation).
inline double measureFrequency (const std::vector<float>& x, size_t from, size_t to, double fs, double minHz = 60.0,
                                double maxHz = 1500.0, double minCorrelation = 0.5)
{
    to = std::min (to, x.size());
    if (to <= from + 16)
        return 0.0;
    const int lo = std::max (2, (int) std::floor (fs / maxHz));
    const int hi = std::min ((int) ((to - from) / 2), (int) std::ceil (fs / minHz));
    if (hi <= lo + 2)
        return 0.0;

    std::vector<double> r ((size_t) hi + 2, 0.0);
    double best = -2.0;
    for (int lag = lo; lag <= hi + 1; ++lag)
    {
        r[(size_t) lag] = correlationAt (x, from, to, lag);
        if (lag <= hi)
            best = std::max (best, r[(size_t) lag]);
    }
    if (best < minCorrelation)
        return 0.0;

    // First local maximum within 10 % of the best: the shortest period that fits.
    int lag = lo;
    for (int k = lo + 1; k <= hi; ++k)
        if (r[(size_t) k] >= 0.9 * best && r[(size_t) k] >= r[(size_t) k - 1] && r[(size_t) k] >= r[(size_t) k + 1])
        {
            lag = k;
            break;
        }

    // Refine at the largest multiple of the period that leaves half the segment to compare.
    const double coarse = bestLagBetween (x, from, to, std::max (lo, lag - 1), std::min (hi, lag + 1), nullptr);
    const int repeats = std::max (1, (int) ((double) (to - from) / 2.0 / coarse));
    const int centre = (int) std::lround (coarse * repeats);
    const double refined = bestLagBetween (x, from, to, centre - 2, centre + 2, nullptr);
    return fs * repeats / refined;
}

// Median of the measured frequency over windows of windowSamples, hop apart.
inline double medianFrequency (const std::vector<float>& x, size_t from, size_t to, double fs, int windowSamples,
                               int hop, double minHz = 60.0, double maxHz = 1500.0)
{
    std::vector<double> found;
    for (size_t start = from; start + (size_t) windowSamples <= to; start += (size_t) hop)
    {
        const double f = measureFrequency (x, start, start + (size_t) windowSamples, fs, minHz, maxHz);
        if (f > 0.0)
            found.push_back (f);
    }
    if (found.empty())
        return 0.0;
    std::nth_element (found.begin(), found.begin() + (long) found.size() / 2, found.end());
    return found[found.size() / 2];
}

// Level in dB of the component at hz in x[from, to), Hann-windowed DFT (a sine of
// amplitude A reads 20 log10 (A / 2) + about -6 dB of window gain: compare levels only).
inline double toneLevelDb (const std::vector<float>& x, size_t from, size_t to, double fs, double hz)
{
    const double n = (double) (to - from);
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double k = (double) (i - from);
        const double w = 0.5 - 0.5 * std::cos (twoPi * k / n);
        re += w * x[i] * std::cos (twoPi * hz * k / fs);
        im -= w * x[i] * std::sin (twoPi * hz * k / fs);
    }
    return 20.0 * std::log10 (std::sqrt (re * re + im * im) / n + 1.0e-12);
}

} // namespace merw::test
