#pragma once

// Small helpers shared by the plug-in tests (JUCE).

#include "plugin/MerrowProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace merw::test
{

// The bit pattern of a float, for bit-exact comparisons of raw values.
inline uint32_t bits (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// The host state chunk as a DAW would store it.
inline juce::MemoryBlock chunkOf (MerrowProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

// Every parameter at a random legal value; the seed goes into failure messages.
inline void randomise (MerrowProcessor& p, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (unit (random));
}

// Sets a parameter in its own units (dB, Hz, index, 0/1) as a host would.
inline void setRaw (MerrowProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Renders a stereo signal through the processor in host blocks of the given length,
// bypassed by the host from sample bypassFrom on (never when negative).
inline juce::AudioBuffer<float> render (MerrowProcessor& p, const std::vector<float>& left,
                                        const std::vector<float>& right, int hostBlock, int bypassFrom = -1)
{
    const int n = (int) left.size();
    juce::AudioBuffer<float> out (2, n);
    out.copyFrom (0, 0, left.data(), n);
    out.copyFrom (1, 0, right.data(), n);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < n; pos += hostBlock)
    {
        const int k = std::min (hostBlock, n - pos);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, k);
        if (bypassFrom >= 0 && pos >= bypassFrom)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }
    return out;
}

// Ends the test process with a failure if its scope runs longer than the limit: a parser
// that never returns must fail the run, not hang it.
class HangGuard
{
public:
    HangGuard (const char* what, std::chrono::seconds limit)
        : watchdog ([this, what, limit]
                    {
                        std::unique_lock<std::mutex> lock (mutex);
                        if (! finished.wait_for (lock, limit, [this] { return done; }))
                        {
                            std::fprintf (stderr, "FAILED: %s did not return within %d s\n", what, (int) limit.count());
                            std::fflush (stderr);
                            std::_Exit (1);
                        }
                    })
    {
    }

    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_one();
        watchdog.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog;
};

} // namespace merw::test
