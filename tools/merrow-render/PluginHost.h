#pragma once

// The plug-in as the render tool hosts it: either a VST3 instance loaded from
// its bundle as a DAW loads it, or the processor linked into the tool. The
// linked processor is always created too: it is the reference for the string
// IDs, ranges, texts and groups of the parameters, which a hosted VST3 instance
// does not carry. Message thread only.

#include "plugin/MerrowProcessor.h"
#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace merw
{

struct ChangedParameter
{
    juce::String id;
    double value = 0.0;     // in the parameter's own units
    juce::String text;      // as the plug-in shows it
};

class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Creates the reference processor and uses it for rendering.
    juce::Result loadInProcess();

    // Creates the reference processor, then loads the bundle and checks that its
    // parameters are the reference's, in the same order.
    juce::Result loadBundle (const juce::File& bundle, double sampleRate, int blockSize);

    bool isHosted() const { return hosted != nullptr; }

    // The processor that renders: the hosted instance or the reference.
    juce::AudioProcessor& processor();
    juce::AudioProcessor& reference() { return *referenceProcessor; }

    // The reference's parameters in host order.
    const juce::Array<juce::RangedAudioParameter*>& parameters() const { return referenceParameters; }
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;

    // Program names as the host lists them; a plug-in with a single program
    // offers no program list through VST3, so the reference's list stands in.
    juce::StringArray programNames();

    // Selects a host program by name (case-insensitive) or index.
    juce::Result selectProgram (const juce::String& nameOrIndex);
    juce::String currentProgramName();

    // Sets one parameter from its command-line text.
    juce::Result applySetting (const ParameterSetting& setting);

    // Hands every reference parameter value to the hosted instance, so the two
    // agree whatever the program change did on the plug-in's side.
    void pushValuesToHostedInstance();

    // Parameters whose value differs from their default, in host order.
    std::vector<ChangedParameter> changedParameters() const;

    // The plug-in's state chunk, as getStateInformation writes it and a DAW
    // stores it. Through the bundle it is the hosted instance's component
    // state, without the VST3 wrapper's own trailer, so files saved either way
    // are the same and load either way.
    juce::Result getState (juce::MemoryBlock& chunk);
    // Restores a chunk on the reference and on the hosted instance; fails,
    // changing nothing, for data that is not a state of this plug-in.
    juce::Result setState (const juce::MemoryBlock& chunk);

    // User preset files, through the linked processor; a loaded preset reaches
    // the hosted instance as a state.
    juce::Result loadPresetFile (const juce::File& file);
    juce::Result saveUserPreset (const juce::String& name);

    // The linked processor, for what only it offers (pitch frames, key
    // learning, the assistant, preset files).
    MerrowProcessor* linkedProcessor() { return dynamic_cast<MerrowProcessor*> (referenceProcessor.get()); }

    juce::File bundleFile() const { return bundle; }

private:
    juce::Result createReference();

    std::unique_ptr<juce::AudioProcessor> referenceProcessor;
    juce::Array<juce::RangedAudioParameter*> referenceParameters;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> hosted;
    juce::File bundle;
};

// The ZQ-Merrow.vst3 bundle built next to the tool, or a non-existent file
// when none is found. Looks in the plug-in's artefact folders relative to the
// executable's folder (build/bin), for the tool's own build configuration first.
juce::File findDefaultBundle (juce::StringArray* searched = nullptr);

} // namespace merw
