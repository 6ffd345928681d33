// The main panel's behaviour: every control on its parameter, the header's
// actions and texts, dimming, and what the 16 ms tick does.

#include "EditorTestSupport.h"

#include <cmath>
#include <map>

namespace merw::test
{
namespace
{

// Adds helpers to the shared fixture for driving and reading the panel. The tests below advance
// time by calling refresh themselves instead of waiting for a timer, so counts such as 480 status
// ticks or 50 glow ticks can be checked exactly. A control is usually worked through its onClick
// or a synchronous notification, so its effect can be checked on the next line. What is shown from
// the processor's state needs a refresh first.
class MainPanelTest : public MainPanelFixture
{
protected:
    // Runs n ticks back to back. At 16 ms each, the 480 ticks of a status message stand for 7.68
    // seconds, but the test does not wait for them.
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            panel->refresh();
    }

    // Finds a tile by its key and returns a reference into the strip's list, so the result must
    // not be kept across a change to that list.
    const ChainTile& tile (const char* key)
    {
        for (const auto& t : panel->getChainStrip().getTiles())
            if (t.key == key)
                return t;
        // A function that returns a value cannot use a fatal assertion, so an unknown key is
        // recorded as a failure and the first tile stands in for it. That needs a strip with at
        // least one tile.
        ADD_FAILURE() << "no tile " << key;
        return panel->getChainStrip().getTiles().front();
    }

