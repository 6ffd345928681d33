#include "CompressorStage.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float dbPerNeper = 8.68588963806f; // 20 / ln 10
constexpr float nepersPerDb = 0.11512925465f; // ln 10 / 20

// Static reduction in dB for a level overDb above the threshold: a quadratic
// knee kneeDb wide centred on the threshold, then 1 - 1/ratio dB per dB. With
// programRatio the ratio's excess over 1 grows from 20 % at the start of the
// knee to all of it 12 dB higher.
inline float curveDb (float overDb, float kneeDb, float ratio, bool programRatio) noexcept
{
    if (2.0f * overDb <= -kneeDb)
        return 0.0f;

    float used = ratio;
    if (programRatio)
        used = (ratio - 1.0f) * std::clamp ((overDb + 0.5f * kneeDb) / 12.0f, 0.2f, 1.0f) + 1.0f;
    const float slope = 1.0f - 1.0f / used;

    if (kneeDb > 2.0f * std::abs (overDb))
    {
        const float x = overDb + 0.5f * kneeDb;
        return slope * x * x / (2.0f * kneeDb);
    }
    return slope * overDb;
}

// Moves the smoothed reduction y towards the target: attack when the target
// asks for more reduction, release otherwise. The release coefficient is only
// computed when it is used (it costs an exponential in Opto).
template <typename ReleaseCoef>
inline float smoothReduction (float y, float target, float attackCoef, ReleaseCoef releaseCoef) noexcept
{
    if (target > y)
        y = (y - target) * attackCoef + target;
    else if (y > target)
        y = (y - target) * releaseCoef() + target;
    // Released all the way: stop at exactly 0 instead of creeping into denormals.
    return y < 1.0e-6f ? 0.0f : y;
}

inline float reductionToGain (float y) noexcept
{
    if (y <= 0.0f)
        return 1.0f;
    return y >= 120.0f ? 0.0f : std::exp (-y * nepersPerDb);
}

// Largest magnitude of the two channels; a non-finite sample reads as silence
// so that it cannot stick in the detector state.
inline float detectorPeak (float l, float r) noexcept
{
    const float m = std::max (std::abs (l), std::abs (r));
    return m < 1.0e10f ? m : 0.0f;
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
        ch.lowAlign.design (sampleRate, highSplitHz);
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
        ch.lowAlign.reset();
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

    // Detector level (as a peak amplitude) at the start of the knee.
    const float offset = mode == multiband ? bandLevelOffsetDb : 0.0f;
    kneeStartGain = std::exp ((thresholdDb - 0.5f * kneeDb - offset) * nepersPerDb);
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
    // For RMS the comparison is made on the doubled mean square, i.e. a power.
    const float kneeStart = rms ? kneeStartGain * kneeStartGain : kneeStartGain;
    // Opto: release = (0.6 + 2.5 s) * r, so coef = exp (releaseExponent / (0.6 + 2.5 s)).
    const float releaseExponent = (float) (-1.0 / (usedReleaseMs * 0.001 * sampleRate));

    Band& b = bands[0];
    float largest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i], r = right[i];
        const float m = detectorPeak (l, r);

        float target = 0.0f;
        if constexpr (rms)
        {
            // Mean square of the louder channel; doubled, a sine reads at its peak level.
            b.meanSquare = (b.meanSquare - m * m) * rmsCoef + m * m;
            const float power = 2.0f * b.meanSquare + 1.0e-12f;
            if (power > kneeStart)
                target = curveDb (0.5f * dbPerNeper * std::log (power) - thresholdDb, kneeDb, ratio, character == tube);
        }
        else
        {
            if (m > kneeStart)
                target = curveDb ((m > 1.0e-6f ? dbPerNeper * std::log (m) : -120.0f) - thresholdDb, kneeDb, ratio, false);
        }

        if constexpr (character == opto)
        {
            // Program memory: how much of the last 1.5 s was spent above 3 dB of reduction.
            const float t = b.reductionDb > 3.0f ? 1.0f : 0.0f;
            b.programMemory = (b.programMemory - t) * programCoef + t;
            const float s = b.programMemory;
            b.reductionDb = smoothReduction (b.reductionDb, target, attackCoef,
                                             [=] { return std::exp (releaseExponent / (0.6f + 2.5f * s)); });
        }
        else
        {
            b.reductionDb = smoothReduction (b.reductionDb, target, attackCoef, [this] { return releaseCoef; });
        }

        const float y = b.reductionDb;
        largest = std::max (largest, y);
        const float g = reductionToGain (y);
        float cl = g * l, cr = g * r;

        if constexpr (character == fet)
        {
            // Up to 40 % soft clipping blended in, growing with the reduction.
            const float u = std::min (y / 24.0f, 0.4f);
            if (u > 0.0f)
            {
                cl = (1.0f - u) * cl + u * std::tanh (1.5f * cl) / 1.5f;
                cr = (1.0f - u) * cr + u * std::tanh (1.5f * cr) / 1.5f;
            }
        }

        left[i] = (makeupGain * cl - l) * mix + l;
        right[i] = (makeupGain * cr - r) * mix + r;
    }

    reduction = largest;
}

void CompressorStage::processMultiband (float* left, float* right, int numSamples) noexcept
{
    float largest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float in[2] = { left[i], right[i] };
        float band[2][3];

        for (int c = 0; c < 2; ++c)
        {
            Crossovers& x = crossovers[(size_t) c];
            const float low = x.low.processLow (in[c]);
            const float rest = x.low.processHigh (in[c]);
            band[c][1] = x.high.processLow (rest);
            band[c][2] = x.high.processHigh (rest);
            // Low-pass plus high-pass of a Linkwitz-Riley pair is an all-pass with
            // the same phase as the 3 kHz split of the other two bands.
            band[c][0] = x.lowAlign.processLow (low) + x.lowAlign.processHigh (low);
        }

        float out[2] = { 0.0f, 0.0f };
        for (int k = 0; k < 3; ++k)
        {
            Band& b = bands[(size_t) k];
            const float m = detectorPeak (band[0][k], band[1][k]);
            float target = 0.0f;
            if (m > kneeStartGain)
                target = curveDb ((m > 1.0e-6f ? dbPerNeper * std::log (m) : -120.0f) + bandLevelOffsetDb - thresholdDb,
                                  kneeDb, ratio, false);
            b.reductionDb = smoothReduction (b.reductionDb, target, attackCoef, [this] { return releaseCoef; });
            largest = std::max (largest, b.reductionDb);

            const float g = reductionToGain (b.reductionDb);
            out[0] += g * band[0][k];
            out[1] += g * band[1][k];
        }

        left[i] = (makeupGain * out[0] - in[0]) * mix + in[0];
        right[i] = (makeupGain * out[1] - in[1]) * mix + in[1];
    }

    reduction = largest;

    // A non-finite input would otherwise stay in the recursive filters for good.
    double sum = 0.0;
    for (const auto& x : crossovers)
        for (const LinkwitzRiley4* lr : { &x.low, &x.high, &x.lowAlign })
            for (int s = 0; s < 2; ++s)
                sum += lr->low[s].z1 + lr->low[s].z2 + lr->high[s].z1 + lr->high[s].z2;
    if (! std::isfinite (sum))
        resetCrossovers();
}

} // namespace merw
