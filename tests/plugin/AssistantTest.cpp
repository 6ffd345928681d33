// The assistant: percentiles of the capture histograms, the settings and summary
// derived from a capture, and "ASSIST" on the processor with its handshake.

#include "support/PluginHelpers.h"
#include "plugin/Assistant.h"
#include "plugin/MerrowProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using merw::CaptureStats;

namespace
{
using merw::test::bits;
using merw::test::chunkOf;
using merw::test::randomise;

using Histogram = std::array<int32_t, CaptureStats::levelBins>;

// Bin whose centre is the given level: bin k covers [k - 120, k - 119) dB.
int binAt (double centreDb) { return (int) (centreDb + 119.5); }

// A capture: voiced frames at one level, optional quieter frames (the floor),
// optional unvoiced high-band frames, and sung notes as {note, frames} pairs.
struct Capture
{
    // The -200 levels are placeholders outside the histogram: binAt would turn them into a
    // negative index. stats() therefore reads voicedDb and floorDb only when their frame count is
    // above zero.
    double voicedDb = -200.0;
    int voicedFrames = 0;
    double floorDb = -200.0;
    int floorFrames = 0;
    // Has no frame count of its own; the level itself says whether there was any sibilance, and
    // stats() then always adds 30 frames.
    double sibilanceDb = -200.0;
    std::vector<std::pair<int, int>> notes;

