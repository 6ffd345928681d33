/*
 * Describes the host parameters in one constant table and turns its rows into JUCE parameter
 * objects, split into groups by a second table of counts. Float and interval rows point to a text
 * function, which turns a value in real units into what the user reads. createParameterLayout
 * walks both tables in step, so row order is host order. collectIds copies the ids in that same
 * order, and lookUpParameterValues uses them to fetch the live values once the tree exists.
 * intervalLabel stands apart: it names a harmony interval from a mode number and a step count.
 */
#include "plugin/ParameterSet.h"

#include "pitch/Scales.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace merw
{

namespace
{

//==============================================================================
// Text building blocks.

// x with exactly `decimals` decimals; a value that rounds to zero never shows a minus sign.
juce::String fixed (double x, int decimals)
{
    char buffer[64];
    // snprintf cuts the text at the buffer size instead of overrunning it; the table's values need
    // only a few characters.
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, x);
    // True when nothing but zeros and the point follow the minus: -0.04 with one decimal prints as
    // "-0.0" and is returned as "0.0", while "-0.1" keeps its sign.
    if (buffer[0] == '-' && std::strspn (buffer + 1, "0.") == std::strlen (buffer + 1))
        return juce::String (buffer + 1);
    return juce::String (buffer);
}

juce::String whole (double x)
{
    // Going through an int also loses the sign of a small negative: -0.4 gives "0", so no check
    // like the one in fixed is needed.
    return juce::String (juce::roundToInt (x));
}

// Shortest form: up to six significant digits, no trailing zeros.
juce::String plain (double x)
{
    char buffer[64];
    // %g would switch to an exponent for very small or very large values. The one caller,
    // textSemitones, handles values below 0.05 itself and shows parameters that stay within -12 to
    // 12, so only ordinary notation appears.
    std::snprintf (buffer, sizeof (buffer), "%g", x);
    return juce::String (buffer);
}

//==============================================================================
// The parameter table.

enum class Kind
{
    // The kind picks the JUCE parameter class in createParameter and with it the ParameterSpec
    // fields that count: a float uses the whole range, an integer only start and end, a toggle
    // only the default, and a choice the default and the item list.
    floating,
    toggle,
    choice,
    integer
};

// Names the item list of a choice row. The enum is unscoped, so the table can write listMode
// without a prefix; a new entry also needs its case in choiceItems, or its parameter would get an
// empty list.
enum ChoiceList
{
    noList,
    listMode,
    listSlope,
    listKey,
    listScale,
    listTuneTarget,
    listHarmMode,
    listDeessMode,
    listSculptStyle,
    listCompMode,
    listSatMode,
    listModMode,
    listDelayMode,
    listDelaySync,
    listReverbType
};

using TextFunction = juce::String (*) (float, int);

// Marks a range without skew. As the lowest float it can never be greater than a range's start, so
// the test in createParameter leaves such a range linear, even one that begins at a negative value
// such as -24.
constexpr float linear = std::numeric_limits<float>::lowest();

// One row of the parameter table. It is a plain aggregate of literals and pointers, which lets the
// whole table be built at compile time; the helper functions below fill the fields a kind does not
// need with neutral values.
struct ParameterSpec
{
    // The key under which the value tree stores the value and the factory presets address it.
    // Renaming an id cuts existing saved states and presets off from the parameter, whereas the
    // display name can change freely.
    const char* id;
    const char* name;
    Kind kind;
    float start, end, step, centre; // centre == linear: no skew
    float defaultValue;             // bools 0/1, choices the item index
    const char* unit;
    // Null for toggles and choices, whose text JUCE forms itself; createParameter passes it on
    // only for floats and integers.
    TextFunction text;
    // Must be a real list for a choice; every other kind carries noList.
    ChoiceList list;
};

// A centre other than linear is the value that sits at the middle of the control's travel, and
// must lie strictly between start and end for the skew formula in createParameter to work.
constexpr ParameterSpec floatParameter (const char* id, const char* name, float start, float end, float step, float centre,
                                        float defaultValue, const char* unit, TextFunction text)
{
    return { id, name, Kind::floating, start, end, step, centre, defaultValue, unit, text, noList };
}

constexpr ParameterSpec boolParameter (const char* id, const char* name, bool defaultValue)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, linear, defaultValue ? 1.0f : 0.0f, "", nullptr, noList };
}

