#include "pitch/PitchTracker.h"
#include "common/DelayLines.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float silenceDb = -55.0f;
constexpr float pitchThreshold = 0.15f;
constexpr float voicingLimit = 0.25f;
constexpr int refreshRuns = 64;

// Sum over j < n of (a[j] - b[j])^2. Eight float partial sums (about 24 terms each
// for a detector window) vectorise; they meet in double. The result differs from a
// running sum of double squares by float rounding only.
double squaredDifference (const float* a, const float* b, int n) noexcept
{
    float partial[8] {};
    int j = 0;
    for (; j + 8 <= n; j += 8)
        for (int l = 0; l < 8; ++l)
        {
            const float e = a[j + l] - b[j + l];
            partial[l] += e * e;
        }
    double sum = 0.0;
    for (; j < n; ++j)
    {
        const float e = a[j] - b[j];
        sum += (double) e * (double) e;
    }
    for (int l = 0; l < 8; ++l)
        sum += (double) partial[l];
    return sum;
}

// Change of a lag-tau sum when its span of pairs slides n samples later: the pairs
// from a + w come in, those from a go out. Four float partial sums, as above.
double slidingChange (const float* a, int w, int tau, int n) noexcept
{
    float partial[4] {};
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int l = 0; l < 4; ++l)
        {
            const float in = a[w + j + l] - a[w + j + l + tau];
            const float out = a[j + l] - a[j + l + tau];
            partial[l] += in * in - out * out;
        }
    double sum = 0.0;
    for (; j < n; ++j)
    {
        const float in = a[w + j] - a[w + j + tau];
        const float out = a[j] - a[j + tau];
        sum += (double) in * (double) in - (double) out * (double) out;
    }
    return sum + (double) ((partial[0] + partial[1]) + (partial[2] + partial[3]));
}
// Sum of the squares of n samples, in double, four partial sums.
double sumOfSquares (const float* a, int n) noexcept
{
    double partial[4] {};
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int l = 0; l < 4; ++l)
            partial[l] += (double) a[j + l] * (double) a[j + l];
    for (; j < n; ++j)
        partial[0] += (double) a[j] * (double) a[j];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}
} // namespace

void PitchTracker::prepare (double sampleRate, const PitchSizes& newSizes, int inputRingLength)
{
    sizes = newSizes;
    const double fc = std::min (0.4 * sizes.analysisRate, 1800.0);
    decimationFilter[0].setLowPass (sampleRate, fc, 0.5411961);
    decimationFilter[1].setLowPass (sampleRate, fc, 1.30656296);

    const int span = sizes.maxLag + sizes.window;
    decimated.assign ((size_t) nextPowerOfTwo (2 * span), 0.0f);
    decimatedMask = (int64_t) decimated.size() - 1;
    history.assign ((size_t) (span + sizes.hop), 0.0f);
    diff.assign ((size_t) sizes.maxLag + 2, 0.0);
    cmnd.assign ((size_t) sizes.maxLag + 2, 1.0f);

    const int d = sizes.decimation;
    // Marks made from one estimate stand analysisDelay - hop / 2 behind the newest input
    // on average; in frame positions (decimated, from the oldest):
    markCentre = span - (int) std::lround ((sizes.analysisDelay - 0.5 * d * sizes.hop) / d);
    refineLength = std::min (d * sizes.window, inputRingLength / 4);
    // Longest lag examined: lround (D * G) + D + 1 with G <= maxLag + 1.
    raw.assign ((size_t) (refineLength + d * (sizes.maxLag + 2) + d + 8), 0.0f);
    reset();
}

void PitchTracker::reset()
{
    for (auto& section : decimationFilter)
        section.reset();
    decimationCounter = hopCounter = 0;
    std::fill (decimated.begin(), decimated.end(), 0.0f);
    decimatedCount = 0;
    period = 0.0f;
    levelDb = -120.0f;
    differenceValid = false;
    runsSinceRefresh = 0;
    periodHistory = {};
    run = 0;
}

void PitchTracker::rest() noexcept
{
    period = 0.0f;
    levelDb = -120.0f;
    differenceValid = false;
    periodHistory = {};
}

