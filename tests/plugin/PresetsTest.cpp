// Factory presets as host programs, user preset files in a temporary folder,
// hostile preset names and files, and the preset menu's listing.

#include "support/PluginHelpers.h"
#include "plugin/MerrowProcessor.h"
#include "plugin/ParameterSet.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>

using merw::MerrowProcessor;

namespace
{
using merw::test::bits;
using merw::test::chunkOf;
using merw::test::randomise;

// Reads a value in the parameter's own unit. The ID has to exist, because the pointer is used
// without a check.
float raw (MerrowProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

using merw::test::setRaw;

// The stored default is normalised, so it is converted back to the parameter's unit to be
// comparable with raw().
float defaultRaw (MerrowProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

// Stepped values land on the step grid in float arithmetic, so a listed 1.6 may read 1.6000001.
void expectValue (float actual, float expected, const std::string& context)
{
    // The tolerance grows with the value but doesn't fall below 0.00001: 1.6 may be off by
    // 0.000016 and 110 by 0.0011, while an expected 0 still has some room.
    EXPECT_NEAR (actual, expected, 1.0e-5f * std::max (1.0f, std::abs (expected))) << context;
}

// A processor whose preset folder lives in a fresh temporary directory, removed afterwards.
class PresetFolder : public ::testing::Test
{
protected:
    // An assertion that fails here makes the test framework skip the test body, so no test runs
    // without its temporary folder.
    void SetUp() override
    {
        // The process ID keeps test processes that run at the same time apart, and a name that is
        // already taken gets a different suffix.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("merrow-preset-test-" + juce::String (getpid()), {}, false);
        ASSERT_TRUE (root.createDirectory());
        // The preset folder is only named, not created. The save tests depend on saving to create
        // it, and the listing test begins without it.
        folder = root.getChildFile ("Presets");
        // The override has to come before any save or listing through the processor, which would
        // otherwise use the folder in the user's application data.
        p.setPresetFolderOverride (folder);
    }

    // This runs after a failed test too, so files from an aborted run of the body are also
    // removed.
    void TearDown() override { root.deleteRecursively(); }

    // Every file under the temporary root, wherever it is.
    juce::Array<juce::File> everyFile() const { return root.findChildFiles (juce::File::findFiles, true, "*"); }

    // The preset folder lies one level below the root. A file that a bad name places beside it is
    // therefore still found by everyFile() and removed at the end.
    juce::File root, folder;
    // The framework builds a new fixture for each test, so the processor starts at its defaults
    // every time.
    MerrowProcessor p;
};
} // namespace

//==============================================================================
TEST (Presets, FourteenFactoryProgramsByName)
{
    MerrowProcessor p;
    // The position in this list is the program number that hosts store, so the order matters as
    // much as the names.
    const char* names[] = { "Default",         "Modern Pop Lead",      "Hip-Hop Upfront",   "Hard Tune (Trap)",
                            "R&B Silk",        "Rock Grit",            "Indie Intimate",    "Podcast / Voice-Over",
                            "Stacked Harmonies", "Wide Double",        "Lo-Fi Radio",       "Ballad Hall",
                            "Robot Formant",   "Live Tracking" };
    ASSERT_EQ (p.getNumPrograms(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (p.getProgramName (i), names[i]);
    // Both sides of the valid range, 0 to 13, must give an empty name.
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (14), "");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getPresetName(), "Default");
}

// Selecting a program has to set the whole state, not just the values the preset lists. A
// scrambled processor makes any parameter that is left alone stand out.
TEST (Presets, EachProgramIsItsValuesOverTheDefaults)
{
    // The number of values each program lists, by index. Default lists none, as it is nothing but
    // the defaults; adding or removing a value in a preset means updating its count.
    const int valueCounts[] = { 0, 28, 25, 19, 22, 20, 14, 16, 17, 11, 14, 17, 13, 9 };
    for (int index = 0; index < merw::numFactoryPresets; ++index)
    {
        MerrowProcessor p;
        // The seed depends on the index, so the starting values differ from program to program but
        // repeat from run to run.
        randomise (p, (uint32_t) index + 100);
        // The reversed order shows that a program also resets the processing chain, which isn't a
        // parameter.
        p.setChainOrder ({ 6, 5, 4, 3, 2, 1, 0 });
        p.setCurrentProgram (index);

        const auto& preset = merw::factoryPresets()[(size_t) index];
        EXPECT_EQ ((int) preset.values.size(), valueCounts[index]) << preset.name;
        EXPECT_EQ (p.getCurrentProgram(), index);
        EXPECT_EQ (p.getPresetName(), preset.name);
        EXPECT_EQ (p.getChainOrder(), merw::defaultChainOrder) << preset.name;

        juce::StringArray named;
        for (const auto& value : preset.values)
        {
            // Every value names a parameter and is a legal value of it (in range, on the step).
            ASSERT_NE (p.parameters.getParameter (value.parameterId), nullptr) << preset.name << " " << value.parameterId;
            // A listed value outside the range or off the step would have been clamped or snapped
            // on its way in, so reading it back reveals it.
            expectValue (raw (p, value.parameterId.toRawUTF8()), value.value,
                         (preset.name + " " + value.parameterId).toStdString());
            named.add (value.parameterId);
        }
        // Parameters the preset doesn't mention have to be back at their defaults, with nothing
        // left of the random values.
        for (const char* id : merw::parameterIds)
            if (! named.contains (id))
                expectValue (raw (p, id), defaultRaw (p, id), (preset.name + " leaves " + id).toStdString());
    }
}

// The test above compares programs with the same table they are loaded from, so a wrong number
// there would pass. These values are written out independently.
TEST (Presets, SpotValuesOfTheFactoryTable)
{
    struct Case
    {
        int program;
        const char* id;
        float value;
    };
    // The rows for program 0 name no preset value and so check plain defaults, such as 7 for
    // dlySync. Several others expect 0, such as hv4On in program 8.
    const Case cases[] = {
        { 1, "satMode", 3 },         { 1, "revDecay", 1.6f },     { 2, "eq2Gain", -2.5f },   { 2, "dlyDuck", 80 },
        { 3, "tuneSpeed", 0 },       { 3, "tuneTolerance", 0 },   { 4, "dlyMode", 2 },       { 4, "eq5Gain", 3.5f },
        { 5, "dlyTime", 110 },       { 5, "dlySync", 0 },         { 6, "breath", -8 },       { 6, "compRatio", 2.5f },
        { 7, "lowCutSlope", 1 },     { 7, "limCeiling", -1.5f },  { 7, "gateRange", -18 },   { 8, "hv3Interval", -3 },
        { 8, "hv4On", 0 },           { 9, "outWidth", 130 },      { 9, "dblDetune", 12 },    { 10, "satMode", 4 },
        { 11, "revPredelay", 45 },   { 11, "revDecay", 3.5f },    { 12, "hv1Pan", 0 },       { 12, "hv1Interval", -12 },
        { 12, "hv2On", 0 },          { 12, "formant", -4 },       { 13, "mode", 1 },         { 13, "compMode", 0 },
        { 0, "mode", 0 },            { 0, "compMode", 1 },        { 0, "dlySync", 7 },
    };
    for (const auto& c : cases)
    {
        MerrowProcessor p;
        // Random values beforehand make sure that a match comes from the program and not from the
        // state of a new processor.
        randomise (p, 3);
        p.setCurrentProgram (c.program);
        expectValue (raw (p, c.id), c.value, (p.getProgramName (c.program) + " " + c.id).toStdString());
    }
}

TEST (Presets, ProgramOutsideTheListChangesNothing)
{
    MerrowProcessor p;
    p.setCurrentProgram (5);
    // Scrambling after the selection makes the state differ from program 5, so reloading that
    // program by mistake would show up as well.
    randomise (p, 8);
    // The whole saved state is compared byte for byte, which covers parameters, chain order and
    // name in one step.
    const auto before = chunkOf (p);
    for (const int index : { -1, 14, 1000, std::numeric_limits<int>::min() })
        p.setCurrentProgram (index);
    EXPECT_EQ (chunkOf (p), before);
    EXPECT_EQ (p.getCurrentProgram(), 5);
}

// Program 13 sets the mode parameter to 1 and program 0 sets it back to 0. The active mode and the
// latency told to the host have to follow in both directions.
TEST (Presets, LiveTrackingSwitchesTheModeAndTheReportedLatency)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 1555);

