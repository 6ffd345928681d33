#pragma once

// Chorus, flanger or phaser on both channels, driven by one sine LFO whose
// right-channel phase runs a quarter cycle ahead of the left.

#include "common/DelayLines.h"
#include "EngineSettings.h"

namespace merw
{

class ModulationEffect
{
public:
    enum Mode : int32_t
    {
        chorus = 0,
        flanger = 1,
        phaser = 2
    };

    // Allocates; sizes the delay lines for the rate, then resets.
    void prepare (double sampleRate);
    // Clears the lines, the phaser and the LFO phase.
    void reset() noexcept;
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates. Any other mode value leaves the signal unchanged.
    void process (float* left, float* right, int numSamples) noexcept;

    // A chorus or flanger as data: the delay is offsetMs + sweepMs * depth * v,
    // with v the LFO value s in [-1, 1], or 0.5 s + 0.5 for a sweep up from the
    // offset; the delayed copy is fed back with feedbackScale times the
    // feedback, and at full mix it replaces the share crossfade of the input
    // and adds the share added on top.
    struct SweptDelay
    {
        float offsetMs, sweepMs;
        bool sweepsUpFromOffset;
        float feedbackScale;
        float crossfade, added;
    };

private:
    static constexpr int numAllPassStages = 6;
    // Blocks are processed in chunks of at most this many samples, the LFO and the
    // phaser coefficients of a chunk first. The result does not depend on the chunking.
    static constexpr int chunkSize = 64;

    // The shape is a template argument, so that its constants fold into the loop.
    template <const SweptDelay& shape>
    void processSweptDelay (float* left, float* right, int numSamples) noexcept;
    void processPhaser (float* left, float* right, int numSamples) noexcept;
    // Advances the LFO by numSamples (at most chunkSize) and writes the left and
    // right sweep values, the right one a quarter cycle ahead.
    void fillLfo (float* leftSweep, float* rightSweep, int numSamples) noexcept;

    double sampleRate = 48000.0;

    bool on = false; // informational: the engine calls process only while on
    int32_t mode = chorus;
    float rateHz = 0.6f;
    float depth = 0.5f;
    float feedback = 0.2f;
    float mix = 0.35f;

    FractionalDelay lines[2];
    double lfoPhase = 0.0;
    double lfoIncrement = 0.0;
    float phaserFeedback[2] = {};
    float phaserStates[2][numAllPassStages] = {};
};

} // namespace merw