    // The factory programs and the user presets listed in the box, and its section headings.
    struct MenuContents
    {
        // Item ID and text, in menu order. Factory programs have IDs from 1 and user files from
        // 1000, so the ID tells the two kinds apart.
        std::vector<std::pair<int, juce::String>> items;
        std::vector<juce::String> headings;
    };
    MenuContents menuContents()
    {
        MenuContents contents;
        // Reads the box's menu itself, because headings have no item ID and cannot be reached
        // through the box's item list.
        for (juce::PopupMenu::MenuItemIterator it (*panel->getPresetBox().getRootMenu()); it.next();)
        {
            // Headings are sorted out first. Of the rest, an entry with ID 0, such as a separator,
            // cannot be chosen and is dropped.
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                contents.headings.push_back (item.text);
            else if (item.itemID != 0)
                contents.items.emplace_back (item.itemID, item.text);
        }
        return contents;
    }

};

//==============================================================================
// The controls each group (section or voice strip) must hold, by kind, in child order.
struct ExpectedGroup
{
    // Null for a group without an on/off switch; the comparison then expects an empty list of
    // power buttons.
    const char* power;
    std::vector<std::pair<const char*, const char*>> knobs; // parameter ID, label
    std::vector<const char*> choices;
    std::vector<const char*> pills;
};

// Builds the table that the walk over the panel is compared with. The keys are section titles,
// plus "Voice 1" to "Voice 4" for the strips. The order of groups does not matter, but within a
// group each list must match in order as well as content.
std::map<juce::String, ExpectedGroup> expectedGroups()
{
    std::map<juce::String, ExpectedGroup> groups {
        { "Input", { nullptr, { { "inGain", "Gain" }, { "lowCut", "Low Cut" } }, {}, { "phase", "lowCutSlope" } } },
        { "Output",
          { nullptr, { { "outGain", "Gain" }, { "outWidth", "Width" }, { "outMix", "Dry/Wet" }, { "limCeiling", "Ceiling" } }, {}, { "limOn" } } },
        { "Gate / Breath",
          { "gateOn",
            { { "gateThreshold", "Threshold" }, { "gateRange", "Range" }, { "gateAttack", "Attack" }, { "gateRelease", "Release" },
              { "gateHold", "Hold" }, { "breath", "Breath" }, { "breathSens", "Br. Sens" } },
            {},
            {} } },
        { "Auto Level", { "levelOn", { { "levelTarget", "Target" }, { "levelRange", "Range" }, { "levelSpeed", "Speed" } }, {}, {} } },
        { "De-Esser",
          { "deessOn", { { "deessFreq", "Freq" }, { "deessThreshold", "Threshold" }, { "deessRange", "Range" } }, { "deessMode" }, { "deessListen" } } },
        { "Sculpt", { "sculptOn", { { "sculptAmount", "Amount" }, { "sculptSpeed", "Speed" }, { "sculptTilt", "Tilt" } }, { "sculptStyle" }, {} } },
        { "Compressor",
          { "compOn",
            { { "compThreshold", "Threshold" }, { "compRatio", "Ratio" }, { "compAttack", "Attack" }, { "compRelease", "Release" },
              { "compMakeup", "Makeup" }, { "compMix", "Mix" } },
            { "compMode" },
            {} } },
        { "Saturation", { "satOn", { { "satDrive", "Drive" }, { "satTone", "Tone" }, { "satMix", "Mix" } }, { "satMode" }, {} } },
        { "Tune",
          { "tuneOn",
            { { "tuneSpeed", "Speed" }, { "tuneTolerance", "Tolerance" }, { "tuneAmount", "Amount" }, { "transpose", "Transpose" },
              { "formant", "Formant" } },
            { "tuneKey", "tuneScale", "tuneTarget" },
            {} } },
        { "Harmonies", { "harmOn", { { "harmHumanize", "Humanize" }, { "harmLevel", "Level" } }, { "harmMode" }, {} } },
        { "Doubler",
          { "dblOn",
            { { "dblAmount", "Amount" }, { "dblDetune", "Detune" }, { "dblDelay", "Delay" }, { "dblWidth", "Width" }, { "dblDrift", "Humanize" } },
            {},
            {} } },
        { "Modulation",
          { "modOn", { { "modRate", "Rate" }, { "modDepth", "Depth" }, { "modFeedback", "Feedback" }, { "modMix", "Mix" } }, { "modMode" }, {} } },
        { "Delay",
          { "dlyOn",
            { { "dlyTime", "Time" }, { "dlyFeedback", "Feedback" }, { "dlyHp", "Low Cut" }, { "dlyLp", "High Cut" }, { "dlyDuck", "Duck" },
              { "dlyWidth", "Width" }, { "dlyMix", "Level" } },
            { "dlyMode", "dlySync" },
            {} } },
        { "Reverb",
          { "revOn",
            { { "revDecay", "Decay" }, { "revPredelay", "Pre-Delay" }, { "revSize", "Size" }, { "revDamp", "Damping" },
              { "revLowCut", "Low Cut" }, { "revDuck", "Duck" }, { "revWidth", "Width" }, { "revMix", "Level" } },
            { "revType" },
            {} } },
    };
    static const char* eqIds[5][3] = { { "eq1Freq", "eq1Gain", "eq1Q" }, { "eq2Freq", "eq2Gain", "eq2Q" }, { "eq3Freq", "eq3Gain", "eq3Q" },
                                       { "eq4Freq", "eq4Gain", "eq4Q" }, { "eq5Freq", "eq5Gain", "eq5Q" } };
    ExpectedGroup eq { "eqOn", {}, {}, {} };
    // Lays the bands out one after another as frequency, gain and Q, giving 15 knobs. Bands 0 and
    // 4 show "Slope" on the third knob although its parameter ID still ends in Q, so label and ID
    // are checked separately.
    for (int band = 0; band < 5; ++band)
    {
        eq.knobs.emplace_back (eqIds[band][0], "Freq");
        eq.knobs.emplace_back (eqIds[band][1], "Gain");
        eq.knobs.emplace_back (eqIds[band][2], band == 0 || band == 4 ? "Slope" : "Q");
    }
    groups["EQ"] = eq;
    static const char* voiceIds[4][5] = { { "hv1On", "hv1Interval", "hv1Level", "hv1Pan", "hv1Formant" },
                                          { "hv2On", "hv2Interval", "hv2Level", "hv2Pan", "hv2Formant" },
                                          { "hv3On", "hv3Interval", "hv3Level", "hv3Pan", "hv3Formant" },
                                          { "hv4On", "hv4Interval", "hv4Level", "hv4Pan", "hv4Formant" } };
    // Strips count from 0 but are named from 1: index 0 becomes "Voice 1" and uses the hv1
    // parameters.
    for (int v = 0; v < 4; ++v)
        groups["Voice " + juce::String (v + 1)] = { voiceIds[v][0],
                                                    { { voiceIds[v][1], "Interval" }, { voiceIds[v][2], "Level" },
                                                      { voiceIds[v][3], "Pan" }, { voiceIds[v][4], "Formant" } },
                                                    {},
                                                    {} };
    return groups;
}

// What the walk found: per group, the parameter each control drives, by kind.
struct FoundGroup
{
    // The lists hold std::string, so they compare by content and not by pointer. An entry of "?"
    // marks a control that did not move exactly one parameter. The power list is a vector too, so
    // a missing or doubled switch shows up.
    std::vector<std::string> power, knobs, knobLabels, choices, pills;
};

} // namespace

