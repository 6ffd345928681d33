/*
 * Converts the order of the vocal chain's stages to and from a packed integer and a digit string,
 * and copies raw parameter values into the engine's settings struct. Both order readers fall back
 * to the default order on input they reject. The settings are filled by walking a list of atomics
 * by position, so the order of the reads is the only link between a parameter and its field. A
 * separate watch compares those same atomics with the values it saw last and reports whether they
 * differ.
 */
#include "EngineSettings.h"

#include <cstring>

namespace merw
{

const char* stageName (StageId id)
{
    static constexpr const char* names[numStages] = { "GATE", "LEVEL", "DE-ESS", "SCULPT", "EQ", "COMP", "SAT" };
    return (id >= 0 && id < numStages) ? names[id] : "";
}

// An id out of range falls back to the EQ switch, so the result always names a switch, whereas
// stageName gives an empty string.
const char* stageSwitchId (StageId id)
{
    static constexpr const char* ids[numStages] = { "gateOn", "levelOn", "deessOn", "sculptOn", "eqOn", "compOn", "satOn" };
    return (id >= 0 && id < numStages) ? ids[id] : "eqOn";
}

// Each position takes three bits, the first stage lowest. The order 0, 1, 2, 3, 4, 5, 6 packs to
// 0x801AC688.
int32_t encodeChainOrder (const ChainOrder& order)
{
    // The top bit makes every packed order negative, which is how decodeChainOrder tells one from
    // zero or another plain value.
    uint32_t code = 0x80000000u;
    for (int i = 0; i < numStages; ++i)
        code |= ((uint32_t) order[(size_t) i] & 7u) << (3 * i);
    return (int32_t) code;
}

// Expects a negative code to come from encodeChainOrder, since the three-bit fields are taken as
// they are.
ChainOrder decodeChainOrder (int32_t code)
{
    if (code >= 0)
        return defaultChainOrder;
    ChainOrder order {};
    for (int i = 0; i < numStages; ++i)
        order[(size_t) i] = (StageId) (((uint32_t) code >> (3 * i)) & 7u);
    return order;
}

std::string chainOrderToString (const ChainOrder& order)
{
    std::string text;
    for (auto id : order)
        text += (char) ('0' + id);
    return text;
}

// Accepts exactly one digit per stage with no repeats, so an accepted text names every stage once.
// "0123445" gives the default order because the second 4 is already marked in seen.
ChainOrder chainOrderFromString (const std::string& text)
{
    if (text.size() != (size_t) numStages)
        return defaultChainOrder;
    ChainOrder order {};
    unsigned seen = 0;
    for (int i = 0; i < numStages; ++i)
    {
        const int digit = text[(size_t) i] - '0';
        // The range tests must come first: they keep the shift count from being negative or too
        // large.
        if (digit < 0 || digit >= numStages || (seen & (1u << digit)) != 0)
            return defaultChainOrder;
        seen |= 1u << digit;
        order[(size_t) i] = digit;
    }
    return order;
}

} // namespace merw

//==============================================================================
// The settings snapshot.

#include <cmath>

namespace merw
{

namespace
{

// Walks the raw values in parameter-table order; each read consumes one entry and a
// null entry leaves its field as it was.
class RawValueReader
{
public:
    explicit RawValueReader (const ParameterValuePointers& valuesIn) : values (valuesIn) {}

    void real (float& field)
    {
        if (auto* value = next())
            field = value->load (std::memory_order_relaxed);
    }

    // Percentages reach the engine as fractions.
    void fraction (float& field)
    {
        if (auto* value = next())
            field = value->load (std::memory_order_relaxed) * 0.01f;
    }

    // Exactly 0.5 reads as off, unlike secondItem, where it rounds up to 1.
    void toggle (bool& field)
    {
        if (auto* value = next())
            field = value->load (std::memory_order_relaxed) > 0.5f;
    }

    // Nearest integer, halves away from zero.
    void index (int32_t& field)
    {
        if (auto* value = next())
            field = (int32_t) std::lround (value->load (std::memory_order_relaxed));
    }

    // A two-item choice read as "the second item is selected".
    void secondItem (bool& field)
    {
        // Rounds before comparing, so 0.5 selects the second item but 1.5 becomes 2 and does not.
        if (auto* value = next())
            field = std::lround (value->load (std::memory_order_relaxed)) == 1;
    }

private:
    // Past the end it returns null without advancing, so a short list leaves the remaining fields
    // untouched.
    const std::atomic<float>* next() { return position < values.size() ? values[position++] : nullptr; }

