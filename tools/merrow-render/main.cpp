// merrow-render: renders an audio file (or a built-in sung phrase) through
// ZQ-Merrow offline, loading the VST3 bundle as a DAW does or using the
// processor linked into the tool.

#include "DemoSignal.h"
#include "plugin/MerrowProcessor.h"
#include "ParameterValues.h"
#include "PitchReport.h"
#include "plugin/Presets.h"
#include "PluginHost.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace
{

using namespace merw;

std::atomic<bool> interrupted { false };

extern "C" void onInterrupt (int) { interrupted.store (true); }

constexpr double progressThresholdSeconds = 5.0;

int fail (const juce::String& message)
{
    std::cerr << "merrow-render: " << message.toStdString() << std::endl;
    return 1;
}

double roundTo (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

double peakDb (float peak) { return roundTo (juce::Decibels::gainToDecibels ((double) peak, -120.0), 2); }

// A bar on stderr, redrawn in place; cleared when done.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabledIn) : enabled (enabledIn) {}
    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        if (! enabled)
            return;
        constexpr int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '-');
        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar.c_str(), juce::jlimit (0, 100, (int) (fraction * 100.0)));
        std::fflush (stderr);
        drawn = true;
    }

    void finish()
    {
        if (drawn)
            std::fprintf (stderr, "\r%60s\r", "");
        drawn = false;
    }

private:
    bool enabled;
    bool drawn = false;
};

// Checks that a file can be written at target before any work is done: the
// extension (when one is required), an existing folder, not a folder itself.
juce::Result checkOutputTarget (const juce::File& target, const char* extension, const char* what)
{
    const auto path = target.getFullPathName();
    if (extension != nullptr && ! target.hasFileExtension (extension))
        return juce::Result::fail (juce::String (what) + " '" + path + "' must have the extension ." + extension);
    if (target.isDirectory())
        return juce::Result::fail (juce::String (what) + " '" + path + "' is a folder");
    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("output folder '" + target.getParentDirectory().getFullPathName() + "' does not exist");
    return juce::Result::ok();
}

// Writes a whole file through a temporary file in the same folder, so a failed
// write leaves nothing behind and never a half-written target.
juce::Result writeWholeFile (const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temp (target);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen() || ! stream->write (data, size))
            return juce::Result::fail ("cannot write '" + target.getFullPathName() + "'");
        stream->flush();
        if (stream->getStatus().failed())
            return juce::Result::fail ("cannot write '" + target.getFullPathName() + "' (disk full?)");
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot move the finished file to '" + target.getFullPathName() + "'");
    return juce::Result::ok();
}

// Writes a WAV file through a temporary file in the same folder, renamed over
// the target only when everything was written; on failure nothing is left.
class WavFileWriter
{
public:
    juce::Result open (const juce::File& target, double sampleRate, int channels)
    {
        const auto path = target.getFullPathName();
        if (auto result = checkOutputTarget (target, "wav", "output file"); result.failed())
            return result;

        temp = std::make_unique<juce::TemporaryFile> (target);
        auto stream = temp->getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            return juce::Result::fail ("cannot write to the folder of '" + path + "'");

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 24, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot create a 24-bit WAV file at " + juce::String (sampleRate) + " Hz");
        stream.release();  // now owned by the writer
        return juce::Result::ok();
    }

    juce::AudioFormatWriter& get() { return *writer; }

