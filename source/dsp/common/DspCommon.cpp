/*
 * Computes the filter coefficients, ring sizes and scale lookups that the header's per-sample code
 * runs on. Each filter design clamps its frequency, forms raw coefficients and passes them to
 * setNormalised, which leaves z1 and z2 alone, so a running filter keeps its history when retuned.
 * setSize fixes both the ring and its wrap mask, and must come before samples are pushed.
 */
#include "common/DspCommon.h"

#include <algorithm>
#include <complex>

namespace merw
{

namespace
{
// Keeps w0 strictly between 0 and pi, where sin w0, and so alpha for a positive q, stays above 0.
// At 48 kHz the ceiling is 23520 Hz.
double clampFrequency (double fs, double f) { return std::clamp (f, 10.0, 0.49 * fs); }
}

void Biquad::setPassThrough() noexcept
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

void Biquad::setNormalised (double nb0, double nb1, double nb2, double na0, double na1, double na2)
{
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

void Biquad::setHighPass (double fs, double f, double q)
{
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    setNormalised ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

void Biquad::setLowPass (double fs, double f, double q)
{
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    setNormalised ((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

void Biquad::setBandPass (double fs, double f, double q)
{
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    setNormalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

void Biquad::setPeak (double fs, double f, double q, double gainDb)
{
    // A is the square root of the linear gain: 6 dB gives A = 1.413 and a gain of A * A = 1.995 at
    // f. At 0 dB numerator and denominator are equal and the input passes unchanged.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    setNormalised (1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
}

void Biquad::setLowShelf (double fs, double f, double gainDb, double slope)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0);
    // A slope of 1 makes the root sqrt (2), the same alpha as a Q of 0.7071. Slopes above 0 and up
    // to 1 keep the term under the root positive.
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt (A) * alpha;
    setNormalised (A * ((A + 1.0) - (A - 1.0) * cw + sa),
                   2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
                   A * ((A + 1.0) - (A - 1.0) * cw - sa),
                   (A + 1.0) + (A - 1.0) * cw + sa,
                   -2.0 * ((A - 1.0) + (A + 1.0) * cw),
                   (A + 1.0) + (A - 1.0) * cw - sa);
}

void Biquad::setHighShelf (double fs, double f, double gainDb, double slope)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt (A) * alpha;
    setNormalised (A * ((A + 1.0) + (A - 1.0) * cw + sa),
                   -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                   A * ((A + 1.0) + (A - 1.0) * cw - sa),
                   (A + 1.0) - (A - 1.0) * cw + sa,
                   2.0 * ((A - 1.0) - (A + 1.0) * cw),
                   (A + 1.0) - (A - 1.0) * cw - sa);
}

double Biquad::magnitudeAt (double fs, double f) const
{
    // Steady-state gain on the unit circle, from the coefficients alone; f is not clamped as it is
    // in the designs.
    const std::complex<double> z1c = std::polar (1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2c = z1c * z1c;
    return std::abs ((b0 + b1 * z1c + b2 * z2c) / (1.0 + a1 * z1c + a2 * z2c));
}

//==============================================================================
void LinkwitzRiley4::design (double fs, double f)
{
    // Each section has a gain of 0.7071 at f, so two in series give 0.5 per side; low and high are
    // in phase there and add up to 1.
    constexpr double butterworthQ = 0.70710678;
    for (auto& s : low)
        s.setLowPass (fs, f, butterworthQ);
    for (auto& s : high)
        s.setHighPass (fs, f, butterworthQ);
}

void LinkwitzRiley4::reset() noexcept
{
    for (auto& s : low)
        s.reset();
    for (auto& s : high)
        s.reset();
}

//==============================================================================
void DelayLine::setSize (int minimumLength)
{
    // A power-of-two length lets & mask wrap an index, even a negative one: 1000 becomes 1024 with
    // mask 1023. push writes before it reads, so the length must exceed the longest delay; a delay
    // equal to it would return the sample just written.
    buffer.assign ((size_t) nextPowerOfTwo (std::max (1, minimumLength)), 0.0f);
    mask = (int) buffer.size() - 1;
    writePos = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

void FractionalDelay::setSize (int minimumLength)
{
    // At least 8, so that the range [1, length - 3] to which read clamps is not empty; its oldest
    // point then lies at most length - 1 samples back.
    buffer.assign ((size_t) nextPowerOfTwo (std::max (8, minimumLength)), 0.0f);
    mask = (int) buffer.size() - 1;
    writePos = 0;
}

void FractionalDelay::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

//==============================================================================
namespace
{
constexpr const char* keyNames[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

struct ScaleEntry
{
    const char* name;
    uint16_t mask;
};

constexpr uint16_t bits (std::initializer_list<int> classes)
{
    uint16_t m = 0;
    for (int c : classes)
        m = (uint16_t) (m | (1u << c));
    return m;
}

// The position is the index callers pass. Entry 0 must keep all twelve bits, as out-of-range
// indices fall back on it.
constexpr ScaleEntry scales[12] = {
    { "Chromatic", 0x0fff },
    { "Major", bits ({ 0, 2, 4, 5, 7, 9, 11 }) },
    { "Minor", bits ({ 0, 2, 3, 5, 7, 8, 10 }) },
    { "Harmonic Minor", bits ({ 0, 2, 3, 5, 7, 8, 11 }) },
    { "Melodic Minor", bits ({ 0, 2, 3, 5, 7, 9, 11 }) },
    { "Major Pentatonic", bits ({ 0, 2, 4, 7, 9 }) },
    { "Minor Pentatonic", bits ({ 0, 3, 5, 7, 10 }) },
    { "Blues", bits ({ 0, 3, 5, 6, 7, 10 }) },
    { "Dorian", bits ({ 0, 2, 3, 5, 7, 9, 10 }) },
    { "Phrygian", bits ({ 0, 1, 3, 5, 7, 8, 10 }) },
    { "Lydian", bits ({ 0, 2, 4, 6, 7, 9, 11 }) },
    { "Mixolydian", bits ({ 0, 2, 4, 5, 7, 9, 10 }) },
};

// % keeps the sign of its left operand, so -1 gives -1, which the second step turns into 11.
int wrap12 (int i) { return ((i % 12) + 12) % 12; }
} // namespace

const char* keyName (int index) { return keyNames[wrap12 (index)]; }

const char* scaleName (int index) { return (index < 0 || index > 11) ? scales[0].name : scales[index].name; }

uint16_t scaleMask (int index) { return (index < 0 || index > 11) ? scales[0].mask : scales[index].mask; }

int nearestScaleNote (float x, int key, int scale)
{
    const uint16_t mask = scaleMask (scale);
    const long centre = std::lround (x);
    int best = (int) centre;
    float bestDistance = 1.0e9f;
    // Thirteen neighbouring notes cover all pitch classes, and every scale holds the key note
    // itself, so a match is always found.
    for (long n = centre - 6; n <= centre + 6; ++n)
    {
        // The mask counts from the key: with key 2 and Major, note 61 gives 59, wrapped to 11,
        // which is set.
        if ((mask & (1u << wrap12 ((int) n - key))) == 0)
            continue;
        const float distance = std::abs ((float) n - x);
        if (distance < bestDistance) // ascending search: the lower of two equal distances wins
        {
            bestDistance = distance;
            best = (int) n;
        }
    }
    return best;
}

} // namespace merw
