#pragma once

// The EQ curve and output spectrum with the band nodes. For now an empty screen
// area with the interface the main panel uses. Message thread only.

#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace merw
{

class EqDisplay : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    explicit EqDisplay (MerrowProcessor& processorIn) : processor (processorIn) {}

    // Pulls the newest output samples and analyses them; called on every editor tick.
    void updateSpectrum() {}

    // The band shown in the editor's EQ section, written by the main panel (0..4).
    int selectedBand = 2;
    // Called with the band index when a node is clicked.
    std::function<void (int)> onBandSelected;

private:
    MerrowProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqDisplay)
};

} // namespace merw
