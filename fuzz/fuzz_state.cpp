// Host state chunks: the input bytes go to setStateInformation as a host would
// hand them back. Afterwards the processor must still render finite audio, and the
// state it saves must load again and save back to the same bytes.

#include "FuzzSupport.h"
#include "plugin/Presets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace merw;
    auto& p = fuzz::sharedProcessor();

    p.setStateInformation (data, (int) size);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    fuzz::processVoiceBlock (p, 64, midi);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    fuzz::check (readStateChunk (saved.getData(), (int) saved.getSize()) != nullptr,
                 "the saved state is not a readable chunk");

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    p.getStateInformation (again);
    fuzz::checkSameState (saved, again, "a saved state does not load back to itself");

    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    fuzz::processVoiceBlock (p, 64, midi);
    return 0;
}
