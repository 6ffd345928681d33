#pragma once

// Per-sample CPU cost of processBlock against the running median of the same kind
// of work (sample rate, block-size class, configuration). Blocks are summed into
// groups of at least minGroupSamples so that timer resolution and the cost of
// reading the clock do not dominate; a group is one measurement. Blocks under
// minTimedBlock samples are not timed at all.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

namespace merw::soak
{

// CPU time of the calling thread in nanoseconds.
inline int64_t threadCpuNs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

class CpuWatch
{
public:
    static constexpr int minTimedBlock = 32;
    static constexpr int minGroupSamples = 2048;
    static constexpr int warmGroups = 8;
    static constexpr int historyLength = 31;
    static constexpr double limitRatio = 4.0;

    struct Result
    {
        bool measured = false; // a group was completed and compared
        double ratio = 0.0;    // its per-sample cost over the median
    };

    // Adds one block; returns the comparison when it completes a group of a warm key.
    Result add (uint64_t key, int64_t ns, int samples)
    {
        auto& k = keys[key];
        k.ns += ns;
        k.samples += samples;
        if (k.samples < minGroupSamples)
            return {};

        const double perSample = (double) k.ns / (double) k.samples;
        k.ns = 0;
        k.samples = 0;

        Result result;
        if (k.filled >= warmGroups)
        {
            scratch.assign (k.history.begin(), k.history.begin() + std::min (k.filled, historyLength));
            std::nth_element (scratch.begin(), scratch.begin() + (long) scratch.size() / 2, scratch.end());
            const double median = scratch[scratch.size() / 2];
            result.measured = true;
            result.ratio = median > 0.0 ? perSample / median : 0.0;
            worstRatio = std::max (worstRatio, result.ratio);
            ++comparisons;
        }
        k.history[(size_t) (k.next++ % historyLength)] = perSample;
        ++k.filled;
        return result;
    }

    // Drops partial groups, e.g. after a prepare, when the caches are cold.
    void dropPartialGroups()
    {
        for (auto& [key, k] : keys)
            k.ns = k.samples = 0;
    }

    double worstRatio = 0.0;
    int64_t comparisons = 0;

private:
    struct Key
    {
        int64_t ns = 0;
        int64_t samples = 0;
        std::array<double, historyLength> history {};
        int next = 0;
        int filled = 0;
    };
    std::map<uint64_t, Key> keys;
    std::vector<double> scratch;
};

} // namespace merw::soak
