/*
 * Checks the voice engine from outside, feeding it noise, tones or constant levels and comparing
 * what comes out with a known answer. A test typically applies settings, calls prepare with rate,
 * block limit and mode, then runs the audio through in blocks that overwrite their own input.
 * Output sample i is matched with input sample i minus the reported latency, so many checks rest
 * on that number being exact. Meters and capture statistics are read from the engine after
 * rendering. The stage-order tests also build the seven stages separately and run them beside the
 * engine as a reference.
 */
#include "VoiceEngine.h"
#include "support/AllocationGuard.h"
#include "support/EngineRender.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace merw;
using test::StereoSignal;

namespace
{
// Left and right get different seeds, so a swapped channel or an unwanted mono mix shows up as an
// error, while fixed seeds keep runs repeatable.
StereoSignal stereoNoise (int n, uint32_t seed)
{
    return { test::noise (n, seed, 0.4f), test::noise (n, seed + 99, 0.4f) };
}

// Settings go in before prepare, so the first block already runs neutral. A test using this must
// keep its blocks within maxBlock, unless it is about exceeding it.
void prepareNeutral (VoiceEngine& engine, double fs, bool tracking, int maxBlock = 512)
{
    engine.updateSettings (test::neutralSettings());
    engine.prepare (fs, maxBlock, tracking);
}
} // namespace

TEST (VoiceEngine, LatencyTable)
{
    struct Case
    {
        double fs;
        bool tracking;
        int expected;
    };
    // The tracking figures are the pitch path's 176, 192 and 384 samples plus the saturation's 15,
    // e.g. 192 + 15 = 207 at 48 kHz. In mixing mode, analysis and synthesis delay give 780 + 688 =
    // 1468; with the 15 that is 1483, and the other 72 samples are 1.5 ms, a share that tracking
    // does not have.
    for (const auto& c : { Case { 44100, false, 1433 }, Case { 48000, false, 1555 }, Case { 96000, false, 3093 },
                           Case { 44100, true, 191 }, Case { 48000, true, 207 }, Case { 96000, true, 399 } })
    {
        VoiceEngine engine;
        engine.prepare (c.fs, 512, c.tracking);
        EXPECT_EQ (engine.latencySamples(), c.expected) << c.fs << (c.tracking ? " tracking" : " mixing");
    }
}

TEST (PitchSizes, AnalysisSizesPerRate)
{
    struct Case
    {
        double fs;
        // Lags, window and hop count decimated samples, while the delays and the latency count
        // samples at the full rate. At 48 kHz a hop of 30 at decimation 4 is 120 input samples, or
        // 2.5 ms; at 96 kHz decimation 8 gives 240 samples, the same time.
        int d, minLag, maxLag, window, hop, a, i, mTracking;
    };
    // The decimated rate is 12000 Hz for both 48 and 96 kHz, hence their equal lags, window and
    // hop. 44.1 kHz comes down to 11025 Hz, where 158 lags span about the same 14.3 ms as 172 do
    // at 12000 Hz.
    const Case cases[] = {
        { 44100, 4, 10, 158, 174, 28, 720, 632, 176 },
        { 48000, 4, 10, 172, 188, 30, 780, 688, 192 },
        { 96000, 8, 10, 172, 188, 30, 1560, 1374, 384 },
    };
    for (const auto& c : cases)
    {
        const auto z = PitchSizes::compute (c.fs, false);
        EXPECT_EQ (z.decimation, c.d) << c.fs;
        EXPECT_EQ (z.minLag, c.minLag) << c.fs;
        EXPECT_EQ (z.maxLag, c.maxLag) << c.fs;
        EXPECT_EQ (z.window, c.window) << c.fs;
        EXPECT_EQ (z.hop, c.hop) << c.fs;
        EXPECT_EQ (z.analysisDelay, c.a) << c.fs;
        EXPECT_EQ (z.synthesisDelay, c.i) << c.fs;
        EXPECT_EQ (PitchSizes::compute (c.fs, true).latency, c.mTracking) << c.fs;
    }
    // Lower rates need less decimation: 22050 / 2 gives the same 11025 Hz as 44100 / 4, and 16000
    // Hz is analysed undivided.
    EXPECT_EQ (PitchSizes::compute (22050, false).decimation, 2);
    EXPECT_EQ (PitchSizes::compute (16000, false).decimation, 1);
}

