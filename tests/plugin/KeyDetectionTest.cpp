// Key detection: the profile correlation, the choice of key and its confidence,
// the message, and "LEARN KEY" on the processor with its bounded wait.

#include "plugin/KeyDetection.h"
#include "plugin/MerrowProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using merw::KeyResult;
using merw::NoteClassTotals;

namespace
{
// Reads the value in the parameter's own units, not the normalised 0 to 1 one. The id must exist,
// because the returned pointer is dereferenced unchecked.
float raw (merw::MerrowProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Classes not listed stay at 0. Listing a class twice overwrites its time instead of adding to it,
// and each number must be from 0 to 11 because it indexes the array directly.
NoteClassTotals scaleTotals (std::initializer_list<int> pitchClasses, double seconds)
{
    NoteClassTotals t {};
    for (const int pc : pitchClasses)
        t[(size_t) pc] = seconds;
    return t;
}

// The totals a singer would leave who sings exactly the profile of a key.
NoteClassTotals profileAt (const merw::KeyProfile& profile, int tonic)
{
    NoteClassTotals t {};
    // The profile counts from its tonic, the totals from C, so the index wraps: for A (9), k = 3
    // gives 12 % 12 = 0 and the minor third lands on C.
    for (int k = 0; k < 12; ++k)
        t[(size_t) ((tonic + k) % 12)] = profile[(size_t) k];
    return t;
}

// The steady clock keeps the measured waits unaffected by changes to the system time.
double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}
} // namespace

// Exact comparison: the correlations and confidences expected further down depend on these
// numbers, so a changed table entry shows up here first.
TEST (KeyDetection, PublishedProfiles)
{
    // Krumhansl-Kessler ratings, tonic first; the tonic, fifth and third rank highest.
    EXPECT_EQ (merw::majorKeyProfile[0], 6.35);
    EXPECT_EQ (merw::majorKeyProfile[1], 2.23);
    EXPECT_EQ (merw::majorKeyProfile[2], 3.48);
    EXPECT_EQ (merw::majorKeyProfile[7], 5.19);
    EXPECT_EQ (merw::majorKeyProfile[11], 2.88);
    EXPECT_EQ (merw::minorKeyProfile[0], 6.33);
    EXPECT_EQ (merw::minorKeyProfile[1], 2.68);
    EXPECT_EQ (merw::minorKeyProfile[2], 3.52);
    EXPECT_EQ (merw::minorKeyProfile[3], 5.38);
    EXPECT_EQ (merw::minorKeyProfile[11], 3.17);
}

TEST (KeyDetection, CorrelationFollowsTheRotation)
{
    // Tonics 0 and 6 would pass even with the rotation reversed, so all twelve are tried.
    for (int tonic = 0; tonic < 12; ++tonic)
    {
        const auto t = profileAt (merw::minorKeyProfile, tonic);
        EXPECT_NEAR (merw::profileCorrelation (t, tonic, merw::minorKeyProfile), 1.0, 1e-12) << tonic;
        EXPECT_LT (merw::profileCorrelation (t, (tonic + 1) % 12, merw::minorKeyProfile), 0.5) << tonic;
    }
    const auto flat = scaleTotals ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 3.0);
    // Equal totals leave nothing to divide by in a correlation. The result must be exactly 0
    // rather than NaN, and the same holds for empty totals.
    EXPECT_EQ (merw::profileCorrelation (flat, 0, merw::majorKeyProfile), 0.0) << "no variance";
    EXPECT_EQ (merw::profileCorrelation ({}, 5, merw::minorKeyProfile), 0.0);
}

TEST (KeyDetection, WorkedExamples)
{
    struct Case
    {
        const char* name;
        NoteClassTotals totals;
        int key;
        bool minor;
        double confidence;
        const char* message;
    };
    // Correlation ignores scale, so 1.0 s and 0.99 s of G give the same key and confidence. Only
    // the message differs, and exactly 1.0 still counts as enough. When every key ties at 0, C
    // major is the answer.
    const Case cases[] = {
        { "C major scale, 1 s each", scaleTotals ({ 0, 2, 4, 5, 7, 9, 11 }, 1.0), 0, false, 0.5424,
          "Key: C major (54% confidence)" },
        { "A only, 2 s", scaleTotals ({ 9 }, 2.0), 9, false, 0.4112, "Key: A major (41% confidence)" },
        { "all equal", scaleTotals ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 1.0), 0, false, 0.0,
          "Key: C major (0% confidence)" },
        { "sung A minor profile", profileAt (merw::minorKeyProfile, 9), 9, true, 1.0, "Key: A minor (100% confidence)" },
        { "sung F# major profile", profileAt (merw::majorKeyProfile, 6), 6, false, 1.0,
          "Key: F# major (100% confidence)" },
        { "nothing sung", {}, 0, false, 0.0, "Not enough singing to detect the key" },
        { "exactly 1.0 weighted second", scaleTotals ({ 7 }, 1.0), 7, false, 0.4112, "Key: G major (41% confidence)" },
        { "0.99 weighted seconds", scaleTotals ({ 7 }, 0.99), 7, false, 0.4112, "Not enough singing to detect the key" },
    };

    for (const auto& c : cases)
    {
        const KeyResult r = merw::detectKey (c.totals);
        EXPECT_EQ (r.key, c.key) << c.name;
        EXPECT_EQ (r.minor, c.minor) << c.name;
        EXPECT_NEAR (r.confidence, c.confidence, 1e-4) << c.name;
        EXPECT_EQ (merw::keyDetectionMessage (r), c.message) << c.name;
    }

    // The two near-equal correlations behind the examples.
    const auto cMajor = scaleTotals ({ 0, 2, 4, 5, 7, 9, 11 }, 1.0);
    EXPECT_NEAR (merw::profileCorrelation (cMajor, 0, merw::majorKeyProfile), 0.756, 5e-4);
    const auto aOnly = scaleTotals ({ 9 }, 2.0);
    // The major and minor fits of a lone note differ by only about 0.0003. The tolerance of
    // 0.00005 keeps the two ranges apart, so swapped profiles would fail.
    EXPECT_NEAR (merw::profileCorrelation (aOnly, 9, merw::majorKeyProfile), 0.6845, 5e-5);
    EXPECT_NEAR (merw::profileCorrelation (aOnly, 9, merw::minorKeyProfile), 0.6842, 5e-5);
    // The weight is the sum of the totals: seven classes of 1 s each.
    EXPECT_FLOAT_EQ (merw::detectKey (cMajor).weight, 7.0f);
}

