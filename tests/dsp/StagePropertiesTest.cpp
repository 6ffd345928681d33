// Properties every stage and effect keeps, as one table over them all at 44.1,
// 48, 96 and 192 kHz: the block pattern does not change the output, a reset
// repeats it, a burst of NaN and infinity is forgotten, and update, process and
// reset allocate nothing and take no lock.

#include "effects/DelayEffect.h"
#include "effects/DoublerEffect.h"
#include "effects/ModulationEffect.h"
#include "effects/OutputLimiter.h"
#include "effects/ReverbEffect.h"
#include "pitch/PitchEngine.h"
#include "stages/CompressorStage.h"
#include "stages/DeEsserStage.h"
#include "stages/EqStage.h"
#include "stages/GateStage.h"
#include "stages/LevelStage.h"
#include "stages/SaturationStage.h"
#include "stages/SculptStage.h"
#include "support/AllocationGuard.h"
#include "support/PitchTestRender.h"
#include "support/Signals.h"
#include "support/StageRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace merw
{
namespace
{

using test::StageUnderTest;

//==============================================================================
// Adapters: each holds one stage, prepared, updated and reset the way the engine does it.

// Stages and effects with prepare (rate), update (settings) and process (left, right, n).
// The meter readers pick what the stage publishes.
template <typename Stage>
class PlainStage final : public StageUnderTest
{
public:
    using Reader = std::function<std::vector<double> (const Stage&)>;

    PlainStage (double fs, const EngineSettings& settings, int samplesLate, Reader stateOf, Reader metersOf)
        : latency (samplesLate), stateOf (std::move (stateOf)), metersOf (std::move (metersOf))
    {
        stage.prepare (fs);
        stage.update (settings);
        stage.reset();
    }

    void update (const EngineSettings& settings) override { stage.update (settings); }
    void process (float* left, float* right, const uint8_t*, int n) override { stage.process (left, right, n); }
    void reset() override { stage.reset(); }
    int latencySamples() const override { return latency; }
    std::vector<double> state() const override { return stateOf != nullptr ? stateOf (stage) : std::vector<double> {}; }
    std::vector<double> blockMeters() const override { return metersOf != nullptr ? metersOf (stage) : std::vector<double> {}; }

private:
    Stage stage;
    int latency;
    Reader stateOf, metersOf;
};

// The gate reads the voiced flags for its breath control.
class Gate final : public StageUnderTest
{
public:
    Gate (double fs, const EngineSettings& settings)
    {
        gate.prepare (fs);
        gate.update (settings);
        gate.reset();
    }

    void update (const EngineSettings& settings) override { gate.update (settings); }
    void process (float* left, float* right, const uint8_t* voiced, int n) override { gate.process (left, right, n, voiced); }
    void reset() override { gate.reset(); }
    std::vector<double> state() const override { return { gate.breathActive ? 1.0 : 0.0 }; }
    std::vector<double> blockMeters() const override { return { gate.reduction }; }

private:
    GateStage gate;
};

// The limiter takes its ceiling and switch with every block.
class Limiter final : public StageUnderTest
{
public:
    Limiter (double fs, const EngineSettings& settings, int lookAhead)
    {
        limiter.prepare (fs, lookAhead);
        update (settings);
    }

    void update (const EngineSettings& settings) override
    {
        ceilingDb = settings.limCeiling;
        on = settings.limOn;
    }
    void process (float* left, float* right, const uint8_t*, int n) override { limiter.process (left, right, n, ceilingDb, on); }
    void reset() override { limiter.reset(); }
    int latencySamples() const override { return limiter.getLookAhead(); }
    std::vector<double> blockMeters() const override { return { limiter.reduction }; }

private:
    OutputLimiter limiter;
    float ceilingDb = 0.0f;
    bool on = true;
};

// The pitch engine hears the mono sum; left and right become the tuned voice plus
// the harmony bus. Its voiced flags are summed up as a count and a sum of positions,
// its published frames are counted.
class Pitch final : public StageUnderTest
{
public:
    Pitch (double fs, const EngineSettings& settings, bool tracking)
    {
        engine.prepare (fs, tracking);
        engine.update (settings);
        engine.reset();
        engine.heldNotes = test::notesHeld ({ 62, 66, 69 }); // for the MIDI chord mode
        engine.collectNoteClasses = true;
    }

    void update (const EngineSettings& settings) override { engine.update (settings); }

    void process (float* left, float* right, const uint8_t*, int n) override
    {
        for (int i = 0; i < n; ++i)
        {
            mono[(size_t) i] = 0.5f * (left[i] + right[i]);
            harmonyL[(size_t) i] = harmonyR[(size_t) i] = 0.0f;
        }
        engine.process (mono.data(), tuned.data(), harmonyL.data(), harmonyR.data(), flags.data(), n, &frames);
        for (int i = 0; i < n; ++i)
        {
            left[i] = tuned[(size_t) i] + harmonyL[(size_t) i];
            right[i] = tuned[(size_t) i] + harmonyR[(size_t) i];
            if (flags[(size_t) i] != 0)
            {
                ++voicedCount;
                voicedPositions += (double) position;
            }
            ++position;
        }
    }

    void reset() override
    {
        engine.reset();
        frames.count = 0;
        position = 0;
        voicedCount = voicedPositions = 0.0;
    }
    int latencySamples() const override { return engine.latencySamples(); }
    std::vector<double> state() const override { return { engine.lastSungNote(), voicedCount, voicedPositions, (double) frames.count }; }

private:
    struct FrameCounter : PitchListener
    {
        void onPitchFrame (const PitchFrame&) override { ++count; }
        int64_t count = 0;
    };

    PitchEngine engine;
    FrameCounter frames;
    std::vector<float> mono = std::vector<float> (test::maxBlockSamples), tuned = mono, harmonyL = mono, harmonyR = mono;
    std::vector<uint8_t> flags = std::vector<uint8_t> (test::maxBlockSamples);
    int64_t position = 0;
    double voicedCount = 0.0, voicedPositions = 0.0;
};

//==============================================================================
// The table: one row per stage and mode, with settings that make it work on the vocal scene.

using Factory = std::function<std::unique_ptr<StageUnderTest> (double fs, const EngineSettings& settings)>;

struct StageCase
{
    std::string name;
    EngineSettings settings;
    Factory make;
    // How long after a non-finite burst (and the stage's latency) the output may
    // differ from a run with silence in place of the burst by more than the tolerance.
    double memorySeconds = 0.0;
    float tolerance = 1.0e-4f;
};

void PrintTo (const StageCase& c, std::ostream* os) { *os << c.name; }

template <typename Stage>
Factory plain (int latency = 0, typename PlainStage<Stage>::Reader stateOf = nullptr,
               typename PlainStage<Stage>::Reader metersOf = nullptr)
{
    return [=] (double fs, const EngineSettings& s) { return std::make_unique<PlainStage<Stage>> (fs, s, latency, stateOf, metersOf); };
}

template <typename Stage>
std::vector<double> reductionOf (const Stage& stage)
{
    return { stage.reduction };
}

std::vector<StageCase> stageCases()
{
    std::vector<StageCase> rows;
    const EngineSettings base;

    {
        // Opens on the notes, closes in the pause; the breath is lowered.
        auto s = base;
        s.gateOn = true;
        s.gateThreshold = -45.0f;
        s.gateRange = -40.0f;
        s.gateAttack = 1.0f;
        s.gateHold = 30.0f;
        s.gateRelease = 80.0f;
        s.breath = -12.0f;
        s.breathSens = 60.0f;
        rows.push_back ({ "Gate", s, [] (double fs, const EngineSettings& x) { return std::make_unique<Gate> (fs, x); } });
    }
    {
        auto s = base;
        s.levelOn = true;
        s.levelTarget = -24.0f;
        s.levelRange = 10.0f;
        s.levelSpeed = 80.0f;
        rows.push_back ({ "Level", s, plain<LevelStage> (0, [] (const LevelStage& x) { return std::vector<double> { x.gainDb }; }) });
    }
    for (const auto& [name, mode] : { std::pair { "DeEsserSplitBand", DeEsserStage::splitBand },
                                      std::pair { "DeEsserWideBand", DeEsserStage::wideBand } })
    {
        auto s = base;
        s.deessOn = true;
        s.deessFreq = 6000.0f;
        s.deessThreshold = -38.0f;
        s.deessRange = 10.0f;
        s.deessMode = mode;
        rows.push_back ({ name, s, plain<DeEsserStage> (0, nullptr, reductionOf<DeEsserStage>),
                          mode == DeEsserStage::splitBand ? 0.01 : 0.2 });
    }
    {
        auto s = base;
        s.sculptOn = true;
        s.sculptStyle = 3;
        s.sculptAmount = 0.9f;
        s.sculptSpeed = 60.0f;
        s.sculptTilt = 2.0f;
        // A burst restarts the band analysis, so the gains settle on slightly other values.
        rows.push_back ({ "Sculpt", s,
                          plain<SculptStage> (0, [] (const SculptStage& x) { return std::vector<double> (x.bands.begin(), x.bands.end()); }),
                          0.1, 0.01f });
    }
    {
        auto s = base;
        s.eqOn = true;
        s.eqFreq = { 90.0f, 400.0f, 2200.0f, 5000.0f, 12000.0f };
        s.eqGain = { -4.0f, 3.0f, -5.5f, 4.0f, 2.5f };
        s.eqQ = { 0.5f, 0.7f, 2.0f, 1.5f, 0.9f };
        rows.push_back ({ "Eq", s, plain<EqStage>(), 0.02 });
    }
    const char* const characters[] = { "Clean", "Opto", "Fet", "Tube", "Multiband" };
    for (int32_t mode = 0; mode < 5; ++mode)
    {
        auto s = base;
        s.compOn = true;
        s.compMode = mode;
        s.compThreshold = -32.0f;
        s.compRatio = 4.0f;
        s.compAttack = 3.0f;
        s.compRelease = 80.0f;
        s.compMakeup = 6.0f;
        s.compMix = 0.8f;
        rows.push_back ({ std::string ("Compressor") + characters[mode], s, plain<CompressorStage> (0, nullptr, reductionOf<CompressorStage>),
                          mode == CompressorStage::multiband ? 0.25 : 0.0 });
    }
    const char* const saturations[] = { "Tape", "Tube", "Console", "Exciter", "Radio" };
    for (int32_t mode = 0; mode < 5; ++mode)
    {
        auto s = base;
        s.satOn = true;
        s.satMode = mode;
        s.satDrive = 12.0f;
        s.satTone = 0.3f;
        s.satMix = 0.8f;
        rows.push_back ({ std::string ("Saturation") + saturations[mode], s, plain<SaturationStage> (SaturationStage::latencySamples),
                          mode == SaturationStage::tape || mode == SaturationStage::tube ? 0.15 : 0.02 });
    }
    {
        // Switched off, the engine still runs it with no mix, for its fixed delay.
        auto s = base;
        s.satOn = false;
        s.satMode = SaturationStage::tape;
        s.satDrive = 12.0f;
        s.satMix = 0.0f;
        rows.push_back ({ "SaturationOff", s, plain<SaturationStage> (SaturationStage::latencySamples) });
    }
    for (const auto& [name, amount, detune, delayMs, width, drift] :
         { std::tuple { "Doubler", 0.7f, 12.0f, 20.0f, 0.9f, 0.8f }, std::tuple { "DoublerLongest", 1.0f, 40.0f, 60.0f, 1.0f, 1.0f },
           std::tuple { "DoublerShortest", 0.7f, 0.0f, 0.0f, 0.0f, 0.0f } })
    {
        auto s = base;
        s.dblOn = true;
        s.dblAmount = amount;
        s.dblDetune = detune;
        s.dblDelay = delayMs;
        s.dblWidth = width;
        s.dblDrift = drift;
        rows.push_back ({ name, s, plain<DoublerEffect>() });
    }
    const char* const modulations[] = { "Chorus", "Flanger", "Phaser" };
    for (int32_t mode = 0; mode < 3; ++mode)
    {
        auto s = base;
        s.modOn = true;
        s.modMode = mode;
        s.modRate = 2.7f;
        s.modDepth = 0.8f;
        s.modFeedback = 0.6f;
        s.modMix = 0.6f;
        rows.push_back ({ modulations[mode], s, plain<ModulationEffect>() });
    }
    const char* const delays[] = { "DelayDigital", "DelayTape", "DelayPingPong", "DelaySlapback" };
    for (int32_t mode = 0; mode < 4; ++mode)
    {
        // Sixteenths at 133 BPM.
        auto s = base;
        s.dlyOn = true;
        s.dlyMode = mode;
        s.dlySync = 3;
        s.hostBpm = 133.0;
        s.dlyTime = 90.0f;
        s.dlyFeedback = 0.6f;
        s.dlyHp = 200.0f;
        s.dlyLp = 6000.0f;
        s.dlyDuck = 0.4f;
        s.dlyWidth = 0.7f;
        s.dlyMix = 0.4f;
        rows.push_back ({ delays[mode], s, plain<DelayEffect>() });
    }
    const char* const reverbs[] = { "ReverbPlate", "ReverbRoom", "ReverbHall", "ReverbChamber" };
    for (int32_t type = 0; type < 4; ++type)
    {
        auto s = base;
        s.revOn = true;
        s.revType = type;
        s.revDecay = 1.2f;
        s.revPredelay = 12.3f;
        s.revSize = 0.6f;
        s.revDamp = 0.4f;
        s.revLowCut = 200.0f;
        s.revDuck = 0.3f;
        s.revWidth = 0.7f;
        s.revMix = 0.35f;
        rows.push_back ({ reverbs[type], s, plain<ReverbEffect>() });
    }
    struct LimiterRow
    {
        const char* name;
        int (*lookAhead) (double fs);
        double memorySeconds;
    };
    // The engine's look-ahead for each mode (1.5 ms, none), and the shortest one.
    const LimiterRow limiters[] = { { "LimiterMixing", [] (double fs) { return (int) std::lround (0.0015 * fs); }, 0.2 },
                                    { "LimiterTracking", [] (double) { return 0; }, 0.15 },
                                    { "LimiterOneSample", [] (double) { return 1; }, 0.15 } };
    for (const auto& limiter : limiters)
    {
        auto s = base;
        s.limOn = true;
        s.limCeiling = -16.0f; // below the notes' peaks
        const auto lookAhead = limiter.lookAhead;
        rows.push_back ({ limiter.name, s,
                          [lookAhead] (double fs, const EngineSettings& x) { return std::make_unique<Limiter> (fs, x, lookAhead (fs)); },
                          limiter.memorySeconds });
    }
    for (const bool tracking : { false, true })
    {
        // Tune in D major, three harmony voices in the scale.
        auto s = base;
        s.tuneOn = true;
        s.tuneKey = 2;
        s.tuneScale = 0;
        s.tuneSpeed = 15.0f;
        s.tuneTolerance = 5.0f;
        s.formant = 0.5f;
        s.harmOn = true;
        s.harmMode = 0;
        s.harmLevel = -3.0f;
        s.voices[0] = { true, 2, -1.0f, -0.6f, 1.0f };
        s.voices[1] = { true, -3, -2.0f, 0.6f, 0.0f };
        s.voices[2] = { true, 4, -6.0f, 0.0f, -1.0f };
        rows.push_back ({ tracking ? "PitchEngineTracking" : "PitchEngineMixing", s,
                          [tracking] (double fs, const EngineSettings& x) { return std::make_unique<Pitch> (fs, x, tracking); } });
    }
    return rows;
}

// Every setting moved, modes and switches included, so an update asks for new
// designs, times, networks and code paths.
EngineSettings moved (EngineSettings s)
{
    s.gateThreshold -= 4.0f;
    s.gateRelease *= 1.5f;
    s.breath -= 3.0f;
    s.levelTarget += 3.0f;
    s.levelSpeed *= 2.0f;
    s.deessFreq *= 1.3f;
    s.deessThreshold -= 4.0f;
    s.deessMode = 1 - s.deessMode;
    s.deessListen = ! s.deessListen;
    s.sculptStyle = (s.sculptStyle + 4) % SculptStage::numStyles;
    s.sculptTilt -= 3.0f;
    for (size_t b = 0; b < s.eqGain.size(); ++b)
    {
        s.eqFreq[b] *= 1.2f;
        s.eqGain[b] = 2.0f - s.eqGain[b];
        s.eqQ[b] *= 1.5f;
    }
    s.compMode = (s.compMode + 1) % 5;
    s.compThreshold -= 5.0f;
    s.compRatio += 2.0f;
    s.compAttack *= 2.0f;
    s.compMakeup -= 2.0f;
    s.satOn = ! s.satOn;
    s.satMode = (s.satMode + 1) % 5;
    s.satDrive += 6.0f;
    s.satTone = -0.5f;
    s.satMix = s.satOn ? 0.5f : 0.0f;
    s.dblDetune += 10.0f;
    s.dblDelay += 15.0f;
    s.modMode = (s.modMode + 1) % 3;
    s.modRate *= 2.0f;
    s.modDepth *= 0.5f;
    s.dlyMode = (s.dlyMode + 1) % 4;
    s.dlySync = s.dlySync == 0 ? 6 : 0;
    s.hostBpm += 7.0;
    s.dlyTime *= 1.7f;
    s.dlyHp *= 1.5f;
    s.dlyLp *= 0.6f;
    s.revType = (s.revType + 1) % 4;
    s.revDecay *= 2.0f;
    s.revSize = 1.0f - s.revSize;
    s.revDamp = 1.0f - s.revDamp;
    s.revLowCut *= 1.5f;
    s.revPredelay += 30.0f;
    s.tuneKey = (s.tuneKey + 5) % 12;
    s.tuneSpeed += 20.0f;
    s.harmMode = (s.harmMode + 2) % 3;
    s.voices[3].on = ! s.voices[3].on;
    for (auto& v : s.voices)
        v.interval += 1;
    s.limOn = ! s.limOn;
    s.limCeiling -= 3.0f;
    return s;
}

std::string rateName (double fs)
{
    const auto kHz = std::to_string ((int) (fs / 1000.0));
    const int rest = (int) std::lround (fs / 100.0) % 10;
    return kHz + "k" + (rest != 0 ? std::to_string (rest) : "");
}

bool allFinite (const std::vector<double>& values)
{
    return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v); });
}

