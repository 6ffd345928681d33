#include "stages/CompressorStage.h"
#include "common/DynamicsMath.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
using namespace dynamics;

// Largest magnitude of the two channels. A non-finite sample reads as silence,
// so that it cannot stick in the detector state. Where it feeds a vectorised
// level computation it runs as a loop of its own: the compiler keeps the select
// of finiteOrZero scalar when further arithmetic follows it in the same loop.
inline float detectorPeak (float l, float r) noexcept
{
    return finiteOrZero (std::max (std::abs (l), std::abs (r)));
}

// Static reduction in dB for a level overDb above the threshold: a quadratic
// knee kneeDb wide centred on the threshold, then 1 - 1/ratio dB per dB. With
// programRatio the ratio's excess over 1 grows from 20 % at the start of the
// knee to all of it 12 dB higher.
inline float curveDb (float overDb, float kneeDb, float ratio, bool programRatio) noexcept
{
    float used = ratio;
    if (programRatio)
        used = (ratio - 1.0f) * clampArithmetic ((overDb + 0.5f * kneeDb) / 12.0f, 0.2f, 1.0f) + 1.0f;
    const float slope = 1.0f - 1.0f / used;

    // z runs from 0 at the start of the knee to kneeDb at its end: 0 below the
    // knee, slope z^2 / 2k inside it, slope * overDb above it.
    const float z = clampArithmetic (overDb + 0.5f * kneeDb, 0.0f, kneeDb);
    return slope * (z * z / (2.0f * kneeDb) + positivePart (overDb - 0.5f * kneeDb));
}

} // namespace

float CompressorStage::kneeWidthDb (int32_t mode) noexcept
{
    switch (mode)
    {
        case opto: return 10.0f;
        case fet: return 2.0f;
        case tube: return 12.0f;
        default: return 6.0f;
    }
}

float CompressorStage::staticReductionDb (int32_t mode, float thresholdDb, float ratio, float levelDb) noexcept
{
    if (mode == multiband)
        levelDb += bandLevelOffsetDb;
    return curveDb (levelDb - thresholdDb, kneeWidthDb (mode), std::max (ratio, 1.0f), mode == tube);
}

void CompressorStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    rmsCoef = onePoleCoef (10.0, sampleRate);
    programCoef = onePoleCoef (1500.0, sampleRate);

    for (auto& ch : crossovers)
    {
        ch.low.design (sampleRate, lowSplitHz);
        ch.high.design (sampleRate, highSplitHz);
        ch.restAllPass = ch.high.allPass();
        ch.lowAllPass = ch.high.allPass();
    }

    derive();
    reset();
}

void CompressorStage::reset() noexcept
{
    bands.fill (Band {});
    resetCrossovers();
    reduction = 0.0f;
}

void CompressorStage::resetCrossovers() noexcept
{
    for (auto& ch : crossovers)
    {
        ch.low.reset();
        ch.high.reset();
        ch.restAllPass.reset();
        ch.lowAllPass.reset();
    }
}

void CompressorStage::update (const EngineSettings& settings) noexcept
{
    const int32_t newMode = std::clamp (settings.compMode, (int32_t) clean, (int32_t) multiband);

    // Crossover states left from an earlier Multiband stretch would replay stale audio.
    if (newMode == multiband && mode != multiband)
        resetCrossovers();

    const bool changed = newMode != mode || settings.compThreshold != thresholdDb || settings.compAttack != attackMs
                         || settings.compRelease != releaseMs || settings.compMakeup != makeupDb;

    mode = newMode;
    thresholdDb = settings.compThreshold;
    ratio = std::max (settings.compRatio, 1.0f);
    attackMs = settings.compAttack;
    releaseMs = settings.compRelease;
    makeupDb = settings.compMakeup;
    mix = std::clamp (settings.compMix, 0.0f, 1.0f);

    if (changed)
        derive();
}

void CompressorStage::derive() noexcept
{
    const float a = std::max (attackMs, 0.05f);
    float attackUsed = a;
    if (mode == opto)
        attackUsed = std::max (3.0f, a);
    else if (mode == fet)
        attackUsed = 0.25f * a;
    else if (mode == tube)
        attackUsed = 1.5f * a;

    kneeDb = kneeWidthDb (mode);
    attackCoef = onePoleCoef (attackUsed, sampleRate);
    usedReleaseMs = std::max (releaseMs, 5.0f);
    releaseCoef = onePoleCoef (usedReleaseMs, sampleRate);
    makeupGain = dbToGain (makeupDb);
}