    p.setCurrentProgram (13);
    // The change is applied by an asynchronous update. No message loop runs in this test, so the
    // pending update is carried out here, before the results are read.
    p.handleUpdateNowIfNeeded();
    EXPECT_TRUE (p.activeTrackingMode.load());
    EXPECT_EQ (p.getLatencySamples(), 207);

    p.setCurrentProgram (0);
    p.handleUpdateNowIfNeeded();
    EXPECT_FALSE (p.activeTrackingMode.load());
    EXPECT_EQ (p.getLatencySamples(), 1555);
}

//==============================================================================
TEST (Presets, DefaultFolderIsUnderTheUserApplicationDataAndNotCreated)
{
    MerrowProcessor p;
    const auto folder = p.presetFolder();
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    EXPECT_EQ (folder, appData.getChildFile ("ZQ Audio").getChildFile ("ZQ-Merrow").getChildFile ("Presets"));
    EXPECT_EQ (merw::defaultPresetFolder(), folder);
}

TEST_F (PresetFolder, SaveAndLoadRoundTripExactly)
{
    // Program, values and chain order are all moved away from their defaults, so a part that isn't
    // saved can't pass by coincidence.
    p.setCurrentProgram (9);
    randomise (p, 2024);
    p.setChainOrder ({ 3, 1, 4, 0, 5, 2, 6 });
    ASSERT_TRUE (p.saveUserPreset ("  My Lead  "));
    EXPECT_EQ (p.getPresetName(), "My Lead") << "the trimmed name";
    EXPECT_EQ (p.getCurrentProgram(), 9) << "saving keeps the program";

    const auto file = folder.getChildFile ("My Lead.merw");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << "an XML declaration first";
    EXPECT_TRUE (text.contains ("\r\n")) << "JUCE's default text format";
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZQMerrow");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "My Lead");
    // The chain order is stored as one digit per position, in the sequence given to
    // setChainOrder() above.
    EXPECT_EQ (xml->getStringAttribute ("order"), "3140526");
    EXPECT_FALSE (xml->hasAttribute ("program")) << "the live tree never carried one";

    MerrowProcessor b;
    // The second processor starts from another program, so equal values afterwards must have come
    // from the file.
    b.setCurrentProgram (4);
    ASSERT_TRUE (b.loadPresetFile (file));
    // The bit patterns are compared, which is stricter than expectValue(): the text in the file
    // has to carry enough digits to restore the identical float.
    for (const char* id : merw::parameterIds)
        EXPECT_EQ (bits (raw (b, id)), bits (raw (p, id))) << id;
    EXPECT_EQ (b.getChainOrder(), (merw::ChainOrder { 3, 1, 4, 0, 5, 2, 6 }));
    EXPECT_EQ (b.getPresetName(), "My Lead");
    // A preset file is not one of the factory programs, and -1 says so.
    EXPECT_EQ (b.getCurrentProgram(), -1);

    // The host chunk after loading a preset file records program -1.
    juce::MemoryBlock chunk;
    b.getStateInformation (chunk);
    MerrowProcessor c;
    c.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (c.getCurrentProgram(), -1);
    EXPECT_EQ (c.getPresetName(), "My Lead");
}

