#include "stages/LevelStage.h"
#include "common/FastMath.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float presenceWindowDb = 30.0f; // the vocal counts as present within 30 dB of the target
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
            const float mono = finiteOrZero (0.5f * (l[i] + r[i]));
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

        // The logarithm and the power below are the inline ones: the library calls
        // would cost more than the rest of the stage.
        for (int i = 0; i < count; ++i)
            loudnessScratch[(size_t) i] = 0.5f * dbPerDoubling * fastLog2 (loudnessScratch[(size_t) i] + 1.0e-12f);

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
            const float gain = fastExp2 (db * doublingsPerDb);
            l[i] *= gain;
            r[i] *= gain;
        }
    }

    gainDb = (float) gainStateDb;
}

} // namespace merw
