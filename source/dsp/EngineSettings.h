#pragma once

// The per-block settings snapshot handed to the engine, the stage order and its
// two stored forms. Plain data, no JUCE: the DSP library builds on it alone.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace merw
{

using StageId = int32_t;

enum StageIds : StageId
{
    stageGate = 0,
    stageLevel = 1,
    stageDeEsser = 2,
    stageSculpt = 3,
    stageEq = 4,
    stageCompressor = 5,
    stageSaturation = 6,
    numStages = 7
};

// Seven StageIds; entry 0 is the first stage in the signal path.
using ChainOrder = std::array<StageId, numStages>;

constexpr ChainOrder defaultChainOrder { 0, 1, 3, 4, 5, 2, 6 };

const char* stageName (StageId id);
const char* stageSwitchId (StageId id);

int32_t encodeChainOrder (const ChainOrder& order);
ChainOrder decodeChainOrder (int32_t code);
std::string chainOrderToString (const ChainOrder& order);
// Accepts exactly seven distinct digits 0-6; anything else gives the default order.
ChainOrder chainOrderFromString (const std::string& text);

struct HarmonyVoiceSettings
{
    bool on = false;
    int32_t interval = 0;
    float level = 0.0f;   // dB
    float pan = 0.0f;     // -1 .. 1
    float formant = 0.0f; // semitones
};

struct EngineSettings
{
    bool mode = false; // true = Tracking
    float inGain = 0.0f;
    bool phase = false;
    float lowCut = 80.0f;
    bool lowCutSlope = false; // true = 24 dB/oct

    bool tuneOn = false;
    int32_t tuneKey = 0, tuneScale = 0, tuneTarget = 0;
    float tuneSpeed = 25.0f;
    float tuneTolerance = 10.0f;
    float tuneAmount = 1.0f;
    float transpose = 0.0f, formant = 0.0f;

    bool harmOn = false;
    int32_t harmMode = 0;
    float harmHumanize = 0.35f;
    float harmLevel = -3.0f;
    std::array<HarmonyVoiceSettings, 4> voices {};

    bool gateOn = false;
    float gateThreshold = -55.0f, gateRange = -30.0f, gateAttack = 1.0f, gateHold = 60.0f, gateRelease = 180.0f;
    float breath = 0.0f, breathSens = 50.0f;

    bool levelOn = false;
    float levelTarget = -18.0f, levelRange = 8.0f, levelSpeed = 300.0f;

    bool deessOn = true;
    float deessFreq = 6500.0f, deessThreshold = -30.0f, deessRange = 8.0f;
    int32_t deessMode = 0;
    bool deessListen = false;

    bool sculptOn = false;
    int32_t sculptStyle = 0;
    float sculptAmount = 0.5f;
    float sculptSpeed = 500.0f, sculptTilt = 0.0f;

    bool eqOn = true;
    std::array<float, 5> eqFreq { 120.0f, 300.0f, 1500.0f, 4000.0f, 10000.0f };
    std::array<float, 5> eqGain {};
    std::array<float, 5> eqQ { 0.7f, 1.0f, 1.0f, 1.0f, 0.7f };

    bool compOn = true;
    int32_t compMode = 1;
    float compThreshold = -20.0f, compRatio = 3.0f, compAttack = 8.0f, compRelease = 140.0f, compMakeup = 3.0f;
    float compMix = 1.0f;

    bool satOn = false;
    int32_t satMode = 0;
    float satDrive = 6.0f;
    float satTone = 0.0f, satMix = 1.0f;

    ChainOrder order = defaultChainOrder;

    bool dblOn = false;
    float dblAmount = 0.5f;
    float dblDetune = 9.0f, dblDelay = 14.0f;
    float dblWidth = 0.85f, dblDrift = 0.5f;

    bool modOn = false;
    int32_t modMode = 0;
    float modRate = 0.6f;
    float modDepth = 0.5f, modFeedback = 0.2f, modMix = 0.35f;

    bool dlyOn = false;
    int32_t dlyMode = 0;
    float dlyTime = 320.0f;
    int32_t dlySync = 7;
    float dlyFeedback = 0.3f;
    float dlyHp = 250.0f, dlyLp = 6500.0f;
    float dlyDuck = 0.5f, dlyWidth = 1.0f, dlyMix = 0.22f;

    bool revOn = false;
    int32_t revType = 0;
    float revDecay = 1.8f, revPredelay = 25.0f;
    float revSize = 0.5f, revDamp = 0.45f;
    float revLowCut = 300.0f;
    float revDuck = 0.25f, revWidth = 1.0f, revMix = 0.18f;

    double hostBpm = 120.0;

    float outGain = 0.0f;
    float outWidth = 1.0f, outMix = 1.0f;
    bool limOn = true;
    float limCeiling = -1.0f;
};

constexpr int numParameters = 127;

// Raw parameter values in parameter-table order, one atomic load each.
using ParameterValuePointers = std::array<const std::atomic<float>*, numParameters>;

// Writes every parameter field of the snapshot; leaves order and hostBpm alone.
// A null pointer leaves its field unchanged.
void fillEngineSettings (const ParameterValuePointers& values, EngineSettings& settings);

// Tells whether any raw parameter value moved since the last look: one load and
// one compare of bit patterns per parameter, so a NaN that stays counts as
// unchanged. The first look always answers true. Audio thread, no allocation.
class ParameterChangeWatch
{
public:
    bool changed (const ParameterValuePointers& values) noexcept;

private:
    std::array<uint32_t, numParameters> seen {};
    bool primed = false;
};

} // namespace merw
