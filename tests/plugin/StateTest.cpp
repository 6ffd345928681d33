// Host state: the chunk format, an exact round trip, and hostile chunks that must
// leave the plug-in as it was.

#include "support/PluginHelpers.h"
#include "plugin/MerrowProcessor.h"
#include "plugin/ParameterSet.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

using merw::MerrowProcessor;

namespace
{
using merw::test::bits;
using merw::test::chunkOf;
using merw::test::randomise;

// Reads the plain, unnormalised value of a parameter. The id must exist, since the pointer is used
// unchecked.
float raw (MerrowProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

using merw::test::setRaw;

// Compares the values through bits() and not with ==, which would take 0.0 and -0.0 for equal and
// a NaN for different from itself.
void expectSameParameters (MerrowProcessor& a, MerrowProcessor& b, const std::string& context)
{
    for (const char* id : merw::parameterIds)
        EXPECT_EQ (bits (raw (a, id)), bits (raw (b, id))) << id << " " << context;
}

// Builds a chunk by hand: a four-byte magic number, a four-byte count, the text and a zero byte.
// The count is passed separately from the text so that a test can store one that does not match.
juce::MemoryBlock wrapInChunk (const std::string& text, int storedCount)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt (0x21324356);
    out.writeInt (storedCount);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return chunk;
}

// Counts the terminating zero as well, so "abc" is stored with 4, one more than JUCE's own wrapper
// would store. The reader has to accept this form too, as the tests with valid documents show.
juce::MemoryBlock wrapInChunk (const std::string& text) { return wrapInChunk (text, (int) text.size() + 1); }

// rootAttributes is appended straight to the tag name, so it has to begin with a space, as in "
// program=\"0\"".
std::string stateXml (const std::string& inside, const std::string& rootAttributes = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZQMerrow" + rootAttributes + ">" + inside + "</ZQMerrow>";
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}
} // namespace

TEST (State, ChunkIsJuceXmlWrapperAroundTheStateTree)
{
    MerrowProcessor p;
    // Program 4 has an ampersand in its name, so the saved document must escape it for the parsed
    // attribute to match below.
    p.setCurrentProgram (4);
    p.setChainOrder ({ 6, 5, 4, 3, 2, 1, 0 });
    const auto chunk = chunkOf (p);
    const auto* bytes = static_cast<const uint8_t*> (chunk.getData());

    // Magic number, count and final zero take 9 bytes together, so anything longer holds some
    // text. The assertion protects the reads at fixed offsets that follow.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    const auto count = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (count + 9, chunk.getSize()) << "JUCE's wrapper counts the text without its terminating zero";
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) count));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZQMerrow");
    EXPECT_EQ (xml->getStringAttribute ("order"), "6543210");
    EXPECT_EQ (xml->getStringAttribute ("program"), "4");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "R&B Silk");
    // There is one entry per parameter, including those still at their defaults, so a chunk does
    // not depend on the defaults of the plug-in that loads it.
    EXPECT_EQ (xml->getNumChildElements(), merw::numParameters);
    const auto* gain = xml->getChildByAttribute ("id", "inGain");
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getTagName(), "PARAM");
    EXPECT_DOUBLE_EQ (gain->getDoubleAttribute ("value"), 0.0) << "raw, unnormalised values";
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "compThreshold")->getDoubleAttribute ("value"), -24.0);
}

TEST (State, RoundTripRestoresEverythingBitExactly)
{
    for (const uint32_t seed : { 1u, 2u, 3u, 77u, 4242u })
    {
        MerrowProcessor a;
        // The five seeds select programs 1, 2, 3, 7 and 0, since 77 % 14 is 7 and 4242 is a
        // multiple of 14. The program is set before randomise because selecting it loads values
        // that would replace the random ones.
        a.setCurrentProgram ((int) (seed % 14));
        randomise (a, seed);
        a.setChainOrder ({ 2, 0, 6, 1, 5, 3, 4 });
        const auto chunk = chunkOf (a);

        MerrowProcessor b;
        b.setStateInformation (chunk.getData(), (int) chunk.getSize());
        const auto context = "seed " + std::to_string (seed);
        expectSameParameters (a, b, context);
        EXPECT_EQ (b.getChainOrder(), (merw::ChainOrder { 2, 0, 6, 1, 5, 3, 4 })) << context;
        // The order is kept in two places, the processor and the state tree's property. Both have
        // to follow a restore, or the next save would write a stale order.
        EXPECT_EQ (b.parameters.state.getProperty ("order").toString(), "2061534") << context;
        EXPECT_EQ (b.getCurrentProgram(), (int) (seed % 14)) << context;
        EXPECT_EQ (b.getPresetName(), a.getPresetName()) << context;
        EXPECT_EQ (chunkOf (b), chunk) << "saving again gives the same bytes, " << context;
    }
}

