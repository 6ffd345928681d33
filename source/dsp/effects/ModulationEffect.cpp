#include "effects/ModulationEffect.h"
#include "common/FastMath.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr double minimumRateHz = 0.01;
constexpr float maximumFeedback = 0.95f;

// Chorus: delay swept over 14 +- 6 ms at full depth, a little feedback, and a
// share of the delayed signal added on top of the crossfade.
constexpr ModulationEffect::SweptDelay chorusShape { 14.0f, 6.0f, false, 0.3f, 0.85f, 0.15f };

// Flanger: delay swept from 0.4 ms up by 4 ms at full depth.
constexpr ModulationEffect::SweptDelay flangerShape { 0.4f, 4.0f, true, 1.0f, 0.5f, 0.0f };

// Phaser: all-pass corner swept from 200 Hz up by a factor 10^(depth + 0.3).
constexpr float phaserLowestHz = 200.0f;
constexpr float phaserHighestFraction = 0.45f; // of the sample rate

// Phaser all-pass coefficients for sweep values u in [-1, 1]: corner (as a fraction
// of the rate) lowest * 2^(v * octaves) with v = 0.5 u + 0.5, limited to highest;
// coefficient a = (t - 1) / (t + 1) with t = tan (pi * corner), which is
// tan (pi * corner - pi / 4). Without the limit the loop is free of branches
// and vectorises; the caller asks for it only when the sweep can pass the limit.
void phaserCoefficients (const float* sweep, float* coefficients, int n, double lowest, double octaves,
                         double highest, bool limit) noexcept
{
    if (limit)
    {
        for (int i = 0; i < n; ++i)
        {
            const double corner = std::min (highest, lowest * fastExp2 ((float) ((0.5 * sweep[i] + 0.5) * octaves)));
            coefficients[i] = (float) tanNearZero (pi * corner - 0.25 * pi);
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const double corner = lowest * fastExp2 ((float) ((0.5 * sweep[i] + 0.5) * octaves));
        coefficients[i] = (float) tanNearZero (pi * corner - 0.25 * pi);
    }
}
} // namespace

void ModulationEffect::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& line : lines)
        line.setSize (4 + (int) (0.05 * sampleRate));
    reset();
}

void ModulationEffect::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    lfoPhase = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        phaserFeedback[c] = 0.0f;
        std::fill (std::begin (phaserStates[c]), std::end (phaserStates[c]), 0.0f);
    }
}

void ModulationEffect::update (const EngineSettings& settings) noexcept
{
    on = settings.modOn;
    mode = settings.modMode;
    rateHz = settings.modRate;
    depth = settings.modDepth;
    feedback = settings.modFeedback;
    mix = settings.modMix;
}

void ModulationEffect::fillLfo (float* leftSweep, float* rightSweep, int numSamples) noexcept
{
    double phases[chunkSize];
    for (int i = 0; i < numSamples; ++i)
    {
        phases[i] = lfoPhase;
        lfoPhase += lfoIncrement;
        if (lfoPhase >= 1.0)
            lfoPhase -= 1.0;
    }
    // sin (2 pi (phase + 0.25)) is the cosine: the right channel leads by a quarter cycle.
    for (int i = 0; i < numSamples; ++i)
        sinCosTurn (phases[i], leftSweep[i], rightSweep[i]);
}

void ModulationEffect::process (float* left, float* right, int numSamples) noexcept
{
    lfoIncrement = std::max ((double) rateHz, minimumRateHz) / sampleRate;

    switch (mode)
    {
        case chorus: processSweptDelay<chorusShape> (left, right, numSamples); break;
        case flanger: processSweptDelay<flangerShape> (left, right, numSamples); break;
        case phaser: processPhaser (left, right, numSamples); break;
        default:
            // The signal passes unchanged; the LFO keeps running.
            lfoPhase += lfoIncrement * numSamples;
            lfoPhase -= std::floor (lfoPhase);
            break;
    }
}

