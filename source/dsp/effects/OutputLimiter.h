#pragma once

// Look-ahead peak limiter at the end of the chain. With a look-ahead of L
// samples both channels are delayed by L, the gain is the minimum required
// gain over the last L + 1 samples, released with 60 ms and smoothed by an
// L-sample moving average, so it is fully down when a peak leaves the delay.
// With no look-ahead the gain attacks instantly. Switched off it still delays,
// so that the latency never changes, and releases any reduction it was applying;
// once released it is only the delay.

#include "common/DelayLines.h"

#include <vector>

namespace merw
{

class OutputLimiter
{
public:
    // Allocates; a negative look-ahead counts as 0.
    void prepare (double sampleRate, int lookAheadSamples);
    void reset() noexcept;

    // In place; never allocates. ceilingDb is the output ceiling, on = false
    // leaves the gain at 1 and only delays.
    void process (float* left, float* right, int numSamples, float ceilingDb, bool on) noexcept;

    int getLookAhead() const noexcept { return lookAhead; }

    // Gain reduction of the last block in dB (>= 0, at most 120).
    float reduction = 0.0f;

private:
    // Off with every gain back at 1: nothing but the delay remains.
    bool isReleased() const noexcept;

    double sampleRate = 48000.0;
    int lookAhead = 0;
    DelayLine delays[2];
    std::vector<float> minWindow;
    int minIndex = 0;
    int reducingEntries = 0; // entries of minWindow below 1
    float gainState = 1.0f;
    float releaseCoef = 0.0f;
    std::vector<float> averageWindow;
    int averageIndex = 0;
    double averageSum = 1.0;
};

} // namespace merw
