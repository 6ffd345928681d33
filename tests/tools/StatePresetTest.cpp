// The tool's state, preset, key-learning and assistant options, run as a user
// runs them, through the linked processor and through the VST3 bundle.

#include "DemoSignal.h"
#include "plugin/Presets.h"
#include "ToolTestSupport.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace merw::test
{
namespace
{

std::unique_ptr<juce::XmlElement> readStateFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return nullptr;
    return readStateChunk (data.getData(), (int) data.getSize());
}

void writeStateFile (const juce::File& file, const juce::XmlElement& xml)
{
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (xml, data);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

juce::String changedOf (const juce::var& json) { return juce::JSON::toString (json["changedParameters"], true); }

class StatePresetTest : public ToolFolderTest
{
protected:
    std::string tone() const { return write ("tone.wav", 48000.0, { sine (330.0, 48000.0, 24000, 0.3f) }); }

    // Runs the tool, expecting success, and returns its JSON summary.
    juce::var runOk (std::vector<std::string> args) const
    {
        args.push_back ("--json");
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return parseJson (r.out);
    }
};

//==============================================================================
// A state saved after choosing a program and changing a parameter restores
// the same settings, program name and chain order, in-process and through the
// bundle, and is saved again unchanged either way.
TEST_F (StatePresetTest, StateRoundTripsThroughFiles)
{
    const auto saved = runOk ({ "--in-process", "--preset", "Hard Tune (Trap)", "--set", "outGain=-3", "--save-state", "a.state" });
    EXPECT_EQ (saved["preset"].toString(), "Hard Tune (Trap)");
    EXPECT_EQ ((double) saved["changedParameters"]["outGain"]["value"], -3.0);

    // A chain order that differs from the default, which only the state carries.
    auto xml = readStateFile (dir.getChildFile ("a.state"));
    ASSERT_NE (xml, nullptr) << "not a state chunk";
    EXPECT_TRUE (xml->hasTagName ("ZQMerrow"));
    xml->setAttribute ("order", "6543210");
    writeStateFile (dir.getChildFile ("b.state"), *xml);

    const auto input = tone();
    for (const bool hosted : { false, true })
    {
        SCOPED_TRACE (hosted ? "bundle" : "in-process");
        std::vector<std::string> args { input, "-o", "out.wav", "--load-state", "b.state", "--save-state", "c.state" };
        if (! hosted)
            args.push_back ("--in-process");
        const auto loaded = runOk (args);
        EXPECT_EQ (loaded["host"].toString(), hosted ? "vst3" : "in-process");
        EXPECT_EQ (loaded["preset"].toString(), "Hard Tune (Trap)");
        EXPECT_EQ (changedOf (loaded), changedOf (saved));

        const auto again = readStateFile (dir.getChildFile ("c.state"));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getStringAttribute ("order"), "6543210");
        EXPECT_TRUE (again->isEquivalentTo (xml.get(), false)) << again->toString();
    }
}

struct BrokenState
{
    const char* name;
    const char* file;
    const char* message;
};

// A file that is not a state of this plug-in fails the run before anything is written.
TEST_F (StatePresetTest, BrokenStateFilesAreRefused)
{
    dir.getChildFile ("text.state").replaceWithText ("ZQMerrow");
    writeStateFile (dir.getChildFile ("other.state"), juce::XmlElement ("OtherPlugin"));
    juce::MemoryBlock header;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("ZQMerrow"), header);
    dir.getChildFile ("short.state").replaceWithData (header.getData(), 8);
    const auto input = tone();
    const auto before = filesIn (dir);

    for (const auto& c : { BrokenState { "missing", "none.state", "does not exist" },
                           BrokenState { "text", "text.state", "not a state of this plug-in" },
                           BrokenState { "other plug-in", "other.state", "not a state of this plug-in" },
                           BrokenState { "header only", "short.state", "not a state of this plug-in" } })
    {
        SCOPED_TRACE (c.name);
        for (const bool hosted : { false, true })
        {
            std::vector<std::string> args { input, "-o", "out.wav", "--load-state", c.file, "--save-state", "new.state" };
            if (! hosted)
                args.push_back ("--in-process");
            const auto r = run (args);
            EXPECT_NE (r.exitCode, 0);
            EXPECT_TRUE (oneLineError (r.err)) << r.err;
            EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
            EXPECT_EQ (filesIn (dir), before);
        }
    }
}

