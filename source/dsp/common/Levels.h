#pragma once

// Level conversions, one-pole time constants and the per-sample smoother.

#include <cmath>

namespace merw
{

// 20 log10 2: the decibels of a doubling of an amplitude, so that
// 20 log10 x = dbPerDoubling * log2 x, and its inverse for the other way.
constexpr float dbPerDoubling = 6.02059991f;
constexpr float doublingsPerDb = 0.166096404f;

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

    // A further step towards target would not change the state (it may rest one
    // rounding step away from it): every next sample returns state.
    bool isSettled (float target) const noexcept { return (state - target) * coef + target == state; }
};

} // namespace merw
