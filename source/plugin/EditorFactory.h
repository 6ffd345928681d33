#pragma once

// The processor makes its window through this function, which the editor layer
// defines, so plug-in code never includes editor headers.

#include <juce_audio_processors/juce_audio_processors.h>

namespace merw
{

class MerrowProcessor;

juce::AudioProcessorEditor* createMerrowEditor (MerrowProcessor& processor);

} // namespace merw