TEST (VoiceEngine, NeutralStereoIsTheInputDelayedByTheLatencyInAnyBlockPattern)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const bool tracking : { false, true })
        {
            VoiceEngine engine;
            prepareNeutral (engine, fs, tracking);
            const int latency = engine.latencySamples();
            // The length must exceed the longest latency, otherwise the comparison loop would have
            // nothing to check. At 96 kHz in mixing mode, 8000 - 3093 still leaves 4907 samples.
            const auto input = stereoNoise (8000, 7);
            // Single samples, odd sizes and the full 512 are mixed, so any state that relied on
            // equal or aligned blocks would displace the audio.
            const auto out = test::renderEngine (engine, input, { 1, 7, 64, 511, 512 });
            float worst = 0.0f;
            for (size_t i = (size_t) latency; i < input.left.size(); ++i)
            {
                worst = std::max (worst, std::abs (out.left[i] - input.left[i - (size_t) latency]));
                worst = std::max (worst, std::abs (out.right[i] - input.right[i - (size_t) latency]));
            }
            EXPECT_LT (worst, 1.0e-6f) << fs << (tracking ? " tracking" : " mixing");
            // An exact zero is required here: anything audible this early would mean a path with
            // less delay than the engine reports.
            EXPECT_EQ (test::peak (out.left, 0, (size_t) latency), 0.0f) << "nothing before the latency";
        }
}

TEST (VoiceEngine, MonoChannelReceivesTheMonoMix)
{
    VoiceEngine engine;
    prepareNeutral (engine, 48000.0, true);
    const auto x = test::noise (4000, 3);
    // The engine writes over the buffer it is given, so x stays untouched as the reference.
    std::vector<float> buffer = x;
    float* channels[1] = { buffer.data() };
    for (size_t pos = 0; pos < buffer.size(); pos += 500)
    {
        channels[0] = buffer.data() + pos;
        engine.process (channels, 1, 500, nullptr);
    }
    const int latency = engine.latencySamples();
    // With one channel the mono mix is that channel itself, so it must return at its own level,
    // neither halved nor doubled.
    for (size_t i = (size_t) latency; i < x.size(); ++i)
        ASSERT_NEAR (buffer[i], x[i - (size_t) latency], 1e-6f) << i;
}

TEST (VoiceEngine, TuneOnDropsTheSideSignal)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    s.tuneOn = true;
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, true);
    auto side = test::noise (6000, 5);
    std::vector<float> inverted (side.size());
    // Right is the negative of left, so the mid signal is zero and everything lies in the side.
    // Silence at the output therefore shows that only the mid gets through while Tune is on.
    std::transform (side.begin(), side.end(), inverted.begin(), [] (float v) { return -v; });
    const auto out = test::renderEngine (engine, { side, inverted }, { 512 });
    EXPECT_LT (test::peak (out.left), 1e-6f);
    EXPECT_LT (test::peak (out.right), 1e-6f);
}

TEST (VoiceEngine, LowCutBypassedAtTwentyHertzAndEngagedAboveIt)
{
    for (const bool steep : { false, true })
        for (const float cutoff : { 20.0f, 21.0f })
        {
            VoiceEngine engine;
            auto s = test::neutralSettings();
            s.lowCut = cutoff;
            s.lowCutSlope = steep;
            engine.updateSettings (s);
            engine.prepare (48000.0, 512, true);
            // A constant level is the strictest probe for a low cut: any engaged high-pass removes
            // it in the end, and a bypassed one leaves the 0.25 alone.
            const std::vector<float> dc (48000, 0.25f);
            const auto out = test::renderEngine (engine, { dc, dc }, { 512 });
            // Measuring from sample 40000, over 0.8 s in, leaves out the start-up delay and the
            // filter's settling, which at 21 Hz has a time constant of about 8 ms.
            const double tail = test::rms (out.left, 40000);
            if (cutoff <= 20.5f)
                EXPECT_NEAR (tail, 0.25, 1e-6) << "bypassed";
            else
                EXPECT_LT (tail, 1e-4) << (steep ? "24 dB/oct" : "12 dB/oct");
        }
}

