// The render tool as a user runs it: the built executable on files written here.

#include "DemoSignal.h"
#include "ToolTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>
#include <utility>

namespace merw::test
{
namespace
{

// The extra time expected after the input in a compensated render. The length checks below add it,
// and the JSON summary must report the same figure.
constexpr double tailSeconds = 4.0;

// The first sample above a tenth of the peak: where an impulse arrives, even
// when stages in the chain (crossovers, filters) smear it after its onset.
size_t onsetIndex (const std::vector<float>& x)
{
    const float threshold = 0.1f * peak (x);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return i;
    // Silence ends here: the threshold is then 0 and the comparison is strict, so the result is
    // the length, one past the last valid index, and cannot be mistaken for an onset inside the
    // signal.
    return x.size();
}

// Magnitude of one frequency in x (Goertzel), as an amplitude.
double toneAmplitude (const std::vector<float>& x, size_t from, size_t to, double hz, double fs)
{
    // Correlates the range with a cosine and a sine at hz, which makes the result independent of
    // the tone's phase. The scaling by 2 / count returns a sine's peak amplitude, so a sine of 0.3
    // reads 0.3 when the range holds whole cycles. Over 0.5 s a 440 Hz tone makes 220 cycles. The
    // range must not be empty, since its length is the divisor.
    const double w = 2.0 * 3.14159265358979323846 * hz / fs;
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        re += x[i] * std::cos (w * (double) i);
        im -= x[i] * std::sin (w * (double) i);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
}

class RenderToolTest : public ToolFolderTest
{
protected:
    // Writes a mono file that is silent but for one sample of 0.5, and returns what write gives
    // back, ready to be passed as the tool's input argument. The position must be below the
    // length.
    std::string writeImpulse (const char* name, double fs, int length, int position) const
    {
        std::vector<float> x ((size_t) length, 0.0f);
        x[(size_t) position] = 0.5f;
        return write (name, fs, { x });
    }
};

//==============================================================================
// The demo at default settings: a compensated render is the input's length
// plus the tail, aligned with the input, audible and finite.
TEST_F (RenderToolTest, DemoRenderIsCompensatedAndAligned)
{
    // No input file is named, so the demo phrase itself is rendered, and --demo-out keeps a copy
    // of it to compare with the output.
    const auto r = run ({ "--in-process", "--json", "-o", "out.wav", "--demo-out", "demo.wav" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");

    const auto json = parseJson (r.out);
    const auto demo = readAudio (dir.getChildFile ("demo.wav"));
    const auto out = readAudio (dir.getChildFile ("out.wav"));
    ASSERT_EQ (demo.channels.size(), 1u);
    ASSERT_EQ (out.channels.size(), 2u);
    EXPECT_EQ (out.sampleRate, 48000.0);
    EXPECT_EQ (out.bitsPerSample, 24);
    EXPECT_EQ (demo.length(), (size_t) (8.0 * 48000.0));
    // 8 s of demo and 4 s of tail: 384000 + 192000 = 576000 samples.
    EXPECT_EQ (out.length(), demo.length() + (size_t) (tailSeconds * 48000.0));
    EXPECT_EQ ((int) json["nonFiniteSamples"], 0);
    EXPECT_GT ((int) json["latencySamples"], 0);

    // From 1 s to 7 s. The margins leave out the phrase's start and end, and keep i + lag inside
    // the output for the lags tried below.
    const size_t from = 48000, to = 7 * 48000;
    EXPECT_GT (toDb (rms (out.channels[0], from, to)), -40.0);
    EXPECT_GT (toDb (rms (out.channels[1], from, to)), -40.0);

    // With the latency removed the output lines up with the input.
    int bestLag = 0;
    double best = -1.0;
    // Cross-correlation: the lag with the largest sum is where the two signals match best. A
    // positive lag means that the output is late.
    for (int lag = -64; lag <= 64; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) demo.channels[0][i] * out.channels[0][(size_t) ((int) i + lag)];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    // A few samples are allowed because the processing changes the waveform, which can move the
    // correlation peak even when the latency is removed exactly.
    EXPECT_LE (std::abs (bestLag), 3) << "output is offset from the input by " << bestLag << " samples";
}

// With --float the output and the demo are 32-bit float files holding what
// the 24-bit files hold, to within the 24-bit rounding, and finer detail.
TEST_F (RenderToolTest, FloatOutputMatchesTheFixedPointRender)
{
    const auto fixed = run ({ "--in-process", "-o", "out24.wav", "--demo-out", "demo24.wav" });
    const auto floating = run ({ "--in-process", "-o", "out32.wav", "--demo-out", "demo32.wav", "--float" });
    ASSERT_EQ (fixed.exitCode, 0) << fixed.err;
    ASSERT_EQ (floating.exitCode, 0) << floating.err;

    // Writing 24 bits drops up to one step of 2^-23; reading back rounds once more.
    const double tolerance = 2.0 / 8388608.0;
    for (const auto& [pcmName, floatName] : { std::pair { "out24.wav", "out32.wav" }, std::pair { "demo24.wav", "demo32.wav" } })
    {
        SCOPED_TRACE (floatName);
        const auto pcm = readAudio (dir.getChildFile (pcmName));
        const auto fp = readAudio (dir.getChildFile (floatName));
        EXPECT_EQ (pcm.bitsPerSample, 24);
        EXPECT_FALSE (pcm.isFloat);
        EXPECT_EQ (fp.bitsPerSample, 32);
        EXPECT_TRUE (fp.isFloat);
        EXPECT_EQ (fp.sampleRate, pcm.sampleRate);
        ASSERT_EQ (fp.channels.size(), pcm.channels.size());
        ASSERT_EQ (fp.length(), pcm.length());

        double largest = 0.0;
        size_t nonZero = 0, offGrid = 0;
        for (size_t ch = 0; ch < fp.channels.size(); ++ch)
        {
            for (size_t i = 0; i < fp.length(); ++i)
            {
                // Held as a double so that the subtraction and the scaling by 2^23 below add no
                // rounding of their own.
                const double x = fp.channels[ch][i];
                largest = std::max (largest, std::abs (x - pcm.channels[ch][i]));
                nonZero += x != 0.0 ? 1u : 0u;
                // A value that fits 24 bits becomes a whole number when multiplied by 2^23. A
                // sample of 2^-24 gives 0.5 and counts as off the grid, which a float file made
                // from already rounded samples would not contain.
                offGrid += x * 8388608.0 != std::round (x * 8388608.0) ? 1u : 0u;
            }
        }
        EXPECT_LE (largest, tolerance);
        // Two silent files would also agree within the tolerance, so more than half of the samples
        // must be non-zero.
        EXPECT_GT (nonZero, fp.channels.size() * fp.length() / 2);
        EXPECT_GT (offGrid, nonZero / 2) << "the float file holds no more than 24-bit values";
    }
}

//==============================================================================
struct ImpulseCase
{
    const char* mode;
    double sampleRate;
    bool compensate;
};

void PrintTo (const ImpulseCase& c, std::ostream* os)
{
    *os << c.mode << " at " << c.sampleRate << " Hz, " << (c.compensate ? "compensated" : "raw");
}

// Uses WithParamInterface, not TestWithParam, because RenderToolTest already brings in
// testing::Test and a second copy of that base would make the fixture ambiguous.
class ImpulseTest : public RenderToolTest, public ::testing::WithParamInterface<ImpulseCase>
{
};

// Raw output shows the reported latency as a delay; compensated output puts
// the impulse back where it was.
TEST_P (ImpulseTest, ImpulseLandsWhereTheLatencySays)
{
    const auto& c = GetParam();
    // Half a second is 24000 samples at 48 kHz and 22050 at 44.1 kHz. A raw render is no longer
    // than its input, so position + latency has to stay below this length for the impulse to
    // appear in the output.
    const int length = (int) (0.5 * c.sampleRate), position = 2000;
    const auto input = writeImpulse ("impulse.wav", c.sampleRate, length, position);

    std::vector<std::string> args { input, "-o", "out.wav", "--in-process", "--json", "--mode", c.mode };
    if (! c.compensate)
        args.push_back ("--no-compensate");
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto json = parseJson (r.out);
    const int latency = json["latencySamples"];
    EXPECT_GT (latency, 0);
    EXPECT_EQ ((bool) json["compensated"], c.compensate);

    const auto out = readAudio (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.channels.size(), 2u);
    EXPECT_EQ (out.sampleRate, c.sampleRate);
    // A raw render keeps the input's length, 22050 samples at 44.1 kHz. A compensated one adds the
    // tail: at 48 kHz 24000 + 192000 = 216000.
    const size_t expectedLength = c.compensate ? (size_t) length + (size_t) std::lround (tailSeconds * c.sampleRate) : (size_t) length;
    EXPECT_EQ (out.length(), expectedLength);

    // If the tool reported a latency of 1000, the raw onset would have to be at sample 3000 and
    // the compensated one at 2000. The match is to the exact sample, on both channels.
    const size_t expected = (size_t) (position + (c.compensate ? 0 : latency));
    EXPECT_EQ (onsetIndex (out.channels[0]), expected);
    EXPECT_EQ (onsetIndex (out.channels[1]), expected);
    // onsetIndex measures against the output's own peak, so it would also find an onset in a
    // nearly silent file. This absolute level, a tenth of the 0.5 written, rules that out.
    EXPECT_GT (std::abs (out.channels[0][expected]), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Modes, ImpulseTest, ::testing::Values (
    ImpulseCase { "mixing", 48000.0, false },
    ImpulseCase { "tracking", 44100.0, false },
    ImpulseCase { "mixing", 44100.0, true },
    ImpulseCase { "tracking", 48000.0, true }),
    [] (const auto& testInfo)
    {
        // GoogleTest accepts letters, digits and underscores in these names and needs them to be
        // unique. The first case becomes mixing48000Raw.
        return std::string (testInfo.param.mode) + std::to_string ((int) testInfo.param.sampleRate)
               + (testInfo.param.compensate ? "Compensated" : "Raw");
    });

// Tracking mode must report (and have) a shorter latency than mixing mode.
TEST_F (RenderToolTest, TrackingModeHasTheShorterLatency)
{
    const auto input = writeImpulse ("impulse.wav", 48000.0, 4800, 100);
    const auto mixing = run ({ input, "-o", "a.wav", "--in-process", "--json", "--no-compensate", "--mode", "mixing" });
    // Sets the mode through --set, while the mixing run uses --mode, so both ways of choosing it
    // are exercised. Just the reported figures are compared here; ImpulseTest ties the reported
    // figure to the delay in the audio.
    const auto tracking = run ({ input, "-o", "b.wav", "--in-process", "--json", "--no-compensate", "--set", "mode=Tracking" });
    ASSERT_EQ (mixing.exitCode, 0) << mixing.err;
    ASSERT_EQ (tracking.exitCode, 0) << tracking.err;
    EXPECT_LT ((int) parseJson (tracking.out)["latencySamples"], (int) parseJson (mixing.out)["latencySamples"]);
}

// Trimming the latency is exact at any block size, including blocks that do
// not divide the latency or the length.
TEST_F (RenderToolTest, CompensationTrimsExactlyTheLatency)
{
    const double fs = 48000.0;
    // Noise differs from sample to sample, so a shift of a single sample shows up as mismatches
    // almost everywhere. The two seeds make the channels differ, so swapped channels would show as
    // well.
    const auto input = write ("noise.wav", fs, { noise (24000, 7u, 0.3f), noise (24000, 8u, 0.3f) });
    // 24000 = 648 * 37 + 24, so the last block is a short one.
    const auto raw = run ({ input, "-o", "raw.wav", "--in-process", "--json", "--block", "37", "--no-compensate" });
    const auto trimmed = run ({ input, "-o", "trimmed.wav", "--in-process", "--block", "37" });
    ASSERT_EQ (raw.exitCode, 0) << raw.err;
    ASSERT_EQ (trimmed.exitCode, 0) << trimmed.err;

    const int latency = parseJson (raw.out)["latencySamples"];
    const auto a = readAudio (dir.getChildFile ("raw.wav"));
    const auto b = readAudio (dir.getChildFile ("trimmed.wav"));
    ASSERT_EQ (a.length(), 24000u);
    ASSERT_EQ (b.length(), 24000u + (size_t) (tailSeconds * fs));
    for (int ch = 0; ch < 2; ++ch)
    {
        size_t mismatches = 0;
        const auto delay = (size_t) latency;
        // Sample i of the trimmed file must be sample i + latency of the raw one. The loop covers
        // the part both files hold, since the raw render stops at the input's length. Equality is
        // exact, which also requires two runs of the tool to give identical audio.
        for (size_t i = 0; i + delay < a.length(); ++i)
            mismatches += a.channels[(size_t) ch][i + delay] != b.channels[(size_t) ch][i] ? 1u : 0u;
        EXPECT_EQ (mismatches, 0u) << "channel " << ch;
    }
}

//==============================================================================
TEST_F (RenderToolTest, JsonSummaryDescribesTheRender)
{
    const double fs = 44100.0;
    const auto input = write ("tone.wav", fs, { sine (440.0, fs, 44100, 0.25f) });
    // Three parameters are moved from their defaults: --mode counts as one, beside the two --set
    // options. The block size is given so that its value in the summary can be checked.
    const auto r = run ({ input, "-o", "out.wav", "--in-process", "--json", "--block", "256",
                          "--mode", "tracking", "--set", "outGain=-6", "--set", "eqOn=off" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto json = parseJson (r.out);
    ASSERT_TRUE (json.isObject()) << r.out;
    // EXPECT and not ASSERT, so one run names all the missing fields.
    for (const char* field : { "plugin", "host", "input", "output", "sampleRate", "channels", "outputChannels", "blockSize",
                               "latencySamples", "tailSeconds", "compensated", "inputPeakDb", "outputPeakDb", "seconds",
                               "outputSeconds", "cpuSeconds", "realtimeFactor", "preset", "changedParameters" })
        EXPECT_TRUE (json.hasProperty (field)) << field;

    EXPECT_EQ (json["plugin"].toString(), "ZQ-Merrow");
    EXPECT_EQ (json["host"].toString(), "in-process");
    EXPECT_EQ ((double) json["sampleRate"], fs);
    EXPECT_EQ ((int) json["channels"], 1);
    EXPECT_EQ ((int) json["outputChannels"], 2);
    EXPECT_EQ ((int) json["blockSize"], 256);
    EXPECT_NEAR ((double) json["tailSeconds"], tailSeconds, 1.0e-9);
    // A peak of 0.25 is -12.04 dB.
    EXPECT_NEAR ((double) json["inputPeakDb"], toDb (0.25), 0.05);
    EXPECT_LE ((double) json["outputPeakDb"], 0.0);
    EXPECT_GT ((double) json["outputPeakDb"], -60.0);
    EXPECT_NEAR ((double) json["seconds"], 1.0, 1.0e-4);
    EXPECT_NEAR ((double) json["outputSeconds"], 1.0 + tailSeconds, 1.0e-4);
    EXPECT_GT ((double) json["cpuSeconds"], 0.0);
    EXPECT_GT ((double) json["realtimeFactor"], 0.0);
    EXPECT_TRUE (json["preset"].toString().isNotEmpty());

    // The measured output peak is the file's.
    const auto out = readAudio (dir.getChildFile ("out.wav"));
    // The summary gives one peak for the whole file, so it is compared with the louder of the two
    // channels.
    const float filePeak = std::max (peak (out.channels[0]), peak (out.channels[1]));
    EXPECT_NEAR ((double) json["outputPeakDb"], toDb (filePeak), 0.05);

    const auto changed = json["changedParameters"];
    ASSERT_TRUE (changed.isObject());
    EXPECT_EQ (changed.getDynamicObject()->getProperties().size(), 3);
    // A choice reports its index as the value and the item's name as the text: Tracking is item 1,
    // after Mixing.
    EXPECT_EQ ((int) changed["mode"]["value"], 1);
    EXPECT_EQ (changed["mode"]["text"].toString(), "Tracking");
    EXPECT_NEAR ((double) changed["outGain"]["value"], -6.0, 1.0e-6);
    EXPECT_EQ ((int) changed["eqOn"]["value"], 0);
}

// Host programs are picked by name (any case) or index, on the linked
// processor and through the bundle alike.
TEST_F (RenderToolTest, PresetsAreSelectedByNameOrIndex)
{
    juce::StringArray names;
    {
        // The scope destroys the processor and then shuts JUCE down before the tool is run. The
        // processor is declared after the initialiser, so it is destroyed first, while JUCE is
        // still up. Reading the names here keeps the test valid when programs are renamed or
        // added.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        for (int i = 0; i < processor->getNumPrograms(); ++i)
            names.add (processor->getProgramName (i));
    }
    ASSERT_FALSE (names.isEmpty());

    const auto input = write ("tone.wav", 48000.0, { sine (440.0, 48000.0, 4800) });
    const auto last = names.size() - 1;
    // Index 0, then the last program by lower-case name, by index and by exact name. The fourth
    // entry leaves out --in-process and so goes through the bundle.
    const std::vector<std::vector<std::string>> choices {
        { "--preset", "0", "--in-process" },
        { "--preset", names[last].toLowerCase().toStdString(), "--in-process" },
        { "--preset", std::to_string (last), "--in-process" },
        { "--preset", names[last].toStdString() },
    };
    for (const auto& choice : choices)
    {
        auto args = std::vector<std::string> { input, "-o", "out.wav", "--json" };
        args.insert (args.end(), choice.begin(), choice.end());
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // The first choice asks for program 0, the other three for the last one.
        const auto expected = choice[1] == "0" ? names[0] : names[last];
        EXPECT_EQ (parseJson (r.out)["preset"].toString(), expected) << choice[1];
    }
}

//==============================================================================
// The tempo given with --bpm reaches the plug-in through the play head: a
// quarter-note echo of an impulse arrives one beat later, through the bundle
// and in-process alike.
TEST_F (RenderToolTest, BpmSetsTheTempoOfSyncedEchoes)
{
    const double fs = 48000.0;
    const int position = 1000;
    // One second of input is enough: the render is compensated and adds the tail, so the echoes
    // expected at 0.4 and 0.6 s after the impulse fall well inside the output.
    const auto input = writeImpulse ("impulse.wav", fs, (int) fs, position);
    for (const double bpm : { 100.0, 150.0 })
    {
        for (const bool hosted : { false, true })
        {
            SCOPED_TRACE (std::to_string (bpm) + (hosted ? " BPM, bundle" : " BPM, in-process"));
            // The delay is synced to a quarter note, so its time follows the tempo. Feedback at 0
            // keeps later repeats from competing with the first echo in the onset search.
            std::vector<std::string> args { input, "-o", "out.wav", "--bpm", std::to_string (bpm), "--set", "dlyOn=on",
                                            "--set", "dlySync=1/4", "--set", "dlyMix=100", "--set", "dlyFeedback=0",
                                            "--set", "dlyDuck=0" };
            if (! hosted)
                args.push_back ("--in-process");
            const auto r = run (args);
            ASSERT_EQ (r.exitCode, 0) << r.err;

            // The echo's onset, well after the dry impulse.
            const auto out = readAudio (dir.getChildFile ("out.wav"));
            ASSERT_EQ (out.channels.size(), 2u);
            // Skips the impulse and the 0.1 s after it, starting at sample 5800. That is well
            // short of the shortest beat tested, 0.4 s, so the echo cannot be cut off.
            const std::vector<float> after (out.channels[0].begin() + (long) (position + 0.1 * fs), out.channels[0].end());
            // Adds back the samples skipped above, giving the echo's position in the whole file.
            // Without an echo the search would run to the end of the file, or stop on a leftover
            // sound, and the time check would fail.
            const auto echo = (double) onsetIndex (after) + position + 0.1 * fs;
            // A beat lasts 60 / bpm seconds: 0.6 s at 100 BPM and 0.4 s at 150. The tolerance of 2
            // ms is 96 samples.
            EXPECT_NEAR ((echo - position) / fs, 60.0 / bpm, 0.002);
        }
    }
}

//==============================================================================
// A MIDI file's held note is the target of MIDI Notes tuning: A4 sung, B4
// held, B4 comes out; through the bundle and in-process alike. Without the
// file nothing is held and the voice stays where it was.
TEST_F (RenderToolTest, MidiFileNotesRetuneTheVoice)
{
    const double fs = 48000.0;
    const auto input = write ("a4.wav", fs, { sine (440.0, fs, (int) (1.2 * fs), 0.3f) });
    // One track with a single note-on at tick 0 and no note-off, so the note stays held for the
    // whole render. Note 71 is B4, two semitones above A4, which is 69.
    ASSERT_TRUE (writeMidiFile (dir.getChildFile ("b4.mid"), { { juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100).withTimeStamp (0) } }));
    // About 493.9 Hz.
    const double b4 = 440.0 * std::pow (2.0, 2.0 / 12.0);

    const std::vector<std::string> tune { "--set", "tuneOn=on", "--set", "tuneTarget=MIDI Notes", "--set", "tuneSpeed=0" };
    for (const bool hosted : { false, true })
    {
        for (const bool withMidi : { true, false })
        {
            SCOPED_TRACE (std::string (hosted ? "bundle" : "in-process") + (withMidi ? ", with MIDI" : ", without MIDI"));
            std::vector<std::string> args { input, "-o", "out.wav", "--json" };
            args.insert (args.end(), tune.begin(), tune.end());
            if (withMidi)
                args.insert (args.end(), { "--midi", "b4.mid" });
            if (! hosted)
                args.push_back ("--in-process");
            const auto r = run (args);
            ASSERT_EQ (r.exitCode, 0) << r.err;
            if (withMidi)
            {
                // The tool must count the one note of the file. Without --midi the summary is not
                // checked for this field.
                EXPECT_EQ ((int) parseJson (r.out)["midiNotes"], 1);
            }

            const auto out = readAudio (dir.getChildFile ("out.wav"));
            // Measures from 0.5 to 1.0 s of a 1.2 s tone, after the tuning has had time to settle
            // and before the input stops.
            const size_t from = (size_t) (0.5 * fs), to = (size_t) (1.0 * fs);
            // Comparing the two amplitudes with each other makes the check independent of the
            // output gain. The factor of 10 is 20 dB.
            const double atA = toneAmplitude (out.channels[0], from, to, 440.0, fs);
            const double atB = toneAmplitude (out.channels[0], from, to, b4, fs);
            if (withMidi)
                EXPECT_GT (atB, 10.0 * atA) << "A4 " << toDb (atA) << " dB, B4 " << toDb (atB) << " dB";
            else
                EXPECT_GT (atA, 10.0 * atB) << "A4 " << toDb (atA) << " dB, B4 " << toDb (atB) << " dB";
        }
    }
}

// With MIDI Chord harmonies the held notes of a MIDI file are sung by the
// harmony voices: C4 and E4 held over a sung A3 come out, and do not without
// the file; through the bundle and in-process alike.
TEST_F (RenderToolTest, MidiFileChordIsSungByTheHarmonies)
{
    const double fs = 48000.0;
    const auto input = write ("a3.wav", fs, { sine (220.0, fs, (int) (1.2 * fs), 0.3f) });
    // Both note-ons are at tick 0 of the same track and have no note-off, so C4 (60) and E4 (64)
    // sound together to the end.
    ASSERT_TRUE (writeMidiFile (dir.getChildFile ("chord.mid"), { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (0),
                                                                    juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100).withTimeStamp (0) } }));
    // 60 and 64 lie 9 and 5 semitones below A4, giving about 261.6 and 329.6 Hz. Neither is a
    // multiple of the sung 220 Hz, so overtones of the voice do not fall on them.
    const double c4 = 440.0 * std::pow (2.0, -9.0 / 12.0), e4 = 440.0 * std::pow (2.0, -5.0 / 12.0);

    for (const bool hosted : { false, true })
    {
        SCOPED_TRACE (hosted ? "bundle" : "in-process");
        // Index 0 holds C4 and index 1 holds E4. Both outputs are added up, so a harmony voice
        // counts wherever it sits between left and right.
        double withChord[2] {}, without[2] {};
        for (const bool withMidi : { true, false })
        {
            std::vector<std::string> args { input, "-o", "out.wav", "--set", "harmOn=on", "--set", "harmMode=MIDI Chord" };
            if (withMidi)
                args.insert (args.end(), { "--midi", "chord.mid" });
            if (! hosted)
                args.push_back ("--in-process");
            const auto r = run (args);
            ASSERT_EQ (r.exitCode, 0) << r.err;

            const auto out = readAudio (dir.getChildFile ("out.wav"));
            const size_t from = (size_t) (0.5 * fs), to = (size_t) (1.0 * fs);
            auto& levels = withMidi ? withChord : without;
            for (int ch = 0; ch < 2; ++ch)
            {
                levels[0] += toneAmplitude (out.channels[(size_t) ch], from, to, c4, fs);
                levels[1] += toneAmplitude (out.channels[(size_t) ch], from, to, e4, fs);
            }
        }
        // The render without the file is the reference: it shows how much of each pitch is there
        // when no note is held. The chord must raise both by more than 20 dB.
        EXPECT_GT (withChord[0], 10.0 * without[0]) << "C4 " << toDb (withChord[0]) << " dB against " << toDb (without[0]);
        EXPECT_GT (withChord[1], 10.0 * without[1]) << "E4 " << toDb (withChord[1]) << " dB against " << toDb (without[1]);
    }
}

//==============================================================================
struct CsvRow
{
    // Filled from columns 0, 1, 2, 3 and 5 of the table. The level and the four harmony columns
    // are not kept.
    double seconds = 0.0;
    float sung = 0.0f, tuned = 0.0f, scale = 0.0f;
    bool voiced = false;
};

// Takes a copy because sorting reorders it. With an even count it returns the upper of the two
// middle values, 3 for 1, 2, 3, 4, and with no values 0.
double median (std::vector<double> x)
{
    std::sort (x.begin(), x.end());
    return x.empty() ? 0.0 : x[x.size() / 2];
}

// Pitch output reads the linked processor, so the tool renders in-process and
// says so; the table has one row per published frame and the picture is a
// PNG. Once the pitch engine publishes frames, every note of the demo's first
// bars shows up where it was sung, its scale note is the note written, and
// Tune pulls it onto that note.
TEST_F (RenderToolTest, PitchTableAndPlotShowWhatTuneDid)
{
    const double fs = 48000.0;
    const double seconds = 3.5;
    const auto demo = makeDemoSignal (fs);
    // Cuts the demo to its first 168000 samples. The description still lists the whole phrase, so
    // the loop over the notes has to skip those that end after the cut.
    const auto input = write ("phrase.wav", fs, { std::vector<float> (demo.samples.begin(), demo.samples.begin() + (long) (seconds * fs)) });

    // Neither -o nor --in-process is given: the pitch files alone must be enough to start a
    // render, and the tool must switch to the linked processor by itself.
    const auto r = run ({ input, "--pitch-csv", "pitch.csv", "--pitch-plot", "pitch.png", "--json",
                          "--set", "tuneOn=on", "--set", "tuneKey=A", "--set", "tuneScale=Minor" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Checks just the first line of stderr. If there is no newline, npos + 1 wraps to 0 and the
    // text tested is empty.
    EXPECT_TRUE (oneLineError (r.err.substr (0, r.err.find ('\n') + 1))) << r.err;
    EXPECT_NE (r.err.find ("in-process"), std::string::npos) << r.err;
    const auto json = parseJson (r.out);
    EXPECT_EQ (json["host"].toString(), "in-process");
    // No audio file was asked for, so the summary must not name one.
    EXPECT_FALSE (json.hasProperty ("output"));

    const auto lines = juce::StringArray::fromLines (dir.getChildFile ("pitch.csv").loadFileAsString().trimEnd());
    ASSERT_GE (lines.size(), 1);
    EXPECT_EQ (lines[0], "seconds,sung_note,tuned_note,scale_note,level_db,voiced,harmony1_note,harmony2_note,harmony3_note,harmony4_note");
    // The heading is not a frame, hence the minus one.
    EXPECT_EQ (lines.size() - 1, (int) json["pitchFrames"]);

    std::vector<CsvRow> rows;
    int voiced = 0;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        ASSERT_EQ (fields.size(), 10) << lines[i];
        CsvRow row { fields[0].getDoubleValue(), fields[1].getFloatValue(), fields[2].getFloatValue(),
                     fields[3].getFloatValue(), fields[5] == "1" };
        // Equal times are allowed; going backwards is not.
        if (! rows.empty())
        {
            EXPECT_GE (row.seconds, rows.back().seconds) << lines[i];
        }
        voiced += row.voiced ? 1 : 0;
        rows.push_back (row);
    }
    EXPECT_EQ (voiced, (int) json["voicedPitchFrames"]);

    const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("pitch.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), image.getHeight());

    // The demo phrase is sung: Tune must have published frames for it.
    ASSERT_FALSE (rows.empty()) << "the processor published no pitch frames for the demo phrase";

    for (const auto& note : demo.description.notes)
    {
        if (note.endSeconds > seconds)
            continue;
        SCOPED_TRACE ("note " + std::to_string (note.midiNote) + " at " + std::to_string (note.startSeconds) + " s");
        std::vector<double> sung, tuned;
        for (const auto& row : rows)
        {
            // Leaves out the first 0.1 s, where the voice glides into the note and the tuning
            // follows, and the last 0.05 s, where the next note or a pause can reach into the
            // measurement.
            if (! row.voiced || row.seconds < note.startSeconds + 0.1 || row.seconds > note.endSeconds - 0.05)
                continue;
            sung.push_back (row.sung);
            tuned.push_back (row.tuned);
            EXPECT_EQ (row.scale, (float) note.midiNote) << "at " << row.seconds << " s";
        }
        // Keeps the medians from resting on a handful of frames. It also fails when a note was not
        // detected, and as an ASSERT it stops before the medians of an empty list are compared.
        ASSERT_GE (sung.size(), 10u);
        // Values are in semitones. A note 57 sung 30 cents sharp must read about 57.3 before
        // tuning and 57.0 after. The tuned limit of 0.15 is tighter than the smallest offset of an
        // off-pitch note, 0.2, so untouched audio would fail on those notes. The median ignores a
        // few stray frames.
        EXPECT_NEAR (median (sung), note.midiNote + note.centsOffset / 100.0, 0.3);
        EXPECT_NEAR (median (tuned), note.midiNote, 0.15);
    }
}

//==============================================================================
struct FormatCase
{
    const char* file;
    int channels;
    double sampleRate;
    int bits;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.file << ", " << c.sampleRate << " Hz, " << c.bits << " bit";
}

// Combined with WithParamInterface for the same reason as ImpulseTest: the fixture already has its
// testing::Test base.
class InputFormatTest : public RenderToolTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Any common file comes out as stereo 24-bit WAV at its own rate, with its
// tone intact.
TEST_P (InputFormatTest, FileIsRenderedAtItsOwnRate)
{
    const auto& c = GetParam();
    const int length = (int) (0.8 * c.sampleRate);
    std::vector<std::vector<float>> channels;
    for (int ch = 0; ch < c.channels; ++ch)
        channels.push_back (sine (440.0, c.sampleRate, length, 0.3f));
    // The container is not passed separately: the extension in the name is what tells WAV, FLAC
    // and AIFF apart.
    const auto input = write (c.file, c.sampleRate, channels, c.bits);

    const auto r = run ({ input, "-o", "out.wav", "--in-process", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // This is the input's channel count. The output has two channels even for a mono file.
    EXPECT_EQ ((int) parseJson (r.out)["channels"], c.channels);

    const auto out = readAudio (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.channels.size(), 2u);
    EXPECT_EQ (out.sampleRate, c.sampleRate);
    EXPECT_EQ (out.bitsPerSample, 24);
    EXPECT_EQ (out.length(), (size_t) length + (size_t) std::lround (tailSeconds * c.sampleRate));

    // About half a second, which holds 220 cycles of 440 Hz and 275 of 550 Hz. With whole cycles
    // of both, the tone hardly leaks into the 550 Hz reading.
    const size_t from = (size_t) (0.2 * c.sampleRate), to = (size_t) (0.7 * c.sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& y = out.channels[(size_t) ch];
        const double tone = toneAmplitude (y, from, to, 440.0, c.sampleRate);
        EXPECT_GT (toDb (tone), -30.0) << "channel " << ch;
        // 550 Hz is not a harmonic of 440, so it stands for noise and distortion. A file read at
        // the wrong rate or with damaged samples would lose the 20 dB margin.
        EXPECT_GT (tone, 10.0 * toneAmplitude (y, from, to, 550.0, c.sampleRate)) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Files, InputFormatTest, ::testing::Values (
    FormatCase { "mono.wav", 1, 44100.0, 16 },
    FormatCase { "stereo.wav", 2, 48000.0, 24 },
    FormatCase { "stereo.flac", 2, 44100.0, 24 },
    FormatCase { "mono.flac", 1, 48000.0, 16 },
    FormatCase { "mono.aiff", 1, 96000.0, 24 }),
    [] (const auto& testInfo)
    {
        // A dot is not allowed in a test name, so mono.wav at 44100 Hz becomes mono_wav44100.
        auto name = juce::String (testInfo.param.file).replace (".", "_") + juce::String ((int) testInfo.param.sampleRate);
        return name.toStdString();
    });

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<std::string> args;  // "IN" stands for a valid input file
    const char* message;            // part of the expected message
};

void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorTest : public RenderToolTest, public ::testing::WithParamInterface<ErrorCase>
{
};

// Bad input ends with one line on stderr, a non-zero exit and no output file.
TEST_P (ErrorTest, FailsCleanly)
{
    const auto& c = GetParam();
    const auto input = write ("in.wav", 48000.0, { sine (440.0, 48000.0, 4800) });
    // Decoys with the right extension and the wrong content, so the tool has to look inside and
    // cannot go by the name. fake.vst3 is an empty folder.
    dir.getChildFile ("text.wav").replaceWithText ("not audio");
    dir.getChildFile ("fake.vst3").createDirectory();
    dir.getChildFile ("text.mid").replaceWithText ("not MIDI");
    // Taken after the input and the decoys are in place, so any difference at the end was made by
    // the tool.
    const auto before = filesIn (dir);

    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back (a == "IN" ? input : a);
    const auto r = run (args);

    // Checked apart from the exit code, so that a crash is not taken for an orderly failure.
    EXPECT_EQ (r.signal, 0) << "crashed";
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (oneLineError (r.err)) << r.err;
    EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
    // Covers partly written and temporary files as well as the named output.
    EXPECT_EQ (filesIn (dir), before);
}

// The first string becomes the test's name, so it must be unique and free of spaces and
// punctuation. In MidiWithoutRender the file is not MIDI either, so the expected message also
// shows that the missing render is what gets reported. OverwriteInput relies on the input being
// written as in.wav.
INSTANTIATE_TEST_SUITE_P (Cases, ErrorTest, ::testing::Values (
    ErrorCase { "MissingInput", { "missing.wav", "-o", "out.wav", "--in-process" }, "does not exist" },
    ErrorCase { "NotAudio", { "text.wav", "-o", "out.wav", "--in-process" }, "not a readable" },
    ErrorCase { "UnknownId", { "IN", "-o", "out.wav", "--in-process", "--set", "nope=1" }, "unknown parameter ID 'nope'" },
    ErrorCase { "OutOfRange", { "IN", "-o", "out.wav", "--in-process", "--set", "inGain=30" }, "out of range" },
    ErrorCase { "NotANumber", { "IN", "-o", "out.wav", "--in-process", "--set", "inGain=loud" }, "not a number" },
    ErrorCase { "BadChoice", { "IN", "-o", "out.wav", "--in-process", "--set", "tuneKey=H" }, "is not one of" },
    ErrorCase { "BadSwitch", { "IN", "-o", "out.wav", "--in-process", "--set", "gateOn=maybe" }, "must be on, off" },
    ErrorCase { "SetWithoutValue", { "IN", "-o", "out.wav", "--in-process", "--set", "inGain" }, "ID=VALUE" },
    ErrorCase { "UnknownPreset", { "IN", "-o", "out.wav", "--in-process", "--preset", "Nope" }, "unknown preset 'Nope'" },
    ErrorCase { "PresetIndex", { "IN", "-o", "out.wav", "--in-process", "--preset", "99" }, "unknown preset index" },
    ErrorCase { "MissingBundle", { "IN", "-o", "out.wav", "--plugin", "none.vst3" }, "does not exist" },
    ErrorCase { "NotABundle", { "IN", "-o", "out.wav", "--plugin", "fake.vst3" }, "cannot load plug-in" },
    ErrorCase { "BadMode", { "IN", "-o", "out.wav", "--mode", "fast" }, "--mode must be" },
    ErrorCase { "BadBlock", { "IN", "-o", "out.wav", "--block", "0" }, "--block" },
    ErrorCase { "MissingMidi", { "IN", "-o", "out.wav", "--in-process", "--midi", "none.mid" }, "MIDI file" },
    ErrorCase { "NotMidi", { "IN", "-o", "out.wav", "--midi", "text.mid" }, "not a valid standard MIDI file" },
    ErrorCase { "MidiWithoutRender", { "--demo-out", "demo.wav", "--midi", "text.mid" }, "--midi is played during a render" },
    ErrorCase { "PlotNotPng", { "IN", "--pitch-plot", "plot.jpg" }, ".png" },
    ErrorCase { "CsvNoSuchFolder", { "IN", "--in-process", "--pitch-csv", "nowhere/p.csv" }, "does not exist" },
    ErrorCase { "SameFileTwice", { "IN", "-o", "same.wav", "--pitch-csv", "same.wav" }, "name the same file" },
    ErrorCase { "BadBpm", { "IN", "-o", "out.wav", "--bpm", "0" }, "--bpm must be" },
    ErrorCase { "BpmNotANumber", { "IN", "-o", "out.wav", "--bpm", "fast" }, "--bpm must be" },
    ErrorCase { "NoOutput", { "IN", "--in-process" }, "no output file" },
    ErrorCase { "NotWav", { "IN", "-o", "out.mp3", "--in-process" }, ".wav" },
    ErrorCase { "NoSuchFolder", { "IN", "-o", "nowhere/out.wav", "--in-process" }, "does not exist" },
    ErrorCase { "OverwriteInput", { "IN", "-o", "in.wav", "--in-process" }, "overwrite" },
    ErrorCase { "UnknownOption", { "IN", "-o", "out.wav", "--frobnicate" }, "unknown option" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A render stopped half-way leaves neither the output nor its temporary file.
TEST_F (RenderToolTest, InterruptedRenderLeavesNoFile)
{
    const double fs = 48000.0;
    // Two minutes of noise, 5.76 million samples, so that the render is still going when the
    // signal arrives. The 16-bit format keeps the input file smaller.
    const auto input = write ("long.wav", fs, { noise ((int) (120.0 * fs), 3u, 0.2f) }, 16);
    const auto before = filesIn (dir);

    // Starts the tool without waiting for it to end; finishTool below collects its exit state and
    // output.
    const auto running = startTool ({ input, "-o", "out.wav", "--in-process" }, dir);
    // Must be an ASSERT: kill with a pid of 0 or -1 would signal the test's own process group or
    // all processes it may reach.
    ASSERT_GT (running.pid, 0);

    // Wait until the output is being written, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    // A new entry in the folder is the sign that writing has begun. The deadline keeps the test
    // from hanging if none appears.
    while (filesIn (dir).size() == before.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // EXPECT and not ASSERT, so that the tool is still interrupted and collected below when this
    // fails.
    EXPECT_GT (filesIn (dir).size(), before.size()) << "the tool never started writing";
    kill (running.pid, SIGINT);

    const auto r = finishTool (running);
    // SIGINT must be handled inside the tool, ending in an ordinary non-zero exit. A process
    // killed by the signal would have no chance to remove its files.
    EXPECT_EQ (r.signal, 0);
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (oneLineError (r.err)) << r.err;
    EXPECT_NE (r.err.find ("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ (filesIn (dir), before);
}

//==============================================================================
TEST_F (RenderToolTest, ListsEveryParameterInTextAndJson)
{
    const auto text = run ({ "--list-params" });
    const auto json = run ({ "--list-params", "--json" });
    ASSERT_EQ (text.exitCode, 0) << text.err;
    ASSERT_EQ (json.exitCode, 0) << json.err;

    const auto list = parseJson (json.out);
    ASSERT_TRUE (list.isArray());
    const auto lines = juce::StringArray::fromLines (juce::String (text.out).trimEnd());
    EXPECT_EQ (lines.size(), list.size() + 1) << "a heading and one line per parameter";
    EXPECT_TRUE (lines[0].startsWith ("ID"));

    bool sawMode = false, sawGain = false;
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& p = list[i];
        const auto id = p["id"].toString();
        // The space after the ID stops a longer ID that begins with the same letters from
        // matching.
        EXPECT_TRUE (lines[i + 1].startsWith (id + " ")) << lines[i + 1];
        EXPECT_GE ((double) p["default"], (double) p["min"]) << id;
        EXPECT_LE ((double) p["default"], (double) p["max"]) << id;
        EXPECT_TRUE (p["group"].toString().isNotEmpty()) << id;

        if (id == "mode")
        {
            sawMode = true;
            EXPECT_EQ (p["kind"].toString(), "choice");
            ASSERT_TRUE (p["items"].isArray());
            EXPECT_EQ (p["items"][0].toString(), "Mixing");
            EXPECT_EQ (p["items"][1].toString(), "Tracking");
            EXPECT_TRUE (lines[i + 1].contains ("Mixing|Tracking"));
        }
        if (id == "inGain")
        {
            sawGain = true;
            EXPECT_EQ (p["kind"].toString(), "float");
            EXPECT_TRUE (lines[i + 1].contains ("Input Gain"));
            EXPECT_TRUE (lines[i + 1].contains ("-24 .. 24 dB"));
        }
    }
    // The detailed checks above sit inside conditions, so without these flags a missing parameter
    // would pass unnoticed.
    EXPECT_TRUE (sawMode);
    EXPECT_TRUE (sawGain);
}

TEST_F (RenderToolTest, HelpPrintsUsage)
{
    const auto r = run ({ "--help" });
    EXPECT_EQ (r.exitCode, 0);
    // rfind with start 0 can match at the very beginning alone, so this tests that the output
    // starts with the usage line.
    EXPECT_EQ (r.out.rfind ("usage: merrow-render", 0), 0u) << r.out;
}

//==============================================================================
// The real bundle, loaded as a DAW loads it, renders what the linked processor
// renders: same latency, same settings reaching the plug-in, same audio.
TEST_F (RenderToolTest, Vst3BundleRendersLikeTheLinkedProcessor)
{
    const double fs = 48000.0;
    const auto demo = makeDemoSignal (fs);
    // Two seconds of singing, samples 19200 to 115200 of the demo.
    std::vector<float> phrase (demo.samples.begin() + (long) (0.4 * fs), demo.samples.begin() + (long) (2.4 * fs));
    const auto input = write ("phrase.wav", fs, { phrase });

    // Shared by both runs so that they differ just in --in-process and the output name. The values
    // include a choice, decibel settings and a mode, which must reach the bundle as they reach the
    // linked processor.
    const std::vector<std::string> settings { "--json", "--mode", "tracking", "--set", "outGain=-6", "--set", "eq3Gain=6",
                                              "--set", "deessMode=Wide Band" };
    auto hostedArgs = std::vector<std::string> { input, "-o", "hosted.wav" };
    auto linkedArgs = std::vector<std::string> { input, "-o", "linked.wav", "--in-process" };
    hostedArgs.insert (hostedArgs.end(), settings.begin(), settings.end());
    linkedArgs.insert (linkedArgs.end(), settings.begin(), settings.end());

    const auto hosted = run (hostedArgs);
    const auto linked = run (linkedArgs);
    ASSERT_EQ (hosted.exitCode, 0) << hosted.err;
    ASSERT_EQ (linked.exitCode, 0) << linked.err;

    const auto h = parseJson (hosted.out);
    const auto l = parseJson (linked.out);
    EXPECT_EQ (h["host"].toString(), "vst3");
    EXPECT_TRUE (h["pluginPath"].toString().endsWith ("ZQ-Merrow.vst3")) << h["pluginPath"].toString();
    EXPECT_EQ (h["plugin"].toString(), "ZQ-Merrow");
    EXPECT_EQ ((int) h["latencySamples"], (int) l["latencySamples"]);
    // Comparing the JSON text covers the IDs, values and display texts of all changed parameters
    // at once.
    EXPECT_EQ (juce::JSON::toString (h["changedParameters"]), juce::JSON::toString (l["changedParameters"]));

    const auto a = readAudio (dir.getChildFile ("hosted.wav"));
    const auto b = readAudio (dir.getChildFile ("linked.wav"));
    ASSERT_EQ (a.channels.size(), 2u);
    // Has to stop the test when the lengths differ, because the loop below indexes both files by
    // the length of the first.
    ASSERT_EQ (a.length(), b.length());
    // Two silent renders would match perfectly, so the hosted one must be audible.
    EXPECT_GT (toDb (rms (a.channels[0])), -50.0);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        float largest = 0.0f;
        for (size_t i = 0; i < a.length(); ++i)
            largest = std::max (largest, std::abs (a.channels[ch][i] - b.channels[ch][i]));
        // -90 dB is a difference of about 0.00003 of full scale. The renders must agree closely,
        // but need not be identical bit for bit.
        EXPECT_LT (toDb (largest), -90.0) << "channel " << ch;
    }
}

} // namespace
} // namespace merw::test
