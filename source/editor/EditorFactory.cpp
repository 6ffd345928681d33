/*
 * Creates the editor on the heap; the caller takes ownership.
 */
#include "plugin/EditorFactory.h"

#include "editor/MerrowEditor.h"

namespace merw
{

juce::AudioProcessorEditor* createMerrowEditor (MerrowProcessor& processor)
{
    return new MerrowEditor (processor);
}

} // namespace merw