// A file that loads must load again once saved, as a user preset or in the host's
// session: saving adds the plug-in's own attributes (the root's order, program and
// name, an entry's value), which must not push an element past the reader's limit of
// attributes.
TEST_F (PresetFolder, WhatALoadedFileSavesLoadsAgain)
{
    // Builds distinct filler attributes, as XML doesn't allow a name twice in one element. The
    // leading space lets the text follow a tag directly: a count of 2 gives x0="0" and x1="1".
    const auto unread = [] (int count)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << " x" << i << "=\"" << i << "\"";
        return text;
    };
    struct Case
    {
        const char* what;
        juce::String xml;
    };
    // The fillers bring an element to 16 attributes in each case: 16 on the root, or 15 plus the
    // id on an entry. One more added by saving would make 17.
    for (const auto& c : { Case { "16 attributes on the root", "<ZQMerrow" + unread (16) + "/>" },
                           Case { "an entry of 16 without a value", "<ZQMerrow><PARAM id=\"inGain\"" + unread (15) + "/></ZQMerrow>" },
                           Case { "an entry of another type", "<ZQMerrow><Other id=\"satMix\"" + unread (15) + "/></ZQMerrow>" } })
    {
        SCOPED_TRACE (c.what);
        const auto input = root.getChildFile ("input.merw");
        ASSERT_TRUE (input.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.xml));
        ASSERT_TRUE (p.loadPresetFile (input));
        ASSERT_TRUE (p.saveUserPreset ("Kept"));

        // A new processor reads the saved copy, so nothing from the first load can help it.
        MerrowProcessor fromFile;
        EXPECT_TRUE (fromFile.loadPresetFile (folder.getChildFile ("Kept.merw")));
        for (const char* id : merw::parameterIds)
            EXPECT_EQ (bits (raw (fromFile, id)), bits (raw (p, id))) << id;
        EXPECT_EQ (fromFile.getPresetName(), "Kept");

        const auto session = chunkOf (p);
        MerrowProcessor fromSession;
        fromSession.setStateInformation (session.getData(), (int) session.getSize());
        // Restoring and saving again has to give the same bytes, so a session doesn't change by
        // being opened and stored.
        EXPECT_EQ (chunkOf (fromSession), session) << "the session's state restores";
    }
}