    juce::Result commit()
    {
        writer.reset();  // flushes the header and closes the file
        if (interrupted.load())
            return juce::Result::fail ("interrupted");
        if (! temp->overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot move the finished file to '" + temp->getTargetFile().getFullPathName() + "'");
        return juce::Result::ok();
    }

private:
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

juce::Result writeDemo (const juce::File& target, const DemoSignal& demo)
{
    WavFileWriter out;
    if (auto result = out.open (target, demo.description.sampleRate, 1); result.failed())
        return result;
    const float* channels[] = { demo.samples.data() };
    if (! out.get().writeFromFloatArrays (channels, 1, (int) demo.samples.size()))
        return juce::Result::fail ("could not write '" + target.getFullPathName() + "'");
    return out.commit();
}

int listParameters (PluginHost& host, bool asJson)
{
    auto& processor = host.reference();

    if (asJson)
    {
        juce::Array<juce::var> list;
        for (auto* p : host.parameters())
        {
            auto* item = new juce::DynamicObject();
            const auto& range = p->getNormalisableRange();
            item->setProperty ("id", parameterId (*p));
            item->setProperty ("name", p->getName (256));
            item->setProperty ("kind", parameterKind (*p));
            item->setProperty ("min", range.start);
            item->setProperty ("max", range.end);
            item->setProperty ("default", realValue (*p, p->getDefaultValue()));
            item->setProperty ("defaultText", p->getText (p->getDefaultValue(), 256));
            item->setProperty ("unit", p->getLabel());
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            {
                juce::Array<juce::var> items;
                for (const auto& c : choice->choices)
                    items.add (c);
                item->setProperty ("items", items);
            }
            item->setProperty ("group", parameterGroup (processor, *p));
            list.add (juce::var (item));
        }
        std::cout << juce::JSON::toString (list, false, 6).toStdString() << std::endl;
        return 0;
    }

    juce::StringArray rows[6];
    const char* headings[] = { "ID", "NAME", "RANGE", "DEFAULT", "DEFAULT TEXT", "GROUP" };
    for (int c = 0; c < 6; ++c)
        rows[c].add (headings[c]);
    for (auto* p : host.parameters())
    {
        rows[0].add (parameterId (*p));
        rows[1].add (p->getName (256));
        rows[2].add (describeRange (*p));
        rows[3].add (formatNumber (realValue (*p, p->getDefaultValue())));
        rows[4].add (p->getText (p->getDefaultValue(), 256));
        rows[5].add (parameterGroup (processor, *p));
    }

    int widths[6] {};
    for (int c = 0; c < 5; ++c)
        for (const auto& s : rows[c])
            widths[c] = std::max (widths[c], s.length());

    for (int r = 0; r < rows[0].size(); ++r)
    {
        juce::String line;
        for (int c = 0; c < 6; ++c)
            line << (c < 5 ? rows[c][r].paddedRight (' ', widths[c] + 2) : rows[c][r]);
        std::cout << line.trimEnd().toStdString() << "\n";
    }
    std::cout.flush();
    return 0;
}

// Loads the plug-in the render uses: the bundle, or the linked processor.
juce::Result loadPlugin (PluginHost& host, const RenderOptions& options, bool inProcess, double sampleRate)
{
    if (inProcess)
        return host.loadInProcess();

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File bundle;
    if (! options.pluginPath.empty())
    {
        bundle = cwd.getChildFile (fromUtf8 (options.pluginPath));
    }
    else
    {
        juce::StringArray searched;
        bundle = findDefaultBundle (&searched);
        if (bundle == juce::File())
            return juce::Result::fail ("no ZQ-Merrow.vst3 bundle found next to the tool (looked in " + searched[0]
                                       + " and " + juce::String (searched.size() - 1)
                                       + " other places); build the ZQMerrow_VST3 target, pass --plugin PATH or use --in-process");
    }
    return host.loadBundle (bundle, sampleRate, options.blockSize);
}

// The first option given that needs the linked processor, or nullptr.
const char* optionNeedingLinkedProcessor (const RenderOptions& options)
{
    if (! options.pitchCsvPath.empty())
        return "--pitch-csv";
    if (! options.pitchPlotPath.empty())
        return "--pitch-plot";
    if (options.learnKey)
        return "--learn-key";
    if (options.assist)
        return "--assist";
    return nullptr;
}

juce::File presetFolderFor (const RenderOptions& options)
{
    return options.presetFolder.empty() ? defaultPresetFolder()
                                        : juce::File::getCurrentWorkingDirectory().getChildFile (fromUtf8 (options.presetFolder));
}

int listPresets (const RenderOptions& options)
{
    PluginHost host;
    if (auto result = host.loadInProcess(); result.failed())
        return fail (result.getErrorMessage());
    auto& processor = host.reference();
    const auto folder = presetFolderFor (options);
    const auto files = listUserPresets (folder);

    if (options.json)
    {
        juce::Array<juce::var> factory, user;
        for (int i = 0; i < processor.getNumPrograms(); ++i)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("index", i);
            item->setProperty ("name", processor.getProgramName (i));
            factory.add (juce::var (item));
        }
        for (const auto& file : files)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("name", file.getFileNameWithoutExtension());
            item->setProperty ("file", file.getFullPathName());
            user.add (juce::var (item));
        }
        auto* json = new juce::DynamicObject();
        const juce::var keep (json);
        json->setProperty ("factory", factory);
        json->setProperty ("userFolder", folder.getFullPathName());
        json->setProperty ("user", user);
        std::cout << juce::JSON::toString (keep, false, 6).toStdString() << std::endl;
        return 0;
    }