TEST (VoiceEngine, PolaritySwitchRampsThroughZero)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, true);
    const std::vector<float> dc (9600, 0.5f);
    auto first = test::renderEngine (engine, { dc, dc }, { 512 });
    s.phase = true;
    engine.updateSettings (s);
    // The same engine carries on, so its delay lines still hold the first render and the two
    // outputs join without a gap.
    auto second = test::renderEngine (engine, { dc, dc }, { 512 });

    std::vector<float> out = first.left;
    out.insert (out.end(), second.left.begin(), second.left.end());
    EXPECT_NEAR (out.back(), -0.5f, 1e-3f);
    // The search starts at 300 to skip the onset from silence to 0.5 at sample 207. Going from 0.5
    // to -0.5 with a 20 ms time constant moves at most about 1/960 = 0.00104 per sample, under the
    // limit, while a hard flip would be a step of 1.0.
    EXPECT_LT (test::largestStep (out, 300), 0.0015f) << "no jump: the signed gain is smoothed";
    // The crossing takes roughly 0.7 time constants (20 ms): about 14 ms, not one sample.
    const auto crossing = std::find_if (out.begin() + 9600, out.end(), [] (float v) { return v < 0.0f; }) - out.begin();
    // The bound is 10 ms, below the expected 14 ms or so (about 665 samples). Were no sample
    // negative, the search would return the end and this would pass, so the check on the last
    // sample is what proves the flip completes.
    EXPECT_GT (crossing - 9600 - engine.latencySamples(), 48 * 10);
}

TEST (VoiceEngine, HalfDryHalfWetDoesNotCombWithSaturationOff)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    s.outMix = 0.5f;
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, false);
    const auto input = stereoNoise (12000, 11);
    const auto out = test::renderEngine (engine, input, { 256 });
    const size_t latency = (size_t) engine.latencySamples();
    // Dry and wet must be equally late for half plus half to give the input back. If the dry path
    // missed just the saturation's 15 samples, the sum would have its first notch at 48000 / 30 =
    // 1600 Hz.
    for (size_t i = latency; i < input.left.size(); ++i)
        ASSERT_NEAR (out.left[i], input.left[i - latency], 1e-5f) << i;
}

TEST (VoiceEngine, LimiterOffKeepsTheLatencyAndPassesPeaks)
{
    VoiceEngine on, off;
    auto s = test::neutralSettings();
    s.limOn = true;
    on.updateSettings (s);
    on.prepare (48000.0, 512, false);
    s.limOn = false;
    off.updateSettings (s);
    off.prepare (48000.0, 512, false);
    // Equal latency means the limiter can be switched without moving the audio in time.
    EXPECT_EQ (on.latencySamples(), off.latencySamples());

    const auto loud = test::sine (440.0, 48000.0, 9600, 1.0f);
    const auto limited = test::renderEngine (on, { loud, loud }, { 512 });
    const auto raw = test::renderEngine (off, { loud, loud }, { 512 });
    // A full-scale sine is 1 dB over the -1 dB ceiling (gain 0.891), so about 1 dB of reduction is
    // due, and the meter check below asks for more than half of that.
    EXPECT_LE (test::peak (limited.left), dbToGain (-1.0f) + 1e-6f);
    EXPECT_NEAR (test::peak (raw.left), 1.0f, 1e-3f);
    EXPECT_GT (on.meters.limiterReduction, 0.5f);
    EXPECT_EQ (off.meters.limiterReduction, 0.0f);
}

TEST (VoiceEngine, OutputSectionWidthAndGain)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    s.outWidth = 0.0f;
    s.outGain = -6.0f;
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, true);
    const auto input = stereoNoise (9600, 21);
    const auto out = test::renderEngine (engine, input, { 512 });
    const size_t latency = (size_t) engine.latencySamples();
    for (size_t i = latency; i < input.left.size(); i += 37)
    {
        // Width zero leaves both channels with the mid. For example, 0.4 and -0.2 give a mid of
        // 0.1, and -6 dB turns that into about 0.050 on both sides.
        const float mid = 0.5f * (input.left[i - latency] + input.right[i - latency]);
        ASSERT_NEAR (out.left[i], mid * dbToGain (-6.0f), 1e-5f);
        ASSERT_NEAR (out.right[i], out.left[i], 1e-6f);
    }
}