TEST (State, RestoredProgramIsRecordedNotReapplied)
{
    MerrowProcessor a;
    a.setCurrentProgram (3);
    setRaw (a, "revMix", 55.0f); // differs from "Hard Tune (Trap)"
    const auto chunk = chunkOf (a);

    MerrowProcessor b;
    // Restoring must set the program number and name without loading that program's values; doing
    // so would overwrite the edited 55.0.
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (b.getCurrentProgram(), 3);
    EXPECT_EQ (b.getPresetName(), "Hard Tune (Trap)");
    EXPECT_EQ (raw (b, "revMix"), 55.0f);
}

TEST (State, HostileChunksChangeNothing)
{
    MerrowProcessor p;
    p.setCurrentProgram (7);
    randomise (p, 99);
    p.setChainOrder ({ 1, 2, 3, 4, 5, 6, 0 });
    const auto before = chunkOf (p);
    // The document alone: 8 bytes of header are skipped, and with the final zero 9 bytes are taken
    // off the length. With this intact text, the cases with a wrong count can fail on the count
    // only.
    const auto valid = std::string ((const char*) before.getData() + 8, before.getSize() - 9);

    std::mt19937 random (5);
    // The generator is seeded with a constant, so the 10 MB of bytes are the same in each run and
    // a failure can be repeated.
    std::string garbage (10 * 1024 * 1024, '\0');
    for (auto& c : garbage)
        c = (char) (random() & 0xff);

    // 200000 elements are opened and none is closed. A parser that recurses once per level could
    // run out of stack here.
    std::string deep = "<ZQMerrow>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };
    const auto bytes = [] (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); };
    auto wrongMagic = before;
    // Flips the lowest bit of the first byte, so everything except the magic number is still
    // valid.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;

    // A chunk must be refused as a whole: several cases hold a readable inGain entry of 5 that
    // must not be applied. In the expansion case each level repeats the one before eight times, so
    // 10 characters grow to 80, 640 and 5120, and the attribute would hold 40960. The entry with
    // 17 attributes has id, value and the fifteen from a to o.
    const std::vector<Case> cases {
        { "empty", {} },
        { "8 bytes: magic and count only", juce::MemoryBlock (before.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "count zero", wrapInChunk (valid, 0) },
        { "count negative", wrapInChunk (valid, -5) },
        { "count larger than the data, document cut off", juce::MemoryBlock (before.getData(), before.getSize() / 2) },
        { "not XML", wrapInChunk ("this is not XML at all") },
        { "XML with another root", wrapInChunk ("<Other><PARAM id=\"inGain\" value=\"5\"/></Other>") },
        { "root with a longer name", wrapInChunk ("<ZQMerrowX><PARAM id=\"inGain\" value=\"5\"/></ZQMerrowX>") },
        { "unclosed root", wrapInChunk ("<ZQMerrow><PARAM id=\"inGain\" value=\"5\"/>") },
        { "nested 200000 deep", wrapInChunk (deep) },
        { "self-referencing entity",
          wrapInChunk ("<!DOCTYPE ZQMerrow [<!ENTITY a \"&a;\">]><ZQMerrow presetName=\"&a;\"/>") },
        { "entity expansion bomb",
          wrapInChunk ("<!DOCTYPE ZQMerrow [<!ENTITY a \"xxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                       "<ZQMerrow presetName=\"&d;&d;&d;&d;&d;&d;&d;&d;\"/>") },
        { "an attribute twice on an entry",
          wrapInChunk ("<ZQMerrow><PARAM id=\"hv1Interval\" id=\"hv4Interval\" value=\"5\"/></ZQMerrow>") },
        { "an attribute twice on the root", wrapInChunk ("<ZQMerrow presetName=\"a\" presetName=\"b\"/>") },
        { "an entry with 17 attributes",
          wrapInChunk ("<ZQMerrow><PARAM id=\"inGain\" value=\"5\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\""
                       " h=\"\" i=\"\" j=\"\" k=\"\" l=\"\" m=\"\" n=\"\" o=\"\"/></ZQMerrow>") },
        { "a three-byte character cut off at the end", wrapInChunk ("<ZQMerrow presetName=\"a\"/>\xe2") },
        { "a stray continuation byte", wrapInChunk ("<ZQMerrow presetName=\"\x80\"/>") },
        { "an instruction followed by text inside the root",
          wrapInChunk ("<ZQMerrow presetName=\"a\"><?x?> text<PARAM id=\"inGain\" value=\"5\"/></ZQMerrow>") },
        { "10 MB of garbage", bytes (garbage) },
        { "10 MB of garbage behind the magic number", wrapInChunk (garbage) },
    };

    // Covers the case where a restore never returns, which the 5-second expectation in the loop
    // could not report because it would not be reached.
    const merw::test::HangGuard guard ("restoring a hostile chunk", std::chrono::seconds (60));
    for (const auto& c : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_LT (seconds, 5.0) << c.name;
        // The same processor takes all the chunks in turn, so if one case changes the state, the
        // cases after it fail as well; the first name reported is the one to look at.
        EXPECT_EQ (chunkOf (p), before) << c.name;
        EXPECT_EQ (p.getCurrentProgram(), 7) << c.name;
        EXPECT_EQ (p.getPresetName(), "Podcast / Voice-Over") << c.name;
        EXPECT_EQ (p.getChainOrder(), (merw::ChainOrder { 1, 2, 3, 4, 5, 6, 0 })) << c.name;
    }

    // The pointer and the size are checked separately: null with size 0, null with a positive
    // size, and real data with a negative size.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (before.getData(), -1);
    EXPECT_EQ (chunkOf (p), before);
}

