#pragma once

// The current note in large letters, a cents meter against the nearest scale
// note, the input frequency, the target note, the key and the key found by key
// detection. Holds the last voiced note for about half a second after the voice
// stops. Message thread only.

#include "editor/PitchDisplay.h"
#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

namespace merw
{

class NotePanel : public juce::Component
{
public:
    // Ticks a note stays shown after the last voiced value (16 ms each).
    static constexpr int holdTicks = 30;

    explicit NotePanel (MerrowProcessor& processorIn);

    // Takes the processor's latest pitch, eases the cents meter and repaints the rows
    // whose shown text or meter moved; called on every editor tick. Returns the area
    // it marked for repainting (empty when the picture stays the same).
    juce::RectangleList<int> update();

    // Whether a note is shown: one was sung within the last holdTicks ticks.
    bool isActive() const { return silentTicks < holdTicks && sungNote > 0.0f; }
    float getCentsSmoothed() const { return centsSmoothed; }

    // The shown texts: the large note ("--" when none), the input row and the target row.
    juce::String noteText() const;
    juce::String inputText() const;
    juce::String targetText() const;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    bool tuneIsOn() const { return tuneOn != nullptr && tuneOn->load() > 0.5f; }
    int key() const { return tuneKey != nullptr ? juce::roundToInt (tuneKey->load()) : 0; }
    int scale() const { return tuneScale != nullptr ? juce::roundToInt (tuneScale->load()) : 0; }
    void paintCentsMeter (juce::Graphics& g, juce::Rectangle<int> row) const;
    void paintInfoRow (juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& label, const juce::String& value,
                       juce::Colour colour) const;

    // What each row showed when it was last marked for painting.
    struct Shown
    {
        bool tune = false, active = false;
        juce::String note, input, target, key, found;
        float meterCents = 0.0f;
    };
    Shown shownNow() const;

    MerrowProcessor* processor;
    Shown shown;
    bool shownValid = false;
    const std::atomic<float>* tuneOn;
    const std::atomic<float>* tuneKey;
    const std::atomic<float>* tuneScale;
    float sungNote = 0.0f;
    float tunedNote = 0.0f;
    float centsSmoothed = 0.0f;
    int32_t silentTicks = 1000;
    ScreenCache screen { 6.0f, 2.0f, 5.0f, juce::Colours::transparentBlack };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotePanel)
};

} // namespace merw
