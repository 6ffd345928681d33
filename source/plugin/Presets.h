#pragma once

// Factory presets, the user preset folder and files, and the guarded reading of
// stored state (host chunks and preset files).

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace merw
{

// A parameter value in the parameter's own units (choices as indexes).
struct PresetValue
{
    juce::String parameterId;
    float value;
};

struct FactoryPreset
{
    juce::String name;
    std::vector<PresetValue> values; // only what differs from the defaults
    juce::String order;              // empty: the default order
};

constexpr int numFactoryPresets = 14;

// The 14 factory presets, built once on first use.
const std::vector<FactoryPreset>& factoryPresets();

//==============================================================================
// User preset files.

constexpr const char* presetFileExtension = ".merw";
constexpr int maxListedUserPresets = 256;

// <user application data>/ZQ Audio/ZQ-Merrow/Presets. Not created.
juce::File defaultPresetFolder();

// The file name (without extension) a preset name is saved under: trimmed, the
// characters illegal in file names and control characters removed, no leading
// dots, no trailing dots or spaces, device names such as CON prefixed with '_',
// at most 128 characters and 200 UTF-8 bytes. Empty when nothing legal is left.
juce::String presetFileName (const juce::String& presetName);

// The "*.merw" files directly in the folder, sorted by full path ignoring case,
// at most the first maxListedUserPresets of them. The editor's preset menu lists these.
juce::Array<juce::File> listUserPresets (const juce::File& folder);

//==============================================================================
// Reading stored state. Both readers return an element only for a well-formed
// document whose root is the state type "ZQMerrow"; anything else gives nullptr.
// Documents with a document type declaration or nested deeper than
// maxStateNestingDepth are refused before parsing, so hostile input can neither
// expand entities nor exhaust the stack.

constexpr const char* stateType = "ZQMerrow";
constexpr int maxStateNestingDepth = 32;
// Larger files are not presets of this plug-in and are not read.
constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;

// JUCE's XML chunk wrapper: magic 0x21324356, a positive byte count, UTF-8 text.
// Bytes beyond the data are never read, whatever the stored count says.
std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int sizeInBytes);

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file);

// Parses XML text with the guards above.
std::unique_ptr<juce::XmlElement> parseStateXml (const juce::String& text);

// The tree of a restored state element. An entry whose "value" is not a finite
// number is dropped, so its parameter is treated as missing from the state (the
// parameter tree then gives it its default) instead of taking NaN or an arbitrary
// value; out-of-range numbers are left for the parameter's range to clamp. Only the
// properties the plug-in reads are kept (the root's order, program and name; an
// entry's id and value).
juce::ValueTree stateTreeFromXml (const juce::XmlElement& element);

// The "program" property of a restored state: 0 when absent, the stored index
// when it is a whole number from -1 to 13, otherwise -1 (no factory program).
int storedProgram (const juce::ValueTree& state);

} // namespace merw
