// What strict hosts do to the processor: random normalised values through save and
// restore, bypass, processing before prepare, program display updates, meters.

#include "plugin/MerrowProcessor.h"
#include "plugin/ParameterSet.h"
#include "support/PluginHelpers.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>
#include <utility>

using merw::MerrowProcessor;

namespace
{
using merw::test::setRaw;

bool isDiscrete (const juce::AudioProcessorParameter& parameter)
{
    return parameter.isBoolean() || parameter.isDiscrete();
}

using merw::test::render;

float largestStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float step = 0.0f;
    const float* x = b.getReadPointer (channel);
    for (int i = std::max (1, from); i < to; ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

struct ProgramChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++count;
    }
    int count = 0;
};
} // namespace

// A host sets random normalised values (switches included, e.g. 0.37), saves, moves
// everything elsewhere and restores: every parameter answers exactly what was saved.
TEST (HostContract, StrictHostStateRestoresEveryParameter)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        MerrowProcessor p;
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (unit (random));

        // What the state holds: the value each parameter stands for.
        std::vector<float> saved;
        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ASSERT_NE (ranged, nullptr);
            saved.push_back (isDiscrete (*ranged) ? ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue()))
                                                  : ranged->getValue());
        }
        const auto chunk = merw::test::chunkOf (p);

        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (unit (random));
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());

        const auto& all = p.getParameters();
        for (int i = 0; i < all.size(); ++i)
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
            if (isDiscrete (*ranged))
                EXPECT_EQ (ranged->getValue(), saved[(size_t) i]) << ranged->paramID << " seed " << seed;
            else
                EXPECT_NEAR (ranged->getValue(), saved[(size_t) i], 1.0e-5f) << ranged->paramID << " seed " << seed;
        }
    }
}

// Once the crossfade has settled, bypass gives the input delayed by the reported
// latency, sample for sample; a mono track (silent right input) reaches both sides.
TEST (HostContract, BypassIsTheInputDelayedByTheLatency)
{
    for (const bool tracking : { false, true })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            MerrowProcessor p;
            setRaw (p, "mode", tracking ? 1.0f : 0.0f);
            setRaw (p, "outGain", 6.0f);
            p.prepareToPlay (rate, 512);
            const int latency = p.getLatencySamples();
            const int n = latency + (int) rate / 2;
            const auto left = merw::test::noise (n, 11, 0.3f);
            const auto right = merw::test::noise (n, 12, 0.3f);
            const auto out = render (p, left, right, 512, 0);

            const int settled = (int) (0.02 * rate);
            int mismatches = 0;
            for (int i = settled; i < n; ++i)
            {
                const float expectedL = i >= latency ? left[(size_t) (i - latency)] : 0.0f;
                const float expectedR = i >= latency ? right[(size_t) (i - latency)] : 0.0f;
                mismatches += out.getSample (0, i) != expectedL;
                mismatches += out.getSample (1, i) != expectedR;
            }
            EXPECT_EQ (mismatches, 0) << (tracking ? "Tracking" : "Mixing") << " at " << rate;
        }

    // A mono track reaches the stereo input with a silent right channel.
    MerrowProcessor mono;
    mono.prepareToPlay (48000.0, 256);
    const int latency = mono.getLatencySamples();
    const auto input = merw::test::noise (latency + 4800, 5, 0.3f);
    const auto out = render (mono, input, std::vector<float> (input.size(), 0.0f), 256, 0);
    for (const int i : { latency + 1000, latency + 4000 })
    {
        EXPECT_EQ (out.getSample (0, i), input[(size_t) (i - latency)]);
        EXPECT_EQ (out.getSample (1, i), input[(size_t) (i - latency)]) << "mono copied to the right";
    }
}

// Switching bypass on and off crossfades: no step larger than the processed or the
// dry signal makes by itself, although the two differ by 12 dB.
TEST (HostContract, BypassSwitchDoesNotClick)
{
    const double rate = 48000.0;
    const int n = 48000;
    const auto sine = merw::test::sine (220.0, rate, n, 0.25f);

    const auto run = [&] (int bypassFrom, bool backOn)
    {
        MerrowProcessor p;
        setRaw (p, "outGain", 12.0f);
        p.prepareToPlay (rate, 256);
        juce::AudioBuffer<float> out (2, n);
        out.copyFrom (0, 0, sine.data(), n);
        out.copyFrom (1, 0, sine.data(), n);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += 256)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, std::min (256, n - pos));
            const bool bypassed = bypassFrom >= 0 && pos >= bypassFrom && ! (backOn && pos >= bypassFrom + 8192);
            if (bypassed)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);
        }
        return out;
    };

    const auto processed = run (-1, false);
    const auto dry = run (0, false);
    const auto switched = run (24064, true);
    const float naturalStep = std::max (largestStep (processed, 0, 20000, n), largestStep (dry, 0, 20000, n));
    ASSERT_GT (naturalStep, 0.0f);
    EXPECT_LE (largestStep (switched, 0, 20000, n), naturalStep * 1.05f);
    EXPECT_LE (largestStep (switched, 1, 20000, n), naturalStep * 1.05f);
}

