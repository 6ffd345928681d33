#pragma once

// The editor in a real window on an X display (Xvfb), fed the way the audio thread
// feeds it between two 16 ms ticks, and painted the way a host's message loop paints
// it: shared by the editor-tick benchmark and the tests of what reaches the screen.

#include "editor/MerrowEditor.h"
#include "plugin/MerrowProcessor.h"
#include "support/JuceMessagePump.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>


namespace merw::test
{

// A bare Xvfb without a window manager has no WM_PROTOCOLS or WM_STATE atom until a
// client creates them, and JUCE looks its window atoms up only if they exist (a window
// made with a missing atom fails with BadAtom). This creates them and keeps the
// connection open for the process's life, so the server keeps them. Call it before
// JUCE opens its own connection.
inline void createWindowManagerAtoms()
{
    // Static, so the open connection stays reachable (no leak report) until exit.
    static void* display = nullptr;
    if (display != nullptr || std::getenv ("DISPLAY") == nullptr)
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
    display = openDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_PING" })
        internAtom (display, name, 0);
}

class EditorWindowRig
{
public:
    // Pitch frames arrive every 256 samples: three in each 16 ms at 48 kHz.
    static constexpr int framesPerTick = 3;
    static constexpr int samplesPerTick = 768;
    static constexpr int analysisTicks = 275; // 4.4 s: 968 periods of 220 Hz

    // Tune, two harmony voices and Sculpt on; warmUpTicks of singing (not painted)
    // before the window's first full paint.
    EditorWindowRig (int width, int height, int warmUpTicks)
    {
        for (const char* id : { "tuneOn", "harmOn", "hv1On", "hv2On", "sculptOn" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (48000.0, 512);
        // A vowel-like output for the spectrum: a 220 Hz tone with a harmonic, made
        // here because making it is the audio thread's work, not the tick's. The loop
        // holds a whole number of its periods, so it has no seam.
        analysis.resize ((size_t) (analysisTicks * samplesPerTick));
        for (size_t i = 0; i < analysis.size(); ++i)
        {
            const double t = (double) i / 48000.0;
            analysis[i] = (float) (0.2 * std::sin (2.0 * 3.14159265358979 * 220.0 * t) + 0.1 * std::sin (2.0 * 3.14159265358979 * 660.0 * t));
        }
        editor.reset (dynamic_cast<MerrowEditor*> (processor.createEditorIfNeeded()));
        editor->setSize (width, height);
        // The rig drives the tick itself.
        editor->stopTimer();
        editor->addAndMakeVisible (probe);
        probe.setBounds (0, 0, 1, 1);
        editor->addToDesktop (0);
        editor->setVisible (true);
        vBlankCounter = std::make_unique<juce::VBlankAttachment> (editor.get(), [this] { ++vBlanks; });
        for (int i = 0; i < warmUpTicks; ++i)
        {
            publish();
            editor->getMainPanel().refresh();
        }
        editor->getPeer()->performAnyPendingRepaintsNow();
        settle();
    }

    ~EditorWindowRig()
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
            PitchFrame frame;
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

    MerrowProcessor processor;
    std::unique_ptr<MerrowEditor> editor;
    PaintProbe probe;

private:
    int vBlanks = 0;
    // Declared after the editor, so it detaches before the editor goes.
    std::unique_ptr<juce::VBlankAttachment> vBlankCounter;
    std::vector<float> analysis;
    int64_t time = 0;
    int ticks = 0;
};

} // namespace merw::test
