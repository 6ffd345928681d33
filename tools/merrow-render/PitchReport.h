#pragma once

// What Tune heard and did during a render: the published pitch frames as a CSV
// table and as a picture of the pitch over time on a piano roll of the key.

#include "pitch/PitchEngine.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace merw
{

// The CSV table: a header line, then one row per frame, times in seconds.
std::string pitchCsvText (const std::vector<PitchFrame>& frames, double sampleRate);

struct PitchPlotSettings
{
    double sampleRate = 48000.0;
    double durationSeconds = 0.0;   // the time axis runs from 0 to here
    int key = 0;                    // pitch class of the key note, as tuneKey
    int scale = 0;                  // scale index, as tuneScale
    bool tuneOn = false;            // off: the sung curve is teal and no tuned curve is drawn
    bool harmOn = false;            // on: the active harmony voices are drawn
    int height = 560;
};

// Sung pitch (grey), tuned pitch (teal) and the harmony voices over time, with
// the level along the bottom. Rows of the key's scale are highlighted, note
// names on the left, seconds below. The width grows with the duration.
juce::Image drawPitchPlot (const std::vector<PitchFrame>& frames, const PitchPlotSettings& settings);

} // namespace merw
