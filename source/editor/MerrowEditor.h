#pragma once

// The plug-in window: the look and feel, the main panel drawn on its 1440 x 780
// design canvas and scaled to the window, the tooltips, and the 16 ms tick.

#include "editor/MainPanel.h"
#include "editor/MerrowLookAndFeel.h"
#include "plugin/MerrowProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace merw
{

class MerrowEditor : public juce::AudioProcessorEditor,
                     public juce::Timer
{
public:
    explicit MerrowEditor (MerrowProcessor& processor);
    ~MerrowEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Every 16 ms: the main panel's tick.
    void timerCallback() override;

    MainPanel& getMainPanel() noexcept { return mainPanel; }

    // The scale and offset that fit the design canvas into a window of this size,
    // centred, whatever aspect ratio the host gave it.
    static juce::AffineTransform canvasTransform (int width, int height);

private:
    MerrowLookAndFeel lookAndFeel;
    MainPanel mainPanel;
    juce::TooltipWindow tooltipWindow { this, 600 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MerrowEditor)
};

} // namespace merw
