#pragma once

// Running the built merrow-render and reading and writing the audio files its
// tests use.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace merw::test
{

struct ToolRun
{
    int exitCode = -1;
    int signal = 0;         // the signal that ended the process, 0 when it exited
    std::string out;
    std::string err;
};

// Runs the tool with the arguments in the folder and waits for it.
ToolRun runTool (const std::vector<std::string>& args, const juce::File& folder);

// Starts the tool without waiting; finishTool waits for it and collects the output.
struct RunningTool
{
    int pid = -1;
    juce::File outFile, errFile;
};
RunningTool startTool (const std::vector<std::string>& args, const juce::File& folder);
ToolRun finishTool (const RunningTool& running);

struct Audio
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;
    int bitsPerSample = 0;
    bool isFloat = false;   // the file holds floating-point samples

    size_t length() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads any WAV, AIFF or FLAC file; an empty Audio when it cannot.
Audio readAudio (const juce::File& file);

// Writes the channels in the format given by the file's extension (.wav, .aiff, .flac).
bool writeAudio (const juce::File& file, const Audio& audio, int bitsPerSample = 24);

// Writes a standard MIDI file (type 1) of the given tracks; message time stamps are in ticks.
bool writeMidiFile (const juce::File& file, const std::vector<std::vector<juce::MidiMessage>>& tracks,
                    int ticksPerQuarterNote = 480);

// Names of the files in a folder, sorted.
std::vector<std::string> filesIn (const juce::File& folder);

// The tool's JSON output.
juce::var parseJson (const std::string& text);

// A failure as the tool reports it: one line starting with its name.
bool oneLineError (const std::string& err);

// A fresh folder per test, removed afterwards; the tool runs in it.
class ToolFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override { dir.deleteRecursively(); }

    std::string path (const char* name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    ToolRun run (std::vector<std::string> args) const { return runTool (args, dir); }

    // Writes a file of the given channels and returns its path.
    std::string write (const char* name, double fs, std::vector<std::vector<float>> channels, int bits = 24) const;

    juce::File dir;
};

} // namespace merw::test
