// Parameter controls against the real parameter tree: binding in both directions,
// reset gestures, missing parameters, layout rules and the section's frame.
#include "editor/Controls.h"
#include "editor/MerrowLookAndFeel.h"
#include "plugin/MerrowProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace merw
{
namespace
{
// A processor for its parameter tree, set and read in parameter units as a host would.
struct Plugin
{
    // The host-facing setter takes a normalised value, so the parameter's own range converts
    // first. The ASSERT leaves only this helper when the ID is unknown, so the calling test runs
    // on after the failure.
    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the tree's atomic in parameter units. There is no null check, so the ID must name an
    // existing parameter.
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    MerrowProcessor processor;
    // Refers into processor, so it has to stay declared after it: members are initialised in order
    // of declaration.
    juce::AudioProcessorValueTreeState& tree = processor.parameters;
};

// Builds a left-button event at the component's centre, so the component needs its bounds first.
// Mouse-down point and current point are the same and the dragged flag is false, which makes it a
// click and not a drag.
juce::MouseEvent clickOn (juce::Component& component, juce::ModifierKeys modifiers, int clicks)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // withFlags adds the left button to the modifiers passed in, so an alt-click keeps its alt
    // key.
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now,
             clicks, false };
}

// Brightest channel sum in a small square around a point.
int brightestAround (const juce::Image& image, int cx, int cy)
{
    // The sum runs from 0 for black to 765 for white, over a square of 5 by 5 pixels.
    int best = 0;
    for (int y = cy - 2; y <= cy + 2; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            best = juce::jmax (best, (int) p.getRed() + p.getGreen() + p.getBlue());
        }
    return best;
}
} // namespace