template <const ModulationEffect::SweptDelay& shape>
void ModulationEffect::processSweptDelay (float* left, float* right, int numSamples) noexcept
{
    const float d = std::clamp (depth, 0.0f, 1.0f);
    const float m = std::clamp (mix, 0.0f, 1.0f);
    const float fb = shape.feedbackScale * std::clamp (feedback, 0.0f, maximumFeedback);
    const float msToSamples = (float) (0.001 * sampleRate);
    const float offset = shape.offsetMs * msToSamples;
    const float sweep = shape.sweepMs * d * msToSamples;
    const float crossfade = shape.crossfade * m, added = shape.added * m;
    const double maxDelay = (double) lines[0].getLength() - 3.0;
    float* channels[2] = { left, right };
    float sweeps[2][chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);
        fillLfo (sweeps[0], sweeps[1], len);

        for (int c = 0; c < 2; ++c)
        {
            FractionalDelay& line = lines[c];
            float* samples = channels[c] + start;
            for (int i = 0; i < len; ++i)
            {
                const float x = samples[i];
                const float v = shape.sweepsUpFromOffset ? 0.5f * sweeps[c][i] + 0.5f : sweeps[c][i];
                const double delaySamples = std::clamp ((double) (sweep * v + offset), 1.0, maxDelay);
                // Read before the push: the copy lags the input by delaySamples + 1.
                const float delayed = line.read (delaySamples);
                line.push (finiteOrZero (x) + fb * delayed);
                if constexpr (shape.added != 0.0f)
                    samples[i] = x + crossfade * (delayed - x) + added * delayed;
                else
                    samples[i] = x + crossfade * (delayed - x);
            }
        }
    }
}

void ModulationEffect::processPhaser (float* left, float* right, int numSamples) noexcept
{
    const float d = std::clamp (depth, 0.0f, 1.0f);
    const float m = std::clamp (mix, 0.0f, 1.0f);
    const float fb = std::clamp (feedback, 0.0f, maximumFeedback);
    // Corner as a fraction of the rate: 200 Hz * 10^(v * (depth + 0.3)) = lowest * 2^(v * octaves).
    const double lowest = phaserLowestHz / sampleRate;
    const double highest = phaserHighestFraction;
    const double octaves = (d + 0.3) * 3.3219280948873623;
    // The sweep's top (v = 1, plus a margin for rounding) reaches the limit only at low rates.
    const bool limit = lowest * fastExp2 ((float) (1.001 * octaves)) > highest;

    // The all-pass coefficients of a chunk are worked out first, so that their
    // arithmetic vectorises and runs apart from the all-pass chains' serial feedback loop.
    float sweeps[2][chunkSize], coefficients[2][chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);

        fillLfo (sweeps[0], sweeps[1], len);

        for (int c = 0; c < 2; ++c)
            phaserCoefficients (sweeps[c], coefficients[c], len, lowest, octaves, highest, limit);

        // Both channels' chains side by side, their states held in locals.
        float* xl = left + start;
        float* xr = right + start;
        float sl[numAllPassStages], sr[numAllPassStages];
        std::copy (std::begin (phaserStates[0]), std::end (phaserStates[0]), sl);
        std::copy (std::begin (phaserStates[1]), std::end (phaserStates[1]), sr);
        float lastL = phaserFeedback[0], lastR = phaserFeedback[1];

        for (int i = 0; i < len; ++i)
        {
            const float al = coefficients[0][i], ar = coefficients[1][i];
            float el = finiteOrZero (xl[i]) + fb * lastL;
            float er = finiteOrZero (xr[i]) + fb * lastR;
            for (int k = 0; k < numAllPassStages; ++k)
            {
                const float yl = al * el + sl[k];
                const float yr = ar * er + sr[k];
                sl[k] = el - al * yl;
                sr[k] = er - ar * yr;
                el = yl;
                er = yr;
            }
            lastL = el;
            lastR = er;
            xl[i] = (1.0f - 0.5f * m) * xl[i] + 0.5f * m * el;
            xr[i] = (1.0f - 0.5f * m) * xr[i] + 0.5f * m * er;
        }

        std::copy (sl, sl + numAllPassStages, phaserStates[0]);
        std::copy (sr, sr + numAllPassStages, phaserStates[1]);
        phaserFeedback[0] = lastL;
        phaserFeedback[1] = lastR;
    }
}

} // namespace merw
