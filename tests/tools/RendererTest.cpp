// The render loop seen from inside a plug-in: what the play head reports and
// which MIDI events arrive in which block, through a probe processor that
// records its calls, and through the linked ZQ-Merrow processor.

#include "pitch/HeldNotes.h"
#include "plugin/MerrowProcessor.h"
#include "Renderer.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

namespace merw::test
{
namespace
{

// Records the play head's position and the MIDI events of every block.
class ProbeProcessor : public juce::AudioProcessor
{
public:
    struct Block
    {
        juce::int64 start = 0;          // samples processed before this block
        int numSamples = 0;
        bool hasPosition = false;
        juce::int64 timeInSamples = -1;
        double seconds = -1.0;
        double bpm = 0.0;
        double ppq = -1.0;
        bool playing = false;
    };

    struct Event
    {
        juce::int64 sample = 0;         // absolute: block start plus offset
        juce::MidiMessage message;
    };

    ProbeProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        Block block;
        block.start = processed;
        block.numSamples = buffer.getNumSamples();
        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                block.hasPosition = true;
                block.timeInSamples = position->getTimeInSamples().orFallback (-1);
                block.seconds = position->getTimeInSeconds().orFallback (-1.0);
                block.bpm = position->getBpm().orFallback (0.0);
                block.ppq = position->getPpqPosition().orFallback (-1.0);
                block.playing = position->getIsPlaying();
            }
        }
        blocks.push_back (block);
        for (const auto event : midi)
            events.push_back ({ processed + event.samplePosition, event.getMessage() });
        processed += buffer.getNumSamples();
    }

    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double, int) override { processed = 0; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::vector<Block> blocks;
    std::vector<Event> events;
    juce::int64 processed = 0;
};

juce::MidiMessage at (double ticks, const juce::MidiMessage& message)
{
    return message.withTimeStamp (ticks);
}

class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("merrow-renderer-test-" + juce::String (getpid()), "", false);
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }

    void TearDown() override { dir.deleteRecursively(); }

    // Renders silence of the given length through the processor.
    void render (juce::AudioProcessor& processor, int length, const RenderSettings& settings, double fs = 48000.0,
                 const MidiFileInput* midi = nullptr)
    {
        RenderInput input;
        input.useSamples (std::vector<float> ((size_t) length, 0.0f), fs);
        Renderer renderer;
        renderer.midiInput = midi;
        ASSERT_TRUE (renderer.prepare (processor, input, settings).wasOk());
        ASSERT_TRUE (renderer.run (processor, input, nullptr).wasOk());
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::File dir;
};

//==============================================================================
// The transport plays from the start at the chosen tempo and moves on by
// exactly each block, including a short last block.
TEST_F (RendererTest, PlayHeadPlaysFromTheStartAtTheChosenTempo)
{
    for (const double bpm : { 120.0, 93.5 })
    {
        SCOPED_TRACE (bpm);
        ProbeProcessor probe;
        RenderSettings settings;
        settings.blockSize = 300;
        settings.bpm = bpm;
        settings.compensate = false;
        const double fs = 44100.0;
        render (probe, 2000, settings, fs);

        ASSERT_EQ (probe.blocks.size(), 7u);
        EXPECT_EQ (probe.blocks.back().numSamples, 200);
        for (const auto& block : probe.blocks)
        {
            ASSERT_TRUE (block.hasPosition);
            EXPECT_TRUE (block.playing);
            EXPECT_EQ (block.bpm, bpm);
            EXPECT_EQ (block.timeInSamples, block.start);
            EXPECT_NEAR (block.seconds, (double) block.start / fs, 1.0e-12);
            EXPECT_NEAR (block.ppq, (double) block.start / fs * bpm / 60.0, 1.0e-9);
        }
    }
}

// The linked processor takes its delay tempo from the play head.
TEST_F (RendererTest, ProcessorTakesTheTempoFromThePlayHead)
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<MerrowProcessor*> (plugin.get());
    ASSERT_NE (processor, nullptr);

    RenderSettings settings;
    settings.bpm = 87.0;
    render (*processor, 4800, settings);
    EXPECT_EQ (processor->getEngine().getSettings().hostBpm, 87.0);
}

