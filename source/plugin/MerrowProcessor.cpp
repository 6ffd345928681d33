#include "plugin/MerrowProcessor.h"

#include "plugin/EditorFactory.h"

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
    // Mono to stereo is not offered: a VST3 host that takes it (Ardour on a mono track)
    // may keep delivering two input channels, which JUCE's wrapper answers with a blank
    // buffer. Such hosts stay at stereo in and leave the right input silent, which the
    // processor joins to dual mono (SilentRightJoin).
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo (in) && in == out;
}

//==============================================================================
void MerrowProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock lock (prepareLock);
    engineReady = false;
    currentSampleRate = std::isfinite (sampleRate) ? sampleRate : 0.0;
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
    settingsStale = true;
    engineHasRun = false;
    bypass.prepare (currentSampleRate, engine.latencySamples());
    rightJoin.prepare (currentSampleRate);
    dryScratch.setSize (2, maxSubBlock);

    activeTrackingMode = tracking;
    preparedSampleRate = currentSampleRate;
    engineReady = true;
    if (engine.latencySamples() != getLatencySamples())
        setLatencySamples (engine.latencySamples());
}

void MerrowProcessor::reset()
{
    heldNotesResetRequested = true;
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
    process (buffer, midi, false);
}

void MerrowProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, true);
}

void MerrowProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    if (! engineReady.load())
    {
        buffer.clear();
        midi.clear();
        return;
    }

    if (numIn == 1 && numOut > 1)
    {
        if (n > 0)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
    }
    else if (numIn >= 2 && numOut >= 2)
        rightJoin.process (buffer.getReadPointer (0), buffer.getWritePointer (1), n);
    else
    {
        for (int ch = numIn; ch < numOut; ++ch)
            buffer.clear (ch, 0, n);
    }

    if (heldNotesResetRequested.exchange (false))
        engine.pitchEngine.heldNotes = {};
    handleMidi (midi);

    const int32_t assistant = assistantState.load();
    runAssistantHandshake (assistant);
    engine.setPitchDisplayed (livePitchShown.load());

    const bool learning = learningKey.load();
    engine.pitchEngine.collectNoteClasses = learning || assistant == 1;
    if (learning != learningKeySeen.load())
    {
        if (learning)
            engine.pitchEngine.noteClassTotals = {};
        learningKeySeen = learning;
    }

    // The snapshot and the stages' designs are redone only when a parameter, the
    // order, the mode or the tempo moved.
    const bool tracking = activeTrackingMode.load();
    const int32_t orderCode = chainOrderCode.load();
    const double bpm = hostTempo (settings.hostBpm);
    if (parameterWatch.changed (parameterValues) || settingsStale.exchange (false) || tracking != settings.mode
        || orderCode != appliedOrderCode || bpm != settings.hostBpm)
    {
        fillEngineSettings (parameterValues, settings);
        settings.mode = tracking;
        settings.order = decodeChainOrder (orderCode);
        settings.hostBpm = bpm;
        appliedOrderCode = orderCode;
        engine.updateSettings (settings);
        // Settings that arrive between a prepare and the first block (a program or a
        // session state many hosts load only after preparing) start settled, as if
        // they had been there at the prepare, instead of gliding from the old values.
        if (! engineHasRun.load())
            engine.reset();
    }

    // Meters carry the block's maxima, whatever the sub-block split.
    EngineMeters blockMaxima;
    const int numChannels = std::min (numOut, 2);
    if (numChannels > 0)
    {
        for (int pos = 0; pos < n; pos += maxSubBlock)
        {
            const int k = std::min (n - pos, maxSubBlock);
            float* channels[2] = { buffer.getWritePointer (0, pos),
                                   buffer.getWritePointer (numChannels > 1 ? 1 : 0, pos) };
            float* dry[2] = { dryScratch.getWritePointer (0), dryScratch.getWritePointer (1) };
            bypass.pushInput (channels, numChannels, k, dry);
            engine.process (channels, numChannels, k, &pitchListener);
            bypass.blend (channels, dry, numChannels, k, bypassed);
            analysisFifo.write (engine.getAnalysisOut(), k);

            const auto& m = engine.meters;
            blockMaxima.inputPeak = std::max (blockMaxima.inputPeak, m.inputPeak);
            blockMaxima.outputPeak = std::max (blockMaxima.outputPeak, m.outputPeak);
            blockMaxima.gateReduction = std::max (blockMaxima.gateReduction, m.gateReduction);
            blockMaxima.deessReduction = std::max (blockMaxima.deessReduction, m.deessReduction);
            blockMaxima.compReduction = std::max (blockMaxima.compReduction, m.compReduction);
            blockMaxima.limiterReduction = std::max (blockMaxima.limiterReduction, m.limiterReduction);
            blockMaxima.breathActive = blockMaxima.breathActive || m.breathActive;
            blockMaxima.levelGain = m.levelGain;
            blockMaxima.sculptBands = m.sculptBands;
        }
    }

    if (n > 0)
        engineHasRun = true;

    if (assistant == 1)
        captureSeconds = (double) engine.captureStats.capturedSamples / std::max (currentSampleRate, 1.0);

    publishMeters (blockMaxima);
    midi.clear();
}

