#pragma once

// Tune and harmony processor working on the mono sum of the input. The input is
// cut into analysis marks, one per detected period (every 4 ms while unvoiced);
// each mark gets the tune correction and the harmony notes; the tune voice and
// four harmony voices are resynthesised from grains at those marks. The pitch
// path's latency m is the analysis delay a plus the synthesis delay i.

#include "common/DelayLines.h"
#include "common/Levels.h"
#include "EngineSettings.h"
#include "pitch/PitchCorrection.h"
#include "pitch/PitchTracker.h"
#include "pitch/PitchTypes.h"
#include "pitch/ShifterVoice.h"

#include <array>
#include <cstdint>

namespace merw
{

// One record per published analysis mark, for the displays.
struct PitchFrame
{
    int64_t time = 0;
    float sungNote = 0.0f;
    float tunedNote = 0.0f;
    float scaleNote = 0.0f;
    float levelDb = -120.0f;
    std::array<float, 4> harmonyNotes {};
    bool voiced = false;
};

// Receives pitch frames on the audio thread, from inside VoiceEngine::process.
class PitchListener
{
public:
    virtual ~PitchListener() = default;
    virtual void onPitchFrame (const PitchFrame& frame) = 0;
};

class PitchEngine
{
public:
    static constexpr int numHarmonyVoices = 4;

    // Allocates: sizes everything for the rate and mode, then resets.
    void prepare (double sampleRate, bool trackingMode);
    void reset();
    void update (const EngineSettings& settings) { params = PitchSettings::from (settings); }

    // Writes tuned[0..n), adds the harmony voices into harmonyL/harmonyR and writes
    // voicedFlags when given. Audio thread; never allocates.
    void process (const float* monoIn, float* tuned, float* harmonyL, float* harmonyR,
                  uint8_t* voicedFlags, int n, PitchListener* listener);

    int latencySamples() const noexcept { return sizes.latency; }
    const PitchSizes& getSizes() const noexcept { return sizes; }
    // Sung pitch of the last voiced analysis mark as a fractional MIDI note; 0 after reset.
    float lastSungNote() const noexcept { return correction.lastSungNote(); }

    // The newest analysis marks (read-only, after process).
    const MarkRing& getMarks() const noexcept { return marks; }

    // MIDI notes currently held, bit n for note n.
    std::array<uint64_t, 2> heldNotes {};
    // Accumulate noteClassTotals (weighted seconds of singing per pitch class C ... B).
    bool collectNoteClasses = false;
    // Something outside the pitch engine reads its estimates (breath control, the
    // assistant's capture, a pitch display). Without it, and with Tune, the harmonies
    // and note collection off, the tracker only keeps its history current.
    bool estimatesWanted = true;
    std::array<double, 12> noteClassTotals {};

private:
    void createMark();
    // Voices that make no sound idle: no per-sample work, grains dropped once. A
    // voice restarts at time t as if it had followed the input all along.
    void setVoiceRunning (int v, bool running, int64_t t);
    float tuneSample (float delayedInput, int64_t t);
    void harmonySample (int64_t t, float& left, float& right);
    // The harmony gains of a block without any running harmony voice, in one step.
    void settleHarmonyGains (int n);
    uint8_t voicedFlag();
    void publishFrames (int64_t markCountAtBlockStart, PitchListener& listener);
    GrainControl harmonyControl (int k);

    double sampleRate = 48000.0;
    bool trackingMode = false;
    PitchSettings params;
    PitchSizes sizes;

    InputHistory input;
    PitchTracker tracker;
    MarkRing marks;
    double nextMarkTime = 0.0;
    PitchCorrection correction;

    GrainSource grainSource;
    std::array<ShifterVoice, 1 + numHarmonyVoices> voices;
    std::array<bool, 1 + numHarmonyVoices> voiceIdle {};
    Smoother tuneMix;
    std::array<Smoother, numHarmonyVoices> harmonyLeft, harmonyRight;
    std::array<float, numHarmonyVoices> leftTargets {}, rightTargets {};
    double tuneFormantRatio = 1.0;
    std::array<double, numHarmonyVoices> harmonyFormantRatios {};

    int64_t flagMark = 0; // newest mark at or before the last voiced-flag reference time
    int64_t lastPublishedTime = -1000000;
};

} // namespace merw
