/*
 * Chooses what one run of the tool does and carries it out: a listing, an editor screenshot, the
 * demo phrase alone, or a session that loads the plug-in. A session works through its steps in a
 * fixed order and stops at the first failure. The steps hand data on through members: the inputs
 * fix the sample rate, the plug-in and output file are opened with it, and the render fills the
 * outcome that the pitch files and the summary use. Errors travel up as results and are printed
 * once, where they become the exit code.
 */
#include "RenderSession.h"

#include "DemoSignal.h"
#include "HostSetup.h"
#include "Listings.h"
#include "MidiFileInput.h"
#include "OutputFiles.h"
#include "PitchReport.h"
#include "PluginHost.h"
#include "RenderFiles.h"
#include "RenderPasses.h"
#include "Reports.h"
#include "Screenshot.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <unistd.h>

namespace merw
{
namespace
{

// Inputs shorter than this render without a progress bar.
constexpr double progressThresholdSeconds = 5.0;

// Loads the processor in-process whatever the options say about hosting; only the json switch is
// taken from them.
int listParametersInProcess (const RenderOptions& options)
{
    PluginHost host;
    if (auto result = host.loadInProcess(); result.failed())
        return printError (result.getErrorMessage());
    return listParameters (host, options.json);
}

// The demo phrase alone; no plug-in involved.
int writeDemoOnly (const RenderOptions& options, const std::atomic<bool>& cancelled)
{
    const auto demo = makeDemoSignal (options.demoSampleRate);
    if (auto result = writeDemo (fileOf (options.demoOutPath), demo, options.floatOutput, cancelled); result.failed())
        return printError (result.getErrorMessage());
    return 0;
}

// A run that loads the plug-in: its steps in order, each one failing with a
// one-line message. Members are declared in the order they come to life.
class RenderSession
{
public:
    // usesDemo only says that no input path was given; it is also true when no input is used at
    // all, so the steps test it together with usesInput where that matters. The options and the
    // flag are held by reference and must outlive the session.
    RenderSession (const RenderOptions& optionsIn, const std::atomic<bool>& cancelledIn)
        : options (optionsIn),
          cancelled (cancelledIn),
          files (resolveFiles (optionsIn)),
          usesInput (rendersInput (optionsIn) || analysesInput (optionsIn)),
          usesDemo (optionsIn.inputPath.empty())
    {
    }

    juce::Result run()
    {
        using Step = juce::Result (RenderSession::*)();
        // The order is a dependency chain: openInputs sets the rate that setUpPlugin and
        // processInput pass on, and the pitch and end files need the finished passes.
        for (const Step step : { &RenderSession::checkFiles, &RenderSession::openInputs, &RenderSession::setUpPlugin,
                                 &RenderSession::processInput, &RenderSession::writePitchFiles, &RenderSession::writeEndFiles })
            if (auto result = (this->*step)(); result.failed())
                return result;

        // Built after the last step because summarise() moves the outcome away. A failed run
        // prints no summary.
        const auto summary = summarise();
        printRenderWarnings (summary.render.report);
        printSummary (summary, options);
        return juce::Result::ok();
    }

private:
    // Every file is checked before anything is rendered; a state file is read
    // before the plug-in is loaded, so a wrong file fails fast.
    juce::Result checkFiles()
    {
        if (auto result = checkFilesToWrite (files, options); result.failed())
            return result;
        // Without a state to restore, loadedState stays empty and is still passed to
        // applyStartSettings.
        if (options.loadStatePath.empty())
            return juce::Result::ok();
        return readStateFile (files.loadState, loadedState);
    }

    // The input (a file or the demo phrase) and the MIDI file.
    juce::Result openInputs()
    {
        if (usesInput && usesDemo)
        {
            demo = makeDemoSignal (options.demoSampleRate);
            // The samples are passed as a copy, so demo stays intact for writeEndFiles, which may
            // write it to a file.
            input.useSamples (demo.samples, demo.description.sampleRate);
        }
        else if (usesInput)
        {
            if (auto result = input.openFile (files.input); result.failed())
                return result;
        }
        // A 44100 Hz file makes the whole session run at 44100; a session that only saves a state
        // or preset uses 48000. This is settled before the MIDI file is opened, which takes the
        // rate too.
        rate = usesInput ? input.getSampleRate() : 48000.0;
        if (options.midiPath.empty())
            return juce::Result::ok();
        return midiInput.openFile (files.midi, rate);
    }

    // The plug-in, in-process when an option needs the linked processor, with
    // its start settings applied.
    juce::Result setUpPlugin()
    {
        bool inProcess = options.inProcess;
        // The note is printed only when an option forces the switch, not when in-process loading
        // was asked for anyway.
        if (const auto* option = optionNeedingLinkedProcessor (options); option != nullptr && ! inProcess)
        {
            printInProcessNote (option);
            inProcess = true;
        }
        if (auto result = loadPlugin (host, options, inProcess, rate); result.failed())
            return result;
        // Applied before processInput, so the analysis hears the chosen settings and its own
        // changes come on top of them.
        return applyStartSettings (host, options, files, loadedState);
    }

