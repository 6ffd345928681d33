// The editor's 16 ms tick with every display live: the main panel's refresh with
// one tick's worth of pitch frames, analysis samples and moving meter values
// waiting (Tune, two harmony voices and Sculpt on), and that refresh plus the
// painting of everything it marks for repainting. The counter "pctOf16ms" is
// the CPU time of one tick as a percentage of the 16 ms period, i.e. of one core;
// Google Benchmark labels an inverted rate with "s", so "pctOf16ms=0.013s"
// reads 0.013 %.

#include "editor/MerrowEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double tickSeconds = 0.016;
// Pitch frames arrive every 256 samples: three in each 16 ms at 48 kHz.
constexpr int framesPerTick = 3;
constexpr int samplesPerTick = 768;

struct EditorRig
{
    EditorRig()
    {
        for (const char* id : { "tuneOn", "harmOn", "hv1On", "hv2On", "sculptOn" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (48000.0, 512);
        // A vowel-like output for the spectrum: a 220 Hz tone with harmonics.
        analysis.resize (samplesPerTick);
        editor.reset (dynamic_cast<merw::MerrowEditor*> (processor.createEditorIfNeeded()));
        editor->setSize (1296, 702);
    }

    ~EditorRig()
    {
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
        for (int i = 0; i < samplesPerTick; ++i)
        {
            const double t = (double) (ticks * samplesPerTick + i) / 48000.0;
            analysis[(size_t) i] = (float) (0.2 * std::sin (2.0 * 3.14159265 * 220.0 * t) + 0.1 * std::sin (2.0 * 3.14159265 * 660.0 * t));
        }
        processor.analysisFifo.write (analysis.data(), samplesPerTick);

        const float swing = 0.5f + 0.5f * std::sin (0.3f * (float) ticks);
        auto& m = processor.meterBlock;
        m.inputPeakHold = 0.2f + 0.4f * swing;
        m.outputPeakHold = 0.3f + 0.4f * swing;
        m.compReduction = 6.0f * swing;
        m.gateReduction = 1.0f;
        m.levelGain = 2.0f;
        for (size_t b = 0; b < m.sculptBands.size(); ++b)
            m.sculptBands[b] = 2.0f * swing - (float) b * 0.3f;
    }

    // The parts of the window the tick repaints every time, in window coordinates.
    juce::RectangleList<int> repaintedEveryTick()
    {
        auto& panel = editor->getMainPanel();
        juce::RectangleList<int> area;
        for (juce::Component* c : std::initializer_list<juce::Component*> { &panel.getChainStrip(), &panel.getPitchDisplay(),
                                                                            &panel.getEqDisplay(), &panel.getNotePanel(),
                                                                            &panel.getMeters() })
            area.add (editor->getLocalArea (c, c->getLocalBounds()));
        return area;
    }

    merw::MerrowProcessor processor;
    std::unique_ptr<merw::MerrowEditor> editor;
    std::vector<float> analysis;
    int64_t time = 0;
    int ticks = 0;
};

void reportShareOfTick (benchmark::State& state)
{
    state.counters["pctOf16ms"] = benchmark::Counter ((double) state.iterations() * tickSeconds / 100.0,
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

void EditorTickWithRepaint (benchmark::State& state)
{
    EditorRig rig;
    auto& panel = rig.editor->getMainPanel();
    const auto dirty = rig.repaintedEveryTick();
    juce::Image window (juce::Image::ARGB, rig.editor->getWidth(), rig.editor->getHeight(), true);
    for (auto _ : state)
    {
        rig.publish();
        panel.refresh();
        juce::Graphics g (window);
        g.reduceClipRegion (dirty);
        rig.editor->paintEntireComponent (g, true);
    }
    reportShareOfTick (state);
}
BENCHMARK (EditorTickWithRepaint)->Iterations (300)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
