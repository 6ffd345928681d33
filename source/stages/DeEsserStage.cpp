/*
 * Lowers the high band of a stereo signal, or all of it, while the high-passed mono sum of its
 * channels is loud. For each sample, process() takes the detector filters, envelope, static curve
 * and smoothed gain in that order, and one gain serves both channels. prepare() has to run before
 * process(), because it derives the smoothing coefficients and filters from the sample rate.
 */
#include "DeEsserStage.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float dbPerNeper = 8.68588963806f; // 20 / ln 10
constexpr float nepersPerDb = 0.11512925465f; // ln 10 / 20
} // namespace

float DeEsserStage::staticReductionDb (float overDb) noexcept
{
    // 4 dB soft knee, then 5:1 (0.8 dB of reduction per dB over).
    float r = 0.0f;
    // Both pieces give r = 2 with slope 1 at 4 dB, so the curve joins smoothly. 2 dB over gives
    // 0.4 dB of reduction, 10 dB over gives 6.4 dB.
    if (overDb >= 4.0f)
        r = overDb - 2.0f;
    else if (overDb > 0.0f)
        r = overDb * overDb / 8.0f;
    return 0.8f * r;
}

void DeEsserStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    followerAttack = onePoleCoef (0.3, sampleRate);
    followerRelease = onePoleCoef (60.0, sampleRate);
    gainAttack = onePoleCoef (0.5, sampleRate);
    gainRelease = onePoleCoef (45.0, sampleRate);
    // Called directly because update() redesigns only on a frequency change and would miss a new
    // sample rate.
    design();
    reset();
}

void DeEsserStage::reset() noexcept
{
    for (auto& b : detector)
        b.reset();
    for (auto& s : split)
        s.reset();
    envelope = 0.0f;
    gain = 1.0f;
    reduction = 0.0f;
}

void DeEsserStage::update (const EngineSettings& settings) noexcept
{
    freqHz = settings.deessFreq;
    thresholdDb = settings.deessThreshold;
    rangeDb = std::max (0.0f, settings.deessRange);
    mode = settings.deessMode == wideBand ? wideBand : splitBand;
    listen = settings.deessListen;

    // Compared with the last designed frequency, not the last setting, so small moves add up until
    // they trigger a redesign.
    if (std::abs (freqHz - designedFreqHz) > 0.5f)
        design();
}

void DeEsserStage::design() noexcept
{
    // Fourth-order Butterworth high-pass as two sections.
    detector[0].setHighPass (sampleRate, freqHz, 0.5411961);
    detector[1].setHighPass (sampleRate, freqHz, 1.30656296);
    for (auto& s : split)
        s.design (sampleRate, splitRatio * freqHz);
    designedFreqHz = freqHz;
}

bool DeEsserStage::filtersFinite() const noexcept
{
    // One NaN or infinity in any state makes the sum non-finite, so a single test covers them all.
    double sum = 0.0;
    for (const auto& b : detector)
        sum += b.z1 + b.z2;
    for (const auto& s : split)
        for (int k = 0; k < 2; ++k)
            sum += s.low[k].z1 + s.low[k].z2 + s.high[k].z1 + s.high[k].z2;
    return std::isfinite (sum);
}

void DeEsserStage::process (float* left, float* right, int numSamples) noexcept
{
    // Below this envelope there is no reduction, so the logarithm can be skipped.
    const float thresholdGain = std::exp (thresholdDb * nepersPerDb);
    float minGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i], r = right[i];

        const float d = detector[1].process (detector[0].process (0.5f * (l + r)));
        float a = std::abs (d);
        if (! (a < 1.0e10f)) // a non-finite sample must not stick in the follower
            a = 0.0f;
        envelope = (envelope - a) * (a > envelope ? followerAttack : followerRelease) + a;

        float target = 1.0f;
        if (envelope > thresholdGain && envelope > 1.0e-6f)
        {
            // With a 6 dB range, 10 dB over is capped from 6.4 to 6 dB, a gain of about 0.5.
            const float reductionDb = std::min (rangeDb, staticReductionDb (dbPerNeper * std::log (envelope) - thresholdDb));
            target = reductionDb >= 120.0f ? 0.0f : std::exp (-reductionDb * nepersPerDb);
        }
        // A falling gain means more reduction, hence the attack coefficient.
        gain = (gain - target) * (target < gain ? gainAttack : gainRelease) + target;
        minGain = std::min (minGain, gain);

        // Run in every mode, so the filter states are current when the mode or listen changes.
        const float lowL = split[0].processLow (l), highL = split[0].processHigh (l);
        const float lowR = split[1].processLow (r), highR = split[1].processHigh (r);

        if (listen)
        {
            left[i] = highL;
            right[i] = highR;
        }
        else if (mode == wideBand)
        {
            left[i] = gain * l;
            right[i] = gain * r;
        }
        else
        {
            left[i] = gain * highL + lowL;
            right[i] = gain * highR + lowR;
        }
    }

    // Reports the deepest reduction of the block.
    reduction = minGain <= 1.0e-6f ? 120.0f : std::max (0.0f, -gainToDb (minGain));

    // A non-finite input would otherwise stay in the recursive filters for good.
    if (! filtersFinite())
    {
        for (auto& b : detector)
            b.reset();
        for (auto& s : split)
            s.reset();
    }
}

} // namespace merw
