#include "plugin/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace merw
{

const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> presets {
        { "Default", {}, {} },
        { "Modern Pop Lead",
          { { "tuneOn", 1 }, { "tuneSpeed", 18 }, { "sculptOn", 1 }, { "sculptStyle", 1 }, { "sculptAmount", 55 },
            { "levelOn", 1 }, { "compMode", 0 }, { "compThreshold", -22 }, { "compRatio", 4 }, { "compAttack", 4 },
            { "compRelease", 90 }, { "compMakeup", 5 }, { "eq1Gain", -1.5f }, { "eq3Freq", 2800 },
            { "eq3Gain", 1.5f }, { "eq5Gain", 3 }, { "deessThreshold", -32 }, { "satOn", 1 }, { "satMode", 3 },
            { "satDrive", 4 }, { "satMix", 60 }, { "dlyOn", 1 }, { "dlySync", 7 }, { "dlyMix", 14 }, { "revOn", 1 },
            { "revType", 0 }, { "revDecay", 1.6f }, { "revMix", 14 } },
          {} },
        { "Hip-Hop Upfront",
          { { "tuneOn", 1 }, { "tuneSpeed", 30 }, { "sculptOn", 1 }, { "sculptStyle", 3 }, { "gateOn", 1 },
            { "gateThreshold", -50 }, { "compMode", 2 }, { "compThreshold", -24 }, { "compRatio", 6 },
            { "compAttack", 1 }, { "compRelease", 70 }, { "compMakeup", 6 }, { "eq2Freq", 350 }, { "eq2Gain", -2.5f },
            { "eq4Freq", 4500 }, { "eq4Gain", 2.5f }, { "satOn", 1 }, { "satMode", 2 }, { "satDrive", 8 },
            { "dblOn", 1 }, { "dblAmount", 25 }, { "dlyOn", 1 }, { "dlySync", 6 }, { "dlyMix", 10 },
            { "dlyDuck", 80 } },
          {} },
        { "Hard Tune (Trap)",
          { { "tuneOn", 1 }, { "tuneSpeed", 0 }, { "tuneTolerance", 0 }, { "tuneScale", 2 }, { "compMode", 2 },
            { "compThreshold", -22 }, { "compRatio", 5 }, { "compMakeup", 5 }, { "eq5Gain", 4 }, { "satOn", 1 },
            { "satMode", 3 }, { "satDrive", 6 }, { "dlyOn", 1 }, { "dlySync", 7 }, { "dlyMix", 18 }, { "revOn", 1 },
            { "revType", 2 }, { "revDecay", 2.6f }, { "revMix", 16 } },
          {} },
        { "R&B Silk",
          { { "tuneOn", 1 }, { "tuneSpeed", 45 }, { "tuneTolerance", 20 }, { "sculptOn", 1 }, { "sculptStyle", 8 },
            { "compMode", 1 }, { "compThreshold", -24 }, { "compRatio", 3 }, { "compMakeup", 4 }, { "eq5Gain", 3.5f },
            { "deessThreshold", -34 }, { "modOn", 1 }, { "modMode", 0 }, { "modMix", 18 }, { "dlyOn", 1 },
            { "dlyMode", 2 }, { "dlySync", 9 }, { "dlyMix", 16 }, { "revOn", 1 }, { "revType", 2 },
            { "revDecay", 2.4f }, { "revMix", 20 } },
          {} },
        { "Rock Grit",
          { { "sculptOn", 1 }, { "sculptStyle", 4 }, { "compMode", 2 }, { "compThreshold", -26 }, { "compRatio", 8 },
            { "compAttack", 2 }, { "compMakeup", 7 }, { "satOn", 1 }, { "satMode", 1 }, { "satDrive", 12 },
            { "eq3Freq", 1200 }, { "eq3Gain", 2 }, { "dlyOn", 1 }, { "dlyMode", 3 }, { "dlySync", 0 },
            { "dlyTime", 110 }, { "dlyMix", 18 }, { "revOn", 1 }, { "revType", 1 }, { "revMix", 12 } },
          {} },
        { "Indie Intimate",
          { { "sculptOn", 1 }, { "sculptStyle", 6 }, { "compMode", 1 }, { "compThreshold", -20 },
            { "compRatio", 2.5f }, { "compMakeup", 3 }, { "breath", -8 }, { "satOn", 1 }, { "satMode", 0 },
            { "satDrive", 5 }, { "revOn", 1 }, { "revType", 3 }, { "revDecay", 1.2f }, { "revMix", 12 } },
          {} },
        { "Podcast / Voice-Over",
          { { "lowCut", 90 }, { "lowCutSlope", 1 }, { "gateOn", 1 }, { "gateThreshold", -52 }, { "gateRange", -18 },
            { "breath", -12 }, { "levelOn", 1 }, { "levelTarget", -20 }, { "sculptOn", 1 }, { "sculptStyle", 0 },
            { "compMode", 1 }, { "compThreshold", -24 }, { "compRatio", 3 }, { "compMakeup", 6 },
            { "deessThreshold", -34 }, { "limCeiling", -1.5f } },
          {} },
        { "Stacked Harmonies",
          { { "tuneOn", 1 }, { "tuneSpeed", 20 }, { "tuneScale", 1 }, { "harmOn", 1 }, { "harmMode", 0 },
            { "hv1On", 1 }, { "hv2On", 1 }, { "hv3On", 1 }, { "hv3Interval", -3 }, { "hv4On", 0 },
            { "compThreshold", -22 }, { "compMakeup", 4 }, { "dblOn", 1 }, { "dblAmount", 35 }, { "revOn", 1 },
            { "revType", 2 }, { "revMix", 20 } },
          {} },
        { "Wide Double",
          { { "dblOn", 1 }, { "dblAmount", 65 }, { "dblDetune", 12 }, { "dblDelay", 16 }, { "dblWidth", 100 },
            { "compThreshold", -20 }, { "compMakeup", 4 }, { "outWidth", 130 }, { "revOn", 1 }, { "revType", 0 },
            { "revMix", 10 } },
          {} },
        { "Lo-Fi Radio",
          { { "sculptOn", 1 }, { "sculptStyle", 7 }, { "satOn", 1 }, { "satMode", 4 }, { "satDrive", 10 },
            { "compMode", 2 }, { "compThreshold", -26 }, { "compRatio", 8 }, { "compMakeup", 8 }, { "dlyOn", 1 },
            { "dlyMode", 1 }, { "dlySync", 0 }, { "dlyTime", 140 }, { "dlyMix", 18 } },
          {} },
        { "Ballad Hall",
          { { "tuneOn", 1 }, { "tuneSpeed", 60 }, { "tuneTolerance", 25 }, { "compMode", 3 },
            { "compThreshold", -22 }, { "compRatio", 3 }, { "compMakeup", 4 }, { "eq5Gain", 3 }, { "dlyOn", 1 },
            { "dlySync", 9 }, { "dlyMix", 15 }, { "dlyDuck", 70 }, { "revOn", 1 }, { "revType", 2 },
            { "revDecay", 3.5f }, { "revPredelay", 45 }, { "revMix", 26 } },
          {} },
        { "Robot Formant",
          { { "tuneOn", 1 }, { "tuneSpeed", 0 }, { "formant", -4 }, { "harmOn", 1 }, { "harmMode", 1 },
            { "hv1On", 1 }, { "hv1Interval", -12 }, { "hv1Formant", -5 }, { "hv1Pan", 0 }, { "hv2On", 0 },
            { "modOn", 1 }, { "modMode", 1 }, { "modMix", 40 } },
          {} },
        { "Live Tracking",
          { { "mode", 1 }, { "tuneOn", 1 }, { "tuneSpeed", 30 }, { "compMode", 0 }, { "compThreshold", -20 },
            { "compMakeup", 3 }, { "revOn", 1 }, { "revType", 0 }, { "revMix", 12 } },
          {} },
    };
    return presets;
}