//==============================================================================
// The four properties share one scene and the renders they can share; each check
// names itself in a failure.
class StageProperties : public testing::TestWithParam<std::tuple<StageCase, double>>
{
protected:
    const StageCase& row() const { return std::get<0> (GetParam()); }
    double fs() const { return std::get<1> (GetParam()); }
    std::unique_ptr<StageUnderTest> fresh() const { return row().make (fs(), row().settings); }

    test::StereoSignal render (StageUnderTest& stage, const test::StereoSignal& input, const std::vector<int>& pattern = { 512 }) const
    {
        return test::renderStage (stage, input, scene.voiced, pattern);
    }

    // Any split into blocks gives the output of 512-sample blocks, sample for sample,
    // and the same state. Returns that output of a fresh stage.
    test::StereoSignal checkBlockPatterns()
    {
        SCOPED_TRACE ("block pattern");
        auto whole = fresh(), pieces = fresh();
        auto reference = render (*whole, scene.audio);
        EXPECT_TRUE (test::sameSamples (render (*pieces, scene.audio, mixedBlocks), reference));
        EXPECT_EQ (pieces->state(), whole->state());

        // The row's settings make the stage work on the scene: its output is neither silent nor the input.
        const float inputPeak = test::peak (scene.audio.left);
        EXPECT_GT (test::peak (reference.left), 0.1f * inputPeak);
        EXPECT_GT (test::peak (test::difference (reference.left, scene.audio.left)), 1.0e-3f * inputPeak);
        return reference;
    }

