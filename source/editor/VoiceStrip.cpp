/*
 * Builds one voice's controls, ties them to that voice's parameters, and lays out and paints the
 * strip. The voice index picks both the parameter ids and the accent colour. The power button's
 * toggle state drives the look: its state callback dims or restores the knobs and requests a
 * repaint, and painting then reads the same state for the title colour. Layout and painting share
 * fixed title positions, so they must change together.
 */
#include "editor/VoiceStrip.h"

#include "editor/MerrowLookAndFeel.h"
#include "plugin/ParameterSet.h"

namespace merw
{
namespace
{
// Ids count voices from 1: index 0 with "Level" gives "hv1Level".
juce::String voiceParameter (int voiceIndex, const char* suffix)
{
    return "hv" + juce::String (voiceIndex + 1) + suffix;
}
} // namespace

VoiceStrip::VoiceStrip (juce::AudioProcessorValueTreeState& parameters, int index)
    : powerButton (voiceColour (index)),
      intervalKnob (parameters, voiceParameter (index, "Interval"), "Interval", voiceColour (index), true),
      levelKnob (parameters, voiceParameter (index, "Level"), "Level", voiceColour (index), false),
      panKnob (parameters, voiceParameter (index, "Pan"), "Pan", voiceColour (index), true),
      formantKnob (parameters, voiceParameter (index, "Formant"), "Formant", voiceColour (index), true),
      voiceIndex (index)
{
    for (auto* child : std::initializer_list<juce::Component*> { &powerButton, &intervalKnob, &levelKnob, &panKnob, &formantKnob })
        addAndMakeVisible (child);

    const auto onId = voiceParameter (index, "On");
    if (parameters.getParameter (onId) != nullptr)
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, onId, powerButton);
    powerButton.setTooltip ("Enable voice " + juce::String (index + 1));

    intervalKnob.slider.setTooltip ("Harmony interval. Scale mode: scale degrees in the Tune key. "
                                    "Semitones: fixed shift. MIDI Chord: voice follows held MIDI notes");
    // Installed after the knob's attachment, which sets the parameter's own text function.
    const std::atomic<float>* harmonyMode = parameters.getRawParameterValue ("harmMode");
    // The mode is read at each conversion, so a later mode change needs no new function, only a
    // text refresh. Without the parameter, mode 0 is used.
    intervalKnob.slider.textFromValueFunction = [harmonyMode] (double value)
    {
        const int mode = harmonyMode != nullptr ? juce::roundToInt (harmonyMode->load()) : 0;
        return intervalLabel (mode, juce::roundToInt (value));
    };

    powerButton.onStateChange = [this]
    {
        const float alpha = powerButton.getToggleState() ? 1.0f : 0.45f;
        for (auto* knob : { &intervalKnob, &levelKnob, &panKnob, &formantKnob })
            knob->setAlpha (alpha);
        repaint();
    };
    // The attachment set the button before the callback existed, so the starting opacity has to be
    // applied by hand.
    powerButton.onStateChange();
}

void VoiceStrip::resized()
{
    const int w = getWidth(), h = getHeight();
    const int inner = juce::jmax (w - 4, 0);
    const int titleBand = juce::jmin (juce::jmax (h, 0), 24);
    powerButton.setBounds (6, 3, juce::jmax (juce::jmin (inner, 26) - 8, 0), juce::jmax (titleBand - 6, 0));

    // Knobs fill a two by two grid, row by row. At 100 x 124, inner is 96 and cells are 48 x 50,
    // with columns at x 2 and 50 and rows at y 24 and 74.
    const int cellW = inner / 2, cellH = (h - titleBand) / 2;
    Knob* knobs[] { &intervalKnob, &levelKnob, &panKnob, &formantKnob };
    for (int k = 0; k < 4; ++k)
        knobs[k]->setBounds (cellW * (k % 2) + 2, titleBand + cellH * (k / 2), cellW, cellH);
}

void VoiceStrip::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 71));
    g.fillRoundedRectangle (2.0f, 0.0f, juce::jmax (w - 4.0f, 0.0f), h, 5.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
    // The half-pixel inset keeps the one-pixel stroke on whole pixels, just inside the fill's
    // edge.
    g.drawRoundedRectangle (2.5f, 0.5f, juce::jmax (w - 5.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 5.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 13));
    g.drawLine (7.0f, h - 0.5f, w - 7.0f, h - 0.5f, 1.0f);

    g.setColour (powerButton.getToggleState() ? voiceColour (voiceIndex) : Palette::textDim);
    g.setFont (boldFont (11.0f));
    // Text starts at 30, clear of the button, which ends at 24 at most; 34 also leaves 4 pixels on
    // the right.
    g.drawText ("VOICE " + juce::String (voiceIndex + 1), 30, 4, juce::jmax (getWidth() - 34, 0), 18,
                juce::Justification::centredLeft, true);
}

} // namespace merw