void PitchTracker::detect (const InputHistory& input) noexcept
{
    const int maxLag = sizes.maxLag, w = sizes.window, minLag = sizes.minLag;
    const int span = maxLag + w;
    if (decimatedCount < span)
        return;

    // The frame, preceded by the hop of samples that left it since the last run.
    const int hop = sizes.hop;
    // Two straight copies: the span may wrap around the ring's end.
    const auto ringSize = (int64_t) decimated.size();
    const auto from = (decimatedCount - span - hop) & decimatedMask;
    const auto firstPart = std::min<int64_t> (span + hop, ringSize - from);
    std::copy_n (decimated.begin() + from, firstPart, history.begin());
    std::copy_n (decimated.begin(), span + hop - firstPart, history.begin() + firstPart);
    const float* frame = history.data() + hop;

    double energy = 0.0;
    for (int j = maxLag; j < span; ++j)
        energy += (double) frame[j] * frame[j];
    levelDb = (float) (10.0 * std::log10 (energy / w + 1.0e-12));
    if (levelDb <= silenceDb)
    {
        differenceValid = false;
        applyMedian (0.0f);
        return;
    }

    // Difference function: the W + tau samples compared at lag tau are placed as close
    // to the marks this estimate serves as the frame allows (its centre in Mixing
    // mode, its newest end in Tracking mode), whatever the period. Between runs each
    // sum slides by one hop: the terms that left are taken off and the new ones added,
    // with a full recomputation every refreshRuns runs to bound the rounding drift.
    const bool sliding = differenceValid && runsSinceRefresh < refreshRuns && decimatedCount >= span + hop;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const int offset = std::clamp (markCentre - (w + tau) / 2, 0, maxLag - tau);
        if (sliding)
        {
            const double updated = diff[(size_t) tau] + slidingChange (history.data() + offset, w, tau, hop);
            diff[(size_t) tau] = std::max (0.0, updated);
        }
        else
        {
            diff[(size_t) tau] = squaredDifference (frame + offset, frame + offset + tau, w);
        }
    }
    runsSinceRefresh = sliding ? runsSinceRefresh + 1 : 0;
    differenceValid = true;

    double runningSum = 0.0;
    int bestLag = -1;
    float bestValue = 0.0f;
    cmnd[0] = 1.0f;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const double d = diff[(size_t) tau];
        runningSum += d;
        const float value = runningSum > 0.0 ? (float) (tau * d / runningSum) : 1.0f;
        cmnd[(size_t) tau] = value;
        if (tau >= minLag && (bestLag < 0 || value < bestValue))
        {
            bestLag = tau;
            bestValue = value;
        }
    }

    // The first dip under the threshold, followed down to its bottom: the shortest
    // period that fits, which avoids locking onto a multiple of it.
    int candidate = -1;
    for (int tau = minLag; tau < maxLag; ++tau)
        if (cmnd[(size_t) tau] < pitchThreshold)
        {
            candidate = tau;
            while (candidate + 1 <= maxLag && cmnd[(size_t) candidate + 1] < cmnd[(size_t) candidate])
                ++candidate;
            break;
        }
    if (candidate < 0)
        candidate = bestLag;

    if (candidate <= 0 || cmnd[(size_t) candidate] >= voicingLimit)
    {
        applyMedian (0.0f);
        return;
    }

    double coarse = candidate;
    if (candidate > 1 && candidate < maxLag)
    {
        const double a = cmnd[(size_t) candidate - 1], b = cmnd[(size_t) candidate], c = cmnd[(size_t) candidate + 1];
        const double curvature = a - 2.0 * b + c;
        if (std::abs (curvature) > 1.0e-9)
            coarse += std::clamp (0.5 * (a - c) / curvature, -1.0, 1.0);
    }

    applyMedian ((float) refine (coarse, input));
}

double PitchTracker::refine (double coarseLag, const InputHistory& input) noexcept
{
    const int d = sizes.decimation;
    const int h = (int) std::lround (d * coarseLag);
    const int64_t written = input.samplesWritten();
    const int k = refineLength;
    if (d <= 1 || h <= sizes.minPeriod / 2 || written <= (int64_t) k + h + d + 3)
        return d * coarseLag;

    const int firstLag = std::max (2, h - d - 1);
    const int count = std::min (64, h + d + 2 - firstLag);
    // Centre the compared span on the analysis window's centre when the history reaches
    // that far back (Mixing mode); otherwise use the newest samples.
    const int64_t newestStart = written - (d + h + 2) - k;
    const int64_t centre = written - 1 - sizes.analysisDelay + (d * sizes.hop) / 2;
    int64_t start = std::max<int64_t> (0, std::min (newestStart, centre - (k + h) / 2));
    if (start < newestStart)
    {
        // A span that reaches across the start or the end of a note compares voice with
        // silence at its edge, which pulls the estimate sharp; move it to the louder side.
        const int half = (k + h) / 2;
        input.copyTo (start, 2 * half, raw.data());
        const double early = sumOfSquares (raw.data(), half);
        const double late = sumOfSquares (raw.data() + half, half);
        if (early < 0.5 * late)
            start = std::min (newestStart, centre);
        else if (late < 0.5 * early)
            start = std::max<int64_t> (0, centre - (k + h));
    }
    const int needed = k + firstLag + count - 1;
    input.copyTo (start, needed, raw.data());

    for (int l = 0; l < count; ++l)
        lagError[(size_t) l] = squaredDifference (raw.data(), raw.data() + firstLag + l, k);

    int o = 0;
    for (int l = 1; l < count; ++l)
        if (lagError[(size_t) l] < lagError[(size_t) o])
            o = l;
    double delta = 0.0;
    if (o > 0 && o < count - 1)
    {
        const double a = lagError[(size_t) o - 1], b = lagError[(size_t) o], c = lagError[(size_t) o + 1];
        const double curvature = a - 2.0 * b + c;
        if (std::abs (curvature) > 1.0e-12)
            delta = std::clamp (0.5 * (a - c) / curvature, -1.0, 1.0);
    }
    return firstLag + o + delta;
}

void PitchTracker::applyMedian (float estimate) noexcept
{
    periodHistory[(size_t) (run % 3)] = estimate;
    ++run;
    if (estimate <= 0.0f)
    {
        period = 0.0f;
        return;
    }
    auto sorted = periodHistory;
    std::sort (sorted.begin(), sorted.end());
    float median = sorted[1];
    if (median <= 0.0f)
        median = estimate;
    period = std::abs (estimate - median) / median < 0.2f ? estimate : median;
}

} // namespace merw
