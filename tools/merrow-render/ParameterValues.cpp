/*
 * Converts between command-line text, real values and JUCE's normalised 0 to 1 values, and words
 * ranges for display. parseParameterValue picks one of three parsers by the parameter's dynamic
 * type; each trims the text, checks it, and writes the normalised result only on success. The
 * number and choice parsers share parseNumber, and messages and range texts share formatNumber, so
 * limits read the same in both.
 */
#include "ParameterValues.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace merw
{
namespace
{

// Parses a whole text as a finite number, optionally followed by the unit label.
bool parseNumber (juce::String text, const juce::String& unit, double& value)
{
    text = text.trim();
    // "-3.5 dB" with the unit "dB" becomes "-3.5"; a text that is only the unit becomes empty and
    // fails below.
    if (unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
        text = text.dropLastCharacters (unit.length()).trimEnd();
    if (text.isEmpty())
        return false;

    // Kept in a named string because end points into its characters after strtod returns.
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    errno = 0;
    value = std::strtod (utf8.c_str(), &end);
    // The whole text must be used up, so "3x" fails. errno catches overflow such as "1e999", and
    // isfinite rejects "inf" and "nan", which strtod accepts.
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite (value);
}

bool parseWholeNumber (const juce::String& text, int& value)
{
    double number = 0.0;
    // "1e3" and "4.0" count as whole, "4.5" does not. The limit of 1.0e9 keeps the cast within a
    // 32-bit int.
    if (! parseNumber (text, {}, number) || number != std::floor (number) || std::abs (number) > 1.0e9)
        return false;
    value = (int) number;
    return true;
}

juce::String quoted (const juce::String& text) { return "'" + text + "'"; }

juce::Result parseSwitchValue (const juce::RangedAudioParameter& parameter, const juce::String& text, float& normalised)
{
    // Only these six words pass, in upper or lower case; a number between, such as "0.5", is an
    // error and is not rounded.
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "1")
        normalised = 1.0f;
    else if (t == "off" || t == "false" || t == "0")
        normalised = 0.0f;
    else
        return juce::Result::fail ("value " + quoted (text) + " for " + parameterId (parameter) + " must be on, off, true, false, 1 or 0");
    return juce::Result::ok();
}

// A choice by its item text or its index.
juce::Result parseChoiceValue (const juce::AudioParameterChoice& choice, const juce::String& text, float& normalised)
{
    const auto id = parameterId (choice);
    const auto trimmed = text.trim();
    // Item text is tried before the index, ignoring case, so an item named "2" wins over the item
    // at index 2.
    int index = choice.choices.indexOf (trimmed, true);
    if (index < 0)
    {
        int number = 0;
        if (parseWholeNumber (trimmed, number))
        {
            // A whole number outside the list gets its own message with the valid indices; other
            // unknown text falls through to the list of items.
            if (number < 0 || number >= choice.choices.size())
                return juce::Result::fail ("value " + quoted (text) + " for " + id + " is out of range (index 0 to "
                                           + juce::String (choice.choices.size() - 1) + ")");
            index = number;
        }
    }
    if (index < 0)
        return juce::Result::fail ("value " + quoted (text) + " for " + id + " is not one of: "
                                   + choice.choices.joinIntoString (", "));
    // With four items, index 3 gives 1.0 and index 1 gives about 0.333.
    normalised = choice.convertTo0to1 ((float) index);
    return juce::Result::ok();
}

// A number in the parameter's own units, whole for an int parameter.
juce::Result parseNumberValue (const juce::RangedAudioParameter& parameter, const juce::String& text, float& normalised)
{
    const auto id = parameterId (parameter);
    const auto trimmed = text.trim();
    const auto& range = parameter.getNormalisableRange();
    double value = 0.0;

    if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
    {
        int number = 0;
        if (! parseWholeNumber (trimmed, number))
            return juce::Result::fail ("value " + quoted (text) + " for " + id + " is not a whole number");
        value = number;
    }
    else if (! parseNumber (trimmed, parameter.getLabel(), value))
    {
        return juce::Result::fail ("value " + quoted (text) + " for " + id + " is not a number");
    }

    // Allow for the rounding of values printed from the range itself.
    const double slack = 1.0e-6 * std::max (1.0, (double) (range.end - range.start));
    // For -24 to 24 the slack is 0.000048, so 24.00004 passes and 24.001 fails.
    if (value < range.start - slack || value > range.end + slack)
        return juce::Result::fail ("value " + quoted (text) + " for " + id + " is out of range ("
                                   + formatNumber (range.start) + " to " + formatNumber (range.end)
                                   + (parameter.getLabel().isNotEmpty() ? " " + parameter.getLabel() : juce::String()) + ")");

    // Clamped because a value accepted through the slack may lie just outside the range.
    normalised = parameter.convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, value));
    return juce::Result::ok();
}

} // namespace

juce::String formatNumber (double value)
{
    char text[64];
    // Six significant digits: 0.05 stays "0.05", while 1234567 becomes "1.23457e+06".
    std::snprintf (text, sizeof (text), "%.6g", value);
    juce::String result (text);
    // A negative zero would otherwise show its sign.
    return result == "-0" ? juce::String ("0") : result;
}

juce::String parameterId (const juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        return withId->paramID;
    return {};
}

juce::String parameterKind (const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "bool";
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        return "int";
    // The fallback for every ranged parameter that is none of the three types above.
    return "float";
}

juce::String parameterGroup (const juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter)
{
    // JUCE orders these groups from the outermost inwards, so the last one holds the parameter
    // directly.
    const auto groups = processor.getParameterTree().getGroupsForParameter (&parameter);
    return groups.isEmpty() ? juce::String() : groups.getLast()->getName();
}

juce::Result parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text, float& normalised)
{
    // The type tests come first because switches and choices are ranged parameters too and would
    // otherwise be read as plain numbers. On failure normalised keeps its old value.
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return parseSwitchValue (parameter, text, normalised);
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return parseChoiceValue (*choice, text, normalised);
    return parseNumberValue (parameter, text, normalised);
}

double realValue (const juce::RangedAudioParameter& parameter, float normalised)
{
    return parameter.convertFrom0to1 (normalised);
}

juce::String describeRange (const juce::RangedAudioParameter& parameter, int maxRangeLength)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "off|on";
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // Long lists are shortened to keep the table readable; the JSON list has them all.
        const auto all = choice->choices.joinIntoString ("|");
        if (all.length() <= maxRangeLength)
            return all;
        juce::String text;
        for (const auto& item : choice->choices)
        {
            // The 18 characters are kept for the last bar and the "... (N items)" ending. At the
            // default 48, items and bars fill at most 30, one more bar makes 31, and the ending
            // adds 13 for a one-digit count. If the first item is already too long, only the
            // ending is shown.
            if (text.length() + item.length() > maxRangeLength - 18)
                break;
            text << item << "|";
        }
        return text + "... (" + juce::String (choice->choices.size()) + " items)";
    }

    const auto& range = parameter.getNormalisableRange();
    auto text = formatNumber (range.start) + " .. " + formatNumber (range.end);
    if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text;
}

} // namespace merw
