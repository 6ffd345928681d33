// The editor's 16 ms tick with every display live: the main panel's refresh with
// one tick's worth of pitch frames, analysis samples and moving meter values
// waiting (Tune, two harmony voices and Sculpt on), and that refresh plus the
// painting of everything it marks for repainting. The editor sits in a real window
// (run under Xvfb) and its peer paints exactly the areas the components invalidated,
// then uploads them to the X server, as a host's message loop does. The counter "pctOf16ms" is
// the CPU time of one tick as a percentage of the 16 ms period, i.e. of one core;
// Google Benchmark labels an inverted rate with "s", so "pctOf16ms=0.013s"
// reads 0.013 %.

#include "editor/MerrowEditor.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <memory>
#include <thread>
#include <cstdlib>
#include <vector>

namespace juce
{
// JUCE's own message pump step (the platform's message queue).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A bare Xvfb without a window manager has no WM_PROTOCOLS or WM_STATE atom until a
// client creates them, and JUCE looks its window atoms up only if they exist (a window
// made with a missing atom fails with BadAtom). This creates them and keeps the
// connection open for the run, so the server keeps them.
void createWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return;
    if (void* display = openDisplay (nullptr))
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_PING" })
            internAtom (display, name, 0);
}

constexpr double tickPeriodSeconds = 0.016;
// Pitch frames arrive every 256 samples: three in each 16 ms at 48 kHz.
constexpr int framesPerTick = 3;
constexpr int samplesPerTick = 768;
constexpr int warmUpTicks = 500; // 8 s
constexpr int analysisTicks = 275; // 4.4 s: 968 periods of 220 Hz

struct EditorRig
{
    EditorRig()
    {
        for (const char* id : { "tuneOn", "harmOn", "hv1On", "hv2On", "sculptOn" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (48000.0, 512);
        // A vowel-like output for the spectrum: a 220 Hz tone with a harmonic, made
        // here because making it is the audio thread's work, not the tick's. 275 ticks
        // hold a whole number of its periods, so the loop has no seam.
        analysis.resize ((size_t) (analysisTicks * samplesPerTick));
        for (size_t i = 0; i < analysis.size(); ++i)
        {
            const double t = (double) i / 48000.0;
            analysis[i] = (float) (0.2 * std::sin (2.0 * 3.14159265358979 * 220.0 * t) + 0.1 * std::sin (2.0 * 3.14159265358979 * 660.0 * t));
        }
        editor.reset (dynamic_cast<merw::MerrowEditor*> (processor.createEditorIfNeeded()));
        editor->setSize (1296, 702);
        // The benchmark drives the tick itself.
        editor->stopTimer();
        editor->addAndMakeVisible (probe);
        probe.setBounds (0, 0, 1, 1);
        editor->addToDesktop (0);
        editor->setVisible (true);
        vBlankCounter = std::make_unique<juce::VBlankAttachment> (editor.get(), [this] { ++vBlanks; });
        // A singer some seconds into a phrase: the pitch display holds a full view of
        // history and its vertical view has settled on the sung range. Neither this
        // nor the first full paint of the window is part of a measured tick.
        for (int i = 0; i < warmUpTicks; ++i)
        {
            publish();
            editor->getMainPanel().refresh();
        }
        editor->getPeer()->performAnyPendingRepaintsNow();
        settle();
    }

    ~EditorRig()
    {
        vBlankCounter.reset();
        editor->removeFromDesktop();
        editor.reset();
        processor.releaseResources();
    }

    // What the audio thread publishes between two ticks; the values move from tick
    // to tick so every display has something new to draw.
    void publish()
    {
        ++ticks;
        for (int i = 0; i < framesPerTick; ++i)
        {
            merw::PitchFrame frame;
            frame.time = (time += 256);
            frame.voiced = true;
            frame.sungNote = 60.0f + 0.3f * std::sin (0.2f * (float) (ticks * framesPerTick + i));
            frame.tunedNote = 60.0f;
            frame.harmonyNotes[0] = 63.0f;
            frame.harmonyNotes[1] = 67.0f;
            frame.levelDb = -18.0f;
            processor.pitchFifo.write (&frame, 1);
        }
        processor.analysisFifo.write (analysis.data() + (size_t) ((ticks % analysisTicks) * samplesPerTick), samplesPerTick);

        const float swing = 0.5f + 0.5f * std::sin (0.3f * (float) ticks);
        auto& m = processor.meterBlock;
        m.inputPeakHold = 0.2f + 0.4f * swing;
        m.outputPeakHold = 0.3f + 0.4f * swing;
        m.compReduction = 6.0f * swing;
        m.gateReduction = 1.0f;
        m.levelGain = 2.0f;
        for (size_t b = 0; b < m.sculptBands.size(); ++b)
            m.sculptBands[b] = 2.0f * swing - (float) b * 0.3f;
        // The note panel follows the last voiced frame.
        m.lastVoiced = true;
        m.lastSungNote = 60.0f + 0.3f * std::sin (0.2f * (float) (ticks * framesPerTick));
        m.lastTunedNote = 60.0f;
    }

    // The peer paints what the tick invalidated and uploads it to the X server.
    void paint()
    {
        probe.repaint();
        editor->getPeer()->performAnyPendingRepaintsNow();
    }

    // Lets the X server acknowledge the last upload (a host's message loop does
    // this between ticks); the peer paints nothing while one is outstanding. A round
    // trip to the server sends the upload and brings its completion back; the peer
    // takes note of it on its next vertical-blank callback, so this waits for one.
    void settle()
    {
        editor->getPeer()->isMinimised();
        const int vBlanksBefore = vBlanks;
        for (int i = 0; i < 100 && (i < 10 || vBlanks == vBlanksBefore); ++i)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            std::this_thread::sleep_for (std::chrono::microseconds (1000));
        }
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    // Counts the window's paints: one per tick when the peer painted every tick.
    struct PaintProbe : juce::Component
    {
        PaintProbe() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };

    merw::MerrowProcessor processor;
    std::unique_ptr<merw::MerrowEditor> editor;
    PaintProbe probe;
    int vBlanks = 0;
    // Declared after the editor, so it detaches before the editor goes.
    std::unique_ptr<juce::VBlankAttachment> vBlankCounter;
    std::vector<float> analysis;
    int64_t time = 0;
    int ticks = 0;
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
    createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
