#pragma once

#include "pitch/PitchEngine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace merw
{

// The pitch display's curves: 0-3 harmony voices, 4 sung, 5 tuned.
constexpr int numPitchCurves = 6;
constexpr int sungPitchCurve = 4, tunedPitchCurve = 5;

inline float pitchCurveValue (const PitchFrame& frame, int which)
{
    if (which == sungPitchCurve)
        return frame.sungNote;
    if (which == tunedPitchCurve)
        return frame.tunedNote;
    return frame.harmonyNotes[(size_t) which];
}

// What a tick asks about the curves in the visible frames of the pitch history (where
// they slope, where their runs end, which notes are sung), kept per frame and per
// block of frames as frames come in. A tick then reads whole blocks and steps only
// through the partial ones at the window's ends, instead of every visible frame.
// A run is broken where breaksPitchCurve says; the first frame of a window starts
// one, as a walk from there would. Message thread only.
class PitchRuns
{
public:
    static constexpr int blockSize = 64;

    // frames is the display's history ring (frame i at i % its size, a multiple of
    // blockSize); it must outlive this.
    explicit PitchRuns (const std::vector<PitchFrame>& frames);

    void clear();
    // Frame index has just been stored in the ring; index - 1 is still there unless
    // index is the first of the history. sampleRate is the curve-break rule's.
    void add (int64_t index, bool firstOfHistory, double sampleRate);
    double getSampleRate() const noexcept { return rate; }

    struct Notes
    {
        float lo = 1000.0f, hi = -1000.0f;
        bool isEmpty() const noexcept { return hi < lo; }
        void include (float note) noexcept;
    };

    // The frames are [first, end) of the stored history; curves is a bit per curve.
    // The notes at both ends of every sloping segment of a run.
    Notes slopedNotes (int64_t first, int64_t end, unsigned curves) const;
    // Every note above 0 of the voiced frames (all curves).
    Notes sungNotes (int64_t first, int64_t end) const;
    // Calls end (time, note) for the first and last point of every run, in any order.
    template <typename End>
    void forEachRunEnd (int64_t first, int64_t end, unsigned curves, End&& endAt) const;

private:
    enum : uint8_t
    {
        hasPoint = 1,
        joins = 2, // joins the previous frame's point
    };
    struct Block
    {
        std::array<Notes, numPitchCurves> sloped;
        std::array<bool, numPitchCurves> runEnds {};
        Notes sung;
    };

    const std::vector<PitchFrame>& frames;
    std::vector<std::array<uint8_t, numPitchCurves>> flags;
    std::vector<Block> blocks;
    double rate = 0.0;

    size_t slot (int64_t index) const noexcept { return (size_t) (index % (int64_t) frames.size()); }
    const Block& blockOf (int64_t index) const noexcept { return blocks[(size_t) ((index / blockSize) % (int64_t) blocks.size())]; }
    // Frame index's share of the questions, for the frames of the window after first.
    void slopeOf (int64_t index, unsigned curves, Notes& notes) const;
    template <typename End>
    void endsOf (int64_t index, int which, End& endAt) const;
};

template <typename End>
void PitchRuns::endsOf (int64_t index, int which, End& endAt) const
{
    const auto f = flags[slot (index)][(size_t) which];
    if ((f & joins) != 0)
        return;
    if ((flags[slot (index - 1)][(size_t) which] & hasPoint) != 0)
    {
        const auto& before = frames[slot (index - 1)];
        endAt (before.time, pitchCurveValue (before, which));
    }
    if ((f & hasPoint) != 0)
    {
        const auto& frame = frames[slot (index)];
        endAt (frame.time, pitchCurveValue (frame, which));
    }
}

template <typename End>
void PitchRuns::forEachRunEnd (int64_t first, int64_t end, unsigned curves, End&& endAt) const
{
    if (first >= end)
        return;
    for (int which = 0; which < numPitchCurves; ++which)
    {
        if ((curves & (1u << which)) == 0)
            continue;
        // The window's first point starts a run whatever came before it.
        if ((flags[slot (first)][(size_t) which] & hasPoint) != 0)
        {
            const auto& frame = frames[slot (first)];
            endAt (frame.time, pitchCurveValue (frame, which));
        }
        for (int64_t i = first + 1; i < end;)
        {
            const int64_t blockEnd = (i / blockSize + 1) * blockSize;
            if (i % blockSize == 0 && blockEnd <= end && ! blockOf (i).runEnds[(size_t) which])
            {
                i = blockEnd;
                continue;
            }
            for (const int64_t stop = blockEnd < end ? blockEnd : end; i < stop; ++i)
                endsOf (i, which, endAt);
        }
    }
}

} // namespace merw
