/*
 * Drives a MerrowProcessor through the calls a host makes: parameters are set, prepareToPlay is
 * called, blocks are processed, and in places the processor is reset or its state is saved and
 * restored. Results are read from the output samples, the reported latency, the held-note set, the
 * meters and the editor queues. The pass-through comparisons shift the output by
 * getLatencySamples, so they depend on prepareToPlay having run first. Each test builds its own
 * processors, so nothing carries over from one test to the next.
 */
#include "pitch/HeldNotes.h"
#include "plugin/MerrowProcessor.h"
#include "support/PluginHelpers.h"
#include "support/AllocationGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using merw::MerrowProcessor;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

using merw::test::setRaw;

// Everything off that can colour the signal, so the output is the delayed input.
void switchEverythingOff (MerrowProcessor& p)
{
    for (const char* id : { "deessOn", "eqOn", "compOn", "limOn", "satOn", "tuneOn" })
        setRaw (p, id, 0.0f);
    // The low cut is not in the list of switches above, so its frequency is moved to 20 instead.
    // The pass-through tests still demand a match within 1e-6 or better with this setting.
    setRaw (p, "lowCut", 20.0f);
}

using merw::test::render;
} // namespace

TEST (Processor, IdentityAndHostContract)
{
    MerrowProcessor p;
    EXPECT_EQ (p.getName(), "ZQ-Merrow");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (p.hasEditor());
    // The indices -1 and getNumPrograms() lie just outside the valid range on either side. Hosts
    // may ask for them, and the answer must be an empty name rather than a read out of bounds.
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");
    EXPECT_EQ (p.getChainOrder(), merw::defaultChainOrder);
    // The cast compares the order code as an unsigned 32-bit pattern. The expected value has its
    // top bit set, so as a signed 32-bit integer it would be negative.
    EXPECT_EQ ((uint32_t) p.chainOrderCode.load(), 0x801958C8u);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

TEST (Processor, BusLayouts)
{
    MerrowProcessor p;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (mono, mono)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (mono, stereo))) << "hosts join mono tracks at stereo in";
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (stereo, mono)));
    // A disabled input makes the plug-in a generator, which is refused: besides matching mono or
    // stereo pairs, none of the layouts tried here is accepted.
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(), stereo)));
}

TEST (Processor, ReportedLatencyFollowsRateAndMode)
{
    struct Case
    {
        double fs;
        float mode;
        int latency;
    };
    // The latencies do not scale exactly with the rate: from 48000 to 96000 mode 0 goes from 1555
    // to 3093, not 3110, and mode 1 from 207 to 399, not 414. Each row therefore needs its own
    // number instead of one derived from another row.
    for (const auto& c : { Case { 44100, 0, 1433 }, Case { 48000, 0, 1555 }, Case { 44100, 1, 191 },
                           Case { 48000, 1, 207 }, Case { 96000, 0, 3093 }, Case { 96000, 1, 399 } })
    {
        MerrowProcessor p;
        // The mode is set before prepareToPlay, so the first prepare already reports the right
        // latency and no asynchronous update has to be run here.
        setRaw (p, "mode", c.mode);
        p.prepareToPlay (c.fs, 512);
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.fs << " mode " << c.mode;
    }
}

TEST (Processor, ModeChangeReprepareOnTheMessageThread)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 1555);

    setRaw (p, "mode", 1.0f);
    EXPECT_EQ (p.getLatencySamples(), 1555) << "the re-prepare happens asynchronously";
    // The test runs no message loop, so the pending update is carried out here by hand. Without
    // this call the latency would still be the old one.
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getLatencySamples(), 207);
    EXPECT_TRUE (p.activeTrackingMode.load());
    // The processor must not stay suspended after the re-prepare, since JUCE's plug-in wrappers do
    // not process a suspended processor.
    EXPECT_FALSE (p.isSuspended());

    setRaw (p, "mode", 0.0f);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getLatencySamples(), 1555);

    // A mode change before the first prepareToPlay has no sample rate to work with, so running the
    // update must leave the latency at 0.
    MerrowProcessor unprepared;
    setRaw (unprepared, "mode", 1.0f);
    unprepared.handleUpdateNowIfNeeded();
    EXPECT_EQ (unprepared.getLatencySamples(), 0) << "nothing is prepared before the host prepares";
}

