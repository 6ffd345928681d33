#include "plugin/EditorFactory.h"

#include "plugin/MerrowProcessor.h"

namespace merw
{

juce::AudioProcessorEditor* createMerrowEditor (MerrowProcessor& processor)
{
    // The generic editor serves until the designed window exists.
    return new juce::GenericAudioProcessorEditor (processor);
}

} // namespace merw
