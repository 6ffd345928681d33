#pragma once

// Per-sample CPU cost of processBlock against the running median of the same kind
// of work (sample rate, block-size class, configuration). Blocks are summed into
// groups of at least minGroupSamples so that timer resolution and the cost of
// reading the clock do not dominate; a group is one measurement. Blocks under
// minTimedBlock samples are not timed at all. A finding is a key whose cost stays
// over the limit for two groups in a row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <sys/resource.h>
#include <map>
#include <vector>

namespace merw::soak
{

// Times the calling thread was preempted (involuntary context switches) so far.
inline int64_t threadPreemptions()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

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
        bool measured = false;  // a group was completed and compared
        double ratio = 0.0;     // its per-sample cost over the median
        bool sustained = false; // this group and the one before it of the same key were over the limit
    };

    // Adds one block; returns the comparison when it completes a group of a warm key.
    // preempted: the thread lost the CPU during the block. Its time then includes
    // refilling the caches after another process ran, which is not the plug-in's
    // cost on a machine shared with builds, so the whole group is dropped.
    Result add (uint64_t key, int64_t ns, int samples, bool preempted)
    {
        auto& k = keys[key];
        k.ns += ns;
        k.samples += samples;
        k.preempted = k.preempted || preempted;
        if (k.samples < minGroupSamples)
            return {};

        const double perSample = (double) k.ns / (double) k.samples;
        const bool dropped = k.preempted;
        k.ns = 0;
        k.samples = 0;
        k.preempted = false;
        if (dropped)
        {
            ++droppedGroups;
            return {};
        }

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
            // A stall (denormals in a decaying tail, a slow path a setting selects) lasts
            // from one group to the next; a single slow group is counted apart, as
            // timing noise on a shared machine makes those now and then.
            const bool over = result.ratio > limitRatio;
            result.sustained = over && k.over;
            singleSpikes += over && ! k.over;
            k.over = over;
        }
        k.history[(size_t) (k.next++ % historyLength)] = perSample;
        ++k.filled;
        return result;
    }

    // Drops partial groups, e.g. after a prepare, when the caches are cold.
    void dropPartialGroups()
    {
        for (auto& [key, k] : keys)
        {
            k.ns = k.samples = 0;
            k.preempted = false;
        }
    }

    double worstRatio = 0.0;
    int64_t comparisons = 0;
    int64_t droppedGroups = 0;
    int64_t singleSpikes = 0; // groups over the limit whose predecessor was not

private:
    struct Key
    {
        int64_t ns = 0;
        int64_t samples = 0;
        bool preempted = false;
        bool over = false;
        std::array<double, historyLength> history {};
        int next = 0;
        int filled = 0;
    };
    std::map<uint64_t, Key> keys;
    std::vector<double> scratch;
};

} // namespace merw::soak
