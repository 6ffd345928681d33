// Voice strips against the real parameter tree: per-voice binding, interval text in
// each harmony mode, dimming of a voice that is off, and the layout.
#include "editor/VoiceStrip.h"
#include "plugin/MerrowProcessor.h"

#include <gtest/gtest.h>

namespace merw
{
namespace
{
// A processor for its parameter tree, set in parameter units as a host would.
struct Plugin
{
    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    MerrowProcessor processor;
    juce::AudioProcessorValueTreeState& tree = processor.parameters;
};

juce::String shownText (Knob& knob)
{
    return knob.slider.getTextFromValue (knob.slider.getValue());
}
} // namespace

// Each strip drives its own voice's parameters.
TEST (VoiceStrip, EachStripBindsItsOwnVoice)
{
    Plugin plugin;
    for (int index = 0; index < 4; ++index)
    {
        VoiceStrip strip (plugin.tree, index);
        const auto prefix = "hv" + juce::String (index + 1);
        plugin.set (prefix + "Level", -10.0f - (float) index);
        plugin.set (prefix + "Pan", 20.0f + (float) index);
        plugin.set (prefix + "Formant", 3.0f + (float) index);
        plugin.set (prefix + "On", 1.0f);

        EXPECT_FLOAT_EQ ((float) strip.levelKnob.slider.getValue(), -10.0f - (float) index) << prefix;
        EXPECT_FLOAT_EQ ((float) strip.panKnob.slider.getValue(), 20.0f + (float) index) << prefix;
        EXPECT_FLOAT_EQ ((float) strip.formantKnob.slider.getValue(), 3.0f + (float) index) << prefix;
        EXPECT_TRUE (strip.powerButton.getToggleState()) << prefix;
        EXPECT_EQ (strip.powerButton.getTooltip(), "Enable voice " + juce::String (index + 1));

        strip.intervalKnob.slider.setValue (-5.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plugin.tree.getRawParameterValue (prefix + "Interval")->load(), -5.0f) << prefix;
    }
}

// The interval text follows the harmony mode, not the parameter's own signed number.
TEST (VoiceStrip, IntervalTextFollowsTheHarmonyMode)
{
    Plugin plugin;
    struct Case
    {
        float mode;
        float interval;
        const char* text;
    };
    const Case cases[] {
        { 0.0f, 2.0f, "+3rd" },   { 1.0f, 4.0f, "+4 st" },  { 2.0f, 5.0f, "MIDI" },   { 2.0f, 0.0f, "MIDI" },
        { 0.0f, 0.0f, "Unison" }, { 1.0f, 0.0f, "0 st" },   { 1.0f, -7.0f, "-7 st" },
    };

    VoiceStrip strip (plugin.tree, 1);
    for (const auto& c : cases)
    {
        plugin.set ("harmMode", c.mode);
        plugin.set ("hv2Interval", c.interval);
        EXPECT_EQ (shownText (strip.intervalKnob), c.text) << "mode " << c.mode << ", interval " << c.interval;
    }
    EXPECT_TRUE (strip.intervalKnob.slider.getTooltip().startsWith ("Harmony interval."));
}

// A voice that is off dims its knobs to 0.45 and its title to the dim text colour.
TEST (VoiceStrip, KnobsDimWhileTheVoiceIsOff)
{
    Plugin plugin;
    plugin.set ("hv3On", 0.0f);
    VoiceStrip strip (plugin.tree, 2);
    const Knob* knobs[] { &strip.intervalKnob, &strip.levelKnob, &strip.panKnob, &strip.formantKnob };

    for (const auto& [on, alpha] : { std::pair { false, 0.45f }, std::pair { true, 1.0f }, std::pair { false, 0.45f } })
    {
        if (on != strip.powerButton.getToggleState())
            plugin.set ("hv3On", on ? 1.0f : 0.0f);
        for (const auto* knob : knobs)
            EXPECT_NEAR (knob->getAlpha(), alpha, 1.0f / 255.0f) << knob->getLabel() << (on ? " on" : " off");
    }
}

TEST (VoiceStrip, LayoutPutsKnobsInATwoByTwoGrid)
{
    Plugin plugin;
    VoiceStrip strip (plugin.tree, 0);
    strip.setBounds (0, 0, 170, 300);
    EXPECT_EQ (strip.powerButton.getBounds(), juce::Rectangle<int> (6, 3, 18, 18));
    EXPECT_EQ (strip.intervalKnob.getBounds(), juce::Rectangle<int> (2, 24, 83, 138));
    EXPECT_EQ (strip.levelKnob.getBounds(), juce::Rectangle<int> (85, 24, 83, 138));
    EXPECT_EQ (strip.panKnob.getBounds(), juce::Rectangle<int> (2, 162, 83, 138));
    EXPECT_EQ (strip.formantKnob.getBounds(), juce::Rectangle<int> (85, 162, 83, 138));

    strip.setBounds (0, 0, 3, 10); // degenerate sizes clamp to zero, never negative
    EXPECT_EQ (strip.powerButton.getBounds(), juce::Rectangle<int> (6, 3, 0, 4));
}

} // namespace merw
