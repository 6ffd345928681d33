// User preset files: the input bytes are the content of a ".merw" file that the
// processor loads as the editor's preset menu would. A file that loads must leave
// a processor that renders finite audio, and saving it as a user preset under its
// own name and loading that file again must give back the same state.

#include "FuzzSupport.h"
#include "plugin/Presets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace merw;
    auto& p = fuzz::sharedProcessor();

    static const juce::TemporaryFile input (presetFileExtension);
    static const juce::TemporaryFile folder;
    p.setPresetFolderOverride (folder.getFile());

    fuzz::check (input.getFile().replaceWithData (data, size), "cannot write the input file");
    const bool loaded = p.loadPresetFile (input.getFile());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    fuzz::processVoiceBlock (p, 64, midi);
    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    fuzz::processVoiceBlock (p, 32, midi);

    if (! loaded || ! p.saveUserPreset (p.getPresetName()))
        return 0;

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto file = folder.getFile().getChildFile (presetFileName (p.getPresetName().trim()) + presetFileExtension);
    if (! p.loadPresetFile (file))
    {
        // Once seen after a long run and not reproduced alone: say what was written.
        const auto folderFiles = folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false);
        std::fprintf (stderr, "saved as \"%s\" (%s, %lld bytes); folder holds %d entries; parses: %d\n%s\n",
                      file.getFileName().toRawUTF8(), file.existsAsFile() ? "exists" : "missing", (long long) file.getSize(),
                      folderFiles.size(), (int) (readPresetFile (file) != nullptr),
                      file.loadFileAsString().substring (0, 2000).toRawUTF8());
        fuzz::fail ("a saved user preset does not load");
    }
    juce::MemoryBlock reloaded;
    p.getStateInformation (reloaded);
    fuzz::checkSameState (saved, reloaded, "a saved user preset loads as a different state");
    file.deleteFile();
    return 0;
}
