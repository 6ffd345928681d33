/*
 * Turns sibilance down with one gain shared by both channels. Settings arrive through update,
 * which redesigns the filters when needed, and prepare must have set the rate and coefficients
 * before process runs. In process a level measured on the mono sum becomes a target gain, which is
 * smoothed and applied to the high band or the whole signal. Filter states, envelope and gain
 * carry over from block to block until reset clears them.
 */
#include "stages/DeEsserStage.h"
#include "common/DynamicsMath.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

using namespace dynamics;

namespace
{
// 4 dB soft knee (over^2 / 8 inside it), then 5:1: 0.8 dB of reduction per dB over.
inline float kneeReductionDb (float overDb) noexcept
{
    // The knee starts at the threshold instead of being centred on it. 2 dB over gives 0.8 * 4 / 8
    // = 0.4 dB, 10 dB over gives 0.8 * (2 + 6) = 6.4 dB.
    const float z = clampArithmetic (overDb, 0.0f, 4.0f);
    return 0.8f * (z * z / 8.0f + positivePart (overDb - 4.0f));
}
} // namespace

float DeEsserStage::staticReductionDb (float overDb) noexcept
{
    return kneeReductionDb (overDb);
}

void DeEsserStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    followerAttack = onePoleCoef (0.3, sampleRate);
    followerRelease = onePoleCoef (60.0, sampleRate);
    gainAttack = onePoleCoef (0.5, sampleRate);
    gainRelease = onePoleCoef (45.0, sampleRate);
    // Designed here unconditionally and after the rate is stored: update compares only the
    // frequency, so it would miss a new rate.
    design();
    reset();
}

void DeEsserStage::reset() noexcept
{
    resetFilters();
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

    // Compared with the last designed frequency, not the last setting, so small moves add up: 6500
    // to 6500.3 Hz keeps the design, going on to 6500.6 Hz renews it.
    if (std::abs (freqHz - designedFreqHz) > 0.5f)
        design();
}

void DeEsserStage::design() noexcept
{
    // Fourth-order Butterworth high-pass as two sections.
    detector[0].setHighPass (sampleRate, freqHz, 0.5411961);
    detector[1].setHighPass (sampleRate, freqHz, 1.30656296);
    for (size_t c = 0; c < split.size(); ++c)
    {
        split[c].design (sampleRate, splitRatio * freqHz);
        allPass[c].copyCoefficients (split[c].allPass()); // the running state stays
    }
    designedFreqHz = freqHz;
}

void DeEsserStage::resetFilters() noexcept
{
    for (auto& b : detector)
        b.reset();
    for (auto& s : split)
        s.reset();
    for (auto& b : allPass)
        b.reset();
}

bool DeEsserStage::filtersFinite() const noexcept
{
    double sum = 0.0;
    for (const auto& b : detector)
        sum += b.z1 + b.z2;
    // Only the high sides are summed, as process never runs the crossover's low sides. One NaN or
    // infinity in a state makes the whole sum non-finite.
    for (const auto& s : split)
        for (int k = 0; k < 2; ++k)
            sum += s.high[k].z1 + s.high[k].z2;
    for (const auto& b : allPass)
        sum += b.z1 + b.z2;
    return std::isfinite (sum);
}

void DeEsserStage::process (float* left, float* right, int numSamples) noexcept
{
    const float threshold = thresholdDb, range = rangeDb;
    const float followUp = followerAttack, followDown = followerRelease;
    const float gainDown = gainAttack, gainUp = gainRelease;
    float env = envelope, g = gain;
    float minGain = 1.0f;
    float* const targets = scratch.data();

    // In chunks, one pass per job: detector and follower, target gains, then
    // the gain smoothing with both channels' band split and the output.
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;

        for (int i = 0; i < len; ++i)
        {
            const float d = std::abs (detector[1].process (detector[0].process (0.5f * (l[i] + r[i]))));
            // A non-finite sample must not stick in the follower.
            env = followStep (env, finiteOrZero (d), followUp, followDown);
            targets[i] = env;
        }

        for (int i = 0; i < len; ++i)
        {
            // This is min (range, reduction) without a branch: with a range of 8 dB, 6.4 stays 6.4
            // and 10 becomes 8.
            const float reductionDb = range - positivePart (range - kneeReductionDb (peakLevelDb (targets[i]) - threshold));
            targets[i] = reductionToGain (reductionDb);
        }

        StereoSection high0 (split[0].high[0], split[1].high[0]), high1 (split[0].high[1], split[1].high[1]);
        StereoSection bothBands (allPass[0], allPass[1]);
        for (int i = 0; i < len; ++i)
        {
            // A falling gain means more reduction, so the release coefficient goes in the rising
            // slot and the attack coefficient in the falling one.
            g = followStep (g, targets[i], gainUp, gainDown);
            minGain = std::min (minGain, g);

            // The low band as all-pass minus high band: one section instead of two.
            const SamplePair x = makePair (l[i], r[i]);
            const SamplePair high = high1.process (high0.process (x));
            const SamplePair sum = bothBands.process (x);
            const float highL = leftOf (high), highR = rightOf (high);
            const float lowL = leftOf (sum) - highL, lowR = rightOf (sum) - highR;

            // Filters and gain have already run for this sample in every mode, so switching modes
            // resumes from current states.
            if (listen)
            {
                l[i] = highL;
                r[i] = highR;
            }
            else if (mode == wideBand)
            {
                l[i] *= g;
                r[i] *= g;
            }
            else
            {
                l[i] = g * highL + lowL;
                r[i] = g * highR + lowR;
            }
        }
        high0.store();
        high1.store();
        bothBands.store();
    }

    envelope = env;
    gain = g;
    // An empty block leaves minGain at 1 and reads 0 dB; the 120 dB cap keeps the logarithm away
    // from zero.
    reduction = minGain <= 1.0e-6f ? 120.0f : std::max (0.0f, -gainToDb (minGain));

    // A non-finite input would otherwise stay in the recursive filters for good.
    if (! filtersFinite())
        resetFilters();
}

} // namespace merw
