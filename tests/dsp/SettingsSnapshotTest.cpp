/*
 * Checks how fillEngineSettings turns raw parameter values into the fields of an EngineSettings
 * record. One table pairs each parameter id with its conversion and a getter for its field, and a
 * row's position doubles as the index into the raw values and the pointer table. The tests put
 * values into RawParameters, run the fill through its pointers and read the fields back through
 * getters. They cover each parameter alone, all of them at once, chosen edge values, and what the
 * fill must leave untouched. A row out of order would pair an id with another parameter's value,
 * so the table has to follow the parameter indices.
 */
#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace merw
{
namespace
{

// How a raw parameter value is expected to arrive in the record.
enum class Conversion
{
    raw,        // copied as it is
    percent,    // x 0.01
    toggle,     // raw > 0.5
    rounded,    // nearest integer, halves away from zero
    // Used for two-choice parameters; an index other than 1 counts as the first choice and reads
    // back as 0.
    secondItem  // rounded raw == 1
};

using Getter = double (*) (const EngineSettings&);

// One parameter's expectations. The row carries no index of its own: its place in fieldRows is the
// parameter index.
struct FieldRow
{
    const char* id;
    Conversion conversion;
    // Widens the field to double, so that switches, whole numbers and floats can all be compared
    // by the same code.
    Getter get;
};

// The lambda captures nothing, so it converts to the plain function pointer Getter. A macro lets
// each row name its field as an expression, array elements such as voices[0].pan included.
#define FIELD(expr) [] (const EngineSettings& s) { return (double) (s.expr); }

// Every parameter in host order with the record field it must land in.
const std::vector<FieldRow> fieldRows {
    { "mode", Conversion::secondItem, FIELD (mode) },
    { "inGain", Conversion::raw, FIELD (inGain) },
    { "phase", Conversion::toggle, FIELD (phase) },
    { "lowCut", Conversion::raw, FIELD (lowCut) },
    { "lowCutSlope", Conversion::secondItem, FIELD (lowCutSlope) },

    { "tuneOn", Conversion::toggle, FIELD (tuneOn) },
    { "tuneKey", Conversion::rounded, FIELD (tuneKey) },
    { "tuneScale", Conversion::rounded, FIELD (tuneScale) },
    { "tuneTarget", Conversion::rounded, FIELD (tuneTarget) },
    { "tuneSpeed", Conversion::raw, FIELD (tuneSpeed) },
    { "tuneTolerance", Conversion::raw, FIELD (tuneTolerance) },
    { "tuneAmount", Conversion::percent, FIELD (tuneAmount) },
    { "transpose", Conversion::raw, FIELD (transpose) },
    { "formant", Conversion::raw, FIELD (formant) },

    { "harmOn", Conversion::toggle, FIELD (harmOn) },
    { "harmMode", Conversion::rounded, FIELD (harmMode) },
    { "harmHumanize", Conversion::percent, FIELD (harmHumanize) },
    { "harmLevel", Conversion::raw, FIELD (harmLevel) },
    { "hv1On", Conversion::toggle, FIELD (voices[0].on) },
    { "hv1Interval", Conversion::rounded, FIELD (voices[0].interval) },
    { "hv1Level", Conversion::raw, FIELD (voices[0].level) },
    { "hv1Pan", Conversion::percent, FIELD (voices[0].pan) },
    { "hv1Formant", Conversion::raw, FIELD (voices[0].formant) },
    { "hv2On", Conversion::toggle, FIELD (voices[1].on) },
    { "hv2Interval", Conversion::rounded, FIELD (voices[1].interval) },
    { "hv2Level", Conversion::raw, FIELD (voices[1].level) },
    { "hv2Pan", Conversion::percent, FIELD (voices[1].pan) },
    { "hv2Formant", Conversion::raw, FIELD (voices[1].formant) },
    { "hv3On", Conversion::toggle, FIELD (voices[2].on) },
    { "hv3Interval", Conversion::rounded, FIELD (voices[2].interval) },
    { "hv3Level", Conversion::raw, FIELD (voices[2].level) },
    { "hv3Pan", Conversion::percent, FIELD (voices[2].pan) },
    { "hv3Formant", Conversion::raw, FIELD (voices[2].formant) },
    { "hv4On", Conversion::toggle, FIELD (voices[3].on) },
    { "hv4Interval", Conversion::rounded, FIELD (voices[3].interval) },
    { "hv4Level", Conversion::raw, FIELD (voices[3].level) },
    { "hv4Pan", Conversion::percent, FIELD (voices[3].pan) },
    { "hv4Formant", Conversion::raw, FIELD (voices[3].formant) },

    { "gateOn", Conversion::toggle, FIELD (gateOn) },
    { "gateThreshold", Conversion::raw, FIELD (gateThreshold) },
    { "gateRange", Conversion::raw, FIELD (gateRange) },
    { "gateAttack", Conversion::raw, FIELD (gateAttack) },
    { "gateHold", Conversion::raw, FIELD (gateHold) },
    { "gateRelease", Conversion::raw, FIELD (gateRelease) },
    { "breath", Conversion::raw, FIELD (breath) },
    { "breathSens", Conversion::raw, FIELD (breathSens) },

    { "levelOn", Conversion::toggle, FIELD (levelOn) },
    { "levelTarget", Conversion::raw, FIELD (levelTarget) },
    { "levelRange", Conversion::raw, FIELD (levelRange) },
    { "levelSpeed", Conversion::raw, FIELD (levelSpeed) },

    { "deessOn", Conversion::toggle, FIELD (deessOn) },
    { "deessFreq", Conversion::raw, FIELD (deessFreq) },
    { "deessThreshold", Conversion::raw, FIELD (deessThreshold) },
    { "deessRange", Conversion::raw, FIELD (deessRange) },
    { "deessMode", Conversion::rounded, FIELD (deessMode) },
    { "deessListen", Conversion::toggle, FIELD (deessListen) },

    { "sculptOn", Conversion::toggle, FIELD (sculptOn) },
    { "sculptStyle", Conversion::rounded, FIELD (sculptStyle) },
    { "sculptAmount", Conversion::percent, FIELD (sculptAmount) },
    { "sculptSpeed", Conversion::raw, FIELD (sculptSpeed) },
    { "sculptTilt", Conversion::raw, FIELD (sculptTilt) },

    { "eqOn", Conversion::toggle, FIELD (eqOn) },
    { "eq1Freq", Conversion::raw, FIELD (eqFreq[0]) },
    { "eq1Gain", Conversion::raw, FIELD (eqGain[0]) },
    { "eq1Q", Conversion::raw, FIELD (eqQ[0]) },
    { "eq2Freq", Conversion::raw, FIELD (eqFreq[1]) },
    { "eq2Gain", Conversion::raw, FIELD (eqGain[1]) },
    { "eq2Q", Conversion::raw, FIELD (eqQ[1]) },
    { "eq3Freq", Conversion::raw, FIELD (eqFreq[2]) },
    { "eq3Gain", Conversion::raw, FIELD (eqGain[2]) },
    { "eq3Q", Conversion::raw, FIELD (eqQ[2]) },
    { "eq4Freq", Conversion::raw, FIELD (eqFreq[3]) },
    { "eq4Gain", Conversion::raw, FIELD (eqGain[3]) },
    { "eq4Q", Conversion::raw, FIELD (eqQ[3]) },
    { "eq5Freq", Conversion::raw, FIELD (eqFreq[4]) },
    { "eq5Gain", Conversion::raw, FIELD (eqGain[4]) },
    { "eq5Q", Conversion::raw, FIELD (eqQ[4]) },

    { "compOn", Conversion::toggle, FIELD (compOn) },
    { "compMode", Conversion::rounded, FIELD (compMode) },
    { "compThreshold", Conversion::raw, FIELD (compThreshold) },
    { "compRatio", Conversion::raw, FIELD (compRatio) },
    { "compAttack", Conversion::raw, FIELD (compAttack) },
    { "compRelease", Conversion::raw, FIELD (compRelease) },
    { "compMakeup", Conversion::raw, FIELD (compMakeup) },
    { "compMix", Conversion::percent, FIELD (compMix) },

    { "satOn", Conversion::toggle, FIELD (satOn) },
    { "satMode", Conversion::rounded, FIELD (satMode) },
    { "satDrive", Conversion::raw, FIELD (satDrive) },
    { "satTone", Conversion::percent, FIELD (satTone) },
    { "satMix", Conversion::percent, FIELD (satMix) },

    { "dblOn", Conversion::toggle, FIELD (dblOn) },
    { "dblAmount", Conversion::percent, FIELD (dblAmount) },
    { "dblDetune", Conversion::raw, FIELD (dblDetune) },
    { "dblDelay", Conversion::raw, FIELD (dblDelay) },
    { "dblWidth", Conversion::percent, FIELD (dblWidth) },
    { "dblDrift", Conversion::percent, FIELD (dblDrift) },

    { "modOn", Conversion::toggle, FIELD (modOn) },
    { "modMode", Conversion::rounded, FIELD (modMode) },
    { "modRate", Conversion::raw, FIELD (modRate) },
    { "modDepth", Conversion::percent, FIELD (modDepth) },
    { "modFeedback", Conversion::percent, FIELD (modFeedback) },
    { "modMix", Conversion::percent, FIELD (modMix) },

    { "dlyOn", Conversion::toggle, FIELD (dlyOn) },
    { "dlyMode", Conversion::rounded, FIELD (dlyMode) },
    { "dlyTime", Conversion::raw, FIELD (dlyTime) },
    { "dlySync", Conversion::rounded, FIELD (dlySync) },
    { "dlyFeedback", Conversion::percent, FIELD (dlyFeedback) },
    { "dlyHp", Conversion::raw, FIELD (dlyHp) },
    { "dlyLp", Conversion::raw, FIELD (dlyLp) },
    { "dlyDuck", Conversion::percent, FIELD (dlyDuck) },
    { "dlyWidth", Conversion::percent, FIELD (dlyWidth) },
    { "dlyMix", Conversion::percent, FIELD (dlyMix) },

    { "revOn", Conversion::toggle, FIELD (revOn) },
    { "revType", Conversion::rounded, FIELD (revType) },
    { "revDecay", Conversion::raw, FIELD (revDecay) },
    { "revPredelay", Conversion::raw, FIELD (revPredelay) },
    { "revSize", Conversion::percent, FIELD (revSize) },
    { "revDamp", Conversion::percent, FIELD (revDamp) },
    { "revLowCut", Conversion::raw, FIELD (revLowCut) },
    { "revDuck", Conversion::percent, FIELD (revDuck) },
    { "revWidth", Conversion::percent, FIELD (revWidth) },
    { "revMix", Conversion::percent, FIELD (revMix) },

    { "outGain", Conversion::raw, FIELD (outGain) },
    { "outWidth", Conversion::percent, FIELD (outWidth) },
    { "outMix", Conversion::percent, FIELD (outMix) },
    { "limOn", Conversion::toggle, FIELD (limOn) },
    { "limCeiling", Conversion::raw, FIELD (limCeiling) },
};

#undef FIELD

// A second statement of the conversion rules, kept apart from fillEngineSettings so the two can be
// compared. The result is a double whatever the field's type, matching what the getters return.
double expectedValue (Conversion conversion, float raw)
{
    switch (conversion)
    {
        case Conversion::raw:        return raw;
        // Multiplied in float and only then widened. Raw 1 gives 0.01f, about 0.00999999978 as a
        // double; multiplying by a double 0.01 would miss a float field by more than
        // EXPECT_DOUBLE_EQ allows.
        case Conversion::percent:    return raw * 0.01f;
        // Strictly greater, so a raw value of exactly 0.5 is off.
        case Conversion::toggle:     return raw > 0.5f ? 1.0 : 0.0;
        // lround takes halves away from zero whatever the rounding mode: 2.5 gives 3 and -2.5
        // gives -3, where rounding to even would give 2 and -2.
        case Conversion::rounded:    return (double) std::lround (raw);
        case Conversion::secondItem: return std::lround (raw) == 1 ? 1.0 : 0.0;
    }
    // Reached only if conversion holds none of the listed values; each case above returns.
    return 0.0;
}

// Raw parameter storage the snapshot reads through a pointer table.
struct RawParameters
{
    // Every raw value starts at 0, which the tests use as the resting state of the parameters they
    // do not set.
    std::array<std::atomic<float>, numParameters> raws {};
    // These point into raws of the same object. The atomics make the struct non-copyable, so no
    // copy can end up with pointers into another object's values.
    ParameterValuePointers pointers {};

    RawParameters()
    {
        for (size_t i = 0; i < raws.size(); ++i)
            pointers[i] = &raws[i];
    }

    // Finds the parameter by its id in fieldRows and uses the row number as the index into raws.
    // This relies on the table being in parameter order.
    void set (const std::string& id, float value)
    {
        for (size_t i = 0; i < fieldRows.size(); ++i)
            if (id == fieldRows[i].id)
            {
                raws[i] = value;
                return;
            }
        // Marks the test as failed but does not stop it, so a misspelt id leaves all values as
        // they were and the caller carries on.
        ADD_FAILURE() << "unknown parameter " << id;
    }
};

// Each raw value moves exactly its own field and nothing else.
TEST (SettingsSnapshot, EveryParameterReachesOnlyItsField)
{
    // Fatal on purpose: the loops below index raws by row number, and a table longer than the
    // parameter list would run past its end.
    ASSERT_EQ (fieldRows.size(), (size_t) numParameters);
    RawParameters parameters;

    // The record as it looks with every raw value at 0; all later fills are compared with it.
    EngineSettings baseline;
    fillEngineSettings (parameters.pointers, baseline);

    for (size_t i = 0; i < fieldRows.size(); ++i)
    {
        SCOPED_TRACE (fieldRows[i].id);
        // A raw 1 differs from a raw 0 under every conversion (1, or 0.01 for percent), so a field
        // that fails to follow its parameter shows up.
        parameters.raws[i] = 1.0f;
        // Starting from the baseline means that a field the fill does not write also compares
        // equal, and only real changes count.
        EngineSettings settings = baseline;
        fillEngineSettings (parameters.pointers, settings);
        // Put back to 0 once the fill has read it, so the next round again has a single parameter
        // raised.
        parameters.raws[i] = 0.0f;

        for (size_t j = 0; j < fieldRows.size(); ++j)
        {
            // Only row i expects the converted 1; the others must still hold the baseline, which
            // exposes a value written to a second field or to the wrong one.
            const auto expected = j == i ? expectedValue (fieldRows[j].conversion, 1.0f) : fieldRows[j].get (baseline);
            EXPECT_DOUBLE_EQ (fieldRows[j].get (settings), expected) << "field of " << fieldRows[j].id;
        }
    }
}

// Distinct raw values, fractional so that rounding is exercised, all land converted.
TEST (SettingsSnapshot, DistinctValuesArriveConverted)
{
    RawParameters parameters;
    // Steps of 0.75 are exact in float, so the halves really are halves. Row 8, tuneTarget, gets
    // 8.5 and must arrive as 9, where rounding to even would give 8. No value is below 2.5, so all
    // toggles come out on and both secondItem fields come out 0.
    for (size_t i = 0; i < parameters.raws.size(); ++i)
        parameters.raws[i] = 2.5f + (float) i * 0.75f; // every fourth value is an exact half

    EngineSettings settings;
    fillEngineSettings (parameters.pointers, settings);

    for (size_t i = 0; i < fieldRows.size(); ++i)
        EXPECT_DOUBLE_EQ (fieldRows[i].get (settings), expectedValue (fieldRows[i].conversion, parameters.raws[i]))
            << fieldRows[i].id;
}

TEST (SettingsSnapshot, ConversionCases)
{
    // Holds a hand-written result and its own getter, so these cases check the rules without
    // leaning on expectedValue or the table's getters.
    struct Case
    {
        const char* id;
        float raw;
        double expected;
        Getter get;
    };

    // Edges of each rule: negative and over-100 percentages, halves of both signs, 3.49 just under
    // a half, and a toggle at 0.5 and just above it. breathSens stays 50, as it is not scaled like
    // the percent parameters.
    const Case cases[] = {
        { "hv1Pan", -60.0f, -0.6, [] (const EngineSettings& s) { return (double) s.voices[0].pan; } },
        { "outWidth", 130.0f, 1.3, [] (const EngineSettings& s) { return (double) s.outWidth; } },
        { "satTone", -100.0f, -1.0, [] (const EngineSettings& s) { return (double) s.satTone; } },
        { "breathSens", 50.0f, 50.0, [] (const EngineSettings& s) { return (double) s.breathSens; } },
        { "dlySync", 7.0f, 7.0, [] (const EngineSettings& s) { return (double) s.dlySync; } },
        { "tuneKey", 10.5f, 11.0, [] (const EngineSettings& s) { return (double) s.tuneKey; } },
        { "hv3Interval", -2.5f, -3.0, [] (const EngineSettings& s) { return (double) s.voices[2].interval; } },
        { "hv2Interval", 3.49f, 3.0, [] (const EngineSettings& s) { return (double) s.voices[1].interval; } },
        { "lowCutSlope", 1.0f, 1.0, [] (const EngineSettings& s) { return (double) s.lowCutSlope; } },
        { "mode", 1.0f, 1.0, [] (const EngineSettings& s) { return (double) s.mode; } },
        { "mode", 0.0f, 0.0, [] (const EngineSettings& s) { return (double) s.mode; } },
        { "gateOn", 0.5f, 0.0, [] (const EngineSettings& s) { return (double) s.gateOn; } },
        { "gateOn", 0.51f, 1.0, [] (const EngineSettings& s) { return (double) s.gateOn; } },
        { "tuneAmount", 100.0f, 1.0, [] (const EngineSettings& s) { return (double) s.tuneAmount; } },
        { "revDecay", 1.8f, 1.8, [] (const EngineSettings& s) { return (double) s.revDecay; } },
    };

    for (const auto& c : cases)
    {
        // Fresh storage for each case keeps every other parameter at 0 and stops an earlier case
        // from leaking into the next.
        RawParameters parameters;
        parameters.set (c.id, c.raw);
        EngineSettings settings;
        fillEngineSettings (parameters.pointers, settings);
        // The expected values are double literals while the fields may be floats: 1.8f is about
        // 5e-8 away from 1.8, so an exact comparison would fail.
        EXPECT_NEAR (c.get (settings), c.expected, 1e-6) << c.id << " = " << c.raw;
    }
}

// The order and the tempo have no row in the parameter table, and a null pointer means that a
// parameter has no value to read. In both cases the record must keep what it held before the fill.
TEST (SettingsSnapshot, LeavesOrderTempoAndMissingValuesAlone)
{
    RawParameters parameters;
    // 3 differs from all the values preset in the record below, so an unwanted write cannot go
    // unnoticed.
    for (auto& raw : parameters.raws)
        raw = 3.0f;
    // The indices are row positions in fieldRows, so a parameter inserted ahead of one of them
    // shifts it and these numbers must move too.
    parameters.pointers[1] = nullptr;   // inGain
    parameters.pointers[20] = nullptr;  // hv1Level
    parameters.pointers[126] = nullptr; // limCeiling

    EngineSettings settings;
    // Neither the default order nor the identity, so a fill that reset the order would be caught.
    settings.order = { 6, 5, 4, 3, 2, 1, 0 };
    settings.hostBpm = 97.5;
    settings.inGain = -7.0f;
    settings.voices[0].level = -11.0f;
    settings.limCeiling = -2.5f;
    fillEngineSettings (parameters.pointers, settings);

    EXPECT_EQ (settings.order, (ChainOrder { 6, 5, 4, 3, 2, 1, 0 }));
    EXPECT_EQ (settings.hostBpm, 97.5);
    EXPECT_EQ (settings.inGain, -7.0f);
    EXPECT_EQ (settings.voices[0].level, -11.0f);
    EXPECT_EQ (settings.limCeiling, -2.5f);
    // lowCut (index 3), the first voice's interval (19) and outMix (124) lie around the null
    // entries: a null skips its own parameter and does not end the fill.
    EXPECT_EQ (settings.lowCut, 3.0f);            // neighbours still read
    EXPECT_EQ (settings.voices[0].interval, 3);
    // Compared with float tolerance, because 3 times 0.01f need not round to exactly the same
    // float as 0.03.
    EXPECT_FLOAT_EQ (settings.outMix, 0.03f);
}

} // namespace
} // namespace merw
