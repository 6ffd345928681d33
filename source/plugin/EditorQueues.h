#pragma once

// What the audio thread publishes for the editor: pitch frames, the output
// signal for the spectrum and the meters. Single producer (audio thread),
// single consumer (editor timer); full queues drop data instead of blocking.

#include "pitch/PitchEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace merw
{

template <typename Item, int capacity>
class DroppingFifo
{
public:
    DroppingFifo() { items.fill (Item {}); }

    // Audio thread. Writes what fits and drops the rest; returns how many were written.
    int write (const Item* source, int count) noexcept
    {
        const auto scope = fifo.write (count);
        copyIn (source, scope.startIndex1, scope.blockSize1);
        copyIn (source + scope.blockSize1, scope.startIndex2, scope.blockSize2);
        return scope.blockSize1 + scope.blockSize2;
    }

    // Editor thread. Reads up to count items in order; returns how many were read.
    int read (Item* destination, int count) noexcept
    {
        const auto scope = fifo.read (count);
        copyOut (destination, scope.startIndex1, scope.blockSize1);
        copyOut (destination + scope.blockSize1, scope.startIndex2, scope.blockSize2);
        return scope.blockSize1 + scope.blockSize2;
    }

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

private:
    void copyIn (const Item* source, int start, int size) noexcept
    {
        for (int i = 0; i < size; ++i)
            items[(size_t) (start + i)] = source[i];
    }

    void copyOut (Item* destination, int start, int size) const noexcept
    {
        for (int i = 0; i < size; ++i)
            destination[i] = items[(size_t) (start + i)];
    }

    juce::AbstractFifo fifo { capacity };
    std::array<Item, (size_t) capacity> items;
};

// Up to 4095 frames wait at a time.
using PitchFifo = DroppingFifo<PitchFrame, 4096>;
// Up to 32767 samples wait at a time.
using AnalysisFifo = DroppingFifo<float, 32768>;

// Raises a peak hold to peak without losing or re-publishing a peak against the
// editor's exchange of the hold with 0. Lock-free; audio thread.
inline void raisePeakHold (std::atomic<float>& hold, float peak) noexcept
{
    float current = hold.load();
    while (peak > current && ! hold.compare_exchange_weak (current, peak))
    {
    }
}

struct MeterBlock
{
    std::atomic<float> inputPeakHold { 0.0f };  // linear; the editor exchanges it with 0
    std::atomic<float> outputPeakHold { 0.0f }; // linear; the editor exchanges it with 0
    std::atomic<float> gateReduction { 0.0f };
    std::atomic<float> levelGain { 0.0f };
    std::atomic<float> deessReduction { 0.0f };
    std::atomic<float> compReduction { 0.0f };
    std::atomic<float> limiterReduction { 0.0f };
    std::atomic<bool> breathActive { false };
    std::array<std::atomic<float>, 8> sculptBands {};
    std::atomic<float> lastSungNote { 0.0f };
    std::atomic<float> lastTunedNote { 0.0f };
    std::atomic<bool> lastVoiced { false };
};

} // namespace merw
