#pragma once

// The current note, its cents meter and the key. For now an empty screen area
// with the interface the main panel's tick calls. Message thread only.

#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace merw
{

class NotePanel : public juce::Component
{
public:
    explicit NotePanel (MerrowProcessor& processorIn) : processor (&processorIn) {}

    // Takes the processor's latest pitch; called on every editor tick.
    void update() {}

private:
    MerrowProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotePanel)
};

} // namespace merw
