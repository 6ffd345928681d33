#include "plugin/MerrowProcessor.h"

#include "plugin/Assistant.h"
#include "pitch/HeldNotes.h"
#include "plugin/ParameterSet.h"
#include "plugin/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace merw
{

MerrowProcessor::MerrowProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "ZQMerrow", createParameterLayout())
{
    parameterValues = lookUpParameterValues (parameters);
    parameters.addParameterListener ("mode", this);
}

MerrowProcessor::~MerrowProcessor()
{
    cancelPendingUpdate();
    parameters.removeParameterListener ("mode", this);
}

bool MerrowProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo (in) && monoOrStereo (out) && in.size() <= out.size();
}

//==============================================================================
void MerrowProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock lock (prepareLock);
    currentSampleRate = sampleRate;
    maxSubBlock = std::max (32, samplesPerBlock);
    prepareEngine();
}

void MerrowProcessor::prepareEngine()
{
    // The host's prepareToPlay and the mode re-prepare can come from different
    // threads (JUCE's Linux VST3 wrapper runs its own message thread).
    const juce::ScopedLock lock (prepareLock);
    if (currentSampleRate <= 0.0)
        return;

    const bool tracking = parameters.getRawParameterValue ("mode")->load() > 0.5f;
    fillEngineSettings (parameterValues, settings);
    settings.order = decodeChainOrder (chainOrderCode.load());
    settings.mode = tracking;
    engine.updateSettings (settings);
    engine.prepare (currentSampleRate, maxSubBlock, tracking);

    activeTrackingMode = tracking;
    preparedSampleRate = currentSampleRate;
    if (engine.latencySamples() != getLatencySamples())
        setLatencySamples (engine.latencySamples());
}

void MerrowProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "mode")
        triggerAsyncUpdate();
}

void MerrowProcessor::handleAsyncUpdate()
{
    const bool tracking = parameters.getRawParameterValue ("mode")->load() > 0.5f;
    if (activeTrackingMode.load() == tracking || currentSampleRate <= 0.0)
        return;

    suspendProcessing (true);
    prepareEngine();
    suspendProcessing (false);
}

//==============================================================================
void MerrowProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    if (numIn == 1 && numOut > 1)
    {
        if (n > 0)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
    }
    else
    {
        for (int ch = numIn; ch < numOut; ++ch)
            buffer.clear (ch, 0, n);
    }

    handleMidi (midi);

    // Assistant handshake: 1 keeps the capture running, 2 asks the audio thread to stop it.
    const int32_t assistant = assistantState.load();
    if (assistant == 1)
        engine.setCapture (true);
    else if (assistant == 2)
    {
        engine.setCapture (false);
        assistantState = 3;
    }
    else if (assistant == 0)
    {
        // A finish whose wait ran out (no audio running) leaves the state idle with the
        // capture still on; stop it so the next start begins from empty statistics.
        engine.setCapture (false);
    }

    const bool learning = learningKey.load();
    engine.pitchEngine.collectNoteClasses = learning || assistant == 1;
    if (learning != learningKeySeen.load())
    {
        if (learning)
            engine.pitchEngine.noteClassTotals = {};
        learningKeySeen = learning;
    }

    fillEngineSettings (parameterValues, settings);
    settings.mode = activeTrackingMode.load();
    settings.order = decodeChainOrder (chainOrderCode.load());
    updateHostTempo();
    engine.updateSettings (settings);

    const int numChannels = std::min (numOut, 2);
    if (numChannels > 0)
    {
        for (int pos = 0; pos < n; pos += maxSubBlock)
        {
            const int k = std::min (n - pos, maxSubBlock);
            float* channels[2] = { buffer.getWritePointer (0, pos),
                                   buffer.getWritePointer (numChannels > 1 ? 1 : 0, pos) };
            engine.process (channels, numChannels, k, &pitchListener);
            analysisFifo.write (engine.getAnalysisOut(), k);
        }
    }

    if (assistant == 1)
        captureSeconds = (double) engine.captureStats.capturedSamples / std::max (currentSampleRate, 1.0);

    publishMeters();
    midi.clear();
}

void MerrowProcessor::handleMidi (const juce::MidiBuffer& midi)
{
    // Positions are ignored: the whole block sees the set left by its last event.
    for (const auto event : midi)
        applyMidiMessage (engine.pitchEngine.heldNotes, event.data, event.numBytes);
}

void MerrowProcessor::updateHostTempo()
{
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
                settings.hostBpm = *bpm;
}

void MerrowProcessor::publishMeters()
{
    const auto& m = engine.meters;
    meterBlock.inputPeakHold = std::max (meterBlock.inputPeakHold.load(), m.inputPeak);
    meterBlock.outputPeakHold = std::max (meterBlock.outputPeakHold.load(), m.outputPeak);
    meterBlock.gateReduction = m.gateReduction;
    meterBlock.levelGain = m.levelGain;
    meterBlock.deessReduction = m.deessReduction;
    meterBlock.compReduction = m.compReduction;
    meterBlock.limiterReduction = m.limiterReduction;
    meterBlock.breathActive = m.breathActive;
    for (size_t i = 0; i < m.sculptBands.size(); ++i)
        meterBlock.sculptBands[i] = m.sculptBands[i];
}

