#pragma once

// The files one run of the tool reads and writes, named on the command line
// relative to the working folder, and the checks made on them before any work
// is done, so that a mistake on the command line leaves no file behind.

#include "RenderOptions.h"

#include <juce_core/juce_core.h>

#include <string>

namespace merw
{

// A command-line path relative to the working folder; juce::File() for an empty path.
juce::File fileOf (const std::string& path);

// Every file of a run; juce::File() for one not asked for.
struct RenderFiles
{
    juce::File input;
    juce::File output;
    juce::File demoOut;
    juce::File pitchCsv;
    juce::File pitchPlot;
    juce::File saveState;
    juce::File loadState;
    juce::File loadPreset;
    juce::File midi;

    bool wantsPitchFrames() const { return pitchCsv != juce::File() || pitchPlot != juce::File(); }
};

RenderFiles resolveFiles (const RenderOptions& options);

// Checks the files to be written: none overwrites the input, no two are the
// same, each can be created, and a preset name gives a file name. The WAV
// output is checked when it is opened.
juce::Result checkFilesToWrite (const RenderFiles& files, const RenderOptions& options);

// Reads a state file before the plug-in is loaded, so a wrong file fails fast.
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& state);

} // namespace merw
