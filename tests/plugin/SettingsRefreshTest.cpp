// The engine's settings are rebuilt only when something moved, so every kind of
// change must still reach the engine at the next block.

#include "support/PluginHelpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace merw
{
namespace
{

// A play head that reports a tempo and nothing else. The tempo can be changed between blocks, as a
// host with a tempo track would do.
struct FixedTempo : juce::AudioPlayHead
{
    double bpm = 120.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};

// One way to alter the processor, with a test on the engine's settings that tells whether the
// alteration has arrived.
struct Change
{
    const char* name;
    std::function<void (MerrowProcessor&, FixedTempo&)> apply;
    std::function<bool (const EngineSettings&)> arrived;
};

TEST (SettingsRefresh, EveryKindOfChangeReachesTheEngineAtTheNextBlock)
{
    MerrowProcessor p;
    FixedTempo tempo;
    p.setPlayHead (&tempo);
    p.prepareToPlay (48000.0, 256);
    const std::vector<float> silence (256, 0.0f);

    const ChainOrder reversed { stageSaturation, stageCompressor, stageEq, stageSculpt, stageDeEsser, stageLevel, stageGate };
    const std::vector<Change> changes {
        { "switch", [] (auto& q, auto&) { test::setRaw (q, "tuneOn", 1.0f); },
          [] (const auto& s) { return s.tuneOn; } },
        { "choice", [] (auto& q, auto&) { test::setRaw (q, "compMode", 4.0f); },
          [] (const auto& s) { return s.compMode == 4; } },
        { "float", [] (auto& q, auto&) { test::setRaw (q, "inGain", 6.0f); },
          [] (const auto& s) { return s.inGain == 6.0f; } },
        { "last parameter", [] (auto& q, auto&) { test::setRaw (q, "limCeiling", -6.0f); },
          [] (const auto& s) { return s.limCeiling == -6.0f; } },
        { "order", [&] (auto& q, auto&) { q.setChainOrder (reversed); },
          [&] (const auto& s) { return s.order == reversed; } },
        { "tempo", [] (auto&, auto& t) { t.bpm = 93.0; },
          [] (const auto& s) { return s.hostBpm == 93.0; } },
        { "state", [] (auto& q, auto&)
          {
              // A state saved by a second processor, so the values come in through the restore
              // path and not through setRaw. The mix is stored as 70 percent and reaches the
              // engine as the fraction 0.7.
              MerrowProcessor other;
              test::setRaw (other, "revOn", 1.0f);
              test::setRaw (other, "revMix", 70.0f);
              const auto chunk = test::chunkOf (other);
              q.setStateInformation (chunk.getData(), (int) chunk.getSize());
          },
          [] (const auto& s) { return s.revOn && std::abs (s.revMix - 0.7f) < 1.0e-6f; } },
    };

    // The first block builds the settings once, so that each change below meets settings already
    // in use.
    test::render (p, silence, silence, 256);
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        // Must fail before the change is applied; otherwise the check after the block would prove
        // nothing. The changes pile up on the same processor.
        EXPECT_FALSE (change.arrived (p.getEngine().getSettings()));
        change.apply (p, tempo);
        test::render (p, silence, silence, 256);
        EXPECT_TRUE (change.arrived (p.getEngine().getSettings()));
    }
    // tempo is declared after p and destroyed before it, so the pointer is cleared first.
    p.setPlayHead (nullptr);
}

TEST (SettingsRefresh, ModeChangeRepreparesWithTheCurrentSettings)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);
    const std::vector<float> silence (256, 0.0f);
    test::setRaw (p, "satOn", 1.0f);
    test::render (p, silence, silence, 256);

    test::setRaw (p, "mode", 1.0f);
    p.handleUpdateNowIfNeeded();
    test::render (p, silence, silence, 256);
    EXPECT_TRUE (p.getEngine().getSettings().mode);
    EXPECT_TRUE (p.getEngine().isTrackingMode());
    // satOn did not move after the mode change, so the re-prepare must not lose it by waiting for
    // another change.
    EXPECT_TRUE (p.getEngine().getSettings().satOn);
}

} // namespace
} // namespace merw
