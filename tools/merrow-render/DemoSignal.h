#pragma once

// A synthetic sung phrase for demonstrations and tests. No JUCE; the same
// sample rate always gives the same samples.

#include <string>
#include <vector>

namespace merw
{

// One sung note. Between startSeconds and endSeconds the voice holds
// midiNote + centsOffset / 100, apart from the glide into the note (at most
// glideSeconds after the start), the vibrato of long notes and a slow wander
// of at most a few cents.
struct DemoNote
{
    int midiNote = 69;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double centsOffset = 0.0;
    char vowel = 'a';
};

// A stretch of unvoiced sound (a breath or a sibilant).
struct DemoSegment
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

struct DemoDescription
{
    double sampleRate = 48000.0;
    double durationSeconds = 0.0;
    int key = 9;                    // pitch class of the key note, as the tuneKey parameter
    int scale = 2;                  // index of the scale, as the tuneScale parameter
    std::string keyName;            // "A"
    std::string scaleName;          // "Minor"
    double glideSeconds = 0.05;
    double vibratoRateHz = 5.5;
    double vibratoDepthCents = 30.0;  // peak deviation on long notes
    double maxWanderCents = 3.0;
    std::vector<DemoNote> notes;
    std::vector<DemoSegment> breaths;
    std::vector<DemoSegment> sibilants;
};

struct DemoSignal
{
    std::vector<float> samples;     // mono, peak at -6 dBFS
    DemoDescription description;
};

// The phrase "sung" at the given rate: a band-limited glottal source (a sum of
// harmonics below 12 kHz and below 0.45 of the rate) through a cascade of vowel
// formants plus a parallel branch above 3 kHz, so the vowels fall off naturally
// up to about 10 kHz; with vibrato, breaths and a sibilant, in A minor; some
// notes are sung 20 to 45 cents off pitch. Allocates.
DemoSignal makeDemoSignal (double sampleRate = 48000.0);

} // namespace merw