//==============================================================================
juce::File defaultPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("ZQ Audio")
        .getChildFile ("ZQ-Merrow")
        .getChildFile ("Presets");
}

namespace
{
constexpr int maxFileNameChars = 128;
// Leaves room for ".merw" and the suffix of the temporary file written first,
// within the 255-byte name limit of common file systems.
constexpr size_t maxFileNameBytes = 200;

bool isWindowsDeviceName (const juce::String& name)
{
    // Reserved with or without an extension: "CON", "con.txt", "LPT1.merw".
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    for (const char* device : { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" })
        if (stem == device)
            return true;
    if (stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")))
    {
        const auto digit = stem[3];
        return digit >= '0' && digit <= '9';
    }
    return false;
}
} // namespace

juce::String presetFileName (const juce::String& presetName)
{
    auto name = juce::File::createLegalFileName (presetName.trim());

    juce::String printable;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f)
            printable << juce::String::charToString (c);
    }

    name = printable.trimCharactersAtStart (". ").trimCharactersAtEnd (". ");
    if (name.isEmpty())
        return {};

    if (isWindowsDeviceName (name))
        name = "_" + name;

    name = name.substring (0, maxFileNameChars);
    while (name.isNotEmpty() && name.getNumBytesAsUTF8() > maxFileNameBytes)
        name = name.dropLastCharacters (1);
    return name.trimCharactersAtEnd (". ");
}

juce::Array<juce::File> listUserPresets (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetFileExtension);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    if (files.size() > maxListedUserPresets)
        files.removeRange (maxListedUserPresets, files.size() - maxListedUserPresets);
    return files;
}

