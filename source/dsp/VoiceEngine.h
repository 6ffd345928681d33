#pragma once

// The whole signal chain: input section, pitch engine, join with the side
// signal, reorderable stages, fixed effects, output section, limiter, clean-up,
// meters, analysis output and the assistant's capture statistics.

#include "stages/CompressorStage.h"
#include "stages/DeEsserStage.h"
#include "effects/DelayEffect.h"
#include "effects/DoublerEffect.h"
#include "common/DelayLines.h"
#include "common/Filters.h"
#include "common/Levels.h"
#include "EngineSettings.h"
#include "stages/EqStage.h"
#include "stages/GateStage.h"
#include "stages/LevelStage.h"
#include "effects/ModulationEffect.h"
#include "effects/OutputLimiter.h"
#include "pitch/PitchEngine.h"
#include "effects/ReverbEffect.h"
#include "stages/SaturationStage.h"
#include "stages/SculptStage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace merw
{

struct EngineMeters
{
    float inputPeak = 0.0f;        // linear
    float outputPeak = 0.0f;       // linear
    float gateReduction = 0.0f;    // dB >= 0
    float levelGain = 0.0f;        // dB, signed
    float deessReduction = 0.0f;   // dB >= 0
    float compReduction = 0.0f;    // dB >= 0
    float limiterReduction = 0.0f; // dB >= 0
    bool breathActive = false;
    std::array<float, 8> sculptBands {};
};

// Histograms of 20 ms frames collected while the assistant captures.
struct CaptureStats
{
    static constexpr int levelBins = 120;
    std::array<int32_t, levelBins> levelHistogram {};
    std::array<int32_t, levelBins> voicedLevelHistogram {};
    std::array<int32_t, levelBins> sibilanceHistogram {};
    std::array<int32_t, 128> noteHistogram {};
    int64_t capturedSamples = 0;
};

class VoiceEngine
{
public:
    // Allocates: sizes every buffer for the rate and the longest sub-block, fixes the latency.
    void prepare (double sampleRate, int maxBlockSize, bool trackingMode);
    // Copies the snapshot and hands each stage its slice. Audio thread, no allocation.
    void updateSettings (const EngineSettings& newSettings);
    void reset();

    // Processes channels[0] and channels[1] in place (one channel: read as both, gets the mono mix).
    // At most maxBlockSize samples; audio thread, no allocation.
    void process (float* const* channels, int numChannels, int numSamples, PitchListener* listener);

    // Starts (zeroing the statistics) or stops the assistant's capture.
    void setCapture (bool on);
    // A display shows the pitch frames: the tracker runs even when the chain does not need it.
    void setPitchDisplayed (bool shown) noexcept { pitchDisplayed = shown; }

    int latencySamples() const noexcept { return latency; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isTrackingMode() const noexcept { return trackingMode; }
    const EngineSettings& getSettings() const noexcept { return settings; }
    const float* getAnalysisOut() const noexcept { return analysisOut.data(); }

    EngineMeters meters;
    CaptureStats captureStats;
    PitchEngine pitchEngine;

private:
    void processInput (const float* inL, const float* inR, int n);
    void joinTunedSignal (bool monoJoin, int n);
    void runStages (int n);
    void runEffects (int n);
    void processOutput (int n);
    void writeOutput (float* const* channels, int numChannels, int n);
    void collectCapture (int n);
    void publishStageMeters();
    void designLowCut();

    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    bool trackingMode = false;
    EngineSettings settings;

    std::array<Biquad, 4> lowCut {}; // left stage 1, right stage 1, left stage 2, right stage 2
    float lastLowCut = -1.0f;
    bool lastLowCutSlope = false;
    Smoother inputGain, outputGain, width, mix;

    GateStage gate;
    LevelStage level;
    DeEsserStage deEsser;
    SculptStage sculpt;
    EqStage eq;
    CompressorStage compressor;
    SaturationStage saturation;
    DoublerEffect doubler;
    ModulationEffect modulation;
    DelayEffect delay;
    ReverbEffect reverb;
    OutputLimiter limiter;

    std::vector<float> monoIn, tuned, harmonyL, harmonyR, workL, workR, dryL, dryR, sideScratch, analysisOut;
    std::vector<uint8_t> voicedFlags;
    std::array<DelayLine, 2> dryDelay;
    DelayLine sideDelay;
    int latency = 0;

    bool captureOn = false;
    bool pitchDisplayed = false;
    Biquad sibilanceFilter;
    double sumAll = 0.0, sumHigh = 0.0;
    int32_t frameCount = 0, voicedCount = 0;
};

} // namespace merw
