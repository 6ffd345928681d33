#pragma once

// Waveshaping saturator with five characters, run at twice the sample rate
// through 31-tap half-band filters, followed by a tone tilt and a dry/wet mix.
// The dry path is delayed to match the wet path, so the stage has a constant
// latency of 15 samples whether it is on or off; switched off it is only that delay.

#include "common/DelayLines.h"
#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class SaturationStage
{
public:
    static constexpr int latencySamples = 15;

    enum Mode : int32_t
    {
        tape = 0,
        tube = 1,
        console = 2,
        exciter = 3,
        radio = 4
    };

    SaturationStage();

    // Allocates; designs every filter for the rate, then resets.
    void prepare (double sampleRate);
    void reset() noexcept;
    // Cheap when nothing relevant changed: the tone shelves are redesigned only
    // when satTone moved by more than 0.001.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;
    // Switched off: the dry path alone, the 15-sample delay, exactly what process
    // gives with no mix. The wet path restarts from the delay's history when the
    // stage comes back on.
    void processOff (float* left, float* right, int numSamples) noexcept;

private:
    static constexpr int numTaps = 31;
    static constexpr int centreTap = (numTaps - 1) / 2;

    // FIR over the last 31 inputs. Each input is written twice, 31 places
    // apart, so the newest 31 values are always contiguous.
    struct HalfBandFilter
    {
        std::array<float, 2 * numTaps> ring {};
        int index = 0;

        void clear() noexcept
        {
            ring.fill (0.0f);
            index = 0;
        }

        void push (float x) noexcept
        {
            index = index == 0 ? numTaps - 1 : index - 1;
            ring[(size_t) index] = x;
            ring[(size_t) (index + numTaps)] = x;
        }

        // push, then the output over the even taps and the centre tap (the only
        // non-zero ones) in four independent partial sums. The newest sample's term
        // comes from x itself: reading back a value just stored stalls the CPU.
        float pushAndOutput (float x, const std::array<float, numTaps>& taps) noexcept
        {
            const int next = index == 0 ? numTaps - 1 : index - 1;
            const float* newest = ring.data() + next; // newest[0] is written below
            const float* t = taps.data();
            float s0 = t[0] * x, s1 = t[2] * newest[2], s2 = t[4] * newest[4], s3 = t[6] * newest[6];
            for (int i = 8; i < numTaps - 1; i += 8)
            {
                s0 += t[i] * newest[i];
                s1 += t[i + 2] * newest[i + 2];
                s2 += t[i + 4] * newest[i + 4];
                s3 += t[i + 6] * newest[i + 6];
            }
            static_assert (numTaps == 31, "the partial sums cover taps 0, 2, ..., 30");
            const float y = (s0 + s1) + (s2 + s3) + t[centreTap] * newest[centreTap];
            index = next;
            ring[(size_t) index] = x;
            ring[(size_t) (index + numTaps)] = x;
            return y;
        }

        // Fed a signal with a zero between samples, the output just after a zero
        // sees zeros on every even tap: only the centre tap remains.
        float outputAfterZero (const std::array<float, numTaps>& taps) const noexcept
        {
            return taps[(size_t) centreTap] * ring[(size_t) (index + centreTap)];
        }
    };

    struct Channel
    {
        HalfBandFilter up, down;
        DelayLine dry; // also the history the wet path restarts from
        Biquad exciterHighPass, radioHighPass, radioLowPass, dcBlocker, tapeTop, toneLow, toneHigh;

        void clearWet() noexcept;
    };

    // The drive gain and the two level compensations derived from it.
    struct DriveGains
    {
        float drive = 1.0f, invDrive = 1.0f, invSqrtDrive = 1.0f;
        static DriveGains of (float driveGain) noexcept;
    };

    // The wet value m of one input sample x; dry is x delayed by the latency.
    // Without toneApplied the tone shelves are skipped (they are exact identities then).
    template <int32_t mode, bool toneApplied>
    float processSample (Channel& ch, float x, float dry, const DriveGains& g) noexcept;
    // processSample for the current mode, tone applied.
    float processSampleOfMode (Channel& ch, float x, float dry) noexcept;
    template <int32_t mode, bool toneApplied>
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void designTone();
    // Runs the wet path over the dry delay's history, so it resumes without a start-up transient.
    void warmUpWet() noexcept;

    std::array<float, numTaps> taps {};
    std::array<Channel, 2> channels;
    double sampleRate = 48000.0;

    int32_t mode = tape;
    float driveDb = 0.0f;
    float tone = 0.0f;
    float mix = 1.0f;

    float designedTone = 1000.0f;
    float driveState = 0.0f;
    float driveCoef = 0.0f;
    float lastDriveDb = 0.0f;
    DriveGains gains;
    bool wetStale = false; // the wet path missed samples while the stage was off
};

} // namespace merw
