// MIDI input: the bytes become raw MIDI events (any status, running-status data,
// truncated messages, sysex, timestamps before and after the block) in a run of
// small blocks through processBlock, with the MIDI-driven tuning and harmony on.
//
// Layout: byte 0 picks the MIDI-driven settings; then per block a header byte
// (length 1 to 64, bit 6 the host bypass, bit 7 a host reset first) and an event
// count byte, then per event a signed 16-bit timestamp, a length byte and the raw bytes.

#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace
{

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool empty() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

void applySettings (merw::MerrowProcessor& p, uint8_t flags)
{
    p.setParameterValue ("tuneOn", (flags & 1) != 0 ? 1.0f : 0.0f);
    p.setParameterValue ("tuneTarget", (flags & 2) != 0 ? 1.0f : 0.0f); // MIDI notes or the scale
    p.setParameterValue ("harmOn", (flags & 4) != 0 ? 1.0f : 0.0f);
    p.setParameterValue ("harmMode", (float) ((flags >> 3) % 3));       // scale, semitones, MIDI chord
    p.setParameterValue ("mode", (float) ((flags >> 5) & 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace merw;
    auto& p = fuzz::sharedProcessor();
    Reader in { data, size };

    p.reset();
    applySettings (p, in.byte());

    juce::MidiBuffer midi;
    juce::int64 position = 0;
    for (int block = 0; block < 256 && ! in.empty(); ++block)
    {
        const uint8_t header = in.byte();
        const int numSamples = 1 + (header & 63);
        const int numEvents = in.byte() % 16;

        midi.clear();
        for (int e = 0; e < numEvents && ! in.empty(); ++e)
        {
            const auto timestamp = (int16_t) (in.byte() | (in.byte() << 8));
            // At least one byte: JUCE reads the status byte of every event it is given.
            uint8_t raw[256] = {};
            const int length = std::max (1, (int) in.byte());
            for (int i = 0; i < length && ! in.empty(); ++i)
                raw[i] = in.byte();
            midi.addEvent (raw, length, timestamp);
        }

        if ((header & 128) != 0)
            p.reset();

        juce::AudioBuffer<float> buffer (2, numSamples);
        fuzz::fillVoice (buffer, position);
        if ((header & 64) != 0)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        fuzz::check (fuzz::allFinite (buffer), "processBlock gave a non-finite sample");
        position += numSamples;
    }

    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    fuzz::processVoiceBlock (p, 16, midi);
    return 0;
}
