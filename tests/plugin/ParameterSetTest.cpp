/*
 * Compares the plug-in's parameter layout, ID table, value look-up and display texts with
 * expectations written out by hand. A bare processor builds the real layout, and the main test
 * walks the expected rows, the host's flat parameter list and the ID table with one shared index,
 * so the row order is itself part of the check. A helper then compares a row with its live
 * parameter. Further tests cover the grouping, the table of raw value pointers, and the text
 * functions called directly. A test that needs a processor builds its own, so no state passes
 * between tests.
 */
#include "plugin/ParameterSet.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace merw
{
namespace
{

// The smallest processor that can own the parameter tree.
class LayoutHost : public juce::AudioProcessor
{
public:
    // The default argument builds the full layout, while a test can pass its own to leave
    // parameters out. The layout is taken by value and moved on because it owns its parameters and
    // can't be copied. The null pointer means that there is no undo manager.
    explicit LayoutHost (juce::AudioProcessorValueTreeState::ParameterLayout layout = createParameterLayout())
        : parameters (*this, nullptr, "ZQMerrow", std::move (layout))
    {
    }

    const juce::String getName() const override { return "LayoutHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    // The using declaration keeps the double-precision overload visible, which this float override
    // would otherwise hide by name.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Building this member registers the layout's parameters with the processor, which is why a
    // new host's getParameters() and getParameterTree() are already filled. The AudioProcessor
    // base is complete by then, as bases are built before members.
    juce::AudioProcessorValueTreeState parameters;
};

// The values double as indices into the four counters in EveryParameterMatchesItsDefinition, so a
// further kind needs a larger array there as well as a case in checkParameter().
enum class Kind
{
    floating,
    toggle,
    choice,
    integer
};

using Texts = std::vector<std::pair<float, const char*>>;

// What one parameter should look like, with numbers in its own unit rather than normalised. Float
// and integer rows carry texts, choice rows carry items, and toggles leave both empty.
struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // The centre is the value that should sit at half of the control's travel. As 0 marks a linear
    // range, a range skewed about 0 can't be described; the rows that cross 0, such as the gains
    // and pans, are linear.
    float start = 0.0f, end = 1.0f, step = 1.0f, centre = 0.0f; // centre 0: linear
    float defaultValue = 0.0f;
    const char* unit = "";
    // Pairs of a raw value and the text a host should show for it. An empty list simply means that
    // checkParameter() has no texts to compare.
    Texts texts {};
    juce::StringArray items {};
};

// The numbers run start, end, step, centre, default. The inGain row reads -24, 24, 0.1, 0, 0: the
// first of the two zeros asks for a linear range, the second is the default of 0 dB.
Expected F (const char* id, const char* name, float start, float end, float step, float centre, float defaultValue,
            const char* unit, Texts texts)
{
    // The values are matched to the members of Expected by position, so reordering that struct
    // means reordering the lists in all four helpers. The last, empty entry is the item list.
    return { id, name, Kind::floating, start, end, step, centre, defaultValue, unit, std::move (texts), {} };
}

// A toggle is held as a float like the rest, so it is described as a linear range from 0 to 1 in
// steps of 1, with true as 1.0.
Expected B (const char* id, const char* name, bool defaultValue)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f, defaultValue ? 1.0f : 0.0f, "", {}, {} };
}

Expected C (const char* id, const char* name, juce::StringArray items, int defaultIndex)
{
    // Choices are stored by index, so the range ends one below the item count: the 12 keys of
    // tuneKey give 0 to 11. The count has to be read before the list is moved into the row.
    const auto last = (float) items.size() - 1.0f;
    return { id, name, Kind::choice, 0.0f, last, 1.0f, 0.0f, (float) defaultIndex, "", {}, std::move (items) };
}

// The bounds are fixed at -14 to 14 because the four rows built here are the harmony voices'
// intervals and share that range. An integer parameter with other limits would need them as
// arguments.
Expected I (const char* id, const char* name, int defaultValue, Texts texts)
{
    return { id, name, Kind::integer, -14.0f, 14.0f, 1.0f, 0.0f, (float) defaultValue, "", std::move (texts), {} };
}

// The positions matter beyond the harmMode row: IntervalLabels passes them as its mode number, so
// 0 is Scale, 1 is Semitones and 2 is MIDI Chord.
const juce::StringArray harmModes { "Scale", "Semitones", "MIDI Chord" };

