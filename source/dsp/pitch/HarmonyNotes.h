#pragma once

// The harmony voices' pitch at each voiced analysis mark: scale steps in the
// Tune key and scale, fixed semitones, or the notes of the held MIDI chord.

#include "pitch/PitchTypes.h"

#include <array>
#include <cstdint>

namespace merw
{

// Fills mark.harmonyOffset (semitones relative to the sung note) and
// mark.harmonyActive for the four voices. target is the mark's tune target note;
// the mark's correction is already set. Does nothing unless harmOn is set.
void decideHarmony (PitchMark& mark, int target, const PitchSettings& settings,
                    const std::array<uint64_t, 2>& heldNotes) noexcept;

} // namespace merw
