#pragma once

// The object the host talks to: buses, parameters, the per-block settings
// snapshot, the engine driven in bounded sub-blocks, and what the editor reads.

#include "EngineSettings.h"
#include "VoiceEngine.h"
#include "common/LatencyBypass.h"
#include "common/SilentRightJoin.h"
#include "plugin/EditorQueues.h"
#include "plugin/KeyDetection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace merw
{

class MerrowProcessor : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::AsyncUpdater
{
public:
    MerrowProcessor();
    ~MerrowProcessor() override;

    const juce::String getName() const override { return "ZQ-Merrow"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    // Host thread, not while processing: forgets held MIDI notes (the host stopped processing).
    void reset() override;
    // Before a successful prepare (or after one at a rate of 0) both output silence.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // The input delayed by the reported latency, crossfaded in and out in about 15 ms.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Message thread. Sets a parameter in its own units as one host gesture; unknown IDs change nothing.
    void setParameterValue (const juce::String& paramID, float value);
    // Message thread. Stores the order for the audio thread and in the state tree.
    void setChainOrder (const ChainOrder& order);
    ChainOrder getChainOrder() const { return decodeChainOrder (chainOrderCode.load()); }

    // Prepares the engine for the current rate, sub-block length and mode; reports the latency.
    void prepareEngine();

    // Audio thread. Turns the block's note messages into the pitch engine's held-note set.
    void handleMidi (const juce::MidiBuffer& midi);

    // User preset files, message thread. The folder is not created until a save.
    juce::File presetFolder() const;
    // Writes the current state as "<legal name>.merw" into presetFolder(); false when nothing was written.
    bool saveUserPreset (const juce::String& name);
    // Restores a preset file; false, changing nothing, when it is not a preset of this plug-in.
    bool loadPresetFile (const juce::File& file);
    // Points presetFolder() somewhere else (tests, tools); an empty File restores the user's folder.
    void setPresetFolderOverride (const juce::File& folder) { presetFolderOverride = folder; }

    // "LEARN KEY", message thread. finish stops the collection (waiting at most about
    // 200 ms for the audio thread), sets the key when enough was sung, and returns the message.
    void startKeyLearning();
    juce::String finishKeyLearning();

    // "ASSIST", message thread. finish stops the capture (waiting at most about 200 ms),
    // writes the derived settings and returns the summary; empty when nothing was changed.
    void startAssistant();
    juce::String finishAssistant();

    PitchFifo pitchFifo;
    AnalysisFifo analysisFifo;
    MeterBlock meterBlock;
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<int32_t> chainOrderCode { encodeChainOrder (defaultChainOrder) };
    std::atomic<int32_t> assistantState { 0 }; // 0 idle, 1 capturing, 2 stop requested, 3 stopped
    std::atomic<double> captureSeconds { 0.0 };
    std::atomic<bool> learningKey { false };
    std::atomic<bool> learningKeySeen { false };
    KeyResult lastKeyResult; // message thread: the last successful key detection
    std::atomic<double> preparedSampleRate { 48000.0 };
    std::atomic<bool> activeTrackingMode { false };
    std::atomic<int> currentProgram { 0 }; // -1 after a user preset file was loaded
    // Set by the editor while it shows live pitch: the tracker then keeps running
    // even when nothing in the chain consumes its output.
    std::atomic<bool> livePitchShown { false };

    // Any thread but the audio thread.
    juce::String getPresetName() const;
    void setPresetName (const juce::String& name);

    // Read-only access for tests and tools.
    const VoiceEngine& getEngine() const { return engine; }
    // Tests only: hand-made capture statistics and note-class totals. Not while audio runs.
    VoiceEngine& getEngineForTesting() { return engine; }
    int getMaxSubBlock() const { return maxSubBlock; }

private:
    struct Listener : PitchListener
    {
        explicit Listener (MerrowProcessor& p) : processor (p) {}
        void onPitchFrame (const PitchFrame& frame) override;
        MerrowProcessor& processor;
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    // The host's tempo, or fallback when it tells none.
    double hostTempo (double fallback);
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);
    void runAssistantHandshake (int32_t assistant);
    void publishMeters (const EngineMeters& blockMaxima);
    // Program display of the host: a program or preset was applied.
    void notifyProgramChanged();
    // Makes the restored tree the parameter state and takes over its order.
    void restoreState (const juce::ValueTree& newState);
    // The parameter state with the current order, safe against setChainOrder on another thread.
    juce::ValueTree copyStateTree();
    void applyKeyResult (const KeyResult& result);

    ParameterValuePointers parameterValues {};
    ParameterChangeWatch parameterWatch;       // audio thread
    int32_t appliedOrderCode = -1;             // audio thread: the order in settings
    std::atomic<bool> settingsStale { true };  // a prepare rebuilt the engine
    VoiceEngine engine;
    LatencyBypass bypass;
    SilentRightJoin rightJoin;
    juce::AudioBuffer<float> dryScratch;
    std::atomic<bool> engineReady { false };
    std::atomic<bool> engineHasRun { false }; // some audio went through since the last prepare
    std::atomic<bool> heldNotesResetRequested { false };
    juce::SpinLock presetNameLock;
    juce::String presetName { "Default" };
    juce::CriticalSection stateTreeLock; // the "order" property against host threads copying the state
    EngineSettings settings;
    Listener pitchListener { *this };
    int maxSubBlock = 512;
    double currentSampleRate = 0.0;
    juce::CriticalSection prepareLock; // never taken on the audio thread
    juce::File presetFolderOverride;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MerrowProcessor)
};

} // namespace merw