// The rows have to stand in host order, because they are compared by index with the processor's
// list and with parameterIds. A new parameter therefore needs a row at its exact place, and new
// totals in the tests that count parameters and group members.
std::vector<Expected> expectedParameters()
{
    // Most rows check the text of the default value, and some add points where the format changes.
    // For tuneSpeed, 0.4 still reads "Hard" and 0.5 is the first to read "0.5 ms"; for gateRange
    // only the bottom end, -80, reads "-inf dB", while the next listed value, -79.8, shows its
    // number.
    return {
        C ("mode", "Processing Mode", { "Mixing", "Tracking" }, 0),
        F ("inGain", "Input Gain", -24, 24, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" }, { 3, "+3.0 dB" }, { -6.5f, "-6.5 dB" } }),
        B ("phase", "Phase Invert", false),
        F ("lowCut", "Low Cut", 20, 400, 1, 90, 80, "Hz", { { 80, "80 Hz" }, { 20, "Off" }, { 21, "21 Hz" } }),
        C ("lowCutSlope", "Low Cut Slope", { "12 dB/oct", "24 dB/oct" }, 0),

        B ("tuneOn", "Tune", false),
        C ("tuneKey", "Key", { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" }, 0),
        C ("tuneScale", "Scale",
           { "Chromatic", "Major", "Minor", "Harmonic Minor", "Melodic Minor", "Major Pentatonic", "Minor Pentatonic", "Blues",
             "Dorian", "Phrygian", "Lydian", "Mixolydian" },
           0),
        C ("tuneTarget", "Tune Target", { "Scale", "MIDI Notes" }, 0),
        F ("tuneSpeed", "Retune Speed", 0, 400, 0.1f, 40, 25, "ms",
           { { 25, "25 ms" }, { 0, "Hard" }, { 0.4f, "Hard" }, { 0.5f, "0.5 ms" }, { 400, "400 ms" } }),
        F ("tuneTolerance", "Tolerance", 0, 100, 1, 0, 10, "ct", { { 10, "10 ct" } }),
        F ("tuneAmount", "Tune Amount", 0, 100, 1, 0, 100, "%", { { 100, "100 %" }, { 0, "0 %" } }),
        F ("transpose", "Transpose", -12, 12, 1, 0, 0, "st", { { 0, "0 st" }, { 7, "+7 st" }, { -12, "-12 st" } }),
        F ("formant", "Formant", -12, 12, 0.1f, 0, 0, "st",
           { { 0, "0 st" }, { -2.5f, "-2.5 st" }, { 3, "+3 st" }, { 0.1f, "+0.1 st" }, { -0.1f, "-0.1 st" } }),

        B ("harmOn", "Harmonies", false),
        C ("harmMode", "Harmony Mode", harmModes, 0),
        F ("harmHumanize", "Harmony Humanize", 0, 100, 1, 0, 35, "%", { { 35, "35 %" } }),
        F ("harmLevel", "Harmony Level", -30, 6, 0.1f, 0, -3, "dB", { { -3, "-3.0 dB" }, { 6, "+6.0 dB" } }),
        B ("hv1On", "Voice 1", true),
        I ("hv1Interval", "Voice 1 Interval", 2, { { 2, "+2" }, { 0, "0" }, { -14, "-14" } }),
        F ("hv1Level", "Voice 1 Level", -30, 6, 0.1f, 0, -4, "dB", { { -4, "-4.0 dB" } }),
        F ("hv1Pan", "Voice 1 Pan", -100, 100, 1, 0, -60, "", { { -60, "60 L" }, { 0, "C" }, { 100, "100 R" } }),
        F ("hv1Formant", "Voice 1 Formant", -12, 12, 0.1f, 0, 0, "st", { { 0, "0 st" } }),
        B ("hv2On", "Voice 2", true),
        I ("hv2Interval", "Voice 2 Interval", 4, { { 4, "+4" } }),
        F ("hv2Level", "Voice 2 Level", -30, 6, 0.1f, 0, -4, "dB", { { -4, "-4.0 dB" } }),
        F ("hv2Pan", "Voice 2 Pan", -100, 100, 1, 0, 60, "", { { 60, "60 R" } }),
        F ("hv2Formant", "Voice 2 Formant", -12, 12, 0.1f, 0, 0, "st", { { 0, "0 st" } }),
        B ("hv3On", "Voice 3", false),
        I ("hv3Interval", "Voice 3 Interval", -3, { { -3, "-3" } }),
        F ("hv3Level", "Voice 3 Level", -30, 6, 0.1f, 0, -4, "dB", { { -4, "-4.0 dB" } }),
        F ("hv3Pan", "Voice 3 Pan", -100, 100, 1, 0, -30, "", { { -30, "30 L" } }),
        F ("hv3Formant", "Voice 3 Formant", -12, 12, 0.1f, 0, 0, "st", { { 0, "0 st" } }),
        B ("hv4On", "Voice 4", false),
        I ("hv4Interval", "Voice 4 Interval", 7, { { 7, "+7" } }),
        F ("hv4Level", "Voice 4 Level", -30, 6, 0.1f, 0, -4, "dB", { { -4, "-4.0 dB" } }),
        F ("hv4Pan", "Voice 4 Pan", -100, 100, 1, 0, 30, "", { { 30, "30 R" } }),
        F ("hv4Formant", "Voice 4 Formant", -12, 12, 0.1f, 0, 0, "st", { { 0, "0 st" } }),

        B ("gateOn", "Gate", false),
        F ("gateThreshold", "Gate Threshold", -90, 0, 0.1f, 0, -55, "dB", { { -55, "-55.0 dB" }, { 0, "0.0 dB" } }),
        F ("gateRange", "Gate Range", -80, 0, 0.1f, 0, -30, "dB",
           { { -30, "-30.0 dB" }, { -80, "-inf dB" }, { -79.8f, "-79.8 dB" } }),
        F ("gateAttack", "Gate Attack", 0.05f, 50, 0.01f, 2, 1, "ms",
           { { 1, "1.0 ms" }, { 0.5f, "0.5 ms" }, { 9.94f, "9.9 ms" }, { 12.34f, "12 ms" } }),
        F ("gateHold", "Gate Hold", 0, 500, 1, 60, 60, "ms", { { 60, "60 ms" }, { 0, "0.0 ms" } }),
        F ("gateRelease", "Gate Release", 5, 2000, 1, 150, 180, "ms", { { 180, "180 ms" }, { 5, "5.0 ms" } }),
        F ("breath", "Breath Reduction", -30, 0, 0.1f, 0, 0, "dB",
           { { 0, "Off" }, { -0.1f, "-0.1 dB" }, { -0.2f, "-0.2 dB" }, { -30, "-30.0 dB" } }),
        F ("breathSens", "Breath Sensitivity", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),

        B ("levelOn", "Auto Level", false),
        F ("levelTarget", "Level Target", -40, -6, 0.1f, 0, -18, "dB", { { -18, "-18.0 dB" } }),
        F ("levelRange", "Level Range", 0, 18, 0.1f, 0, 8, "dB", { { 8, "\xc2\xb1" "8.0 dB" } }),
        F ("levelSpeed", "Level Speed", 20, 2000, 1, 250, 300, "ms", { { 300, "300 ms" } }),

        B ("deessOn", "De-Esser", true),
        F ("deessFreq", "De-Ess Frequency", 2000, 12000, 10, 6000, 6500, "Hz",
           { { 6500, "6.50 kHz" }, { 2000, "2.00 kHz" }, { 12000, "12.0 kHz" } }),
        F ("deessThreshold", "De-Ess Threshold", -60, 0, 0.1f, 0, -30, "dB", { { -30, "-30.0 dB" } }),
        F ("deessRange", "De-Ess Range", 0, 24, 0.1f, 0, 8, "dB", { { 8, "+8.0 dB" } }),
        C ("deessMode", "De-Ess Mode", { "Split Band", "Wide Band" }, 0),
        B ("deessListen", "De-Ess Listen", false),

        B ("sculptOn", "Sculpt", false),
        C ("sculptStyle", "Sculpt Style",
           { "Natural", "Modern Pop", "Warm", "Upfront", "Rock", "Airy", "Intimate", "Radio", "Smooth" }, 0),
        F ("sculptAmount", "Sculpt Amount", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),
        F ("sculptSpeed", "Sculpt Speed", 50, 3000, 1, 400, 500, "ms", { { 500, "500 ms" } }),
        F ("sculptTilt", "Sculpt Tilt", -6, 6, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" }, { -0.1f, "-0.1 dB" } }),

        B ("eqOn", "EQ", true),
        F ("eq1Freq", "EQ Low Freq", 30, 600, 1, 150, 120, "Hz", { { 120, "120 Hz" } }),
        F ("eq1Gain", "EQ Low Gain", -18, 18, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" } }),
        F ("eq1Q", "EQ Low Slope", 0.3f, 1, 0.01f, 0, 0.7f, "", { { 0.7f, "0.70" } }),
        F ("eq2Freq", "EQ Low Mid Freq", 80, 1500, 1, 350, 300, "Hz", { { 300, "300 Hz" } }),
        F ("eq2Gain", "EQ Low Mid Gain", -18, 18, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" } }),
        F ("eq2Q", "EQ Low Mid Q", 0.2f, 10, 0.01f, 1, 1, "", { { 1, "1.00" }, { 10, "10.00" } }),
        F ("eq3Freq", "EQ Mid Freq", 300, 6000, 1, 1500, 1500, "Hz", { { 1500, "1.50 kHz" }, { 999, "999 Hz" } }),
        F ("eq3Gain", "EQ Mid Gain", -18, 18, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" } }),
        F ("eq3Q", "EQ Mid Q", 0.2f, 10, 0.01f, 1, 1, "", { { 1, "1.00" } }),
        F ("eq4Freq", "EQ Presence Freq", 1000, 12000, 1, 4000, 4000, "Hz", { { 4000, "4.00 kHz" }, { 1000, "1.00 kHz" } }),
        F ("eq4Gain", "EQ Presence Gain", -18, 18, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" } }),
        F ("eq4Q", "EQ Presence Q", 0.2f, 10, 0.01f, 1, 1, "", { { 1, "1.00" } }),
        F ("eq5Freq", "EQ Air Freq", 2000, 20000, 1, 8000, 10000, "Hz", { { 10000, "10.0 kHz" }, { 20000, "20.0 kHz" } }),
        F ("eq5Gain", "EQ Air Gain", -18, 18, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" } }),
        F ("eq5Q", "EQ Air Slope", 0.3f, 1, 0.01f, 0, 0.7f, "", { { 0.7f, "0.70" } }),

        B ("compOn", "Compressor", true),
        C ("compMode", "Comp Character", { "Clean", "Opto", "FET", "Tube", "Multiband" }, 1),
        F ("compThreshold", "Comp Threshold", -60, 0, 0.1f, 0, -20, "dB", { { -20, "-20.0 dB" } }),
        F ("compRatio", "Comp Ratio", 1, 20, 0.1f, 4, 3, "", { { 3, "3.0:1" }, { 20, "20.0:1" } }),
        F ("compAttack", "Comp Attack", 0.1f, 100, 0.01f, 10, 8, "ms", { { 8, "8.0 ms" }, { 0.1f, "0.1 ms" }, { 100, "100 ms" } }),
        F ("compRelease", "Comp Release", 10, 1500, 1, 150, 140, "ms", { { 140, "140 ms" } }),
        F ("compMakeup", "Comp Makeup", 0, 24, 0.1f, 0, 3, "dB", { { 3, "+3.0 dB" } }),
        F ("compMix", "Comp Mix", 0, 100, 1, 0, 100, "%", { { 100, "100 %" } }),

        B ("satOn", "Saturation", false),
        C ("satMode", "Saturation Type", { "Tape", "Tube", "Console", "Exciter", "Radio" }, 0),
        F ("satDrive", "Saturation Drive", 0, 24, 0.1f, 0, 6, "dB", { { 6, "+6.0 dB" } }),
        F ("satTone", "Saturation Tone", -100, 100, 1, 0, 0, "", { { 0, "Neutral" }, { -40, "Dark 40" }, { 25, "Bright 25" } }),
        F ("satMix", "Saturation Mix", 0, 100, 1, 0, 100, "%", { { 100, "100 %" } }),

        B ("dblOn", "Doubler", false),
        F ("dblAmount", "Doubler Amount", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),
        F ("dblDetune", "Doubler Detune", 0, 40, 0.1f, 0, 9, "ct", { { 9, "9.0 ct" }, { 12.3f, "12.3 ct" } }),
        F ("dblDelay", "Doubler Delay", 0, 60, 0.1f, 0, 14, "ms", { { 14, "14 ms" }, { 9.9f, "9.9 ms" } }),
        F ("dblWidth", "Doubler Width", 0, 100, 1, 0, 85, "%", { { 85, "85 %" } }),
        F ("dblDrift", "Doubler Humanize", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),

        B ("modOn", "Modulation", false),
        C ("modMode", "Modulation Type", { "Chorus", "Flanger", "Phaser" }, 0),
        F ("modRate", "Mod Rate", 0.02f, 8, 0.01f, 0.8f, 0.6f, "Hz", { { 0.6f, "0.60 Hz" }, { 8, "8.00 Hz" } }),
        F ("modDepth", "Mod Depth", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),
        F ("modFeedback", "Mod Feedback", 0, 90, 1, 0, 20, "%", { { 20, "20 %" } }),
        F ("modMix", "Mod Mix", 0, 100, 1, 0, 35, "%", { { 35, "35 %" } }),

        B ("dlyOn", "Delay", false),
        C ("dlyMode", "Delay Type", { "Digital", "Tape", "Ping-Pong", "Slapback" }, 0),
        F ("dlyTime", "Delay Time", 10, 2000, 1, 300, 320, "ms", { { 320, "320 ms" } }),
        C ("dlySync", "Delay Sync",
           { "Free", "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D", "1/4T", "1/4", "1/4D", "1/2", "1/2D", "1 Bar" }, 7),
        F ("dlyFeedback", "Delay Feedback", 0, 95, 1, 0, 30, "%", { { 30, "30 %" } }),
        F ("dlyHp", "Delay Low Cut", 20, 2000, 1, 250, 250, "Hz", { { 250, "250 Hz" } }),
        F ("dlyLp", "Delay High Cut", 1000, 20000, 1, 6000, 6500, "Hz", { { 6500, "6.50 kHz" }, { 12000, "12.0 kHz" } }),
        F ("dlyDuck", "Delay Ducking", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),
        F ("dlyWidth", "Delay Width", 0, 100, 1, 0, 100, "%", { { 100, "100 %" } }),
        F ("dlyMix", "Delay Level", 0, 100, 1, 0, 22, "%", { { 22, "22 %" } }),

        B ("revOn", "Reverb", false),
        C ("revType", "Reverb Type", { "Plate", "Room", "Hall", "Chamber" }, 0),
        F ("revDecay", "Reverb Decay", 0.2f, 10, 0.01f, 1.8f, 1.8f, "s", { { 1.8f, "1.80 s" }, { 10, "10.00 s" } }),
        F ("revPredelay", "Reverb Pre-Delay", 0, 200, 0.1f, 0, 25, "ms", { { 25, "25 ms" } }),
        F ("revSize", "Reverb Size", 0, 100, 1, 0, 50, "%", { { 50, "50 %" } }),
        F ("revDamp", "Reverb Damping", 0, 100, 1, 0, 45, "%", { { 45, "45 %" } }),
        F ("revLowCut", "Reverb Low Cut", 20, 1000, 1, 250, 300, "Hz", { { 300, "300 Hz" }, { 1000, "1.00 kHz" } }),
        F ("revDuck", "Reverb Ducking", 0, 100, 1, 0, 25, "%", { { 25, "25 %" } }),
        F ("revWidth", "Reverb Width", 0, 100, 1, 0, 100, "%", { { 100, "100 %" } }),
        F ("revMix", "Reverb Level", 0, 100, 1, 0, 18, "%", { { 18, "18 %" } }),

        F ("outGain", "Output Gain", -24, 12, 0.1f, 0, 0, "dB", { { 0, "0.0 dB" }, { -24, "-24.0 dB" } }),
        F ("outWidth", "Stereo Width", 0, 200, 1, 0, 100, "%", { { 100, "100 %" }, { 200, "200 %" } }),
        F ("outMix", "Dry/Wet", 0, 100, 1, 0, 100, "%", { { 100, "100 %" } }),
        B ("limOn", "Limiter", true),
        F ("limCeiling", "Limiter Ceiling", -12, 0, 0.1f, 0, -1, "dB", { { -1, "-1.0 dB" } }),
    };
}

// Compares one row with the live parameter: names, range, default, class and texts. The ID, the
// position and the automation flag are left to the caller, which has the index and the ID table at
// hand.
void checkParameter (const Expected& e, juce::RangedAudioParameter& parameter, juce::AudioProcessorValueTreeState& tree)
{
    // The argument is a maximum length; 100 is far more than the longest name here, so the full
    // name is compared and not a shortened one.
    EXPECT_EQ (parameter.getName (100), e.name);
    EXPECT_EQ (parameter.getLabel(), e.unit);
    // One version hint is expected for the whole table, so a parameter added with another hint
    // fails here until the row format can express it.
    EXPECT_EQ (parameter.getVersionHint(), 1);

    const auto& range = parameter.getNormalisableRange();
    EXPECT_FLOAT_EQ (range.start, e.start);
    EXPECT_FLOAT_EQ (range.end, e.end);
    EXPECT_FLOAT_EQ (range.interval, e.step);
    // The skew factor is tested by its effect, not its number. For lowCut, 90 Hz lies at (90 - 20)
    // / 380 = 0.184 of the range, and a skew of about 0.41 lifts that to 0.5. The tolerance
    // absorbs the rounding of the power function. A linear range must have a skew of exactly 1.
    if (e.centre != 0.0f)
        EXPECT_NEAR (range.convertTo0to1 (e.centre), 0.5f, 1e-4f) << "skew centre";
    else
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << "linear range";

    // The raw value is in the parameter's unit. The tolerance helps small fractions such as 0.7;
    // around 10000 neighbouring floats are about 0.001 apart, so such a default has to match
    // exactly.
    EXPECT_NEAR (tree.getRawParameterValue (e.id)->load(), e.defaultValue, 1e-5f) << "default";

    // The four JUCE classes are siblings, so only the cast to the matching one succeeds. This
    // catches, for example, a choice that was built as a plain float with the same range.
    switch (e.kind)
    {
        case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&parameter), nullptr); break;
        case Kind::toggle:   EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&parameter), nullptr); break;
        case Kind::integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (&parameter), nullptr); break;
        case Kind::choice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
            // A failed assertion returns from checkParameter() before the pointer is used. The
            // caller's loop goes on with the next parameter.
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, e.items);
            // Nothing has changed the parameter yet, so its current text has to be the item at the
            // default index: 7 for dlySync, which is "1/8D", and 1 for compMode, which is "Opto".
            EXPECT_EQ (parameter.getCurrentValueAsText(), e.items[(int) e.defaultValue]);
            break;
        }
    }

    // Texts as the host sees them: through the normalised value, snapped to the step.
    for (const auto& [value, text] : e.texts)
        EXPECT_EQ (parameter.getText (parameter.convertTo0to1 (value), 100), juce::String::fromUTF8 (text)) << "value " << value;
}

TEST (ParameterSet, EveryParameterMatchesItsDefinition)
{
    LayoutHost host;
    const auto expected = expectedParameters();
    // This is the flat list in the order the host sees, with the groups already dissolved.
    const auto& hostOrder = host.getParameters();

    // Both sizes are asserted, not just expected, because the loop below indexes the two lists
    // with the same counter and would run past the end of a shorter one.
    ASSERT_EQ (expected.size(), (size_t) numParameters);
    ASSERT_EQ (hostOrder.size(), numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.id);
        // The host's list holds the base class, which has no ID or range; the cast gives access to
        // both and fails for a parameter of some other family.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hostOrder[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), e.id) << "host order";
        // The comparison is by characters. EXPECT_EQ on two C strings would compare their
        // addresses, which may differ for equal text.
        EXPECT_STREQ (parameterIds[(size_t) i], e.id) << "ID table order";
        // The processing mode is the single parameter that hosts must not automate; any other that
        // loses its automation flag fails here.
        EXPECT_EQ (parameter->isAutomatable(), juce::String (e.id) != "mode");
        checkParameter (e, *parameter, host.parameters);
    }

    // The totals guard the hand-written table itself, where a row could be built with the wrong
    // helper. They add up to 89 + 20 + 14 + 4 = 127 rows.
    int counts[4] = {};
    for (const auto& e : expected)
        ++counts[(int) e.kind];
    EXPECT_EQ (counts[(int) Kind::floating], 89);
    EXPECT_EQ (counts[(int) Kind::toggle], 20);
    EXPECT_EQ (counts[(int) Kind::choice], 14);
    EXPECT_EQ (counts[(int) Kind::integer], 4);
}

// Checks that the layout is split into 15 flat groups, in a fixed order, which together run
// through parameterIds from the start without a gap or a swap.
TEST (ParameterSet, GroupsInOrder)
{
    // A group is pinned down by its two end members and its size. The members between them are
    // covered by the comparison with parameterIds.
    struct Group
    {
        const char* id;
        const char* name;
        const char* firstId;
        const char* lastId;
        int size;
    };
    const Group groups[] = {
        { "input", "Input", "mode", "lowCutSlope", 5 },       { "tune", "Tune", "tuneOn", "formant", 9 },
        { "harm", "Harmonies", "harmOn", "hv4Formant", 24 },  { "gate", "Gate", "gateOn", "breathSens", 8 },
        { "level", "Auto Level", "levelOn", "levelSpeed", 4 }, { "deess", "De-Esser", "deessOn", "deessListen", 6 },
        { "sculpt", "Sculpt", "sculptOn", "sculptTilt", 5 },   { "eq", "EQ", "eqOn", "eq5Q", 16 },
        { "comp", "Compressor", "compOn", "compMix", 8 },      { "sat", "Saturation", "satOn", "satMix", 5 },
        { "doubler", "Doubler", "dblOn", "dblDrift", 6 },      { "mod", "Modulation", "modOn", "modMix", 6 },
        { "delay", "Delay", "dlyOn", "dlyMix", 10 },           { "reverb", "Reverb", "revOn", "revMix", 10 },
        { "output", "Output", "outGain", "limCeiling", 5 },
    };

    LayoutHost host;
    // The argument turns recursion off, so only the groups directly under the root are returned.
    const auto subgroups = host.getParameterTree().getSubgroups (false);
    // The count has to be asserted before the loop, which uses the same index for the expected
    // array of 15 entries.
    ASSERT_EQ (subgroups.size(), 15);

    // This index is not reset between groups. Input takes 0 to 4, tune 5 to 13, and harm starts at
    // 14; the sizes in the table add up to 127.
    size_t next = 0;
    for (int g = 0; g < subgroups.size(); ++g)
    {
        const auto& group = *subgroups[g];
        const auto& e = groups[g];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (group.getID(), e.id);
        EXPECT_EQ (group.getName(), e.name);
        EXPECT_EQ (group.getSeparator(), "|");
        // With no deeper level, the direct members read below are the whole group.
        EXPECT_TRUE (group.getSubgroups (false).isEmpty());

        const auto members = group.getParameters (false);
        // The expected sizes are above zero, so once this holds, the first and last members exist
        // and can be used.
        ASSERT_EQ (members.size(), e.size);
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (members.getFirst())->getParameterID(), e.firstId);
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (members.getLast())->getParameterID(), e.lastId);
        for (auto* member : members)
            EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (member)->getParameterID(), parameterIds[next++]);
    }
}

