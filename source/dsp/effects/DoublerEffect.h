#pragma once

// Double-tracking effect: two copies of the mono sum, each delayed a little and
// detuned a few cents in opposite directions by a two-tap rotating delay,
// drifting slowly in delay and detune, low-passed at 9 kHz and panned to
// opposite sides. The input passes unchanged; the copies are added on top.

#include "common/DelayLines.h"
#include "common/DriftGenerator.h"
#include "common/Filters.h"
#include "common/Levels.h"
#include "EngineSettings.h"

namespace merw
{

class DoublerEffect
{
public:
    DoublerEffect();

    // Allocates; sizes the delays for the rate, then resets.
    void prepare (double sampleRate);
    // Clears the delays, tap phases and filters, restarts the drift sources so
    // that a reset always gives the same output, and snaps the amount to its target.
    void reset() noexcept;
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

private:
    // The drift sources move by less than a millionth of their range per sample,
    // so the quantities they steer (tap speed and delay) are worked out every
    // controlInterval samples and joined linearly in between.
    static constexpr int controlInterval = 32;

    struct Copy
    {
        float windowLength = 0.0f; // samples swept by the two rotating taps
        double phase = 0.0;
    };

    // A copy's tap speed (phase per sample) and delay in samples at the last and
    // the next control point.
    struct CopyControl
    {
        double phaseStepFrom = 0.0, phaseStepTo = 0.0;
        double delayFrom = 0.0, delayTo = 0.0;
        bool primed = false; // false until the first control point after a reset
    };

    void startDrifts() noexcept;
    // Moves a copy's control segment on by one control point.
    void advanceControl (int copy) noexcept;

    double sampleRate = 48000.0;

    bool on = false; // informational: the engine calls process only while on
    float amountSetting = 0.5f;
    float detuneCents = 9.0f;
    float delayMs = 14.0f;
    float width = 0.85f;
    float drift = 0.5f;

    FractionalDelay delay; // the mono sum; both copies read it
    Copy copies[2];
    DriftGenerator delayDrift[2];
    DriftGenerator detuneDrift[2];
    Biquad tone[2];
    Smoother amount;

    CopyControl control[2];
    int controlPosition = 0; // samples since the last control point
};

} // namespace merw