TEST_F (PresetFolder, SavingTheSameNameTwiceReplacesTheFile)
{
    setRaw (p, "inGain", 3.0f);
    ASSERT_TRUE (p.saveUserPreset ("Take"));
    setRaw (p, "inGain", -7.5f);
    // The trailing space is trimmed, so both names lead to the same file, and the second save has
    // to replace the first.
    ASSERT_TRUE (p.saveUserPreset ("Take "));
    EXPECT_EQ (everyFile().size(), 1) << "one file, no temporary left behind";

    MerrowProcessor b;
    ASSERT_TRUE (b.loadPresetFile (folder.getChildFile ("Take.merw")));
    EXPECT_EQ (raw (b, "inGain"), -7.5f);
}

TEST_F (PresetFolder, NamesBecomeSafeFileNamesInsideTheFolder)
{
    struct Case
    {
        juce::String name;
        juce::String fileName; // empty: the save must fail
    };
    // In "../../../evil" the separators go first, which leaves dots in front of the name, and
    // those are dropped too. Device names such as "CON" get an underscore, even with an extension
    // as in "nul.txt", while "Console" only begins like one and stays. The last case keeps 100
    // two-byte characters, which is 200 bytes, against 128 for the plain letter.
    const std::vector<Case> cases {
        { "a/b:c", "abc" },
        { "  Verse  ", "Verse" },
        { "   ", {} },
        { "\t\r\n", {} },
        { "/:*?\"<>|\\", {} },
        { "..", {} },
        { ".", {} },
        { "../../../evil", "evil" },
        { "..\\..\\evil2", "evil2" },
        { "/etc/passwd", "etcpasswd" },
        { ".hidden", "hidden" },
        { "name.", "name" },
        { "tab\tand\nnewline\x01", "tabandnewline" },
        { "CON", "_CON" },
        { "lpt1", "_lpt1" },
        { "nul.txt", "_nul.txt" },
        { "Console", "Console" },
        { juce::String::repeatedString ("x", 1000), juce::String::repeatedString ("x", 128) },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 300),
          juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 100) },
    };

    for (const auto& c : cases)
    {
        // Read anew for each case, because a successful save changes the name. A refused save must
        // leave the one before it in place.
        const auto before = p.getPresetName();
        const bool saved = p.saveUserPreset (c.name);
        if (c.fileName.isEmpty())
        {
            EXPECT_FALSE (saved) << c.name;
            EXPECT_EQ (p.getPresetName(), before) << c.name;
        }
        else
        {
            ASSERT_TRUE (saved) << c.name;
            EXPECT_TRUE (folder.getChildFile (c.fileName + ".merw").existsAsFile()) << c.name;
            // The preset keeps the name the user typed, apart from the outer spaces; only the file
            // name is reduced. "a/b:c" is shown as such but stored as "abc".
            EXPECT_EQ (p.getPresetName(), c.name.trim());
            EXPECT_EQ (merw::presetFileName (c.name), c.fileName);
        }
    }

    for (const auto& file : everyFile())
    {
        EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();
        EXPECT_TRUE (file.hasFileExtension ("merw")) << file.getFullPathName();
        // Common file systems limit a name to 255 bytes, not characters, so the length is measured
        // in UTF-8.
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);
    }
    // A separator that survived in a name would have created a further directory, which this count
    // reveals.
    EXPECT_EQ (root.findChildFiles (juce::File::findDirectories, true, "*").size(), 1) << "only the preset folder";
}

