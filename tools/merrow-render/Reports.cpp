/*
 * Turns the figures of a finished run into printed output, reading everything from a RunSummary
 * and keeping no state between calls. printSummary picks one of two paths. The JSON path builds a
 * single object that helper functions fill in turn (source, render figures, results) and prints it
 * once at the end, while the text path prints line by line. Both paths take peak level, speed and
 * voiced frame count from the same small helpers, so they can't disagree. Messages that aren't
 * part of the summary go to stderr, which leaves stdout parseable with --json.
 */
#include "Reports.h"

#include "ParameterValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace merw
{
namespace
{

double roundTo (double value, int decimals)
{
    // With decimals = 2 the scale is 100: 1.23456 becomes 123.456, rounds to 123 and returns as
    // 1.23. Halves round away from zero.
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

// The floor of -120 dB keeps a silent render (peak 0) a finite number, since JSON can't express
// minus infinity. A peak of 0.5 gives -6.02.
double peakDb (float peak) { return roundTo (juce::Decibels::gainToDecibels ((double) peak, -120.0), 2); }

// Seconds of audio processed per CPU second.
double realtimeFactor (const RunSummary& s)
{
    // Counts processed samples, not written ones, because the CPU time covers those too: 480000
    // samples at 48000 Hz are 10 s, and 0.5 s of CPU time then gives a factor of 20.
    const double processedSeconds = (double) s.render.report.processedSamples / s.sampleRate;
    // A CPU time of 0 yields 0 instead of a division by zero.
    return s.render.report.cpuSeconds > 0.0 ? processedSeconds / s.render.report.cpuSeconds : 0.0;
}

int voicedFrames (const RunSummary& s)
{
    const auto& frames = s.render.pitchFrames;
    return (int) std::count_if (frames.begin(), frames.end(), [] (const PitchFrame& f) { return f.voiced; });
}

// The plug-in and the input.
void addSourceJson (juce::DynamicObject& json, const RunSummary& s)
{
    json.setProperty ("plugin", s.pluginName);
    json.setProperty ("host", s.hosted ? "vst3" : "in-process");
    // Optional keys are left out when they don't apply, so a reader must test for their presence
    // rather than for an empty string.
    if (s.hosted)
        json.setProperty ("pluginPath", s.bundle.getFullPathName());
    if (s.usesInput)
        json.setProperty ("input", s.usesDemo ? juce::String ("demo") : s.files.input.getFullPathName());
    if (s.files.output != juce::File())
        json.setProperty ("output", s.files.output.getFullPathName());
    if (s.usesInput)
    {
        json.setProperty ("sampleRate", s.sampleRate);
        json.setProperty ("channels", s.inputChannels);
        json.setProperty ("seconds", roundTo (s.inputSeconds, 4));
    }
}

// The figures of the render pass.
void addRenderJson (juce::DynamicObject& json, const RunSummary& s, const RenderOptions& options)
{
    const auto& report = s.render.report;
    json.setProperty ("inputBus", report.monoLayout ? "mono" : "stereo");
    json.setProperty ("outputChannels", 2);
    json.setProperty ("blockSize", options.blockSize);
    json.setProperty ("bpm", options.bpm);
    if (! options.midiPath.empty())
    {
        json.setProperty ("midiEvents", s.midiEvents);
        json.setProperty ("midiNotes", s.midiNotes);
    }
    // Without a pitch output the two counts are omitted, which keeps "not requested" distinct from
    // "no frames found".
    if (s.files.wantsPitchFrames())
    {
        json.setProperty ("pitchFrames", (int) s.render.pitchFrames.size());
        json.setProperty ("voicedPitchFrames", voicedFrames (s));
    }
    // This is the latency read after preparing. A different value at the end of the render shows
    // up only in the stderr warning.
    json.setProperty ("latencySamples", report.latencySamples);
    json.setProperty ("tailSeconds", roundTo (report.tailSeconds, 4));
    json.setProperty ("compensated", options.compensate);
    json.setProperty ("inputPeakDb", peakDb (report.inputPeak));
    json.setProperty ("outputPeakDb", peakDb (report.outputPeak));
    json.setProperty ("outputSeconds", roundTo ((double) report.outputSamples / s.sampleRate, 4));
    json.setProperty ("outputSamples", report.outputSamples);
    json.setProperty ("cpuSeconds", roundTo (report.cpuSeconds, 4));
    json.setProperty ("wallSeconds", roundTo (s.render.wallSeconds, 4));
    json.setProperty ("realtimeFactor", roundTo (realtimeFactor (s), 2));
    json.setProperty ("nonFiniteSamples", report.nonFiniteSamples);
}

juce::var assistantJson (const InputAnalysis& analysis)
{
    auto* assistant = new juce::DynamicObject();
    // DynamicObject is reference counted, so the var takes ownership at once and the raw pointer
    // serves only to set properties. The object lives as long as some var refers to it.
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
        // The var made here becomes the owner of entry. Entries are keyed by id, so a repeated id
        // would replace the earlier entry.
        changes->setProperty (c.id, juce::var (entry));
    }
    assistant->setProperty ("changes", keepChanges);
    return keepAssistant;
}

juce::var changedParametersJson (const std::vector<ChangedParameter>& changedParameters)
{
    // An empty list still gives an empty object, so the changedParameters key is present in every
    // JSON summary.
    auto* changed = new juce::DynamicObject();
    const juce::var keep (changed);
    for (const auto& c : changedParameters)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", roundTo (c.value, 6));
        entry->setProperty ("text", c.text);
        changed->setProperty (c.id, juce::var (entry));
    }
    return keep;
}

// The analysis, the saved files and the settings the plug-in ended with.
void addResultsJson (juce::DynamicObject& json, const RunSummary& s)
{
    if (s.analysis.keyLearned)
        json.setProperty ("keyLearning", s.analysis.keyMessage);
    // Tests whether the assistant ran, not whether it changed something: a run without changes
    // still reports its summary and an empty changes object.
    if (s.analysis.assisted)
        json.setProperty ("assistant", assistantJson (s.analysis));
    if (s.files.saveState != juce::File())
        json.setProperty ("stateFile", s.files.saveState.getFullPathName());
    if (s.savedPresetFile != juce::File())
        json.setProperty ("presetFile", s.savedPresetFile.getFullPathName());
    json.setProperty ("preset", s.presetName);
    json.setProperty ("changedParameters", changedParametersJson (s.changedParameters));
}

void printSummaryJson (const RunSummary& s, const RenderOptions& options)
{
    auto* json = new juce::DynamicObject();
    const juce::var keep (json);
    addSourceJson (*json, s);
    // Without a render pass the report holds only its defaults, and printing those zeros would
    // look like measured figures.
    if (s.rendered)
        addRenderJson (*json, s, options);
    addResultsJson (*json, s);
    // false spreads the JSON over several lines, and 6 caps the decimals, matching the finest
    // rounding used for the values above.
    std::cout << juce::JSON::toString (keep, false, 6).toStdString() << std::endl;
}

void printAnalysisText (const InputAnalysis& analysis)
{
    if (analysis.assisted)
    {
        // An empty summary is how the text path recognises that the assistant heard no vocal.
        const juce::String assistantLine = analysis.assistantSummary.isNotEmpty() ? "Assistant: " + analysis.assistantSummary
                                                                                   : juce::String ("Assistant: no vocal heard, nothing changed");
        std::printf ("%s\n", assistantLine.toRawUTF8());
        for (const auto& c : analysis.assistantChanges)
            std::printf ("  %s: %s -> %s\n", c.id.toRawUTF8(), c.fromText.toRawUTF8(), c.toText.toRawUTF8());
    }
    if (analysis.keyLearned)
        std::printf ("%s\n", analysis.keyMessage.toRawUTF8());
}

void printFilesText (const RunSummary& s, const RenderOptions& options)
{
    const auto& report = s.render.report;
    if (s.files.output != juce::File())
        std::printf ("wrote %s: %.2f s at %g Hz, latency %d samples (%s), peak %.1f dBFS, %.1fx real time\n",
                     s.files.output.getFullPathName().toRawUTF8(), (double) report.outputSamples / s.sampleRate, s.sampleRate,
                     report.latencySamples, options.compensate ? "compensated" : "not compensated",
                     peakDb (report.outputPeak), realtimeFactor (s));
    // Both files report the same counts because they share one list of frames; a file that wasn't
    // requested is skipped.
    for (const auto& file : { s.files.pitchCsv, s.files.pitchPlot })
        if (file != juce::File())
            std::printf ("wrote %s: %d pitch frames, %d voiced\n", file.getFullPathName().toRawUTF8(),
                         (int) s.render.pitchFrames.size(), voicedFrames (s));
    if (s.files.saveState != juce::File())
        std::printf ("wrote the plug-in state to %s\n", s.files.saveState.getFullPathName().toRawUTF8());
    // The name is trimmed for display. The temporary strings behind the raw pointers live until
    // the printf call has finished.
    if (s.savedPresetFile != juce::File())
        std::printf ("saved the preset \"%s\" as %s\n", fromUtf8 (options.savePresetName).trim().toRawUTF8(),
                     s.savedPresetFile.getFullPathName().toRawUTF8());
}

} // namespace

