#pragma once

// Tune and harmony processor working on the mono sum of the input. It fixes
// the pitch path's latency m (analysis delay a plus synthesis delay i) and
// crossfades the tune voice with the input delayed by m samples.

#include "DspCommon.h"
#include "EngineSettings.h"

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

// The tune and harmony part of EngineSettings, tuneOn ... hv4Formant.
struct PitchSettings
{
    bool tuneOn = false;
    int32_t tuneKey = 0, tuneScale = 0, tuneTarget = 0;
    float tuneSpeed = 25.0f, tuneTolerance = 10.0f, tuneAmount = 1.0f;
    float transpose = 0.0f, formant = 0.0f;
    bool harmOn = false;
    int32_t harmMode = 0;
    float harmHumanize = 0.35f, harmLevel = -3.0f;
    std::array<HarmonyVoiceSettings, 4> voices {};

    static PitchSettings from (const EngineSettings& s);
};

// Analysis and synthesis sizes for one sample rate and mode.
struct PitchSizes
{
    int decimation = 1;       // D
    double analysisRate = 0;  // fs / D
    int minLag = 2, maxLag = 2, window = 2, hop = 1;
    int minPeriod = 1, maxPeriod = 1, unvoicedPeriod = 1;
    int analysisDelay = 0;    // a
    int synthesisDelay = 0;   // i
    int latency = 0;          // m = a + i

    static PitchSizes compute (double sampleRate, bool trackingMode);
};

class PitchEngine
{
public:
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
    // Sung pitch of the newest analysis mark as a fractional MIDI note, 0 when unvoiced.
    float lastSungNote() const noexcept { return sungNote; }

    // MIDI notes currently held, bit n for note n.
    std::array<uint64_t, 2> heldNotes {};
    bool collectNoteClasses = false;
    std::array<double, 12> noteClassTotals {};

private:
    double sampleRate = 48000.0;
    bool trackingMode = false;
    PitchSettings params;
    PitchSizes sizes;
    float sungNote = 0.0f;

    DelayLine dryDelay;
    Smoother tuneMix;
};

} // namespace merw