//==============================================================================
// Each control is moved through its widget and must move exactly the parameter the
// layout names; then the parameter is moved and the widget must follow.
TEST_F (MainPanelTest, EveryControlDrivesItsParameterBothWays)
{
    auto& params = processor.getParameters();
    std::vector<float> before;
    // Stores the normalised values in the processor's parameter order. moved relies on that order,
    // as it pairs old and new values by index.
    auto snapshot = [&]
    {
        before.clear();
        for (auto* p : params)
            before.push_back (p->getValue());
    };
    // The one parameter that moved since the snapshot; empty when none or several did.
    auto moved = [&]() -> juce::RangedAudioParameter*
    {
        // The scan does not stop at the first change, because a control that moves a second
        // parameter as well must count as wrong. Differences up to 1e-6 of the normalised range
        // are ignored.
        juce::RangedAudioParameter* found = nullptr;
        for (int i = 0; i < params.size(); ++i)
            if (std::abs (params[i]->getValue() - before[(size_t) i]) > 1.0e-6f)
            {
                if (found != nullptr)
                    return nullptr;
                found = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            }
        return found;
    };

    std::map<juce::String, FoundGroup> found;
    // Tests the controls below one component and files them under a name. The skip test lets a
    // section leave out parts that are visited under a name of their own.
    auto visitGroup = [&] (const juce::String& name, juce::Component& group, const std::function<bool (juce::Component&)>& skip)
    {
        // Looking up the name creates the entry even if no control follows, so a group without
        // controls still counts when the number of groups is compared.
        auto& f = found[name];
        forEachDescendant (group, [&] (juce::Component& c)
        {
            if (skip (c))
                return;
            // Taken anew for each control, because the controls before it have left their
            // parameters changed.
            snapshot();
            if (auto* knob = dynamic_cast<Knob*> (&c))
            {
                auto& s = knob->slider;
                // Jumps to the far side of the range: from 0.3 to 0.8, or from 0.6 to 0.2. The
                // move is at least 0.3 of the travel, so a knob that already sits near one target
                // still changes clearly.
                const double proportion = s.valueToProportionOfLength (s.getValue()) < 0.5 ? 0.8 : 0.2;
                s.setValue (s.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
                auto* p = moved();
                // Recording "?" instead of nothing keeps the later entries in their places, so the
                // failed comparison points at the control that is wrong.
                f.knobs.push_back (p != nullptr ? p->paramID.toStdString() : "?");
                f.knobLabels.push_back (knob->getLabel().toStdString());
                // With no parameter identified there is nothing to send back. The return leaves
                // this one control, and the walk goes on.
                if (p == nullptr)
                    return;
                // Now the other way round. A parameter at 0.8 goes to 0.35 and one at 0.2 goes to
                // 0.65, so a slider that stays where it was cannot pass.
                p->setValueNotifyingHost (p->getValue() < 0.5f ? 0.65f : 0.35f);
                // The tolerance grows with the value: about 0.0001 near zero, but about 0.1 at
                // 1000, where a float conversion loses more.
                EXPECT_NEAR (s.getValue(), p->convertFrom0to1 (p->getValue()), 1.0e-4 * (1.0 + std::abs (s.getValue())))
                    << p->paramID << " does not reach its knob";
            }
            else if (auto* choice = dynamic_cast<Choice*> (&c))
            {
                auto& box = choice->box;
                // With a single item the step below would select the same one again and move
                // nothing. The assertion leaves just this call of the lambda, not the whole test.
                ASSERT_GT (box.getNumItems(), 1) << name;
                // Steps to the next item and wraps at the end: in a box of four, index 3 goes to
                // 0.
                box.setSelectedItemIndex ((box.getSelectedItemIndex() + 1) % box.getNumItems(), juce::sendNotificationSync);
                auto* p = moved();
                f.choices.push_back (p != nullptr ? p->paramID.toStdString() : "?");
                if (p == nullptr)
                    return;
                // One step further, sent from the parameter's side. The item index is taken as the
                // parameter's plain value and converted to the normalised value the host call
                // needs. In a box of two this returns to the first choice.
                const int index = (box.getSelectedItemIndex() + 1) % box.getNumItems();
                p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
                EXPECT_EQ (box.getSelectedItemIndex(), index) << p->paramID << " does not reach its box";
            }
            else if (auto* button = dynamic_cast<juce::Button*> (&c);
                     button != nullptr && (dynamic_cast<PowerButton*> (button) != nullptr || dynamic_cast<ParamPill*> (button) != nullptr))
            {
                // Power buttons and pills are tested alike and differ just in the list they go to.
                // Other kinds of button do not get this far.
                button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);
                auto* p = moved();
                auto& list = dynamic_cast<PowerButton*> (button) != nullptr ? f.power : f.pills;
                list.push_back (p != nullptr ? p->paramID.toStdString() : "?");
                if (p == nullptr)
                    return;
                // Sends the opposite of what the click left: a switch turned on at 1.0 goes back
                // to 0.0, and the button must follow.
                p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
                EXPECT_EQ (button->getToggleState(), p->getValue() > 0.5f) << p->paramID << " does not reach its button";
            }
        });
    };

    for (auto* s : descendantsOfType<Section> (*panel))
    {
        // Leaves out each voice strip and everything inside it. Without this, the strips' knobs
        // would be filed under the section around them and again under the strip.
        visitGroup (s->getTitle(), *s, [] (juce::Component& c)
                    { return c.findParentComponentOfClass<VoiceStrip>() != nullptr || dynamic_cast<VoiceStrip*> (&c) != nullptr; });
        for (auto* strip : descendantsOfType<VoiceStrip> (*s))
            visitGroup ("Voice " + juce::String (strip->getVoiceIndex() + 1), *strip, [] (juce::Component&) { return false; });
    }

    const auto expected = expectedGroups();
    // The loop below looks up expected names and would not notice a group too many, so the totals
    // are compared first. The table holds 19: 14 written out, the EQ and four voices.
    EXPECT_EQ (found.size(), expected.size());
    for (const auto& [name, e] : expected)
    {
        SCOPED_TRACE (name.toStdString());
        // Checked before the lookup by name, which would otherwise add an empty group for a
        // missing one.
        ASSERT_EQ (found.count (name), 1u);
        const auto& f = found[name];
        // Splits the pairs into two lists, so that a wrong label and a wrong parameter are
        // reported separately.
        std::vector<std::string> knobIds, knobLabels;
        for (const auto& [id, label] : e.knobs)
        {
            knobIds.push_back (id);
            knobLabels.push_back (label);
        }
        EXPECT_EQ (f.knobs, knobIds);
        EXPECT_EQ (f.knobLabels, knobLabels);
        EXPECT_EQ (f.choices, std::vector<std::string> (e.choices.begin(), e.choices.end()));
        EXPECT_EQ (f.pills, std::vector<std::string> (e.pills.begin(), e.pills.end()));
        EXPECT_EQ (f.power, e.power != nullptr ? std::vector<std::string> { e.power } : std::vector<std::string> {});
    }
}