// NaN and Inf from the host come out of the bypass as 0, while bypassed and in
// the crossfade back; the finite input around them passes unchanged.
TEST (HostContract, BypassTurnsNonFiniteInputIntoSilence)
{
    const int n = 4800;
    auto input = merw::test::noise (n, 21, 0.3f);
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
    for (const auto& [from, to] : { std::pair { 500, 600 }, std::pair { 1900, 2300 } })
        for (int i = from; i < to; ++i)
            input[(size_t) i] = hostile[i % 3];

    // Bypassed throughout, and bypassed for 2048 samples then crossfading back.
    for (const int bypassedUntil : { n, 2048 })
    {
        MerrowProcessor p;
        p.prepareToPlay (48000.0, 256);
        const int latency = p.getLatencySamples();
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, input.data(), n);
        buffer.copyFrom (1, 0, input.data(), n);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += 256)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, pos, std::min (256, n - pos));
            if (pos < bypassedUntil)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)))
                    << "bypassed until " << bypassedUntil << ", channel " << ch << " sample " << i;
        // Once the fade into bypass has landed (720 samples), the finite input passes bit for bit.
        for (int i = 720; i < std::min (n, bypassedUntil); ++i)
        {
            const int j = i - latency;
            const bool clean = j >= 0 && (j < 500 || (j >= 600 && j < 1900) || j >= 2300);
            if (clean)
            {
                ASSERT_EQ (buffer.getSample (0, i), input[(size_t) j]) << "sample " << i;
            }
        }
    }
}

// Before any prepare, or after one at a rate of 0, blocks come out silent.
TEST (HostContract, ProcessingBeforePrepareIsSilent)
{
    const auto noise = merw::test::noise (1024, 3, 0.5f);
    MerrowProcessor fresh;
    auto out = render (fresh, noise, noise, 1024);
    EXPECT_EQ (out.getMagnitude (0, 1024), 0.0f);
    out = render (fresh, noise, noise, 1024, 0);
    EXPECT_EQ (out.getMagnitude (0, 1024), 0.0f) << "bypassed";

    MerrowProcessor zeroRate;
    zeroRate.prepareToPlay (48000.0, 512);
    zeroRate.prepareToPlay (0.0, 512);
    out = render (zeroRate, noise, noise, 512);
    EXPECT_EQ (out.getMagnitude (0, 1024), 0.0f);
}