TEST (State, CountLargerThanTheDataReadsOnlyTheData)
{
    MerrowProcessor a;
    randomise (a, 12);
    auto chunk = chunkOf (a);
    // As a signed integer this count is still positive, and 8 can be added without overflow. That
    // makes it a test of the limit set by the data size, and not of the check for negative counts.
    const uint32_t inflated = 0x7fffff00u;
    std::memcpy (static_cast<char*> (chunk.getData()) + 4, &inflated, 4);

    // The document is complete, so it is accepted; the reader must stop at the end of the data.
    MerrowProcessor b;
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    expectSameParameters (a, b, "inflated count");
}

TEST (State, TreeContentsAreCheckedValueByValue)
{
    MerrowProcessor p;
    // Each of these starts away from its default, so ending at the default shows that the value
    // was reset and not simply left alone.
    setRaw (p, "inGain", 5.0f);
    setRaw (p, "compRatio", 6.0f);
    setRaw (p, "outGain", -3.0f);
    setRaw (p, "tuneKey", 4.0f);
    setRaw (p, "satMix", 40.0f);
    setRaw (p, "revMix", 30.0f);
    setRaw (p, "limCeiling", -6.0f);

    // In-range numbers are taken, out-of-range ones clamped by the parameter's range; a value
    // that is not a finite number counts as missing (an exponent too long for JUCE's reader
    // too), and a parameter missing from the tree returns to its default; unknown IDs are
    // ignored.
    const auto xml = stateXml (param ("lowCut", "1e9") + param ("gateThreshold", "-1000") + param ("tuneScale", "3")
                                   + param ("inGain", "abc") + param ("compRatio", "nan") + param ("outGain", "inf")
                                   + param ("tuneKey", "") + param ("satMix", "1e999") + param ("noSuchParam", "3")
                                   + param ("limCeiling", "1e30830830830830830")
                                   + "<Other id=\"revMix\" value=\"nan\"/>",
                               " order=\"0123457\" program=\"99\"");
    const auto chunk = wrapInChunk (xml);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());

    // 1e9 is clamped to the upper limit of the range, 400, and -1000 to the lower limit of the
    // gate threshold, -90.
    EXPECT_EQ (raw (p, "lowCut"), 400.0f);
    EXPECT_EQ (raw (p, "gateThreshold"), -90.0f);
    EXPECT_EQ (raw (p, "tuneScale"), 3.0f);
    EXPECT_EQ (raw (p, "inGain"), 0.0f);
    EXPECT_EQ (raw (p, "compRatio"), 3.0f);
    EXPECT_EQ (raw (p, "outGain"), 0.0f);
    EXPECT_EQ (raw (p, "tuneKey"), 0.0f);
    EXPECT_EQ (raw (p, "satMix"), 100.0f);
    EXPECT_EQ (raw (p, "revMix"), 18.0f) << "an entry of another type is checked too";
    EXPECT_EQ (raw (p, "limCeiling"), -1.0f);
    EXPECT_EQ (raw (p, "eq1Freq"), 120.0f) << "absent from the tree";
    for (const char* id : merw::parameterIds)
        EXPECT_TRUE (std::isfinite (raw (p, id))) << id;

    // The string "0123457" has seven digits without a repeat, but 7 is no stage and 6 is missing.
    // The property in the tree is rewritten too, so the invalid text is not saved again.
    EXPECT_EQ (p.getChainOrder(), merw::defaultChainOrder) << "an invalid order string gives the default order";
    EXPECT_EQ (p.parameters.state.getProperty ("order").toString(), "0134526");
    EXPECT_EQ (p.getCurrentProgram(), -1) << "a program index no host could select";
    EXPECT_EQ (p.getPresetName(), "Default") << "absent name";
}