constexpr ParameterSpec choiceParameter (const char* id, const char* name, ChoiceList list, int defaultIndex)
{
    // Start and end stay 0 because the number of items, and so the range, comes from choiceItems
    // when the parameter is created.
    return { id, name, Kind::choice, 0.0f, 0.0f, 1.0f, linear, (float) defaultIndex, "", nullptr, list };
}

// A harmony interval from -14 to 14. In the scale mode seven steps make an octave, so this spans
// two octaves each way; in the semitone mode the same number counts semitones.
constexpr ParameterSpec intervalParameter (const char* id, const char* name, int defaultValue)
{
    return { id, name, Kind::integer, -14.0f, 14.0f, 1.0f, linear, (float) defaultValue, "", textSignedInt, noList };
}

// A host-visible group, which owns no rows by name: it simply takes the next numParameters rows of
// the parameter table.
struct GroupSpec
{
    const char* id;
    const char* name;
    // Rows of this group alone; the constant of the same name in the namespace is the total over
    // all groups.
    int numParameters;
};

// Must follow the section order of parameterSpecs. A row added to a section needs this count
// raised as well: "tune" takes the 9 rows after the 5 of "input", which are indices 5 to 13.
constexpr std::array<GroupSpec, 15> groupSpecs { {
    { "input", "Input", 5 },
    { "tune", "Tune", 9 },
    { "harm", "Harmonies", 24 },
    { "gate", "Gate", 8 },
    { "level", "Auto Level", 4 },
    { "deess", "De-Esser", 6 },
    { "sculpt", "Sculpt", 5 },
    { "eq", "EQ", 16 },
    { "comp", "Compressor", 8 },
    { "sat", "Saturation", 5 },
    { "doubler", "Doubler", 6 },
    { "mod", "Modulation", 6 },
    { "delay", "Delay", 10 },
    { "reverb", "Reverb", 10 },
    { "output", "Output", 5 },
} };

