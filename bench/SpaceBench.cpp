// Cost of the delay and the reverb alone, as a real-time factor: seconds of
// stereo audio at 48 kHz processed per CPU second. One argument picks the
// delay or reverb type. The delay runs its longest synced time with strong
// feedback, the reverb a long, large, ducked setting: neither shortcut applies.

#include "support/Signals.h"
#include "effects/DelayEffect.h"
#include "effects/ReverbEffect.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

template <typename Effect>
void runBlocks (benchmark::State& state, Effect& effect)
{
    const auto inputL = merw::test::noise ((int) sampleRate, 1, 0.25f);
    const auto inputR = merw::test::noise ((int) sampleRate, 2, 0.25f);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            left[(size_t) i] = inputL[pos];
            right[(size_t) i] = inputR[pos];
            pos = (pos + 1) % inputL.size();
        }
        effect.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void delayBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.dlyOn = true;
    s.dlyMode = (int32_t) state.range (0);
    s.dlySync = 9;
    s.dlyFeedback = 0.8f;
    s.dlyDuck = 0.5f;
    s.dlyMix = 0.3f;
    s.hostBpm = 96.0;

    merw::DelayEffect delay;
    delay.update (s);
    delay.prepare (sampleRate);
    runBlocks (state, delay);
}

void reverbBlocks (benchmark::State& state)
{
    merw::EngineSettings s;
    s.revOn = true;
    s.revType = (int32_t) state.range (0);
    s.revDecay = 3.0f;
    s.revSize = 0.8f;
    s.revDuck = 0.25f;
    s.revMix = 0.3f;

    merw::ReverbEffect reverb;
    reverb.update (s);
    reverb.prepare (sampleRate);
    runBlocks (state, reverb);
}
} // namespace

BENCHMARK (delayBlocks)->ArgName ("type")->DenseRange (0, 3);
BENCHMARK (reverbBlocks)->ArgName ("type")->DenseRange (0, 3);