    const ParameterValuePointers& values;
    size_t position = 0;
};

} // namespace

// Adding, removing or moving a read shifts every later field, so it must go with the same change
// in the parameter table. The loads are relaxed: values changed together on another thread may be
// picked up partly old and partly new.
void fillEngineSettings (const ParameterValuePointers& values, EngineSettings& settings)
{
    RawValueReader read (values);
    auto& s = settings;

    read.secondItem (s.mode);
    read.real (s.inGain);
    read.toggle (s.phase);
    read.real (s.lowCut);
    read.secondItem (s.lowCutSlope);

    read.toggle (s.tuneOn);
    read.index (s.tuneKey);
    read.index (s.tuneScale);
    read.index (s.tuneTarget);
    read.real (s.tuneSpeed);
    read.real (s.tuneTolerance);
    read.fraction (s.tuneAmount);
    read.real (s.transpose);
    read.real (s.formant);

    read.toggle (s.harmOn);
    read.index (s.harmMode);
    read.fraction (s.harmHumanize);
    read.real (s.harmLevel);
    // Five entries per voice, stored voice by voice: the first voice takes entries 18 to 22
    // counting from 0, the second starts at 23.
    for (auto& voice : s.voices)
    {
        read.toggle (voice.on);
        read.index (voice.interval);
        read.real (voice.level);
        read.fraction (voice.pan);
        read.real (voice.formant);
    }

    read.toggle (s.gateOn);
    read.real (s.gateThreshold);
    read.real (s.gateRange);
    read.real (s.gateAttack);
    read.real (s.gateHold);
    read.real (s.gateRelease);
    read.real (s.breath);
    read.real (s.breathSens); // stays in percent

    read.toggle (s.levelOn);
    read.real (s.levelTarget);
    read.real (s.levelRange);
    read.real (s.levelSpeed);

    read.toggle (s.deessOn);
    read.real (s.deessFreq);
    read.real (s.deessThreshold);
    read.real (s.deessRange);
    read.index (s.deessMode);
    read.toggle (s.deessListen);

    read.toggle (s.sculptOn);
    read.index (s.sculptStyle);
    read.fraction (s.sculptAmount);
    read.real (s.sculptSpeed);
    read.real (s.sculptTilt);

    read.toggle (s.eqOn);
    // Entries are grouped by band, not by kind: frequency, gain and Q of one band, then the next.
    for (size_t band = 0; band < s.eqFreq.size(); ++band)
    {
        read.real (s.eqFreq[band]);
        read.real (s.eqGain[band]);
        read.real (s.eqQ[band]);
    }

    read.toggle (s.compOn);
    read.index (s.compMode);
    read.real (s.compThreshold);
    read.real (s.compRatio);
    read.real (s.compAttack);
    read.real (s.compRelease);
    read.real (s.compMakeup);
    read.fraction (s.compMix);

    read.toggle (s.satOn);
    read.index (s.satMode);
    read.real (s.satDrive);
    read.fraction (s.satTone);
    read.fraction (s.satMix);

    read.toggle (s.dblOn);
    read.fraction (s.dblAmount);
    read.real (s.dblDetune);
    read.real (s.dblDelay);
    read.fraction (s.dblWidth);
    read.fraction (s.dblDrift);

    read.toggle (s.modOn);
    read.index (s.modMode);
    read.real (s.modRate);
    read.fraction (s.modDepth);
    read.fraction (s.modFeedback);
    read.fraction (s.modMix);

    read.toggle (s.dlyOn);
    read.index (s.dlyMode);
    read.real (s.dlyTime);
    read.index (s.dlySync);
    read.fraction (s.dlyFeedback);
    read.real (s.dlyHp);
    read.real (s.dlyLp);
    read.fraction (s.dlyDuck);
    read.fraction (s.dlyWidth);
    read.fraction (s.dlyMix);

    read.toggle (s.revOn);
    read.index (s.revType);
    read.real (s.revDecay);
    read.real (s.revPredelay);
    read.fraction (s.revSize);
    read.fraction (s.revDamp);
    read.real (s.revLowCut);
    read.fraction (s.revDuck);
    read.fraction (s.revWidth);
    read.fraction (s.revMix);

    read.real (s.outGain);
    read.fraction (s.outWidth);
    read.fraction (s.outMix);
    read.toggle (s.limOn);
    read.real (s.limCeiling);
}

// Returns true on the first call, whatever the values are. Calling it before fillEngineSettings
// means a change landing between the two is reported again next time; in the reverse order it
// could be marked as seen without reaching the settings.
bool ParameterChangeWatch::changed (const ParameterValuePointers& values) noexcept
{
    bool any = ! primed;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float value = values[i] != nullptr ? values[i]->load (std::memory_order_relaxed) : 0.0f;
        uint32_t bits;
        // Comparing bits keeps an unchanging NaN from counting as a change on every call; going
        // from 0.0 to -0.0 does count.
        std::memcpy (&bits, &value, sizeof (bits));
        any = any || bits != seen[i];
        // Stored for every entry even after a difference is found, otherwise later changes would
        // be reported again on the next call.
        seen[i] = bits;
    }
    primed = true;
    return any;
}

} // namespace merw
