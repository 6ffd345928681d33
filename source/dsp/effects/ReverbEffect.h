#pragma once

// Algorithmic stereo reverb: a mono feed through a pre-delay (with six early
// reflections tapped from it), four series all-pass diffusers and an eight-line
// feedback delay network mixed by a Hadamard matrix, with damping in every line,
// two slowly modulated lines, an output low cut, ducking by the dry signal and a
// width control. The wet signal is added to the unchanged dry signal.
// While the engine skips it (switched off) its buffers keep the tail.

#include "common/DelayLines.h"
#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>
#include <cstdint>

namespace merw
{

class ReverbEffect
{
public:
    enum Type : int32_t
    {
        plate = 0,
        room = 1,
        hall = 2,
        chamber = 3
    };

    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr int numEarlyTaps = 6;

    // Allocates every buffer, computes the network for the current settings, then resets.
    void prepare (double sampleRate);
    // Clears every buffer, the damping and filter states and the ducking, and restarts
    // the modulation, so a render after a reset repeats exactly.
    void reset() noexcept;
    // Copies the settings. A change of type, decay, size, damping or low cut
    // rebuilds the network at the start of the next block, keeping the tail.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

    // Derived network values, readable for tests.
    struct Network
    {
        float diffuserCoef = 0.75f;
        float earlyLevel = 0.0f;
        std::array<float, numLines> lineSamples {};
        std::array<float, numLines> lineGains {};
        std::array<int, numDiffusers> diffuserSamples {};
        std::array<int, numEarlyTaps> earlyTapSamples {};
        float dampCoef = 0.0f;
    };
    const Network& network() const noexcept { return net; }

private:
    void computeNetwork() noexcept;

    double sampleRate = 48000.0;

    RingBank<1> preDelay;
    RingBank<1> delayedFeed; // the pre-delay's output, where the early reflections are tapped
    RingBank<numLines> lines;
    RingBank<numDiffusers> diffusers; // read at whole samples
    std::array<float, numLines> dampStates {};
    std::array<Biquad, 2> lowCut;

    // The two modulation sines are evaluated exactly every modStride samples and
    // followed in straight lines in between: within 1e-6 of the sine at 44.1 kHz and
    // above, far finer than a read position resolves. Phases are those of the next segment.
    static constexpr int modStride = 32;
    std::array<double, 2> modPhases {};
    std::array<double, 2> modIncrements {};
    std::array<float, 2> modStart {}, modSlope {};
    int modCountdown = 0; // samples left in the current segment
    float modDepthSamples = 0.0f;

    float duckEnvelope = 0.0f;
    float duckAttackCoef = 0.0f;
    float duckReleaseCoef = 0.0f;

    // Current settings.
    int32_t type = plate;
    float decaySeconds = 1.8f;
    float predelayMs = 25.0f;
    float size = 0.5f;
    float damp = 0.45f;
    float lowCutHz = 300.0f;
    float duck = 0.25f;
    float width = 1.0f;
    float mix = 0.18f;

    // The network and the settings it was computed for.
    Network net;
    bool recompute = true;
    int32_t netType = -1;
    float netDecay = -1.0f, netSize = -1.0f, netDamp = -1.0f, netLowCut = -1.0f;
};

} // namespace merw