    // The analysis pass and the render, the output file committed at the end.
    juce::Result processInput()
    {
        // A default-constructed File stands for an output that was not asked for; the other file
        // members are tested the same way.
        const bool writesAudio = files.output != juce::File();
        // Opened ahead of both passes, so an output that cannot be opened fails before any time is
        // spent on the input. It has two channels because the Renderer writes stereo even for mono
        // input.
        if (writesAudio)
            if (auto result = output.open (files.output, rate, 2, options.floatOutput); result.failed())
                return result;

        // Runs before the render so that the learned key and the assistant's settings are heard in
        // the output.
        if (analysesInput (options))
            if (auto result = analyseInput (host, input, options, cancelled, analysis); result.failed())
                return result;

        if (rendersInput (options))
        {
            RenderTargets targets;
            targets.writer = writesAudio ? &output.get() : nullptr;
            targets.midi = options.midiPath.empty() ? nullptr : &midiInput;
            targets.collectPitch = files.wantsPitchFrames();
            // The bar needs a terminal on stderr, so redirected output stays free of it, and an
            // input longer than the threshold: exactly 5.0 s draws none.
            targets.showProgress = isatty (STDERR_FILENO) != 0 && inputSeconds() > progressThresholdSeconds;
            if (auto result = renderInput (host, input, options, targets, cancelled, outcome); result.failed())
                return result;
        }
        // Each failure above returns before this line, so only a complete render is committed.
        return writesAudio ? output.commit (cancelled) : juce::Result::ok();
    }

    juce::Result writePitchFiles()
    {
        if (files.pitchCsv != juce::File())
        {
            const auto text = pitchCsvText (outcome.pitchFrames, rate);
            if (auto result = writeWholeFile (files.pitchCsv, text.data(), text.size()); result.failed())
                return result;
        }
        if (files.pitchPlot == juce::File())
            return juce::Result::ok();

        // The picture is encoded in memory first, so an encoding failure never touches the target
        // file.
        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (drawPitchPlot (outcome.pitchFrames, pitchPlotSettings()), png))
            return juce::Result::fail ("cannot encode the pitch plot as PNG");
        return writeWholeFile (files.pitchPlot, png.getData(), png.getDataSize());
    }

    // The key, scale and switches the plug-in ended with.
    PitchPlotSettings pitchPlotSettings()
    {
        auto* merrow = host.linkedProcessor();
        // Reads the parameter's current value in its own units. The lookup returns null for an
        // unknown id, so the ids used below must match the processor's.
        auto raw = [merrow] (const char* id) { return merrow->parameters.getRawParameterValue (id)->load(); };
        PitchPlotSettings plot;
        plot.sampleRate = rate;
        plot.durationSeconds = inputSeconds();
        // Choice indices are stored as floats and rounded to the nearest integer; switches count
        // as on above 0.5.
        plot.key = (int) std::lround (raw ("tuneKey"));
        plot.scale = (int) std::lround (raw ("tuneScale"));
        plot.tuneOn = raw ("tuneOn") > 0.5f;
        plot.harmOn = raw ("harmOn") > 0.5f;
        return plot;
    }

    // The unprocessed demo, the plug-in's state and the user preset.
    juce::Result writeEndFiles()
    {
        if (usesDemo && files.demoOut != juce::File())
            if (auto result = writeDemo (files.demoOut, demo, options.floatOutput, cancelled); result.failed())
                return result;
        // Comes after the analysis and the render, so the saved state includes what they changed.
        // savedPresetFile is handed over here and shown later in the summary.
        return saveEndState (host, options, files, savedPresetFile);
    }

    // For example, 480000 samples at 48000 Hz give 10 s; a session without input gives 0.
    double inputSeconds() const { return usesInput ? (double) input.getLength() / rate : 0.0; }

    RunSummary summarise()
    {
        RunSummary s;
        s.pluginName = host.processor().getName();
        s.hosted = host.isHosted();
        s.bundle = host.bundleFile();
        s.presetName = host.currentProgramName();
        s.changedParameters = host.changedParameters();
        s.usesInput = usesInput;
        s.rendered = rendersInput (options);
        s.usesDemo = usesDemo;
        s.sampleRate = rate;
        s.inputChannels = input.getNumChannels();
        s.inputSeconds = inputSeconds();
        s.midiEvents = midiInput.getNumEvents();
        s.midiNotes = midiInput.getNumNotes();
        // Moved to avoid copying the pitch frames, which the pitch files no longer need. The
        // outcome is spent afterwards, so this can be called only once per session.
        s.render = std::move (outcome);
        s.analysis = analysis;
        s.files = files;
        s.savedPresetFile = savedPresetFile;
        return s;
    }

    // Members are destroyed in reverse order, so the output writer goes before the plug-in host,
    // and the host before the input and the loaded state.
    const RenderOptions& options;
    const std::atomic<bool>& cancelled;
    const RenderFiles files;
    const bool usesInput;
    const bool usesDemo;
    juce::MemoryBlock loadedState;
    RenderInput input;
    DemoSignal demo;
    double rate = 48000.0;
    MidiFileInput midiInput;
    PluginHost host;
    WavFileWriter output;
    InputAnalysis analysis;
    RenderOutcome outcome;
    juce::File savedPresetFile;
};

} // namespace

// The first matching mode wins: with listParams set, for example, a screenshot or a render in the
// same command line is ignored.
int runRenderTool (const RenderOptions& options, const std::atomic<bool>& cancelled)
{
    // Must come first: it sets up JUCE's message handling and, being destroyed last, keeps it
    // alive until the session and its plug-in are gone.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (options.listParams)
        return listParametersInProcess (options);
    if (options.listPresets)
        return listPresets (options);
    if (! options.screenshotPath.empty())
        return writeEditorScreenshot (options);

    const bool usesInput = rendersInput (options) || analysesInput (options);
    // With no input to process and no state or preset to save, only the demo file can be left to
    // write. If a state is wanted as well, the session runs instead and writes the demo in
    // writeEndFiles.
    if (! usesInput && options.saveStatePath.empty() && options.savePresetName.empty())
        return writeDemoOnly (options, cancelled);

    RenderSession session (options, cancelled);
    if (auto result = session.run(); result.failed())
        return printError (result.getErrorMessage());
    return 0;
}

} // namespace merw