//==============================================================================
// Events of all tracks arrive merged, at the sample their tick time gives
// through the tempo map, in whichever block holds that sample; meta events
// stay out, and at one sample a note-off from a later track goes before a
// note-on from an earlier one.
TEST_F (RendererTest, MidiEventsArriveAtTheirSamplesThroughTheTempoMap)
{
    // 480 ticks per quarter note: 120 BPM for the first two beats (1 s), then 60 BPM.
    const auto file = dir.getChildFile ("tempo.mid");
    ASSERT_TRUE (writeMidiFile (file, {
        { at (0, juce::MidiMessage::tempoMetaEvent (500000)), at (960, juce::MidiMessage::tempoMetaEvent (1000000)) },
        { at (0, juce::MidiMessage::textMetaEvent (3, "lead")),
          at (480, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)),      // 0.5 s
          at (1440, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90)) },    // 2.0 s
        { at (960, juce::MidiMessage::noteOn (2, 64, (juce::uint8) 80)),       // 1.0 s
          at (1200, juce::MidiMessage::noteOff (2, 64)),                        // 1.5 s
          at (1440, juce::MidiMessage::noteOff (2, 60)),                        // 2.0 s
          at (1560, juce::MidiMessage::allNotesOff (2)),                        // 2.25 s
          at (1700, juce::MidiMessage::noteOn (2, 72, (juce::uint8) 80)) },     // 2.54 s: after the end
    }));

    const double fs = 48000.0;
    MidiFileInput midi;
    ASSERT_TRUE (midi.openFile (file, fs).wasOk());
    EXPECT_EQ (midi.getNumEvents(), 7);
    EXPECT_EQ (midi.getNumNotes(), 4);

    for (const int block : { 256, 1000, 48000 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        ProbeProcessor probe;
        RenderSettings settings;
        settings.blockSize = block;
        settings.compensate = false;
        render (probe, (int) (2.5 * fs), settings, fs, &midi);

        const std::vector<std::pair<juce::int64, juce::MidiMessage>> expected {
            { 24000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
            { 48000, juce::MidiMessage::noteOn (2, 64, (juce::uint8) 80) },
            { 72000, juce::MidiMessage::noteOff (2, 64) },
            { 96000, juce::MidiMessage::noteOff (2, 60) },
            { 96000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
            { 108000, juce::MidiMessage::allNotesOff (2) },
        };
        ASSERT_EQ (probe.events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (probe.events[i].sample, expected[i].first) << "event " << i;
            EXPECT_EQ (probe.events[i].message.getDescription(), expected[i].second.getDescription()) << "event " << i;
        }
    }
}

// A file timed in SMPTE frames (25 fps, 40 ticks a frame: one tick per ms) needs no tempo.
TEST_F (RendererTest, MidiFileInSmpteTimeIsPlacedByMilliseconds)
{
    juce::MidiFile smpte;
    smpte.setSmpteTimeFormat (25, 40);
    juce::MidiMessageSequence track;
    track.addEvent (at (250, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100)));
    track.addEvent (at (400, juce::MidiMessage::noteOff (1, 67)));
    smpte.addTrack (track);
    const auto file = dir.getChildFile ("smpte.mid");
    {
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (smpte.writeTo (stream));
    }

    MidiFileInput midi;
    ASSERT_TRUE (midi.openFile (file, 44100.0).wasOk());
    ProbeProcessor probe;
    RenderSettings settings;
    settings.compensate = false;
    render (probe, 44100, settings, 44100.0, &midi);
    ASSERT_EQ (probe.events.size(), 2u);
    EXPECT_EQ (probe.events[0].sample, 11025);
    EXPECT_EQ (probe.events[1].sample, 17640);
}

// The notes reach the linked processor's held-note set: a released note is
// gone, a note without a note-off stays held, and a note after the end of the
// render never arrives.
TEST_F (RendererTest, MidiNotesReachTheProcessorsHeldNotes)
{
    const auto file = dir.getChildFile ("notes.mid");
    ASSERT_TRUE (writeMidiFile (file, {
        { at (48, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100)),
          at (96, juce::MidiMessage::noteOff (1, 64)),
          at (96, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100)),
          at (960, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100)) },
    }));

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* processor = dynamic_cast<MerrowProcessor*> (plugin.get());
    ASSERT_NE (processor, nullptr);

    MidiFileInput midi;
    ASSERT_TRUE (midi.openFile (file, 48000.0).wasOk());
    RenderSettings settings;
    settings.compensate = false;
    render (*processor, 24000, settings, 48000.0, &midi);

    const auto& held = processor->getEngine().pitchEngine.heldNotes;
    EXPECT_TRUE (isNoteHeld (held, 57));
    EXPECT_FALSE (isNoteHeld (held, 64));
    EXPECT_FALSE (isNoteHeld (held, 69));
}

// Broken files fail with a message naming the file and the fault.
TEST_F (RendererTest, BrokenMidiFilesAreRefused)
{
    const auto good = dir.getChildFile ("good.mid");
    ASSERT_TRUE (writeMidiFile (good, { { at (0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)) },
                                        { at (0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100)) } }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));

    const auto truncated = dir.getChildFile ("truncated.mid");
    truncated.replaceWithData (bytes.getData(), bytes.getSize() - 6);
    const auto notMidi = dir.getChildFile ("text.mid");
    notMidi.replaceWithText ("MThd is not enough");
    const auto empty = dir.getChildFile ("empty.mid");
    ASSERT_TRUE (empty.create().wasOk());

    const std::vector<std::pair<juce::File, std::string>> cases {
        { dir.getChildFile ("missing.mid"), "does not exist" },
        { dir, "is a folder" },
        { truncated, "not a valid standard MIDI file" },
        { notMidi, "not a valid standard MIDI file" },
        { empty, "not a valid standard MIDI file" },
    };
    for (const auto& [file, message] : cases)
    {
        MidiFileInput midi;
        const auto result = midi.openFile (file, 48000.0);
        EXPECT_TRUE (result.failed()) << file.getFileName();
        EXPECT_NE (result.getErrorMessage().toStdString().find (message), std::string::npos) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (file.getFullPathName())) << result.getErrorMessage();
    }
}

} // namespace
} // namespace merw::test
