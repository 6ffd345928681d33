/*
 * Carries a plug-in through the start and end of a run, as the options ask. loadPlugin chooses
 * between the linked processor and a VST3 bundle, applyStartSettings layers the starting settings
 * onto it, and saveEndState writes out what it holds afterwards. The PluginHost passed in links
 * these calls, so loading has to come first. A failing step returns its juce::Result at once and
 * the steps after it are skipped.
 */
#include "HostSetup.h"

#include "OutputFiles.h"
#include "ParameterValues.h"
#include "plugin/Presets.h"

namespace merw
{
namespace
{

// The bundle the user named, or the one built next to the tool.
juce::Result findBundle (const RenderOptions& options, juce::File& bundle)
{
    // A path given by the user is taken without a check that it exists; a wrong one can only show
    // up when the host loads it.
    if (! options.pluginPath.empty())
    {
        bundle = fileOf (options.pluginPath);
        return juce::Result::ok();
    }
    juce::StringArray searched;
    bundle = findDefaultBundle (&searched);
    // An empty File means the search found nothing. With four places searched, the message names
    // the first and counts the other 3.
    if (bundle == juce::File())
        return juce::Result::fail ("no ZQ-Merrow.vst3 bundle found next to the tool (looked in " + searched[0]
                                   + " and " + juce::String (searched.size() - 1)
                                   + " other places); build the ZQMerrow_VST3 target, pass --plugin PATH or use --in-process");
    return juce::Result::ok();
}

bool changesStartSettings (const RenderOptions& options)
{
    return ! options.preset.empty() || ! options.settings.empty() || ! options.loadStatePath.empty()
           || ! options.loadPresetPath.empty();
}

} // namespace

juce::File presetFolderFor (const RenderOptions& options)
{
    return options.presetFolder.empty() ? defaultPresetFolder() : fileOf (options.presetFolder);
}

// The tests run in a fixed order, so with both --assist and --learn-key given the answer is
// --learn-key. The results are string literals and stay valid after the options are gone.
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

juce::Result loadPlugin (PluginHost& host, const RenderOptions& options, bool inProcess, double sampleRate)
{
    if (inProcess)
        return host.loadInProcess();

    juce::File bundle;
    if (auto result = findBundle (options, bundle); result.failed())
        return result;
    return host.loadBundle (bundle, sampleRate, options.blockSize);
}

juce::Result applyStartSettings (PluginHost& host, const RenderOptions& options, const RenderFiles& files,
                                 const juce::MemoryBlock& loadedState)
{
    // linkedProcessor() is null when there is no linked processor, and the folder option is then
    // not applied here.
    if (auto* merrow = host.linkedProcessor(); merrow != nullptr && ! options.presetFolder.empty())
        merrow->setPresetFolderOverride (presetFolderFor (options));

    // Whole states come first and single values last, so a --set value survives a state, program
    // or preset that holds the same parameter. In the reverse order the load would overwrite it.
    if (! options.loadStatePath.empty())
        if (auto result = host.setState (loadedState); result.failed())
            return juce::Result::fail ("state file '" + files.loadState.getFullPathName() + "' is " + result.getErrorMessage());

    if (! options.preset.empty())
        if (auto result = host.selectProgram (fromUtf8 (options.preset)); result.failed())
            return result;

    if (! options.loadPresetPath.empty())
        if (auto result = host.loadPresetFile (files.loadPreset); result.failed())
            return result;

    for (const auto& setting : options.settings)
        if (auto result = host.applySetting (setting); result.failed())
            return result;

    if (host.isHosted())
    {
        host.pushValuesToHostedInstance();
        // The plug-in handles parameter-change notifications (a change of mode
        // among them) on its own message thread; let them pass before preparing it.
        if (changesStartSettings (options))
            juce::Thread::sleep (100);
    }
    return juce::Result::ok();
}

// savedPresetFile is assigned only after the preset was saved; otherwise it keeps the caller's
// value, so pass in an empty File. The state is written first and stays on disk if saving the
// preset then fails.
juce::Result saveEndState (PluginHost& host, const RenderOptions& options, const RenderFiles& files, juce::File& savedPresetFile)
{
    if (files.saveState != juce::File())
    {
        juce::MemoryBlock chunk;
        if (auto result = host.getState (chunk); result.failed())
            return result;
        if (auto result = writeWholeFile (files.saveState, chunk.getData(), chunk.getSize()); result.failed())
            return result;
    }
    if (! options.savePresetName.empty())
    {
        const auto name = fromUtf8 (options.savePresetName);
        if (auto result = host.saveUserPreset (name); result.failed())
            return result;
        savedPresetFile = host.linkedProcessor()->presetFolder().getChildFile (presetFileName (name) + presetFileExtension);
    }
    return juce::Result::ok();
}

} // namespace merw