TEST (Processor, MinimumSubBlock)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 16);
    // A host block size of 16 lies below the smallest sub-block, so the limit is raised to 32
    // instead of following the host.
    EXPECT_EQ (p.getMaxSubBlock(), 32);
}

TEST (Processor, LongHostBlocksAreSplitIntoSubBlocks)
{
    // A 1000-sample block after prepare (256) must give the same result as blocks of 256, 256, 256, 232;
    // an engine called once would leave the last 744 samples unprocessed.
    const auto left = merw::test::noise (3000, 17), right = merw::test::noise (3000, 18);
    MerrowProcessor whole, pieces;
    for (auto* p : { &whole, &pieces })
    {
        switchEverythingOff (*p);
        p->prepareToPlay (48000.0, 256);
    }
    const auto a = render (whole, left, right, 1000);
    const auto b = render (pieces, left, right, 256);
    const int latency = whole.getLatencySamples();
    for (int i = 0; i < 3000; ++i)
    {
        // The comparison is exact, not within a tolerance: where the sub-block borders fall must
        // not change a single bit of the output.
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
        // At 48000 Hz in the default mode the latency is 1555, so output samples 0 to 1554 must be
        // exactly zero and sample 1555 must equal right[0].
        ASSERT_EQ (a.getSample (1, i), i >= latency ? right[(size_t) (i - latency)] : 0.0f) << i;
    }
    // The queue receives one value per sample frame, not one per channel: 3000 rather than 6000.
    // It also shows that every sub-block of the long blocks was passed on.
    EXPECT_EQ (whole.analysisFifo.getNumReady(), 3000);
}

TEST (Processor, StereoPassThroughWithEverythingOffIsTheDelayedInput)
{
    MerrowProcessor p;
    switchEverythingOff (p);
    p.prepareToPlay (44100.0, 512);
    const auto left = merw::test::noise (6000, 1), right = merw::test::noise (6000, 2);
    const auto out = render (p, left, right, 480);
    const int latency = p.getLatencySamples();
    // An assertion and not an expectation, because the loop below uses the latency as its start
    // and as an index offset. With 1433 it compares 4567 samples per channel.
    ASSERT_EQ (latency, 1433);
    for (int i = latency; i < 6000; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), left[(size_t) (i - latency)], 1e-6f);
        ASSERT_NEAR (out.getSample (1, i), right[(size_t) (i - latency)], 1e-6f);
    }
}

// A mono track in a stereo input: the right channel is digital silence. The vocal
// comes out on both sides until the right input carries anything; from then on the
// input is true stereo, reached through a short crossfade.
TEST (Processor, SilentRightInputIsJoinedToDualMono)
{
    MerrowProcessor p;
    switchEverythingOff (p);
    p.prepareToPlay (48000.0, 512);
    const int latency = p.getLatencySamples();
    const int n = latency + 8000;
    const auto x = merw::test::noise (n, 4);
    const auto y = merw::test::noise (n, 5);
    std::vector<float> right (x.size(), 0.0f);
    // The right input stays at zero for 4096 samples, which is eight blocks of 512, and then
    // carries its own noise. Using different noise from the left makes it visible which of the two
    // signals the right output holds.
    std::copy (y.begin() + 4096, y.end(), right.begin() + 4096);
    const auto out = render (p, x, right, 512);
    for (int i = latency; i < latency + 4096; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), x[(size_t) (i - latency)], 1e-6f);
        // The right output must equal the left output exactly, not just closely, while the input
        // counts as mono.
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i)) << i;
    }
    // The crossfade gets 480 samples, 10 ms at 48000 Hz, counted from the point where the delayed
    // right signal wakes. Samples within the fade are not compared with either source.
    const int faded = latency + 4096 + 480;
    for (int i = faded; i < n; ++i)
        ASSERT_NEAR (out.getSample (1, i), y[(size_t) (i - latency)], 1e-6f) << "true stereo once the right woke";
    // Looks for a click at the switch. The window runs from 96 samples before the wake-up to the
    // end of the fade, 576 samples, and its largest step may exceed that of the plain noise by at
    // most 5 percent.
    EXPECT_LE (merw::test::largestStep (std::vector<float> (out.getReadPointer (1) + latency + 4000,
                                                            out.getReadPointer (1) + faded)),
               1.05f * merw::test::largestStep (y));
}