TEST_F (PresetFolder, SaveFailsWhenTheFolderCannotBeCreated)
{
    // An ordinary file stands where the parent directory would have to be, so creating the folder
    // fails whatever the user's rights are.
    const auto blocker = root.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    p.setPresetFolderOverride (blocker.getChildFile ("Presets"));
    EXPECT_FALSE (p.saveUserPreset ("Anything"));
    EXPECT_EQ (p.getPresetName(), "Default");
}

TEST_F (PresetFolder, LoadFallsBackForMissingNameAndOrder)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Found On Disk.merw");
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<ZQMerrow><PARAM id=\"outGain\" value=\"-4.5\"/>"
                                       "<PARAM id=\"compRatio\" value=\"nan\"/></ZQMerrow>"));
    // Program, chain order and ratio are set to something else first, so the expected results can
    // only come from the load and its fallbacks.
    p.setCurrentProgram (2);
    p.setChainOrder ({ 6, 5, 4, 3, 2, 1, 0 });
    setRaw (p, "compRatio", 7.0f);
    ASSERT_TRUE (p.loadPresetFile (file));
    // Without a stored name, the file's own name is used, less the extension.
    EXPECT_EQ (p.getPresetName(), "Found On Disk");
    EXPECT_EQ (p.getChainOrder(), merw::defaultChainOrder);
    EXPECT_EQ (p.getCurrentProgram(), -1);
    EXPECT_EQ (raw (p, "outGain"), -4.5f);
    EXPECT_EQ (raw (p, "compRatio"), 3.0f) << "not a number: as if missing, the default";
}

