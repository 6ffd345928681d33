/*
 * Feeds text to parseParameterValue for five JUCE parameters, one float with a linear range, one
 * float with a skewed range, a choice, a switch and an integer. Accepted text must give a
 * normalised value that realValue turns back into the expected number; rejected text must give an
 * error naming the parameter. The cases are rows of a table, and the fixture looks up the
 * parameter by its ID.
 */
#include "ParameterValues.h"

#include <gtest/gtest.h>

namespace merw
{
namespace
{

struct ValueCase
{
    const char* parameter;
    const char* text;
    bool accepted;
    double expected;    // in the parameter's units, when accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the case in failure messages
// instead of its raw bytes.
void PrintTo (const ValueCase& c, std::ostream* os)
{
    *os << c.parameter << " '" << c.text << "'";
}

class ParameterValuesTest : public ::testing::TestWithParam<ValueCase>
{
protected:
    juce::AudioParameterFloat gain { juce::ParameterID { "inGain", 1 }, "Input Gain",
                                     juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                     juce::AudioParameterFloatAttributes().withLabel ("dB") };
    // The skew of 0.4 makes the mapping to 0..1 non-linear, so a parser that scaled linearly would
    // miss 90 Hz.
    juce::AudioParameterFloat freq { juce::ParameterID { "lowCut", 1 }, "Low Cut",
                                     juce::NormalisableRange<float> (20.0f, 400.0f, 1.0f, 0.4f), 80.0f,
                                     juce::AudioParameterFloatAttributes().withLabel ("Hz") };
    juce::AudioParameterChoice key { juce::ParameterID { "tuneKey", 1 }, "Key",
                                     juce::StringArray { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" }, 0 };
    juce::AudioParameterBool toggle { juce::ParameterID { "gateOn", 1 }, "Gate", false };
    juce::AudioParameterInt interval { juce::ParameterID { "hv1Interval", 1 }, "Voice 1 Interval", -14, 14, 2 };

    // The casts give the list one element type. An ID that matches none of the five falls through
    // to gain.
    juce::RangedAudioParameter& find (const std::string& id)
    {
        for (juce::RangedAudioParameter* p : { (juce::RangedAudioParameter*) &gain, (juce::RangedAudioParameter*) &freq,
                                               (juce::RangedAudioParameter*) &key, (juce::RangedAudioParameter*) &toggle,
                                               (juce::RangedAudioParameter*) &interval })
            if (parameterId (*p).toStdString() == id)
                return *p;
        return gain;
    }
};

TEST_P (ParameterValuesTest, TextGivesTheValueOrANamedError)
{
    const auto& c = GetParam();
    auto& parameter = find (c.parameter);
    // Starts outside 0..1, so a successful parse that leaves it unwritten fails the range checks.
    float normalised = -1.0f;
    const auto result = parseParameterValue (parameter, c.text, normalised);

    if (c.accepted)
    {
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_GE (normalised, 0.0f);
        ASSERT_LE (normalised, 1.0f);
        // Compared in real units with a small tolerance, because the value has been through float
        // arithmetic in both directions.
        EXPECT_NEAR (realValue (parameter, normalised), c.expected, 1.0e-3);
    }
    else
    {
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.parameter)) << result.getErrorMessage();
        // The message has to stay on one line so that a command-line tool can print it as a single
        // error line.
        EXPECT_FALSE (result.getErrorMessage().containsChar ('\n'));
    }
}

// The expected value of a rejected row is not read. For tuneKey a name matches in any case, so
// "ab" is index 8, and a number is taken as an index: "11" is B, while "12" is past the last of
// the twelve items.
INSTANTIATE_TEST_SUITE_P (Cases, ParameterValuesTest, ::testing::Values (
    ValueCase { "inGain", "3", true, 3.0 },
    ValueCase { "inGain", "-6.5dB", true, -6.5 },
    ValueCase { "inGain", " 12 dB ", true, 12.0 },
    ValueCase { "inGain", "24", true, 24.0 },
    ValueCase { "inGain", "-24", true, -24.0 },
    ValueCase { "inGain", "1e1", true, 10.0 },
    ValueCase { "inGain", "24.5", false, 0.0 },
    ValueCase { "inGain", "-30", false, 0.0 },
    ValueCase { "inGain", "loud", false, 0.0 },
    ValueCase { "inGain", "3 Hz", false, 0.0 },
    ValueCase { "inGain", "nan", false, 0.0 },
    ValueCase { "inGain", "inf", false, 0.0 },
    ValueCase { "inGain", "", false, 0.0 },
    // A skewed range: the value survives the mapping to 0..1 and back.
    ValueCase { "lowCut", "90", true, 90.0 },
    ValueCase { "lowCut", "400Hz", true, 400.0 },
    ValueCase { "lowCut", "19", false, 0.0 },
    ValueCase { "tuneKey", "A", true, 9.0 },
    ValueCase { "tuneKey", "ab", true, 8.0 },
    ValueCase { "tuneKey", "11", true, 11.0 },
    ValueCase { "tuneKey", "12", false, 0.0 },
    ValueCase { "tuneKey", "H", false, 0.0 },
    ValueCase { "gateOn", "on", true, 1.0 },
    ValueCase { "gateOn", "OFF", true, 0.0 },
    ValueCase { "gateOn", "true", true, 1.0 },
    ValueCase { "gateOn", "0", true, 0.0 },
    ValueCase { "gateOn", "yes", false, 0.0 },
    ValueCase { "hv1Interval", "-3", true, -3.0 },
    ValueCase { "hv1Interval", "14", true, 14.0 },
    ValueCase { "hv1Interval", "2.5", false, 0.0 },
    ValueCase { "hv1Interval", "15", false, 0.0 }));

} // namespace
} // namespace merw
