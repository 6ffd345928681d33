/*
 * Runs a reference processor linked into the tool and, once a bundle is loaded, a hosted instance
 * beside it. Both loading calls start with createReference, because the parameter list it fills
 * serves ID lookup, settings and change reports afterwards. Parameter settings go to the reference
 * and reach the hosted instance through pushValuesToHostedInstance, while program and state
 * changes are applied to both at once. State travels between them as the plug-in's own chunk,
 * wrapped in the XML that the JUCE VST3 host keeps and unwrapped again on the way back.
 */
#include "PluginHost.h"

#include "ParameterValues.h"
#include "plugin/Presets.h"

#include <cmath>
#include <limits>

// createPluginFilter(), declared by juce_audio_processors, is defined in the
// plug-in's shared code.

#ifndef MERROW_RENDER_CONFIG
 #define MERROW_RENDER_CONFIG "Release"
#endif

namespace merw
{

PluginHost::PluginHost()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
}

PluginHost::~PluginHost()
{
    // The hosted instance must go before the module it came from is unloaded.
    hosted.reset();
    referenceProcessor.reset();
}

// One of the loading calls must have succeeded before this is used; until then there is no
// reference to fall back on.
juce::AudioProcessor& PluginHost::processor()
{
    if (hosted != nullptr)
        return *hosted;
    return *referenceProcessor;
}

juce::Result PluginHost::createReference()
{
    referenceProcessor.reset (createPluginFilter());
    if (referenceProcessor == nullptr)
        return juce::Result::fail ("the linked processor could not be created");

    // The processor owns these parameters, so pointers taken from an earlier one are void once it
    // is replaced and the list starts afresh.
    referenceParameters.clear();
    for (auto* p : referenceProcessor->getParameters())
    {
        // One parameter without a range or an ID fails the whole creation instead of being
        // skipped. A skipped one would shift the list, and its indices must equal the processor's
        // own for the comparison with the hosted instance.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || parameterId (*p).isEmpty())
            return juce::Result::fail ("parameter " + juce::String (p->getParameterIndex()) + " of the linked processor has no ID");
        referenceParameters.add (ranged);
    }
    return juce::Result::ok();
}

juce::Result PluginHost::loadInProcess()
{
    return createReference();
}

juce::Result PluginHost::loadBundle (const juce::File& bundleIn, double sampleRate, int blockSize)
{
    // The reference has to exist first: its name picks the type in the bundle and its parameters
    // are what the instance is checked against.
    if (auto result = createReference(); result.failed())
        return result;

    bundle = bundleIn;
    const auto path = bundle.getFullPathName();
    if (! bundle.exists())
        return juce::Result::fail ("plug-in bundle '" + path + "' does not exist");

    juce::VST3PluginFormat* vst3 = nullptr;
    for (int i = 0; i < formatManager.getNumFormats(); ++i)
        if (auto* f = dynamic_cast<juce::VST3PluginFormat*> (formatManager.getFormat (i)))
            vst3 = f;

    juce::OwnedArray<juce::PluginDescription> types;
    if (vst3 != nullptr)
        vst3->findAllTypesForFile (types, path);
    if (types.isEmpty())
        return juce::Result::fail ("cannot load plug-in '" + path + "' (not a loadable VST3 bundle)");

    // A bundle can hold several types. The one named like the reference wins; without such a name
    // the first is tried, and the parameter checks below decide whether it fits.
    const juce::PluginDescription* chosen = types.getFirst();
    for (auto* t : types)
        if (t->name == referenceProcessor->getName())
            chosen = t;

    juce::String error;
    // The instance is in place before its parameters are compared, so after a failed comparison
    // isHosted() is true all the same; callers must go by the result.
    hosted = formatManager.createPluginInstance (*chosen, sampleRate, blockSize, error);
    if (hosted == nullptr)
        return juce::Result::fail ("cannot load plug-in '" + path + "'" + (error.isNotEmpty() ? ": " + error : juce::String()));

    // The VST3 wrapper lists the processor's parameters in order and appends its
    // own (bypass, program); names must agree or the mapping would be wrong.
    const auto& hostedParameters = hosted->getParameters();
    // Extra parameters are accepted, missing ones are not: against 40 in the reference, 42 pass
    // and 39 fail. This also keeps index i within bounds in the loop below and in
    // pushValuesToHostedInstance.
    if (hostedParameters.size() < referenceParameters.size())
        return juce::Result::fail ("plug-in '" + path + "' has " + juce::String (hostedParameters.size())
                                   + " parameters, the linked processor " + juce::String (referenceParameters.size())
                                   + "; the bundle and this tool were not built from the same code");

    for (int i = 0; i < referenceParameters.size(); ++i)
    {
        const auto expected = referenceParameters[i]->getName (256);
        const auto found = hostedParameters[i]->getName (256);
        if (expected != found)
            return juce::Result::fail ("parameter " + juce::String (i) + " of plug-in '" + path + "' is '" + found
                                       + "', the linked processor's is '" + expected
                                       + "'; the bundle and this tool were not built from the same code");
    }

    return juce::Result::ok();
}

