#include "common/LatencyBypass.h"
#include "common/FastMath.h"

#include <algorithm>
#include <cmath>

namespace merw
{

void LatencyBypass::prepare (double sampleRate, int latencySamples)
{
    delay = std::max (0, latencySamples);
    for (auto& line : lines)
    {
        line.setSize (delay + 1);
        line.setDelay (delay);
    }
    step = 1.0f / (float) std::max (1.0, std::round (0.015 * sampleRate));
    reset();
}

void LatencyBypass::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
}

void LatencyBypass::pushInput (const float* const* input, int numChannels, int n, float* const* dry) noexcept
{
    // A non-finite host sample enters as 0, as on the processed path, so that
    // neither the bypassed output nor a crossfade through it carries NaN or Inf.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::transform (input[ch], input[ch] + n, dry[ch], finiteOrZero);
        lines[ch].process (dry[ch], n);
    }
}

void LatencyBypass::blend (float* const* processed, const float* const* dry, int numChannels, int n, bool bypassed) noexcept
{
    const float target = bypassed ? 1.0f : 0.0f;
    if (amount == target && ! bypassed)
        return;

    if (amount == target)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (dry[ch], dry[ch] + n, processed[ch]);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        amount = bypassed ? std::min (1.0f, amount + step) : std::max (0.0f, amount - step);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Exactly the dry sample once the fade has landed.
            const float p = processed[ch][i], d = dry[ch][i];
            processed[ch][i] = amount >= 1.0f ? d : p + amount * (d - p);
        }
    }
}

} // namespace merw