// The look-up result is indexed like parameterIds, and its entries point at the tree's own
// atomics. They are therefore valid only as long as the host that owns the tree.
TEST (ParameterSet, LookUpFollowsTheIdTable)
{
    LayoutHost host;
    const auto values = lookUpParameterValues (host.parameters);

    for (size_t i = 0; i < values.size(); ++i)
    {
        SCOPED_TRACE (parameterIds[i]);
        ASSERT_NE (values[i], nullptr);
        // Addresses are compared, not numbers, since two parameters with equal defaults would hide
        // a swapped entry.
        EXPECT_EQ (values[i], host.parameters.getRawParameterValue (parameterIds[i]));
    }

    // A host change is visible through the table as the raw (not normalised) value.
    const auto panIndex = (size_t) std::distance (parameterIds.begin(),
                                                  std::find_if (parameterIds.begin(), parameterIds.end(),
                                                                [] (const char* id) { return juce::String (id) == "hv3Pan"; }));
    // If the ID were not found, the search would return the end and the index would equal the
    // table's size. The assertion stops the test before the array is read there.
    ASSERT_LT (panIndex, values.size());
    auto* pan = host.parameters.getParameter ("hv3Pan");
    // The host side speaks in normalised values: 45 on the range from -100 to 100 becomes 145 /
    // 200 = 0.725. The table was fetched before this change and still has to show 45, so callers
    // can look up once and keep the pointers.
    pan->setValueNotifyingHost (pan->convertTo0to1 (45.0f));
    EXPECT_FLOAT_EQ (values[panIndex]->load(), 45.0f);
}

