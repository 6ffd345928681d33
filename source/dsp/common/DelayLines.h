#pragma once

// Delay lines on power-of-two rings, and the Catmull-Rom tap that reads them
// between samples. Only setSize allocates.

#include <algorithm>
#include <array>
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

//==============================================================================
// Power-of-two rings written together, so that they share one write position.
// Each buffer repeats its first three samples past its end, which keeps the
// four samples of an interpolated read contiguous.
template <int numRings>
struct RingBank
{
    static constexpr int guard = 3;

    std::array<std::vector<float>, (size_t) numRings> buffers;
    int mask = 0;
    int newest = 0; // position of the newest sample

    // Allocates: call from prepare only.
    void setSize (int minimumLength)
    {
        const int length = nextPowerOfTwo (minimumLength);
        mask = length - 1;
        for (auto& buffer : buffers)
            buffer.assign ((size_t) (length + guard), 0.0f);
        newest = 0;
    }

    void clear() noexcept
    {
        for (auto& buffer : buffers)
            std::fill (buffer.begin(), buffer.end(), 0.0f);
        newest = 0;
    }

    int length() const noexcept { return mask + 1; }

    // Writes x at pos of a buffer of the given length, and into the guard copy
    // when pos is one of the first samples.
    static void write (float* buffer, int length, int pos, float x) noexcept
    {
        buffer[pos] = x;
        if (pos < guard)
            buffer[pos + length] = x;
    }
};

//==============================================================================
// A read position split into a whole offset and 4-point Catmull-Rom weights
// (the cubic through the two samples either side of the position), so that a
// position held for a block costs four loads and four multiplies per read.
struct CatmullRomTap
{
    int offset = 1;
    std::array<float, 4> weights { 0.0f, 1.0f, 0.0f, 0.0f };

    // samplesBack >= 0.
    void set (double samplesBack) noexcept
    {
        offset = (int) samplesBack;
        const float f = (float) (samplesBack - offset);
        weights[0] = f * (-0.5f + f * (1.0f - 0.5f * f));
        weights[1] = 1.0f + f * f * (-2.5f + 1.5f * f);
        weights[2] = f * (0.5f + f * (2.0f - 1.5f * f));
        weights[3] = f * f * (-0.5f + 0.5f * f);
    }

    // The signal offset + fraction samples before the newest sample of a
    // RingBank buffer; 1 <= offset <= length - 3.
    float read (const float* buffer, int mask, int newest) const noexcept
    {
        const float* p = buffer + ((newest - offset - 2) & mask); // oldest of the four first
        return weights[3] * p[0] + weights[2] * p[1] + weights[1] * p[2] + weights[0] * p[3];
    }
};

//==============================================================================
// A ring with a whole-sample delay. A delay of 0 or less passes the input
// straight through and stores nothing.
class DelayLine
{
public:
    // Allocates: call from prepare only.
    void setSize (int minimumLength) { ring.setSize (std::max (1, minimumLength)); }
    void setDelay (int samples) noexcept { delay = samples; }
    int getDelay() const noexcept { return delay; }
    int getLength() const noexcept { return ring.length(); }
    void clear() noexcept { ring.clear(); }

    float push (float x) noexcept
    {
        if (delay <= 0 || ring.buffers[0].empty())
            return x;
        float* const buffer = ring.buffers[0].data();
        ring.newest = (ring.newest + 1) & ring.mask;
        buffer[ring.newest] = x;
        return buffer[(ring.newest - delay) & ring.mask];
    }

    // Delays a block in place: the same result as pushing each sample, in a few copies.
    void process (float* data, int n) noexcept
    {
        if (delay <= 0 || ring.buffers[0].empty())
            return;
        float* const buffer = ring.buffers[0].data();
        // Writing more than this at once would overwrite samples still to be read.
        const int chunk = ring.length() - delay;
        if (chunk <= 0)
        {
            for (int i = 0; i < n; ++i)
                data[i] = push (data[i]);
            return;
        }
        for (int done = 0; done < n;)
        {
            const int k = std::min (n - done, chunk);
            const int start = ring.newest + 1;
            copyIntoRing (buffer, start, data + done, k);
            copyFromRing (buffer, start - delay, data + done, k);
            ring.newest = (ring.newest + k) & ring.mask;
            done += k;
        }
    }

    // The sample pushed age pushes ago (0: the newest); age below the length.
    float past (int age) const noexcept
    {
        return ring.buffers[0].empty() ? 0.0f : ring.buffers[0][(size_t) ((ring.newest - age) & ring.mask)];
    }

private:
    void copyIntoRing (float* buffer, int start, const float* source, int k) const noexcept
    {
        const int pos = start & ring.mask;
        const int first = std::min (k, ring.length() - pos);
        std::copy (source, source + first, buffer + pos);
        std::copy (source + first, source + k, buffer);
    }

    void copyFromRing (const float* buffer, int start, float* destination, int k) const noexcept
    {
        const int pos = start & ring.mask;
        const int first = std::min (k, ring.length() - pos);
        std::copy (buffer + pos, buffer + pos + first, destination);
        std::copy (buffer, buffer + (k - first), destination + first);
    }

    RingBank<1> ring;
    int delay = 0;
};

//==============================================================================
// A ring read at a fractional delay through a CatmullRomTap.
class FractionalDelay
{
public:
    // Allocates: call from prepare only.
    void setSize (int minimumLength) { ring.setSize (std::max (8, minimumLength)); }
    void clear() noexcept { ring.clear(); }
    int getLength() const noexcept { return ring.length(); }

    void push (float x) noexcept
    {
        ring.newest = (ring.newest + 1) & ring.mask;
        RingBank<1>::write (ring.buffers[0].data(), ring.length(), ring.newest, x);
    }

    // The signal d samples before the newest stored sample, d clamped to [1, length - 3].
    float read (double d) const noexcept
    {
        const double maxDelay = (double) ring.length() - 3.0;
        CatmullRomTap tap;
        tap.set (d < 1.0 ? 1.0 : (d > maxDelay ? maxDelay : d));
        return tap.read (ring.buffers[0].data(), ring.mask, ring.newest);
    }

private:
    RingBank<1> ring;
};

} // namespace merw
