#pragma once

// Stereo echo with four types (digital, tape, ping-pong, slapback), free or
// tempo-synced time, band-limited feedback, ducking by the dry signal and a
// width control. The echoes are added to the unchanged dry signal.
// While the engine skips it (switched off) its lines keep the echo tail.

#include "common/DelayLines.h"
#include "common/DriftGenerator.h"
#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>
#include <cstdint>

namespace merw
{

class DelayEffect
{
public:
    enum Mode : int32_t
    {
        digital = 0,
        tape = 1,
        pingPong = 2,
        slapback = 3
    };

    static constexpr int numSyncValues = 14;
    static constexpr float minTimeMs = 1.0f;
    static constexpr float maxTimeMs = 2500.0f;

    // Length of a sync value in quarter-note beats; 0 for "Free" (index 0 or below),
    // indices above 13 read as "1 Bar".
    static double syncBeats (int32_t syncIndex) noexcept;
    // Echo time the settings ask for, in ms, after the [1, 2500] ms limit.
    // A host tempo that is not above 0 counts as 120 BPM.
    static double targetTimeMs (const EngineSettings& settings) noexcept;

    DelayEffect();

    // Allocates the lines (2.6 s each), designs the filters, then resets.
    void prepare (double sampleRate);
    // Clears the lines, filters and ducking and restarts the tape modulation, so a render
    // after a reset repeats exactly; the echo time jumps to its target.
    void reset() noexcept;
    // Copies the delay settings and the host tempo; filters are redesigned only
    // when their frequency moved by more than 0.5 Hz.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

private:
    void designFilters() noexcept;
    void restartTapeModulation() noexcept;

    double sampleRate = 48000.0;

    RingBank<2> lines; // left and right, read at fractional delays
    std::array<Biquad, 2> highPass, lowPass;
    float designedHighPassHz = -1.0f;
    float designedLowPassHz = -1.0f;

    int32_t mode = digital;
    float feedback = 0.3f;
    float highPassHz = 250.0f;
    float lowPassHz = 6500.0f;
    float duck = 0.5f;
    float width = 1.0f;
    float mix = 0.22f;
    float targetMs = 375.0f;

    float timeSamples = 0.0f; // smoothed echo time
    float timeCoef = 0.0f;

    float duckEnvelope = 0.0f;
    float duckAttackCoef = 0.0f;
    float duckReleaseCoef = 0.0f;

    // The wow sine and the flutter source are evaluated every modStride samples and
    // followed in straight lines in between: both curves are so slow that the lines
    // stay within 1e-4 samples of them at 44.1 kHz and above. The wow phase is that of
    // the next segment; the flutter source steps modStride samples per call.
    static constexpr int modStride = 32;
    double wowPhase = 0.0;
    double wowIncrement = 0.0;
    DriftGenerator flutter;
    float wowStart = 0.0f, wowSlope = 0.0f;
    float flutterStart = 0.0f, flutterSlope = 0.0f, flutterNext = 0.0f;
    int modCountdown = 0; // samples left in the current segment
};

} // namespace merw
