#pragma once

// Keys and scales: names, pitch-class masks and the nearest note of a scale.

#include <cstdint>

namespace merw
{

const char* keyName (int index);
const char* scaleName (int index);
// At most five characters, different for every scale (the chain strip's Tune tile).
const char* shortScaleName (int index);
// Bit p set when the pitch class key + p belongs to the scale.
uint16_t scaleMask (int index);
// Nearest whole note of the scale to the fractional MIDI note x; ties go to the lower note.
int nearestScaleNote (float x, int key, int scale);

} // namespace merw
