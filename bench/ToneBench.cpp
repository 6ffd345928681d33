// Cost of the two tone stages, Sculpt and the five-band EQ, at 48 kHz stereo,
// reported as a real-time factor: seconds of audio processed per CPU second.

#include "support/Signals.h"
#include "stages/EqStage.h"
#include "stages/SculptStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

template <typename Stage>
void runBlocks (benchmark::State& state, Stage& stage, const merw::EngineSettings& settings)
{
    stage.prepare (sampleRate);
    stage.update (settings);
    stage.reset();

    // A second of noise, a whole number of blocks long, copied in block by block.
    constexpr int numBlocks = 94;
    const auto inputL = merw::test::noise (numBlocks * blockSize, 1u, 0.25f);
    const auto inputR = merw::test::noise (numBlocks * blockSize, 2u, 0.25f);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    int block = 0;

    for (auto _ : state)
    {
        const auto offset = (std::ptrdiff_t) block * blockSize;
        std::copy (inputL.begin() + offset, inputL.begin() + offset + blockSize, left.begin());
        std::copy (inputR.begin() + offset, inputR.begin() + offset + blockSize, right.begin());
        block = (block + 1) % numBlocks;
        stage.update (settings); // once per block, as the engine does
        stage.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// Sculpt always runs all its filters; amount and tilt keep the gains moving.
void sculptBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.sculptOn = true;
    s.sculptStyle = 7;
    s.sculptAmount = 1.0f;
    s.sculptSpeed = 50.0f;
    s.sculptTilt = 3.0f;
    merw::SculptStage stage;
    runBlocks (state, stage, s);
}

// The EQ at its most expensive: all five bands active.
void eqBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.eqOn = true;
    s.eqGain = { -3.0f, 2.5f, -4.0f, 3.0f, 5.0f };
    merw::EqStage stage;
    runBlocks (state, stage, s);
}
} // namespace

BENCHMARK (sculptBlocks);
BENCHMARK (eqBlocks);
