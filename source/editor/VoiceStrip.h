#pragma once

// The column of controls of one harmony voice: power switch, title and four knobs.
// The interval knob shows its value as an interval of the current harmony mode;
// the owner repaints the strip when that mode changes. Message thread only.

#include "editor/Controls.h"

namespace merw
{

class VoiceStrip : public juce::Component
{
public:
    // voiceIndex 0..3 binds the parameters hv1... to hv4...
    VoiceStrip (juce::AudioProcessorValueTreeState& parameters, int voiceIndex);

    int getVoiceIndex() const noexcept { return voiceIndex; }

    void paint (juce::Graphics&) override;
    void resized() override;

    PowerButton powerButton;
    Knob intervalKnob, levelKnob, panKnob, formantKnob;

private:
    const int voiceIndex;
    // Declared after the button, so it is destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceStrip)
};

} // namespace merw
