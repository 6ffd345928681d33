#pragma once

// The host's bypass for a plug-in with latency: the input, delayed by the
// reported latency, crossfaded against the processed signal in about 15 ms
// whenever bypass switches, so the bypassed audio stays aligned with every other
// track and switching never clicks. The dry line is fed on every block, bypassed
// or not, so a switch always finds the right history.

#include "common/DelayLines.h"

namespace merw
{

class LatencyBypass
{
public:
    // Allocates: sizes the dry line for the latency and clears it.
    void prepare (double sampleRate, int latencySamples);
    void reset() noexcept;

    // Audio thread. Stores the block's input (up to two channels, non-finite samples
    // as 0) and writes the input of latencySamples earlier into dry; n at most
    // maxBlock of the caller's scratch.
    void pushInput (const float* const* input, int numChannels, int n, float* const* dry) noexcept;

    // Audio thread. Blends the processed signal in place towards dry while bypassed,
    // back to the processed signal when not. Costs nothing once settled off bypass.
    void blend (float* const* processed, const float* const* dry, int numChannels, int n, bool bypassed) noexcept;

    // 0 = processed only, 1 = dry only.
    float bypassAmount() const noexcept { return amount; }
    int latency() const noexcept { return delay; }

private:
    DelayLine lines[2];
    int delay = 0;
    float amount = 0.0f;
    float step = 1.0f;
};

} // namespace merw
