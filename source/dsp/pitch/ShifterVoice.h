#pragma once

// One resynthesised voice of the pitch path: pitch-synchronous overlap-add of
// two-period Hann grains cut around the analysis marks, placed one shifted
// period apart, optionally resampled to move the formants (the window is laid
// over two periods of the input, so a resampled grain is shorter or longer in
// the output and the pitch stays where the grain spacing puts it). The tune voice and
// the harmony voices are all ShifterVoices; they differ in their GrainControl.

#include "common/DriftGenerator.h"
#include "pitch/PitchTypes.h"

#include <cstdint>
#include <vector>

namespace merw
{

// What a voice reads from the pitch engine when it makes grains.
struct GrainSource
{
    const InputHistory* input = nullptr;
    const MarkRing* marks = nullptr;
    int analysisDelay = 0;  // a: how far mark creation trails the input
    int unvoicedPeriod = 1; // mark spacing while unvoiced
    // Place a voice's first grain, and its grains at unvoiced marks, exactly
    // analysisDelay after the mark (plus the voice's timing offset), so that an
    // unshifted voice lines up with the input delayed by the latency. Only
    // possible when analysisDelay covers a whole grain (Mixing mode).
    bool lockToMarks = false;
};

// The grain parameters of one voice for the current sample.
struct GrainControl
{
    int harmonyIndex = -1;      // -1: tune voice; 0..3: harmony voice 1..4
    double formantRatio = 1.0;  // grain resampling factor, 2^(formant / 12)
    double timingOffset = 0.0;  // samples the voice's analysis time lags (harmonies)
    float driftCents = 0.0f;    // pitch drift (harmonies)
};

class ShifterVoice
{
public:
    // Allocates both rings, the length of the input history.
    void prepare (int ringLength);
    void reset (int unvoicedPeriod, int synthesisDelay) noexcept;

    // Makes every grain due up to output time t (at most 64). Audio thread.
    void synthesize (const GrainSource& source, const GrainControl& control, int64_t t) noexcept
    {
        if (mayMakeGrain (source, control.formantRatio, t))
            makeGrains (source, control, t);
    }

    // The same, asking makeControl () for the grain parameters only when a grain
    // may be due, which is seldom: a period apart.
    template <typename MakeControl>
    void synthesizeWith (const GrainSource& source, double formantRatio, int64_t t, MakeControl makeControl) noexcept
    {
        if (mayMakeGrain (source, formantRatio, t))
            makeGrains (source, makeControl(), t);
    }

    // The voice's output sample at time t; clears that slot of the rings.
    float read (int64_t t) noexcept
    {
        const auto idx = (size_t) (t & mask);
        const float w = weights[idx];
        const float value = accumulator[idx] / (w > 1.0f ? w : 1.0f);
        accumulator[idx] = weights[idx] = 0.0f;
        return value;
    }

    // Drops every grain already placed; the voice then idles until a follow restarts it.
    void clearGrains() noexcept;
    // Keeps the voice at the current input without sound, so it restarts cleanly.
    void follow (int64_t t, int64_t markCount, int unvoicedPeriod, bool silenceEnvelope) noexcept
    {
        read (t);
        nextGrainTime = (double) (t + unvoicedPeriod);
        markNumber = markCount > 0 ? markCount - 1 : 0;
        periodMark = -1;
        if (silenceEnvelope)
            envelope = 0.0f;
        relockPending = true;
    }

    double nextGrainTime = 0.0; // output time of the next grain's centre
    int64_t markNumber = 0;     // mark last used; the next search starts here
    float envelope = 0.0f;      // follows the voiced/active state grain by grain
    DriftGenerator pitchDrift;  // harmony voices: slow pitch drift
    DriftGenerator timingDrift; // harmony voices: slow timing offset
    float driftCents = 0.0f;    // last pitch drift applied

private:
    // Most samples start no grain: answer those without looking at the marks.
    bool mayMakeGrain (const GrainSource& source, double formantRatio, int64_t t) const noexcept
    {
        return ! (markNumber == periodMark && source.marks->count - markNumber < MarkRing::capacity - 1
                  && nextGrainTime > (double) t + markPeriod / formantRatio);
    }

    void makeGrains (const GrainSource& source, const GrainControl& control, int64_t t) noexcept;
    int64_t findMark (const GrainSource& source, double analysisTime) const noexcept;
    void addGrain (const InputHistory& input, double centre, double halfLength, double sourceCentre,
                   double formantRatio, float gain, int64_t t) noexcept;

    std::vector<float> accumulator, weights;
    int64_t mask = 0;
    bool relockPending = true;
    int64_t periodMark = -1; // mark whose period markPeriod holds
    double markPeriod = 0.0;
};

} // namespace merw