// IDs are compared exactly, case included. The parameter returned still belongs to the reference
// processor; null means that no ID matched.
juce::RangedAudioParameter* PluginHost::findParameter (const juce::String& id) const
{
    for (auto* p : referenceParameters)
        if (parameterId (*p) == id)
            return p;
    return nullptr;
}

juce::StringArray PluginHost::programNames()
{
    juce::StringArray names;
    auto& source = (hosted != nullptr && hosted->getNumPrograms() > 0) ? processor() : reference();
    for (int i = 0; i < source.getNumPrograms(); ++i)
        names.add (source.getProgramName (i));
    if (names.isEmpty())
        names.add (reference().getProgramName (0));
    return names;
}

juce::Result PluginHost::selectProgram (const juce::String& nameOrIndex)
{
    const auto names = programNames();
    // Names are tried before numbers, so a program whose name is made of digits is still found by
    // name. With four programs and none named 3, the text 3 becomes index 3, the last valid one,
    // and 4 is refused; -1 is not all digits and ends as an unknown name.
    int index = names.indexOf (nameOrIndex.trim(), true);

    if (index < 0 && nameOrIndex.trim().containsOnly ("0123456789"))
    {
        index = nameOrIndex.trim().getIntValue();
        if (index >= names.size())
            return juce::Result::fail ("unknown preset index " + nameOrIndex + " (the plug-in has "
                                       + (names.size() == 1 ? juce::String ("one preset, index 0")
                                                            : juce::String (names.size()) + " presets, 0 to " + juce::String (names.size() - 1))
                                       + ")");
    }
    if (index < 0)
        return juce::Result::fail ("unknown preset '" + nameOrIndex + "' (presets: " + names.joinIntoString (", ") + ")");

    // Both sides switch together. A hosted instance without a program list is left as it is here
    // and needs pushValuesToHostedInstance to take over the new values.
    reference().setCurrentProgram (index);
    if (hosted != nullptr && hosted->getNumPrograms() > 0)
        hosted->setCurrentProgram (index);
    return juce::Result::ok();
}

juce::String PluginHost::currentProgramName()
{
    // After a preset file or a state the name is not a program's.
    if (auto* merrow = linkedProcessor())
        return merrow->getPresetName();
    return reference().getProgramName (reference().getCurrentProgram());
}

namespace
{

// The plug-in's own chunk at the start of a component state: magic, byte count
// and text; the VST3 wrapper may append data of its own after it.
juce::MemoryBlock leadingStateChunk (const juce::MemoryBlock& data)
{
    if (data.getSize() <= 8)
        return {};
    // The count covers the text after the 8 header bytes. In a state of 130 bytes with a count of
    // 100, the first 108 are kept and the 22 appended ones dropped; a count beyond the end is cut
    // to the data there is.
    const auto count = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data.getData(), 4));
    const auto size = std::min ((size_t) data.getSize(), (size_t) 8 + (size_t) count);
    return juce::MemoryBlock (data.getData(), size);
}

// A chunk as the JUCE VST3 host keeps a plug-in's state: the component's state in base64.
juce::MemoryBlock wrapForVst3Host (const juce::MemoryBlock& chunk)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (state, wrapped);
    return wrapped;
}

// The size comes first because the chunk readers take an int, and a larger block would reach them
// with a wrong length after the cast.
bool isStateOfThisPlugin (const juce::MemoryBlock& chunk)
{
    return chunk.getSize() < (size_t) std::numeric_limits<int>::max()
           && readStateChunk (chunk.getData(), (int) chunk.getSize()) != nullptr;
}

} // namespace

juce::Result PluginHost::getState (juce::MemoryBlock& chunk)
{
    // Emptied first, so that old contents of the caller's block cannot pass for the state when the
    // hosted instance yields none.
    chunk.reset();
    if (hosted == nullptr)
    {
        reference().getStateInformation (chunk);
        return chunk.getSize() > 0 ? juce::Result::ok() : juce::Result::fail ("the plug-in returned no state");
    }

    juce::MemoryBlock hostState;
    hosted->getStateInformation (hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* component = xml->getChildByName ("IComponent"))
        {
            juce::MemoryBlock componentState;
            // This is the encoding of juce::MemoryBlock, which differs from standard base64, so it
            // has to be paired with toBase64Encoding as in wrapForVst3Host.
            if (componentState.fromBase64Encoding (component->getAllSubText()))
                chunk = leadingStateChunk (componentState);
        }
    }
    if (! isStateOfThisPlugin (chunk))
        return juce::Result::fail ("the hosted plug-in returned no state of its own");
    return juce::Result::ok();
}

