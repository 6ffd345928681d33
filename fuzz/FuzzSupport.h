#pragma once

// Shared by the fuzz targets: JUCE started once per process, one prepared
// processor reused across inputs, and a failure that libFuzzer records as a crash.

#include "plugin/MerrowProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace merw::fuzz
{

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;

// Prints the broken property and aborts; libFuzzer then saves the input.
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check (bool ok, const char* what)
{
    if (! ok)
        fail (what);
}

// Fails unless two saved states are equal, printing where their texts part.
inline void checkSameState (const juce::MemoryBlock& expected, const juce::MemoryBlock& actual, const char* what)
{
    if (expected == actual)
        return;
    // Skips the chunk header (magic and byte count).
    const auto text = [] (const juce::MemoryBlock& m)
    { return m.getSize() > 8 ? juce::String::fromUTF8 ((const char*) m.getData() + 8, (int) m.getSize() - 8) : juce::String(); };
    const auto a = text (expected), b = text (actual);
    int at = 0;
    while (at < a.length() && at < b.length() && a[at] == b[at])
        ++at;
    const int from = std::max (0, at - 1600);
    std::fprintf (stderr, "expected ...%s\nactual   ...%s\n", a.substring (from, at + 160).toRawUTF8(),
                  b.substring (from, at + 160).toRawUTF8());
    fail (what);
}

// The message manager exists before the processor and outlives it (statics are
// destroyed in reverse order of construction).
inline MerrowProcessor& sharedProcessor()
{
    // Both are left alive at exit: JUCE's shutdown must not run after the statics it uses are gone.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI;
    static auto& processor = *new MerrowProcessor;
    (void) juce;
    static const bool prepared = []
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
        return true;
    }();
    (void) prepared;
    return processor;
}

// A voiced test signal: a 220 Hz tone with some harmonics, so pitch tracking,
// correction and harmonies all have work to do.
inline void fillVoice (juce::AudioBuffer<float>& buffer, juce::int64 startSample)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (double) (startSample + i) / sampleRate;
        const double phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * t;
        const auto x = (float) (0.3 * std::sin (phase) + 0.1 * std::sin (2.0 * phase) + 0.05 * std::sin (3.0 * phase));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, x);
    }
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// One stereo block of the test signal through processBlock; the output must be finite.
inline void processVoiceBlock (MerrowProcessor& p, int numSamples, juce::MidiBuffer& midi, juce::int64 startSample = 0)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fillVoice (buffer, startSample);
    p.processBlock (buffer, midi);
    check (allFinite (buffer), "processBlock gave a non-finite sample");
}

} // namespace merw::fuzz