    // Levels that are in use must be bin centres from -119.5 (bin 0) to -0.5 (bin 119), so -22.5
    // goes to bin 97. Voiced frames count in both the voiced and the overall histogram, floor
    // frames in the overall one only, which is how a quiet floor comes to lie below the voice in
    // the overall percentiles.
    CaptureStats stats() const
    {
        CaptureStats s;
        if (voicedFrames > 0)
        {
            s.voicedLevelHistogram[(size_t) binAt (voicedDb)] += voicedFrames;
            s.levelHistogram[(size_t) binAt (voicedDb)] += voicedFrames;
        }
        if (floorFrames > 0)
            s.levelHistogram[(size_t) binAt (floorDb)] += floorFrames;
        // -150 lies between the unused default of -200 and the lowest real level, -119.5, so a
        // faint but present sibilance still counts.
        if (sibilanceDb > -150.0)
            s.sibilanceHistogram[(size_t) binAt (sibilanceDb)] += 30;
        for (const auto& [note, frames] : notes)
            s.noteHistogram[(size_t) note] += frames;
        return s;
    }
};

// Turns a key profile into sung seconds per pitch class: the profile is rotated so that its first
// entry falls on the tonic, then scaled so the twelve classes add up to totalSeconds. With tonic
// 9, entry 3 lands on class (9 + 3) % 12 = 0.
merw::NoteClassTotals keyTotals (const merw::KeyProfile& profile, int tonic, double totalSeconds)
{
    double sum = 0.0;
    for (const double v : profile)
        sum += v;
    merw::NoteClassTotals t {};
    for (int k = 0; k < 12; ++k)
        t[(size_t) ((tonic + k) % 12)] = profile[(size_t) k] * totalSeconds / sum;
    return t;
}

// Classes that are not listed stay at zero seconds, and a class listed twice keeps its last value
// rather than the sum.
merw::NoteClassTotals pitchClassSeconds (std::initializer_list<std::pair<int, double>> entries)
{
    merw::NoteClassTotals t {};
    for (const auto& [pitchClass, seconds] : entries)
        t[(size_t) pitchClass] = seconds;
    return t;
}

bool changes (const merw::AssistantResult& r, const char* id)
{
    // Compares as std::string so that the text of the id decides, not the address of a literal.
    for (const auto& c : r.changes)
        if (std::string (c.parameterId) == id)
            return true;
    return false;
}

// Reads the value in the parameter's own units, not 0 to 1. The id must exist, since the tree
// returns a null pointer for an unknown one.
float raw (merw::MerrowProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// The capture of the worked example: sung level -22.5, floor -65.5, sibilance
// -31.5, the lowest notes (apart from the lowest 5 %) at 48, and an A minor melody.
Capture workedExample()
{
    // The floor is 100 of 500 frames, so the quietest 10 % lie wholly in it. Of 400 noted frames
    // the lowest 5 % are 20: the 10 at note 40 and 10 of those at 48, which leaves 48 as the
    // lowest note that counts.
    Capture c;
    c.voicedDb = -22.5;
    c.voicedFrames = 400;
    c.floorDb = -65.5;
    c.floorFrames = 100;
    c.sibilanceDb = -31.5;
    c.notes = { { 40, 10 }, { 48, 100 }, { 57, 200 }, { 64, 90 } };
    return c;
}

// Shared by the test of the derivation and the test on the processor, so both must give the same
// text. The low cut is rounded here from 91.57 Hz.
const char* const workedSummary = "Gain 4.5 dB  /  Gate -53 dB  /  De-ess -31 dB  /  Low cut 92 Hz  /  Key A minor";
} // namespace

TEST (Assistant, LevelPercentile)
{
    // Expected levels are bin centres, k - 119.5 for bin k, so bins 30 and 90 give -89.5 and
    // -29.5.
    Histogram h {};
    EXPECT_EQ (merw::levelPercentile (h, 60.0, -200.0), -200.0) << "empty: the fallback";

    h[30] = 10;
    h[90] = 30;
    struct Case
    {
        double percent, level;
    };
    // With 40 frames, 25 % is exactly the 10 frames of bin 30, so the answer stays there; 25.1 %
    // needs 10.04 frames and moves on to bin 90. At 0 % nothing has to be reached, so the answer
    // is the centre of bin 0 although that bin is empty.
    for (const auto& c : { Case { 0.0, -119.5 }, Case { 10.0, -89.5 }, Case { 25.0, -89.5 }, Case { 25.1, -29.5 },
                           Case { 60.0, -29.5 }, Case { 100.0, -29.5 } })
        EXPECT_EQ (merw::levelPercentile (h, c.percent, -200.0), c.level) << c.percent << " %";

    Histogram loud {};
    loud[119] = 1;
    EXPECT_EQ (merw::levelPercentile (loud, 90.0, -200.0), -0.5);
}

TEST (Assistant, DerivedSettingsAndSummary)
{
    const auto aMinor = keyTotals (merw::minorKeyProfile, 9, 30.0);
    // The summary is compared whole, so a section that should be left out fails the case just as a
    // wrong number does.
    struct Case
    {
        const char* name;
        Capture capture;
        merw::NoteClassTotals totals;
        const char* summary;
    };
    // All 100 frames share one bin, so any percentile of the voice is that level and the expected
    // numbers can be worked out by hand.
    auto voiced = [] (double db)
    {
        Capture c;
        c.voicedDb = db;
        c.voicedFrames = 100;
        return c;
    };
    // Takes the capture by value and returns the changed copy, so a row can adjust one field
    // without touching another row.
    auto with = [] (Capture c, auto change)
    {
        change (c);
        return c;
    };

    // Unclamped gains are -18 minus the voiced level: -29.5 gives 11.5, while -50.5 would give
    // 32.5 and stops at 24. Twenty floor frames among 120 cover the 10 % point, five among 105
    // (4.8 %) do not. Low cuts are 0.7 times the note's frequency: A2 at 110 Hz gives 77, C4 would
    // give 183 and stops at 160. The triads add up to exactly 2 and 2.0625 seconds, so a key needs
    // more than 2, not just 2.
    const std::vector<Case> cases {
        { "60th percentile in bin 90", voiced (-29.5), {}, "Gain 11.5 dB" },
        { "very quiet voice: gain clamped", voiced (-50.5), {}, "Gain 24.0 dB" },
        { "loud voice: negative gain", voiced (-14.5), {}, "Gain -3.5 dB" },
        { "voice 40 dB above the floor",
          with (voiced (-30.5), [] (Capture& c) { c.floorDb = -70.5, c.floorFrames = 20; }), {},
          "Gain 12.5 dB  /  Gate -50 dB" },
        { "voice exactly 25 dB above the floor: no gate",
          with (voiced (-30.5), [] (Capture& c) { c.floorDb = -55.5, c.floorFrames = 20; }), {}, "Gain 12.5 dB" },
        { "floor below the 10 % point is ignored",
          with (voiced (-30.5), [] (Capture& c) { c.floorDb = -70.5, c.floorFrames = 5; }), {}, "Gain 12.5 dB" },
        { "hot sibilance: threshold clamped at 0",
          with (voiced (-22.5), [] (Capture& c) { c.sibilanceDb = -0.5; }), {}, "Gain 4.5 dB  /  De-ess 0 dB" },
        { "faint sibilance: threshold clamped at -60",
          with (voiced (-50.5), [] (Capture& c) { c.sibilanceDb = -119.5; }), {}, "Gain 24.0 dB  /  De-ess -60 dB" },
        { "lowest notes at A2", with (voiced (-29.5), [] (Capture& c) { c.notes = { { 45, 20 } }; }), {},
          "Gain 11.5 dB  /  Low cut 77 Hz" },
        { "lowest notes at C4: clamped to 160 Hz",
          with (voiced (-29.5), [] (Capture& c) { c.notes = { { 60, 20 } }; }), {}, "Gain 11.5 dB  /  Low cut 160 Hz" },
        { "very low notes: clamped to 50 Hz",
          with (voiced (-29.5), [] (Capture& c) { c.notes = { { 30, 40 } }; }), {}, "Gain 11.5 dB  /  Low cut 50 Hz" },
        { "the lowest 5 % of noted frames are skipped",
          with (voiced (-29.5), [] (Capture& c) { c.notes = { { 30, 4 }, { 45, 96 } }; }), {},
          "Gain 11.5 dB  /  Low cut 77 Hz" },
        { "fewer than 20 noted frames: no low cut",
          with (voiced (-29.5), [] (Capture& c) { c.notes = { { 45, 19 } }; }), {}, "Gain 11.5 dB" },
        { "confident key", voiced (-29.5), aMinor, "Gain 11.5 dB  /  Key A minor" },
        { "clear A minor triad but only 2 weighted seconds", voiced (-29.5),
          pitchClassSeconds ({ { 9, 1.0 }, { 0, 0.5 }, { 4, 0.5 } }), "Gain 11.5 dB" },
        { "the same triad a little longer", voiced (-29.5), pitchClassSeconds ({ { 9, 1.0 }, { 0, 0.5 }, { 4, 0.5625 } }),
          "Gain 11.5 dB  /  Key A minor" },
        { "ambiguous key: all notes equal", voiced (-29.5), keyTotals ({ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 0, 24.0),
          "Gain 11.5 dB" },
        { "worked example", workedExample(), aMinor, workedSummary },
    };

    for (const auto& c : cases)
    {
        const auto r = merw::deriveAssistantSettings (c.capture.stats(), c.totals);
        EXPECT_EQ (r.summary, c.summary) << c.name;
        // The fixed settings come with every capture that heard a voice.
        EXPECT_TRUE (changes (r, "compOn") && changes (r, "levelTarget") && changes (r, "sculptOn")) << c.name;
        const std::string summary (c.summary);
        // Ties the text to the writes: a section is shown exactly when its parameter is among the
        // changes, so the summary cannot announce a setting that is not made, or hide one that is.
        EXPECT_EQ (changes (r, "gateOn"), summary.find ("Gate") != std::string::npos) << c.name;
        EXPECT_EQ (changes (r, "deessOn"), summary.find ("De-ess") != std::string::npos) << c.name;
        EXPECT_EQ (changes (r, "lowCut"), summary.find ("Low cut") != std::string::npos) << c.name;
        EXPECT_EQ (changes (r, "tuneKey"), r.keyFound) << c.name;
    }
}

TEST (Assistant, WorkedExampleWritesEverySettingInOrder)
{
    const auto r = merw::deriveAssistantSettings (workedExample().stats(), keyTotals (merw::minorKeyProfile, 9, 30.0));
    // The order is part of what is checked: each threshold comes before the switch that turns its
    // stage on. The low cut is 0.7 times the 130.81 Hz of note 48.
    const std::vector<std::pair<std::string, float>> expected {
        { "inGain", 4.5f },         { "gateThreshold", -53.0f }, { "gateOn", 1.0f },   { "deessThreshold", -31.0f },
        { "deessOn", 1.0f },        { "lowCut", 91.5689f },      { "compThreshold", -21.0f }, { "compOn", 1.0f },
        { "levelTarget", -18.0f },  { "sculptOn", 1.0f },        { "tuneKey", 9.0f },  { "tuneScale", 2.0f },
    };
    // Stops the test on a wrong count, as the loop below indexes both lists by the same i.
    ASSERT_EQ (r.changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (r.changes[i].parameterId, expected[i].first) << i;
        EXPECT_NEAR (r.changes[i].value, expected[i].second, 1e-3f) << expected[i].first;
    }
    EXPECT_TRUE (r.keyFound);
    EXPECT_EQ (r.key.key, 9);
    EXPECT_TRUE (r.key.minor);
}

TEST (Assistant, NothingVoicedChangesNothing)
{
    // Floor, sibilance and a key that convinces elsewhere are all present, so only the lack of
    // voiced frames can account for the empty result.
    Capture noiseOnly;
    noiseOnly.floorDb = -60.5;
    noiseOnly.floorFrames = 500;
    noiseOnly.sibilanceDb = -40.5;
    const auto r = merw::deriveAssistantSettings (noiseOnly.stats(), keyTotals (merw::minorKeyProfile, 9, 30.0));
    EXPECT_TRUE (r.summary.empty());
    EXPECT_TRUE (r.changes.empty());
    EXPECT_FALSE (r.keyFound);
}

//==============================================================================
namespace
{
// The counters are plain ints, so this may only listen where notifications arrive on the test's
// own thread, as they do when no audio runs.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    // Empty, but needed: the listener interface declares it pure virtual.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int changes = 0, begins = 0, ends = 0;
};
} // namespace

TEST (Assistant, FinishWritesTheCaptureIntoTheParameters)
{
    merw::MerrowProcessor p;
    p.startAssistant();
    EXPECT_EQ (p.assistantState.load(), 1);
    EXPECT_EQ (p.captureSeconds.load(), 0.0);

    // What the engine and the pitch engine would have collected (no audio runs here).
    p.getEngineForTesting().captureStats = workedExample().stats();
    // The note totals live in the pitch engine, apart from captureStats, so both have to be filled
    // between the start and the finish.
    p.getEngineForTesting().pitchEngine.noteClassTotals = keyTotals (merw::minorKeyProfile, 9, 30.0);

    GestureCounter gestures;
    // Added after startAssistant, so only notifications from the finish are counted, and removed
    // below because gestures is destroyed before p.
    p.addListener (&gestures);
    const auto start = std::chrono::steady_clock::now();
    const auto summary = p.finishAssistant();
    const double waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    p.removeListener (&gestures);

    EXPECT_EQ (summary, workedSummary);
    // The full wait is about 0.2 s (40 sleeps of 5 ms); the bounds leave room on both sides for
    // timer and scheduling differences.
    EXPECT_GE (waited, 0.15) << "no audio: the wait runs out";
    EXPECT_LT (waited, 1.0);
    EXPECT_EQ (p.assistantState.load(), 0);

    EXPECT_FLOAT_EQ (raw (p, "inGain"), 4.5f);
    EXPECT_FLOAT_EQ (raw (p, "gateThreshold"), -53.0f);
    EXPECT_EQ (raw (p, "gateOn"), 1.0f);
    EXPECT_FLOAT_EQ (raw (p, "deessThreshold"), -31.0f);
    EXPECT_EQ (raw (p, "deessOn"), 1.0f);
    EXPECT_EQ (raw (p, "lowCut"), 92.0f) << "91.6 Hz on the parameter's 1 Hz grid";
    EXPECT_FLOAT_EQ (raw (p, "compThreshold"), -21.0f);
    EXPECT_EQ (raw (p, "compOn"), 1.0f);
    EXPECT_FLOAT_EQ (raw (p, "levelTarget"), -18.0f);
    EXPECT_EQ (raw (p, "sculptOn"), 1.0f);
    EXPECT_EQ (raw (p, "tuneKey"), 9.0f);
    EXPECT_EQ (raw (p, "tuneScale"), 2.0f);
    EXPECT_EQ (p.lastKeyResult.key, 9);
    EXPECT_TRUE (p.lastKeyResult.minor);

    // Each write is one host gesture (parameters already at the written value notify too).
    EXPECT_EQ (gestures.begins, 12);
    // Twelve is the length of the worked example's list of changes; as many ends as begins means
    // no gesture is left open.
    EXPECT_EQ (gestures.ends, 12);
}

TEST (Assistant, FinishWithoutACaptureOrWithoutVoiceChangesNothing)
{
    merw::MerrowProcessor p;
    p.setCurrentProgram (6);
    // Taken once the program is set, so that a difference later can only come from the assistant
    // calls.
    const auto before = chunkOf (p);

    EXPECT_EQ (p.finishAssistant(), "") << "not capturing";
    EXPECT_EQ (p.assistantState.load(), 0);

    // Pressed twice without audio running: no statistics, no vocal heard.
    p.startAssistant();
    EXPECT_EQ (p.finishAssistant(), "");
    EXPECT_EQ (p.assistantState.load(), 0);
    EXPECT_EQ (chunkOf (p), before);
}

TEST (Assistant, RunningAudioCapturesAndAcknowledgesTheStop)
{
    merw::MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);
    // Saved before the audio thread starts, and compared only after it has been joined, so the
    // state is never read while blocks are running.
    const auto before = chunkOf (p);