TEST (State, DamagedTreeSavesCompleteAndStable)
{
    // A tree with an entry twice, one without a value, parameters missing, and the
    // root's properties in another order: the state saved afterwards holds every
    // parameter with its value and loads back to the same bytes.
    const auto xml = stateXml (param ("inGain", "6") + param ("inGain", "-6") + "<PARAM id=\"compRatio\"/>",
                               " presetName=\"Damaged\" program=\"-1\" order=\"0134526\"");
    const auto chunk = wrapInChunk (xml);
    MerrowProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());

    const auto saved = chunkOf (p);
    const auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()));
    // The damaged document named just two parameters, yet an entry must now exist for each id.
    // getChildWithProperty returns the first match, so for the doubled inGain it is the first
    // entry that has to agree with the live value.
    for (const char* id : merw::parameterIds)
    {
        const auto entry = tree.getChildWithProperty ("id", id);
        ASSERT_TRUE (entry.isValid()) << id;
        EXPECT_EQ ((float) entry.getProperty ("value"), raw (p, id)) << id;
    }

    // A second processor loads the repaired state and must save the same bytes, so the repair is
    // complete after one pass and does not alter the state again on the next load.
    MerrowProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (chunkOf (q), saved);
    expectSameParameters (p, q, "after the damaged tree");
}

TEST (State, StoredProgramProperty)
{
    struct Case
    {
        const char* attributes;
        int program;
    };
    // Without the attribute the program is 0. The indices 0 to 13 are taken as they are, and
    // spaces around the number are ignored. 14, -2, text and a number too large for an integer
    // give -1, meaning no program.
    for (const auto& c : { Case { "", 0 }, Case { " program=\"0\"", 0 }, Case { " program=\"13\"", 13 },
                           Case { " program=\"-1\"", -1 }, Case { " program=\"14\"", -1 },
                           Case { " program=\"-2\"", -1 }, Case { " program=\"abc\"", -1 },
                           Case { " program=\"99999999999999999999\"", -1 }, Case { " program=\" 5 \"", 5 } })
    {
        MerrowProcessor p;
        // Program 2 is not among the expected results, so a restore that left the old program in
        // place would fail in each case.
        p.setCurrentProgram (2);
        // The root has no parameter entries at all, which is still a valid state, so the program
        // attribute alone decides the outcome.
        const auto chunk = wrapInChunk (stateXml ({}, c.attributes));
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (p.getCurrentProgram(), c.program) << c.attributes;
    }
}