// A layout without some parameters must give null at their places and keep the other places
// unchanged, rather than close the gaps.
TEST (ParameterSet, LookUpGivesNullForMissingParameters)
{
    juce::AudioProcessorValueTreeState::ParameterLayout partial;
    // With this as the sole entry, the loop below expects one pointer at the index of inGain and
    // null at the rest.
    partial.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "inGain", 1 }, "Input Gain", -24.0f, 24.0f, 0.0f));
    LayoutHost host (std::move (partial));

    const auto values = lookUpParameterValues (host.parameters);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ (values[i] != nullptr, juce::String (parameterIds[i]) == "inGain") << parameterIds[i];
}

// Calls the text functions without a parameter in between, so values that lie between two steps
// reach them unrounded, such as 0.04 dB where the step is 0.1.
TEST (ParameterSet, TextEdgeCases)
{
    struct Case
    {
        // The signature matches the callbacks through which JUCE parameters turn a value and a
        // maximum length into text.
        juce::String (*function) (float, int);
        float value;
        const char* text;
    };
    // The cases sit around switching points. Values that round to zero lose their sign, so -0.04
    // dB reads "0.0 dB" and not "-0.0 dB". The number of decimals in textMs follows the unrounded
    // value: 9.96 is below 10 and reads "10.0 ms", while 10 reads "10 ms". Semitones drop the
    // decimal when the rounded value is whole, so 6.9999995 reads "+7 st".
    const Case cases[] = {
        { textDb, 0.04f, "0.0 dB" },          { textDb, 0.06f, "+0.1 dB" },        { textDb, -0.04f, "0.0 dB" },
        { textDb, -6.5f, "-6.5 dB" },         { textPercent, 99.6f, "100 %" },      { textSemitones, 0.04f, "0 st" },
        { textSemitones, -0.04f, "0 st" },    { textSemitones, 6.9999995f, "+7 st" }, { textSemitones, 2.44f, "+2.4 st" },
        { textMs, 9.94f, "9.9 ms" },          { textMs, 10.0f, "10 ms" },           { textMs, 9.96f, "10.0 ms" },
        { textHz, 999.0f, "999 Hz" },         { textHz, 1000.0f, "1.00 kHz" },      { textHz, 9990.0f, "9.99 kHz" },
        { textHz, 10000.0f, "10.0 kHz" },     { textLowCut, 20.5f, "Off" },         { textLowCut, 21.0f, "21 Hz" },
        { textRetuneSpeed, 0.49f, "Hard" },   { textRetuneSpeed, 0.5f, "0.5 ms" },  { textRetuneSpeed, 25.0f, "25 ms" },
        { textCents, 10.4f, "10 ct" },        { textCentsFine, 9.0f, "9.0 ct" },    { textPan, 0.4f, "C" },
        { textPan, -0.4f, "C" },              { textPan, -0.6f, "1 L" },            { textPan, 30.0f, "30 R" },
        { textGateRange, -79.9f, "-inf dB" }, { textGateRange, -79.0f, "-79.0 dB" }, { textBreath, -0.05f, "Off" },
        { textBreath, -0.2f, "-0.2 dB" },     { textTwoDecimals, 0.7f, "0.70" },    { textRatio, 1.0f, "1.0:1" },
        { textTone, 0.4f, "Neutral" },        { textTone, -0.6f, "Dark 1" },        { textTone, 100.0f, "Bright 100" },
        { textRate, 0.02f, "0.02 Hz" },       { textSeconds, 0.2f, "0.20 s" },      { textSignedInt, 0.0f, "0" },
        { textSignedInt, 14.0f, "+14" },      { textSignedInt, -14.0f, "-14" },
    };

    // The length of 3 is shorter than most of the expected texts, so this also requires that the
    // functions ignore the limit and return the text whole.
    for (const auto& c : cases)
        EXPECT_EQ (c.function (c.value, 3), c.text) << "value " << c.value;

    // The plus-minus sign takes two UTF-8 bytes, so the expected text is decoded explicitly. The
    // literal is split because a hex escape takes in following hex digits, and the 8 would become
    // part of the second byte.
    EXPECT_EQ (textPlusMinusDb (8.0f, 0), juce::String::fromUTF8 ("\xc2\xb1" "8.0 dB"));
}

