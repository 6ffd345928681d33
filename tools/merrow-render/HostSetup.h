#pragma once

// Setting up the plug-in for a run: which processor renders, loading it, the
// settings it starts with, and what is saved from it at the end.

#include "PluginHost.h"
#include "RenderFiles.h"
#include "RenderOptions.h"

namespace merw
{

// The folder of user presets: --preset-folder or the plug-in's own.
juce::File presetFolderFor (const RenderOptions& options);

// The first option given that needs the linked processor, or nullptr: pitch
// frames, key learning and the assistant are not part of the VST3 interface.
const char* optionNeedingLinkedProcessor (const RenderOptions& options);

// Loads the plug-in the render uses: the bundle, or the linked processor.
juce::Result loadPlugin (PluginHost& host, const RenderOptions& options, bool inProcess, double sampleRate);

// Applies, in this order, the state file (read into loadedState), the program,
// the user preset file and the --set values, and hands them to a hosted
// instance. Before the plug-in is prepared.
juce::Result applyStartSettings (PluginHost& host, const RenderOptions& options, const RenderFiles& files,
                                 const juce::MemoryBlock& loadedState);

// Saves what the plug-in holds at the end, settings and analysis results and
// all: the state file and the user preset asked for. savedPresetFile is the
// preset's file, or juce::File() when none was asked for.
juce::Result saveEndState (PluginHost& host, const RenderOptions& options, const RenderFiles& files, juce::File& savedPresetFile);

} // namespace merw
