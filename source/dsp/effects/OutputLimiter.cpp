#include "effects/OutputLimiter.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

namespace merw
{

void OutputLimiter::prepare (double newSampleRate, int lookAheadSamples)
{
    sampleRate = newSampleRate;
    lookAhead = std::max (0, lookAheadSamples);

    for (auto& d : delays)
    {
        d.setSize (lookAhead + 8);
        d.setDelay (lookAhead);
    }

    minWindow.assign ((size_t) lookAhead + 1, 1.0f);
    averageWindow.assign ((size_t) std::max (1, lookAhead), 1.0f);
    releaseCoef = onePoleCoef (60.0, sampleRate);
    reset();
}

void OutputLimiter::reset() noexcept
{
    for (auto& d : delays)
        d.clear();

    std::fill (minWindow.begin(), minWindow.end(), 1.0f);
    std::fill (averageWindow.begin(), averageWindow.end(), 1.0f);
    minIndex = 0;
    reducingEntries = 0;
    averageIndex = 0;
    averageSum = (double) averageWindow.size();
    gainState = 1.0f;
    reduction = 0.0f;
}

bool OutputLimiter::isReleased() const noexcept
{
    // The running sum is exact while every averaged gain is 1.
    return gainState == 1.0f && reducingEntries == 0 && averageSum == (double) averageWindow.size();
}

void OutputLimiter::process (float* left, float* right, int numSamples, float ceilingDb, bool on) noexcept
{
    if (numSamples <= 0 || minWindow.empty())
    {
        reduction = 0.0f;
        return;
    }

    if (! on && isReleased())
    {
        // All windows hold 1, so their positions do not matter.
        delays[0].process (left, numSamples);
        delays[1].process (right, numSamples);
        reduction = 0.0f;
        return;
    }

    // The release stalls about 1e-4 below 1, where its one-pole step rounds away.
    // Switched off it finishes at 1 (a 0.002 dB step, spread over the look-ahead),
    // so that the limiter becomes only its delay.
    const bool off = ! on;
    constexpr float releasedGain = 1.0f - 2.5e-4f;
    const float ceiling = dbToGain (ceilingDb);
    const int minLength = (int) minWindow.size();
    const int averageLength = (int) averageWindow.size();
    const double averageScale = 1.0 / (double) averageLength;
    float minGain = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        const float peak = std::max (std::abs (l), std::abs (r));
        const float required = (on && peak > ceiling) ? ceiling / peak : 1.0f;
        float gain;

        if (lookAhead > 0)
        {
            reducingEntries += (required < 1.0f ? 1 : 0) - (minWindow[(size_t) minIndex] < 1.0f ? 1 : 0);
            minWindow[(size_t) minIndex] = required;
            minIndex = minIndex + 1 == minLength ? 0 : minIndex + 1;

            // Most of the time nothing in the window asks for reduction: skip the scan.
            float windowMin = 1.0f;
            if (reducingEntries > 0)
                for (const float g : minWindow)
                    windowMin = std::min (windowMin, g);

            gainState = gainState > windowMin ? windowMin : (gainState - windowMin) * releaseCoef + windowMin;
            gainState = off && gainState > releasedGain ? 1.0f : gainState;

            averageSum += (double) gainState - (double) averageWindow[(size_t) averageIndex];
            averageWindow[(size_t) averageIndex] = gainState;
            if (++averageIndex == averageLength)
            {
                // Re-sum once per lap so rounding in the running sum cannot drift.
                averageIndex = 0;
                double sum = 0.0;
                for (const float g : averageWindow)
                    sum += (double) g;
                averageSum = sum;
            }
            gain = std::min (1.0f, (float) (averageSum * averageScale));

            l = delays[0].push (l);
            r = delays[1].push (r);
        }
        else
        {
            gainState = gainState > required ? required : (gainState - required) * releaseCoef + required;
            gainState = off && gainState > releasedGain ? 1.0f : gainState;
            gain = gainState;
        }

        l *= gain;
        r *= gain;

        if (on)
        {
            l = std::clamp (l, -ceiling, ceiling);
            r = std::clamp (r, -ceiling, ceiling);
        }

        left[i] = l;
        right[i] = r;
        minGain = std::min (minGain, gain);
    }

    if (minGain <= 1.0e-6f)
        reduction = 120.0f;
    else
        reduction = minGain < 1.0f ? -20.0f * std::log10 (minGain) : 0.0f;
}

} // namespace merw