// The label depends on the harmony mode as well as the number: the same 7 is "+7 st" in semitones,
// "+Oct" in scale steps and "MIDI" when notes choose the voices.
TEST (ParameterSet, IntervalLabels)
{
    struct Case
    {
        int harmMode;
        int interval;
        const char* text;
    };
    // In mode 0 the number counts scale steps from the unison, so the ordinal is one higher: 4
    // reads "+5th". From 7 on, an octave is split off and the rest is named the same way: -9 is 7
    // + 2 steps down, which gives "-Oct+3rd". The sign appears once, in front, and 14 is two
    // octaves.
    const Case cases[] = {
        { 2, 0, "MIDI" },     { 2, 5, "MIDI" },        { 2, -14, "MIDI" },      { 1, 0, "0 st" },      { 0, 0, "Unison" },
        { 1, 7, "+7 st" },    { 1, -3, "-3 st" },      { 1, 14, "+14 st" },     { 0, 1, "+2nd" },      { 0, -1, "-2nd" },
        { 0, 2, "+3rd" },     { 0, 3, "+4th" },        { 0, 4, "+5th" },        { 0, 5, "+6th" },      { 0, 6, "+7th" },
        { 0, 7, "+Oct" },     { 0, -7, "-Oct" },       { 0, 8, "+Oct+2nd" },    { 0, -9, "-Oct+3rd" }, { 0, 13, "+Oct+7th" },
        { 0, 14, "+Oct+Oct" }, { 0, -14, "-Oct+Oct" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (intervalLabel (c.harmMode, c.interval), c.text) << "mode " << c.harmMode << ", interval " << c.interval;
}

} // namespace
} // namespace merw
