// What a switched-off part leaves running: saturation and limiter only their
// delays, the tracker only its history, and coming back on is seamless.

#include "VoiceEngine.h"
#include "stages/SaturationStage.h"
#include "support/EngineRender.h"
#include "support/PitchMeasure.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace merw
{
namespace
{

constexpr double fs = 48000.0;

EngineSettings saturationOn (int32_t mode, float mix)
{
    EngineSettings s;
    s.satOn = true;
    s.satMode = mode;
    s.satDrive = 3.0f;
    s.satMix = mix;
    return s;
}

void processBlocks (SaturationStage& stage, std::vector<float>& left, std::vector<float>& right, size_t from,
                    size_t to, bool on)
{
    for (size_t pos = from; pos < to; pos += 100)
    {
        const int k = (int) std::min<size_t> (100, to - pos);
        if (on)
            stage.process (left.data() + pos, right.data() + pos, k);
        else
            stage.processOff (left.data() + pos, right.data() + pos, k);
    }
}

TEST (SwitchedOff, SaturationOffIsItsDelayAndComesBackWithoutAGlitch)
{
    for (int32_t mode = SaturationStage::tape; mode <= SaturationStage::radio; ++mode)
    {
        SCOPED_TRACE (mode);
        const auto input = test::sine (330.0, fs, 9600, 0.4f);
        const size_t onAgain = 7000; // on for 2000 samples, off, then on again

        // Off: exactly the input 15 samples late, which is also what the stage gives with no mix.
        SaturationStage off, noMix;
        for (auto* stage : { &off, &noMix })
            stage->prepare (fs);
        off.update (saturationOn (mode, 1.0f));
        noMix.update (saturationOn (mode, 0.0f));
        auto offL = input, offR = input, noMixL = input, noMixR = input;
        processBlocks (off, offL, offR, 0, 2000, true);
        processBlocks (noMix, noMixL, noMixR, 0, 2000, true);
        processBlocks (off, offL, offR, 2000, onAgain, false);
        processBlocks (noMix, noMixL, noMixR, 2000, onAgain, true);
        for (size_t i = 2000 + SaturationStage::latencySamples; i < onAgain; ++i)
        {
            ASSERT_EQ (offL[i], input[i - SaturationStage::latencySamples]) << i;
            ASSERT_EQ (offL[i], noMixL[i]) << i;
        }

        // Back on, the wet path restarts from the recent input: the switch is no
        // rougher than with a wet path that ran all along (its mix jumping 0 to 1).
        processBlocks (off, offL, offR, onAgain, input.size(), true);
        noMix.update (saturationOn (mode, 1.0f));
        processBlocks (noMix, noMixL, noMixR, onAgain, input.size(), true);
        const float reference = test::largestStep (noMixL, onAgain - 50, onAgain + 200);
        EXPECT_LE (test::largestStep (offL, onAgain - 50, onAgain + 200), reference * 1.05f + 1.0e-3f);
    }
}

// A sung note 30 cents sharp; Tune is switched on in the middle.
struct TuneSwitch
{
    std::vector<float> output;
    int voicedMarksBeforeSwitch = 0;
    int64_t firstVoicedMarkAfterSwitch = -1; // in samples after the switch
};

TuneSwitch switchTuneOn (bool pitchDisplayed)
{
    const int n = 225 * 256, switchAt = 112 * 256; // about 1.2 s and 0.6 s, on block boundaries
    const auto melody = test::renderMelody ({ { 57.3, 1.3, 0.05 } }, fs, test::Timbre::vowel(), 0.3f, 0.0f);

    VoiceEngine engine;
    auto settings = test::neutralSettings();
    engine.updateSettings (settings);
    engine.prepare (fs, 256, false);
    engine.setPitchDisplayed (pitchDisplayed);

    TuneSwitch result;
    std::vector<float> left (melody.signal.begin(), melody.signal.begin() + n), right = left;
    int64_t marksSeen = 0;
    for (int pos = 0; pos < n; pos += 256)
    {
        if (pos == switchAt)
        {
            settings.tuneOn = true;
            settings.tuneSpeed = 0.0f;
            engine.updateSettings (settings);
        }
        float* channels[2] = { left.data() + pos, right.data() + pos };
        engine.process (channels, 2, 256, nullptr);

        const auto& marks = engine.pitchEngine.getMarks();
        for (int64_t m = std::max (marksSeen, marks.oldest()); m < marks.count; ++m)
        {
            if (! marks[m].voiced)
                continue;
            const auto analysed = (int64_t) marks[m].time + engine.pitchEngine.getSizes().analysisDelay;
            if (pos < switchAt)
                ++result.voicedMarksBeforeSwitch;
            else if (result.firstVoicedMarkAfterSwitch < 0)
                result.firstVoicedMarkAfterSwitch = analysed - switchAt;
        }
        marksSeen = marks.count;
    }
    result.output = left;
    return result;
}

TEST (SwitchedOff, TrackerRestsUntilNeededThenTuneStartsAsIfItHadRunAllAlong)
{
    const auto idle = switchTuneOn (false);
    const auto watched = switchTuneOn (true);
    const size_t switchAt = 112 * 256;

    // Nothing consumed the estimates before the switch: every mark was unvoiced.
    EXPECT_EQ (idle.voicedMarksBeforeSwitch, 0);
    EXPECT_GT (watched.voicedMarksBeforeSwitch, 100);

    // The first voiced mark is made within one detector hop (2.5 ms) of the switch.
    ASSERT_GE (idle.firstVoicedMarkAfterSwitch, 0);
    EXPECT_LE (idle.firstVoicedMarkAfterSwitch, (int64_t) (0.0035 * fs));

    // Up to the switch both are the delayed input; after it no click, and the
    // tuned note comes out as from a tracker that never rested.
    for (size_t i = 0; i < switchAt; ++i)
        ASSERT_EQ (idle.output[i], watched.output[i]) << i;
    const size_t around = (size_t) (0.05 * fs);
    EXPECT_LE (test::largestStep (idle.output, switchAt - around, switchAt + around),
               1.2f * test::largestStep (watched.output, switchAt - around, switchAt + around));
    // From the first 20 ms on, the tuned note has the pitch and level it has with a
    // tracker that never rested (the grains' grid may sit elsewhere in the period).
    const auto pitchAndLevel = [] (const std::vector<float>& x, size_t from, size_t to)
    { return std::pair { test::hzToMidi (test::measureFrequency (x, from, to, fs)), test::rms (x, from, to) }; };
    for (const auto& [from, to] : { std::pair { switchAt + 960, switchAt + 3360 }, std::pair { switchAt + 4800, idle.output.size() } })
    {
        const auto [idleNote, idleLevel] = pitchAndLevel (idle.output, from, to);
        const auto [watchedNote, watchedLevel] = pitchAndLevel (watched.output, from, to);
        EXPECT_NEAR (idleNote, watchedNote, 0.01) << from;
        EXPECT_NEAR (idleLevel, watchedLevel, 0.02 * watchedLevel) << from;
    }
}

TEST (SwitchedOff, LimiterSwitchedOffReleasesThenIsOnlyItsDelay)
{
    VoiceEngine engine;
    auto settings = test::neutralSettings();
    settings.limOn = true;
    settings.limCeiling = -12.0f;
    engine.updateSettings (settings);
    engine.prepare (fs, 512, false);

    const auto input = test::sine (200.0, fs, (int) (2.5 * fs), 0.8f);
    std::vector<float> left = input, right = input;
    for (int pos = 0; pos < (int) input.size(); pos += 480)
    {
        if (pos == 9600)
        {
            settings.limOn = false;
            engine.updateSettings (settings);
        }
        float* channels[2] = { left.data() + pos, right.data() + pos };
        engine.process (channels, 2, 480, nullptr);
    }

    // Reduction releases with its 60 ms time constant, without a jump ...
    EXPECT_LT (test::largestStep (left, 9000, 20000), 0.1f);
    // ... and two seconds later the output is the input delayed by the latency, exactly.
    const auto latency = (size_t) engine.latencySamples();
    for (size_t i = 105600; i < input.size(); ++i)
        ASSERT_EQ (left[i], input[i - latency]) << i;
}

} // namespace
} // namespace merw
