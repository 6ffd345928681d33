#pragma once

// A smoothed random source for slow drifts: doubler timing and pitch, tape
// flutter, the harmony voices' humanising. Repeats exactly for its seed.

#include "common/FastMath.h"

#include <cmath>
#include <cstdint>

namespace merw
{

// xorshift32 points joined by cosine interpolation, in [-1, 1]; never allocates.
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

    // Steps one call on; the value is computed only when asked for.
    void advance() noexcept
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
    }

    float value() const noexcept
    {
        // cos (pi phase) is the cosine of half a turn of phase.
        float sine, cosine;
        sinCosTurn (0.5 * phase, sine, cosine);
        return previous + (next - previous) * (0.5f - 0.5f * cosine);
    }

    float operator()() noexcept
    {
        advance();
        return value();
    }
};

} // namespace merw
