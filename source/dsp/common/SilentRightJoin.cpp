#include "common/SilentRightJoin.h"

#include <algorithm>

namespace merw
{

void SilentRightJoin::prepare (double sampleRate) noexcept
{
    rightSilent = true;
    joinedAny = false;
    fadeLength = std::max (1, (int) (0.01 * sampleRate));
    fadeLeft = 0;
}

void SilentRightJoin::process (const float* left, float* right, int n) noexcept
{
    if (rightSilent)
    {
        bool anything = false;
        for (int i = 0; i < n && ! anything; ++i)
            anything = right[i] != 0.0f;
        if (! anything)
        {
            std::copy (left, left + n, right);
            joinedAny = joinedAny || n > 0;
            return;
        }
        // A fade only where a copied left was heard; a stereo input from its first
        // block passes untouched.
        rightSilent = false;
        fadeLeft = joinedAny ? fadeLength : 0;
    }

    for (int i = 0; i < n && fadeLeft > 0; ++i, --fadeLeft)
    {
        const float g = (float) fadeLeft / (float) fadeLength;
        right[i] = g * left[i] + (1.0f - g) * right[i];
    }
}

} // namespace merw
