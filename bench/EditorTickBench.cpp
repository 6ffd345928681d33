// The editor's 16 ms tick with every display live: the main panel's refresh with
// one tick's worth of pitch frames, analysis samples and moving meter values
// waiting (Tune, two harmony voices and Sculpt on), and that refresh plus the
// painting of everything it marks for repainting. The editor sits in a real window
// (run under Xvfb) and its peer paints exactly the areas the components invalidated,
// then uploads them to the X server, as a host's message loop does. The counter "pctOf16ms" is
// the CPU time of one tick as a percentage of the 16 ms period, i.e. of one core;
// Google Benchmark labels an inverted rate with "s", so "pctOf16ms=0.013s"
// reads 0.013 %.

#include "support/EditorWindowRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
constexpr double tickPeriodSeconds = 0.016;
constexpr int warmUpTicks = 500; // 8 s

// A singer some seconds into a phrase: the pitch display holds a full view of
// history and its vertical view has settled on the sung range. Neither this nor the
// first full paint of the window is part of a measured tick.
struct EditorRig : merw::test::EditorWindowRig
{
    EditorRig() : EditorWindowRig (1296, 702, warmUpTicks) {}
};

void reportShareOfTick (benchmark::State& state)
{
    state.counters["pctOf16ms"] = benchmark::Counter ((double) state.iterations() * tickPeriodSeconds / 100.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EditorTick (benchmark::State& state)
{
    EditorRig rig;
    auto& panel = rig.editor->getMainPanel();
    for (auto _ : state)
    {
        rig.publish();
        panel.refresh();
    }
    reportShareOfTick (state);
}
BENCHMARK (EditorTick)->Iterations (500)->Unit (benchmark::kMicrosecond);

// CPU time of the calling thread.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

void EditorTickWithRepaint (benchmark::State& state)
{
    EditorRig rig;
    auto& panel = rig.editor->getMainPanel();
    const int paintsBefore = rig.probe.paints;
    // Each tick's own CPU time too: their median is not moved by the odd slow tick.
    std::vector<double> tickTimes, refreshTimes;
    tickTimes.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        const double start = threadSeconds();
        rig.publish();
        panel.refresh();
        const double refreshed = threadSeconds();
        rig.paint();
        tickTimes.push_back (threadSeconds() - start);
        refreshTimes.push_back (refreshed - start);
        state.PauseTiming();
        rig.settle();
        state.ResumeTiming();
    }
    std::nth_element (tickTimes.begin(), tickTimes.begin() + (ptrdiff_t) (tickTimes.size() / 2), tickTimes.end());
    state.counters["medianPct"] = 100.0 * tickTimes[tickTimes.size() / 2] / tickPeriodSeconds;
    std::nth_element (refreshTimes.begin(), refreshTimes.begin() + (ptrdiff_t) (refreshTimes.size() / 2), refreshTimes.end());
    state.counters["refreshPct"] = 100.0 * refreshTimes[refreshTimes.size() / 2] / tickPeriodSeconds;
    if (rig.probe.paints - paintsBefore < (int) state.iterations())
        state.SkipWithError (("the window was painted on " + std::to_string (rig.probe.paints - paintsBefore) + " of " + std::to_string (state.iterations()) + " ticks").c_str());
    reportShareOfTick (state);
}
BENCHMARK (EditorTickWithRepaint)->Iterations (300)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    merw::test::createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
