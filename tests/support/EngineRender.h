#pragma once

// Renders stereo audio through a VoiceEngine in a repeating block-size pattern.

#include "VoiceEngine.h"
#include "support/StageRender.h"

#include <algorithm>
#include <vector>

namespace merw::test
{

// Everything switched off: no tune, no stages, no low cut, limiter off, unity gains.
inline EngineSettings neutralSettings()
{
    EngineSettings s;
    s.lowCut = 20.0f;
    s.deessOn = s.eqOn = s.compOn = false;
    s.satOn = false;
    s.limOn = false;
    s.outWidth = 1.0f;
    s.outMix = 1.0f;
    return s;
}

inline StereoSignal renderEngine (VoiceEngine& engine, const StereoSignal& input, const std::vector<int>& blockPattern,
                                  int numChannels = 2)
{
    StereoSignal out = input;
    size_t pos = 0, patternIndex = 0;
    while (pos < out.left.size())
    {
        const int k = (int) std::min<size_t> ((size_t) blockPattern[patternIndex++ % blockPattern.size()],
                                              out.left.size() - pos);
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        engine.process (channels, numChannels, k, nullptr);
        pos += (size_t) k;
    }
    return out;
}

} // namespace merw::test
