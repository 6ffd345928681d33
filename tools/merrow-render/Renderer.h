#pragma once

// Runs audio through a prepared-to-be processor block by block, as a DAW does
// for an offline bounce, and streams the result into a WAV writer.

#include "MidiFileInput.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace merw
{

// The audio to render: an audio file or samples in memory (the demo phrase).
class RenderInput
{
public:
    // Opens a WAV, AIFF or FLAC file; fails with a one-line message.
    juce::Result openFile (const juce::File& file);
    void useSamples (std::vector<float> monoSamples, double sampleRate);

    double getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return numChannels; }
    juce::int64 getLength() const { return length; }

    // Reads n samples from position pos into both channels of dest (a mono
    // input is copied to the second channel); positions past the end read as 0.
    void read (juce::AudioBuffer<float>& dest, juce::int64 pos, int n);

private:
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::vector<float> samples;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
};

struct RenderSettings
{
    int blockSize = 512;
    bool compensate = true;
    double bpm = 120.0;
    bool includeTail = true;    // with compensate: render the tail after the input
};

// The transport of an offline bounce: playing from the start of the input at a
// fixed tempo in 4/4, one block further on each call of advance. Render thread only.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    void start (double sampleRate, double bpm);
    void advance (int numSamples) { samplePosition += numSamples; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double sampleRate = 48000.0;
    double bpm = 120.0;
    juce::int64 samplePosition = 0;
};

struct RenderReport
{
    int inputChannels = 0;
    int latencySamples = 0;             // as reported after preparing; used for compensation
    int finalLatencySamples = 0;        // as reported at the end of the render
    double tailSeconds = 0.0;
    juce::int64 tailSamples = 0;
    juce::int64 processedSamples = 0;
    juce::int64 outputSamples = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    juce::int64 nonFiniteSamples = 0;   // replaced by 0 in the written file
    double cpuSeconds = 0.0;            // thread CPU time of the render loop (processing, input, output)
    bool monoLayout = false;            // the plug-in ran with a mono input bus
};

class Renderer
{
public:
    // Called with the fraction done, at most once per percent.
    std::function<void (double)> onProgress;
    // Set from elsewhere (a signal handler) to stop the render.
    const std::atomic<bool>* cancelled = nullptr;
    // MIDI events played into the plug-in at their sample positions, when set.
    const MidiFileInput* midiInput = nullptr;
    // Called after every processed block, on the render thread.
    std::function<void()> afterBlock;

    // Sets the bus layout for the input's channel count, switches the processor
    // to offline processing and prepares it. Parameters must be set before this,
    // since a change of processing mode re-prepares the plug-in.
    juce::Result prepare (juce::AudioProcessor& processor, const RenderInput& input, const RenderSettings& settings);

    // Processes the whole input (plus latency and tail when compensating) and
    // writes the stereo result when a writer is given; releases the processor's
    // resources at the end.
    juce::Result run (juce::AudioProcessor& processor, RenderInput& input, juce::AudioFormatWriter* writer);

    const RenderReport& report() const { return result; }

private:
    // Reads the input at pos into the processor's buffer and processes n samples.
    void processBlock (juce::AudioProcessor& processor, RenderInput& input, juce::int64 pos, int n);
    // Writes the part of the processed block at pos that belongs in the output:
    // all of it past the first skip samples of the render.
    juce::Result keepOutput (juce::int64 pos, int n, juce::int64 skip, juce::AudioFormatWriter* writer);
    // Calls onProgress when the percentage done has changed.
    void reportProgress (juce::int64 done, juce::int64 total);

    RenderSettings settings;
    RenderReport result;
    RenderPlayHead playHead;
    juce::AudioBuffer<float> buffer;        // as many channels as the processor's buses
    juce::AudioBuffer<float> inputBlock;    // the input, stereo
    juce::MidiBuffer midi;
    int lastPercent = -1;
};

} // namespace merw
