#pragma once

// The passes of the input through the plug-in: the analysis pass (key
// learning, the assistant) and the render that writes the output.

#include "MidiFileInput.h"
#include "PluginHost.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "pitch/PitchEngine.h"

#include <atomic>
#include <vector>

namespace merw
{

// A parameter the assistant changed.
struct AssistantChange
{
    juce::String id;
    juce::String fromText, toText;
    double value = 0.0;     // the new value in the parameter's own units
};

struct InputAnalysis
{
    bool keyLearned = false;
    juce::String keyMessage;
    bool assisted = false;
    juce::String assistantSummary;              // empty: nothing was changed
    std::vector<AssistantChange> assistantChanges;
};

// One pass over the whole input with key learning and/or the assistant
// listening, as a user presses the button, plays the vocal and presses again.
juce::Result analyseInput (PluginHost& host, RenderInput& input, const RenderOptions& options,
                           const std::atomic<bool>& cancelled, InputAnalysis& analysis);

// Where the render's results go besides its report.
struct RenderTargets
{
    juce::AudioFormatWriter* writer = nullptr;  // the output file, or nullptr
    const MidiFileInput* midi = nullptr;        // played into the plug-in, or nullptr
    bool collectPitch = false;                  // keep the pitch frames the processor publishes
    bool showProgress = false;                  // draw a progress bar on stderr
};

struct RenderOutcome
{
    RenderReport report;
    std::vector<PitchFrame> pitchFrames;
    double wallSeconds = 0.0;
};

// Prepares the plug-in and renders the whole input as the options say.
juce::Result renderInput (PluginHost& host, RenderInput& input, const RenderOptions& options, const RenderTargets& targets,
                          const std::atomic<bool>& cancelled, RenderOutcome& outcome);

} // namespace merw