    // After a render a reset gives the state and meters of a fresh stage, and the render repeats.
    void checkReset (const test::StereoSignal& reference)
    {
        SCOPED_TRACE ("reset");
        auto stage = fresh();
        const auto untouched = fresh();
        EXPECT_TRUE (test::sameSamples (render (*stage, scene.audio), reference));
        const auto firstState = stage->state();
        const auto firstMeters = stage->blockMeters();

        stage->reset();
        EXPECT_EQ (stage->state(), untouched->state());
        EXPECT_EQ (stage->blockMeters(), untouched->blockMeters());
        EXPECT_TRUE (test::sameSamples (render (*stage, scene.audio), reference));
        EXPECT_EQ (stage->state(), firstState);
        EXPECT_EQ (stage->blockMeters(), firstMeters);
    }

    // A burst of NaN and infinity in the middle of a note: once it has passed the
    // stage's latency the output is finite (from the next block on), and after the
    // stage's memory it is the output of a run that heard silence instead. A reset
    // right after it makes the stage start afresh.
    void checkNonFiniteBurst (const test::StereoSignal& reference)
    {
        SCOPED_TRACE ("non-finite burst");
        const size_t n = scene.audio.left.size();
        const auto from = (size_t) (0.12 * fs()), to = from + (size_t) (0.002 * fs());
        auto stage = fresh();
        const auto out = render (*stage, test::withBurst (scene.audio, from, to));
        const auto silenced = render (*fresh(), test::withBurst (scene.audio, from, to, true));

        const size_t finiteFrom = (to + (size_t) stage->latencySamples() + 511) / 512 * 512;
        const size_t recovered = finiteFrom + (size_t) (row().memorySeconds * fs());
        ASSERT_LT (recovered + (size_t) (0.2 * fs()), n) << "the scene is too short for this stage's memory";

        for (const auto* channel : { &out.left, &out.right })
            for (size_t i = 0; i < n; ++i)
            {
                if (i < from || i >= finiteFrom)
                {
                    ASSERT_TRUE (std::isfinite ((*channel)[i]) && std::abs ((*channel)[i]) < 4.0f)
                        << "sample " << i << ": " << (*channel)[i] << " (burst " << from << "-" << to << ")";
                }
            }
        EXPECT_TRUE (allFinite (stage->state()));
        EXPECT_TRUE (allFinite (stage->blockMeters()));

        EXPECT_TRUE (test::sameSamples (out, silenced, recovered, row().tolerance));
        EXPECT_GT (test::rms (silenced.left, recovered), 1.0e-3) << "nothing left to compare after the burst";

        stage->reset();
        const auto phrase = (long) (0.3 * fs());
        const auto head = [phrase] (const test::StereoSignal& x) {
            return test::StereoSignal { { x.left.begin(), x.left.begin() + phrase }, { x.right.begin(), x.right.begin() + phrase } };
        };
        EXPECT_TRUE (test::sameSamples (render (*stage, head (scene.audio)), head (reference)));
    }

