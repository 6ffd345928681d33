// The VST3 bundle as a host loads it through JUCE's VST3 hosting: the bus layouts
// hosts ask for, the audio that comes out of each, and the parameter list hosts see.

#include "PluginHost.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

// The VST3 SDK's interfaces, as JUCE's hosting includes them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>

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

// The program switch is flagged as a program change and, as the VST3 SDK asks of
// such a parameter, as a list; read from the edit controller as a VST3 host reads it.
TEST (BundleHost, ProgramParameterIsAList)
{
    using namespace Steinberg;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto library = merw::findDefaultBundle().getChildFile ("Contents/x86_64-linux/ZQ-Merrow.so");
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (moduleEntry (handle));

    IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        factory->getClassInfo (i, &info);
        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
            factory->createInstance (info.cid, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
    }
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);
    component->initialize (nullptr);
    controller->initialize (nullptr);
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    int programSwitches = 0;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
        {
            ++programSwitches;
            EXPECT_NE (info.flags & Vst::ParameterInfo::kIsList, 0) << "program change parameter " << info.id;
            EXPECT_EQ (info.stepCount, 13);
        }
    }
    EXPECT_EQ (programSwitches, 1);

    controllerPoint->disconnect (componentPoint);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    factory->release();
    moduleExit();
    dlclose (handle);
}
