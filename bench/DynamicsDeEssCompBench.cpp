// Cost of the de-esser and the compressor (each character), alone, on a stereo
// vocal-like signal with sibilant noise bursts, reported as a real-time factor:
// seconds of audio processed per CPU second.

#include "common/FastMath.h"
#include "stages/CompressorStage.h"
#include "stages/DeEsserStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A vibrato tone with harmonics, a slow level swell, and every 250 ms a 60 ms
// burst of bright noise standing in for an "s".
std::vector<float> makeSibilantVocal (int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    double phase = 0.0;
    uint32_t seed = 4711;
    float previousNoise = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double f0 = 196.0 * (1.0 + 0.012 * std::sin (2.0 * merw::pi * 5.2 * t));
        phase += f0 / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (2.0 * merw::pi * h * phase) / h;
        const double swell = 0.6 + 0.4 * std::sin (2.0 * merw::pi * 0.7 * t);

        seed = seed * 1664525u + 1013904223u;
        const float white = (float) (seed >> 8) / 8388608.0f - 1.0f;
        const float bright = white - previousNoise; // first difference: tilted towards the top
        previousNoise = white;
        const bool burst = (i % 12000) < 2880;

        x[(size_t) i] = (float) (0.25 * swell * v) + (burst ? 0.15f * bright : 0.0f);
    }
    return x;
}

// One second of input, cut into blocks; the copy into the work buffers is kept
// cheap so that the figure is the stage's own cost.
template <typename Stage>
void runBlocks (benchmark::State& state, Stage& stage)
{
    const int numBlocks = (int) sampleRate / blockSize;
    const auto input = makeSibilantVocal (numBlocks * blockSize);
    std::vector<float> inputRight (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        inputRight[i] = 0.9f * input[i];

    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    int block = 0;

    for (auto _ : state)
    {
        const size_t offset = (size_t) block * blockSize;
        std::copy_n (input.begin() + (long) offset, blockSize, left.begin());
        std::copy_n (inputRight.begin() + (long) offset, blockSize, right.begin());
        block = (block + 1) % numBlocks;

        stage.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void deEsser (benchmark::State& state)
{
    merw::EngineSettings s;
    s.deessOn = true;
    s.deessMode = (int32_t) state.range (0);
    s.deessFreq = 6000.0f;
    s.deessThreshold = -36.0f;
    s.deessRange = 12.0f;

    merw::DeEsserStage stage;
    stage.update (s);
    stage.prepare (sampleRate);
    runBlocks (state, stage);
}

void compressor (benchmark::State& state)
{
    merw::EngineSettings s;
    s.compOn = true;
    s.compMode = (int32_t) state.range (0);
    s.compThreshold = -24.0f;
    s.compRatio = 4.0f;
    s.compAttack = 5.0f;
    s.compRelease = 120.0f;
    s.compMakeup = 4.0f;
    s.compMix = 1.0f;

    merw::CompressorStage stage;
    stage.update (s);
    stage.prepare (sampleRate);
    runBlocks (state, stage);
}
} // namespace

// Mode 0 "Split Band", 1 "Wide Band".
BENCHMARK (deEsser)->ArgName ("mode")->Arg (0)->Arg (1);
// Mode 0 "Clean", 1 "Opto", 2 "FET", 3 "Tube", 4 "Multiband".
BENCHMARK (compressor)->ArgName ("mode")->DenseRange (0, 4);
