// Pitch engine cost, reported as a real-time factor: seconds of audio processed per CPU second.

#include "common/FastMath.h"
#include "pitch/PitchEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Measures the pitch engine on four seconds of synthetic singing, with tracking mode and harmony
// voices switched by the benchmark's two arguments. The engine gets its settings before prepare,
// then reads the input straight from the long buffer and writes a tuned signal, a stereo pair and
// per-sample flags into work buffers. Its state carries over when the input starts again from the
// beginning.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A sung phrase stand-in: a harmonic tone gliding over an octave with vibrato,
// short breaths of noise every second, so tracking, correction and the unvoiced
// path all take their share.
std::vector<float> makeSungInput (int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    double phase = 0.0;
    uint32_t noise = 2024;
    for (int i = 0; i < numSamples; ++i)
    {
        const double seconds = i / sampleRate;
        // The note glides from 52 up to 64 at two seconds and back to 52 at four, which is about
        // 165 Hz to 330 Hz and back.
        const double note = 52.0 + 12.0 * (0.5 - 0.5 * std::cos (2.0 * merw::pi * seconds / 4.0));
        const double f0 = 440.0 * std::pow (2.0, (note - 69.0) / 12.0)
                          * (1.0 + 0.01 * std::sin (2.0 * merw::pi * 5.5 * seconds));
        // Adding up the phase step by step keeps the waveform continuous while f0 moves; computing
        // it as f0 times the elapsed time would make it jump.
        phase += f0 / sampleRate;
        noise = noise * 1664525u + 1013904223u;
        const double white = (double) (noise >> 8) / 8388608.0 - 1.0;
        // True for the last 150 ms of each second, when the harmonics are left out and the noise
        // is ten times louder.
        const bool breath = std::fmod (seconds, 1.0) > 0.85;
        double v = 0.0;
        if (! breath)
            for (int h = 1; h <= 16; ++h)
                v += std::sin (2.0 * merw::pi * h * phase) / h;
        x[(size_t) i] = (float) (0.2 * v + (breath ? 0.02 : 0.002) * white);
    }
    return x;
}

merw::EngineSettings pitchSettings (bool harmonies)
{
    merw::EngineSettings s;
    s.tuneOn = true;
    s.tuneKey = 9;
    s.tuneScale = 2;
    s.tuneSpeed = 20.0f;
    s.tuneTolerance = 0.0f;
    s.formant = 2.0f;
    if (harmonies)
    {
        s.harmOn = true;
        s.harmMode = 0;
        s.harmHumanize = 0.35f;
        const int intervals[4] = { 2, -3, 4, 7 };
        // Gives the voices different settings: pan runs -0.6, -0.2, 0.2, 0.6 and formant -2, -1,
        // 0, 1.
        for (int k = 0; k < 4; ++k)
        {
            auto& v = s.voices[(size_t) k];
            v.on = true;
            v.interval = intervals[k];
            v.pan = -0.6f + 0.4f * (float) k;
            v.formant = (float) (k - 2);
        }
    }
    return s;
}

// Args: tracking mode (0/1), harmony voices (0/1).
void pitchEngineBlocks (benchmark::State& state)
{
    const bool tracking = state.range (0) != 0;
    const bool harmonies = state.range (1) != 0;
    merw::PitchEngine engine;
    engine.update (pitchSettings (harmonies));
    engine.prepare (sampleRate, tracking);

    // Four seconds cover one full glide, and 192000 samples are exactly 375 blocks, so no tail is
    // dropped at the wrap.
    const auto input = makeSungInput (4 * (int) sampleRate);
    std::vector<float> tuned ((size_t) blockSize), left ((size_t) blockSize), right ((size_t) blockSize);
    std::vector<uint8_t> flags ((size_t) blockSize);
    size_t pos = 0;

    for (auto _ : state)
    {
        if (pos + blockSize > input.size())
            pos = 0;
        // Both sides start from zero, so nothing from the previous block remains in them, whether
        // the engine overwrites them or adds to them.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        engine.process (input.data() + pos, tuned.data(), left.data(), right.data(), flags.data(), blockSize, nullptr);
        benchmark::DoNotOptimize (tuned.data());
        benchmark::DoNotOptimize (left.data());
        pos += blockSize;
    }

    state.counters["x_realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (pitchEngineBlocks)->ArgNames ({ "tracking", "harmonies" })->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 })->Args ({ 1, 1 });
