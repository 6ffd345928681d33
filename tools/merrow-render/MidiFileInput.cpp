/*
 * Turns a MIDI file into one list of channel messages sorted by sample position, then hands them
 * out block by block. openFile has to succeed first, with the sample rate of the render, because
 * addEventsForBlock compares the stored positions with block starts and finds its place by binary
 * search.
 */
#include "MidiFileInput.h"

#include <algorithm>
#include <cmath>

namespace merw
{

juce::Result MidiFileInput::openFile (const juce::File& file, double sampleRate)
{
    events.clear();
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
        return juce::Result::fail (file.isDirectory() ? "MIDI input '" + path + "' is a folder, not a MIDI file"
                                                      : "MIDI file '" + path + "' does not exist");

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return juce::Result::fail ("MIDI file '" + path + "' cannot be read (" + stream.getStatus().getErrorMessage() + ")");

    juce::MidiFile midiFile;
    // false keeps JUCE from adding note-offs for notes the file leaves open.
    if (! midiFile.readFrom (stream, false))
        return juce::Result::fail ("MIDI file '" + path + "' is not a valid standard MIDI file");
    // Timestamps are ticks until this call; the sample positions below need seconds.
    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        for (const auto* holder : *midiFile.getTrack (t))
        {
            const auto& message = holder->message;
            const auto status = message.getRawDataSize() > 0 ? message.getRawData()[0] : 0;
            // Keeps status bytes 0x80 to 0xef; an empty message counts as 0 and is skipped too.
            if (status < 0x80 || status >= 0xf0)
                continue;
            const double seconds = std::max (0.0, message.getTimeStamp());
            if (! std::isfinite (seconds))
                return juce::Result::fail ("MIDI file '" + path + "' has an event at an invalid time");
            events.push_back ({ (juce::int64) std::llround (seconds * sampleRate), message });
        }
    }

    // Tracks merged in time; at one sample a note-on comes after the note-offs
    // and controllers, so a repeated note is released before it sounds again.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
    {
        if (a.sample != b.sample)
            return a.sample < b.sample;
        // isNoteOn is false for a note-on with velocity 0, so that one sorts with the note-offs.
        return ! a.message.isNoteOn() && b.message.isNoteOn();
    });
    return juce::Result::ok();
}

void MidiFileInput::addEventsForBlock (juce::MidiBuffer& buffer, juce::int64 start, int numSamples) const
{
    auto it = std::lower_bound (events.begin(), events.end(), start,
                                [] (const Event& e, juce::int64 s) { return e.sample < s; });
    // The half-open range puts an event at a block border into the later block alone, at offset 0.
    for (; it != events.end() && it->sample < start + numSamples; ++it)
        buffer.addEvent (it->message, (int) (it->sample - start));
}

int MidiFileInput::getNumNotes() const
{
    return (int) std::count_if (events.begin(), events.end(), [] (const Event& e) { return e.message.isNoteOn(); });
}

} // namespace merw
