#pragma once

// The assistant's derivation: from the capture statistics of a stretch of vocal
// and the note-class totals to the settings it writes and a one-line summary.
// Plain maths, no JUCE; the processor applies the result on the message thread.

#include "plugin/KeyDetection.h"
#include "VoiceEngine.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace merw
{

// One parameter write, in the parameter's own units.
struct ParameterChange
{
    const char* parameterId;
    float value;
};

struct AssistantResult
{
    std::vector<ParameterChange> changes; // in the order they are to be applied
    std::string summary;                  // empty: nothing heard, nothing to change
    bool keyFound = false;
    KeyResult key;                        // meaningful when keyFound
};

// Level in dB at which the running count of the histogram (bin k covers
// [k - 120, k - 119) dB) first reaches `percent` of its total, as the bin centre;
// `fallback` for an empty histogram.
double levelPercentile (const std::array<int32_t, CaptureStats::levelBins>& histogram, double percent,
                        double fallback);

// Derives the assistant's settings from a finished capture. No voiced frame gives
// an empty result.
AssistantResult deriveAssistantSettings (const CaptureStats& stats, const NoteClassTotals& totals);

} // namespace merw
