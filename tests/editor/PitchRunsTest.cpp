// The pitch history's summaries must answer exactly what a walk over every frame of
// the window answers: the sloping notes, the ends of the runs and the sung notes,
// for any window and set of curves, across pauses, jumps, gaps, the ring wrapping
// round, a restarted history and a new sample rate.
#include "editor/PitchDisplay.h"
#include "editor/PitchRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace merw
{
namespace
{
constexpr int ringSize = 4 * PitchRuns::blockSize;

struct Walked
{
    PitchRuns::Notes sloped, sung;
    std::vector<std::pair<int64_t, float>> ends;
};

// What the display's walk over frames [first, end) finds, frame by frame.
Walked walk (const std::vector<PitchFrame>& ring, int64_t first, int64_t end, unsigned curves, double fs)
{
    Walked w;
    const auto at = [&ring] (int64_t i) -> const PitchFrame& { return ring[(size_t) (i % ringSize)]; };
    for (int which = 0; which < numPitchCurves; ++which)
    {
        if ((curves & (1u << which)) == 0)
            continue;
        bool hadPoint = false;
        int64_t lastTime = 0;
        float lastNote = 0.0f;
        for (int64_t i = first; i < end; ++i)
        {
            const auto& frame = at (i);
            const float note = pitchCurveValue (frame, which);
            const bool point = frame.voiced && note > 0.0f;
            const bool joins = point && ! breaksPitchCurve (hadPoint, lastTime, lastNote, frame.time, note, fs);
            if (joins && note != lastNote)
            {
                w.sloped.include (note);
                w.sloped.include (lastNote);
            }
            if (hadPoint && ! joins)
                w.ends.push_back ({ lastTime, lastNote });
            if (point && ! joins)
                w.ends.push_back ({ frame.time, note });
            hadPoint = point;
            lastTime = frame.time;
            lastNote = note;
        }
    }
    for (int64_t i = first; i < end; ++i)
        if (at (i).voiced)
            for (int which = 0; which < numPitchCurves; ++which)
                if (const float note = pitchCurveValue (at (i), which); note > 0.0f)
                    w.sung.include (note);
    std::sort (w.ends.begin(), w.ends.end());
    return w;
}

// A singer with vibrato, pauses, leaps, dropped frames and voices that come and go.
PitchFrame nextFrame (juce::Random& random, int64_t& time, float& note)
{
    PitchFrame frame;
    time += random.nextInt (10) == 0 ? 256 * 12 : 256; // now and then a gap past 40 ms
    frame.time = time;
    frame.voiced = random.nextInt (12) != 0;
    if (random.nextInt (25) == 0)
        note += (float) (random.nextInt (9) - 4); // leaps, some past 2.5 semitones
    frame.sungNote = note + 0.3f * (float) std::sin (0.4 * (double) time / 256.0);
    frame.tunedNote = random.nextInt (3) == 0 ? note + 0.5f : note; // held, with steps
    frame.harmonyNotes = { note + 3.0f, random.nextInt (8) == 0 ? 0.0f : note + 7.0f, 0.0f, note - 5.0f };
    return frame;
}

TEST (PitchRuns, AnswerWhatAWalkOverEveryFrameFinds)
{
    std::vector<PitchFrame> ring (ringSize);
    PitchRuns runs (ring);
    juce::Random random (11);
    double fs = 48000.0;
    int64_t count = 0, time = 0, start = 0;
    float note = 60.0f;
    int checks = 0;
    for (int step = 0; step < 3000; ++step)
    {
        if (step == 1400) // a restarted history
        {
            count = start = 0;
            time = 0;
            runs.clear();
        }
        ring[(size_t) (count % ringSize)] = nextFrame (random, time, note);
        ++count;
        if (step == 2200) // the editor rebuilds at a new sample rate
        {
            fs = 44100.0;
            runs.clear();
            start = std::max ((int64_t) 0, count - ringSize);
            for (int64_t i = start; i < count; ++i)
                runs.add (i, i == start, fs);
        }
        else
            runs.add (count - 1, count - 1 == start, fs);

        if (step % 7 != 0)
            continue;
        const int64_t oldest = std::max (start, count - ringSize);
        for (const int64_t first : { oldest, oldest + random.nextInt ((int) (count - oldest)),
                                     (count - 1) / PitchRuns::blockSize * PitchRuns::blockSize })
        {
            if (first < oldest)
                continue;
            const unsigned curves = (unsigned) random.nextInt (1 << numPitchCurves);
            const auto expected = walk (ring, first, count, curves, fs);
            const auto sloped = runs.slopedNotes (first, count, curves);
            const auto sung = runs.sungNotes (first, count);
            std::vector<std::pair<int64_t, float>> ends;
            runs.forEachRunEnd (first, count, curves, [&ends] (int64_t t, float n) { ends.push_back ({ t, n }); });
            std::sort (ends.begin(), ends.end());
            ASSERT_EQ (sloped.lo, expected.sloped.lo) << "step " << step << " first " << first;
            ASSERT_EQ (sloped.hi, expected.sloped.hi) << "step " << step << " first " << first;
            ASSERT_EQ (sung.lo, expected.sung.lo) << "step " << step;
            ASSERT_EQ (sung.hi, expected.sung.hi) << "step " << step;
            ASSERT_EQ (ends, expected.ends) << "step " << step << " first " << first;
            ++checks;
        }
    }
    EXPECT_GT (checks, 1000);
}

} // namespace
} // namespace merw
