#pragma once

// Gate and breath control. A downward expander keyed on the 80 Hz high-passed
// vocal level (4 dB hysteresis, hold, linear-in-dB attack and release ramps)
// multiplied by a breath control that lowers quiet, unvoiced, not sibilant
// passages by a fixed amount. Both channels receive the same gain.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <cstdint>

namespace merw
{

class GateStage
{
public:
    // Designs the filters and follower coefficients for the rate, then resets.
    void prepare (double sampleRate);
    // Gate open at 0 dB, breath inactive, voiced reference -60 dB.
    void reset() noexcept;
    // Copies the gate and breath settings; no design work.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates. voicedFlags holds one byte per sample, non-zero
    // while the pitch tracker hears voiced singing; null turns breath control off
    // for the block.
    void process (float* left, float* right, int numSamples, const uint8_t* voicedFlags) noexcept;

    // Meters, read by the engine after the chain has run.
    float reduction = 0.0f;    // dB >= 0: deepest combined gain of the last block; 120 for a full mute
    bool breathActive = false; // a breath is being lowered

private:
    double sampleRate = 48000.0;

    bool gateOn = false;
    float thresholdDb = -55.0f;
    float rangeDb = -30.0f;
    float attackMs = 1.0f;
    float holdMs = 60.0f;
    float releaseMs = 180.0f;
    float breathDb = 0.0f;
    float breathSensPercent = 50.0f;

    Biquad detectorHighPass; // 80 Hz, keys the gate and measures the breath's full band
    Biquad breathHighPass;   // 5 kHz, tells sibilance from breath

    float levelAttackCoef = 0.0f;
    float levelReleaseCoef = 0.0f;
    float powerCoef = 0.0f;
    float breathFallCoef = 0.0f;
    float breathRiseCoef = 0.0f;

    float envelope = 0.0f;
    float fullPower = 0.0f;
    float highPower = 0.0f;
    bool open = false;
    int holdCounter = 0;
    float gateDb = 0.0f;
    float gateGain = 1.0f;
    // Loudest recent voiced power (8 ms mean square), decaying 3 dB per second.
    double voicedReferencePower = 1.0e-6;
    int breathRun = 0;
    float breathGain = 1.0f;
};

} // namespace merw