TEST (VoiceEngine, NonFiniteInputNeverReachesTheOutputAndTheEngineRecovers)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    s.lowCut = 100.0f;
    s.satOn = true;
    s.limOn = true;
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, false);

    auto input = stereoNoise (24000, 2);
    // The last value is a denormal, finite but far below the smallest normal float. The other
    // three could stay for good in the memory of a recursive filter once they got in.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e-42f };
    // The bursts hit left at 1000 to 1399 and right at 2000 to 2399, so each channel is struck
    // while the other carries ordinary noise.
    for (size_t i = 0; i < 400; ++i)
        input.left[1000 + i] = input.right[2000 + i] = bad[i % 4];
    const auto out = test::renderEngine (engine, input, { 7, 512, 64 });
    EXPECT_TRUE (test::allFinite (out.left));
    EXPECT_TRUE (test::allFinite (out.right));
    EXPECT_TRUE (std::isfinite (engine.meters.inputPeak));
    EXPECT_GT (test::rms (out.left, 20000), 0.05) << "audio comes back after the burst";
}

TEST (VoiceEngine, BlocksLongerThanTheMaximumAreCutAndEmptyBlocksPublishZeroPeaks)
{
    VoiceEngine engine;
    prepareNeutral (engine, 48000.0, true, 64);
    std::vector<float> left (100, 0.5f), right (100, 0.5f);
    float* channels[2] = { left.data(), right.data() };
    engine.process (channels, 2, 100, nullptr);
    // Only the first 64 of the 100 samples are processed. With 207 samples of latency a processed
    // sample would be 0 by now, so 0.5 at index 99 can only be the input left in place.
    EXPECT_EQ (left[99], 0.5f) << "samples past the maximum are left untouched";
    EXPECT_EQ (engine.meters.inputPeak, 0.5f);
    engine.process (channels, 2, 0, nullptr);
    EXPECT_EQ (engine.meters.inputPeak, 0.0f);
    EXPECT_EQ (engine.meters.outputPeak, 0.0f);
}

TEST (VoiceEngine, CaptureCountsTwentyMillisecondFramesAtTheSingersLevel)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        VoiceEngine engine;
        auto s = test::neutralSettings();
        s.inGain = 6.0f;
        engine.updateSettings (s);
        engine.prepare (fs, 512, true);
        engine.setCapture (true);
        const int n = (int) fs; // one second
        const auto tone = test::sine (1000.0, fs, n, 0.1f); // -23 dB mean power
        // Blocks of 500 do not line up with frames of 882 or 960, so frames have to be gathered
        // across calls.
        test::renderEngine (engine, { tone, tone }, { 500 });
        // Both lengths are 20 ms, which gives 50 frames in the second and 20 whole cycles of the
        // tone in each, so frames past the leading delay have equal power.
        const int frameLength = fs == 44100.0 ? 882 : 960;
        const auto& stats = engine.captureStats;
        int frames = 0;
        for (int count : stats.levelHistogram)
            frames += count;
        EXPECT_EQ (frames, n / frameLength) << fs;
        EXPECT_EQ (stats.capturedSamples, n);
        // Input gain is taken back out: the 0.1 sine reads -23.01 dB, bin 96 (the leading delay reads as silence).
        EXPECT_GE (stats.levelHistogram[96], frames - 2) << fs;
        engine.setCapture (false);
        engine.setCapture (true);
        EXPECT_EQ (engine.captureStats.capturedSamples, 0) << "a new capture starts from zero";
    }
}