void MerrowProcessor::runAssistantHandshake (int32_t assistant)
{
    // 1 keeps the capture running, 2 asks the audio thread to stop it and acknowledge
    // with 3; only a pending 2 becomes 3, so a reset to 0 in between is never overwritten.
    if (assistant == 1)
        engine.setCapture (true);
    else if (assistant == 2)
    {
        engine.setCapture (false);
        int32_t expected = 2;
        assistantState.compare_exchange_strong (expected, 3);
    }
    else if (assistant == 0)
    {
        // A finish whose wait ran out (no audio running) leaves the state idle with the
        // capture still on; stop it so the next start begins from empty statistics.
        engine.setCapture (false);
    }
}

void MerrowProcessor::handleMidi (const juce::MidiBuffer& midi)
{
    // Positions are ignored: the whole block sees the set left by its last event.
    for (const auto event : midi)
        applyMidiMessage (engine.pitchEngine.heldNotes, event.data, event.numBytes);
}

double MerrowProcessor::hostTempo (double fallback)
{
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm())
                return *bpm;
    return fallback;
}

void MerrowProcessor::publishMeters (const EngineMeters& m)
{
    raisePeakHold (meterBlock.inputPeakHold, m.inputPeak);
    raisePeakHold (meterBlock.outputPeakHold, m.outputPeak);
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
    return createMerrowEditor (*this);
}

int MerrowProcessor::getNumPrograms() { return numFactoryPresets; }

void MerrowProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    const auto& preset = factoryPresets()[(size_t) index];
    currentProgram = index;
    setPresetName (preset.name);

    // Every parameter back to its default first: a preset names only what it changes.
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (const auto& value : preset.values)
        if (auto* parameter = parameters.getParameter (value.parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value.value));

    setChainOrder (preset.order.isNotEmpty() ? chainOrderFromString (preset.order.toStdString()) : defaultChainOrder);
    notifyProgramChanged();
}

void MerrowProcessor::notifyProgramChanged()
{
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

juce::String MerrowProcessor::getPresetName() const
{
    const juce::SpinLock::ScopedLockType lock (presetNameLock);
    return presetName;
}

void MerrowProcessor::setPresetName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (presetNameLock);
    presetName = name;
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
    const juce::ScopedLock lock (stateTreeLock);
    parameters.state.setProperty ("order", juce::String (chainOrderToString (order)), nullptr);
}

juce::ValueTree MerrowProcessor::copyStateTree()
{
    const juce::ScopedLock lock (stateTreeLock);
    auto state = parameters.copyState();
    // The tree keeps what a restored state held: entries without a value, or none for
    // a parameter. Each parameter is written with its current value, so a saved state
    // is complete and saving it again after loading gives the same bytes.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        auto entry = state.getChildWithProperty ("id", ranged->paramID);
        if (! entry.isValid())
        {
            entry = juce::ValueTree ("PARAM");
            entry.setProperty ("id", ranged->paramID, nullptr);
            state.appendChild (entry, nullptr);
        }
        entry.setProperty ("value", parameters.getRawParameterValue (ranged->paramID)->load(), nullptr);
    }
    // The root's own properties in one order, whatever order a loaded file had them in.
    for (const auto* name : { "order", "program", "presetName" })
        state.removeProperty (name, nullptr);
    state.setProperty ("order", juce::String (chainOrderToString (getChainOrder())), nullptr);
    return state;
}

void MerrowProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = copyStateTree();
    state.setProperty ("program", currentProgram.load(), nullptr);
    state.setProperty ("presetName", getPresetName(), nullptr);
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
    setPresetName (newState.getProperty ("presetName", "Default").toString());
    restoreState (newState);
}

void MerrowProcessor::restoreState (const juce::ValueTree& newState)
{
    {
        const juce::ScopedLock lock (stateTreeLock);
        parameters.replaceState (newState);
    }

    // The tree skips a parameter whose stored value equals its current rounded value,
    // which leaves a switch at whatever raw value a host set (0.37 reads as off but
    // answers 0.37). Every parameter is brought to exactly its stored value.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const float stored = ranged->convertTo0to1 (parameters.getRawParameterValue (ranged->paramID)->load());
        if (std::abs (ranged->getValue() - stored) > 1.0e-6f)
            ranged->setValueNotifyingHost (stored);
    }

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

    auto state = copyStateTree();
    state.setProperty ("presetName", trimmed, nullptr);
    const auto xml = state.createXml();
    // The text goes to a temporary file in the folder that then replaces the target,
    // so a failed write leaves any earlier preset of that name intact.
    if (xml == nullptr || ! xml->writeTo (file))
        return false;

    setPresetName (trimmed);
    return true;
}

bool MerrowProcessor::loadPresetFile (const juce::File& file)
{
    const auto xml = readPresetFile (file);
    if (xml == nullptr)
        return false;

    const auto newState = stateTreeFromXml (*xml);
    restoreState (newState);
    setPresetName (newState.hasProperty ("presetName") ? newState.getProperty ("presetName").toString()
                                                       : file.getFileNameWithoutExtension());
    currentProgram = -1;
    notifyProgramChanged();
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

    // The totals may still be written: by a block that has not seen the stop (no
    // acknowledgement), or by a running assistant capture that shares them. The
    // wrappers hold the callback lock around processing, so reading under it sees
    // no block in progress.
    KeyResult result;
    {
        const juce::ScopedLock lock (getCallbackLock());
        result = detectKey (engine.pitchEngine.noteClassTotals);
    }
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

    // As for key learning: under the callback lock no block is writing the statistics
    // (a block that missed the stop, or key learning sharing the note totals).
    AssistantResult result;
    {
        const juce::ScopedLock lock (getCallbackLock());
        assistantState = 0;
        result = deriveAssistantSettings (engine.captureStats, engine.pitchEngine.noteClassTotals);
    }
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
