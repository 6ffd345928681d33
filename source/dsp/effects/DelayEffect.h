#pragma once

// Stereo echo with four types (digital, tape, ping-pong, slapback), free or
// tempo-synced time, band-limited feedback, ducking by the dry signal and a
// width control. The echoes are added to the unchanged dry signal.
// While the engine skips it (switched off) its lines keep the echo tail.

#include "common/DriftGenerator.h"
#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>
#include <cstdint>
#include <vector>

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
    // Power-of-two ring read at fractional delays with 4-point Catmull-Rom
    // interpolation. The buffer repeats its first three samples past its end,
    // so the four samples of a read are contiguous and need one wrap.
    struct Line
    {
        static constexpr int guard = 3;

        std::vector<float> buffer;
        int mask = 0;
        int newest = 0;

        void setSize (int minimumLength);
        void clear() noexcept;
        int length() const noexcept { return mask + 1; }

        void push (float x) noexcept
        {
            newest = (newest + 1) & mask;
            buffer[(size_t) newest] = x;
            if (newest < guard)
                buffer[(size_t) (newest + mask + 1)] = x;
        }

        // The signal d samples before the newest one, 1 <= d <= length - 4.
        float read (float d) const noexcept
        {
            const int whole = (int) d;
            const float f = d - (float) whole;
            const float* p = buffer.data() + ((newest - whole - 2) & mask); // oldest of the four first
            const float wa = f * (-0.5f + f * (1.0f - 0.5f * f));
            const float wb = 1.0f + f * f * (-2.5f + 1.5f * f);
            const float wc = f * (0.5f + f * (2.0f - 1.5f * f));
            const float we = f * f * (-0.5f + 0.5f * f);
            return we * p[0] + wc * p[1] + wb * p[2] + wa * p[3];
        }
    };

    void designFilters() noexcept;
    void restartTapeModulation() noexcept;

    double sampleRate = 48000.0;

    std::array<Line, 2> lines;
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