TEST (Processor, ConsumesAllMidiAndKeepsHeldNotes)
{
    MerrowProcessor p;
    p.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 9);
    p.processBlock (buffer, midi);
    // The buffer must come back empty because the processor declares that it produces no MIDI;
    // events left in it could be passed on as output. The later blocks of this test also rely on
    // it to hold nothing but newly added events.
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_TRUE (merw::isNoteHeld (p.getEngine().pitchEngine.heldNotes, 60)) << "notes reach the held-note set";

    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (merw::isNoteHeld (p.getEngine().pitchEngine.heldNotes, 60)) << "held across a new prepare";
    // The note was started on channel 1 and all-notes-off arrives on channel 3, so the held set is
    // cleared whatever the channel.
    midi.addEvent (juce::MidiMessage::allNotesOff (3), 0);
    p.processBlock (buffer, midi);
    EXPECT_FALSE (merw::isNoteHeld (p.getEngine().pitchEngine.heldNotes, 60));

    // A VST3 host sends no controller messages: stopping processing (reset) ends held notes.
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    p.processBlock (buffer, midi);
    ASSERT_TRUE (merw::isNoteHeld (p.getEngine().pitchEngine.heldNotes, 64));
    p.reset();
    // The buffer was emptied by the previous block, so no MIDI event can end the note here, only
    // the reset. The set is read after this block, which leaves open whether reset clears it at
    // once or at the next block.
    p.processBlock (buffer, midi);
    EXPECT_FALSE (merw::isNoteHeld (p.getEngine().pitchEngine.heldNotes, 64));
}

TEST (Processor, HostileAudioKeepsTheOutputFiniteForAnyBlockLength)
{
    MerrowProcessor p;
    setRaw (p, "satOn", 1.0f);
    setRaw (p, "inGain", 24.0f);
    p.prepareToPlay (48000.0, 512);

    // Besides NaN and both infinities, the list holds 1.0e-40, a denormal below the smallest
    // normal float of about 1.18e-38, and ordinary full-scale samples.
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e-40f, 1.0f, -1.0f, 0.5f };
    // -1 dB is a gain of about 0.891. The limiter ceiling is left at its default, which is the
    // same -1 dB.
    const float ceiling = merw::dbToGain (-1.0f);
    juce::MidiBuffer midi;
    int v = 0;
    // The lengths cover an empty block, blocks far shorter than the prepared 512, and 8192, which
    // is sixteen times as long.
    for (const int length : { 0, 1, 7, 1000, 8192, 512, 3 })
    {
        // The storage holds at least one sample even for length 0, so the empty block below still
        // refers to existing channels.
        juce::AudioBuffer<float> buffer (2, std::max (length, 1));
        // The counter v runs on across channels and blocks, so the channels usually differ: after
        // 1000 left samples the right channel starts six values further on, as 1000 = 142 * 7 + 6.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample (ch, i, values[(size_t) (v++ % 7)]);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, length);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "block " << length << " sample " << i;
                ASSERT_LE (std::abs (block.getSample (ch, i)), ceiling + 1e-6f);
            }
    }
    // The meter needs its own check, because a NaN or infinity held as the peak would stay there
    // after the output itself has recovered.
    const float peak = p.meterBlock.outputPeakHold.exchange (0.0f);
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LE (peak, ceiling + 1e-6f);
}

// Every stage and effect on, harmonies, MIDI, key learning and capture running, and
// bypass switched on and off: no allocation, free, lock or wait on the audio thread.
TEST (Processor, ProcessBlockAllocatesNothingAndTakesNoLock)
{
    MerrowProcessor p;
    for (const char* id : { "satOn", "limOn", "tuneOn", "phase", "harmOn", "hv1On", "hv2On", "hv3On", "hv4On",
                            "gateOn", "levelOn", "deessOn", "sculptOn", "eqOn", "compOn", "dblOn", "modOn", "dlyOn",
                            "revOn" })
        setRaw (p, id, 1.0f);
    setRaw (p, "lowCutSlope", 1.0f);
    p.prepareToPlay (48000.0, 512);
    p.assistantState = 1;
    p.learningKey = true;

    const auto x = merw::test::noise (2048, 5);
    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    // fill() also runs while the guard is counting. Reserving the space up front keeps the test's
    // own addEvent calls from allocating.
    midi.ensureSize (256);
    auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, x.data(), 2048);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 10);
    };
    fill();
    // Runs before the guard exists, so work done once in the first block is not counted. The 2048
    // samples are four times the prepared size, so sub-block splitting is covered too.
    p.processBlock (buffer, midi); // warm-up

    merw::test::AllocationGuard guard;
    for (int block = 0; block < 20; ++block)
    {
        fill();
        // Blocks 8 to 13 are bypassed, so both transitions, into bypass and back, fall within the
        // counted stretch with normal blocks on either side.
        if (block >= 8 && block < 14)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
    }
    // The counters are read before the expectations, since reporting a failure can allocate and
    // lock by itself.
    const auto allocations = guard.allocations(), deallocations = guard.deallocations();
    const auto locks = guard.locks(), waits = guard.waits();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_EQ (waits, 0);
}

