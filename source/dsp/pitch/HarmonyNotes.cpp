#include "pitch/HarmonyNotes.h"

#include "pitch/Scales.h"

namespace merw
{

namespace
{
// harmMode: 0 Scale, 1 Semitones, 2 MIDI Chord.
constexpr int32_t modeSemitones = 1, modeMidiChord = 2;

int pitchClass (int note) { return ((note % 12) + 12) % 12; }

// The note |steps| scale notes above (or below) target in the key and scale.
int scaleStep (int target, int interval, int key, int scale)
{
    const uint16_t mask = scaleMask (scale);
    const int direction = interval > 0 ? 1 : -1;
    const int steps = interval < 0 ? -interval : interval;
    int n = target;
    for (int step = 0; step < steps; ++step)
    {
        n += direction;
        for (int more = 0; more < 12 && (mask & (1u << pitchClass (n - key))) == 0; ++more)
            n += direction;
    }
    return n;
}
} // namespace

void decideHarmony (PitchMark& mark, int target, const PitchSettings& settings,
                    const std::array<uint64_t, 2>& heldNotes) noexcept
{
    if (! settings.harmOn)
        return;

    if (settings.harmMode == modeMidiChord)
    {
        // Voice k sings the k-th lowest held note, whatever the tune correction.
        int chord[4] {};
        int numHeld = 0;
        for (int note = 0; note < 128 && numHeld < 4; ++note)
            if (((heldNotes[(size_t) (note >> 6)] >> (note & 63)) & 1u) != 0)
                chord[numHeld++] = note;
        for (int k = 0; k < 4; ++k)
            if (settings.voices[(size_t) k].on && k < numHeld)
            {
                mark.harmonyOffset[(size_t) k] = (float) chord[k] - mark.note;
                mark.harmonyActive[(size_t) k] = true;
            }
        return;
    }

    // Scale and Semitones follow the tuned lead, correction and transpose included.
    for (int k = 0; k < 4; ++k)
    {
        const auto& voice = settings.voices[(size_t) k];
        if (! voice.on)
            continue;
        const int interval = voice.interval;
        const float steps = settings.harmMode == modeSemitones
                                ? (float) interval
                                : (float) (scaleStep (target, interval, settings.tuneKey, settings.tuneScale) - target);
        mark.harmonyOffset[(size_t) k] = steps + mark.correction;
        mark.harmonyActive[(size_t) k] = true;
    }
}

} // namespace merw
