#pragma once

// What the tool prints: errors, notes and warnings on stderr, and the summary
// of a run on stdout, as text or as one JSON object.

#include "PluginHost.h"
#include "RenderFiles.h"
#include "RenderOptions.h"
#include "RenderPasses.h"

#include <vector>

namespace merw
{

// Prints "merrow-render: message" on stderr and returns the exit code of a failure.
int printError (const juce::String& message);

// Says on stderr that option moved the render from the bundle to the linked processor.
void printInProcessNote (const char* option);

// Everything the summary of a run reports.
struct RunSummary
{
    juce::String pluginName;
    bool hosted = false;
    juce::File bundle;                  // the loaded bundle when hosted
    juce::String presetName;
    std::vector<ChangedParameter> changedParameters;

    bool usesInput = false;
    bool rendered = false;              // the input went through the render pass
    bool usesDemo = false;
    double sampleRate = 48000.0;
    int inputChannels = 0;
    double inputSeconds = 0.0;
    int midiEvents = 0;
    int midiNotes = 0;

    RenderOutcome render;
    InputAnalysis analysis;
    RenderFiles files;
    juce::File savedPresetFile;         // juce::File() when no preset was saved
};

// Warnings about the render (a latency change, non-finite samples), on stderr.
void printRenderWarnings (const RenderReport& report);

// The summary on stdout, as JSON with --json.
void printSummary (const RunSummary& summary, const RenderOptions& options);

} // namespace merw