TEST (Processor, EditorQueuesDropWhenFull)
{
    MerrowProcessor p;
    switchEverythingOff (p);
    p.prepareToPlay (48000.0, 4096);
    const auto x = merw::test::noise (40000, 6);
    render (p, x, x, 4096);
    // Of the 40000 rendered samples 32767 fit, and the remaining 7233 are dropped because nobody
    // reads the queue meanwhile.
    EXPECT_EQ (p.analysisFifo.getNumReady(), 32767) << "the rest was dropped, nothing blocked";

    std::vector<float> drained (40000);
    EXPECT_EQ (p.analysisFifo.read (drained.data(), 40000), 32767);
    EXPECT_EQ (p.analysisFifo.getNumReady(), 0);

    std::vector<merw::PitchFrame> frames (4096);
    while (p.pitchFifo.read (frames.data(), 4096) > 0) {} // frames the render published

    merw::PitchFrame frame;
    int written = 0;
    for (int i = 0; i < 5000; ++i)
    {
        frame.time = i;
        // write returns the number of frames it stored, 1 while there is room and 0 when full. Of
        // 5000 frames 4095 are kept and the last 905 are lost: the newest are dropped, never the
        // oldest overwritten.
        written += p.pitchFifo.write (&frame, 1);
    }
    EXPECT_EQ (written, 4095);
    ASSERT_EQ (p.pitchFifo.read (frames.data(), 4095), 4095);
    EXPECT_EQ (frames.front().time, 0);
    EXPECT_EQ (frames[4094].time, 4094) << "kept in order";
}

TEST (Processor, MetersHoldPeaksUntilTheEditorTakesThem)
{
    MerrowProcessor p;
    switchEverythingOff (p);
    p.prepareToPlay (48000.0, 512);
    std::vector<float> loud (512, 0.0f), quiet (512, 0.0f);
    // A single sample in the first block is the whole peak. The silent block after it must not
    // lower the held value.
    loud[100] = 0.8f;
    render (p, loud, loud, 512);
    render (p, quiet, quiet, 512);
    // Reading by exchange also clears the hold, so the silent block that follows has to leave it
    // at zero.
    EXPECT_FLOAT_EQ (p.meterBlock.inputPeakHold.exchange (0.0f), 0.8f);
    render (p, quiet, quiet, 512);
    EXPECT_EQ (p.meterBlock.inputPeakHold.load(), 0.0f);
}

TEST (Processor, StateKeepsParametersOrderAndName)
{
    MerrowProcessor a;
    setRaw (a, "inGain", 7.3f);
    setRaw (a, "satMode", 3.0f);
    a.setChainOrder ({ 6, 5, 4, 3, 2, 1, 0 });
    juce::MemoryBlock chunk;
    a.getStateInformation (chunk);

    MerrowProcessor b;
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("inGain")->load(), 7.3f);
    EXPECT_EQ (b.parameters.getRawParameterValue ("satMode")->load(), 3.0f);
    EXPECT_EQ (b.getChainOrder(), (merw::ChainOrder { 6, 5, 4, 3, 2, 1, 0 }));

    // Garbage changes nothing.
    const char garbage[] = "not a chunk at all";
    // The 19 bytes, terminating zero included, are more than the 9 bytes that frame a chunk, so
    // length alone does not rule them out.
    b.setStateInformation (garbage, (int) sizeof garbage);
    b.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("inGain")->load(), 7.3f);
}
