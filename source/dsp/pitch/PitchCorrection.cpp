#include "pitch/PitchCorrection.h"

#include "pitch/Scales.h"

#include <cmath>

namespace merw
{

namespace
{
// A sung note within this many semitones of the previous target keeps it.
constexpr float holdSemitones = 0.62f;
// ... once the voice has sung this long since the last breath: the first periods of a
// note can read a few cents off, and must not latch the wrong neighbour.
constexpr double holdAfterSeconds = 0.02;

int pitchClass (long note) { return (int) (((note % 12) + 12) % 12); }

bool isHeld (const std::array<uint64_t, 2>& held, int note)
{
    return note >= 0 && note < 128 && ((held[(size_t) (note >> 6)] >> (note & 63)) & 1u) != 0;
}
} // namespace

void PitchCorrection::reset() noexcept
{
    smoothedCorrection = 0.0f;
    previousTarget = -1;
    sungNote = 0.0f;
    voicedSamples = 0.0;
}

int PitchCorrection::chooseTarget (float note, const PitchSettings& settings,
                                   const std::array<uint64_t, 2>& heldNotes) const noexcept
{
    if (settings.tuneTarget == 1 && (heldNotes[0] | heldNotes[1]) != 0)
    {
        // Nearest note whose pitch class is held, in any octave; ties go down.
        uint16_t classes = 0;
        for (int n = 0; n < 128; ++n)
            if (isHeld (heldNotes, n))
                classes = (uint16_t) (classes | (1u << (n % 12)));

        int target = (int) std::lround (note);
        float best = 1.0e9f;
        const long centre = (long) std::trunc (note);
        for (long c = centre - 7; c <= centre + 7; ++c)
        {
            const float distance = std::abs ((float) c - note);
            if ((classes & (1u << pitchClass (c))) != 0 && distance < best)
            {
                best = distance;
                target = (int) c;
            }
        }
        return target;
    }

    // Hold the previous target while the voice stays near it, so a note wavering
    // around the midpoint between two scale notes does not flip between them.
    const uint16_t mask = scaleMask (settings.tuneScale);
    if (previousTarget >= 0 && voicedSamples >= holdAfterSeconds * sampleRate
        && std::abs (note - (float) previousTarget) < holdSemitones
        && (mask & (1u << pitchClass (previousTarget - settings.tuneKey))) != 0)
        return previousTarget;
    return nearestScaleNote (note, settings.tuneKey, settings.tuneScale);
}

int PitchCorrection::decideTune (PitchMark& mark, const PitchSettings& settings,
                                 const std::array<uint64_t, 2>& heldNotes,
                                 std::array<double, 12>* classTotals) noexcept
{
    mark.harmonyOffset = {};
    mark.harmonyActive = {};

    if (! mark.voiced)
    {
        // A breath or consonant lets the correction fade and forgets the target.
        smoothedCorrection *= 0.7f;
        previousTarget = -1;
        voicedSamples = 0.0;
        mark.correction = 0.0f;
        return -1;
    }

    const float note = mark.note;
    sungNote = note;
    const int target = chooseTarget (note, settings, heldNotes);
    previousTarget = target;
    voicedSamples += mark.period;

    if (classTotals != nullptr)
    {
        const long nearest = std::lround (note);
        const double weight = std::abs (note - (float) nearest) < 0.3f ? 1.0 : 0.3;
        (*classTotals)[(size_t) pitchClass (nearest)] += weight * mark.period / sampleRate;
    }

    // The correction closes the gap only down to the tolerance edge, so a note
    // leaving the dead zone is not pulled with a jump.
    float diff = (float) target - note;
    const float tolerance = settings.tuneTolerance * 0.01f;
    if (std::abs (diff) <= tolerance)
        diff = 0.0f;
    else
        diff -= std::copysign (tolerance, diff);
    diff *= settings.tuneAmount;

    // One step per mark scaled by the mark's period: a time constant in
    // milliseconds whatever the pitch.
    const float step = settings.tuneSpeed <= 0.05f
                           ? 1.0f
                           : (float) (1.0 - std::exp (-mark.period / (settings.tuneSpeed * 0.001 * sampleRate)));
    smoothedCorrection += (diff - smoothedCorrection) * step;

    mark.correction = settings.tuneOn ? smoothedCorrection + settings.transpose : 0.0f;
    return target;
}

} // namespace merw