TEST_F (PresetFolder, HostileFilesAreRefusedAndChangeNothing)
{
    ASSERT_TRUE (folder.createDirectory());
    // The file lies outside the preset folder and is named by the entity case below, so a parser
    // that followed the reference would have something to read.
    const auto secret = root.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("TOP SECRET"));

    // The fixed seed makes the 10 MB of random bytes the same in every run.
    std::mt19937 random (11);
    juce::MemoryBlock garbage (10 * 1024 * 1024);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) (random() & 0xff);

    // The tags are opened 200000 times and not closed, to test a parser that would descend one
    // call per level.
    std::string deep = "<ZQMerrow>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    struct Case
    {
        const char* name;
        juce::String text;
    };
    const std::vector<Case> cases {
        { "empty", "" },
        { "not XML", "hello" },
        { "another root", "<Other presetName=\"x\"/>" },
        { "cut off", "<ZQMerrow presetName=\"x\"><PARAM id=\"inGain\" value=\"3\"/>" },
        { "nested 200000 deep", juce::String (deep) },
        { "external entity",
          "<!DOCTYPE ZQMerrow [<!ENTITY s SYSTEM \"" + secret.getFullPathName() + "\">]><ZQMerrow presetName=\"&s;\"/>" },
        { "external document type", "<!DOCTYPE ZQMerrow SYSTEM \"secret.txt\"><ZQMerrow presetName=\"&s;\"/>" },
        { "self-referencing entity", "<!DOCTYPE ZQMerrow [<!ENTITY a \"&a;\">]><ZQMerrow presetName=\"&a;\"/>" },
        // Found by fuzzing: JUCE's parser never returned from these.
        { "instruction followed by text", "<ZQMerrow presetName=\"x\"><?x?> text<PARAM id=\"inGain\" value=\"5\"/></ZQMerrow>" },
        { "declaration repeated inside", "<?xml version=\"1.0\"?>\n<ZQMerrow>\n  <?xml version=\"1.0\"?> id=\"inGain\"/>\n</ZQMerrow>" },
    };
    // The guard lives until the end of the test, so its limit of 60 seconds spans all the loads
    // below together.
    const merw::test::HangGuard guard ("loading a hostile preset file", std::chrono::seconds (60));

    p.setCurrentProgram (11);
    randomise (p, 31);
    const auto before = chunkOf (p);
    // A refused file must leave the complete state as it was, including the program number and its
    // name, not just return false.
    const auto expectUnchanged = [&] (const juce::String& context)
    {
        EXPECT_EQ (chunkOf (p), before) << context;
        EXPECT_EQ (p.getCurrentProgram(), 11) << context;
        EXPECT_EQ (p.getPresetName(), "Ballad Hall") << context;
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String (c.name) + ".merw");
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_FALSE (p.loadPresetFile (file)) << c.name;
        expectUnchanged (c.name);
    }

    // A declaration cut off by bytes that are not UTF-8.
    juce::MemoryBlock notUtf8;
    // The length of 21 ends the data right after the first letter of the next attribute, without a
    // terminating zero. The byte 0xff, added 5000 times below, can't occur in valid UTF-8.
    notUtf8.append ("<?xml version=\"1.0\" e", 21);
    for (int i = 0; i < 5000; ++i)
        notUtf8.append ("\xff", 1);
    const auto notUtf8File = folder.getChildFile ("not-utf8.merw");
    ASSERT_TRUE (notUtf8File.replaceWithData (notUtf8.getData(), notUtf8.getSize()));
    EXPECT_FALSE (p.loadPresetFile (notUtf8File));
    expectUnchanged ("invalid UTF-8");

    const auto garbageFile = folder.getChildFile ("garbage.merw");
    ASSERT_TRUE (garbageFile.replaceWithData (garbage.getData(), garbage.getSize()));
    EXPECT_FALSE (p.loadPresetFile (garbageFile));
    expectUnchanged ("10 MB of garbage");

    // A file larger than any preset is not read at all, even when it is one.
    const auto huge = folder.getChildFile ("huge.merw");
    // Apart from its 17 MB of spaces this is a well-formed preset, so the refusal has to come from
    // its size.
    ASSERT_TRUE (huge.replaceWithText ("<ZQMerrow presetName=\"huge\">" + juce::String::repeatedString (" ", 17 * 1024 * 1024)
                                       + "</ZQMerrow>"));
    EXPECT_FALSE (p.loadPresetFile (huge));
    expectUnchanged ("huge");

    EXPECT_FALSE (p.loadPresetFile (folder.getChildFile ("missing.merw")));
    EXPECT_FALSE (p.loadPresetFile (folder));
    EXPECT_FALSE (p.loadPresetFile (juce::File()));
    expectUnchanged ("missing file, a folder, no file");
}

TEST_F (PresetFolder, ListingIsSortedIgnoringCaseAndLimited)
{
    EXPECT_TRUE (merw::listUserPresets (folder).isEmpty()) << "no folder yet";

    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    // Two of the five must not be listed: one has another extension, and one lies in a subfolder,
    // which the listing doesn't enter.
    for (const char* name : { "b.merw", "A.merw", "c.txt", "sub/d.merw", "C.merw" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("<ZQMerrow/>"));
    const auto listed = merw::listUserPresets (folder);
    ASSERT_EQ (listed.size(), 3);
    // Comparing by character code would put both capitals first and give A, C, b.
    EXPECT_EQ (listed[0].getFileName(), "A.merw");
    EXPECT_EQ (listed[1].getFileName(), "b.merw");
    EXPECT_EQ (listed[2].getFileName(), "C.merw");

    // The padding to three digits makes the sorted order follow the numbers. The content isn't
    // XML, so the listing has to go by name alone and not open the files.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (folder.getChildFile ("z" + juce::String (i).paddedLeft ('0', 3) + ".merw").replaceWithText ("x"));
    const auto many = merw::listUserPresets (folder);
    ASSERT_EQ (many.size(), 256);
    // The three earlier files take places 0 to 2, so z000 is at 3 and the last place, 255, holds
    // number 255 - 3 = 252. Of 303 matching files, the 47 at the end are left out.
    EXPECT_EQ (many[3].getFileName(), "z000.merw");
    EXPECT_EQ (many[255].getFileName(), "z252.merw") << "the first 256 in sorted order";
}
