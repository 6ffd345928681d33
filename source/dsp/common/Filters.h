#pragma once

// Second-order sections and the crossover built from them. Designs follow the
// Audio EQ Cookbook (R. Bristow-Johnson). Nothing here allocates.

namespace merw
{

// The Q of a second-order Butterworth section (1 / sqrt 2): maximally flat, -3 dB at the corner.
constexpr double butterworthQ = 0.70710678;

//==============================================================================
// One second-order section, transposed direct form II, double-precision state.
class Biquad
{
public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

    void reset() noexcept { z1 = z2 = 0.0; }
    void setPassThrough() noexcept;
    // Takes the coefficients of another section and keeps this one's state.
    void copyCoefficients (const Biquad& other) noexcept;

    void setHighPass (double fs, double f, double q);
    void setLowPass (double fs, double f, double q);
    void setBandPass (double fs, double f, double q);
    void setPeak (double fs, double f, double q, double gainDb);
    void setLowShelf (double fs, double f, double gainDb, double slope);
    void setHighShelf (double fs, double f, double gainDb, double slope);

    // Magnitude of the designed response at frequency f (for tests and curve drawing).
    double magnitudeAt (double fs, double f) const;

private:
    // side +1: low shelf, -1: high shelf.
    void setShelf (double fs, double f, double gainDb, double slope, double side);
    void setNormalised (double nb0, double nb1, double nb2, double na0, double na1, double na2);
};

//==============================================================================
// The input low cut: one second-order Butterworth high-pass (12 dB/oct) or two
// sections forming a fourth-order Butterworth (24 dB/oct). The one design the
// engine and the editor's curve share.
struct LowCut
{
    // At or below this cutoff the low cut is off.
    static constexpr float offAtOrBelowHz = 20.5f;

    static bool isOn (float cutoffHz) noexcept { return cutoffHz > offAtOrBelowHz; }

    // Designs the sections at cutoffHz (not below 20 Hz); steep selects 24 dB/oct,
    // otherwise the second section passes through. Only coefficients change.
    static void design (Biquad& first, Biquad& second, double fs, float cutoffHz, bool steep);
};

//==============================================================================
// Fourth-order Linkwitz-Riley crossover: two Butterworth sections in series per side.
class LinkwitzRiley4
{
public:
    void design (double fs, double f);
    void reset() noexcept;

    float processLow (float x) noexcept { return low[1].process (low[0].process (x)); }
    float processHigh (float x) noexcept { return high[1].process (high[0].process (x)); }

    // The second-order all-pass that the low and high outputs sum to (in
    // magnitude and phase): the Butterworth poles over the mirrored denominator.
    // One section in place of the four of low + high, and low = all-pass - high
    // saves two more. A fresh state.
    Biquad allPass() const noexcept;

    Biquad low[2], high[2];
};

} // namespace merw
