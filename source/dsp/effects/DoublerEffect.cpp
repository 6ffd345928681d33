#include "effects/DoublerEffect.h"
#include "common/FastMath.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr uint32_t delayDriftSeeds[2] = { 11, 23 };
constexpr uint32_t detuneDriftSeeds[2] = { 37, 51 };
constexpr double delayDriftHz = 0.4;  // a new delay drift point every 2.5 s
constexpr double detuneDriftHz = 0.7; // a new detune drift point every 1.43 s
constexpr double windowMs = 24.0;
constexpr double copyDelayFactor[2] = { 1.0, 1.35 };
constexpr double copyDetuneSign[2] = { -1.0, 1.0 };
constexpr float driftDelayMs = 7.0f;
constexpr double minimumDelayMs = 0.5;
constexpr float copyLevel = 0.85f;
constexpr double toneHz = 9000.0;
} // namespace

DoublerEffect::DoublerEffect()
{
    startDrifts();
}

void DoublerEffect::startDrifts() noexcept
{
    const double perControlPoint = controlInterval / sampleRate;
    for (int v = 0; v < 2; ++v)
    {
        delayDrift[v].start (delayDriftSeeds[v], (float) (delayDriftHz * perControlPoint));
        detuneDrift[v].start (detuneDriftSeeds[v], (float) (detuneDriftHz * perControlPoint));
        control[v].primed = false;
    }
    controlPosition = 0;
}

void DoublerEffect::advanceControl (int v) noexcept
{
    const double cents = copyDetuneSign[v] * detuneCents + 0.5 * detuneCents * drift * detuneDrift[v]();
    const double copyDelayMs = copyDelayFactor[v] * delayMs + driftDelayMs * drift * delayDrift[v]();

    CopyControl& c = control[v];
    c.phaseStepFrom = c.phaseStepTo;
    c.delayFrom = c.delayTo;
    // Pitch up (positive cents) shortens the taps' delay over time, pitch down lengthens it.
    c.phaseStepTo = (1.0 - std::exp2 (cents / 1200.0)) / copies[v].windowLength;
    c.delayTo = std::max (copyDelayMs, minimumDelayMs) * 0.001 * sampleRate + 1.0;
    if (! c.primed)
    {
        c.phaseStepFrom = c.phaseStepTo;
        c.delayFrom = c.delayTo;
        c.primed = true;
    }
}

void DoublerEffect::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // Longest read: 1.35 * 60 ms delay + 7 ms drift + the 24 ms tap window = 112 ms,
    // plus the interpolator's reach.
    const int length = nextPowerOfTwo (12 + (int) (0.112 * sampleRate));
    delay.setSize (length);
    for (int v = 0; v < 2; ++v)
    {
        copies[v].windowLength = (float) (windowMs * 0.001 * sampleRate);
        tone[v].setLowPass (sampleRate, std::min (0.49 * sampleRate, toneHz), 0.6);
    }
    amount.coef = onePoleCoef (20.0, sampleRate);
    reset();
}

void DoublerEffect::reset() noexcept
{
    delay.clear();
    for (int v = 0; v < 2; ++v)
    {
        copies[v].phase = 0.0;
        tone[v].reset();
    }
    startDrifts();
    amount.state = std::clamp (amountSetting, 0.0f, 1.0f);
}

void DoublerEffect::update (const EngineSettings& settings) noexcept
{
    on = settings.dblOn;
    amountSetting = settings.dblAmount;
    detuneCents = settings.dblDetune;
    delayMs = settings.dblDelay;
    width = settings.dblWidth;
    drift = settings.dblDrift;
}

void DoublerEffect::process (float* left, float* right, int numSamples) noexcept
{
    const float w = std::clamp (width, 0.0f, 1.0f);
    float leftGain[2], rightGain[2];
    for (int v = 0; v < 2; ++v)
    {
        // Width 0 centres both copies; width 1 puts copy 0 hard left and copy 1 hard right.
        const double angle = (v == 0 ? 1.0 - w : 1.0 + w) * pi / 4.0;
        leftGain[v] = copyLevel * (float) std::cos (angle);
        rightGain[v] = copyLevel * (float) std::sin (angle);
    }

    const float targetAmount = std::clamp (amountSetting, 0.0f, 1.0f);
    constexpr double perSample = 1.0 / controlInterval;

    // Tap positions and crossfades are worked out a chunk at a time ahead of the
    // delay reads, so that the control arithmetic and the reads pipeline
    // separately. The arithmetic per sample is the same for any chunking, and
    // control points fall on fixed sample counts, so block sizes do not matter.
    constexpr int chunkSize = 64;
    double tapA[2][chunkSize], tapB[2][chunkSize];
    float fades[2][chunkSize];
    double phases[chunkSize];

    // The two copies' tone filters are designed alike: they run as a packed pair.
    StereoSection tones (tone[0], tone[1]);
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int len = std::min (chunkSize, numSamples - start);
        const int chunkControlPosition = controlPosition;

        for (int v = 0; v < 2; ++v)
        {
            Copy& copy = copies[v];
            CopyControl& c = control[v];
            const double window = copy.windowLength;
            int position = chunkControlPosition;
            double phase = copy.phase;

            for (int i = 0; i < len; ++i)
            {
                if (position == 0)
                    advanceControl (v);
                const double t = position * perSample;
                const double phaseStep = c.phaseStepFrom + (c.phaseStepTo - c.phaseStepFrom) * t;
                const double delaySamples = c.delayFrom + (c.delayTo - c.delayFrom) * t;
                position = position + 1 == controlInterval ? 0 : position + 1;

                phase += phaseStep;
                if (phase >= 1.0 || phase < 0.0)
                    phase -= std::floor (phase);

                // Two taps half a window apart.
                const double otherPhase = phase < 0.5 ? phase + 0.5 : phase - 0.5;
                phases[i] = phase;
                tapA[v][i] = otherPhase * window + delaySamples;
                tapB[v][i] = phase * window + delaySamples;
            }
            copy.phase = phase;

            // Each tap is faded out (sin^2 (pi phase)) where its offset wraps.
            for (int i = 0; i < len; ++i)
            {
                const float s = sinTurn (0.5 * phases[i]);
                fades[v][i] = s * s;
            }
        }
        controlPosition = (chunkControlPosition + len) % controlInterval;

        // The delays first, then the tone filters, whose serial recursions run
        // better in a loop of their own.
        float* l = left + start;
        float* r = right + start;
        float copyOut[2][chunkSize];
        for (int i = 0; i < len; ++i)
        {
            // A non-finite input passes through but never enters the delays or filters.
            delay.push (finiteOrZero (0.5f * (l[i] + r[i])));
            for (int v = 0; v < 2; ++v)
            {
                const float fade = fades[v][i];
                copyOut[v][i] = delay.read (tapA[v][i]) * (1.0f - fade) + delay.read (tapB[v][i]) * fade;
            }
        }

        for (int i = 0; i < len; ++i)
        {
            const float gain = amount.next (targetAmount);
            const SamplePair toned = tones.process (makePair (copyOut[0][i], copyOut[1][i]));
            const float toned0 = leftOf (toned), toned1 = rightOf (toned);
            l[i] += (toned0 * leftGain[0] + toned1 * leftGain[1]) * gain;
            r[i] += (toned0 * rightGain[0] + toned1 * rightGain[1]) * gain;
        }
    }
    tones.store();
}

} // namespace merw