//==============================================================================
// A user preset saved under a name with surrounding spaces and characters no
// file name may hold is listed with the factory programs and loads back the
// same settings, in-process and through the bundle.
TEST_F (StatePresetTest, UserPresetIsSavedListedAndLoaded)
{
    const auto saved = runOk ({ "--in-process", "--preset", "1", "--set", "eq5Gain=2", "--save-preset", "  Bright / Lead: 1 ",
                                "--preset-folder", "presets" });
    const juce::File presetFile (saved["presetFile"].toString());
    ASSERT_TRUE (presetFile.existsAsFile()) << presetFile.getFullPathName();
    EXPECT_EQ (presetFile.getParentDirectory(), dir.getChildFile ("presets"));
    EXPECT_EQ (presetFile.getFileExtension(), ".merw");
    EXPECT_EQ (saved["preset"].toString(), "Bright / Lead: 1");

    const auto list = runOk ({ "--list-presets", "--preset-folder", "presets" });
    ASSERT_EQ (list["factory"].size(), numFactoryPresets);
    EXPECT_EQ (list["factory"][0]["name"].toString(), "Default");
    EXPECT_EQ (list["factory"][1]["index"], juce::var (1));
    ASSERT_EQ (list["user"].size(), 1);
    EXPECT_EQ (list["user"][0]["file"].toString(), presetFile.getFullPathName());

    const auto text = run ({ "--list-presets", "--preset-folder", "presets" });
    EXPECT_NE (text.out.find ("Hard Tune (Trap)"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find (presetFile.getFileName().toStdString()), std::string::npos) << text.out;

    const auto input = tone();
    for (const bool hosted : { false, true })
    {
        SCOPED_TRACE (hosted ? "bundle" : "in-process");
        std::vector<std::string> args { input, "-o", "out.wav", "--load-preset", presetFile.getFullPathName().toStdString(),
                                        "--save-state", "loaded.state" };
        if (! hosted)
            args.push_back ("--in-process");
        const auto loaded = runOk (args);
        EXPECT_EQ (loaded["preset"].toString(), "Bright / Lead: 1");
        EXPECT_EQ (changedOf (loaded), changedOf (saved));
        const auto state = readStateFile (dir.getChildFile ("loaded.state"));
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getIntAttribute ("program"), -1) << "a preset file is no factory program";
    }
}

TEST_F (StatePresetTest, PresetMistakesFailWithoutWritingAnything)
{
    const auto input = tone();
    dir.getChildFile ("text.merw").replaceWithText ("<NotAPreset/>");
    const auto before = filesIn (dir);

    const std::vector<std::pair<std::vector<std::string>, const char*>> cases {
        { { input, "-o", "out.wav", "--in-process", "--load-preset", "text.merw" }, "not a ZQ-Merrow preset file" },
        { { input, "-o", "out.wav", "--load-preset", "none.merw" }, "not a ZQ-Merrow preset file" },
        { { "--in-process", "--save-preset", " /:/ ", "--preset-folder", "presets" }, "leaves nothing to name a file" },
        { { input, "-o", "out.wav", "--preset", "1", "--load-preset", "text.merw" }, "give only one of them" },
        { { "--save-state", "s.state", "--preset", "1", "--load-state", "s.state" }, "give only one of them" },
    };
    for (const auto& [args, message] : cases)
    {
        const auto r = run (args);
        EXPECT_NE (r.exitCode, 0) << message;
        EXPECT_TRUE (oneLineError (r.err)) << r.err;
        EXPECT_NE (r.err.find (message), std::string::npos) << r.err;
        EXPECT_EQ (filesIn (dir), before) << message;
    }
}

