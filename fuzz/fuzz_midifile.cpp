// The render tool's MIDI-file reader: the input bytes are a ".mid" file. A file
// that opens must give events in order that the tool can hand out block by block.

#include "MidiFileInput.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void check (bool ok, const char* what)
{
    if (! ok)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Left alive at exit: JUCE's shutdown must not run after the statics it uses are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI;
    (void) juce;
    static const juce::TemporaryFile input (".mid");
    check (input.getFile().replaceWithData (data, size), "cannot write the input file");

    merw::MidiFileInput reader;
    if (reader.openFile (input.getFile(), 48000.0).failed())
        return 0;

    check (reader.getNumNotes() <= reader.getNumEvents(), "more notes than events");
    check (reader.getLastEventSample() >= 0, "an event before the start");

    // The tool's render loop: consecutive blocks from 0, each event inside its
    // block, every event handed out once the last one is passed. Long files are
    // followed for their first few minutes only.
    constexpr int blockSize = 4096;
    const auto last = reader.getLastEventSample();
    int handedOut = 0;
    juce::MidiBuffer block;
    juce::int64 start = 0;
    for (int blocks = 0; start <= last && blocks < 4000; start += blockSize, ++blocks)
    {
        block.clear();
        reader.addEventsForBlock (block, start, blockSize);
        for (const auto event : block)
        {
            check (event.samplePosition >= 0 && event.samplePosition < blockSize, "an event outside its block");
            ++handedOut;
        }
    }
    if (start > last)
        check (handedOut == reader.getNumEvents(), "events lost between blocks");
    return 0;
}