// Many hosts (every LV2 host among them) prepare first and load the session's program
// or state afterwards: the first block must then sound as if the settings had been
// there at the prepare, not glide from the defaults (the delay time would bend the
// echoes' pitch for seconds). Once audio has run, a change glides as before.
TEST (HostContract, SettingsLoadedAfterPrepareStartSettled)
{
    const auto left = merw::test::sine (220.0, 48000.0, 48000, 0.3f);
    const auto right = merw::test::noise (48000, 9, 0.2f);
    for (int program : { 11, 13 }) // a synced delay and a hall; the tracking mode
    {
        MerrowProcessor before, after;
        before.setCurrentProgram (program);
        before.prepareToPlay (48000.0, 512);
        after.prepareToPlay (48000.0, 512);
        after.setCurrentProgram (program);
        // The tracking mode re-prepares on the message thread, before any audio.
        after.handleUpdateNowIfNeeded();
        const auto expected = render (before, left, right, 512);
        const auto got = render (after, left, right, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (merw::test::bits (got.getSample (ch, i)), merw::test::bits (expected.getSample (ch, i)))
                    << "program " << program << ", channel " << ch << ", sample " << i;
    }

    // After audio has run the same program change is a change in flight, not a restart.
    MerrowProcessor running, fresh;
    fresh.setCurrentProgram (11);
    fresh.prepareToPlay (48000.0, 512);
    running.prepareToPlay (48000.0, 512);
    const std::vector<float> silence (512, 0.0f);
    render (running, silence, silence, 512);
    running.setCurrentProgram (11);
    render (fresh, silence, silence, 512);
    const auto settled = render (fresh, left, right, 512);
    const auto gliding = render (running, left, right, 512);
    float largest = 0.0f;
    for (int i = 0; i < settled.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (settled.getSample (0, i) - gliding.getSample (0, i)));
    EXPECT_GT (largest, 1.0e-4f) << "a program changed while running still glides";
}

TEST (HostContract, ProgramsAndPresetsUpdateTheHostsProgramDisplay)
{
    MerrowProcessor p;
    ProgramChangeCounter counter;
    p.addListener (&counter);
    p.setCurrentProgram (3);
    EXPECT_EQ (counter.count, 1);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("merrow-host-contract-" + juce::String (juce::Time::currentTimeMillis()));
    p.setPresetFolderOverride (folder);
    ASSERT_TRUE (p.saveUserPreset ("Display"));
    ASSERT_TRUE (p.loadPresetFile (folder.getChildFile ("Display.merw")));
    EXPECT_EQ (counter.count, 2);
    p.removeListener (&counter);
    folder.deleteRecursively();
}

// A host block longer than the sub-block: the meters carry the block's maximum,
// not the last sub-block's, so they agree with a host that calls in sub-block sizes.
TEST (HostContract, MetersCarryTheWholeBlocksMaximum)
{
    std::vector<float> input (2048, 0.0f);
    const auto loud = merw::test::sine (440.0, 48000.0, 256, 0.9f);
    std::copy (loud.begin(), loud.end(), input.begin() + 1024);

    const auto prepared = []
    {
        auto p = std::make_unique<MerrowProcessor>();
        setRaw (*p, "mode", 1.0f);
        setRaw (*p, "compThreshold", -40.0f);
        p->prepareToPlay (48000.0, 256);
        return p;
    };

    // Reference: a host calling with 256-sample blocks; the largest value any block showed.
    auto small = prepared();
    float inputPeak = 0.0f, compReduction = 0.0f;
    for (int pos = 0; pos < 2048; pos += 256)
    {
        const std::vector<float> part (input.begin() + pos, input.begin() + pos + 256);
        render (*small, part, part, 256);
        if (pos >= 1024)
        {
            inputPeak = std::max (inputPeak, small->meterBlock.inputPeakHold.exchange (0.0f));
            compReduction = std::max (compReduction, small->meterBlock.compReduction.load());
        }
    }
    ASSERT_GT (compReduction, 1.0f);

    auto large = prepared();
    const std::vector<float> first (input.begin(), input.begin() + 1024), second (input.begin() + 1024, input.end());
    render (*large, first, first, 1024);
    large->meterBlock.inputPeakHold = 0.0f;
    render (*large, second, second, 1024);
    EXPECT_EQ (large->meterBlock.inputPeakHold.load(), inputPeak);
    EXPECT_EQ (large->meterBlock.compReduction.load(), compReduction);
}

// The editor exchanges a peak hold with 0 while the audio thread raises it: every
// peak is seen exactly once, never lost and never seen again after its exchange.
TEST (HostContract, PeakHoldSurvivesTheEditorsExchange)
{
    std::atomic<float> hold { 0.0f };
    std::atomic<bool> done { false };
    constexpr int count = 200000;
    std::thread audio ([&]
    {
        for (int i = 1; i <= count; ++i)
            merw::raisePeakHold (hold, (float) i);
        done = true;
    });

    float last = 0.0f;
    int repeats = 0;
    while (! done.load() || hold.load() != 0.0f)
    {
        const float seen = hold.exchange (0.0f);
        if (seen != 0.0f)
        {
            repeats += seen <= last;
            last = seen;
        }
    }
    audio.join();
    EXPECT_EQ (repeats, 0) << "an exchanged peak came back";
    EXPECT_EQ (last, (float) count);
}

// A host's audio thread runs while its other threads save, restore, switch
// programs, reorder the chain, learn a key and run the assistant, and the editor
// drains the meters: nothing crashes, and under ThreadSanitizer nothing races.
TEST (Threads, HostThreadsAgainstTheAudioThread)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        const auto x = merw::test::noise (256, 9, 0.3f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.copyFrom (0, 0, x.data(), 256);
            buffer.copyFrom (1, 0, x.data(), 256);
            const juce::ScopedLock lock (p.getCallbackLock()); // as JUCE's plug-in wrappers do
            p.processBlock (buffer, midi);
        }
    });

    auto order = merw::defaultChainOrder;
    for (int round = 0; round < 20; ++round)
    {
        const auto chunk = merw::test::chunkOf (p);
        p.setCurrentProgram (round % p.getNumPrograms());
        std::rotate (order.begin(), order.begin() + 1, order.end());
        p.setChainOrder (order);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_FALSE (p.getPresetName().isEmpty());
        p.meterBlock.inputPeakHold.exchange (0.0f);
        p.meterBlock.outputPeakHold.exchange (0.0f);
        if (round % 5 == 0)
        {
            p.startKeyLearning();
            p.startAssistant();
            juce::Thread::sleep (10);
            p.finishKeyLearning();
            p.finishAssistant();
        }
    }
    stop = true;
    audio.join();
}
