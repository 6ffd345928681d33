#pragma once

// Helpers of the editor-level tests: delivering pending messages, walking the
// component tree, a prepared processor with its own preset folder.

#include "editor/MainPanel.h"
#include "editor/MerrowEditor.h"
#include "plugin/MerrowProcessor.h"
#include "support/JuceMessagePump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace merw::test
{

// Delivers the messages already posted (async updates, modal callbacks).
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Every component below root, depth first, in child order.
inline void forEachDescendant (juce::Component& root, const std::function<void (juce::Component&)>& visit)
{
    for (auto* child : root.getChildren())
    {
        visit (*child);
        forEachDescendant (*child, visit);
    }
}

template <typename Type>
std::vector<Type*> descendantsOfType (juce::Component& root)
{
    std::vector<Type*> found;
    forEachDescendant (root, [&found] (juce::Component& c)
                       {
                           if (auto* typed = dynamic_cast<Type*> (&c))
                               found.push_back (typed);
                       });
    return found;
}

// A processor prepared at 48 kHz whose user presets live in a fresh folder.
class PreparedProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        presetDir = juce::File::createTempFile ("merrow-editor-presets");
        ASSERT_TRUE (presetDir.createDirectory());
        processor.setPresetFolderOverride (presetDir);
        processor.prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        processor.releaseResources();
        presetDir.deleteRecursively();
    }

    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void setRaw (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::File presetDir;
    MerrowProcessor processor;
};

// A main panel with the editor's look and feel over a prepared processor.
class MainPanelFixture : public PreparedProcessorTest
{
protected:
    void SetUp() override
    {
        PreparedProcessorTest::SetUp();
        panel = std::make_unique<MainPanel> (processor);
        panel->setLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        panel->setLookAndFeel (nullptr);
        panel.reset();
        PreparedProcessorTest::TearDown();
    }

    Section& section (const char* key) { return *panel->sectionForKey (key); }

    MerrowLookAndFeel lookAndFeel;
    std::unique_ptr<MainPanel> panel;
};

// Counts host gestures, to see a change arrive as one begin/end pair.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int begins = 0, ends = 0;
};

} // namespace merw::test