//==============================================================================
namespace
{
// Deepest element nesting of an XML text, found without parsing it. Comments,
// CDATA sections, processing instructions and quoted attribute values are
// skipped; the scan stops as soon as `limit` is exceeded.
int nestingDepth (const juce::String& text, int limit)
{
    auto p = text.getCharPointer();
    const auto skipPast = [&p] (const char* terminator)
    {
        const auto found = p.indexOf (juce::CharPointer_ASCII (terminator));
        if (found < 0)
            p = p.findTerminatingNull();
        else
            p += found + (int) std::strlen (terminator);
    };

    int depth = 0, deepest = 0;
    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
            skipPast ("-->");
        else if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
            skipPast ("]]>");
        else if (p[1] == '?')
            skipPast ("?>");
        else if (p[1] == '/')
        {
            depth = std::max (0, depth - 1);
            skipPast (">");
        }
        else
        {
            // A start tag: find its end outside quoted values; "/>" closes it at once.
            ++p;
            juce::juce_wchar quote = 0, previous = 0;
            while (! p.isEmpty())
            {
                const auto c = *p;
                ++p;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                previous = c;
            }
            if (previous != '/')
            {
                deepest = std::max (deepest, ++depth);
                if (deepest > limit)
                    return deepest;
            }
        }
    }
    return deepest;
}

// XML forbids an attribute twice on one element, but JUCE's parser keeps both: the
// tree built from them then answers the first while a save writes the last, so the
// saved state no longer matches the loaded one. No element of a state has more than
// a few attributes; one with many more is not a state of this plug-in, and refusing it
// keeps the check cheap.
bool hasRepeatedOrExcessAttributes (const juce::XmlElement& element)
{
    constexpr int maxAttributes = 16;
    const int count = element.getNumAttributes();
    if (count > maxAttributes)
        return true;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;
    for (auto* child : element.getChildIterator())
        if (hasRepeatedOrExcessAttributes (*child))
            return true;
    return false;
}

bool hasDocumentType (const juce::String& text)
{
    return text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY");
}

