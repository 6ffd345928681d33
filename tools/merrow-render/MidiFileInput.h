#pragma once

// A standard MIDI file played into the plug-in's MIDI input during a render:
// the channel messages of all tracks, merged, at sample positions of the input.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace merw
{

class MidiFileInput
{
public:
    // Reads the file and places its events through the file's tempo map (or its
    // SMPTE time base); fails with a one-line message. Meta events (tempo, names,
    // end of track) and system messages are left out; notes play exactly as
    // written, so a note without a note-off stays held.
    juce::Result openFile (const juce::File& file, double sampleRate);

    // Adds the events of the samples [start, start + numSamples) to the buffer,
    // at their offsets from start.
    void addEventsForBlock (juce::MidiBuffer& buffer, juce::int64 start, int numSamples) const;

    int getNumEvents() const { return (int) events.size(); }
    int getNumNotes() const;
    // Position of the last event, in samples; 0 without events.
    juce::int64 getLastEventSample() const { return events.empty() ? 0 : events.back().sample; }

private:
    struct Event
    {
        juce::int64 sample = 0;
        juce::MidiMessage message;
    };

    std::vector<Event> events;  // by sample position; at one position note-ons come last
};

} // namespace merw
