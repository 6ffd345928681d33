/*
 * Feeds raw MIDI bytes, one vector per message, through applyMidiMessage and compares the notes
 * then held with an expected list. The set is read back through isNoteHeld alone, so the tests
 * don't depend on how it stores its notes.
 */
#include "pitch/HeldNotes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace merw;

namespace
{
using Message = std::vector<uint8_t>;

// Passing in the set returned by an earlier call carries its held notes over; without one, the
// messages start from a default set.
HeldNoteSet apply (std::initializer_list<Message> messages, HeldNoteSet set = {})
{
    for (const auto& m : messages)
        applyMidiMessage (set, m.data(), (int) m.size());
    return set;
}

// Notes come out in ascending order, so expected lists must be sorted: 60, 64, 127, 0 played gives
// 0, 60, 64, 127.
std::vector<int> held (const HeldNoteSet& set)
{
    std::vector<int> notes;
    for (int n = 0; n < 128; ++n)
        if (isNoteHeld (set, n))
            notes.push_back (n);
    return notes;
}
} // namespace

TEST (HeldNotes, NoteMessagesOnAnyChannel)
{
    struct Case
    {
        const char* name;
        std::initializer_list<Message> messages;
        std::vector<int> expected;
    };
    // Bytes of 128 or more must not be masked: 188 cut to seven bits is 60, which would release
    // the held note.
    const Case cases[] = {
        { "note on", { { 0x90, 60, 100 } }, { 60 } },
        { "chord across channels", { { 0x90, 60, 100 }, { 0x93, 64, 90 }, { 0x9f, 127, 1 }, { 0x90, 0, 5 } }, { 0, 60, 64, 127 } },
        { "velocity 0 is a note off", { { 0x90, 60, 100 }, { 0x90, 60, 0 } }, {} },
        { "off on another channel", { { 0x90, 60, 100 }, { 0x81, 60, 64 } }, {} },
        { "held twice, first off ends it", { { 0x90, 62, 100 }, { 0x92, 62, 100 }, { 0x80, 62, 0 } }, {} },
        { "on and off in one block", { { 0x90, 64, 100 }, { 0x80, 64, 0 } }, {} },
        { "all notes off", { { 0x90, 60, 100 }, { 0x90, 67, 100 }, { 0xb0, 123, 0 } }, {} },
        { "all sound off", { { 0x90, 60, 100 }, { 0xb5, 120, 0 } }, {} },
        { "sustain changes nothing", { { 0x90, 60, 100 }, { 0xb0, 64, 127 } }, { 60 } },
        { "other messages ignored", { { 0x90, 70, 100 }, { 0xe0, 0, 64 }, { 0xd0, 70 }, { 0xc0, 5 }, { 0xa0, 70, 3 }, { 0xf8 } }, { 70 } },
        { "data bytes of 128 or more ignored", { { 0x90, 60, 100 }, { 0x90, 200, 100 }, { 0x80, 188, 0 }, { 0x90, 61, 130 }, { 0x80, 60, 128 } }, { 60 } },
        { "empty and short messages ignored", { {}, { 0x90 }, { 0x90, 62 } }, {} },
        { "high notes live in the second word", { { 0x90, 64, 1 }, { 0x90, 63, 1 }, { 0x80, 63, 0 } }, { 64 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (held (apply (c.messages)), c.expected) << c.name;
}

TEST (HeldNotes, NotesStayHeldUntilReleased)
{
    auto set = apply ({ { 0x90, 48, 100 } });
    // Feeding the set back in makes note 48 survive 200 further messages.
    for (int block = 0; block < 100; ++block)
        set = apply ({ { 0xf8 }, { 0xb0, 7, 100 } }, set); // transport stop sends clock and volume, no note-off
    EXPECT_EQ (held (set), (std::vector<int> { 48 }));
}
