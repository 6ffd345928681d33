/*
 * Turns the paths of the options into files and vets the ones to be written. resolveFiles comes
 * first, since the checks work on its result, where an unset path is juce::File() and is passed
 * over. checkFilesToWrite looks for clashes between the targets, then at the targets one by one,
 * and stops at the first failure.
 */
#include "RenderFiles.h"

#include "OutputFiles.h"
#include "ParameterValues.h"
#include "plugin/Presets.h"

#include <utility>

namespace merw
{
namespace
{

// No output may replace the input or another output.
juce::Result checkTargetsDistinct (const RenderFiles& files)
{
    const std::pair<juce::File, const char*> targets[] { { files.output, "-o" }, { files.demoOut, "--demo-out" },
                                                        { files.pitchCsv, "--pitch-csv" }, { files.pitchPlot, "--pitch-plot" },
                                                        { files.saveState, "--save-state" } };
    for (size_t i = 0; i < std::size (targets); ++i)
    {
        // Unset targets all compare equal, so without this skip two options that were not given
        // would count as the same file.
        if (targets[i].first == juce::File())
            continue;
        // Without an input this compares with juce::File(), which no target that got past the skip
        // can equal.
        if (targets[i].first == files.input)
            return juce::Result::fail ("the output file would overwrite the input file '" + files.input.getFullPathName() + "'");
        // Looking back at earlier entries compares each pair once. If -o and --demo-out name one
        // file, the clash shows at i = 1, j = 0.
        for (size_t j = 0; j < i; ++j)
            if (targets[j].first == targets[i].first)
                return juce::Result::fail (juce::String (targets[j].second) + " and " + targets[i].second + " name the same file");
    }
    return juce::Result::ok();
}

} // namespace

juce::File fileOf (const std::string& path)
{
    return path.empty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (fromUtf8 (path));
}

RenderFiles resolveFiles (const RenderOptions& options)
{
    RenderFiles files;
    files.input = fileOf (options.inputPath);
    files.output = fileOf (options.outputPath);
    files.demoOut = fileOf (options.demoOutPath);
    files.pitchCsv = fileOf (options.pitchCsvPath);
    files.pitchPlot = fileOf (options.pitchPlotPath);
    files.saveState = fileOf (options.saveStatePath);
    files.loadState = fileOf (options.loadStatePath);
    files.loadPreset = fileOf (options.loadPresetPath);
    files.midi = fileOf (options.midiPath);
    return files;
}

juce::Result checkFilesToWrite (const RenderFiles& files, const RenderOptions& options)
{
    if (auto result = checkTargetsDistinct (files); result.failed())
        return result;
    if (files.pitchCsv != juce::File())
        if (auto result = checkOutputTarget (files.pitchCsv, nullptr, "pitch table"); result.failed())
            return result;
    if (files.pitchPlot != juce::File())
        if (auto result = checkOutputTarget (files.pitchPlot, "png", "pitch plot"); result.failed())
            return result;
    if (files.saveState != juce::File())
        if (auto result = checkOutputTarget (files.saveState, nullptr, "state file"); result.failed())
            return result;
    // A name can be given and still reduce to an empty file name; caught here, it costs no render.
    if (! options.savePresetName.empty() && presetFileName (fromUtf8 (options.savePresetName)).isEmpty())
        return juce::Result::fail ("the preset name '" + fromUtf8 (options.savePresetName) + "' leaves nothing to name a file with");
    return juce::Result::ok();
}

juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& state)
{
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
        return juce::Result::fail (file.isDirectory() ? "state '" + path + "' is a folder, not a state file"
                                                      : "state file '" + path + "' does not exist");
    // The size is tested before loading, so an oversized file is not read into memory.
    if (file.getSize() > maxPresetFileBytes || ! file.loadFileAsData (state))
        return juce::Result::fail ("state file '" + path + "' cannot be read");
    return juce::Result::ok();
}

} // namespace merw
