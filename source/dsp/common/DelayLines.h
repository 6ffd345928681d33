#pragma once

// Delay lines on power-of-two rings. Only setSize allocates.

#include <cmath>
#include <vector>

namespace merw
{

// The smallest power of two at or above n (1 for n <= 1): the length of a ring.
inline int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Power-of-two ring with a whole-sample delay. A delay of 0 or less passes the
// input straight through and stores nothing.
class DelayLine
{
public:
    // Allocates: call from prepare only.
    void setSize (int minimumLength);
    void setDelay (int samples) noexcept { delay = samples; }
    int getDelay() const noexcept { return delay; }
    int getLength() const noexcept { return (int) buffer.size(); }
    void clear() noexcept;

    float push (float x) noexcept
    {
        if (delay <= 0 || buffer.empty())
            return x;
        buffer[(size_t) writePos] = x;
        const float out = buffer[(size_t) ((writePos - delay) & mask)];
        writePos = (writePos + 1) & mask;
        return out;
    }

private:
    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;
    int delay = 0;
};

//==============================================================================
// Power-of-two ring read at a fractional delay with 4-point Catmull-Rom interpolation.
class FractionalDelay
{
public:
    void setSize (int minimumLength);
    void clear() noexcept;
    int getLength() const noexcept { return (int) buffer.size(); }

    void push (float x) noexcept
    {
        writePos = (writePos + 1) & mask;
        buffer[(size_t) writePos] = x;
    }

    // The signal d samples before the newest stored sample, d clamped to [1, length - 3].
    float read (double d) const noexcept
    {
        const double maxDelay = (double) buffer.size() - 3.0;
        d = d < 1.0 ? 1.0 : (d > maxDelay ? maxDelay : d);
        const int i = (int) d;
        const float f = (float) (d - i);
        const float a = at (i - 1), b = at (i), c = at (i + 1), e = at (i + 2);
        return b + f * (0.5f * (c - a)) + f * f * (a - 2.5f * b + 2.0f * c - 0.5f * e)
               + f * f * f * (1.5f * (b - c) + 0.5f * (e - a));
    }

private:
    float at (int samplesBack) const noexcept { return buffer[(size_t) ((writePos - samplesBack) & mask)]; }

    std::vector<float> buffer;
    int mask = 0;
    int writePos = 0;
};

} // namespace merw
