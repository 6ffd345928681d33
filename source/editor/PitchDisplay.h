#pragma once

// The screen of sung, tuned and harmony pitch over time. For now it takes the
// frames the main panel hands it and keeps the newest time; the drawing comes
// with the display itself. Message thread only.

#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace merw
{

class PitchDisplay : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    explicit PitchDisplay (MerrowProcessor& processorIn) : processor (&processorIn) {}

    // One frame from the processor's pitch queue; ignored while frozen.
    void addFrame (const PitchFrame& frame)
    {
        if (frozen)
            return;
        ++frameCount;
        latestTime = frame.time;
    }

    // Follows the sung range; called on every editor tick after the new frames.
    void updateRange() {}

    int64_t getFrameCount() const { return frameCount; }
    int64_t getLatestTime() const { return latestTime; }

    // Set by the main panel from the FREEZE button.
    bool frozen = false;

private:
    MerrowProcessor* processor;
    int64_t frameCount = 0;
    int64_t latestTime = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};

} // namespace merw
