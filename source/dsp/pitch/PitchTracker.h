#pragma once

// Period detector of the pitch path: the input is low-passed and decimated to
// about 11-12 kHz; every 2.5 ms a cumulative-mean-normalised difference function
// over the newest analysis window gives a coarse lag, which a squared-difference
// search on the full-rate input refines; a median of the last three estimates
// rejects single outliers.

#include "common/Filters.h"
#include "pitch/PitchTypes.h"

#include <array>
#include <vector>

namespace merw
{

class PitchTracker
{
public:
    // Allocates: sizes the decimated ring and the detector's scratch, then resets.
    void prepare (double sampleRate, const PitchSizes& sizes, int inputRingLength);
    void reset();

    // Feeds the input sample x, which the caller has just stored in input. Runs the
    // detector every hop decimated samples, or only keeps the decimated history
    // current while detectWanted is false. Audio thread, no allocation.
    void push (float x, const InputHistory& input, bool detectWanted = true) noexcept
    {
        const float filtered = decimationFilter[1].process (decimationFilter[0].process (x));
        if (++decimationCounter < sizes.decimation)
            return;
        decimationCounter = 0;
        decimated[(size_t) (decimatedCount & decimatedMask)] = filtered;
        ++decimatedCount;
        if (++hopCounter >= sizes.hop)
        {
            hopCounter = 0;
            if (detectWanted)
                detect (input);
            else
                rest();
        }
    }

    // Current period estimate in full-rate samples; 0 while unvoiced.
    float period = 0.0f;
    // Level of the newest analysis window, dB.
    float levelDb = -120.0f;

private:
    void detect (const InputHistory& input) noexcept;
    // Nothing consumes the estimates: drop them, so that the next detection starts
    // afresh from the current history and answers at once.
    void rest() noexcept;
    // Estimate in full-rate samples from the coarse (decimated) lag.
    double refine (double coarseLag, const InputHistory& input) noexcept;
    void applyMedian (float estimate) noexcept;

    PitchSizes sizes;
    Biquad decimationFilter[2];
    int decimationCounter = 0;
    int hopCounter = 0;

    std::vector<float> decimated;
    int64_t decimatedMask = 0;
    int64_t decimatedCount = 0;

    std::vector<float> history;  // hop + maxLag + W newest decimated samples, oldest first
    std::vector<double> diff;    // difference function, index = lag
    bool differenceValid = false; // diff holds the previous run's sums
    int runsSinceRefresh = 0;
    std::vector<float> cmnd;     // cumulative mean normalised difference, cmnd[0] = 1
    std::vector<float> raw;      // full-rate samples for the refinement
    std::array<double, 64> lagError {};
    int refineLength = 0;        // K
    int markCentre = 0;          // frame position the marks of one estimate centre on

    std::array<float, 3> periodHistory {};
    int64_t run = 0;
};

} // namespace merw