    std::cout << "factory presets (--preset NAME|INDEX):\n";
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << juce::String (i).paddedLeft (' ', 4).toStdString() << "  " << processor.getProgramName (i).toStdString() << "\n";
    std::cout << "user presets in " << folder.getFullPathName().toStdString() << " (--load-preset FILE):"
              << (files.isEmpty() ? " none" : "") << "\n";
    for (const auto& file : files)
        std::cout << "    " << file.getFileName().toStdString() << "\n";
    std::cout.flush();
    return 0;
}

// A parameter the assistant or key learning changed.
struct ParameterChange
{
    juce::String id;
    juce::String fromText, toText;
    double value = 0.0;     // the new value in the parameter's own units
};

std::vector<float> parameterValues (PluginHost& host)
{
    std::vector<float> values;
    for (auto* p : host.parameters())
        values.push_back (p->getValue());
    return values;
}

std::vector<ParameterChange> changesSince (PluginHost& host, const std::vector<float>& before)
{
    std::vector<ParameterChange> changes;
    const auto& parameters = host.parameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        const float now = p->getValue();
        if (std::abs (now - before[(size_t) i]) > 1.0e-6f)
            changes.push_back ({ parameterId (*p), p->getText (before[(size_t) i], 256), p->getText (now, 256), realValue (*p, now) });
    }
    return changes;
}

struct Analysis
{
    bool keyLearned = false;
    juce::String keyMessage;
    bool assisted = false;
    juce::String assistantSummary;              // empty: nothing was changed
    std::vector<ParameterChange> assistantChanges;
};

// One pass over the whole input with key learning and/or the assistant
// listening, as a user presses the button, plays the vocal and presses again.
juce::Result analyseInput (PluginHost& host, RenderInput& input, const RenderOptions& options, Analysis& analysis)
{
    auto* merrow = host.linkedProcessor();
    if (merrow == nullptr)
        return juce::Result::fail ("the linked processor offers no key learning or assistant");

    if (options.learnKey)
        merrow->startKeyLearning();
    if (options.assist)
        merrow->startAssistant();

    Renderer renderer;
    RenderSettings settings;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    settings.includeTail = false;   // the input and the latency: every sung period reaches the analysis
    renderer.cancelled = &interrupted;
    // Pitch frames of this pass are not wanted; the queue must not fill up for the next.
    renderer.afterBlock = [merrow]
    {
        std::array<PitchFrame, 64> discard;
        while (merrow->pitchFifo.read (discard.data(), (int) discard.size()) > 0) {}
    };

    auto& processor = host.processor();
    if (auto result = renderer.prepare (processor, input, settings); result.failed())
        return result;
    if (auto result = renderer.run (processor, input, nullptr); result.failed())
        return result;

    // No audio runs now, so each finish waits out its acknowledgement (about 0.2 s).
    if (options.assist)
    {
        const auto before = parameterValues (host);
        analysis.assisted = true;
        analysis.assistantSummary = merrow->finishAssistant();
        analysis.assistantChanges = changesSince (host, before);
    }
    if (options.learnKey)
    {
        analysis.keyLearned = true;
        analysis.keyMessage = merrow->finishKeyLearning();
    }
    return juce::Result::ok();
}

juce::var changedParametersJson (PluginHost& host)
{
    auto* changed = new juce::DynamicObject();
    const juce::var keep (changed);
    for (const auto& c : host.changedParameters())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", roundTo (c.value, 6));
        entry->setProperty ("text", c.text);
        changed->setProperty (c.id, juce::var (entry));
    }
    return keep;
}