//==============================================================================
TEST_F (MainPanelTest, PresetBoxListsProgramsThenSortedUserFiles)
{
    auto contents = menuContents();
    // The heading for user presets appears once there is a user file; at this point none has been
    // written.
    EXPECT_TRUE (contents.headings.empty());
    // Program i has item ID i + 1, since a combo box keeps ID 0 for "nothing selected".
    ASSERT_EQ ((int) contents.items.size(), processor.getNumPrograms());
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        EXPECT_EQ (contents.items[(size_t) i], std::make_pair (i + 1, processor.getProgramName (i)));
    EXPECT_EQ (panel->getPresetBox().getText(), processor.getPresetName());

    // Written out of order, with one name that has a dot of its own and one file of another type.
    // Just the last extension is cut off, so "beta.v2.merw" must appear as "beta.v2".
    for (const char* name : { "zed.merw", "Alpha.merw", "beta.v2.merw", "notes.txt" })
        ASSERT_TRUE (presetDir.getChildFile (name).replaceWithText ("x"));
    // A preset in a subfolder must stay out of the list.
    ASSERT_TRUE (presetDir.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (presetDir.getChildFile ("sub/inner.merw").replaceWithText ("x"));
    panel->rebuildPresetMenu();
    contents = menuContents();
    EXPECT_EQ (contents.headings, std::vector<juce::String> { "User presets" });
    const int programs = processor.getNumPrograms();
    // Five files lie in the folder and below it; three of them qualify.
    ASSERT_EQ ((int) contents.items.size(), programs + 3);
    // User IDs follow the sorted order from 1000, not the order in which the files were written.
    EXPECT_EQ (contents.items[(size_t) programs], std::make_pair (1000, juce::String ("Alpha")));
    EXPECT_EQ (contents.items[(size_t) programs + 1], std::make_pair (1001, juce::String ("beta.v2")));
    EXPECT_EQ (contents.items[(size_t) programs + 2], std::make_pair (1002, juce::String ("zed")));
}

TEST_F (MainPanelTest, PresetBoxListsAtMost256UserFiles)
{
    // The zero padding makes the order by name the same as the order by number, so it is known
    // which files fall beyond the limit.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (presetDir.getChildFile (juce::String::formatted ("p%03d.merw", i)).replaceWithText ("x"));
    panel->rebuildPresetMenu();
    const auto contents = menuContents();
    ASSERT_EQ ((int) contents.items.size(), processor.getNumPrograms() + 256);
    // The kept files are p000 to p255, and the last has ID 1000 + 255 = 1255. The files p256 to
    // p299 are left out.
    EXPECT_EQ (contents.items.back(), std::make_pair (1255, juce::String ("p255")));
}

TEST_F (MainPanelTest, PresetBoxAppliesProgramsAndUserFiles)
{
    auto& box = panel->getPresetBox();
    // Item 3 is the third program, which has index 2.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_EQ (processor.getPresetName(), processor.getProgramName (2));

    // Two presets that differ clearly in one parameter, so its value shows which was loaded. By
    // name "Loud Take" sorts first and gets ID 1000; "Quiet Take" gets 1001.
    setRaw ("inGain", 7.0f);
    ASSERT_TRUE (processor.saveUserPreset ("Loud Take"));
    setRaw ("inGain", -4.0f);
    ASSERT_TRUE (processor.saveUserPreset ("Quiet Take"));
    panel->rebuildPresetMenu();

    // Moves the gain away from both stored values, so that 7 can come from nothing but the loaded
    // file.
    setRaw ("inGain", 0.0f);
    box.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("inGain"), 7.0f, 0.05f);
    EXPECT_EQ (processor.getPresetName(), "Loud Take");
    // A loaded user file belongs to no factory program, which the processor reports as -1.
    EXPECT_EQ (processor.getCurrentProgram(), -1);
    box.setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("inGain"), -4.0f, 0.05f);

    // A user file that vanished after the menu was built changes nothing.
    presetDir.getChildFile ("Loud Take.merw").deleteFile();
    // The menu has not been rebuilt, so the ID still stands for the deleted file. The box was on
    // 1001, which makes this a real change of selection that reaches the handler.
    box.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_NEAR (raw ("inGain"), -4.0f, 0.05f);
}

