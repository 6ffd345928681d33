// Cost of the doubler and the modulation effect, reported as a real-time factor:
// seconds of stereo audio at 48 kHz processed per CPU second.

#include "common/FastMath.h"
#include "effects/DoublerEffect.h"
#include "effects/ModulationEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Runs the doubler and the modulation effect over a repeating second of synthetic audio and
// reports how much faster than real time they are. Each benchmark fills its settings, passes them
// to the effect before prepare, and hands the effect to runBlocks, which feeds it stereo blocks in
// place until the library stops the loop. The effect keeps its state from block to block, so the
// figure describes continuous running.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::vector<float> makeInput (int numSamples)
{
    // The sine makes 220 whole cycles in 48000 samples, so the tone runs on smoothly when the
    // one-second buffer repeats.
    std::vector<float> x ((size_t) numSamples);
    uint32_t seed = 777;
    for (int i = 0; i < numSamples; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        x[(size_t) i] = (float) (0.3 * std::sin (2.0 * merw::pi * 220.0 * i / sampleRate)
                                 + 0.02 * ((double) (seed >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

template <typename Effect>
void runBlocks (benchmark::State& state, Effect& effect)
{
    const auto input = makeInput ((int) sampleRate);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // The right side is the left with its sign flipped, so the two channels differ and
            // their sum is zero.
            left[(size_t) i] = input[pos];
            right[(size_t) i] = -input[pos];
            // Wraps sample by sample because 48000 is not a multiple of 512; a block may straddle
            // the end of the input.
            pos = (pos + 1) % input.size();
        }
        effect.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// Default doubler with humanize on (every drift source in use).
void doublerBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.dblOn = true;
    s.dblAmount = 0.6f;
    s.dblDetune = 12.0f;
    s.dblDelay = 20.0f;
    s.dblWidth = 0.9f;
    s.dblDrift = 1.0f;
    merw::DoublerEffect doubler;
    doubler.update (s);
    doubler.prepare (sampleRate);
    runBlocks (state, doubler);
}

void modulationBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.modOn = true;
    // The mode is the number given to Arg at registration, so modes 0, 1 and 2 are timed
    // separately.
    s.modMode = (int32_t) state.range (0);
    s.modRate = 0.8f;
    s.modDepth = 0.7f;
    s.modFeedback = 0.5f;
    s.modMix = 0.5f;
    merw::ModulationEffect modulation;
    modulation.update (s);
    modulation.prepare (sampleRate);
    runBlocks (state, modulation);
}
} // namespace

BENCHMARK (doublerBlocks);
BENCHMARK (modulationBlocks)->ArgName ("mode")->Arg (0)->Arg (1)->Arg (2);
