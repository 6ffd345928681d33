/*
 * Allocates and zeroes the delay rings, rounding each length up to a power of two so that a
 * position can wrap with a bit mask: a request for 30 gives 32 samples and mask 31.
 */
#include "common/DelayLines.h"

#include <algorithm>

namespace merw
{

void DelayLine::setSize (int minimumLength)
{
    buffer.assign ((size_t) nextPowerOfTwo (std::max (1, minimumLength)), 0.0f);
    mask = (int) buffer.size() - 1;
    writePos = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

void FractionalDelay::setSize (int minimumLength)
{
    buffer.assign ((size_t) nextPowerOfTwo (std::max (8, minimumLength)), 0.0f);
    mask = (int) buffer.size() - 1;
    writePos = 0;
}

void FractionalDelay::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

} // namespace merw
