#pragma once

// "Tune": the correction of each analysis mark towards the nearest note of the
// key and scale (or of the held MIDI notes), with hold, tolerance, amount,
// retune speed and transpose; also the weighted pitch-class totals of the
// singing that key detection reads.

#include "pitch/PitchTypes.h"

#include <array>
#include <cstdint>

namespace merw
{

class PitchCorrection
{
public:
    void prepare (double newSampleRate) { sampleRate = newSampleRate; }
    void reset() noexcept;

    // Fills mark.correction (and clears its harmony fields) from the mark's time,
    // period, voiced flag and note. Returns the target note of a voiced mark, -1 for
    // an unvoiced one. classTotals, when given, accumulates the sung pitch classes.
    int decideTune (PitchMark& mark, const PitchSettings& settings, const std::array<uint64_t, 2>& heldNotes,
                    std::array<double, 12>* classTotals) noexcept;

    // Note of the last voiced mark, 0 after reset.
    float lastSungNote() const noexcept { return sungNote; }
    float currentCorrection() const noexcept { return smoothedCorrection; }

private:
    int chooseTarget (float note, const PitchSettings& settings, const std::array<uint64_t, 2>& heldNotes) const noexcept;

    double sampleRate = 48000.0;
    float smoothedCorrection = 0.0f;
    int previousTarget = -1;
    float sungNote = 0.0f;
    double voicedSamples = 0.0; // sung since the last unvoiced mark
};

} // namespace merw
