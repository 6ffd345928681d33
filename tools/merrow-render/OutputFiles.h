#pragma once

// Writing the tool's files so that a failure leaves nothing behind: each file
// goes to a temporary file in the target's folder and is renamed over the
// target only once it is complete.

#include "DemoSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace merw
{

// Checks that a file can be written at target before any work is done: the
// extension (when one is given), an existing folder, not a folder itself.
// what names the file in the message ("pitch table").
juce::Result checkOutputTarget (const juce::File& target, const char* extension, const char* what);

// Writes a whole file at once.
juce::Result writeWholeFile (const juce::File& target, const void* data, size_t size);

// A WAV file written block by block: 24-bit PCM, or 32-bit float for renders
// that are compared sample for sample.
class WavFileWriter
{
public:
    juce::Result open (const juce::File& target, double sampleRate, int channels, bool floatSamples);

    juce::AudioFormatWriter& get() { return *writer; }

    // Finishes the file and moves it to the target; fails, leaving nothing,
    // when cancelled was set in the meantime.
    juce::Result commit (const std::atomic<bool>& cancelled);

private:
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

// The unprocessed demo phrase as a mono WAV file.
juce::Result writeDemo (const juce::File& target, const DemoSignal& demo, bool floatSamples, const std::atomic<bool>& cancelled);

} // namespace merw