juce::Result PluginHost::setState (const juce::MemoryBlock& chunk)
{
    if (! isStateOfThisPlugin (chunk))
        return juce::Result::fail ("not a state of this plug-in");

    // The reference takes the bare chunk; the hosted instance needs it wrapped, since its host
    // code looks for XML with an IComponent element.
    reference().setStateInformation (chunk.getData(), (int) chunk.getSize());
    if (hosted != nullptr)
    {
        const auto wrapped = wrapForVst3Host (chunk);
        hosted->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }
    return juce::Result::ok();
}

juce::Result PluginHost::loadPresetFile (const juce::File& file)
{
    auto* merrow = linkedProcessor();
    if (merrow == nullptr || ! merrow->loadPresetFile (file))
        return juce::Result::fail ("'" + file.getFullPathName() + "' is not a ZQ-Merrow preset file");
    if (hosted == nullptr)
        return juce::Result::ok();

    // The preset has reached the reference alone so far. Its state is read back and sent through
    // setState, which restores the reference once more and brings the hosted instance along.
    juce::MemoryBlock chunk;
    reference().getStateInformation (chunk);
    return setState (chunk);
}

// The file is written from the reference's settings; changes made solely on the hosted instance
// would not be in it.
juce::Result PluginHost::saveUserPreset (const juce::String& name)
{
    auto* merrow = linkedProcessor();
    if (merrow == nullptr || ! merrow->saveUserPreset (name))
        return juce::Result::fail ("could not save the preset \"" + name.trim() + "\" in '"
                                   + (merrow != nullptr ? merrow->presetFolder().getFullPathName() : juce::String()) + "'");
    return juce::Result::ok();
}

juce::Result PluginHost::applySetting (const ParameterSetting& setting)
{
    const auto id = fromUtf8 (setting.id);
    auto* parameter = findParameter (id);
    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter ID '" + id + "' (see --list-params)");

    float normalised = 0.0f;
    if (auto result = parseParameterValue (*parameter, fromUtf8 (setting.value), normalised); result.failed())
        return result;

    // The hosted instance does not follow yet, so several settings can be applied in a row and
    // handed over with one pushValuesToHostedInstance.
    parameter->setValueNotifyingHost (normalised);
    return juce::Result::ok();
}

void PluginHost::pushValuesToHostedInstance()
{
    if (hosted == nullptr)
        return;

    const auto& hostedParameters = hosted->getParameters();
    // Equal indices mean equal parameters because loadBundle compared the names. The values are
    // normalised, so no units are converted, and the wrapper's own parameters beyond the
    // reference's list are not touched.
    for (int i = 0; i < referenceParameters.size(); ++i)
        hostedParameters[i]->setValueNotifyingHost (referenceParameters[i]->getValue());
}

std::vector<ChangedParameter> PluginHost::changedParameters() const
{
    std::vector<ChangedParameter> changed;
    for (auto* p : referenceParameters)
    {
        const float value = p->getValue();
        // The tolerance absorbs float rounding: 0.5000005 against a default of 0.5 counts as
        // unchanged, 0.501 is reported.
        if (std::abs (value - p->getDefaultValue()) > 1.0e-6f)
            changed.push_back ({ parameterId (*p), realValue (*p, value), p->getCurrentValueAsText() });
    }
    return changed;
}

juce::File findDefaultBundle (juce::StringArray* searched)
{
    const auto binFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto buildFolder = binFolder.getParentDirectory();

    // The first occurrence of a duplicate stays, so the tool's own configuration keeps its place
    // at the front and is not searched twice. An empty name would point at the artefact folder
    // itself.
    juce::StringArray configs { MERROW_RENDER_CONFIG, "Release", "RelWithDebInfo", "MinSizeRel", "Debug" };
    configs.removeDuplicates (false);
    configs.removeEmptyStrings();

    for (const auto& config : configs)
    {
        for (const auto* base : { "ZQMerrow_artefacts", "source/ZQMerrow_artefacts" })
        {
            const auto candidate = buildFolder.getChildFile (base).getChildFile (config).getChildFile ("VST3/ZQ-Merrow.vst3");
            // Noted before the test, so that after a failed search the list holds each path tried.
            if (searched != nullptr)
                searched->add (candidate.getFullPathName());
            if (candidate.isDirectory())
                return candidate;
        }
    }
    return {};
}

} // namespace merw