// JUCE 7's parser loops forever on a processing instruction followed by text inside an
// element (it skips the instruction, then rolls back to before it). Saved states hold
// no instruction but the leading XML declaration, so any other one is refused.
bool hasProcessingInstructionAfterDeclaration (const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith ("<?"))
    {
        const int end = body.indexOf (2, "?>");
        if (end < 0)
            return true;
        body = body.substring (end + 2);
    }
    return body.contains ("<?");
}
} // namespace

std::unique_ptr<juce::XmlElement> parseStateXml (const juce::String& text)
{
    // Invalid UTF-8 is refused first: a lead byte cut off at the end would make every
    // character-wise scan (ours and JUCE's parser) step over the terminator.
    const auto* bytes = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes)))
        return {};
    if (hasDocumentType (text) || hasProcessingInstructionAfterDeclaration (text)
        || nestingDepth (text, maxStateNestingDepth) > maxStateNestingDepth)
        return {};

    auto element = juce::parseXML (text);
    if (element == nullptr || ! element->hasTagName (stateType) || hasRepeatedOrExcessAttributes (*element))
        return {};
    return element;
}

std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto storedCount = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (storedCount <= 0)
        return {};

    // A copy with a zero tail: the UTF-8 decoder may look a few bytes past a
    // truncated multi-byte sequence, and must find the end there, not foreign memory.
    const auto count = (size_t) std::min (sizeInBytes - 8, (int) storedCount);
    juce::HeapBlock<char> text (count + 4, true);
    std::memcpy (text.get(), juce::addBytesToPointer (data, 8), count);
    return parseStateXml (juce::String::fromUTF8 (text.get(), (int) count));
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxPresetFileBytes)
        return {};

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0 || (juce::int64) bytes.getSize() > maxPresetFileBytes)
        return {};

    const auto size = bytes.getSize();
    bytes.ensureSize (size + 4, true); // zero tail, as for chunks
    return parseStateXml (juce::String::createStringFromData (bytes.getData(), (int) size));
}

//==============================================================================
namespace
{
// Saving adds the plug-in's own properties (the root's order, program and name, an
// entry's value); with any others carried over from a loaded element, a saved state
// could pass the reader's limit of attributes and not load again. Nothing reads them.
void keepOnlyProperties (juce::ValueTree& tree, std::initializer_list<juce::Identifier> kept)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        if (std::find (kept.begin(), kept.end(), name) == kept.end())
            tree.removeProperty (name, nullptr);
    }
}

bool isFiniteNumber (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
            return false;
        // JUCE's reader adds up the exponent in an int, which a long one overflows; no
        // finite double needs more than three of its digits.
        const int exponent = text.indexOfAnyOf ("eE");
        if (exponent >= 0 && text.substring (exponent + 1).trimCharactersAtStart ("+-").trimCharactersAtStart ("0").length() > 4)
            return false;
        return std::isfinite (text.getDoubleValue());
    }
    if (value.isInt() || value.isInt64() || value.isBool())
        return true;
    if (value.isDouble())
        return std::isfinite ((double) value);
    return false;
}
} // namespace

juce::ValueTree stateTreeFromXml (const juce::XmlElement& element)
{
    // The parameter tree reads an entry of any type by its "id", so every child is checked.
    auto tree = juce::ValueTree::fromXml (element);
    static const juce::Identifier id ("id"), value ("value"), order ("order"), program ("program"), presetName ("presetName");
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasProperty (value) && ! isFiniteNumber (child.getProperty (value)))
            tree.removeChild (i, nullptr);
        else if (child.hasProperty (id))
            keepOnlyProperties (child, { id, value });
    }
    keepOnlyProperties (tree, { order, program, presetName });
    return tree;
}

int storedProgram (const juce::ValueTree& state)
{
    static const juce::Identifier program ("program");
    if (! state.hasProperty (program))
        return 0;

    const auto text = state.getProperty (program).toString().trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
    if (digits.isEmpty() || digits.length() > 3 || ! digits.containsOnly ("0123456789"))
        return -1;
    const int index = text.getIntValue();
    return index >= -1 && index < numFactoryPresets ? index : -1;
}

} // namespace merw
