#pragma once

// Input, output and gain-reduction meters. For now an empty column with the
// interface the main panel's tick calls. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace merw
{

class LevelMeters : public juce::Component
{
public:
    LevelMeters() = default;

    // Linear input and output peaks since the last tick and the gain reduction
    // in dB (positive = reduction); called on every editor tick.
    void update (float inputPeak, float outputPeak, float gainReductionDb)
    {
        juce::ignoreUnused (inputPeak, outputPeak, gainReductionDb);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeters)
};

} // namespace merw
