/*
 * Runs the command-line tool as a child process and gives tests the means to make its input files
 * and inspect what it leaves behind. startTool launches the child with its output sent to two log
 * files and returns at once; finishTool waits for it, collects exit status and text, and deletes
 * the logs. runTool joins the two for tests that need nothing in between. The remaining helpers
 * convert between files and in-memory audio, MIDI, JSON and file names, and the fixture methods
 * set up a fresh folder and write audio into it.
 */
#include "ToolTestSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// environment as it stands at that moment, including changes a test has just made.
extern char** environ;

namespace merw::test
{

// Does not wait for the child. Each successful start needs one finishTool call, or the ended
// process and its log files are left over.
RunningTool startTool (const std::vector<std::string>& args, const juce::File& folder)
{
    RunningTool running;
    // Kept outside the folder, so tests can check what the tool left there.
    const auto logs = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The process id keeps names apart when CTest runs several test processes at once.
    static int runCount = 0;
    // The counter separates runs within one process, for example 4711-1 and 4711-2. It is needed
    // because getNonexistentChildFile only picks a name and creates no file, so two quick starts
    // could otherwise get the same one.
    const auto tag = juce::String (getpid()) + "-" + juce::String (++runCount);
    running.outFile = logs.getNonexistentChildFile ("merrow-render-stdout-" + tag, ".txt", false);
    running.errFile = logs.getNonexistentChildFile ("merrow-render-stderr-" + tag, ".txt", false);

    std::vector<std::string> argv { MERROW_RENDER_EXE };
    argv.insert (argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    // These pointers lead into the strings of argv, so argv must not change from here until the
    // spawn.
    for (auto& a : argv)
        argp.push_back (a.data());
    // The argument list has no count; the null pointer marks its end.
    argp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, running.outFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, running.errFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The tool runs in the folder, so relative paths in the arguments name files there.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The child inherits the working directory, which belongs to the whole process, so it is put
    // back straight after the spawn. The tool's own path is also resolved from here, without a
    // PATH search, so it must be absolute.
    folder.setAsCurrentWorkingDirectory();
    pid_t pid = -1;
    // posix_spawn returns an error number, and pid has no defined value after a failure. Setting
    // it to -1 lets finishTool recognise a tool that never started.
    if (posix_spawn (&pid, argp[0], &actions, nullptr, argp.data(), environ) != 0)
        pid = -1;
    previous.setAsCurrentWorkingDirectory();
    posix_spawn_file_actions_destroy (&actions);

    running.pid = pid;
    return running;
}

// A tool that never started gives a default ToolRun. Otherwise call this once per start, as it
// reaps the process and removes its logs.
ToolRun finishTool (const RunningTool& running)
{
    ToolRun run;
    if (running.pid <= 0)
        return run;

    int status = 0;
    waitpid (running.pid, &status, 0);
    // Exit code and signal exclude each other; the one that does not apply keeps its default.
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);

    // Read only after the wait, when the child has written everything.
    run.out = running.outFile.loadFileAsString().toStdString();
    run.err = running.errFile.loadFileAsString().toStdString();
    running.outFile.deleteFile();
    running.errFile.deleteFile();
    return run;
}

ToolRun runTool (const std::vector<std::string>& args, const juce::File& folder)
{
    return finishTool (startTool (args, folder));
}

// A file that is missing or in no known format gives an Audio without channels, so check for that
// before indexing.
Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;

    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, n);
    reader->read (&buffer, 0, n, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        audio.channels.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
    return audio;
}

bool writeAudio (const juce::File& file, const Audio& audio, int bitsPerSample)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("wav"))
        format = std::make_unique<juce::WavAudioFormat>();
    else if (file.hasFileExtension ("aiff;aif"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        return false;

    // JUCE opens an existing file for appending, so an old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), audio.sampleRate,
                                                                              (unsigned int) audio.channels.size(),
                                                                              bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been created. Releasing earlier would leak the
    // stream when createWriterFor fails.
    stream.release();

    std::vector<const float*> pointers;
    for (const auto& ch : audio.channels)
        pointers.push_back (ch.data());
    // Each channel must hold at least audio.length() samples. The writer completes the file when
    // it is destroyed on return, so callers can read it straight away.
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) audio.length());
}

// Message time stamps are in ticks: with 480 ticks per quarter note, 960 lies two quarters in.
// Each inner vector becomes one track of a type 1 file.
bool writeMidiFile (const juce::File& file, const std::vector<std::vector<juce::MidiMessage>>& tracks,
                    int ticksPerQuarterNote)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarterNote);
    for (const auto& track : tracks)
    {
        juce::MidiMessageSequence sequence;
        for (const auto& message : track)
            sequence.addEvent (message);
        sequence.sort();
        midi.addTrack (sequence);
    }
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && midi.writeTo (stream, 1);
}

// Lists files and folders at the top level only. Sorting makes two listings comparable, but a file
// rewritten under the same name goes unnoticed.
std::vector<std::string> filesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.push_back (f.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

// Text that is not valid JSON gives a void var, so lookups in it come back void too.
juce::var parseJson (const std::string& text)
{
    return juce::JSON::parse (juce::String (text));
}

// The first newline must also be the last character, which rules out a second line and a missing
// line end. Empty text is rejected by the prefix check; the newline check alone would pass it,
// because size() - 1 wraps round to npos.
bool oneLineError (const std::string& err)
{
    return err.rfind ("merrow-render: ", 0) == 0 && err.find ('\n') == err.size() - 1;
}

void ToolFolderTest::SetUp()
{
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("merrow-render-test-" + juce::String (getpid()), "", false);
    // A fatal failure in SetUp keeps the test body from running without its folder.
    ASSERT_TRUE (dir.createDirectory().wasOk());
}

// Returns the path as an argument for the tool. A failed write is reported but does not stop the
// test.
std::string ToolFolderTest::write (const char* name, double fs, std::vector<std::vector<float>> channels, int bits) const
{
    Audio audio;
    audio.sampleRate = fs;
    audio.channels = std::move (channels);
    EXPECT_TRUE (writeAudio (dir.getChildFile (name), audio, bits)) << name;
    return path (name);
}

} // namespace merw::test
