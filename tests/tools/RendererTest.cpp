// The render loop seen from inside a plug-in: what the play head reports and
// which MIDI events arrive in which block, through a probe processor that
// records its calls, and through the linked ZQ-Merrow processor.

#include "MerrowProcessor.h"
#include "Renderer.h"

#include <gtest/gtest.h>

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

class RendererTest : public ::testing::Test
{
protected:
    // Renders silence of the given length through the processor.
    void render (juce::AudioProcessor& processor, int length, const RenderSettings& settings, double fs = 48000.0)
    {
        RenderInput input;
        input.useSamples (std::vector<float> ((size_t) length, 0.0f), fs);
        Renderer renderer;
        ASSERT_TRUE (renderer.prepare (processor, input, settings).wasOk());
        ASSERT_TRUE (renderer.run (processor, input, nullptr).wasOk());
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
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

} // namespace
} // namespace merw::test
