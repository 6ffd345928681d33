#pragma once

// Small helpers shared by the plug-in tests (JUCE).

#include "plugin/MerrowProcessor.h"

#include <cstdint>
#include <cstring>
#include <random>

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

} // namespace merw::test