int printError (const juce::String& message)
{
    // The fixed return value lets a caller report and leave in one statement, as main does with
    // return printError (...).
    std::cerr << "merrow-render: " << message.toStdString() << std::endl;
    return 1;
}

void printInProcessNote (const char* option)
{
    std::cerr << "merrow-render: note: " << option
              << " reads the linked processor, so this render runs in-process instead of through the VST3 bundle" << std::endl;
}

void printRenderWarnings (const RenderReport& report)
{
    // Only the values at the start and the end are compared, so a latency that changed and came
    // back gives no warning.
    if (report.finalLatencySamples != report.latencySamples)
        std::cerr << "merrow-render: warning: the plug-in's latency changed from " << report.latencySamples << " to "
                  << report.finalLatencySamples << " samples during the render" << std::endl;
    if (report.nonFiniteSamples > 0)
        std::cerr << "merrow-render: warning: the plug-in produced " << report.nonFiniteSamples
                  << " non-finite samples (written as 0)" << std::endl;
}

void printSummary (const RunSummary& summary, const RenderOptions& options)
{
    if (options.json)
    {
        printSummaryJson (summary, options);
        // Returning here keeps text lines from following the JSON object on stdout.
        return;
    }
    printAnalysisText (summary.analysis);
    printFilesText (summary, options);
}

} // namespace merw