TEST (VoiceEngine, ProcessAllocatesNothing)
{
    VoiceEngine engine;
    auto s = test::neutralSettings();
    s.satOn = true;
    s.limOn = true;
    s.lowCut = 120.0f;
    s.tuneOn = true;
    engine.updateSettings (s);
    engine.prepare (48000.0, 512, false);
    engine.setCapture (true);
    auto input = stereoNoise (4096, 8);
    float* channels[2] = { input.left.data(), input.right.data() };
    engine.process (channels, 2, 512, nullptr);

    // Counting starts after prepare and one warm block, so only the settings updates and process
    // calls in the loop are held to zero allocations and locks.
    test::AllocationGuard guard;
    for (int block = 0; block < 8; ++block)
    {
        s.satTone = 0.1f * (float) block;
        s.lowCut = 100.0f + (float) block;
        // Parts switching on and off: idle voices, the saturation's warm-up, the limiter's release.
        s.satOn = block % 2 == 0;
        s.tuneOn = block % 3 != 0;
        s.harmOn = block % 2 == 1;
        s.voices[1].on = true;
        s.limOn = block % 4 < 2;
        engine.updateSettings (s);
        engine.process (channels, 2, 512, nullptr);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

TEST (VoiceEngine, OneInstanceTakesUnderFourMegabytesAt48kInMixingMode)
{
    // The guard comes before the engine is created, so the object itself counts along with the
    // buffers that prepare allocates.
    test::AllocationGuard guard;
    auto engine = std::make_unique<VoiceEngine>();
    engine->updateSettings (test::neutralSettings());
    engine->prepare (48000.0, 512, false);
    const auto bytes = guard.operatorBytes();
    RecordProperty ("bytes", std::to_string (bytes));
    std::printf ("VoiceEngine at 48 kHz, Mixing, 512-sample blocks: %.2f MB (object %zu bytes)\n",
                 (double) bytes / (1024.0 * 1024.0), sizeof (VoiceEngine));
    EXPECT_LT (bytes, 4 * 1024 * 1024);
}

namespace
{
// Settings with all seven stages doing audible work.
EngineSettings allStagesOn()
{
    // Everything not set here stays neutral, so the hand-run chain needs no more than a delay and
    // the seven stages to match the engine.
    auto s = test::neutralSettings();
    s.gateOn = true;
    s.gateThreshold = -40.0f;
    s.levelOn = true;
    s.deessOn = true;
    s.deessThreshold = -40.0f;
    s.sculptOn = true;
    s.sculptStyle = 3;
    s.eqOn = true;
    s.eqGain = { 3.0f, -2.0f, 4.0f, 2.0f, 5.0f };
    s.compOn = true;
    s.compMode = 2;
    s.compThreshold = -30.0f;
    s.satOn = true;
    s.satMode = 1;
    s.satDrive = 12.0f;
    return s;
}

// The seven stages run by hand, in the given order, on the input delayed by the pitch path.
StereoSignal runStagesByHand (const EngineSettings& s, const StereoSignal& input, int pitchLatency, int block)
{
    GateStage gate;
    LevelStage level;
    DeEsserStage deEsser;
    SculptStage sculpt;
    EqStage eq;
    CompressorStage compressor;
    SaturationStage saturation;
    auto prepare = [&] (auto& stage)
    {
        // Settings are applied after the rate is known, and the reset comes last, just before the
        // audio.
        stage.prepare (48000.0);
        stage.update (s);
        stage.reset();
    };
    prepare (gate), prepare (level), prepare (deEsser), prepare (sculpt), prepare (eq), prepare (compressor),
        prepare (saturation);

    StereoSignal out;
    out.left.assign ((size_t) pitchLatency, 0.0f);
    out.right.assign ((size_t) pitchLatency, 0.0f);
    // Zeros in front and the same number of samples cut from the end keep the length equal to the
    // input's. The input must be at least pitchLatency samples long, or the end of the range would
    // fall before its beginning.
    out.left.insert (out.left.end(), input.left.begin(), input.left.end() - pitchLatency);
    out.right.insert (out.right.end(), input.right.begin(), input.right.end() - pitchLatency);
    // The gate takes one voicing flag per sample. All are zero because the pitch parts are off,
    // and one block's worth is enough since k never exceeds block.
    const std::vector<uint8_t> unvoiced ((size_t) block, 0);

    for (size_t pos = 0; pos < out.left.size(); pos += (size_t) block)
    {
        const int k = (int) std::min<size_t> ((size_t) block, out.left.size() - pos);
        float* l = out.left.data() + pos;
        float* r = out.right.data() + pos;
        // Each block passes through the whole order before the next one starts, with the block
        // size the engine is given, so any work done once per block falls on the same samples in
        // both.
        for (const StageId id : s.order)
        {
            switch (id)
            {
                case stageGate: gate.process (l, r, k, unvoiced.data()); break;
                case stageLevel: level.process (l, r, k); break;
                case stageDeEsser: deEsser.process (l, r, k); break;
                case stageSculpt: sculpt.process (l, r, k); break;
                case stageEq: eq.process (l, r, k); break;
                case stageCompressor: compressor.process (l, r, k); break;
                case stageSaturation: saturation.process (l, r, k); break;
                default: break;
            }
        }
    }
    return out;
}
} // namespace

TEST (VoiceEngine, AnyStageOrderEqualsRunningTheStagesByHandInThatOrder)
{
    const ChainOrder orders[] = { defaultChainOrder, { 0, 1, 2, 3, 4, 5, 6 }, { 6, 5, 4, 3, 2, 1, 0 }, { 5, 2, 6, 0, 4, 1, 3 } };
    // A tone with a burst of noise, so level-dependent stages all move.
    auto input = StereoSignal { test::sine (300.0, 48000.0, 24000, 0.3f), test::sine (450.0, 48000.0, 24000, 0.2f) };
    const auto burst = test::noise (6000, 77, 0.4f);
    for (size_t i = 0; i < burst.size(); ++i)
        input.left[12000 + i] += burst[i];

    StereoSignal firstResult;
    for (const auto& order : orders)
    {
        auto s = allStagesOn();
        s.order = order;
        VoiceEngine engine;
        engine.updateSettings (s);
        engine.prepare (48000.0, 256, true); // Tracking: no limiter look-ahead, limiter off
        const auto viaEngine = test::renderEngine (engine, input, { 256 });
        // The saturation stage run by hand adds its own 15 samples, so they are taken off here to
        // avoid counting them twice: 207 - 15 = 192.
        const int pitchLatency = engine.latencySamples() - SaturationStage::latencySamples;
        const auto byHand = runStagesByHand (s, input, pitchLatency, 256);

        float worst = 0.0f;
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            worst = std::max (worst, std::abs (viaEngine.left[i] - byHand.left[i]));
            worst = std::max (worst, std::abs (viaEngine.right[i] - byHand.right[i]));
        }
        EXPECT_LT (worst, 1.0e-5f) << "order " << chainOrderToString (order);

        if (firstResult.left.empty())
        {
            firstResult = viaEngine;
        }
        else
        {
            float difference = 0.0f;
            for (size_t i = 0; i < input.left.size(); ++i)
                difference = std::max (difference, std::abs (viaEngine.left[i] - firstResult.left[i]));
            // The first order serves as reference. Later ones must differ from it by a hundred
            // times the matching tolerance, otherwise agreement with the hand-run chain would say
            // little about the order.
            EXPECT_GT (difference, 1.0e-3f) << "order " << chainOrderToString (order) << " changes the sound";
        }
    }
}

TEST (VoiceEngine, StageMetersArePublishedOnlyForRunningStages)
{
    const auto loud = StereoSignal { test::sine (200.0, 48000.0, 24000, 0.9f), test::sine (200.0, 48000.0, 24000, 0.9f) };
    for (const bool on : { true, false })
    {
        auto s = allStagesOn();
        s.compOn = on;
        s.sculptOn = on;
        s.levelOn = on;
        // A new engine for each pass means the zeros come from stages that never ran, not from
        // readings left over from the pass with them on.
        VoiceEngine engine;
        engine.updateSettings (s);
        engine.prepare (48000.0, 512, false);
        test::renderEngine (engine, loud, { 512 });
        if (on)
        {
            EXPECT_GT (engine.meters.compReduction, 1.0f);
            EXPECT_NE (engine.meters.levelGain, 0.0f);
        }
        else
        {
            EXPECT_EQ (engine.meters.compReduction, 0.0f);
            EXPECT_EQ (engine.meters.levelGain, 0.0f);
            for (float band : engine.meters.sculptBands)
                EXPECT_EQ (band, 0.0f);
        }
    }
}
