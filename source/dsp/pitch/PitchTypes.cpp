/*
 * Turns a sample rate and mode into the sizes and delays of the pitch path, and sets up and clears
 * its rings. Detector sizes count decimated samples, while periods and delays count full-rate
 * samples, so the two must not be mixed.
 */
#include "pitch/PitchTypes.h"

#include "common/DelayLines.h"

#include <algorithm>
#include <cmath>

namespace merw
{

PitchSettings PitchSettings::from (const EngineSettings& s)
{
    PitchSettings p;
    p.tuneOn = s.tuneOn;
    p.tuneKey = s.tuneKey;
    p.tuneScale = s.tuneScale;
    p.tuneTarget = s.tuneTarget;
    p.tuneSpeed = s.tuneSpeed;
    p.tuneTolerance = s.tuneTolerance;
    p.tuneAmount = s.tuneAmount;
    p.transpose = s.transpose;
    p.formant = s.formant;
    p.harmOn = s.harmOn;
    p.harmMode = s.harmMode;
    p.harmHumanize = s.harmHumanize;
    p.harmLevel = s.harmLevel;
    p.voices = s.voices;
    return p;
}

PitchSizes PitchSizes::compute (double fs, bool trackingMode)
{
    PitchSizes z;
    // At 48 kHz this gives decimation 4, an analysis rate of 12 kHz, lags 10 to 172, a window of
    // 188 and a hop of 30.
    z.decimation = std::max (1, (int) std::floor (fs / 11000.0));
    z.analysisRate = fs / z.decimation;
    z.minLag = std::max (2, (int) std::floor (z.analysisRate / 1100.0));
    z.maxLag = (int) std::ceil (z.analysisRate / 70.0);
    z.window = z.maxLag + 16;
    z.hop = std::max (1, (int) std::lround (0.0025 * z.analysisRate));
    z.maxPeriod = (int) std::ceil (fs / 70.0);
    z.minPeriod = (int) std::floor (fs / 1100.0);
    z.unvoicedPeriod = (int) std::lround (0.004 * fs);

    if (trackingMode)
    {
        z.analysisDelay = 0;
        z.synthesisDelay = std::max (8, (int) std::lround (0.004 * fs));
    }
    else
    {
        // Centre the analysis window on the mark; synthesis trails by one longest period.
        const double centred = 0.5 * (z.maxLag + z.window) * z.decimation + 0.5 * z.decimation * z.hop;
        // At 48 kHz centred is 720 + 60 = 780, above maxPeriod at 686. The lower bound of
        // maxPeriod leaves room for a grain reaching one period past its mark.
        z.analysisDelay = std::max ((int) std::lround (centred), z.maxPeriod);
        z.synthesisDelay = z.maxPeriod + 2;
    }
    z.latency = z.analysisDelay + z.synthesisDelay;
    return z;
}

void InputHistory::setSize (int minimumLength)
{
    // A power-of-two length makes index & mask equal to a modulo, which the ring's accessors rely
    // on.
    data.assign ((size_t) nextPowerOfTwo (std::max (1, minimumLength)), 0.0f);
    mask = (int64_t) data.size() - 1;
    written = 0;
}

void InputHistory::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    written = 0;
}

void MarkRing::clear() noexcept
{
    std::fill (marks.begin(), marks.end(), PitchMark {});
    count = 0;
}

} // namespace merw
