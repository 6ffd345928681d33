#pragma once

// Auto level: a vocal rider that slowly moves the gain towards a target
// loudness within +-range. Loudness is a 250 ms mean square of a weighted copy
// (150 Hz high-pass, +4 dB shelf above 2 kHz), so a bass-heavy or dull passage
// is not over-corrected. The vocal counts as present while a 5 ms mean square of
// the same weighted copy is within 30 dB of the target; while it is absent the
// loudness measurement and the gain both stand still. Otherwise the 250 ms
// average, decaying through every pause, would drag the gain up to +range
// before the next phrase, and that phrase would start too loud.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class LevelStage
{
public:
    // Designs the weighting for the rate, then resets.
    void prepare (double sampleRate);
    // Filter states and loudness cleared, gain 0 dB.
    void reset() noexcept;
    // Copies the four level settings; no design work.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

    // Meter, read by the engine after the chain has run: the current gain in dB, signed.
    float gainDb = 0.0f;

private:
    double sampleRate = 48000.0;

    bool on = false; // informational: the engine runs the stage only while it is on
    float targetDb = -18.0f;
    float rangeDb = 8.0f;
    float speedMs = 300.0f;

    Biquad weightingHighPass;
    Biquad weightingShelf;
    float loudnessCoef = 0.0f; // 250 ms
    float presenceCoef = 0.0f; // 5 ms, decides whether the vocal is present

    float meanSquare = 0.0f;
    float presenceMeanSquare = 0.0f;
    // The rider moves by tiny steps at long speeds and high rates: double keeps them exact.
    double gainStateDb = 0.0;

    // Per-sample scratch for one chunk of process; part of the object, so nothing allocates.
    static constexpr int chunkLength = 64;
    std::array<float, chunkLength> loudnessScratch {};
    std::array<float, chunkLength> gainScratch {};
    std::array<bool, chunkLength> presentScratch {};
};

} // namespace merw
