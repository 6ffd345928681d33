// Engine cost, reported as a real-time factor: seconds of audio processed per CPU second.

#include "common/FastMath.h"
#include "VoiceEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A voiced, vibrato-laden harmonic tone with a little noise: a stand-in for a vocal.
std::vector<float> makeVocalLikeInput (int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    double phase = 0.0;
    uint32_t noise = 12345;
    for (int i = 0; i < numSamples; ++i)
    {
        const double f0 = 220.0 * (1.0 + 0.01 * std::sin (2.0 * merw::pi * 5.5 * i / sampleRate));
        phase += f0 / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (2.0 * merw::pi * h * phase) / h;
        noise = noise * 1664525u + 1013904223u;
        x[(size_t) i] = (float) (0.2 * v + 0.01 * ((double) (noise >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

// Every stage and effect switched on: Tune with four harmony voices, the seven
// stages, doubler, modulation, delay, reverb and the limiter.
merw::EngineSettings allStagesOn (bool trackingMode)
{
    merw::EngineSettings s;
    s.mode = trackingMode;
    s.lowCut = 90.0f;
    s.lowCutSlope = true;
    s.tuneOn = true;
    s.tuneKey = 9;
    s.tuneScale = 2;
    s.harmOn = true;
    for (auto& voice : s.voices)
        voice.on = true;
    s.voices[0].interval = 2;
    s.voices[1].interval = 4;
    s.voices[2].interval = -3;
    s.voices[3].interval = 7;
    s.gateOn = true;
    s.breath = -8.0f;
    s.levelOn = true;
    s.deessOn = true;
    s.sculptOn = true;
    s.eqOn = true;
    s.eqGain = { 2.0f, -2.0f, 1.5f, 2.5f, 3.0f };
    s.compOn = true;
    s.compMode = 4;
    s.satOn = true;
    s.satMode = 1;
    s.satDrive = 8.0f;
    s.satTone = 0.3f;
    s.satMix = 0.7f;
    s.dblOn = true;
    s.modOn = true;
    s.dlyOn = true;
    s.revOn = true;
    s.outWidth = 1.2f;
    s.outMix = 0.9f;
    s.limOn = true;
    s.limCeiling = -1.0f;
    return s;
}

// Everything switched off, the limiter included: the cost of the frame alone.
merw::EngineSettings allStagesOff (bool trackingMode)
{
    merw::EngineSettings s;
    s.mode = trackingMode;
    s.lowCut = 20.0f; // the low cut at its off position
    s.deessOn = s.eqOn = s.compOn = s.limOn = false;
    s.tuneOn = false;
    return s;
}

// Tune alone: the pitch path with every other stage and effect off.
merw::EngineSettings tuneAlone (bool trackingMode)
{
    auto s = allStagesOff (trackingMode);
    s.tuneOn = true;
    s.tuneKey = 9;
    s.tuneScale = 2;
    return s;
}

merw::EngineSettings benchSettings (int chain, bool tracking)
{
    switch (chain)
    {
        case 0: return allStagesOff (tracking);
        case 1: return tuneAlone (tracking);
        default: return allStagesOn (tracking);
    }
}

void engineBlocks (benchmark::State& state)
{
    const bool tracking = state.range (0) != 0;
    merw::VoiceEngine engine;
    engine.updateSettings (benchSettings ((int) state.range (1), tracking));
    engine.prepare (sampleRate, blockSize, tracking);

    const auto input = makeVocalLikeInput ((int) sampleRate);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            left[(size_t) i] = right[(size_t) i] = input[pos];
            pos = (pos + 1) % input.size();
        }
        float* channels[2] = { left.data(), right.data() };
        engine.process (channels, 2, blockSize, nullptr);
        benchmark::DoNotOptimize (left.data());
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

// chain: 0 everything off, 1 Tune alone, 2 everything on.
BENCHMARK (engineBlocks)->ArgNames ({ "tracking", "chain" })->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 } });
