#pragma once

// The plug-in's host parameters: 127 parameters in 15 groups, their value-to-text
// functions, and the table of IDs in host order.

#include <juce_audio_processors/juce_audio_processors.h>

#include "EngineSettings.h"

#include <array>

namespace merw
{

// All parameter IDs in host order, which is also the order of ParameterValuePointers.
extern const std::array<const char*, numParameters> parameterIds;

// Builds the 15 parameter groups; called once by the processor's constructor.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Raw value pointers in parameterIds order; an ID the tree lacks gives nullptr.
ParameterValuePointers lookUpParameterValues (juce::AudioProcessorValueTreeState& parameters);

// Value-to-text functions of the float parameters; the maximum length is ignored.
juce::String textDb (float value, int maximumLength);
juce::String textPercent (float value, int maximumLength);
juce::String textSemitones (float value, int maximumLength);
juce::String textMs (float value, int maximumLength);
juce::String textHz (float value, int maximumLength);
juce::String textLowCut (float value, int maximumLength);
juce::String textRetuneSpeed (float value, int maximumLength);
juce::String textCents (float value, int maximumLength);
juce::String textCentsFine (float value, int maximumLength);
juce::String textPan (float value, int maximumLength);
juce::String textGateRange (float value, int maximumLength);
juce::String textBreath (float value, int maximumLength);
juce::String textPlusMinusDb (float value, int maximumLength);
juce::String textTwoDecimals (float value, int maximumLength);
juce::String textRatio (float value, int maximumLength);
juce::String textTone (float value, int maximumLength);
juce::String textRate (float value, int maximumLength);
juce::String textSeconds (float value, int maximumLength);
juce::String textSignedInt (float value, int maximumLength);

// Label of a harmony voice interval in a harmony mode (0 Scale, 1 Semitones, 2 MIDI Chord).
juce::String intervalLabel (int harmMode, int interval);

} // namespace merw