//==============================================================================
// The demo phrase is sung in a known key; learning the key over all of it
// finds that key, sets it, and the render after it uses it.
TEST_F (StatePresetTest, LearnKeyFindsTheKeyTheDemoIsIn)
{
    const auto demo = makeDemoSignal (48000.0).description;
    const auto json = runOk ({ "--learn-key", "--set", "tuneKey=C", "--set", "tuneScale=Major", "--pitch-csv", "pitch.csv" });
    ASSERT_GT ((int) json["pitchFrames"], 0) << "the processor published no pitch frames for the demo phrase";

    const auto expected = "Key: " + demo.keyName + " " + juce::String (demo.scaleName).toLowerCase().toStdString() + " (";
    EXPECT_EQ (json["keyLearning"].toString().toStdString().rfind (expected, 0), 0u) << json["keyLearning"].toString();
    EXPECT_EQ (json["changedParameters"]["tuneKey"]["text"].toString().toStdString(), demo.keyName);
    EXPECT_EQ (json["changedParameters"]["tuneScale"]["text"].toString().toStdString(), demo.scaleName);

    // Plain text: the message on a line of its own.
    const auto text = run ({ "--learn-key" });
    EXPECT_EQ (text.out.rfind (expected, 0), 0u) << text.out;
}

// The assistant listens to the whole input, prints what it changed, and the
// render after it is the render with exactly those settings.
TEST_F (StatePresetTest, AssistantSetsUpTheChainAndRendersWithIt)
{
    const auto json = runOk ({ "--assist", "-o", "assisted.wav" });
    const auto summary = json["assistant"]["summary"].toString();
    auto* changes = json["assistant"]["changes"].getDynamicObject();
    ASSERT_NE (changes, nullptr);
    ASSERT_FALSE (summary.isEmpty()) << "the assistant heard no vocal in the demo phrase";
    EXPECT_TRUE (summary.startsWith ("Gain ")) << summary;
    EXPECT_GT (changes->getProperties().size(), 0);

    std::vector<std::string> settings { "--in-process", "-o", "by-hand.wav" };
    for (const auto& change : changes->getProperties())
    {
        const auto id = change.name.toString();
        EXPECT_EQ (json["changedParameters"][change.name]["text"].toString(), change.value["to"].toString()) << id;
        settings.push_back ("--set");
        const double value = change.value["value"];
        const auto valueText = value == std::round (value) ? juce::String ((juce::int64) value) : juce::String (value, 6);
        settings.push_back ((id + "=" + valueText).toStdString());
    }
    runOk (settings);

    const auto assisted = readAudio (dir.getChildFile ("assisted.wav"));
    const auto byHand = readAudio (dir.getChildFile ("by-hand.wav"));
    ASSERT_EQ (assisted.length(), byHand.length());
    for (size_t ch = 0; ch < 2; ++ch)
    {
        float largest = 0.0f;
        for (size_t i = 0; i < assisted.length(); ++i)
            largest = std::max (largest, std::abs (assisted.channels[ch][i] - byHand.channels[ch][i]));
        EXPECT_LT (toDb (largest), -90.0) << "channel " << ch;
    }

    // Text output: the summary line, then one line per change.
    const auto text = run ({ "--assist" });
    EXPECT_EQ (text.out.rfind ("Assistant: " + summary.toStdString() + "\n", 0), 0u) << text.out;
    EXPECT_NE (text.out.find ("  inGain: 0.0 dB -> "), std::string::npos) << text.out;
}

// Silence gives the assistant nothing to go on: it says so and changes nothing.
TEST_F (StatePresetTest, AssistantHearingNoVocalChangesNothing)
{
    const auto silence = write ("silence.wav", 48000.0, { std::vector<float> (48000, 0.0f) });
    const auto r = run ({ silence, "--assist", "--save-state", "s.state" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.out.rfind ("Assistant: no vocal heard, nothing changed\n", 0), 0u) << r.out;
    const auto json = runOk ({ "--load-state", "s.state", "--save-state", "t.state", "--in-process" });
    EXPECT_EQ (changedOf (json), "{}");
}

} // namespace
} // namespace merw::test
