#pragma once

// The render fixture for the properties every stage and effect keeps: one
// interface over them all, a vocal test scene, a block-pattern renderer, a
// non-finite burst and a sample-exact comparison that names the first mismatch.

#include "EngineSettings.h"
#include "support/PitchMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace merw::test
{

struct StereoSignal
{
    std::vector<float> left, right;
};

// The longest block a fixture hands to a stage; adapters size their scratch for it.
constexpr int maxBlockSamples = 4096;

// A stage or effect behind one call shape. Adapters hold the stage, prepared and
// updated with their settings; process works in place on a block of at most
// maxBlockSamples, with the voiced flags of the block for the stages that use them.
class StageUnderTest
{
public:
    virtual ~StageUnderTest() = default;
    virtual void update (const EngineSettings& settings) = 0;
    virtual void process (float* left, float* right, const uint8_t* voicedFlags, int numSamples) = 0;
    virtual void reset() = 0;
    // Samples by which the output trails the input.
    virtual int latencySamples() const { return 0; }
    // What the stage keeps between blocks and shows (a gain, band gains, a sung
    // note): it must not depend on how the input was split into blocks.
    virtual std::vector<double> state() const { return {}; }
    // Meters of the last block (reductions), read after process.
    virtual std::vector<double> blockMeters() const { return {}; }
};

// Runs any stage with the common process (left, right, n) in a repeating block-size pattern.
template <typename Stage>
void processInBlocks (Stage& stage, float* left, float* right, int numSamples, const std::vector<int>& blockPattern)
{
    size_t patternIndex = 0;
    for (int start = 0; start < numSamples;)
    {
        const int k = std::min (blockPattern[patternIndex++ % blockPattern.size()], numSamples - start);
        stage.process (left + start, right + start, k);
        start += k;
    }
}

// A sung phrase in stereo with the voiced flags a tracker would give it.
struct VocalScene
{
    StereoSignal audio;
    std::vector<uint8_t> voiced;
};

// Adds noise through resonances (centre Hz, bandwidth Hz) to x[from, to), faded
// in and out over 5 ms and scaled to the given peak.
inline void addShapedNoise (std::vector<float>& x, size_t from, size_t to, double fs, const std::vector<Formant>& resonances,
                            float peakLevel, uint32_t seed)
{
    ResonatorCascade shape (resonances, fs);
    std::vector<float> shaped (to - from);
    float loudest = 0.0f;
    for (auto& v : shaped)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) shape.process ((float) (seed >> 8) / 8388608.0f - 1.0f);
        loudest = std::max (loudest, std::abs (v));
    }
    const double fade = 0.005 * fs;
    for (size_t i = 0; i < shaped.size(); ++i)
    {
        const double edge = std::min ({ 1.0, (double) i / fade, (double) (shaped.size() - i) / fade });
        x[from + i] += (float) (peakLevel * edge / loudest) * shaped[i];
    }
}

// About `seconds` of a vocal: three sung notes (vowel timbre, vibrato on the
// second, peaks near -10 dBFS), a breath after the first (noise around 1 kHz,
// -36 dBFS peak), a sibilant after the second (noise at 6-8 kHz, -16 dBFS peak)
// and a pause after the third. Each channel has its own noise floor at -66 dBFS
// and the right channel carries the voice at 80 %, so the channels differ.
inline VocalScene vocalScene (double fs, double seconds = 1.0)
{
    const double t = seconds;
    const auto melody = renderMelody ({ { 57.0, 0.24 * t, 0.07 * t }, { 64.3, 0.22 * t, 0.10 * t, 40.0 }, { 60.0, 0.2 * t, 0.17 * t } },
                                      fs, Timbre::vowel(), 0.3f, 0.0f);
    VocalScene scene;
    auto& left = scene.audio.left;
    left = melody.signal;
    scene.voiced.assign (left.size(), 0);
    for (size_t i = 0; i < left.size(); ++i)
        scene.voiced[i] = melody.truthHz[i] > 0.0 ? 1 : 0;

    const auto& notes = melody.notes;
    addShapedNoise (left, notes[0].end, notes[1].begin, fs, { { 1000.0, 1500.0 } }, 0.015f, 17u);
    addShapedNoise (left, notes[1].end, notes[2].begin, fs, { { 6000.0, 3000.0 }, { 8000.0, 3000.0 } }, 0.15f, 23u);

    auto& right = scene.audio.right;
    right.resize (left.size());
    uint32_t seed = 29u;
    const auto floorNoise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.0005f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    };
    for (size_t i = 0; i < left.size(); ++i)
    {
        right[i] = 0.8f * left[i] + floorNoise();
        left[i] += floorNoise();
    }
    return scene;
}

// Renders a copy of the input through the stage in the repeating block pattern,
// handing each block its voiced flags.
inline StereoSignal renderStage (StageUnderTest& stage, const StereoSignal& input, const std::vector<uint8_t>& voiced,
                                 const std::vector<int>& blockPattern)
{
    StereoSignal out = input;
    size_t patternIndex = 0;
    for (size_t pos = 0; pos < out.left.size();)
    {
        const int block = std::min (blockPattern[patternIndex++ % blockPattern.size()], maxBlockSamples);
        const int k = (int) std::min<size_t> ((size_t) block, out.left.size() - pos);
        stage.process (out.left.data() + pos, out.right.data() + pos, voiced.data() + pos, k);
        pos += (size_t) k;
    }
    return out;
}

// Replaces [from, to) of both channels with alternating NaN, +infinity and -infinity
// (offset between the channels), or with zeros: the same input as the stage should hear it.
inline StereoSignal withBurst (StereoSignal x, size_t from, size_t to, bool zeros = false)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (size_t i = from; i < std::min (to, x.left.size()); ++i)
    {
        x.left[i] = zeros ? 0.0f : bad[i % 3];
        x.right[i] = zeros ? 0.0f : bad[(i + 1) % 3];
    }
    return x;
}

// Passes when both channels are equal sample for sample (or within tolerance);
// otherwise names the first differing sample.
inline testing::AssertionResult sameSamples (const StereoSignal& a, const StereoSignal& b, size_t from = 0,
                                             float tolerance = 0.0f)
{
    if (a.left.size() != b.left.size() || a.right.size() != b.right.size())
        return testing::AssertionFailure() << "lengths differ";
    for (const auto channel : { &StereoSignal::left, &StereoSignal::right })
    {
        const auto& x = a.*channel;
        const auto& y = b.*channel;
        for (size_t i = from; i < x.size(); ++i)
            if (! (std::abs (x[i] - y[i]) <= tolerance) && ! (x[i] == y[i]))
                return testing::AssertionFailure()
                       << (channel == &StereoSignal::left ? "left" : "right") << " sample " << i << " of " << x.size()
                       << ": " << x[i] << " vs " << y[i];
    }
    return testing::AssertionSuccess();
}

} // namespace merw::test