void MerrowProcessor::Listener::onPitchFrame (const PitchFrame& frame)
{
    processor.pitchFifo.write (&frame, 1);
    processor.meterBlock.lastVoiced = frame.voiced;
    if (frame.voiced)
    {
        processor.meterBlock.lastSungNote = frame.sungNote;
        processor.meterBlock.lastTunedNote = frame.tunedNote;
    }
}

//==============================================================================
juce::AudioProcessorEditor* MerrowProcessor::createEditor()
{
    // The generic editor serves until the designed window exists.
    return new juce::GenericAudioProcessorEditor (*this);
}

int MerrowProcessor::getNumPrograms() { return numFactoryPresets; }

void MerrowProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    const auto& preset = factoryPresets()[(size_t) index];
    currentProgram = index;
    presetName = preset.name;

    // Every parameter back to its default first: a preset names only what it changes.
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (const auto& value : preset.values)
        if (auto* parameter = parameters.getParameter (value.parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value.value));

    setChainOrder (preset.order.isNotEmpty() ? chainOrderFromString (preset.order.toStdString()) : defaultChainOrder);
}

const juce::String MerrowProcessor::getProgramName (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return {};
    return factoryPresets()[(size_t) index].name;
}

//==============================================================================
void MerrowProcessor::setParameterValue (const juce::String& paramID, float value)
{
    if (auto* parameter = parameters.getParameter (paramID))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

void MerrowProcessor::setChainOrder (const ChainOrder& order)
{
    chainOrderCode = encodeChainOrder (order);
    parameters.state.setProperty ("order", juce::String (chainOrderToString (order)), nullptr);
}

void MerrowProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("order", juce::String (chainOrderToString (getChainOrder())), nullptr);
    state.setProperty ("program", currentProgram, nullptr);
    state.setProperty ("presetName", presetName, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MerrowProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a well-formed chunk of this plug-in changes nothing.
    const auto xml = readStateChunk (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto newState = stateTreeFromXml (*xml);
    currentProgram = storedProgram (newState);
    presetName = newState.getProperty ("presetName", "Default").toString();
    restoreState (newState);
}

void MerrowProcessor::restoreState (const juce::ValueTree& newState)
{
    parameters.replaceState (newState);
    setChainOrder (chainOrderFromString (newState.getProperty ("order").toString().toStdString()));
}

//==============================================================================
juce::File MerrowProcessor::presetFolder() const
{
    return presetFolderOverride != juce::File() ? presetFolderOverride : defaultPresetFolder();
}

bool MerrowProcessor::saveUserPreset (const juce::String& name)
{
    const auto trimmed = name.trim();
    const auto fileName = presetFileName (trimmed);
    if (fileName.isEmpty())
        return false;

    const auto folder = presetFolder();
    if (! folder.createDirectory())
        return false;

    const auto file = folder.getChildFile (fileName + presetFileExtension);
    if (file.getParentDirectory() != folder || file.isDirectory())
        return false;

    auto state = parameters.copyState();
    state.setProperty ("order", juce::String (chainOrderToString (getChainOrder())), nullptr);
    state.setProperty ("presetName", trimmed, nullptr);
    const auto xml = state.createXml();
    // The text goes to a temporary file in the folder that then replaces the target,
    // so a failed write leaves any earlier preset of that name intact.
    if (xml == nullptr || ! xml->writeTo (file))
        return false;

    presetName = trimmed;
    return true;
}

bool MerrowProcessor::loadPresetFile (const juce::File& file)
{
    const auto xml = readPresetFile (file);
    if (xml == nullptr)
        return false;

    const auto newState = stateTreeFromXml (*xml);
    restoreState (newState);
    presetName = newState.hasProperty ("presetName") ? newState.getProperty ("presetName").toString()
                                                     : file.getFileNameWithoutExtension();
    currentProgram = -1;
    return true;
}

//==============================================================================
namespace
{
// The only wait in the plug-in: 5 ms sleeps, at most 40, until the audio thread
// has acknowledged; gives up when no audio is running.
template <typename Condition>
void waitForAudioThread (Condition acknowledged)
{
    for (int i = 0; i < 40 && ! acknowledged(); ++i)
        juce::Thread::sleep (5);
}
} // namespace

void MerrowProcessor::startKeyLearning()
{
    learningKey = true;
}

juce::String MerrowProcessor::finishKeyLearning()
{
    learningKey = false;
    waitForAudioThread ([this] { return ! learningKeySeen.load(); });
    learningKeySeen = false;

    const auto result = detectKey (engine.pitchEngine.noteClassTotals);
    if (result.weight >= minimumKeyWeight)
        applyKeyResult (result);
    return keyDetectionMessage (result);
}

void MerrowProcessor::applyKeyResult (const KeyResult& result)
{
    lastKeyResult = result;
    setParameterValue ("tuneKey", (float) result.key);
    setParameterValue ("tuneScale", result.minor ? 2.0f : 1.0f);
}

void MerrowProcessor::startAssistant()
{
    captureSeconds = 0.0;
    assistantState = 1;
}

juce::String MerrowProcessor::finishAssistant()
{
    if (assistantState.load() != 1)
        return {};

    assistantState = 2;
    waitForAudioThread ([this] { return assistantState.load() == 3; });
    assistantState = 0;

    const auto result = deriveAssistantSettings (engine.captureStats, engine.pitchEngine.noteClassTotals);
    for (const auto& change : result.changes)
        setParameterValue (change.parameterId, change.value);
    if (result.keyFound)
        lastKeyResult = result.key;
    return juce::String (result.summary);
}

} // namespace merw

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new merw::MerrowProcessor();
}
