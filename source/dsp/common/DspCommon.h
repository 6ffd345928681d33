#pragma once

// Shared DSP helpers: filters, delay lines, random drift, level conversions,
// smoothing and the key/scale vocabulary. No JUCE; nothing here allocates
// except the explicit prepare/size operations.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace merw
{

constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Level conversions

inline float dbToGain (float db) { return db <= -120.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }
inline float gainToDb (float gain) { return gain <= 1.0e-6f ? -120.0f : 20.0f * std::log10 (gain); }
inline float powerToDb (double power) { return (float) (10.0 * std::log10 (power + 1.0e-12)); }

// One-pole coefficient for a time constant in milliseconds (0 for t <= 0).
inline float onePoleCoef (double timeMs, double sampleRate)
{
    return timeMs <= 0.0 ? 0.0f : (float) std::exp (-1.0 / (timeMs * 0.001 * sampleRate));
}

// Per-sample one-pole smoother: y <- (y - target) * coef + target.
struct Smoother
{
    float state = 0.0f;
    float coef = 0.0f;

    float next (float target) noexcept
    {
        state = (state - target) * coef + target;
        return state;
    }
};

inline int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// sin (2 pi phase) for a phase in [0, 1) (used by the LFOs): folded to [-pi/2, pi/2] and summed as a
// Taylor series to the 11th power, accurate to about 6e-8.
inline float sinTwoPi (double phase) noexcept
{
    double x = phase >= 0.5 ? phase - 1.0 : phase;
    if (x > 0.25)
        x = 0.5 - x;
    else if (x < -0.25)
        x = -0.5 - x;
    const double t = 2.0 * pi * x, t2 = t * t;
    return (float) (t * (1.0 + t2 * (-1.0 / 6.0 + t2 * (1.0 / 120.0 + t2 * (-1.0 / 5040.0
                     + t2 * (1.0 / 362880.0 + t2 * (-1.0 / 39916800.0)))))));
}

// True for infinities and NaNs (all exponent bits set).
inline bool isNonFinite (float x) noexcept { return ! std::isfinite (x); }

//==============================================================================
// One second-order section, transposed direct form II, double-precision state.
// Designs follow the Audio EQ Cookbook (R. Bristow-Johnson).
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

    void setHighPass (double fs, double f, double q);
    void setLowPass (double fs, double f, double q);
    void setBandPass (double fs, double f, double q);
    void setPeak (double fs, double f, double q, double gainDb);
    void setLowShelf (double fs, double f, double gainDb, double slope);
    void setHighShelf (double fs, double f, double gainDb, double slope);

    // Magnitude of the designed response at frequency f (for tests and curve drawing).
    double magnitudeAt (double fs, double f) const;

private:
    void setNormalised (double nb0, double nb1, double nb2, double na0, double na1, double na2);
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

    Biquad low[2], high[2];
};

//==============================================================================
// Power-of-two ring with a whole-sample delay. A delay of 0 or less passes the
// input straight through and stores nothing.
class DelayLine
{
public:
    // Allocates: call from prepare only.
    void setSize (int minimumLength);
    void setDelay (int samples) noexcept { delay = samples; }
    int getDelay() const noexcept { return delay; }
    int getLength() const noexcept { return (int) buffer.size(); }
    void clear() noexcept;

    float push (float x) noexcept
    {
        if (delay <= 0 || buffer.empty())
            return x;
        buffer[(size_t) writePos] = x;
        const float out = buffer[(size_t) ((writePos - delay) & mask)];
        writePos = (writePos + 1) & mask;
        return out;
    }

private:
    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;
    int delay = 0;
};

//==============================================================================
// Power-of-two ring read at a fractional delay with 4-point Catmull-Rom interpolation.
class FractionalDelay
{
public:
    void setSize (int minimumLength);
    void clear() noexcept;
    int getLength() const noexcept { return (int) buffer.size(); }

    void push (float x) noexcept
    {
        writePos = (writePos + 1) & mask;
        buffer[(size_t) writePos] = x;
    }

    // The signal d samples before the newest stored sample, d clamped to [1, length - 3].
    float read (double d) const noexcept
    {
        const double maxDelay = (double) buffer.size() - 3.0;
        d = d < 1.0 ? 1.0 : (d > maxDelay ? maxDelay : d);
        const int i = (int) d;
        const float f = (float) (d - i);
        const float a = at (i - 1), b = at (i), c = at (i + 1), e = at (i + 2);
        return b + f * (0.5f * (c - a)) + f * f * (a - 2.5f * b + 2.0f * c - 0.5f * e)
               + f * f * f * (1.5f * (b - c) + 0.5f * (e - a));
    }

private:
    float at (int samplesBack) const noexcept { return buffer[(size_t) ((writePos - samplesBack) & mask)]; }

    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;
};

//==============================================================================
// Smoothed random source: xorshift32 points joined by cosine interpolation.
struct DriftGenerator
{
    uint32_t state = 1;
    float previous = 0.0f;
    float next = 0.0f;
    float phase = 1.0f;
    float increment = 0.0f;

    // Restarts at 0 with the given seed (0 becomes 1) and per-call increment.
    void start (uint32_t seed, float incrementPerCall) noexcept
    {
        state = seed == 0 ? 1u : seed;
        previous = next = 0.0f;
        phase = 1.0f;
        increment = incrementPerCall;
    }

    float operator()() noexcept
    {
        phase += increment;
        if (phase >= 1.0f)
        {
            phase -= std::floor (phase);
            previous = next;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            next = (float) (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
        }
        return previous + (next - previous) * (0.5f - 0.5f * std::cos ((float) pi * phase));
    }
};

//==============================================================================
// Key and scale vocabulary.

const char* keyName (int index);
const char* scaleName (int index);
// Bit p set when the pitch class key + p belongs to the scale.
uint16_t scaleMask (int index);
// Nearest whole note of the scale to the fractional MIDI note x; ties go to the lower note.
int nearestScaleNote (float x, int key, int scale);

} // namespace merw