TEST (KeyDetection, LearningSetsTheKeyWhenEnoughWasSung)
{
    merw::MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.startKeyLearning();
    EXPECT_TRUE (p.learningKey.load());

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // Stale totals, so that the clearing done by the next block can be seen.
    p.getEngineForTesting().pitchEngine.noteClassTotals.fill (9.0);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (p.learningKeySeen.load());
    for (const double t : p.getEngine().pitchEngine.noteClassTotals)
        EXPECT_EQ (t, 0.0) << "each pass starts empty";

    // What the pitch engine would have collected from a C major melody.
    p.getEngineForTesting().pitchEngine.noteClassTotals = scaleTotals ({ 0, 2, 4, 5, 7, 9, 11 }, 1.0);
    // The block that would acknowledge the stop never comes, so the call must time out. The lower
    // bound of 0.15 s sits below the full wait of 40 sleeps of 5 ms, 0.2 s.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (p.finishKeyLearning(), "Key: C major (54% confidence)");
    const double waited = seconds (start);
    EXPECT_GE (waited, 0.15) << "no audio running: the wait runs out";
    EXPECT_LT (waited, 1.0) << "and is bounded";
    // Both flags must drop even after a timeout, or the next pass would start with a stale
    // acknowledgement.
    EXPECT_FALSE (p.learningKey.load());
    EXPECT_FALSE (p.learningKeySeen.load());
    EXPECT_EQ (raw (p, "tuneKey"), 0.0f);
    EXPECT_EQ (raw (p, "tuneScale"), 1.0f);
    EXPECT_EQ (p.lastKeyResult.key, 0);
    EXPECT_FALSE (p.lastKeyResult.minor);
    EXPECT_NEAR (p.lastKeyResult.confidence, 0.5424f, 1e-4f);
}

TEST (KeyDetection, TooLittleSingingChangesNothing)
{
    merw::MerrowProcessor p;
    // The setter takes a normalised value, hence the conversion; the parameter then reads back as
    // 4.
    p.parameters.getParameter ("tuneKey")->setValueNotifyingHost (p.parameters.getParameter ("tuneKey")->convertTo0to1 (4));
    // An earlier result of E minor, which a failed pass must leave in place.
    p.lastKeyResult = { 4, true, 0.8f, 12.0f };

    p.startKeyLearning();
    // With no block running, nothing clears these totals after the start.
    p.getEngineForTesting().pitchEngine.noteClassTotals = scaleTotals ({ 7 }, 0.99);
    EXPECT_EQ (p.finishKeyLearning(), "Not enough singing to detect the key");
    EXPECT_EQ (raw (p, "tuneKey"), 4.0f);
    EXPECT_EQ (raw (p, "tuneScale"), 0.0f);
    EXPECT_EQ (p.lastKeyResult.key, 4);
    EXPECT_TRUE (p.lastKeyResult.minor);

    // Pressing twice without singing.
    p.getEngineForTesting().pitchEngine.noteClassTotals = {};
    p.startKeyLearning();
    EXPECT_EQ (p.finishKeyLearning(), "Not enough singing to detect the key");
}

TEST (KeyDetection, RunningAudioAcknowledgesTheStopAtOnce)
{
    merw::MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    p.startKeyLearning();
    // Polling is bounded, so a flag that never rises fails the test instead of hanging it.
    for (int i = 0; i < 2000 && ! p.learningKeySeen.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (p.learningKeySeen.load()) << "the audio thread takes the flag over";

    // Timing starts only once the audio thread has seen the start, so it covers the stop alone.
    const auto start = std::chrono::steady_clock::now();
    const auto message = p.finishKeyLearning();
    const double waited = seconds (start);
    // The thread must be joined before the processor and the atomics it uses go out of scope. The
    // checks before this point are EXPECT, since an ASSERT would return early and destroy a
    // joinable thread, which terminates the program.
    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    // Without an acknowledgement the wait lasts at least 40 sleeps of 5 ms.
    EXPECT_LT (waited, 0.2) << "acknowledged by the audio thread before the wait ran out";
    EXPECT_EQ (message, "Not enough singing to detect the key") << "silence";
    EXPECT_FALSE (p.learningKeySeen.load());
}