void CompressorStage::process (float* left, float* right, int numSamples) noexcept
{
    switch (mode)
    {
        case clean: processSingleBand<clean> (left, right, numSamples); break;
        case opto: processSingleBand<opto> (left, right, numSamples); break;
        case fet: processSingleBand<fet> (left, right, numSamples); break;
        case tube: processSingleBand<tube> (left, right, numSamples); break;
        default: processMultiband (left, right, numSamples); break;
    }
}

template <int32_t character>
void CompressorStage::processSingleBand (float* left, float* right, int numSamples) noexcept
{
    constexpr bool rms = character == opto || character == tube;
    // Locals, so that the writes to the audio buffers cannot be taken to change them.
    const float threshold = thresholdDb, knee = kneeDb, ratioSetting = ratio;
    const float attack = attackCoef, release = releaseCoef, averaging = rmsCoef, memory = programCoef;
    const float makeup = makeupGain, wet = mix;
    // Opto: release = (0.6 + 2.5 s) r, so its coefficient is exp (releaseExponent / (0.6 + 2.5 s)).
    const float releaseExponent = (float) (-1.0 / (usedReleaseMs * 0.001 * sampleRate));

    float* const work = scratch[0].data();
    float* const reductions = scratch[1].data();
    float y = bands[0].reductionDb, meanSquare = bands[0].meanSquare, s = bands[0].programMemory;
    float largest = 0.0f;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;

        // Detector level and the static target reduction.
        if constexpr (rms)
        {
            // Mean square of the louder channel; doubled, a sine reads at its peak level.
            for (int i = 0; i < len; ++i)
            {
                const float m = detectorPeak (l[i], r[i]);
                meanSquare = (meanSquare - m * m) * averaging + m * m;
                work[i] = 2.0f * meanSquare + 1.0e-12f;
            }
            for (int i = 0; i < len; ++i)
                work[i] = curveDb (0.5f * dbPerDoubling * fastLog2 (work[i]) - threshold, knee, ratioSetting, character == tube);
        }
        else
        {
            for (int i = 0; i < len; ++i)
                work[i] = detectorPeak (l[i], r[i]);
            for (int i = 0; i < len; ++i)
                work[i] = curveDb (peakLevelDb (work[i]) - threshold, knee, ratioSetting, false);
        }

        // Smoothing.
        for (int i = 0; i < len; ++i)
        {
            float releaseNow = release;
            if constexpr (character == opto)
            {
                // Program memory: how much of the last 1.5 s was spent above 3 dB of reduction.
                const float t = y > 3.0f ? 1.0f : 0.0f;
                s = (s - t) * memory + t;
                releaseNow = fastExpNearZero (releaseExponent / (0.6f + 2.5f * s));
            }
            y = followStep (y, work[i], attack, releaseNow);
            reductions[i] = y;
            largest = std::max (largest, y);
        }

        // Gain, saturation and mix.
        for (int i = 0; i < len; ++i)
        {
            const float g = reductionToGain (reductions[i]);
            const float dryL = l[i], dryR = r[i];
            float cl = g * dryL, cr = g * dryR;
            if constexpr (character == fet)
            {
                // Up to 40 % soft clipping blended in, growing with the reduction.
                const float u = 0.4f - positivePart (0.4f - reductions[i] / 24.0f); // min (y / 24, 0.4)
                cl = (1.0f - u) * cl + u * fastTanh (1.5f * cl) / 1.5f;
                cr = (1.0f - u) * cr + u * fastTanh (1.5f * cr) / 1.5f;
            }
            l[i] = (makeup * cl - dryL) * wet + dryL;
            r[i] = (makeup * cr - dryR) * wet + dryR;
        }
    }

    bands[0].reductionDb = y;
    bands[0].meanSquare = meanSquare;
    bands[0].programMemory = s;
    // Released to within a millionth of a dB reads as none.
    reduction = largest < 1.0e-6f ? 0.0f : largest;
}