// Row order fixes the host order, parameterIds and the slots of ParameterValuePointers, so moving
// a row moves all three together. Too many rows do not compile, but too few leave zeroed rows with
// a null id at the end; numParameters must therefore change along with the table.
constexpr std::array<ParameterSpec, numParameters> parameterSpecs { {
    // Input
    choiceParameter ("mode", "Processing Mode", listMode, 0),
    floatParameter ("inGain", "Input Gain", -24.0f, 24.0f, 0.1f, linear, 0.0f, "dB", textDb),
    boolParameter ("phase", "Phase Invert", false),
    floatParameter ("lowCut", "Low Cut", 20.0f, 400.0f, 1.0f, 90.0f, 80.0f, "Hz", textLowCut),
    choiceParameter ("lowCutSlope", "Low Cut Slope", listSlope, 0),

    // Tune
    boolParameter ("tuneOn", "Tune", false),
    choiceParameter ("tuneKey", "Key", listKey, 0),
    choiceParameter ("tuneScale", "Scale", listScale, 0),
    choiceParameter ("tuneTarget", "Tune Target", listTuneTarget, 0),
    floatParameter ("tuneSpeed", "Retune Speed", 0.0f, 400.0f, 0.1f, 40.0f, 25.0f, "ms", textRetuneSpeed),
    floatParameter ("tuneTolerance", "Tolerance", 0.0f, 100.0f, 1.0f, linear, 10.0f, "ct", textCents),
    floatParameter ("tuneAmount", "Tune Amount", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),
    floatParameter ("transpose", "Transpose", -12.0f, 12.0f, 1.0f, linear, 0.0f, "st", textSemitones),
    floatParameter ("formant", "Formant", -12.0f, 12.0f, 0.1f, linear, 0.0f, "st", textSemitones),

    // Harmonies
    boolParameter ("harmOn", "Harmonies", false),
    choiceParameter ("harmMode", "Harmony Mode", listHarmMode, 0),
    floatParameter ("harmHumanize", "Harmony Humanize", 0.0f, 100.0f, 1.0f, linear, 35.0f, "%", textPercent),
    floatParameter ("harmLevel", "Harmony Level", -30.0f, 6.0f, 0.1f, linear, -3.0f, "dB", textDb),
    boolParameter ("hv1On", "Voice 1", true),
    intervalParameter ("hv1Interval", "Voice 1 Interval", 2),
    floatParameter ("hv1Level", "Voice 1 Level", -30.0f, 6.0f, 0.1f, linear, -4.0f, "dB", textDb),
    floatParameter ("hv1Pan", "Voice 1 Pan", -100.0f, 100.0f, 1.0f, linear, -60.0f, "", textPan),
    floatParameter ("hv1Formant", "Voice 1 Formant", -12.0f, 12.0f, 0.1f, linear, 0.0f, "st", textSemitones),
    boolParameter ("hv2On", "Voice 2", true),
    intervalParameter ("hv2Interval", "Voice 2 Interval", 4),
    floatParameter ("hv2Level", "Voice 2 Level", -30.0f, 6.0f, 0.1f, linear, -4.0f, "dB", textDb),
    floatParameter ("hv2Pan", "Voice 2 Pan", -100.0f, 100.0f, 1.0f, linear, 60.0f, "", textPan),
    floatParameter ("hv2Formant", "Voice 2 Formant", -12.0f, 12.0f, 0.1f, linear, 0.0f, "st", textSemitones),
    boolParameter ("hv3On", "Voice 3", false),
    intervalParameter ("hv3Interval", "Voice 3 Interval", -3),
    floatParameter ("hv3Level", "Voice 3 Level", -30.0f, 6.0f, 0.1f, linear, -4.0f, "dB", textDb),
    floatParameter ("hv3Pan", "Voice 3 Pan", -100.0f, 100.0f, 1.0f, linear, -30.0f, "", textPan),
    floatParameter ("hv3Formant", "Voice 3 Formant", -12.0f, 12.0f, 0.1f, linear, 0.0f, "st", textSemitones),
    boolParameter ("hv4On", "Voice 4", false),
    intervalParameter ("hv4Interval", "Voice 4 Interval", 7),
    floatParameter ("hv4Level", "Voice 4 Level", -30.0f, 6.0f, 0.1f, linear, -4.0f, "dB", textDb),
    floatParameter ("hv4Pan", "Voice 4 Pan", -100.0f, 100.0f, 1.0f, linear, 30.0f, "", textPan),
    floatParameter ("hv4Formant", "Voice 4 Formant", -12.0f, 12.0f, 0.1f, linear, 0.0f, "st", textSemitones),

    // Gate
    boolParameter ("gateOn", "Gate", false),
    floatParameter ("gateThreshold", "Gate Threshold", -90.0f, 0.0f, 0.1f, linear, -55.0f, "dB", textDb),
    floatParameter ("gateRange", "Gate Range", -80.0f, 0.0f, 0.1f, linear, -30.0f, "dB", textGateRange),
    floatParameter ("gateAttack", "Gate Attack", 0.05f, 50.0f, 0.01f, 2.0f, 1.0f, "ms", textMs),
    floatParameter ("gateHold", "Gate Hold", 0.0f, 500.0f, 1.0f, 60.0f, 60.0f, "ms", textMs),
    floatParameter ("gateRelease", "Gate Release", 5.0f, 2000.0f, 1.0f, 150.0f, 180.0f, "ms", textMs),
    floatParameter ("breath", "Breath Reduction", -30.0f, 0.0f, 0.1f, linear, 0.0f, "dB", textBreath),
    floatParameter ("breathSens", "Breath Sensitivity", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),

    // Auto level
    boolParameter ("levelOn", "Auto Level", false),
    floatParameter ("levelTarget", "Level Target", -40.0f, -6.0f, 0.1f, linear, -18.0f, "dB", textDb),
    floatParameter ("levelRange", "Level Range", 0.0f, 18.0f, 0.1f, linear, 8.0f, "dB", textPlusMinusDb),
    floatParameter ("levelSpeed", "Level Speed", 20.0f, 2000.0f, 1.0f, 250.0f, 300.0f, "ms", textMs),

    // De-esser
    boolParameter ("deessOn", "De-Esser", true),
    floatParameter ("deessFreq", "De-Ess Frequency", 2000.0f, 12000.0f, 10.0f, 6000.0f, 6500.0f, "Hz", textHz),
    floatParameter ("deessThreshold", "De-Ess Threshold", -60.0f, 0.0f, 0.1f, linear, -30.0f, "dB", textDb),
    floatParameter ("deessRange", "De-Ess Range", 0.0f, 24.0f, 0.1f, linear, 8.0f, "dB", textDb),
    choiceParameter ("deessMode", "De-Ess Mode", listDeessMode, 0),
    boolParameter ("deessListen", "De-Ess Listen", false),

    // Sculpt
    boolParameter ("sculptOn", "Sculpt", false),
    choiceParameter ("sculptStyle", "Sculpt Style", listSculptStyle, 0),
    floatParameter ("sculptAmount", "Sculpt Amount", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),
    floatParameter ("sculptSpeed", "Sculpt Speed", 50.0f, 3000.0f, 1.0f, 400.0f, 500.0f, "ms", textMs),
    floatParameter ("sculptTilt", "Sculpt Tilt", -6.0f, 6.0f, 0.1f, linear, 0.0f, "dB", textDb),

    // EQ
    boolParameter ("eqOn", "EQ", true),
    floatParameter ("eq1Freq", "EQ Low Freq", 30.0f, 600.0f, 1.0f, 150.0f, 120.0f, "Hz", textHz),
    floatParameter ("eq1Gain", "EQ Low Gain", -18.0f, 18.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("eq1Q", "EQ Low Slope", 0.3f, 1.0f, 0.01f, linear, 0.7f, "", textTwoDecimals),
    floatParameter ("eq2Freq", "EQ Low Mid Freq", 80.0f, 1500.0f, 1.0f, 350.0f, 300.0f, "Hz", textHz),
    floatParameter ("eq2Gain", "EQ Low Mid Gain", -18.0f, 18.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("eq2Q", "EQ Low Mid Q", 0.2f, 10.0f, 0.01f, 1.0f, 1.0f, "", textTwoDecimals),
    floatParameter ("eq3Freq", "EQ Mid Freq", 300.0f, 6000.0f, 1.0f, 1500.0f, 1500.0f, "Hz", textHz),
    floatParameter ("eq3Gain", "EQ Mid Gain", -18.0f, 18.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("eq3Q", "EQ Mid Q", 0.2f, 10.0f, 0.01f, 1.0f, 1.0f, "", textTwoDecimals),
    floatParameter ("eq4Freq", "EQ Presence Freq", 1000.0f, 12000.0f, 1.0f, 4000.0f, 4000.0f, "Hz", textHz),
    floatParameter ("eq4Gain", "EQ Presence Gain", -18.0f, 18.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("eq4Q", "EQ Presence Q", 0.2f, 10.0f, 0.01f, 1.0f, 1.0f, "", textTwoDecimals),
    floatParameter ("eq5Freq", "EQ Air Freq", 2000.0f, 20000.0f, 1.0f, 8000.0f, 10000.0f, "Hz", textHz),
    floatParameter ("eq5Gain", "EQ Air Gain", -18.0f, 18.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("eq5Q", "EQ Air Slope", 0.3f, 1.0f, 0.01f, linear, 0.7f, "", textTwoDecimals),

    // Compressor
    boolParameter ("compOn", "Compressor", true),
    choiceParameter ("compMode", "Comp Character", listCompMode, 1),
    floatParameter ("compThreshold", "Comp Threshold", -60.0f, 0.0f, 0.1f, linear, -20.0f, "dB", textDb),
    floatParameter ("compRatio", "Comp Ratio", 1.0f, 20.0f, 0.1f, 4.0f, 3.0f, "", textRatio),
    floatParameter ("compAttack", "Comp Attack", 0.1f, 100.0f, 0.01f, 10.0f, 8.0f, "ms", textMs),
    floatParameter ("compRelease", "Comp Release", 10.0f, 1500.0f, 1.0f, 150.0f, 140.0f, "ms", textMs),
    floatParameter ("compMakeup", "Comp Makeup", 0.0f, 24.0f, 0.1f, linear, 3.0f, "dB", textDb),
    floatParameter ("compMix", "Comp Mix", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),

    // Saturation
    boolParameter ("satOn", "Saturation", false),
    choiceParameter ("satMode", "Saturation Type", listSatMode, 0),
    floatParameter ("satDrive", "Saturation Drive", 0.0f, 24.0f, 0.1f, linear, 6.0f, "dB", textDb),
    floatParameter ("satTone", "Saturation Tone", -100.0f, 100.0f, 1.0f, linear, 0.0f, "", textTone),
    floatParameter ("satMix", "Saturation Mix", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),

    // Doubler
    boolParameter ("dblOn", "Doubler", false),
    floatParameter ("dblAmount", "Doubler Amount", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),
    floatParameter ("dblDetune", "Doubler Detune", 0.0f, 40.0f, 0.1f, linear, 9.0f, "ct", textCentsFine),
    floatParameter ("dblDelay", "Doubler Delay", 0.0f, 60.0f, 0.1f, linear, 14.0f, "ms", textMs),
    floatParameter ("dblWidth", "Doubler Width", 0.0f, 100.0f, 1.0f, linear, 85.0f, "%", textPercent),
    floatParameter ("dblDrift", "Doubler Humanize", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),

    // Modulation
    boolParameter ("modOn", "Modulation", false),
    choiceParameter ("modMode", "Modulation Type", listModMode, 0),
    floatParameter ("modRate", "Mod Rate", 0.02f, 8.0f, 0.01f, 0.8f, 0.6f, "Hz", textRate),
    floatParameter ("modDepth", "Mod Depth", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),
    floatParameter ("modFeedback", "Mod Feedback", 0.0f, 90.0f, 1.0f, linear, 20.0f, "%", textPercent),
    floatParameter ("modMix", "Mod Mix", 0.0f, 100.0f, 1.0f, linear, 35.0f, "%", textPercent),

    // Delay
    boolParameter ("dlyOn", "Delay", false),
    choiceParameter ("dlyMode", "Delay Type", listDelayMode, 0),
    floatParameter ("dlyTime", "Delay Time", 10.0f, 2000.0f, 1.0f, 300.0f, 320.0f, "ms", textMs),
    choiceParameter ("dlySync", "Delay Sync", listDelaySync, 7),
    floatParameter ("dlyFeedback", "Delay Feedback", 0.0f, 95.0f, 1.0f, linear, 30.0f, "%", textPercent),
    floatParameter ("dlyHp", "Delay Low Cut", 20.0f, 2000.0f, 1.0f, 250.0f, 250.0f, "Hz", textHz),
    floatParameter ("dlyLp", "Delay High Cut", 1000.0f, 20000.0f, 1.0f, 6000.0f, 6500.0f, "Hz", textHz),
    floatParameter ("dlyDuck", "Delay Ducking", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),
    floatParameter ("dlyWidth", "Delay Width", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),
    floatParameter ("dlyMix", "Delay Level", 0.0f, 100.0f, 1.0f, linear, 22.0f, "%", textPercent),

    // Reverb
    boolParameter ("revOn", "Reverb", false),
    choiceParameter ("revType", "Reverb Type", listReverbType, 0),
    floatParameter ("revDecay", "Reverb Decay", 0.2f, 10.0f, 0.01f, 1.8f, 1.8f, "s", textSeconds),
    floatParameter ("revPredelay", "Reverb Pre-Delay", 0.0f, 200.0f, 0.1f, linear, 25.0f, "ms", textMs),
    floatParameter ("revSize", "Reverb Size", 0.0f, 100.0f, 1.0f, linear, 50.0f, "%", textPercent),
    floatParameter ("revDamp", "Reverb Damping", 0.0f, 100.0f, 1.0f, linear, 45.0f, "%", textPercent),
    floatParameter ("revLowCut", "Reverb Low Cut", 20.0f, 1000.0f, 1.0f, 250.0f, 300.0f, "Hz", textHz),
    floatParameter ("revDuck", "Reverb Ducking", 0.0f, 100.0f, 1.0f, linear, 25.0f, "%", textPercent),
    floatParameter ("revWidth", "Reverb Width", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),
    floatParameter ("revMix", "Reverb Level", 0.0f, 100.0f, 1.0f, linear, 18.0f, "%", textPercent),

    // Output
    floatParameter ("outGain", "Output Gain", -24.0f, 12.0f, 0.1f, linear, 0.0f, "dB", textDb),
    floatParameter ("outWidth", "Stereo Width", 0.0f, 200.0f, 1.0f, linear, 100.0f, "%", textPercent),
    floatParameter ("outMix", "Dry/Wet", 0.0f, 100.0f, 1.0f, linear, 100.0f, "%", textPercent),
    boolParameter ("limOn", "Limiter", true),
    floatParameter ("limCeiling", "Limiter Ceiling", -12.0f, 0.0f, 0.1f, linear, -1.0f, "dB", textDb),
} };

// Returns the items in index order. Saved states and factory presets store the index and not the
// text, so reordering or inserting items changes what existing settings mean. Appending keeps the
// indices but shifts the normalised positions that host automation uses: item 7 of 14 sits at
// 7/13, and with a fifteenth item at 7/14.
juce::StringArray choiceItems (ChoiceList list)
{
    juce::StringArray items;
    switch (list)
    {
        case listMode:        return { "Mixing", "Tracking" };
        case listSlope:       return { "12 dB/oct", "24 dB/oct" };
        // The item index is the very number handed to keyName, and likewise to scaleName below, so
        // a parameter's value can be used directly as a key or scale number.
        case listKey:
            for (int i = 0; i < 12; ++i)
                items.add (keyName (i));
            return items;
        case listScale:
            for (int i = 0; i < 12; ++i)
                items.add (scaleName (i));
            return items;
        case listTuneTarget:  return { "Scale", "MIDI Notes" };
        case listHarmMode:    return { "Scale", "Semitones", "MIDI Chord" };
        case listDeessMode:   return { "Split Band", "Wide Band" };
        case listSculptStyle: return { "Natural", "Modern Pop", "Warm", "Upfront", "Rock", "Airy", "Intimate", "Radio", "Smooth" };
        case listCompMode:    return { "Clean", "Opto", "FET", "Tube", "Multiband" };
        case listSatMode:     return { "Tape", "Tube", "Console", "Exciter", "Radio" };
        case listModMode:     return { "Chorus", "Flanger", "Phaser" };
        case listDelayMode:   return { "Digital", "Tape", "Ping-Pong", "Slapback" };
        // Index 0 means no sync to the tempo. The table's default of 7 counts from there and lands
        // on "1/8D".
        case listDelaySync:
            return { "Free", "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D", "1/4T", "1/4", "1/4D", "1/2", "1/2D", "1 Bar" };
        case listReverbType:  return { "Plate", "Room", "Hall", "Chamber" };
        case noList:          break;
    }
    return items;
}

// `mode` changes the latency, so hosts must not automate it;
// withAutomatable on the attributes is the same call in JUCE 7 and 8.
bool isAutomatable (const ParameterSpec& entry)
{
    // The String is needed for a comparison by content; comparing the two char pointers directly
    // would compare addresses.
    return juce::String (entry.id) != "mode";
}

// Builds one JUCE parameter from a row and hands ownership to the caller, which puts it into a
// group.
std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterSpec& entry)
{
    // The 1 is JUCE's version hint, which Audio Unit builds use to keep parameter order stable
    // when parameters are added later.
    const juce::ParameterID parameterId { entry.id, 1 };
    const auto automatable = isAutomatable (entry);

    switch (entry.kind)
    {
        case Kind::floating:
        {
            juce::NormalisableRange<float> range (entry.start, entry.end, entry.step);
            // JUCE maps a value to its proportion of the range raised to the skew, so the skew is
            // chosen to make the centre's proportion come out as 0.5. For the retune speed, 0 to
            // 400 with centre 40, the proportion is 0.1 and log 0.5 / log 0.1 is about 0.301; 0.1
            // to that power is 0.5. A skew below 1 gives the low values more of the travel.
            if (entry.centre > entry.start)
                range.skew = std::log (0.5f) / std::log ((entry.centre - entry.start) / (entry.end - entry.start));
            return std::make_unique<juce::AudioParameterFloat> (parameterId, entry.name, range, entry.defaultValue,
                                                                juce::AudioParameterFloatAttributes()
                                                                    .withLabel (entry.unit)
                                                                    .withStringFromValueFunction (entry.text)
                                                                    .withAutomatable (automatable));
        }
        case Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (parameterId, entry.name, entry.defaultValue > 0.5f,
                                                               juce::AudioParameterBoolAttributes().withAutomatable (automatable));
        case Kind::choice:
            // The default was stored as a float to share one field with the other kinds; small
            // indices are exact in a float, so the cast gives back the same item.
            return std::make_unique<juce::AudioParameterChoice> (parameterId, entry.name, choiceItems (entry.list),
                                                                 (int) entry.defaultValue,
                                                                 juce::AudioParameterChoiceAttributes().withAutomatable (automatable));
        case Kind::integer:
        {
            // Copied so that the lambda, which lives as long as the parameter, holds the function
            // pointer itself and no reference to the row. The lambda is needed because JUCE passes
            // an int here while the text functions take a float.
            const auto text = entry.text;
            return std::make_unique<juce::AudioParameterInt> (parameterId, entry.name, (int) entry.start, (int) entry.end,
                                                              (int) entry.defaultValue,
                                                              juce::AudioParameterIntAttributes()
                                                                  .withLabel (entry.unit)
                                                                  .withStringFromValueFunction ([text] (int value, int length)
                                                                                                { return text ((float) value, length); })
                                                                  .withAutomatable (automatable));
        }
    }
    // Each kind returns above, so only a value outside the enum would get here, and it would give
    // a null pointer.
    return {};
}

// Is constexpr so that the static_assert below can compare the sum with the table's size.
constexpr int countGroupParameters()
{
    int total = 0;
    for (const auto& group : groupSpecs)
        total += group.numParameters;
    return total;
}

// Guarantees that the running index in createParameterLayout ends exactly at the table's end. Only
// the sum is checked: one count too high and the next too low by the same amount still compile,
// and put a parameter into the wrong group.
static_assert (countGroupParameters() == numParameters, "every parameter belongs to exactly one group");

constexpr std::array<const char*, numParameters> collectIds()
{
    // The braces matter, because a variable in a constexpr function must be initialised before
    // C++20.
    std::array<const char*, numParameters> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterSpecs[i].id;
    return ids;
}

} // namespace

// The initialiser is a constant expression, so the ids are in place before any dynamic
// initialisation in other translation units could read them.
const std::array<const char*, numParameters> parameterIds = collectIds();

// Takes the rows strictly in sequence, with one index running on across the groups; each finished
// group is moved into the layout, which then owns its parameters.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    size_t next = 0;
    for (const auto& groupSpec : groupSpecs)
    {
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (groupSpec.id, groupSpec.name, "|");
        for (int i = 0; i < groupSpec.numParameters; ++i)
            group->addChild (createParameter (parameterSpecs[next++]));
        layout.add (std::move (group));
    }
    return layout;
}

// The pointers lead to atomics owned by the tree, so they are valid only as long as it lives. They
// hold real units, not 0 to 1: a toggle reads 0 or 1 and a choice its index. Looking them up once
// spares later readers a search by id.
ParameterValuePointers lookUpParameterValues (juce::AudioProcessorValueTreeState& parameters)
{
    ParameterValuePointers values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters.getRawParameterValue (parameterIds[i]);
    return values;
}

//==============================================================================

juce::String textDb (float value, int)
{
    // Only a value that would not round to zero gets a plus: 3 gives "+3.0 dB" and 0.04 gives "0.0
    // dB". Negative values bring their own sign from fixed.
    return (value > 0.05f ? "+" : "") + fixed (value, 1) + " dB";
}

juce::String textPercent (float value, int)
{
    return whole (value) + " %";
}

juce::String textSemitones (float value, int)
{
    // Handled first so that a value next to zero gets neither a sign nor decimals.
    if (std::abs (value) < 0.05f)
        return "0 st";
    // Whole values drop their decimals: 7 gives "+7 st" and -2.5 gives "-2.5 st". The tolerance
    // absorbs float error from the 0.1 steps of the formant parameters, whose other values lie at
    // least 0.1 from a whole number.
    const bool nearWhole = std::abs (value - std::round (value)) < 0.05f;
    return (value > 0.0f ? "+" : "") + (nearWhole ? plain (value) : fixed (value, 1)) + " st";
}

juce::String textMs (float value, int)
{
    // One decimal only where it matters: 8 gives "8.0 ms" and 140 gives "140 ms".
    return (value < 10.0f ? fixed (value, 1) : whole (value)) + " ms";
}

juce::String textHz (float value, int)
{
    if (value < 1000.0f)
        return whole (value) + " Hz";
    // Keeps three significant digits in the kilohertz range: 6500 gives "6.50 kHz" and 12000 gives
    // "12.0 kHz".
    return fixed (value / 1000.0, value < 10000.0f ? 2 : 1) + " kHz";
}

juce::String textLowCut (float value, int maximumLength)
{
    // The bottom of the range, 20 Hz, reads as off; with a step of 1 Hz the next value, 21,
    // already shows as a frequency.
    return value <= 20.5f ? juce::String ("Off") : textHz (value, maximumLength);
}

juce::String textRetuneSpeed (float value, int maximumLength)
{
    // Values that are practically zero read as "Hard"; from 0.5 ms on the time is shown.
    return value < 0.5f ? juce::String ("Hard") : textMs (value, maximumLength);
}

juce::String textCents (float value, int)
{
    return whole (value) + " ct";
}

juce::String textCentsFine (float value, int)
{
    // One decimal matches the 0.1 step of the doubler's detune, where textCents would show
    // neighbouring steps alike.
    return fixed (value, 1) + " ct";
}

juce::String textPan (float value, int)
{
    // Catches what would round to 0, so "0 L" and "0 R" cannot appear.
    if (std::abs (value) < 0.5f)
        return "C";
    // The side replaces the sign: -60 gives "60 L".
    return whole (std::abs (value)) + (value < 0.0f ? " L" : " R");
}

juce::String textGateRange (float value, int maximumLength)
{
    // The range's lower end, -80, is shown as full silence; the margin allows for float error in
    // the comparison.
    return value <= -79.9f ? juce::String ("-inf dB") : textDb (value, maximumLength);
}

juce::String textBreath (float value, int maximumLength)
{
    // Here the upper end, 0 dB, means no reduction and reads as off; -8 gives "-8.0 dB".
    return value > -0.1f ? juce::String ("Off") : textDb (value, maximumLength);
}

juce::String textPlusMinusDb (float value, int)
{
    // The two bytes are the UTF-8 form of the plus-minus sign. They need fromUTF8 because JUCE's
    // String takes a plain char literal as ASCII.
    return juce::String::fromUTF8 ("\xc2\xb1") + fixed (value, 1) + " dB";
}

juce::String textTwoDecimals (float value, int)
{
    return fixed (value, 2);
}

juce::String textRatio (float value, int)
{
    return fixed (value, 1) + ":1";
}

juce::String textTone (float value, int)
{
    if (std::abs (value) < 0.5f)
        return "Neutral";
    // The sign becomes a word and the amount is shown without it: -40 gives "Dark 40".
    return (value > 0.0f ? "Bright " : "Dark ") + whole (std::abs (value));
}

juce::String textRate (float value, int)
{
    // Two decimals match the 0.01 step; with one, the slowest rate of 0.02 Hz would read as 0.0.
    return fixed (value, 2) + " Hz";
}

juce::String textSeconds (float value, int)
{
    return fixed (value, 2) + " s";
}

juce::String textSignedInt (float value, int)
{
    // Rounded first, so the sign test and the digits come from the same integer: 4 gives "+4", -3
    // gives "-3" and 0 stays without a sign.
    const int number = juce::roundToInt (value);
    return (number > 0 ? "+" : "") + juce::String (number);
}

//==============================================================================

namespace
{

// Scale-step name of a positive interval: 1 "2nd" ... 7 "Oct", then "Oct+" and the rest.
juce::String scaleStepName (int steps)
{
    // Interval names count the starting note, so one step is a second and the index is steps - 1.
    // Steps must be at least 1; intervalLabel ensures this by returning early for 0 and passing
    // the absolute value.
    static const char* const names[] = { "2nd", "3rd", "4th", "5th", "6th", "7th", "Oct" };
    if (steps <= 7)
        return names[steps - 1];
    // Takes off one octave per call, and the rest is at least 1 because steps is above 7: 9 gives
    // "Oct+3rd" and 14 gives "Oct+Oct".
    return "Oct+" + scaleStepName (steps - 7);
}

} // namespace

juce::String intervalLabel (int harmMode, int interval)
{
    // These numbers are item positions in the listHarmMode list of choiceItems and must change
    // with it. Any other mode number is treated as the scale mode.
    constexpr int semitonesMode = 1, midiChordMode = 2;

    // Tested before the interval, since in this mode the label is the same whatever the interval
    // is.
    if (harmMode == midiChordMode)
        return "MIDI";
    if (interval == 0)
        return harmMode == semitonesMode ? "0 st" : "Unison";

    // Size and direction are split because the step names exist only for positive counts: -3
    // becomes "-4th" in the scale mode and "-3 st" in the semitone mode.
    const int size = std::abs (interval);
    const juce::String sign = interval > 0 ? "+" : "-";
    if (harmMode == semitonesMode)
        return sign + juce::String (size) + " st";
    return sign + scaleStepName (size);
}

} // namespace merw
