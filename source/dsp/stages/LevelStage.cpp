#include "stages/LevelStage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace merw
{

namespace
{
constexpr double butterworthQ = 0.70710678;
constexpr float presenceWindowDb = 30.0f; // the vocal counts as present within 30 dB of the target

// Inline natural logarithm and base-2 power for the per-sample path: the libm
// calls would cost more than the rest of the stage. Relative error below 3e-7
// (log) and 2e-7 (power) over the ranges used here.
inline float naturalLog (float x) noexcept // x positive and normal
{
    // x = m 2^e with m in [0.707, 1.414): integer steps only, so the loop vectorises.
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const int32_t exponent = (int32_t) (bits - 0x3f3504f3u) >> 23;
    bits -= (uint32_t) exponent << 23;
    float m;
    std::memcpy (&m, &bits, sizeof m);
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float lnM = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (0.2f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f)))));
    return lnM + (float) exponent * 0.69314718f;
}

inline float powerOfTwo (float y) noexcept // |y| < 120
{
    const int whole = (int) (y + 128.5f) - 128; // nearest integer, by truncation of a positive value
    const float f = (y - (float) whole) * 0.69314718f;     // |f| <= 0.347
    const float fraction =
        1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
    const uint32_t scaleBits = (uint32_t) (whole + 127) << 23;
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return fraction * scale;
}

constexpr float powerLnToDb = 4.3429448f; // 10 / ln(10)
constexpr float dbToLog2 = 0.16609640f;   // log2(10) / 20
} // namespace

void LevelStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    weightingHighPass.setHighPass (sampleRate, 150.0, butterworthQ);
    weightingShelf.setHighShelf (sampleRate, 2000.0, 4.0, 1.0);
    loudnessCoef = onePoleCoef (250.0, sampleRate);
    presenceCoef = onePoleCoef (5.0, sampleRate);
    reset();
}

void LevelStage::reset() noexcept
{
    weightingHighPass.reset();
    weightingShelf.reset();
    meanSquare = presenceMeanSquare = 0.0f;
    gainStateDb = 0.0;
    gainDb = 0.0f;
}

void LevelStage::update (const EngineSettings& s) noexcept
{
    on = s.levelOn;
    targetDb = s.levelTarget;
    rangeDb = std::clamp (s.levelRange, 0.0f, 60.0f);
    speedMs = s.levelSpeed;
}

void LevelStage::process (float* left, float* right, int numSamples) noexcept
{
    const double riderCoef = 1.0 - std::exp (-1.0 / (std::max (speedMs, 10.0f) * 0.001 * sampleRate));
    const float presentAboveDb = targetDb - presenceWindowDb;
    const float presentAbovePower = std::pow (10.0f, presentAboveDb / 10.0f);
    const double riderKeep = 1.0 - riderCoef;
    const double lowestDb = -rangeDb, highestDb = rangeDb;

    // Work in short chunks, one pass per step, so the two recursive passes stay
    // short and the logarithm and power run over independent samples.
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        // Weighting, presence and loudness mean square. State is copied into
        // locals so the compiler can keep it in registers.
        Biquad highPass = weightingHighPass, shelf = weightingShelf;
        float ms = meanSquare, presence = presenceMeanSquare;
        for (int i = 0; i < count; ++i)
        {
            // A non-finite sample must not poison the measurement: it reads as silence.
            float mono = 0.5f * (l[i] + r[i]);
            if (! std::isfinite (mono))
                mono = 0.0f;
            const float w = shelf.process (highPass.process (mono));
            const float power = w * w;

            // A short follower decides presence; only then does the loudness move.
            presence = (presence - power) * presenceCoef + power;
            const bool present = presence + 1.0e-12f > presentAbovePower;
            if (present)
                ms = (ms - power) * loudnessCoef + power;
            presentScratch[(size_t) i] = present;
            loudnessScratch[(size_t) i] = ms;
        }
        weightingHighPass = highPass;
        weightingShelf = shelf;
        meanSquare = ms;
        presenceMeanSquare = presence;

        for (int i = 0; i < count; ++i)
            loudnessScratch[(size_t) i] = powerLnToDb * naturalLog (loudnessScratch[(size_t) i] + 1.0e-12f);

        // The rider: moves only while the vocal is present and within 30 dB of the target.
        double stateDb = gainStateDb;
        for (int i = 0; i < count; ++i)
        {
            const float loudnessDb = loudnessScratch[(size_t) i];
            if (presentScratch[(size_t) i] && loudnessDb > presentAboveDb)
            {
                const double desiredDb = std::clamp ((double) (targetDb - loudnessDb), lowestDb, highestDb);
                stateDb = stateDb * riderKeep + desiredDb * riderCoef;
            }
            gainScratch[(size_t) i] = (float) stateDb;
        }
        gainStateDb = stateDb;

        for (int i = 0; i < count; ++i)
        {
            const float db = gainScratch[(size_t) i];
            // The gain never leaves [-60, 60] dB (the range is clamped to 60), so no mute case.
            const float gain = powerOfTwo (db * dbToLog2);
            l[i] *= gain;
            r[i] *= gain;
        }
    }

    gainDb = (float) gainStateDb;
}

} // namespace merw
