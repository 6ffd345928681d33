#pragma once

// The set of MIDI notes currently held, fed from raw MIDI messages. All channels
// feed one set; only note on/off and All Sound Off / All Notes Off are used.

#include <array>
#include <cstddef>
#include <cstdint>

namespace merw
{

// Bit n of word n / 64 is note n.
using HeldNoteSet = std::array<uint64_t, 2>;

inline bool isNoteHeld (const HeldNoteSet& set, int note)
{
    return note >= 0 && note < 128 && ((set[(std::size_t) (note >> 6)] >> (note & 63)) & 1u) != 0;
}

// Applies one MIDI message. Data bytes of 128 or more are ignored.
inline void applyMidiMessage (HeldNoteSet& set, const uint8_t* bytes, int numBytes)
{
    if (bytes == nullptr || numBytes < 1)
        return;
    const int status = bytes[0];
    const int d1 = numBytes > 1 ? bytes[1] : 0;
    const int d2 = numBytes > 2 ? bytes[2] : 0;
    if (d1 >= 128 || d2 >= 128)
        return;
    const uint64_t bit = (uint64_t) 1 << (d1 & 63);
    auto& word = set[(std::size_t) (d1 >> 6)];

    if ((status & 0xf0) == 0x90 && d2 != 0)
    {
        word |= bit;
    }
    else if ((status & 0xf0) == 0x80 || (status & 0xf0) == 0x90)
    {
        word &= ~bit;
    }
    else if ((status & 0xf0) == 0xb0 && (d1 == 120 || d1 == 123))
    {
        set = {};
    }
}

} // namespace merw