void CompressorStage::processMultiband (float* left, float* right, int numSamples) noexcept
{
    const float levelOffset = bandLevelOffsetDb - thresholdDb, knee = kneeDb, ratioSetting = ratio;
    const float attack = attackCoef, release = releaseCoef;
    const float makeup = makeupGain, wet = mix;
    float* const io[2] = { left, right };
    float largest = 0.0f;

    // In chunks, one pass per job: the crossovers, then each band's gain, then the sum.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);

        // 250 Hz split; the upper part split again at 3 kHz, its low side formed
        // as all-pass minus high side; the low band through the same 3 kHz
        // all-pass, so that all three bands share its phase.
        Crossovers& xl = crossovers[0];
        Crossovers& xr = crossovers[1];
        StereoSection low0 (xl.low.low[0], xr.low.low[0]), low1 (xl.low.low[1], xr.low.low[1]);
        StereoSection rest0 (xl.low.high[0], xr.low.high[0]), rest1 (xl.low.high[1], xr.low.high[1]);
        StereoSection high0 (xl.high.high[0], xr.high.high[0]), high1 (xl.high.high[1], xr.high.high[1]);
        StereoSection restAllPass (xl.restAllPass, xr.restAllPass), lowAllPass (xl.lowAllPass, xr.lowAllPass);
        for (int i = 0; i < len; ++i)
        {
            const SamplePair x = makePair (left[start + i], right[start + i]);
            const SamplePair low = lowAllPass.process (low1.process (low0.process (x)));
            const SamplePair rest = rest1.process (rest0.process (x));
            const SamplePair high = high1.process (high0.process (rest));
            const SamplePair restSum = restAllPass.process (rest);
            bandBuffers[0][(size_t) i] = leftOf (low);
            bandBuffers[1][(size_t) i] = rightOf (low);
            bandBuffers[4][(size_t) i] = leftOf (high);
            bandBuffers[5][(size_t) i] = rightOf (high);
            bandBuffers[2][(size_t) i] = leftOf (restSum) - leftOf (high);
            bandBuffers[3][(size_t) i] = rightOf (restSum) - rightOf (high);
        }
        for (StereoSection* section : { &low0, &low1, &rest0, &rest1, &high0, &high1, &restAllPass, &lowAllPass })
            section->store();

        // Each band's target reduction, then the three followers side by side: their
        // recursions are independent, so they overlap instead of running one after another.
        for (int k = 0; k < 3; ++k)
        {
            const float* bandL = bandBuffers[(size_t) (2 * k)].data();
            const float* bandR = bandBuffers[(size_t) (2 * k + 1)].data();
            float* const targets = gainBuffers[(size_t) k].data();
            for (int i = 0; i < len; ++i)
                targets[i] = detectorPeak (bandL[i], bandR[i]);
            for (int i = 0; i < len; ++i)
                targets[i] = curveDb (peakLevelDb (targets[i]) + levelOffset, knee, ratioSetting, false);
        }

        float* const gains0 = gainBuffers[0].data();
        float* const gains1 = gainBuffers[1].data();
        float* const gains2 = gainBuffers[2].data();
        float y0 = bands[0].reductionDb, y1 = bands[1].reductionDb, y2 = bands[2].reductionDb;
        float largest0 = largest, largest1 = largest, largest2 = largest;
        for (int i = 0; i < len; ++i)
        {
            y0 = followStep (y0, gains0[i], attack, release);
            y1 = followStep (y1, gains1[i], attack, release);
            y2 = followStep (y2, gains2[i], attack, release);
            gains0[i] = y0;
            gains1[i] = y1;
            gains2[i] = y2;
            largest0 = std::max (largest0, y0);
            largest1 = std::max (largest1, y1);
            largest2 = std::max (largest2, y2);
        }
        bands[0].reductionDb = y0;
        bands[1].reductionDb = y1;
        bands[2].reductionDb = y2;
        largest = std::max ({ largest0, largest1, largest2 });

        for (auto& gains : gainBuffers)
            for (int i = 0; i < len; ++i)
                gains[(size_t) i] = reductionToGain (gains[(size_t) i]);

        for (int c = 0; c < 2; ++c)
        {
            float* out = io[c] + start;
            const float* lowBand = bandBuffers[(size_t) c].data();
            const float* midBand = bandBuffers[(size_t) (2 + c)].data();
            const float* highBand = bandBuffers[(size_t) (4 + c)].data();
            for (int i = 0; i < len; ++i)
            {
                const float compressed = gainBuffers[0][(size_t) i] * lowBand[i] + gainBuffers[1][(size_t) i] * midBand[i]
                                         + gainBuffers[2][(size_t) i] * highBand[i];
                out[i] = (makeup * compressed - out[i]) * wet + out[i];
            }
        }
    }

    reduction = largest < 1.0e-6f ? 0.0f : largest;

    // A non-finite input would otherwise stay in the recursive filters for good.
    double sum = 0.0;
    for (const auto& x : crossovers)
    {
        for (int s = 0; s < 2; ++s)
            sum += x.low.low[s].z1 + x.low.low[s].z2 + x.low.high[s].z1 + x.low.high[s].z2 + x.high.high[s].z1
                   + x.high.high[s].z2;
        sum += x.restAllPass.z1 + x.restAllPass.z2 + x.lowAllPass.z1 + x.lowAllPass.z2;
    }
    if (! std::isfinite (sum))
        resetCrossovers();
}

} // namespace merw