    // Both are shared between the test and the audio thread, hence atomic; the buffers belong to
    // the audio thread alone.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            // processBlock writes its output into the same buffer, so without clearing, one
            // block's output would be the next one's input.
            buffer.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    p.startAssistant();
    // The thread runs blocks as fast as it can, and 0.1 s needs only 19 blocks of 256 samples. The
    // limit of 5000 tries makes a stuck capture fail instead of hanging.
    for (int i = 0; i < 5000 && p.captureSeconds.load() < 0.1; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_GE (p.captureSeconds.load(), 0.1) << "seconds captured, counted by the audio thread";

    const auto start = std::chrono::steady_clock::now();
    const auto summary = p.finishAssistant();
    const double waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const int blocksAtFinish = blocks.load();
    // Lets at least 20 further blocks run after the finish, so that a capture that had not really
    // stopped would show in the sample count below.
    for (int i = 0; i < 5000 && blocks.load() < blocksAtFinish + 20; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    running = false;
    // The join must come before captureStats is read, as its fields are written by the audio
    // thread. Checks above this point have to be EXPECT: an ASSERT would return early and destroy
    // a thread that is still joinable, which ends the program.
    audio.join();

    // Without an acknowledgement the wait lasts at least 40 sleeps of 5 ms, and the capture
    // would go on counting samples after the last published captureSeconds.
    EXPECT_LT (waited, 0.2) << "acknowledged by the audio thread before the wait ran out";
    EXPECT_GE (blocks.load(), blocksAtFinish + 20);
    // Half a sample only allows for rounding; a single block captured too many would be off by
    // 256.
    EXPECT_NEAR ((double) p.getEngine().captureStats.capturedSamples, p.captureSeconds.load() * 48000.0, 0.5)
        << "the capture stopped with the last capturing block";
    EXPECT_EQ (p.assistantState.load(), 0);
    EXPECT_EQ (summary, "") << "silence: no vocal heard";
    EXPECT_EQ (chunkOf (p), before);
    EXPECT_GT (p.getEngine().captureStats.capturedSamples, 0);
    EXPECT_GT (p.getEngine().captureStats.levelHistogram[0], 0) << "silent frames were counted";
}

TEST (Assistant, AFinishThatTimedOutDoesNotLeakIntoTheNextCapture)
{
    merw::MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Blocks run on the test's own thread, so none can be processed while finishAssistant is
    // waiting.
    auto processBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    };

    p.startAssistant();
    processBlocks (10);
    p.finishAssistant(); // no audio thread answers: the wait runs out
    processBlocks (10);  // audio resumes while idle

    p.startAssistant();
    processBlocks (1);
    // Samples left over from the first capture's ten blocks would make this 2816 instead of 256.
    EXPECT_EQ (p.getEngine().captureStats.capturedSamples, 256) << "the new capture starts empty";
}
