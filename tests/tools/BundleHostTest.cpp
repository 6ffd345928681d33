// The VST3 bundle as a host loads it through JUCE's VST3 hosting: the bus layouts
// hosts ask for, the audio that comes out of each, and the parameter list hosts see.

#include "PluginHost.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
struct LoadedBundle
{
    LoadedBundle()
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        const auto bundle = merw::findDefaultBundle();
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, bundle.getFullPathName());
        if (types.isEmpty())
            return;
        juce::String error;
        instance = format->createInstanceFromDescription (*types[0], 48000.0, 512, error);
    }

    ~LoadedBundle()
    {
        instance.reset();
        format.reset();
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

double rmsOf (const juce::AudioBuffer<float>& b, int channel, int from)
{
    return b.getRMSLevel (channel, from, b.getNumSamples() - from);
}
} // namespace

// Hosts ask for mono to stereo on a mono track and stereo to stereo on a stereo one.
// Mono to stereo is refused, so the host joins the mono track to the stereo input with
// a silent right channel: both sides carry the vocal, centred. A stereo input stays stereo.
TEST (BundleHost, MonoAndStereoTracksGiveProcessedAudioOnBothSides)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        const char* name;
        juce::AudioChannelSet input;
        bool rightSilent;
    };
    for (const auto& c : { Case { "mono track", mono, true }, Case { "stereo track", stereo, false } })
    {
        SCOPED_TRACE (c.name);
        LoadedBundle loaded;
        ASSERT_NE (loaded.instance, nullptr) << "the bundle did not load";
        auto& plugin = *loaded.instance;

        juce::AudioProcessor::BusesLayout asked;
        asked.inputBuses.add (c.input);
        asked.outputBuses.add (stereo);
        const bool accepted = plugin.setBusesLayout (asked);
        EXPECT_EQ (accepted, c.input == stereo);
        ASSERT_EQ (plugin.getTotalNumInputChannels(), 2);
        ASSERT_EQ (plugin.getTotalNumOutputChannels(), 2);

        plugin.prepareToPlay (48000.0, 512);
        const int n = 48000;
        const auto left = merw::test::noise (n, 21, 0.3f);
        const auto right = c.rightSilent ? std::vector<float> ((size_t) n, 0.0f) : merw::test::noise (n, 22, 0.3f);
        juce::AudioBuffer<float> out (2, n);
        out.copyFrom (0, 0, left.data(), n);
        out.copyFrom (1, 0, right.data(), n);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += 512)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, std::min (512, n - pos));
            plugin.processBlock (block, midi);
        }
        plugin.releaseResources();

        const int settled = plugin.getLatencySamples() + 4800;
        const double l = rmsOf (out, 0, settled), r = rmsOf (out, 1, settled);
        EXPECT_GT (l, 0.01);
        EXPECT_GT (r, 0.01);
        EXPECT_NEAR (merw::test::toDb (l), merw::test::toDb (r), 1.0);
        if (c.rightSilent)
        {
            out.addFrom (0, 0, out, 1, 0, n, -1.0f);
            EXPECT_EQ (out.getMagnitude (0, settled, n - settled), 0.0f) << "centred: left equals right";
        }
    }
}

// Hosts list the plug-in's own parameters, its bypass and its program switch; no
// emulated MIDI-controller parameters flood their automation lists.
TEST (BundleHost, HostsSeeOnlyThePluginsOwnParameters)
{
    LoadedBundle loaded;
    ASSERT_NE (loaded.instance, nullptr) << "the bundle did not load";
    EXPECT_EQ (loaded.instance->getParameters().size(), 127 + 2);
    EXPECT_EQ (loaded.instance->getNumPrograms(), 14);
}
