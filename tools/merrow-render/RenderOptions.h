#pragma once

// Command line of merrow-render, parsed into a plain record. No JUCE.

#include <string>
#include <vector>

namespace merw
{

struct ParameterSetting
{
    std::string id;
    std::string value;
};

struct RenderOptions
{
    std::string inputPath;          // empty: render the demo phrase
    std::string outputPath;
    std::string demoOutPath;
    std::string midiPath;           // empty: no MIDI input
    std::string pitchCsvPath;       // the pitch frames as a table
    std::string pitchPlotPath;      // the pitch frames as a picture (.png)
    double demoSampleRate = 48000.0;
    std::string pluginPath;         // empty: the bundle next to the tool
    bool inProcess = false;
    std::string preset;             // empty: leave the program alone
    std::string loadStatePath;      // a state chunk to restore first
    std::string saveStatePath;      // the state at the end, as a DAW stores it
    std::string loadPresetPath;     // a user preset file (.merw) to load first
    std::string savePresetName;     // save the settings at the end as a user preset
    std::string presetFolder;       // empty: the user's preset folder
    bool listPresets = false;
    bool learnKey = false;          // detect the key of the input and set it
    bool assist = false;            // let the assistant set up the chain from the input
    std::vector<ParameterSetting> settings;  // --set and --mode, in command-line order
    int blockSize = 512;
    double bpm = 120.0;             // tempo reported by the play head
    bool compensate = true;
    bool floatOutput = false;       // write WAV files as 32-bit float instead of 24-bit PCM
    bool listParams = false;
    bool json = false;
    std::string screenshotPath;     // draw the editor into this PNG file instead of rendering
    int screenshotPage = 0;         // 0 correction, 1 tune and voices, 2 effects
    int screenshotWidth = 1440;     // pixels; the height follows the 1440 : 780 canvas
    double screenshotAudioSeconds = 0.0;  // input played through the editor before the snapshot; 0: none
    bool help = false;
};

// Whether the input is rendered: audio or pitch frames are asked for.
bool rendersInput (const RenderOptions& options);

// Whether the input is analysed (key learning, assistant) before any render.
bool analysesInput (const RenderOptions& options);

struct ParsedCommandLine
{
    RenderOptions options;
    std::string error;              // empty when the command line is valid

    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name. Options take their value as the
// next argument or after '=' (--block=256).
ParsedCommandLine parseCommandLine (const std::vector<std::string>& args);

// The text printed by --help.
std::string usageText();

} // namespace merw
