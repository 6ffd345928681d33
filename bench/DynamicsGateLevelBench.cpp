// Cost of the gate and auto-level stages alone, reported as a real-time factor:
// seconds of 48 kHz stereo audio processed per CPU second.

#include "common/FastMath.h"
#include "stages/GateStage.h"
#include "stages/LevelStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Times the gate and the auto-level stage on a repeating second that alternates between a tone and
// quiet noise, with a voicing flag for each sample. The shared runBlocks fills both channels with
// the same audio and calls the stage through a small lambda, because the gate takes the flags and
// the level stage does not. Both stages are prepared first and given their settings afterwards,
// once, before the timed loop.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One second of phrases: 300 ms of a harmonic tone (voiced), 200 ms of quieter
// noise (unvoiced, breath-like), repeated; so the gate opens and closes and
// breath control detects.
struct Phrase
{
    std::vector<float> audio;
    std::vector<uint8_t> voiced;
};

// The pattern is 24000 samples long, of which the first 14400 (300 ms) are sung, and it fits twice
// into the second. Audio and flag are written under the same index, so they describe the same
// sample.
Phrase makePhrase()
{
    const int n = (int) sampleRate;
    Phrase p { std::vector<float> ((size_t) n), std::vector<uint8_t> ((size_t) n) };
    uint32_t seed = 777;
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const bool sung = (i % 24000) < 14400;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
        // Phase counts cycles, not radians, and also advances during the noise.
        phase += 220.0 / sampleRate;
        double tone = 0.0;
        for (int h = 1; h <= 8; ++h)
            tone += std::sin (2.0 * merw::pi * h * phase) / h;
        p.audio[(size_t) i] = (float) (sung ? 0.2 * tone : 0.01 * noise);
        p.voiced[(size_t) i] = sung ? 1 : 0;
    }
    return p;
}

template <typename Stage, typename Call>
void runBlocks (benchmark::State& state, Stage& stage, Call&& call)
{
    const auto phrase = makePhrase();
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            left[(size_t) i] = right[(size_t) i] = phrase.audio[(pos + (size_t) i) % phrase.audio.size()];
        // The stage reads 512 flags through a plain pointer, so the start is folded below 48000 -
        // 512 = 47488 to keep the read inside the array: pos 1024 starts at flag 1024, pos 47616
        // at flag 128.
        call (stage, left.data(), right.data(), phrase.voiced.data() + pos % (phrase.audio.size() - blockSize));
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        // After 93 blocks pos is 47616; the next step gives 48128, which wraps to 128, so
        // successive laps cut the phrase at different places.
        pos = (pos + blockSize) % phrase.audio.size();
    }
    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void gateWithBreath (benchmark::State& state)
{
    merw::EngineSettings s;
    s.gateOn = true;
    s.gateThreshold = -40.0f;
    s.gateRange = -30.0f;
    s.breath = -12.0f;
    merw::GateStage gate;
    gate.prepare (sampleRate);
    gate.update (s);
    runBlocks (state, gate, [] (merw::GateStage& g, float* l, float* r, const uint8_t* flags) {
        g.process (l, r, blockSize, flags);
    });
}

void autoLevel (benchmark::State& state)
{
    merw::EngineSettings s;
    s.levelOn = true;
    merw::LevelStage level;
    level.prepare (sampleRate);
    level.update (s);
    runBlocks (state, level, [] (merw::LevelStage& l, float* left, float* right, const uint8_t*) {
        l.process (left, right, blockSize);
    });
}
} // namespace

BENCHMARK (gateWithBreath);
BENCHMARK (autoLevel);
