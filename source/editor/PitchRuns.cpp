/*
 * Summarises each pitch frame as it arrives: per curve, whether it has a point and whether that
 * joins the one before, and per block of 64 frames, note ranges and run-end marks. The queries
 * walk a window, take a block's summary where the window covers the whole block and read single
 * frames elsewhere. Frames must be added in index order, since each is compared with its
 * predecessor and a block is emptied when its first frame arrives.
 */
#include "editor/PitchRuns.h"
#include "editor/PitchDisplay.h"

#include <algorithm>

namespace merw
{

void PitchRuns::Notes::include (float note) noexcept
{
    // The limits start crossed, so the first ordinary note sets both: after 60 they are 60 and 60,
    // after 57 they are 57 and 60.
    lo = std::min (lo, note);
    hi = std::max (hi, note);
}

PitchRuns::PitchRuns (const std::vector<PitchFrame>& framesIn)
    : frames (framesIn), flags (framesIn.size()), blocks (framesIn.size() / blockSize)
{
}

void PitchRuns::clear()
{
    std::fill (blocks.begin(), blocks.end(), Block {});
    rate = 0.0;
}

void PitchRuns::add (int64_t index, bool firstOfHistory, double sampleRate)
{
    rate = sampleRate;
    auto& block = blocks[(size_t) ((index / blockSize) % (int64_t) blocks.size())];
    // Block slots are reused, so the old summary goes before the first new frame adds to it: a
    // ring of 1024 frames has 16 blocks, and frame 1088 empties block 17 % 16 = 1.
    if (index % blockSize == 0)
        block = {};
    const auto& frame = frames[slot (index)];
    auto& f = flags[slot (index)];
    for (int which = 0; which < numPitchCurves; ++which)
    {
        const float note = pitchCurveValue (frame, which);
        const bool point = frame.voiced && note > 0.0f;
        bool joined = false, previousPoint = false;
        float previousNote = 0.0f;
        if (! firstOfHistory)
        {
            const auto& before = frames[slot (index - 1)];
            previousPoint = (flags[slot (index - 1)][(size_t) which] & hasPoint) != 0;
            previousNote = pitchCurveValue (before, which);
            joined = point && ! breaksPitchCurve (previousPoint, before.time, previousNote, frame.time, note, sampleRate);
        }
        f[(size_t) which] = (uint8_t) ((point ? hasPoint : 0) | (joined ? joins : 0));
        if (joined && note != previousNote)
        {
            block.sloped[(size_t) which].include (note);
            block.sloped[(size_t) which].include (previousNote);
        }
        // A break is noted in the block of the frame after it, even when the point that ended lies
        // in the previous block; endsOf reports that earlier point from this frame too.
        if (! joined && (point || previousPoint))
            block.runEnds[(size_t) which] = true;
        if (frame.voiced && note > 0.0f)
            block.sung.include (note);
    }
}

void PitchRuns::slopeOf (int64_t index, unsigned curves, Notes& notes) const
{
    const auto& f = flags[slot (index)];
    for (int which = 0; which < numPitchCurves; ++which)
    {
        if ((curves & (1u << which)) == 0 || (f[(size_t) which] & joins) == 0)
            continue;
        const float note = pitchCurveValue (frames[slot (index)], which), before = pitchCurveValue (frames[slot (index - 1)], which);
        if (note != before)
        {
            notes.include (note);
            notes.include (before);
        }
    }
}

PitchRuns::Notes PitchRuns::slopedNotes (int64_t first, int64_t end, unsigned curves) const
{
    Notes notes;
    // The first frame of the window joins nothing.
    for (int64_t i = first + 1; i < end;)
    {
        // For frames 100 to 299, single steps cover 101 to 127, the blocks from 128 and 192 are
        // taken whole, and 256 to 299 are stepped because that block ends at 320.
        const int64_t blockEnd = (i / blockSize + 1) * blockSize;
        if (i % blockSize == 0 && blockEnd <= end)
        {
            // A block also holds the slope into its first frame from the frame before it, which is
            // inside the window because i is past first.
            const auto& block = blockOf (i);
            for (int which = 0; which < numPitchCurves; ++which)
                if ((curves & (1u << which)) != 0 && ! block.sloped[(size_t) which].isEmpty())
                {
                    notes.include (block.sloped[(size_t) which].lo);
                    notes.include (block.sloped[(size_t) which].hi);
                }
            i = blockEnd;
            continue;
        }
        for (const int64_t stop = std::min (blockEnd, end); i < stop; ++i)
            slopeOf (i, curves, notes);
    }
    return notes;
}

PitchRuns::Notes PitchRuns::sungNotes (int64_t first, int64_t end) const
{
    Notes notes;
    // No joins matter here, so the walk starts at first itself.
    for (int64_t i = first; i < end;)
    {
        const int64_t blockEnd = (i / blockSize + 1) * blockSize;
        if (i % blockSize == 0 && blockEnd <= end)
        {
            const auto& sung = blockOf (i).sung;
            if (! sung.isEmpty())
            {
                notes.include (sung.lo);
                notes.include (sung.hi);
            }
            i = blockEnd;
            continue;
        }
        for (const int64_t stop = std::min (blockEnd, end); i < stop; ++i)
        {
            const auto& frame = frames[slot (i)];
            if (! frame.voiced)
                continue;
            for (int which = 0; which < numPitchCurves; ++which)
                if (const float note = pitchCurveValue (frame, which); note > 0.0f)
                    notes.include (note);
        }
    }
    return notes;
}

} // namespace merw
