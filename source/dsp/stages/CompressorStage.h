#pragma once

// Feed-forward compressor with five characters sharing one gain computer
// (threshold, soft knee, ratio) whose reduction in dB is smoothed with separate
// attack and release times:
//   Clean     peak detector, 6 dB knee
//   Opto      10 ms RMS, 10 dB knee, release stretched by a 1.5 s memory of heavy reduction
//   FET       peak detector, 2 dB knee, quarter attack, tanh blend growing with the reduction
//   Tube      10 ms RMS, 12 dB knee, 1.5 x attack, ratio growing with the level
//   Multiband 250 Hz / 3 kHz Linkwitz-Riley split, each band compressed on its own peak + 4 dB
// Both channels share one gain (per band), so the stereo image stays put.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class CompressorStage
{
public:
    enum Mode : int32_t
    {
        clean = 0,
        opto = 1,
        fet = 2,
        tube = 3,
        multiband = 4
    };

    static constexpr double lowSplitHz = 250.0;
    static constexpr double highSplitHz = 3000.0;
    // Each band's peak level is read this much higher.
    static constexpr float bandLevelOffsetDb = 4.0f;

    // Knee width in dB of a character.
    static float kneeWidthDb (int32_t mode) noexcept;

    // Static gain reduction in dB (>= 0) of a character for a steady input level
    // in dB (peak sample level; a sine's peak in the RMS characters; one band's
    // peak in Multiband, to which the band offset is added here). The audio path
    // smooths exactly this curve; the editor draws it.
    static float staticReductionDb (int32_t mode, float thresholdDb, float ratio, float levelDb) noexcept;

    // Allocates nothing; designs the crossovers, then resets.
    void prepare (double sampleRate);
    void reset() noexcept;
    // Cheap when nothing changed: coefficients are recomputed only when their inputs moved.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

    // Largest gain reduction of the last block in dB (>= 0).
    float reduction = 0.0f;

private:
    // Smoothed state of one gain computer.
    struct Band
    {
        float reductionDb = 0.0f;
        float meanSquare = 0.0f;
        float programMemory = 0.0f;
    };

    // Per channel: the 250 Hz crossover, the 3 kHz crossover for the upper part
    // (its high-pass side; the mid band is the 3 kHz all-pass minus it), and the
    // 3 kHz all-pass that gives the low band the phase of the other two.
    struct Crossovers
    {
        LinkwitzRiley4 low, high;
        Biquad restAllPass, lowAllPass;
    };

    template <int32_t character>
    void processSingleBand (float* left, float* right, int numSamples) noexcept;
    void processMultiband (float* left, float* right, int numSamples) noexcept;
    void resetCrossovers() noexcept;
    void derive() noexcept;

    double sampleRate = 48000.0;

    int32_t mode = opto;
    float thresholdDb = -20.0f;
    float ratio = 3.0f;
    float attackMs = 8.0f;
    float releaseMs = 140.0f;
    float makeupDb = 3.0f;
    float mix = 1.0f;

    // Derived in derive() from the settings and the rate.
    float kneeDb = 6.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float usedReleaseMs = 140.0f;
    float makeupGain = 1.0f;

    float rmsCoef = 0.0f;
    float programCoef = 0.0f;

    std::array<Band, 3> bands {};
    std::array<Crossovers, 2> crossovers {};

    // Work is done in chunks, one pass per job, in these buffers: per-sample
    // values for one band, the band signals of Multiband (low L, low R, mid L,
    // mid R, high L, high R) and its band gains.
    static constexpr int chunkSize = 64;
    std::array<std::array<float, chunkSize>, 2> scratch {};
    std::array<std::array<float, chunkSize>, 6> bandBuffers {};
    std::array<std::array<float, chunkSize>, 3> gainBuffers {};
};

} // namespace merw
