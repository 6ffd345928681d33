/*
 * Stores each scale as a 12-bit mask relative to its key, so one table serves all keys, and snaps
 * a fractional note by testing nearby semitones against that mask. Key indices wrap around the
 * octave, whereas a scale index outside 0 to 11 falls back to Chromatic.
 */
#include "pitch/Scales.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace merw
{

namespace
{
constexpr const char* keyNames[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

struct ScaleEntry
{
    const char* name;
    const char* shortName; // at most five characters, each different
    uint16_t mask;
};

// Major, for example, becomes 0x0ab5. Classes must lie in 0 to 11, since lookups test no higher
// bit.
constexpr uint16_t bits (std::initializer_list<int> classes)
{
    uint16_t m = 0;
    for (int c : classes)
        m = (uint16_t) (m | (1u << c));
    return m;
}

constexpr ScaleEntry scales[12] = {
    { "Chromatic", "Chrom", 0x0fff },
    { "Major", "Major", bits ({ 0, 2, 4, 5, 7, 9, 11 }) },
    { "Minor", "Minor", bits ({ 0, 2, 3, 5, 7, 8, 10 }) },
    { "Harmonic Minor", "HMin", bits ({ 0, 2, 3, 5, 7, 8, 11 }) },
    { "Melodic Minor", "MMin", bits ({ 0, 2, 3, 5, 7, 9, 11 }) },
    { "Major Pentatonic", "MajPt", bits ({ 0, 2, 4, 7, 9 }) },
    { "Minor Pentatonic", "MinPt", bits ({ 0, 3, 5, 7, 10 }) },
    { "Blues", "Blues", bits ({ 0, 3, 5, 6, 7, 10 }) },
    { "Dorian", "Dor", bits ({ 0, 2, 3, 5, 7, 9, 10 }) },
    { "Phrygian", "Phryg", bits ({ 0, 1, 3, 5, 7, 8, 10 }) },
    { "Lydian", "Lyd", bits ({ 0, 2, 4, 6, 7, 9, 11 }) },
    { "Mixolydian", "Mixo", bits ({ 0, 2, 4, 5, 7, 9, 10 }) },
};

// The second modulo is needed because % keeps the sign: -1 gives -1, then 11.
int wrap12 (int i) { return ((i % 12) + 12) % 12; }
} // namespace

const char* keyName (int index) { return keyNames[wrap12 (index)]; }

const char* scaleName (int index) { return (index < 0 || index > 11) ? scales[0].name : scales[index].name; }

const char* shortScaleName (int index) { return (index < 0 || index > 11) ? scales[0].shortName : scales[index].shortName; }

uint16_t scaleMask (int index) { return (index < 0 || index > 11) ? scales[0].mask : scales[index].mask; }

// Six semitones either side of the rounded note cover every pitch class, so any scale in the table
// yields a candidate. In C major, 61.4 rounds to 61, which is skipped; 60 is 1.4 away and 62 is
// 0.6 away, so 62 wins.
int nearestScaleNote (float x, int key, int scale)
{
    const uint16_t mask = scaleMask (scale);
    const long centre = std::lround (x);
    int best = (int) centre;
    float bestDistance = 1.0e9f;
    for (long n = centre - 6; n <= centre + 6; ++n)
    {
        // Subtracting the key makes the class relative: in D (key 2), note 61 tests bit 11.
        if ((mask & (1u << wrap12 ((int) n - key))) == 0)
            continue;
        const float distance = std::abs ((float) n - x);
        if (distance < bestDistance) // ascending search: the lower of two equal distances wins
        {
            bestDistance = distance;
            best = (int) n;
        }
    }
    return best;
}

} // namespace merw
