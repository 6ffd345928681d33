#pragma once

// De-esser: a fourth-order high-pass of the mono sum drives a fast peak
// follower; its level over the threshold gives a 5:1 reduction with a 4 dB soft
// knee, limited to the range. The reduction is applied either to the band above
// 0.8 x the frequency (split band, a Linkwitz-Riley crossover per channel) or
// to the whole signal (wide band). Listen outputs the upper band alone. The
// crossover's low band is formed as the all-pass its two bands sum to minus the
// high band, which is the same signal for one section less.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class DeEsserStage
{
public:
    enum Mode : int32_t
    {
        splitBand = 0,
        wideBand = 1
    };

    // The band split lies this far below the detector frequency.
    static constexpr double splitRatio = 0.8;

    // Reduction in dB (before the range limit) for a detector level overDb above the threshold.
    // The audio path uses exactly this curve.
    static float staticReductionDb (float overDb) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;
    // Redesigns the filters only when the frequency moved by more than 0.5 Hz.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

    // Largest gain reduction of the last block in dB (>= 0).
    float reduction = 0.0f;

private:
    void design() noexcept;
    void resetFilters() noexcept;
    bool filtersFinite() const noexcept;

    double sampleRate = 48000.0;

    float freqHz = 6500.0f;
    float thresholdDb = -30.0f;
    float rangeDb = 8.0f;
    int32_t mode = splitBand;
    bool listen = false;

    float designedFreqHz = -1.0f;
    std::array<Biquad, 2> detector;
    // Per channel: the crossover (its high-pass side is used) and the all-pass
    // its two sides sum to, from which the low band is formed.
    std::array<LinkwitzRiley4, 2> split;
    std::array<Biquad, 2> allPass;

    float followerAttack = 0.0f, followerRelease = 0.0f;
    float gainAttack = 0.0f, gainRelease = 0.0f;
    float envelope = 0.0f;
    float gain = 1.0f;

    // Work is done in chunks: per-sample follower levels, then target gains.
    static constexpr int chunkSize = 64;
    std::array<float, chunkSize> scratch {};
};

} // namespace merw
