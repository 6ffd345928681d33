#include "pitch/ShifterVoice.h"
#include "common/FastMath.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr int maxGrainsPerSample = 64;
constexpr float envelopeStep = 0.3f;
constexpr float silentGain = 1.0e-4f;
} // namespace

void ShifterVoice::prepare (int ringLength)
{
    accumulator.assign ((size_t) ringLength, 0.0f);
    weights.assign ((size_t) ringLength, 0.0f);
    mask = ringLength - 1;
}

void ShifterVoice::clearGrains() noexcept
{
    std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    std::fill (weights.begin(), weights.end(), 0.0f);
}

void ShifterVoice::reset (int unvoicedPeriod, int synthesisDelay) noexcept
{
    clearGrains();
    nextGrainTime = (double) (unvoicedPeriod - 1 - synthesisDelay);
    markNumber = 0;
    periodMark = -1;
    envelope = 0.0f;
    driftCents = 0.0f;
    relockPending = true;
}

int64_t ShifterVoice::findMark (const GrainSource& source, double analysisTime) const noexcept
{
    const MarkRing& marks = *source.marks;
    const int64_t count = marks.count;
    const int64_t lo = marks.oldest();
    const double newestInput = (double) (source.input->samplesWritten() - 1);

    // A mark is usable when its whole grain (one period either side) is already stored.
    auto available = [&] (int64_t n) {
        const PitchMark& m = marks[n];
        return newestInput >= m.time + m.period;
    };
    auto distance = [&] (int64_t n) { return std::abs (marks[n].time - analysisTime); };

    int64_t j = std::max (lo, std::min (count - 1, markNumber));
    while (j + 1 < count && available (j + 1) && distance (j) >= distance (j + 1))
        ++j;
    if (j > lo)
    {
        while (j > lo && ! available (j))
            --j;
        while (j > lo && marks[j].time - analysisTime > 0.5 * marks[j].period && distance (j - 1) < distance (j))
            --j;
    }
    return j;
}

void ShifterVoice::makeGrains (const GrainSource& source, const GrainControl& control, int64_t t) noexcept
{
    const MarkRing& marks = *source.marks;
    const int64_t count = marks.count;
    if (count == 0)
        return;

    const bool tuneVoice = control.harmonyIndex < 0;
    for (int grain = 0; grain < maxGrainsPerSample; ++grain)
    {
        const bool stored = markNumber > count - MarkRing::capacity && markNumber < count;
        const double currentPeriod = stored ? (double) marks[markNumber].period : (double) source.unvoicedPeriod;
        periodMark = stored ? markNumber : -1;
        markPeriod = currentPeriod;
        const double rho = control.formantRatio;
        // Due when the grain's first output sample (half a resampled grain early) is reached.
        if (nextGrainTime > (double) t + currentPeriod / rho)
            return;
        if (nextGrainTime + currentPeriod < (double) t)
        {
            // Fallen a period behind (after a gap): restart the schedule at the present.
            nextGrainTime = (double) t + currentPeriod;
            continue;
        }

        markNumber = findMark (source, nextGrainTime - source.analysisDelay - control.timingOffset);
        const PitchMark& m = marks[markNumber];

        if (source.lockToMarks && (relockPending || ! m.voiced))
        {
            const double aligned = m.time + source.analysisDelay + control.timingOffset;
            if (std::abs (aligned - nextGrainTime) <= 0.5 * m.period + 1.0)
                nextGrainTime = aligned;
        }
        relockPending = false;

        double shift;
        if (tuneVoice)
        {
            shift = m.voiced ? m.correction : 0.0;
            envelope += (1.0f - envelope) * envelopeStep;
        }
        else
        {
            const auto k = (size_t) control.harmonyIndex;
            driftCents = control.driftCents;
            const float target = m.voiced && m.harmonyActive[k] ? 1.0f : 0.0f;
            shift = 0.01 * driftCents + m.harmonyOffset[k];
            envelope += (target - envelope) * envelopeStep;
        }
        shift = std::clamp (shift, -24.0, 24.0);
        const double ratio = std::exp2 (shift / 12.0);

        // Grains spread wider apart when shifting down; make up for it (at most +3 dB).
        const double compensation = ratio < 1.0 ? 1.0 / std::sqrt (std::max (ratio, 0.5)) : 1.0;
        const double halfLength = std::max (2.0, (double) m.period);
        addGrain (*source.input, nextGrainTime, halfLength / rho, m.time, rho, (float) (envelope * compensation), t);

        // The spacing keeps its fraction: whole-sample spacing would quantise the pitch.
        nextGrainTime += std::max (1.0, halfLength / ratio);
    }
}

// The grain spans one period either side of its mark in the input, windowed there,
// and is resampled by formantRatio: halfLength (output samples) = period / formantRatio.
void ShifterVoice::addGrain (const InputHistory& input, double centre, double halfLength, double sourceCentre,
                             double formantRatio, float gain, int64_t t) noexcept
{
    const auto first = std::max (t, (int64_t) std::ceil (centre - halfLength));
    const auto last = (int64_t) std::floor (centre + halfLength);
    if (first > last)
        return;

    // Hann window 0.5 + 0.5 cos (pi x / P) by a rotating phasor, x = p - centre.
    const double x0 = (double) first - centre;
    const double step = pi / halfLength;
    double c = std::cos (x0 * step), s = std::sin (x0 * step);
    const double cs = std::cos (step), sn = std::sin (step);

    const auto nextWindow = [&c, &s, cs, sn]() noexcept
    {
        const double w = 0.5 + 0.5 * c;
        const double nc = c * cs - s * sn;
        s = s * cs + c * sn;
        c = nc;
        return w;
    };

    float* acc = accumulator.data();
    float* wts = weights.data();

    if (gain <= silentGain)
    {
        for (int64_t p = first; p <= last; ++p)
            wts[p & mask] += (float) nextWindow();
        return;
    }

    const int64_t newest = input.samplesWritten() - 1;
    const double lowest = (double) std::max<int64_t> (0, newest + 2 - input.length());
    const double newestPosition = (double) newest;
    const float* const samples = input.samples();
    const int64_t inputMask = input.indexMask();
    double position = sourceCentre + formantRatio * x0;
    int64_t p = first;

    // The source position rises by formantRatio (> 0) per sample, so the grain
    // falls into runs: before the stored input (silent, window weight only),
    // inside it with a following sample to interpolate towards, exactly on the
    // newest sample, and past it (silent again).
    for (; p <= last && position < lowest; ++p, position += formantRatio)
        wts[p & mask] += (float) nextWindow();

    // Non-negative here, so truncation is the floor.
    for (; p <= last && position < newestPosition; ++p, position += formantRatio)
    {
        const double w = nextWindow();
        const auto idx = p & mask;
        wts[idx] += (float) w;
        const auto i0 = (int64_t) position;
        const float a = samples[i0 & inputMask];
        const float value = a + (float) (position - (double) i0) * (samples[(i0 + 1) & inputMask] - a);
        acc[idx] += (float) w * gain * value;
    }

    for (; p <= last && position <= newestPosition; ++p, position += formantRatio)
    {
        const double w = nextWindow();
        const auto idx = p & mask;
        wts[idx] += (float) w;
        acc[idx] += (float) w * gain * samples[newest & inputMask];
    }

    for (; p <= last; ++p)
        wts[p & mask] += (float) nextWindow();
}

} // namespace merw