TEST_F (MainPanelTest, PresetBoxFollowsThePresetName)
{
    processor.setPresetName ("Night Take");
    // The box takes over the name on the tick, so a change made in the processor shows without a
    // menu rebuild.
    panel->refresh();
    EXPECT_EQ (panel->getPresetBox().getText(), "Night Take");
}

TEST_F (MainPanelTest, SaveDialogSavesOrReportsFailure)
{
    struct Case
    {
        const char* typed;
        int result;
        const char* status;       // nullptr: no message
        const char* listed;       // the item the menu gains, or nullptr
    };
    // Result 1 confirms the dialog and 0 cancels it. A name of nothing but spaces is refused with
    // a message, while cancelling stays silent.
    const Case cases[] = {
        { "My Take", 1, "Saved preset \"My Take\"", "My Take" },
        { "   ", 1, "Could not save the preset", nullptr },
        { "Dropped", 0, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Starts a message and lets it run out, so that each case begins with a count of 0.
        // Otherwise the silent case could see the message left by the one before.
        panel->showStatus ({});
        panel->refresh();
        ticks (480);
        ASSERT_EQ (panel->getStatusTicks(), 0);

        panel->getSaveButton().onClick();
        auto* dialog = panel->getSaveDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_NE (dialog->getTextEditor ("name"), nullptr);
        // Compared with the processor and not with a fixed text, since a saved preset in an
        // earlier case may have changed the current name.
        EXPECT_EQ (dialog->getTextEditorContents ("name"), processor.getPresetName());
        dialog->getTextEditor ("name")->setText (c.typed);
        // Only closes the dialog with a result. The callback that acts on it is delivered through
        // the message queue, so the checks have to wait until the messages are pumped.
        dialog->exitModalState (c.result);
        pumpMessages();
        EXPECT_EQ (panel->getSaveDialog(), nullptr);

        if (c.status != nullptr)
        {
            EXPECT_EQ (panel->getStatusText(), c.status);
            // No tick has run since the message was set, so the full count is still there.
            EXPECT_EQ (panel->getStatusTicks(), 480);
        }
        else
        {
            EXPECT_EQ (panel->getStatusTicks(), 0);
        }
        // The test does not rebuild the menu here, so a new item shows that saving did. Requiring
        // an ID from 1000 keeps a factory program of the same name from counting.
        bool listed = false;
        for (const auto& [id, text] : menuContents().items)
            listed = listed || (id >= 1000 && c.listed != nullptr && text == c.listed);
        EXPECT_EQ (listed, c.listed != nullptr);
    }
    // For a null listed the search above looks for no name, so the cancelled save is checked on
    // disk instead.
    EXPECT_FALSE (presetDir.getChildFile ("Dropped.merw").exists());
}

TEST_F (MainPanelTest, ModeButtonsSetTheModeAsOneGesture)
{
    GestureCounter gestures;
    processor.addListener (&gestures);

    // The buttons do not flip themselves when clicked. Their state is derived from the mode
    // parameter on the tick, which keeps the two opposite to each other and in step with changes
    // from the host.
    EXPECT_FALSE (panel->getMixingButton().getClickingTogglesState());
    EXPECT_FALSE (panel->getTrackingButton().getClickingTogglesState());
    panel->getTrackingButton().onClick();
    // The parameter has moved before any tick; the refresh that follows is needed just for the
    // buttons' look.
    EXPECT_EQ (raw ("mode"), 1.0f);
    panel->refresh();
    EXPECT_TRUE (panel->getTrackingButton().getToggleState());
    EXPECT_FALSE (panel->getMixingButton().getToggleState());
    panel->getMixingButton().onClick();
    EXPECT_EQ (raw ("mode"), 0.0f);
    panel->refresh();
    EXPECT_FALSE (panel->getTrackingButton().getToggleState());
    EXPECT_TRUE (panel->getMixingButton().getToggleState());
    // Two clicks make two gestures, each begun and ended once, so a host that records automation
    // sees each click as one complete edit.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    // The counter lives on the stack and must be detached before it goes away. The checks above
    // are non-fatal, so this line is reached even when one of them fails.
    processor.removeListener (&gestures);
}

TEST_F (MainPanelTest, InfoLineShowsModeLatencyAndRate)
{
    // At 48 kHz, 960 samples are 960 / 48000 = 20.0 ms.
    processor.setLatencySamples (960);
    panel->refresh();
    EXPECT_EQ (panel->getInfoText(), "Mixing    Latency 20.0 ms    48.0 kHz");
    setRaw ("mode", 1.0f);
    // 117 / 48000 is 2.4375 ms, shown with one decimal as 2.4.
    processor.setLatencySamples (117);
    panel->refresh();
    EXPECT_EQ (panel->getInfoText(), "Tracking    Latency 2.4 ms    48.0 kHz");
}

TEST_F (MainPanelTest, StatusShowsFor480Ticks)
{
    panel->showStatus ("Key: A minor");
    EXPECT_EQ (panel->getStatusText(), "Key: A minor");
    // One tick before the end, to pin the exact length: 480 - 479 leaves 1.
    ticks (479);
    EXPECT_EQ (panel->getStatusTicks(), 1);
    ticks (1);
    EXPECT_EQ (panel->getStatusTicks(), 0);
    // One tick more, to show that the count stops at 0 and does not go negative.
    ticks (1);
    EXPECT_EQ (panel->getStatusTicks(), 0);
}

TEST_F (MainPanelTest, AssistCyclesThroughListeningAndReports)
{
    auto& assist = panel->getAssistButton();
    panel->refresh();
    EXPECT_EQ (assist.getButtonText(), "ASSIST");
    EXPECT_FALSE (assist.getToggleState());

    // The click changes the processor's state at once; the button's text waits for the next tick.
    assist.onClick();
    EXPECT_EQ (processor.assistantState.load(), 1);
    panel->refresh();
    EXPECT_EQ (assist.getButtonText(), "LISTENING 0s");
    // Written straight into the processor in place of real recording. The seconds are cut and not
    // rounded, so 12.7 shows as 12.
    processor.captureSeconds = 12.7;
    panel->refresh();
    EXPECT_EQ (assist.getButtonText(), "LISTENING 12s");

    // 28 ticks on, 12 off, in every 40.
    int on = 0;
    bool previous = assist.getToggleState();
    int changes = 0;
    // Two full cycles of 40 ticks: 2 x 28 = 56 ticks lit, and two changes per cycle make 4. Whole
    // cycles give the same sums wherever in the blink the loop starts.
    for (int i = 0; i < 80; ++i)
    {
        panel->refresh();
        on += assist.getToggleState() ? 1 : 0;
        changes += assist.getToggleState() != previous ? 1 : 0;
        previous = assist.getToggleState();
    }
    EXPECT_EQ (on, 56);
    EXPECT_EQ (changes, 4);

    // Nothing was sung: nothing heard, nothing changed.
    assist.onClick();
    // The 12.7 seconds were only a number set by the test. No audio was captured, so the second
    // click has nothing to analyse and says so.
    EXPECT_EQ (panel->getStatusText(), "Assistant: no vocal heard, nothing changed");
    EXPECT_EQ (panel->getStatusTicks(), 480);
    panel->refresh();
    EXPECT_EQ (assist.getButtonText(), "ASSIST");
    EXPECT_FALSE (assist.getToggleState());
    // Lets the report run out, so that the message is seen to end after the button has returned to
    // rest.
    ticks (480);
    EXPECT_EQ (panel->getStatusTicks(), 0);
}

TEST_F (MainPanelTest, LearnKeyCyclesThroughListeningAndReports)
{
    auto& learn = panel->getLearnKeyButton();
    panel->refresh();
    EXPECT_EQ (learn.getButtonText(), "LEARN KEY");

    learn.onClick();
    // Listening is switched on by the click itself, before any tick.
    EXPECT_TRUE (processor.learningKey.load());
    int on = 0;
    // Exactly one blink cycle, 28 ticks lit and 12 dark. Unlike the assistant's button, the text
    // stays without a count of seconds.
    for (int i = 0; i < 40; ++i)
    {
        panel->refresh();
        EXPECT_EQ (learn.getButtonText(), "LISTENING");
        on += learn.getToggleState() ? 1 : 0;
    }
    EXPECT_EQ (on, 28);

    learn.onClick();
    EXPECT_FALSE (processor.learningKey.load());
    // Nothing was sung, and the wording of the report is left open here: it must exist and be
    // shown for the full time.
    EXPECT_TRUE (panel->getStatusText().isNotEmpty());
    EXPECT_EQ (panel->getStatusTicks(), 480);
    panel->refresh();
    EXPECT_EQ (learn.getButtonText(), "LEARN KEY");
    EXPECT_FALSE (learn.getToggleState());
}

//==============================================================================
TEST_F (MainPanelTest, SwitchedOffSectionsDim)
{
    // Collects the alpha of the knobs, boxes and strips that are direct children, in child order.
    // What lies inside a strip is left out, as the strip dims as a whole. A half comes back as
    // 127/255 or 128/255, about 0.498 or 0.502; rounding to two places makes both compare equal to
    // 0.5.
    auto alphas = [] (juce::Component& group)
    {
        std::vector<float> a;
        for (auto* child : group.getChildren())
            if (dynamic_cast<Knob*> (child) != nullptr || dynamic_cast<Choice*> (child) != nullptr
                || dynamic_cast<VoiceStrip*> (child) != nullptr)
                a.push_back (std::round (child->getAlpha() * 100.0f) / 100.0f); // stored as 8 bits
        return a;
    };

    setRaw ("gateOn", 0.0f);
    // The switch dims the five gate knobs. The last two, breath and its sensitivity, stay bright
    // because breath control works with the gate off.
    EXPECT_EQ (alphas (section ("m0")), (std::vector<float> { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f }));
    setRaw ("gateOn", 1.0f);
    EXPECT_EQ (alphas (section ("m0")), std::vector<float> (7, 1.0f));

    // One section from each of several kinds: with a box, with a box and pill, with voice strips,
    // and from the effects. Each is switched off and on again, so that dimming is seen to be
    // undone.
    for (const auto& [key, enable] : { std::pair { "m2", "deessOn" }, { "m5", "compOn" }, { "harm", "harmOn" }, { "reverb", "revOn" } })
    {
        SCOPED_TRACE (key);
        setRaw (enable, 0.0f);
        for (float a : alphas (section (key)))
            EXPECT_EQ (a, 0.5f);
        setRaw (enable, 1.0f);
        for (float a : alphas (section (key)))
            EXPECT_EQ (a, 1.0f);
    }
    // Pills keep their alpha.
    setRaw ("deessOn", 0.0f);
    for (auto* pill : descendantsOfType<ParamPill> (section ("m2")))
        EXPECT_EQ (pill->getAlpha(), 1.0f);
    // The harmonies are on again at this point, while the de-esser is still off; its switch must
    // not reach another section.
    for (auto* strip : descendantsOfType<VoiceStrip> (section ("harm")))
        EXPECT_EQ (strip->getAlpha(), 1.0f);
    // Input and output have no switch and never dim.
    for (float a : alphas (section ("input")))
        EXPECT_EQ (a, 1.0f);
}

TEST_F (MainPanelTest, DelayTimeKnobOnlyForFreeTime)
{
    auto* time = panel->getDelayTimeKnob();
    ASSERT_NE (time, nullptr);
    // The panel's own pointer must name the first knob of the section, the one labelled "Time" in
    // the layout.
    EXPECT_EQ (time, descendantsOfType<Knob> (section ("delay")).front());

    struct Case
    {
        float sync, on;
        bool enabled;
        float alpha;
    };
    // Sync 0 means free time, where the knob dims to 0.5 with the section. Any of the synced
    // settings tried here disables it at 0.4, whether the delay is on or off: the two dimmings are
    // not multiplied.
    for (const auto& c : { Case { 0.0f, 1.0f, true, 1.0f }, Case { 0.0f, 0.0f, true, 0.5f }, Case { 1.0f, 1.0f, false, 0.4f },
                           Case { 5.0f, 0.0f, false, 0.4f } })
    {
        setRaw ("dlySync", c.sync);
        setRaw ("dlyOn", c.on);
        panel->refresh();
        EXPECT_EQ (time->isEnabled(), c.enabled) << "sync " << c.sync << ", on " << c.on;
        // One step of an 8-bit alpha is allowed, as 0.5 x 255 = 127.5 cannot be stored exactly.
        EXPECT_NEAR (time->getAlpha(), c.alpha, 1.0f / 255.0f) << "sync " << c.sync << ", on " << c.on;
    }
}

TEST_F (MainPanelTest, ClickedTileShowsItsPageAndFades)
{
    auto& strip = panel->getChainStrip();
    // Calling an empty std::function would throw, so the test stops here if the panel has not
    // connected the strip.
    ASSERT_TRUE (strip.onTileClicked);
    const auto& reverbTile = tile ("reverb");
    strip.onTileClicked (reverbTile.page, reverbTile);
    EXPECT_EQ (panel->getPage(), 2);
    auto& reverb = section ("reverb");
    panel->refresh();
    // The glow starts at 1 and loses 0.02 per tick. After 1 tick it is 0.98, after 25 it is 0.5
    // and after 49 about 0.02.
    EXPECT_NEAR (reverb.highlight, 0.98f, 1.0e-4f);
    ticks (24);
    EXPECT_NEAR (reverb.highlight, 0.5f, 1.0e-3f);
    ticks (24);
    EXPECT_GT (reverb.highlight, 0.0f);
    ticks (1);
    // Compared exactly and not nearly: no remainder from the repeated float steps may be left
    // over.
    EXPECT_EQ (reverb.highlight, 0.0f) << "gone after 50 ticks";

    // A second click elsewhere stops the first glow at once.
    const auto& eqTile = tile ("m4");
    strip.onTileClicked (eqTile.page, eqTile);
    EXPECT_EQ (panel->getPage(), 0);
    // After ten ticks the glow is near 0.8, clearly still lit, so the drop to 0 below can come
    // from nothing but the click.
    ticks (10);
    EXPECT_GT (section ("m4").highlight, 0.7f);
    strip.onTileClicked (reverbTile.page, reverbTile);
    // No tick runs between the click and this check, so the click itself must clear the old glow.
    EXPECT_EQ (section ("m4").highlight, 0.0f);
}

TEST_F (MainPanelTest, TickDrainsPitchFramesUnlessFrozen)
{
    auto push = [this] (int n, int64_t start)
    {
        for (int i = 0; i < n; ++i)
        {
            PitchFrame frame;
            frame.time = start + 256 * i;
            frame.voiced = true;
            frame.sungNote = 60.0f;
            processor.pitchFifo.write (&frame, 1);
        }
    };
    push (10, 1000);
    panel->refresh();
    EXPECT_EQ (processor.pitchFifo.getNumReady(), 0);
    EXPECT_EQ (panel->getPitchDisplay().getFrameCount(), 10);
    // The last of ten frames has index 9, so its time is 1000 + 2304 = 3304.
    EXPECT_EQ (panel->getPitchDisplay().getLatestTime(), 1000 + 256 * 9);

    auto& freeze = panel->getFreezeButton();
    EXPECT_TRUE (freeze.getClickingTogglesState());
    freeze.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (panel->getPitchDisplay().frozen);
    push (5, 100000);
    panel->refresh();
    // While frozen the queue is still emptied and the frames are thrown away. If they were left in
    // place the queue would fill up, and old pitch would appear on release.
    EXPECT_EQ (processor.pitchFifo.getNumReady(), 0);
    EXPECT_EQ (panel->getPitchDisplay().getFrameCount(), 10);

    freeze.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (panel->getPitchDisplay().frozen);
    push (1, 200000);
    panel->refresh();
    // 10 shown before plus 1 new. The five that arrived during the freeze do not come back.
    EXPECT_EQ (panel->getPitchDisplay().getFrameCount(), 11);
}

TEST_F (MainPanelTest, TickTakesThePeakHolds)
{
    // The tick takes each held peak and leaves 0 behind, so the next tick sees the highest level
    // since this one and not an old maximum.
    processor.meterBlock.inputPeakHold = 0.5f;
    processor.meterBlock.outputPeakHold = 0.25f;
    panel->refresh();
    EXPECT_EQ (processor.meterBlock.inputPeakHold.load(), 0.0f);
    EXPECT_EQ (processor.meterBlock.outputPeakHold.load(), 0.0f);
}

TEST_F (MainPanelTest, ComponentTooltips)
{
    EXPECT_EQ (panel->getPresetBox().getTooltip(), "Factory and user presets");
    EXPECT_EQ (panel->getFreezeButton().getTooltip(), "Freeze the pitch display");
    EXPECT_TRUE (panel->getPitchDisplay().getTooltip().startsWith ("Pitch over time on the scale"));
    // Picked by position, so this depends on the layout: index 5 in the gate section is the breath
    // knob, and index 4 in the delay section is the ducking knob.
    EXPECT_EQ (descendantsOfType<Knob> (section ("m0"))[5]->slider.getTooltip(),
               "Breath control: lowers breaths between phrases by this amount (works even with the gate off)");
    EXPECT_EQ (descendantsOfType<Knob> (section ("delay"))[4]->slider.getTooltip(),
               "Ducking: lowers the echoes while the vocal sings, so they bloom in the gaps");
    // A knob without a tooltip of the panel keeps its own.
    EXPECT_TRUE (descendantsOfType<Knob> (section ("delay"))[1]->slider.getTooltip().endsWith ("(double-click to reset)"));
    EXPECT_EQ (panel->getLearnKeyButton().getTooltip(), "Detect the key: press, sing for a few seconds, press again");
}

} // namespace merw::test
