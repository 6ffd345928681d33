#include "DemoSignal.h"

#include "common/DriftGenerator.h"
#include "common/FastMath.h"
#include "common/Filters.h"
#include "common/Levels.h"
#include "pitch/Scales.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace merw
{
namespace
{

struct Formants
{
    char vowel;
    std::array<double, 4> freqHz;
    std::array<double, 4> bandwidthHz;
};

// Formant frequencies and bandwidths of five vowels for a tenor voice.
constexpr std::array<Formants, 5> vowelTable { {
    { 'a', { 800.0, 1150.0, 2800.0, 3500.0 }, { 80.0, 90.0, 120.0, 130.0 } },
    { 'e', { 550.0, 1770.0, 2490.0, 3400.0 }, { 70.0, 90.0, 130.0, 180.0 } },
    { 'i', { 300.0, 2300.0, 3000.0, 3600.0 }, { 60.0, 100.0, 130.0, 180.0 } },
    { 'o', { 500.0, 850.0, 2500.0, 3350.0 }, { 70.0, 80.0, 130.0, 180.0 } },
    { 'u', { 330.0, 820.0, 2300.0, 3300.0 }, { 60.0, 80.0, 130.0, 180.0 } },
} };

const Formants& formantsFor (char vowel)
{
    for (const auto& f : vowelTable)
        if (f.vowel == vowel)
            return f;
    return vowelTable[0];
}

// Two-pole resonator with unity gain at DC (the cascade formant synthesiser's
// building block): y = a*x + b*y1 + c*y2.
struct Resonator
{
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;

    void design (double sampleRate, double freqHz, double bandwidthHz)
    {
        const double r = std::exp (-pi * bandwidthHz / sampleRate);
        c = -r * r;
        b = 2.0 * r * std::cos (2.0 * pi * freqHz / sampleRate);
        a = 1.0 - b - c;
    }

    double process (double x)
    {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Noise
{
    uint32_t state;

    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
    }
};

// Raised-cosine bump over [start, end]: 0 at both ends, 1 in the middle.
double bump (double t, double start, double end)
{
    if (t <= start || t >= end)
        return 0.0;
    const double s = std::sin (pi * (t - start) / (end - start));
    return s * s;
}

double noteToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

struct NoteLevel
{
    DemoNote note;
    double levelDb;
};

// The phrase: notes of A minor; adjacent notes are sung legato.
constexpr std::array<NoteLevel, 9> phrase { {
    { { 57, 0.45, 1.15, 0.0, 'a' }, -2.0 },
    { { 60, 1.15, 1.65, 30.0, 'o' }, 0.0 },
    { { 64, 1.85, 2.90, 0.0, 'e' }, 1.0 },
    { { 62, 2.90, 3.40, -25.0, 'a' }, -3.0 },
    { { 60, 3.40, 4.40, 0.0, 'o' }, -1.0 },
    { { 59, 5.00, 5.45, 0.0, 'i' }, -4.0 },
    { { 60, 5.45, 5.95, 40.0, 'a' }, 0.0 },
    { { 62, 5.95, 6.30, 0.0, 'e' }, -2.0 },
    { { 57, 6.30, 7.60, -20.0, 'u' }, -1.0 },
} };

DemoDescription describePhrase (double sampleRate)
{
    DemoDescription d;
    d.sampleRate = sampleRate;
    d.durationSeconds = 8.0;
    d.key = 9;
    d.scale = 2;
    d.keyName = keyName (d.key);
    d.scaleName = scaleName (d.scale);
    for (const auto& n : phrase)
        d.notes.push_back (n.note);
    d.breaths = { { 0.05, 0.40 }, { 4.55, 4.95 } };
    d.sibilants = { { 1.70, 1.82 }, { 7.70, 7.84 } };
    return d;
}

// The note of the phrase sounding at t, or -1 between notes.
int noteAt (double t)
{
    int index = -1;
    for (int k = 0; k < (int) phrase.size(); ++k)
        if (t >= phrase[(size_t) k].note.startSeconds && t < phrase[(size_t) k].note.endSeconds)
            index = k;
    return index;
}

// The voiced part of the phrase, sample by sample: the sung pitch and level,
// a band-limited glottal source and the vocal tract.
class VoiceSynth
{
public:
    explicit VoiceSynth (const DemoDescription& description);

    double next (int i);

private:
    void followPhrase (int index);
    double sungPitch (const DemoNote& note, double t);
    void updateSpectrum (double f0);
    double glottalSource();
    double vocalTract (double excitation);

    const DemoDescription& d;
    const double fs;
    // Harmonics fade out towards 12 kHz (and always below 0.45 of the rate, so none alias).
    const double harmonicLimitHz;
    const double taperHz;
    static constexpr double tiltHz = 2500.0;
    static constexpr int controlInterval = 16;
    std::vector<double> harmonicGain;

    DriftGenerator wander;
    Noise aspiration { 0x9e3779b9u };

    std::array<Resonator, 4> tract;
    // The four-formant cascade falls by 48 dB an octave above its last formant, far
    // steeper than a voice. A parallel branch (as in cascade-parallel formant
    // synthesis) carries the source above 3 kHz, with one broad formant near
    // 4.5 kHz, so the vowels keep the source's tilt (about -12 dB an octave) up
    // to about 10 kHz: harmonics near 8 kHz lie some 50 dB below the strongest.
    // It is added in opposite polarity: around its 3 kHz cut-off the cascade's
    // output is in antiphase with the high-passed source, and the two would
    // otherwise cancel into a notch there.
    // A low-pass near 11 kHz keeps the breath noise the branch also carries from
    // reaching far beyond the harmonics.
    Biquad presenceHighPass, presenceFormant, presenceLowPass;
    static constexpr double presenceGain = -0.6;
    std::array<double, 4> formantHz;
    std::array<double, 4> bandwidthHz;
    // Formants move towards the next vowel with a 25 ms time constant, updated every controlInterval samples.
    const double formantCoef;
    const double levelCoef;

    double phase = 0.0;
    double pitch;
    double glideFrom;
    int current = -1;
    double level = 0.0;
};

VoiceSynth::VoiceSynth (const DemoDescription& description)
    : d (description),
      fs (description.sampleRate),
      harmonicLimitHz (std::min (0.45 * fs, 12000.0)),
      taperHz (0.1 * harmonicLimitHz),
      formantHz (formantsFor (phrase[0].note.vowel).freqHz),
      bandwidthHz (formantsFor (phrase[0].note.vowel).bandwidthHz),
      formantCoef (std::exp (-(double) controlInterval / (0.025 * fs))),
      levelCoef (std::exp (-1.0 / (0.020 * fs))),
      pitch (phrase[0].note.midiNote),
      glideFrom (pitch)
{
    wander.start (20240611u, (float) (3.0 / fs));
    presenceHighPass.setHighPass (fs, 3000.0, 0.707);
    presenceFormant.setPeak (fs, 4500.0, 1.2, 4.0);
    presenceLowPass.setLowPass (fs, 11000.0, 0.707);
}

double VoiceSynth::next (int i)
{
    const double t = i / fs;
    const int index = noteAt (t);
    followPhrase (index);

    double targetLevel = 0.0;
    if (current >= 0)
    {
        pitch = sungPitch (phrase[(size_t) current].note, t);
        if (index >= 0)
            targetLevel = dbToGain ((float) phrase[(size_t) current].levelDb);
    }
    level = (level - targetLevel) * levelCoef + targetLevel;

    const double f0 = noteToHz (pitch);
    if (i % controlInterval == 0)
        updateSpectrum (f0);

    const double y = vocalTract (level * glottalSource());
    phase += 2.0 * pi * f0 / fs;
    if (phase >= 2.0 * pi)
        phase -= 2.0 * pi;
    return y;
}

// A new note: a legato note glides from the previous pitch, a fresh one scoops up from below.
void VoiceSynth::followPhrase (int index)
{
    if (index < 0 || index == current)
        return;
    const bool legato = current >= 0
                        && phrase[(size_t) index].note.startSeconds - phrase[(size_t) current].note.endSeconds < 0.01;
    glideFrom = legato ? pitch : phrase[(size_t) index].note.midiNote + phrase[(size_t) index].note.centsOffset / 100.0 - 0.4;
    current = index;
}

// The pitch sung at t: the glide into the note, vibrato on long notes (carried on
// through the release after the note) and a slow wander.
double VoiceSynth::sungPitch (const DemoNote& note, double t)
{
    const double held = note.midiNote + note.centsOffset / 100.0;
    const double sinceStart = t - note.startSeconds;
    double p = held;
    if (sinceStart < d.glideSeconds)
        p = glideFrom + (held - glideFrom) * (0.5 - 0.5 * std::cos (pi * sinceStart / d.glideSeconds));

    if (note.endSeconds - note.startSeconds > 0.7)
    {
        const double ramp = std::clamp ((sinceStart - 0.3) / 0.3, 0.0, 1.0);
        p += ramp * d.vibratoDepthCents / 100.0 * std::sin (2.0 * pi * d.vibratoRateHz * std::max (0.0, sinceStart - 0.3));
    }
    p += d.maxWanderCents / 100.0 * wander();
    return p;
}

// Harmonic amplitudes: 1/k with a gentle spectral tilt, tapered to zero at the
// limit; the formants move towards the current vowel's.
void VoiceSynth::updateSpectrum (double f0)
{
    const int count = (int) (harmonicLimitHz / f0);
    harmonicGain.assign ((size_t) count + 1, 0.0);
    for (int k = 1; k <= count; ++k)
    {
        const double f = k * f0;
        const double taper = std::clamp ((harmonicLimitHz - f) / taperHz, 0.0, 1.0);
        harmonicGain[(size_t) k] = taper / (k * std::sqrt (1.0 + (f / tiltHz) * (f / tiltHz)));
    }

    const auto& target = formantsFor (phrase[(size_t) std::max (current, 0)].note.vowel);
    for (size_t k = 0; k < tract.size(); ++k)
    {
        const double c = formantCoef;
        formantHz[k] = (formantHz[k] - target.freqHz[k]) * c + target.freqHz[k];
        bandwidthHz[k] = (bandwidthHz[k] - target.bandwidthHz[k]) * c + target.bandwidthHz[k];
        tract[k].design (fs, formantHz[k], bandwidthHz[k]);
    }
}

// Sum of cosine harmonics by the Chebyshev recurrence cos(k x) = 2 cos x cos((k-1) x) - cos((k-2) x),
// with a little breath noise on the open phase of each cycle.
double VoiceSynth::glottalSource()
{
    const double c1 = std::cos (phase);
    double previous = 1.0, now = c1, source = 0.0;
    for (size_t k = 1; k < harmonicGain.size(); ++k)
    {
        source += harmonicGain[k] * now;
        const double nextValue = 2.0 * c1 * now - previous;
        previous = now;
        now = nextValue;
    }
    source += 0.03 * (0.5 + 0.5 * c1) * aspiration.next();
    return source;
}

double VoiceSynth::vocalTract (double excitation)
{
    double y = excitation;
    for (auto& r : tract)
        y = r.process (y);
    y += presenceGain * presenceLowPass.process (presenceFormant.process (presenceHighPass.process ((float) excitation)));
    return y;
}

std::vector<double> renderVoiced (const DemoDescription& d, int length)
{
    VoiceSynth voice (d);
    std::vector<double> voiced ((size_t) length, 0.0);
    for (int i = 0; i < length; ++i)
        voiced[(size_t) i] = voice.next (i);
    return voiced;
}

double peakOf (const std::vector<double>& x)
{
    double peak = 1.0e-9;
    for (double v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}

// The voiced part normalised, plus breaths (broad noise with two vocal
// resonances) and sibilants (noise around 7 kHz).
std::vector<double> addUnvoiced (const DemoDescription& d, const std::vector<double>& voiced)
{
    const double fs = d.sampleRate;
    Noise noise { 0x2545f491u };
    Biquad breathLow, breathHigh, sibilantBand, sibilantHigh;
    breathLow.setBandPass (fs, 700.0, 1.2);
    breathHigh.setBandPass (fs, 1900.0, 1.0);
    sibilantBand.setBandPass (fs, 7000.0, 1.0);
    sibilantHigh.setHighPass (fs, 4500.0, 0.707);
    const float breathGain = 0.08f, sibilantGain = 0.35f;

    const double voicedPeak = peakOf (voiced);
    std::vector<double> mix (voiced.size(), 0.0);
    for (size_t i = 0; i < mix.size(); ++i)
    {
        const double t = (int) i / fs;
        const float n = noise.next();
        double breathEnv = 0.0, sibilantEnv = 0.0;
        for (const auto& b : d.breaths)
            breathEnv += bump (t, b.startSeconds, b.endSeconds);
        for (const auto& s : d.sibilants)
            sibilantEnv += bump (t, s.startSeconds, s.endSeconds);

        const double breath = 0.6 * breathLow.process (n) + 0.8 * breathHigh.process (n);
        const double sibilant = sibilantBand.process (sibilantHigh.process (n));
        mix[i] = voiced[i] / voicedPeak + breathGain * breathEnv * breath + sibilantGain * sibilantEnv * sibilant;
    }
    return mix;
}

} // namespace

DemoSignal makeDemoSignal (double sampleRate)
{
    DemoSignal demo;
    demo.description = describePhrase (sampleRate);
    const int length = (int) std::lround (demo.description.durationSeconds * sampleRate);

    const auto mix = addUnvoiced (demo.description, renderVoiced (demo.description, length));
    const double gain = 0.5 / peakOf (mix);
    demo.samples.resize ((size_t) length);
    for (int i = 0; i < length; ++i)
        demo.samples[(size_t) i] = (float) (mix[(size_t) i] * gain);
    return demo;
}

} // namespace merw
