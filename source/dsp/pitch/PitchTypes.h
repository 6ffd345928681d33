#pragma once

// Records shared by the parts of the pitch path: the tune and harmony settings,
// the analysis sizes, the analysis mark, the input history and the mark ring.

#include "EngineSettings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace merw
{

// The tune and harmony part of EngineSettings, tuneOn ... hv4Formant.
struct PitchSettings
{
    bool tuneOn = false;
    int32_t tuneKey = 0, tuneScale = 0, tuneTarget = 0;
    float tuneSpeed = 25.0f, tuneTolerance = 10.0f, tuneAmount = 1.0f;
    float transpose = 0.0f, formant = 0.0f;
    bool harmOn = false;
    int32_t harmMode = 0;
    float harmHumanize = 0.35f, harmLevel = -3.0f;
    std::array<HarmonyVoiceSettings, 4> voices {};

    static PitchSettings from (const EngineSettings& s);
};

// Analysis and synthesis sizes for one sample rate and mode.
struct PitchSizes
{
    int decimation = 1;       // D
    double analysisRate = 0;  // fs / D
    int minLag = 2, maxLag = 2, window = 2, hop = 1;
    int minPeriod = 1, maxPeriod = 1, unvoicedPeriod = 1;
    int analysisDelay = 0;    // a
    int synthesisDelay = 0;   // i
    int latency = 0;          // m = a + i

    static PitchSizes compute (double sampleRate, bool trackingMode);
};

// One analysis mark per sung period (or per 4 ms while unvoiced). Times count
// input samples since reset; they keep the fraction of the period, so the marks
// stay on the same phase of a steady voice.
struct PitchMark
{
    double time = 0.0;
    float period = 1.0f; // distance to the next mark and grain half-length, samples
    bool voiced = false;
    float note = 0.0f;   // fractional MIDI note, 0 when unvoiced
    float correction = 0.0f;
    std::array<float, 4> harmonyOffset {};
    std::array<bool, 4> harmonyActive {};
};

// Full-rate history of the mono input in a power-of-two ring.
class InputHistory
{
public:
    // Allocates: call from prepare only.
    void setSize (int minimumLength);
    void clear() noexcept;

    void push (float x) noexcept
    {
        data[(size_t) (written & mask)] = x;
        ++written;
    }

    float at (int64_t index) const noexcept { return data[(size_t) (index & mask)]; }

    // Copies count samples from index on, oldest first, in at most two pieces.
    void copyTo (int64_t index, int count, float* destination) const noexcept
    {
        const auto pos = (size_t) (index & mask);
        const auto first = std::min ((size_t) count, data.size() - pos);
        std::copy (data.begin() + (std::ptrdiff_t) pos, data.begin() + (std::ptrdiff_t) (pos + first), destination);
        std::copy (data.begin(), data.begin() + (std::ptrdiff_t) ((size_t) count - first), destination + first);
    }
    int length() const noexcept { return (int) data.size(); }
    int64_t samplesWritten() const noexcept { return written; }
    // The ring itself, for loops that index it directly: sample i is at (i & indexMask()).
    const float* samples() const noexcept { return data.data(); }
    int64_t indexMask() const noexcept { return mask; }

private:
    std::vector<float> data;
    int64_t mask = 0;
    int64_t written = 0;
};

// Analysis marks indexed by mark number; the newest 2047 are kept.
class MarkRing
{
public:
    static constexpr int capacity = 2048;

    // Allocates: call from prepare only.
    void allocate() { marks.assign ((size_t) capacity, PitchMark {}); }
    void clear() noexcept;

    PitchMark& operator[] (int64_t number) noexcept { return marks[(size_t) (number & (capacity - 1))]; }
    const PitchMark& operator[] (int64_t number) const noexcept
    {
        return marks[(size_t) (number & (capacity - 1))];
    }

    // Lowest mark number still stored.
    int64_t oldest() const noexcept { return count > capacity - 1 ? count - (capacity - 1) : 0; }

    int64_t count = 0;

private:
    std::vector<PitchMark> marks;
};

} // namespace merw