int run (const RenderOptions& options)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (options.listParams)
    {
        PluginHost host;
        if (auto result = host.loadInProcess(); result.failed())
            return fail (result.getErrorMessage());
        return listParameters (host, options.json);
    }
    if (options.listPresets)
        return listPresets (options);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto fileOf = [&cwd] (const std::string& path) { return path.empty() ? juce::File() : cwd.getChildFile (fromUtf8 (path)); };
    const bool usesInput = rendersInput (options) || analysesInput (options);

    // Demo only: no plug-in involved.
    if (! usesInput && options.saveStatePath.empty() && options.savePresetName.empty())
    {
        const auto demo = makeDemoSignal (options.demoSampleRate);
        if (auto result = writeDemo (fileOf (options.demoOutPath), demo); result.failed())
            return fail (result.getErrorMessage());
        return 0;
    }

    // Every file to be written is checked before anything is rendered, so a
    // mistake on the command line leaves no file behind.
    const auto outputFile = fileOf (options.outputPath);
    const auto demoOutFile = fileOf (options.demoOutPath);
    const auto pitchCsvFile = fileOf (options.pitchCsvPath);
    const auto pitchPlotFile = fileOf (options.pitchPlotPath);
    const auto saveStateFile = fileOf (options.saveStatePath);
    const auto inputFile = fileOf (options.inputPath);
    {
        const std::pair<juce::File, const char*> targets[] { { outputFile, "-o" }, { demoOutFile, "--demo-out" },
                                                            { pitchCsvFile, "--pitch-csv" }, { pitchPlotFile, "--pitch-plot" },
                                                            { saveStateFile, "--save-state" } };
        for (size_t i = 0; i < std::size (targets); ++i)
        {
            if (targets[i].first == juce::File())
                continue;
            if (targets[i].first == inputFile)
                return fail ("the output file would overwrite the input file '" + inputFile.getFullPathName() + "'");
            for (size_t j = 0; j < i; ++j)
                if (targets[j].first == targets[i].first)
                    return fail (juce::String (targets[j].second) + " and " + targets[i].second + " name the same file");
        }
    }
    if (pitchCsvFile != juce::File())
        if (auto result = checkOutputTarget (pitchCsvFile, nullptr, "pitch table"); result.failed())
            return fail (result.getErrorMessage());
    if (pitchPlotFile != juce::File())
        if (auto result = checkOutputTarget (pitchPlotFile, "png", "pitch plot"); result.failed())
            return fail (result.getErrorMessage());
    if (saveStateFile != juce::File())
        if (auto result = checkOutputTarget (saveStateFile, nullptr, "state file"); result.failed())
            return fail (result.getErrorMessage());
    if (! options.savePresetName.empty() && presetFileName (fromUtf8 (options.savePresetName)).isEmpty())
        return fail ("the preset name '" + fromUtf8 (options.savePresetName) + "' leaves nothing to name a file with");

    // A state file is read before the plug-in is loaded, so a wrong file fails fast.
    juce::MemoryBlock loadedState;
    if (! options.loadStatePath.empty())
    {
        const auto file = fileOf (options.loadStatePath);
        const auto path = file.getFullPathName();
        if (! file.existsAsFile())
            return fail (file.isDirectory() ? "state '" + path + "' is a folder, not a state file"
                                            : "state file '" + path + "' does not exist");
        if (file.getSize() > maxPresetFileBytes || ! file.loadFileAsData (loadedState))
            return fail ("state file '" + path + "' cannot be read");
    }

    // The input: a file or the demo phrase.
    RenderInput input;
    DemoSignal demo;
    const bool useDemo = options.inputPath.empty();
    if (usesInput)
    {
        if (useDemo)
        {
            demo = makeDemoSignal (options.demoSampleRate);
            input.useSamples (demo.samples, demo.description.sampleRate);
        }
        else if (auto result = input.openFile (inputFile); result.failed())
        {
            return fail (result.getErrorMessage());
        }
    }
    const double rate = usesInput ? input.getSampleRate() : 48000.0;

    MidiFileInput midiInput;
    if (! options.midiPath.empty())
        if (auto result = midiInput.openFile (fileOf (options.midiPath), rate); result.failed())
            return fail (result.getErrorMessage());

    // Pitch frames, key learning and the assistant are not part of the VST3
    // interface: they are reached in the linked processor.
    bool inProcess = options.inProcess;
    if (const auto* option = optionNeedingLinkedProcessor (options); option != nullptr && ! inProcess)
    {
        std::cerr << "merrow-render: note: " << option
                  << " reads the linked processor, so this render runs in-process instead of through the VST3 bundle" << std::endl;
        inProcess = true;
    }

    // The plug-in, then its state, program or preset and parameters (before it is prepared).
    PluginHost host;
    if (auto result = loadPlugin (host, options, inProcess, rate); result.failed())
        return fail (result.getErrorMessage());
    auto* merrow = host.linkedProcessor();
    if (merrow != nullptr && ! options.presetFolder.empty())
        merrow->setPresetFolderOverride (presetFolderFor (options));

    if (! options.loadStatePath.empty())
        if (auto result = host.setState (loadedState); result.failed())
            return fail ("state file '" + fileOf (options.loadStatePath).getFullPathName() + "' is " + result.getErrorMessage());

    if (! options.preset.empty())
        if (auto result = host.selectProgram (fromUtf8 (options.preset)); result.failed())
            return fail (result.getErrorMessage());

    if (! options.loadPresetPath.empty())
        if (auto result = host.loadPresetFile (fileOf (options.loadPresetPath)); result.failed())
            return fail (result.getErrorMessage());

    for (const auto& setting : options.settings)
        if (auto result = host.applySetting (setting); result.failed())
            return fail (result.getErrorMessage());

    if (host.isHosted())
    {
        host.pushValuesToHostedInstance();
        // The plug-in handles parameter-change notifications (a change of mode
        // among them) on its own message thread; let them pass before preparing it.
        if (! options.preset.empty() || ! options.settings.empty() || ! options.loadStatePath.empty()
            || ! options.loadPresetPath.empty())
            juce::Thread::sleep (100);
    }

    WavFileWriter output;
    if (outputFile != juce::File())
        if (auto result = output.open (outputFile, rate, 2); result.failed())
            return fail (result.getErrorMessage());

    const double inputSeconds = usesInput ? (double) input.getLength() / rate : 0.0;
    ProgressBar progress (isatty (STDERR_FILENO) != 0 && inputSeconds > progressThresholdSeconds);

    Analysis analysis;
    if (analysesInput (options))
        if (auto result = analyseInput (host, input, options, analysis); result.failed())
            return fail (result.getErrorMessage());

    Renderer renderer;
    auto& processor = host.processor();
    std::vector<PitchFrame> pitchFrames;
    const bool wantsPitch = pitchCsvFile != juce::File() || pitchPlotFile != juce::File();
    double wallSeconds = 0.0;

    if (rendersInput (options))
    {
        RenderSettings settings;
        settings.blockSize = options.blockSize;
        settings.compensate = options.compensate;
        settings.bpm = options.bpm;
        if (auto result = renderer.prepare (processor, input, settings); result.failed())
            return fail (result.getErrorMessage());

        renderer.onProgress = [&progress] (double fraction) { progress.update (fraction); };
        renderer.cancelled = &interrupted;
        if (! options.midiPath.empty())
            renderer.midiInput = &midiInput;

        // The processor publishes pitch frames into a bounded queue; it is emptied after every block.
        if (wantsPitch)
        {
            if (merrow == nullptr)
                return fail ("the linked processor does not publish pitch frames");
            renderer.afterBlock = [merrow, &pitchFrames]
            {
                std::array<PitchFrame, 64> chunk;
                for (int n; (n = merrow->pitchFifo.read (chunk.data(), (int) chunk.size())) > 0;)
                    pitchFrames.insert (pitchFrames.end(), chunk.begin(), chunk.begin() + n);
            };
        }

        const auto wallStart = std::chrono::steady_clock::now();
        const auto renderResult = renderer.run (processor, input, outputFile != juce::File() ? &output.get() : nullptr);
        wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        progress.finish();
        if (renderResult.failed())
            return fail (renderResult.getErrorMessage());
    }

    if (outputFile != juce::File())
        if (auto result = output.commit(); result.failed())
            return fail (result.getErrorMessage());

    if (pitchCsvFile != juce::File())
    {
        const auto text = pitchCsvText (pitchFrames, rate);
        if (auto result = writeWholeFile (pitchCsvFile, text.data(), text.size()); result.failed())
            return fail (result.getErrorMessage());
    }
    if (pitchPlotFile != juce::File())
    {
        auto raw = [merrow] (const char* id) { return merrow->parameters.getRawParameterValue (id)->load(); };
        PitchPlotSettings plot;
        plot.sampleRate = rate;
        plot.durationSeconds = inputSeconds;
        plot.key = (int) std::lround (raw ("tuneKey"));
        plot.scale = (int) std::lround (raw ("tuneScale"));
        plot.tuneOn = raw ("tuneOn") > 0.5f;
        plot.harmOn = raw ("harmOn") > 0.5f;

        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (drawPitchPlot (pitchFrames, plot), png))
            return fail ("cannot encode the pitch plot as PNG");
        if (auto result = writeWholeFile (pitchPlotFile, png.getData(), png.getDataSize()); result.failed())
            return fail (result.getErrorMessage());
    }

    if (useDemo && demoOutFile != juce::File())
        if (auto result = writeDemo (demoOutFile, demo); result.failed())
            return fail (result.getErrorMessage());

    // What the plug-in holds at the end: settings, analysis results and all.
    if (saveStateFile != juce::File())
    {
        juce::MemoryBlock chunk;
        if (auto result = host.getState (chunk); result.failed())
            return fail (result.getErrorMessage());
        if (auto result = writeWholeFile (saveStateFile, chunk.getData(), chunk.getSize()); result.failed())
            return fail (result.getErrorMessage());
    }
    juce::File savedPresetFile;
    if (! options.savePresetName.empty())
    {
        const auto name = fromUtf8 (options.savePresetName);
        if (auto result = host.saveUserPreset (name); result.failed())
            return fail (result.getErrorMessage());
        savedPresetFile = merrow->presetFolder().getChildFile (presetFileName (name) + presetFileExtension);
    }

    const auto& report = renderer.report();
    const double processedSeconds = (double) report.processedSamples / rate;
    const double realtimeFactor = report.cpuSeconds > 0.0 ? processedSeconds / report.cpuSeconds : 0.0;
    const auto voicedFrames = std::count_if (pitchFrames.begin(), pitchFrames.end(), [] (const PitchFrame& f) { return f.voiced; });
    const juce::String assistantLine = analysis.assistantSummary.isNotEmpty() ? "Assistant: " + analysis.assistantSummary
                                                                               : juce::String ("Assistant: no vocal heard, nothing changed");

    if (report.finalLatencySamples != report.latencySamples)
        std::cerr << "merrow-render: warning: the plug-in's latency changed from " << report.latencySamples << " to "
                  << report.finalLatencySamples << " samples during the render" << std::endl;
    if (report.nonFiniteSamples > 0)
        std::cerr << "merrow-render: warning: the plug-in produced " << report.nonFiniteSamples
                  << " non-finite samples (written as 0)" << std::endl;

    if (options.json)
    {
        auto* json = new juce::DynamicObject();
        const juce::var keep (json);
        json->setProperty ("plugin", processor.getName());
        json->setProperty ("host", host.isHosted() ? "vst3" : "in-process");
        if (host.isHosted())
            json->setProperty ("pluginPath", host.bundleFile().getFullPathName());
        if (usesInput)
            json->setProperty ("input", useDemo ? juce::String ("demo") : inputFile.getFullPathName());
        if (outputFile != juce::File())
            json->setProperty ("output", outputFile.getFullPathName());
        if (usesInput)
        {
            json->setProperty ("sampleRate", rate);
            json->setProperty ("channels", input.getNumChannels());
            json->setProperty ("seconds", roundTo (inputSeconds, 4));
        }
        if (rendersInput (options))
        {
            json->setProperty ("inputBus", report.monoLayout ? "mono" : "stereo");
            json->setProperty ("outputChannels", 2);
            json->setProperty ("blockSize", options.blockSize);
            json->setProperty ("bpm", options.bpm);
            if (! options.midiPath.empty())
            {
                json->setProperty ("midiEvents", midiInput.getNumEvents());
                json->setProperty ("midiNotes", midiInput.getNumNotes());
            }
            if (wantsPitch)
            {
                json->setProperty ("pitchFrames", (int) pitchFrames.size());
                json->setProperty ("voicedPitchFrames", (int) voicedFrames);
            }
            json->setProperty ("latencySamples", report.latencySamples);
            json->setProperty ("tailSeconds", roundTo (report.tailSeconds, 4));
            json->setProperty ("compensated", options.compensate);
            json->setProperty ("inputPeakDb", peakDb (report.inputPeak));
            json->setProperty ("outputPeakDb", peakDb (report.outputPeak));
            json->setProperty ("outputSeconds", roundTo ((double) report.outputSamples / rate, 4));
            json->setProperty ("outputSamples", report.outputSamples);
            json->setProperty ("cpuSeconds", roundTo (report.cpuSeconds, 4));
            json->setProperty ("wallSeconds", roundTo (wallSeconds, 4));
            json->setProperty ("realtimeFactor", roundTo (realtimeFactor, 2));
            json->setProperty ("nonFiniteSamples", report.nonFiniteSamples);
        }
        if (analysis.keyLearned)
            json->setProperty ("keyLearning", analysis.keyMessage);
        if (analysis.assisted)
        {
            auto* assistant = new juce::DynamicObject();
            const juce::var keepAssistant (assistant);
            assistant->setProperty ("summary", analysis.assistantSummary);
            auto* changes = new juce::DynamicObject();
            const juce::var keepChanges (changes);
            for (const auto& c : analysis.assistantChanges)
            {
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("from", c.fromText);
                entry->setProperty ("to", c.toText);
                entry->setProperty ("value", roundTo (c.value, 6));
                changes->setProperty (c.id, juce::var (entry));
            }
            assistant->setProperty ("changes", keepChanges);
            json->setProperty ("assistant", keepAssistant);
        }
        if (saveStateFile != juce::File())
            json->setProperty ("stateFile", saveStateFile.getFullPathName());
        if (savedPresetFile != juce::File())
            json->setProperty ("presetFile", savedPresetFile.getFullPathName());
        json->setProperty ("preset", host.currentProgramName());
        json->setProperty ("changedParameters", changedParametersJson (host));
        std::cout << juce::JSON::toString (keep, false, 6).toStdString() << std::endl;
        return 0;
    }

    if (analysis.assisted)
    {
        std::printf ("%s\n", assistantLine.toRawUTF8());
        for (const auto& c : analysis.assistantChanges)
            std::printf ("  %s: %s -> %s\n", c.id.toRawUTF8(), c.fromText.toRawUTF8(), c.toText.toRawUTF8());
    }
    if (analysis.keyLearned)
        std::printf ("%s\n", analysis.keyMessage.toRawUTF8());
    if (outputFile != juce::File())
        std::printf ("wrote %s: %.2f s at %g Hz, latency %d samples (%s), peak %.1f dBFS, %.1fx real time\n",
                     outputFile.getFullPathName().toRawUTF8(), (double) report.outputSamples / rate, rate,
                     report.latencySamples, options.compensate ? "compensated" : "not compensated",
                     peakDb (report.outputPeak), realtimeFactor);
    for (const auto& file : { pitchCsvFile, pitchPlotFile })
        if (file != juce::File())
            std::printf ("wrote %s: %d pitch frames, %d voiced\n", file.getFullPathName().toRawUTF8(),
                         (int) pitchFrames.size(), (int) voicedFrames);
    if (saveStateFile != juce::File())
        std::printf ("wrote the plug-in state to %s\n", saveStateFile.getFullPathName().toRawUTF8());
    if (savedPresetFile != juce::File())
        std::printf ("saved the preset \"%s\" as %s\n", fromUtf8 (options.savePresetName).trim().toRawUTF8(),
                     savedPresetFile.getFullPathName().toRawUTF8());
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    const auto parsed = merw::parseCommandLine (args);
    if (parsed.options.help)
    {
        std::cout << merw::usageText();
        return 0;
    }
    if (! parsed.ok())
        return fail (fromUtf8 (parsed.error));

    // From here on an interrupt only sets a flag: the render stops at the next
    // block and the temporary output file is removed.
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    try
    {
        return run (parsed.options);
    }
    catch (const std::exception& e)
    {
        return fail (juce::String ("unexpected failure: ") + e.what());
    }
}
