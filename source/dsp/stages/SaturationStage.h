#pragma once

// Waveshaping saturator with five characters, run at twice the sample rate
// through 31-tap half-band filters, followed by a tone tilt and a dry/wet mix.
// The dry path is delayed to match the wet path, so the stage has a constant
// latency of 15 samples whether it is on or off; switched off it is only that delay.

#include "common/DelayLines.h"
#include "common/Filters.h"
#include "common/Simd.h"
#include "common/StereoSection.h"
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

    // The half-band filter at twice the rate, split in its two phases: the even
    // taps (0, 2, ..., 30) act on every second input, the centre tap on the input
    // half a period away; the other odd taps are zero. Each phase keeps its newest
    // inputs contiguous, newest first (written twice, a ring length apart).
    static constexpr int evenTaps = (numTaps + 1) / 2;
    static constexpr int centreAge = (centreTap - 1) / 2; // age of the odd-phase input under the centre tap

    struct HalfBandPhases
    {
        std::array<float, 2 * evenTaps> even {};
        std::array<float, 2 * (centreAge + 1)> odd {};
        int evenIndex = 0, oddIndex = 0;

        void clear() noexcept
        {
            even.fill (0.0f);
            odd.fill (0.0f);
            evenIndex = oddIndex = 0;
        }

        float evenAt (int age) const noexcept { return even[(size_t) (evenIndex + age)]; }
        float oddAt (int age) const noexcept { return odd[(size_t) (oddIndex + age)]; }

        void pushOdd (float x) noexcept
        {
            constexpr int length = centreAge + 1;
            oddIndex = oddIndex == 0 ? length - 1 : oddIndex - 1;
            odd[(size_t) oddIndex] = x;
            odd[(size_t) (oddIndex + length)] = x;
        }

        // Pushes x into the even phase and returns the even taps' sum over it and
        // the 15 inputs before: four partial sums (lanes of taps k = 0..3 mod 4),
        // then (s0 + s1) + (s2 + s3).
        float pushEven (float x, const std::array<float, evenTaps>& t) noexcept
        {
            evenIndex = evenIndex == 0 ? evenTaps - 1 : evenIndex - 1;
            const float* e = even.data() + evenIndex;
            static_assert (evenTaps == 16, "four lanes of four products");
#if MERW_SSE2
            // The newest value goes into the first vector from x itself, loaded before
            // it is stored: reading back a value just stored stalls the CPU.
            const __m128 newest = _mm_move_ss (_mm_loadu_ps (e), _mm_set_ss (x));
            __m128 s = _mm_mul_ps (_mm_loadu_ps (t.data()), newest);
            s = _mm_add_ps (s, _mm_mul_ps (_mm_loadu_ps (t.data() + 4), _mm_loadu_ps (e + 4)));
            s = _mm_add_ps (s, _mm_mul_ps (_mm_loadu_ps (t.data() + 8), _mm_loadu_ps (e + 8)));
            s = _mm_add_ps (s, _mm_mul_ps (_mm_loadu_ps (t.data() + 12), _mm_loadu_ps (e + 12)));
            even[(size_t) evenIndex] = x;
            even[(size_t) (evenIndex + evenTaps)] = x;
            const __m128 pairs = _mm_add_ps (s, _mm_shuffle_ps (s, s, _MM_SHUFFLE (2, 3, 0, 1))); // s0+s1, s2+s3
            return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehl_ps (pairs, pairs)));
#else
            even[(size_t) evenIndex] = x;
            even[(size_t) (evenIndex + evenTaps)] = x;
            float s[4];
            for (int l = 0; l < 4; ++l)
                s[l] = t[(size_t) l] * e[l];
            for (int k = 4; k < evenTaps; k += 4)
                for (int l = 0; l < 4; ++l)
                    s[l] += t[(size_t) (k + l)] * e[k + l];
            return (s[0] + s[1]) + (s[2] + s[3]);
#endif
        }
    };

    struct Channel
    {
        HalfBandPhases up, down;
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

    // The filters of both channels' wet paths run as pairs; the designs are the
    // same for both. States are loaded on construction and written back by store().
    struct WetSections
    {
        explicit WetSections (std::array<Channel, 2>& channels) noexcept;
        void store() noexcept;

        StereoSection exciterHighPass, radioHighPass, radioLowPass, dcBlocker, tapeTop, toneLow, toneHigh;
    };

    // Both channels through the oversampled shaper: each input is replaced by its
    // down-sampled output.
    template <int32_t mode>
    void oversampleShape (float& left, float& right) noexcept;
    // The wet values m of one left and right input sample; dry is the input delayed
    // by the latency. Without toneApplied the tone shelves are skipped (they are
    // exact identities then).
    template <int32_t mode, bool toneApplied>
    SamplePair wetPair (WetSections& sections, float xL, float xR, float dryL, float dryR) noexcept;
    template <int32_t mode, bool toneApplied>
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void designTone();
    // Runs the wet path over the dry delay's history, so it resumes without a start-up transient.
    void warmUpWet() noexcept;
    template <int32_t mode>
    void warmUpWetOf() noexcept;

    std::array<float, evenTaps> evenTapValues {};
    float centreTapValue = 0.0f;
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
