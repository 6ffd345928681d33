#pragma once

// Reading parameter values given as text on the command line, and describing
// parameters for --list-params.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace merw
{

// Command-line text (UTF-8) as a juce::String.
inline juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

// The string ID of a parameter (empty for a parameter without one).
juce::String parameterId (const juce::AudioProcessorParameter& parameter);

// "float", "bool", "choice" or "int".
juce::String parameterKind (const juce::RangedAudioParameter& parameter);

// The name of the innermost group that holds the parameter, or an empty string.
juce::String parameterGroup (const juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter);

// The normalised value for a text: a number in the parameter's own units (a
// trailing unit label is allowed), for a choice its item text or index, for a
// switch on/off/true/false/1/0. Fails, with a message naming the parameter,
// for a text that is none of these or a number outside the range.
juce::Result parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text, float& normalised);

// The parameter's value in its own units for a normalised value.
double realValue (const juce::RangedAudioParameter& parameter, float normalised);

// The range as shown by --list-params: "-24 .. 24 dB", "Mixing|Tracking", "off|on";
// a list of choices longer than maxRangeLength is cut short with its item count.
juce::String describeRange (const juce::RangedAudioParameter& parameter, int maxRangeLength = 48);

// A number in its shortest plain form: 0.05, 20000, -3.5.
juce::String formatNumber (double value);

} // namespace merw
