#pragma once

// Renders a mono signal through a PitchEngine in a block pattern and keeps what
// the tests look at: the tuned output, the harmony bus, the voiced flags, every
// analysis mark and every published pitch frame.

#include "pitch/PitchEngine.h"

#include <algorithm>
#include <vector>

namespace merw::test
{

struct PitchRender
{
    std::vector<float> tuned, left, right;
    std::vector<uint8_t> flags;
    std::vector<PitchMark> marks;
    std::vector<PitchFrame> frames;
    int latency = 0;
};

// Settings that take effect from a sample position on (at the next block start).
struct SettingsAt
{
    size_t position;
    EngineSettings settings;
};

class FrameCollector : public PitchListener
{
public:
    void onPitchFrame (const PitchFrame& frame) override { frames.push_back (frame); }
    std::vector<PitchFrame> frames;
};

inline PitchRender renderPitch (const std::vector<float>& input, double fs, bool tracking,
                                const EngineSettings& settings, const std::vector<int>& blockPattern = { 512 },
                                const std::vector<SettingsAt>& changes = {},
                                std::array<uint64_t, 2> heldNotes = {})
{
    PitchEngine engine;
    engine.update (settings);
    engine.prepare (fs, tracking);
    engine.heldNotes = heldNotes;

    PitchRender r;
    r.latency = engine.latencySamples();
    r.tuned.assign (input.size(), 0.0f);
    r.left.assign (input.size(), 0.0f);
    r.right.assign (input.size(), 0.0f);
    r.flags.assign (input.size(), 0);
    FrameCollector collector;

    size_t pos = 0, patternIndex = 0, nextChange = 0;
    int64_t marksSeen = 0;
    while (pos < input.size())
    {
        while (nextChange < changes.size() && changes[nextChange].position <= pos)
            engine.update (changes[nextChange++].settings);
        const auto n = (int) std::min<size_t> ((size_t) blockPattern[patternIndex++ % blockPattern.size()],
                                               input.size() - pos);
        engine.process (input.data() + pos, r.tuned.data() + pos, r.left.data() + pos, r.right.data() + pos,
                        r.flags.data() + pos, n, &collector);
        const auto& marks = engine.getMarks();
        for (marksSeen = std::max (marksSeen, marks.oldest()); marksSeen < marks.count; ++marksSeen)
            r.marks.push_back (marks[marksSeen]);
        pos += (size_t) n;
    }
    r.frames = std::move (collector.frames);
    return r;
}

inline std::array<uint64_t, 2> notesHeld (std::initializer_list<int> notes)
{
    std::array<uint64_t, 2> held {};
    for (int n : notes)
        held[(size_t) (n >> 6)] |= uint64_t { 1 } << (n & 63);
    return held;
}

} // namespace merw::test
