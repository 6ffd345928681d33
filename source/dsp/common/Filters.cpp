/*
 * Turns cutoff, Q and gain settings into biquad coefficients, and builds a low cut, a crossover
 * and the crossover's matching all-pass from them. The frequency-based setters share one clamp and
 * one division by the leading denominator coefficient, and they write coefficients only. allPass
 * reads a section that LinkwitzRiley4::design has filled, so design comes first.
 */
#include "common/Filters.h"

#include "common/FastMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace merw
{

namespace
{
double clampFrequency (double fs, double f) { return std::clamp (f, 10.0, 0.49 * fs); }
}

void Biquad::setPassThrough() noexcept
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

// Any running state this section holds carries on, so one design can serve several channels that
// each keep their own history.
void Biquad::copyCoefficients (const Biquad& other) noexcept
{
    b0 = other.b0;
    b1 = other.b1;
    b2 = other.b2;
    a1 = other.a1;
    a2 = other.a2;
}

// The response is evaluated with a leading denominator coefficient of 1, hence the division; na0
// must not be 0.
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
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    setNormalised (1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
}

void Biquad::setLowShelf (double fs, double f, double gainDb, double slope)
{
    setShelf (fs, f, gainDb, slope, 1.0);
}

void Biquad::setHighShelf (double fs, double f, double gainDb, double slope)
{
    setShelf (fs, f, gainDb, slope, -1.0);
}

// side is 1 for the low shelf and -1 for the high. Negating z mirrors the response about a quarter
// of the sample rate, which moves the gain of A * A from 0 Hz to half the sample rate. sin w0 is
// unchanged by the mirroring, so alpha needs no sign.
void Biquad::setShelf (double fs, double f, double gainDb, double slope, double side)
{
    // The high shelf is the low shelf with the sign of cos w0 and of b1 and a1 turned.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * clampFrequency (fs, f) / fs;
    const double cw = side * std::cos (w0);
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt (A) * alpha;
    setNormalised (A * ((A + 1.0) - (A - 1.0) * cw + sa),
                   side * 2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
                   A * ((A + 1.0) - (A - 1.0) * cw - sa),
                   (A + 1.0) + (A - 1.0) * cw + sa,
                   -side * 2.0 * ((A - 1.0) + (A + 1.0) * cw),
                   (A + 1.0) + (A - 1.0) * cw - sa);
}

double Biquad::magnitudeAt (double fs, double f) const
{
    const std::complex<double> z1c = std::polar (1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2c = z1c * z1c;
    return std::abs ((b0 + b1 * z1c + b2 * z2c) / (1.0 + a1 * z1c + a2 * z2c));
}

//==============================================================================
void LowCut::design (Biquad& first, Biquad& second, double fs, float cutoffHz, bool steep)
{
    // A cutoff of 0 does not switch the filter off: it still cuts at 20 Hz.
    const double f = std::max (cutoffHz, 20.0f);
    if (steep)
    {
        // Two sections with these Qs form a fourth-order Butterworth high-pass.
        first.setHighPass (fs, f, 0.5411961);
        // A high-pass section's gain at f equals its Q, so the pair gives 0.5412 * 1.3066 =
        // 0.7071, the usual -3 dB at the cutoff.
        second.setHighPass (fs, f, 1.30656296);
    }
    else
    {
        first.setHighPass (fs, f, butterworthQ);
        // Replaces what an earlier steep design left here, so running both sections still gives
        // the second-order slope.
        second.setPassThrough();
    }
}

//==============================================================================
void LinkwitzRiley4::design (double fs, double f)
{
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

// The low and high outputs add up to this response: flat in level, but turned in phase. A path
// that skips the crossover can run through it to stay aligned with that sum.
Biquad LinkwitzRiley4::allPass() const noexcept
{
    const Biquad& poles = low[0];
    Biquad ap;
    // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
    // frequency.
    ap.b0 = poles.a2;
    ap.b1 = poles.a1;
    ap.b2 = 1.0;
    ap.a1 = poles.a1;
    ap.a2 = poles.a2;
    return ap;
}

} // namespace merw