    // Updates between the row's settings and moved ones before every block of a
    // mixed pattern, the blocks and a reset allocate nothing and take no lock.
    void checkNoAllocation()
    {
        SCOPED_TRACE ("allocation");
        auto stage = fresh();
        const auto other = moved (row().settings);
        auto audio = scene.audio;
        const auto n = (int) audio.left.size();

        test::AllocationGuard guard;
        size_t patternIndex = 0;
        for (int pos = 0, block = 0; pos < n; ++block)
        {
            const int k = std::min (mixedBlocks[patternIndex++ % mixedBlocks.size()], n - pos);
            stage->update (block % 2 == 0 ? row().settings : other);
            stage->process (audio.left.data() + pos, audio.right.data() + pos, scene.voiced.data() + pos, k);
            pos += k;
        }
        stage->reset();
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.locks(), 0);
    }

    inline static const std::vector<int> mixedBlocks { 1, 7, 64, 511, 512, 4096 };
    const test::VocalScene scene = test::vocalScene (fs());
};

TEST_P (StageProperties, Hold)
{
    const auto reference = checkBlockPatterns();
    checkReset (reference);
    checkNonFiniteBurst (reference);
    checkNoAllocation();
}

INSTANTIATE_TEST_SUITE_P (AllStages, StageProperties,
                          testing::Combine (testing::ValuesIn (stageCases()), testing::Values (44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const testing::TestParamInfo<StageProperties::ParamType>& info) {
                              return std::get<0> (info.param).name + "_" + rateName (std::get<1> (info.param));
                          });

} // namespace
} // namespace merw