// Host changes reach the widget; widget changes reach the parameter.
TEST (Controls, FollowTheirParameterBothWays)
{
    Plugin plugin;
    struct Case
    {
        const char* id;
        std::function<std::unique_ptr<juce::Component> (juce::AudioProcessorValueTreeState&)> make;
        std::function<float (juce::Component&)> shown;         // the widget's value in parameter units
        std::function<void (juce::Component&, float)> move; // as the user would
        // The two values differ in each row, so the second check cannot pass on what the host step
        // left behind.
        float fromHost, fromWidget;
    };
    // Maps the toggle to 1 or 0, the same units as the on/off and two-choice parameters, so that
    // one float comparison serves all the rows.
    const auto buttonShown = [] (juce::Button& b) { return b.getToggleState() ? 1.0f : 0.0f; };
    // The synchronous notification runs the button's listeners before the call returns, so the
    // parameter can be read on the next line without a message loop.
    const auto buttonMove = [] (juce::Button& b, float v) { b.setToggleState (v > 0.5f, juce::sendNotificationSync); };

    // Each row casts the base component back to the type its own make built, unchecked, so the two
    // must be changed together. A combo box keeps ID 0 for no selection, so choice indices are
    // shifted by one: value 2 shows as ID 3, and moving to 4 selects ID 5.
    const Case cases[] {
        { "gateThreshold",
          [] (auto& tree) { return std::make_unique<Knob> (tree, "gateThreshold", "Threshold", Palette::orange, false); },
          [] (auto& c) { return (float) static_cast<Knob&> (c).slider.getValue(); },
          [] (auto& c, float v) { static_cast<Knob&> (c).slider.setValue (v, juce::sendNotificationSync); },
          -30.0f, -20.0f },
        { "compMode",
          [] (auto& tree) { return std::make_unique<Choice> (tree, "compMode", ""); },
          [] (auto& c) { return (float) static_cast<Choice&> (c).box.getSelectedId() - 1.0f; },
          [] (auto& c, float v) { static_cast<Choice&> (c).box.setSelectedId ((int) v + 1, juce::sendNotificationSync); },
          2.0f, 4.0f },
        { "limOn",
          [] (auto& tree) { return std::make_unique<ParamPill> (tree, "limOn", "LIMIT", Palette::red); },
          [=] (auto& c) { return buttonShown (static_cast<ParamPill&> (c)); },
          [=] (auto& c, float v) { buttonMove (static_cast<ParamPill&> (c), v); },
          0.0f, 1.0f },
        { "lowCutSlope", // two choices: on is the second
          [] (auto& tree) { return std::make_unique<ParamPill> (tree, "lowCutSlope", "24dB", Palette::orange); },
          [=] (auto& c) { return buttonShown (static_cast<ParamPill&> (c)); },
          [=] (auto& c, float v) { buttonMove (static_cast<ParamPill&> (c), v); },
          1.0f, 0.0f },
        { "gateOn",
          [] (auto& tree) { return std::make_unique<Section> ("Gate / Breath", &tree, "gateOn", Palette::teal); },
          [=] (auto& c) { return buttonShown (*static_cast<Section&> (c).powerButton); },
          [=] (auto& c, float v) { buttonMove (*static_cast<Section&> (c).powerButton, v); },
          1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The control exists before the host change, so this tests a live update and not just the
        // value picked up at construction. No messages are pumped, so the widget must follow
        // within the set call.
        auto control = c.make (plugin.tree);
        plugin.set (c.id, c.fromHost);
        EXPECT_FLOAT_EQ (c.shown (*control), c.fromHost) << c.id;
        c.move (*control, c.fromWidget);
        EXPECT_FLOAT_EQ (plugin.raw (c.id), c.fromWidget) << c.id;
    }
}

TEST (Knob, ResetsToDefaultOnDoubleClickAndAltClick)
{
    Plugin plugin;
    Knob knob (plugin.tree, "gateThreshold", "Threshold", Palette::orange, false);
    knob.setBounds (0, 0, 80, 110);
    const float defaultDb = -55.0f;
    // The tooltip carries the parameter's full name, while the label passed to the constructor is
    // only "Threshold".
    EXPECT_EQ (knob.slider.getTooltip(), "Gate Threshold  (double-click to reset)");

    // The handlers are called directly, without a window. The alt-click needs both press and
    // release, and the double-click carries a click count of 2.
    const std::pair<const char*, std::function<void()>> gestures[] {
        { "double-click", [&] { knob.slider.mouseDoubleClick (clickOn (knob.slider, {}, 2)); } },
        { "alt-click", [&] {
             const auto alt = clickOn (knob.slider, juce::ModifierKeys::altModifier, 1);
             knob.slider.mouseDown (alt);
             knob.slider.mouseUp (alt);
         } },
    };
    for (const auto& [name, gesture] : gestures)
    {
        // Moves away from the default before each gesture. Otherwise the second gesture would
        // start at -55 dB, where the first one left it, and pass without doing anything.
        plugin.set ("gateThreshold", -12.0f);
        ASSERT_FLOAT_EQ (plugin.raw ("gateThreshold"), -12.0f);
        gesture();
        // The default may round on its way through the normalised range, so it is compared with a
        // tolerance.
        EXPECT_NEAR (plugin.raw ("gateThreshold"), defaultDb, 1.0e-4f) << name;
        EXPECT_NEAR (knob.slider.getValue(), defaultDb, 1.0e-4) << name;
    }
}

// An unknown ID gives a working but unattached control.
TEST (Controls, MissingParameterLeavesThemUnattached)
{
    Plugin plugin;
    // Declared before the controls, so it is destroyed after them.
    MerrowLookAndFeel lookAndFeel;
    Knob knob (plugin.tree, "noSuchParameter", "Ghost", Palette::teal, false);
    Choice choice (plugin.tree, "noSuchParameter", "Ghost");
    ParamPill pill (plugin.tree, "noSuchParameter", "GHOST", Palette::teal);
    // An ID that is given but not found still yields a power button, unlike an empty ID, which
    // yields none.
    Section section ("Ghost", &plugin.tree, "noSuchParameter", Palette::teal);

    EXPECT_EQ (knob.attachment, nullptr);
    EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
    EXPECT_TRUE (knob.slider.getTooltip().isEmpty());
    EXPECT_EQ (choice.attachment, nullptr);
    EXPECT_EQ (choice.box.getNumItems(), 0);
    EXPECT_EQ (pill.attachment, nullptr);
    ASSERT_NE (section.powerButton, nullptr);

    // With no attachment the state lives in the button alone, and it must still toggle.
    pill.setToggleState (true, juce::sendNotificationSync);
    section.powerButton->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (pill.getToggleState());
    EXPECT_TRUE (section.powerButton->getToggleState());

    for (juce::Component* c : std::initializer_list<juce::Component*> { &knob, &choice, &pill, &section })
    {
        // The size comes first, because a snapshot of an empty component is not a valid image.
        c->setBounds (0, 0, 90, 120);
        c->setLookAndFeel (&lookAndFeel);
        EXPECT_TRUE (c->createComponentSnapshot (c->getLocalBounds()).isValid());
        c->setLookAndFeel (nullptr);
    }
}

// Each step of 0.5 from 10.5 down to 8.5 is taken only when the text does not fit.
TEST (Knob, LabelShrinksInHalfUnitSteps)
{
    const juce::String text = "BR. SENSITIVITY";
    const float heights[] { 10.5f, 10.0f, 9.5f, 9.0f, 8.5f };
    for (float height : heights)
    {
        // Measures the exact width the text needs at this step. Only the 10.5 step has the extra
        // 0.02 kerning, so the first shrink drops the kerning along with half a unit of height.
        const float width = boldFont (height, height == 10.5f ? 0.02f : 0.0f).getStringWidthFloat (text);
        EXPECT_FLOAT_EQ (Knob::labelFont (text, width).getHeight(), height) << "fits at " << height;
        // 8.5 is the smallest step, so there is no next height to fall to.
        if (height > 8.5f)
        {
            EXPECT_FLOAT_EQ (Knob::labelFont (text, width - 0.01f).getHeight(), height - 0.5f) << "just misses " << height;
        }
    }
    // Text that fits at no step still gets the 8.5 font, here with only 5 units of room.
    EXPECT_FLOAT_EQ (Knob::labelFont (text, 5.0f).getHeight(), 8.5f);
    EXPECT_FLOAT_EQ (Knob::labelFont (text, 500.0f).getExtraKerningFactor(), 0.02f);
    EXPECT_FLOAT_EQ (Knob::labelFont (text, 5.0f).getExtraKerningFactor(), 0.0f);
}

TEST (Knob, SliderSquareBetweenLabelAndValue)
{
    Plugin plugin;
    struct Case
    {
        int w, h;
        juce::Rectangle<int> slider;
    };
    // The side is the smallest of the width less 8, the height less 39 (15 above, 24 below) and
    // 64, never below 0. For 64 x 100 that is min (56, 61, 64) = 56, centred in the 61 units
    // between the bands: y = 15 + 2 = 17.
    const Case cases[] {
        { 64, 100, { 4, 17, 56, 56 } },  // width-limited
        { 200, 200, { 68, 63, 64, 64 } }, // capped at 64
        { 90, 60, { 34, 15, 21, 21 } },   // height-limited
        { 8, 100, { 4, 45, 0, 0 } },      // the 8-unit side margin leaves nothing
        { 7, 100, { 3, 45, 0, 0 } },
        { 60, 20, { 30, 15, 0, 0 } },     // no room between the bands
    };
    // One knob goes through all the sizes, so its layout must not depend on the size it had
    // before.
    Knob knob (plugin.tree, "gateRange", "Range", Palette::teal, false);
    for (const auto& c : cases)
    {
        knob.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.w << " x " << c.h;
    }
}

TEST (Choice, BoxHeightAndItems)
{
    Plugin plugin;
    struct Case
    {
        const char* label;
        int h;
        juce::Rectangle<int> box;
    };
    // The box is centred in what the label leaves: at height 50 that is 35 units, so y = 15 + 5 =
    // 20. At height 12 the label band takes everything and the box has no height.
    const Case cases[] {
        { "", 30, { 0, 3, 100, 24 } },     // the whole height, at most 24
        { "", 10, { 0, 0, 100, 10 } },
        { "Key", 50, { 0, 20, 100, 24 } }, // below a 15-unit label band
        { "Key", 12, { 0, 12, 100, 0 } },
    };
    for (const auto& c : cases)
    {
        Choice choice (plugin.tree, "harmMode", c.label);
        choice.setBounds (0, 0, 100, c.h);
        EXPECT_EQ (choice.box.getBounds(), c.box) << "'" << c.label << "' at " << c.h;
    }

    // Items come from the parameter's choices and the tooltip from its name, not from the label
    // "Mode". Item indices start at 0 and IDs at 1.
    Choice mode (plugin.tree, "harmMode", "Mode");
    ASSERT_EQ (mode.box.getNumItems(), 3);
    EXPECT_EQ (mode.box.getItemText (2), "MIDI Chord");
    EXPECT_EQ (mode.box.getItemId (0), 1);
    EXPECT_EQ (mode.box.getTooltip(), "Harmony Mode");
}

TEST (Section, PowerButtonAndTooltip)
{
    Plugin plugin;
    Section gate ("Gate / Breath", &plugin.tree, "gateOn", Palette::teal);
    Section input ("Input", &plugin.tree, "", Palette::teal);
    // A valid ID without a tree gives no button either.
    Section noTree ("Output", nullptr, "outOn", Palette::teal);

    ASSERT_NE (gate.powerButton, nullptr);
    EXPECT_EQ (gate.powerButton->getTooltip(), "Enable Gate");
    EXPECT_EQ (input.powerButton, nullptr);
    EXPECT_EQ (noTree.powerButton, nullptr);

    gate.setBounds (0, 0, 300, 200);
    // The 18-unit button ends 8 units from the right edge: 300 - 8 - 18 = 274. The content keeps 8
    // units at each side, 32 above and 4 below, so 284 x 164 remains.
    EXPECT_EQ (gate.powerButton->getBounds(), juce::Rectangle<int> (274, 5, 18, 18));
    EXPECT_EQ (gate.getContentArea(), juce::Rectangle<int> (8, 32, 284, 164));
    // Smaller than the margins: the content area keeps its origin but its size stops at 0 instead
    // of going negative.
    input.setBounds (0, 0, 10, 20);
    EXPECT_EQ (input.getContentArea(), juce::Rectangle<int> (8, 32, 0, 0));

    int calls = 0;
    gate.onEnableChanged = [&] { ++calls; };
    // A change from the host must reach the callback too, not only a click. The check asks for at
    // least one call and leaves the exact number open.
    plugin.set ("gateOn", 1.0f);
    EXPECT_TRUE (gate.powerButton->getToggleState());
    EXPECT_GE (calls, 1);
}

TEST (Section, ScrewsOnlyAbove150)
{
    Plugin plugin;
    // 150 is the last height without screws and 151 the first with them, so the pair pins the
    // strict comparison.
    for (const auto& [height, screws] : { std::pair { 150, false }, std::pair { 151, true } })
    {
        Section section ("Compressor", &plugin.tree, "compOn", Palette::red);
        section.setBounds (0, 0, 200, height);
        // The probes sit 8 units in from the bottom corners, hence 192 in a width of 200.
        // Comparing with the flag checks both that screws appear and that they stay away.
        const auto image = section.createComponentSnapshot (section.getLocalBounds());
        // The screw head's lit side is far brighter than the dark panel.
        EXPECT_EQ (brightestAround (image, 8, height - 8) > 200, screws) << "height " << height;
        EXPECT_EQ (brightestAround (image, 192, height - 8) > 200, screws) << "height " << height;
    }
}

} // namespace merw
