/*
 * Builds the editor's panel, connects its controls to the processor and keeps the picture current.
 * The constructor creates the sections first, then fills them with knobs, choices and pills, and
 * only then attaches tooltips, callbacks and dimming, which look the controls up by index. After
 * that, clicks go straight to the processor or its parameters, while refresh polls the processor's
 * state on each tick and repaints what differs. The header background is drawn once into a cached
 * image, and paint adds the changing texts on top.
 */
#include "editor/MainPanel.h"

#include <algorithm>
#include <cmath>

namespace merw
{
namespace
{
// Shared by the tabs, so that switching one on switches the others off.
constexpr int tabRadioGroup = 77;
// At the meters' 16 ms per tick this is about 7.7 seconds.
constexpr int statusDurationTicks = 480;
constexpr int blinkPeriodTicks = 40;
// Lit for 28 of 40 ticks, about 450 ms out of 640.
constexpr int blinkOnTicks = 28;
// Menu ids below this are factory programs (index + 1), ids from here on are user preset slots.
// The ranges stay apart as long as there are fewer than 1000 programs.
constexpr int firstUserPresetId = 1000;
constexpr int maxUserPresets = 256;
constexpr float dimmedAlpha = 0.5f;
// Taken off once per tick, so a flash fades from 1 to 0 in 50 ticks, about 0.8 seconds.
constexpr float flashStep = 0.02f;

const juce::Rectangle<int> headerBand { 0, 0, designWidth, 46 };

bool isDimmable (juce::Component* child)
{
    // Pills and buttons are left out, so they keep full strength in a section that is switched
    // off.
    return dynamic_cast<Knob*> (child) != nullptr || dynamic_cast<Choice*> (child) != nullptr
           || dynamic_cast<VoiceStrip*> (child) != nullptr;
}

bool sectionIsOn (const Section& section)
{
    // A section without a power button cannot be switched off and counts as on.
    return section.powerButton == nullptr || section.powerButton->getToggleState();
}
} // namespace

//==============================================================================
MainPanel::MainPanel (MerrowProcessor& processorIn)
    : processor (&processorIn),
      parameters (&processorIn.parameters),
      chainStrip (processorIn),
      pitchDisplay (processorIn),
      eqDisplay (processorIn),
      notePanel (processorIn)
{
    // The order matters: the later steps use the sections, rows and choices by index or through
    // pointers that the earlier ones fill in. Tooltips, for instance, dereference knobs that
    // buildKnobRows makes, and setUpDimming runs its callbacks straight away.
    buildHeader();
    buildSections();
    buildKnobRows();
    buildEqSection();
    buildChoicesAndPills();
    buildVoiceStrips();
    setTooltips();
    wireHeader();
    wireSections();
    setUpDimming();

    selectEqBand (2);
    showPage (0);
    rebuildPresetMenu();
    // An opaque component must cover its whole area in paint; JUCE does not draw what lies behind
    // it.
    setOpaque (true);
    // This calls resized() at once, so it waits until the children exist.
    setSize (designWidth, designHeight);
}

MainPanel::~MainPanel()
{
    // The dialog is a window of its own: it goes with the editor, and its
    // pending callback then finds no panel.
    if (auto* dialog = saveDialog.getComponent())
        delete dialog;
    // The processor outlives the panel, so the flag would otherwise stay set with nobody looking
    // at the pitch.
    processor->livePitchShown = false;
}

//==============================================================================
Knob* MainPanel::addKnob (Section& section, const juce::String& parameterId, const juce::String& label, juce::Colour colour,
                          bool bipolar)
{
    auto knob = std::make_unique<Knob> (*parameters, parameterId, label, colour, bipolar);
    auto* plain = knob.get();
    section.addAndMakeVisible (plain);
    // ownedControls keeps the knob alive. The section holds it as a child without owning it, and
    // the returned pointer lasts as long as the entry in ownedControls.
    ownedControls.push_back (std::move (knob));
    return plain;
}

Choice* MainPanel::addChoice (Section& section, const juce::String& parameterId, const juce::String& label)
{
    auto choice = std::make_unique<Choice> (*parameters, parameterId, label);
    auto* plain = choice.get();
    section.addAndMakeVisible (plain);
    ownedControls.push_back (std::move (choice));
    return plain;
}

void MainPanel::buildHeader()
{
    for (auto* c : std::initializer_list<juce::Component*> { &presetBox, &saveButton, &mixingButton, &trackingButton,
                                                             &assistButton, &freezeButton, &chainStrip, &pitchDisplay,
                                                             &eqDisplay, &notePanel, &meters })
        addAndMakeVisible (c);

    // The button flips its own state before onClick runs, so the handler just reads the new state.
    freezeButton.setClickingTogglesState (true);

    const char* tabNames[] = { "CORRECTION", "TUNE & VOICES", "EFFECTS" };
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        tabs[i] = std::make_unique<PillButton> (tabNames[i], Palette::teal);
        tabs[i]->setClickingTogglesState (true);
        tabs[i]->setRadioGroupId (tabRadioGroup);
        // The index is captured by value, since the loop variable is gone by the time of a click.
        tabs[i]->onClick = [this, i] { showPage ((int) i); };
        addAndMakeVisible (*tabs[i]);
    }
}

void MainPanel::buildSections()
{
    struct SectionSpec
    {
        const char* title;
        juce::Colour accent;
        const char* enableId;
    };
    // Entry i describes sections[i], so the rows must stand in the order of SectionIndex. A row in
    // the wrong place would give a section another one's title, colour and switch.
    const SectionSpec specs[numSections] = {
        { "Input", Palette::teal, "" },
        { "Output", Palette::teal, "" },
        { "Gate / Breath", stageColour (stageGate), "gateOn" },
        { "Auto Level", stageColour (stageLevel), "levelOn" },
        { "De-Esser", stageColour (stageDeEsser), "deessOn" },
        { "Sculpt", stageColour (stageSculpt), "sculptOn" },
        { "EQ", stageColour (stageEq), "eqOn" },
        { "Compressor", stageColour (stageCompressor), "compOn" },
        { "Saturation", stageColour (stageSaturation), "satOn" },
        { "Tune", Palette::teal, "tuneOn" },
        { "Harmonies", Palette::violet, "harmOn" },
        { "Doubler", Palette::violet, "dblOn" },
        { "Modulation", Palette::blue, "modOn" },
        { "Delay", Palette::yellow, "dlyOn" },
        { "Reverb", Palette::teal, "revOn" },
    };
    for (size_t i = 0; i < sections.size(); ++i)
    {
        sections[i] = std::make_unique<Section> (specs[i].title, parameters, specs[i].enableId, specs[i].accent);
        // Sections are added hidden; the input and output sections are shown just below, whatever
        // the page.
        addChildComponent (*sections[i]);
    }
    sections[inputSection]->setVisible (true);
    sections[outputSection]->setVisible (true);

    // These keys match the key of a tile in the chain strip, so a click on a tile can find its
    // section. They are tied to the enum value, so the order of this list is free.
    const std::pair<const char*, SectionIndex> keys[] = {
        { "input", inputSection }, { "output", outputSection }, { "tune", tuneSection }, { "harm", harmSection },
        { "doubler", doublerSection }, { "mod", modSection }, { "delay", delaySection }, { "reverb", reverbSection },
        { "m0", gateSection }, { "m1", levelSection }, { "m2", deessSection }, { "m3", sculptSection },
        { "m4", eqSection }, { "m5", compSection }, { "m6", satSection },
    };
    for (const auto& [key, index] : keys)
        sectionsByKey[key] = sections[(size_t) index].get();
}

void MainPanel::buildKnobRows()
{
    struct KnobSpec
    {
        const char* id;
        const char* label;
        juce::Colour colour;
        bool bipolar;
    };
    struct RowSpec
    {
        KnobRow row;
        SectionIndex section;
        std::vector<KnobSpec> knobs;
    };
    const auto teal = Palette::teal, orange = Palette::orange, red = Palette::red, violet = Palette::violet,
               blue = Palette::blue, pink = Palette::pink, yellow = Palette::yellow;
    // The order of knobs within a row is relied on elsewhere: setTooltips picks them by position,
    // setUpDimming dims the first five of the gate row, and the delay row must start with its time
    // knob. Add new knobs at the end of a row or adjust those places. The EQ is absent because its
    // knobs are grouped by band.
    const RowSpec rows[] = {
        { inputRow, inputSection, { { "inGain", "Gain", teal, true }, { "lowCut", "Low Cut", orange, false } } },
        { outputRow, outputSection,
          { { "outGain", "Gain", teal, true }, { "outWidth", "Width", teal, false }, { "outMix", "Dry/Wet", teal, false },
            { "limCeiling", "Ceiling", red, false } } },
        { gateRow, gateSection,
          { { "gateThreshold", "Threshold", orange, false }, { "gateRange", "Range", teal, false },
            { "gateAttack", "Attack", teal, false }, { "gateRelease", "Release", teal, false },
            { "gateHold", "Hold", teal, false }, { "breath", "Breath", violet, false },
            { "breathSens", "Br. Sens", violet, false } } },
        { levelRow, levelSection,
          { { "levelTarget", "Target", blue, false }, { "levelRange", "Range", blue, false },
            { "levelSpeed", "Speed", blue, false } } },
        { deessRow, deessSection,
          { { "deessFreq", "Freq", pink, false }, { "deessThreshold", "Threshold", orange, false },
            { "deessRange", "Range", pink, false } } },
        { sculptRow, sculptSection,
          { { "sculptAmount", "Amount", violet, false }, { "sculptSpeed", "Speed", violet, false },
            { "sculptTilt", "Tilt", violet, true } } },
        { compRow, compSection,
          { { "compThreshold", "Threshold", orange, false }, { "compRatio", "Ratio", red, false },
            { "compAttack", "Attack", red, false }, { "compRelease", "Release", red, false },
            { "compMakeup", "Makeup", red, false }, { "compMix", "Mix", red, false } } },
        { satRow, satSection,
          { { "satDrive", "Drive", yellow, false }, { "satTone", "Tone", yellow, true }, { "satMix", "Mix", yellow, false } } },
        { tuneRow, tuneSection,
          { { "tuneSpeed", "Speed", teal, false }, { "tuneTolerance", "Tolerance", teal, false },
            { "tuneAmount", "Amount", teal, false }, { "transpose", "Transpose", orange, true },
            { "formant", "Formant", violet, true } } },
        { harmRow, harmSection, { { "harmHumanize", "Humanize", violet, false }, { "harmLevel", "Level", violet, false } } },
        { doublerRow, doublerSection,
          { { "dblAmount", "Amount", violet, false }, { "dblDetune", "Detune", violet, false },
            { "dblDelay", "Delay", violet, false }, { "dblWidth", "Width", violet, false },
            { "dblDrift", "Humanize", violet, false } } },
        { modRow, modSection,
          { { "modRate", "Rate", blue, false }, { "modDepth", "Depth", blue, false },
            { "modFeedback", "Feedback", blue, false }, { "modMix", "Mix", blue, false } } },
        { delayRow, delaySection,
          { { "dlyTime", "Time", yellow, false }, { "dlyFeedback", "Feedback", yellow, false },
            { "dlyHp", "Low Cut", yellow, false }, { "dlyLp", "High Cut", yellow, false },
            { "dlyDuck", "Duck", yellow, false }, { "dlyWidth", "Width", yellow, false },
            { "dlyMix", "Level", yellow, false } } },
        { reverbRow, reverbSection,
          { { "revDecay", "Decay", teal, false }, { "revPredelay", "Pre-Delay", teal, false },
            { "revSize", "Size", teal, false }, { "revDamp", "Damping", teal, false },
            { "revLowCut", "Low Cut", teal, false }, { "revDuck", "Duck", teal, false },
            { "revWidth", "Width", teal, false }, { "revMix", "Level", teal, false } } },
    };
    for (const auto& row : rows)
        for (const auto& k : row.knobs)
            knobRows[(size_t) row.row].push_back (addKnob (*sections[(size_t) row.section], k.id, k.label, k.colour, k.bipolar));

    // The first knob of the delay row is dlyTime, which refreshDelayTime enables and dims on its
    // own rule.
    delayTimeKnob = knobRows[delayRow].front();
}

void MainPanel::buildEqSection()
{
    auto& eq = *sections[eqSection];
    const char* pillNames[] = { "LOW", "L-MID", "MID", "PRES", "AIR" };
    for (size_t band = 0; band < eqBandPills.size(); ++band)
    {
        eqBandPills[band] = std::make_unique<PillButton> (pillNames[band], Palette::orange);
        // The pill does not toggle by itself: selectEqBand sets the state of all five, so exactly
        // one is on.
        eqBandPills[band]->onClick = [this, band] { selectEqBand ((int) band); };
        eq.addAndMakeVisible (*eqBandPills[band]);
    }
    for (int band = 0; band < 5; ++band)
    {
        // Parameter ids count bands from 1, so band 0 uses eq1Freq, eq1Gain and eq1Q.
        const juce::String prefix = "eq" + juce::String (band + 1);
        // The outer two bands label the knob Slope, yet it drives the same Q parameter id as in
        // the others.
        const bool shelf = band == 0 || band == 4;
        auto& knobs = eqBandKnobs[(size_t) band];
        knobs[0] = addKnob (eq, prefix + "Freq", "Freq", Palette::orange);
        knobs[1] = addKnob (eq, prefix + "Gain", "Gain", Palette::orange, true);
        knobs[2] = addKnob (eq, prefix + "Q", shelf ? "Slope" : "Q", Palette::orange);
    }
}

void MainPanel::buildChoicesAndPills()
{
    auto& in = *sections[inputSection];
    // Character 0x00d8 is the letter Ø, given by its code so the label does not depend on the
    // encoding of the source.
    paramPills[phasePill] = std::make_unique<ParamPill> (*parameters, "phase", juce::String::charToString (0x00d8), Palette::orange);
    paramPills[lowCutSlopePill] = std::make_unique<ParamPill> (*parameters, "lowCutSlope", "24dB", Palette::orange);
    in.addAndMakeVisible (*paramPills[phasePill]);
    in.addAndMakeVisible (*paramPills[lowCutSlopePill]);

    paramPills[limiterPill] = std::make_unique<ParamPill> (*parameters, "limOn", "LIMIT", Palette::red);
    sections[outputSection]->addAndMakeVisible (*paramPills[limiterPill]);

    choices[deessModeChoice] = addChoice (*sections[deessSection], "deessMode", {});
    paramPills[deessListenPill] = std::make_unique<ParamPill> (*parameters, "deessListen", "LISTEN", Palette::pink);
    sections[deessSection]->addAndMakeVisible (*paramPills[deessListenPill]);

    choices[sculptStyleChoice] = addChoice (*sections[sculptSection], "sculptStyle", {});
    choices[compModeChoice] = addChoice (*sections[compSection], "compMode", {});
    choices[satModeChoice] = addChoice (*sections[satSection], "satMode", {});
    choices[keyChoice] = addChoice (*sections[tuneSection], "tuneKey", "Key");
    choices[scaleChoice] = addChoice (*sections[tuneSection], "tuneScale", "Scale");
    choices[targetChoice] = addChoice (*sections[tuneSection], "tuneTarget", "Target");
    // A member of the panel, not an entry in ownedControls; the section is merely its parent on
    // screen.
    sections[tuneSection]->addAndMakeVisible (learnKeyButton);
    choices[harmModeChoice] = addChoice (*sections[harmSection], "harmMode", "Mode");
    choices[modModeChoice] = addChoice (*sections[modSection], "modMode", {});
    choices[delayModeChoice] = addChoice (*sections[delaySection], "dlyMode", {});
    choices[delaySyncChoice] = addChoice (*sections[delaySection], "dlySync", {});
    choices[reverbTypeChoice] = addChoice (*sections[reverbSection], "revType", {});
}

void MainPanel::buildVoiceStrips()
{
    for (size_t i = 0; i < voiceStrips.size(); ++i)
    {
        // The index tells the strip which voice it stands for. The panel owns the strips, and all
        // of them are children of the harmony section.
        voiceStrips[i] = std::make_unique<VoiceStrip> (*parameters, (int) i);
        sections[harmSection]->addAndMakeVisible (*voiceStrips[i]);
    }
}

void MainPanel::setTooltips()
{
    presetBox.setTooltip ("Factory and user presets");
    saveButton.setTooltip ("Save the current settings as a user preset");
    mixingButton.setTooltip ("Mixing mode: best quality, more latency (about 30 ms)");
    trackingButton.setTooltip ("Tracking mode: low latency for monitoring while recording");
    assistButton.setTooltip ("Assistant: press, sing or play the vocal for 10-20 seconds, press again. "
                             "Sets input gain, gate, de-esser, low cut, compressor and the key");
    freezeButton.setTooltip ("Freeze the pitch display");
    pitchDisplay.setTooltip ("Pitch over time on the scale: grey = sung, teal = tuned, colours = harmony voices. "
                             "Mouse wheel zooms time");
    paramPills[lowCutSlopePill]->setTooltip ("Low cut slope: 12 or 24 dB/oct");
    // Positions follow the table in buildKnobRows: entry 5 of the gate row is Breath.
    knobRows[gateRow][5]->slider.setTooltip ("Breath control: lowers breaths between phrases by this amount "
                                             "(works even with the gate off)");
    knobRows[levelRow][0]->slider.setTooltip ("Auto level (vocal rider): rides the vocal towards this loudness before compression");
    paramPills[deessListenPill]->setTooltip ("Listen to the sibilance band only");
    choices[sculptStyleChoice]->box.setTooltip ("Sculpt continuously re-balances the vocal's tone towards this target style");
    choices[compModeChoice]->box.setTooltip ("Clean: transparent VCA. Opto: smooth, program-dependent. FET: fast and punchy. "
                                             "Tube: soft vari-mu. Multiband: 3 bands");
    knobRows[tuneRow][0]->slider.setTooltip ("Retune speed: 0 = hard, robotic tuning. Higher = more natural glides");
    knobRows[tuneRow][1]->slider.setTooltip ("Notes closer than this to the target are left alone (keeps vibrato and expression)");
    knobRows[tuneRow][4]->slider.setTooltip ("Formant shift: change the vocal character (gender/size) without changing the pitch");
    choices[targetChoice]->box.setTooltip ("Scale: tune to the key/scale. MIDI Notes: tune to the notes played on the plugin's MIDI input");
    learnKeyButton.setTooltip ("Detect the key: press, sing for a few seconds, press again");
    choices[harmModeChoice]->box.setTooltip ("Scale: intervals follow the key. Semitones: fixed intervals. "
                                             "MIDI Chord: voices sing the notes held on the MIDI input");
    choices[delaySyncChoice]->box.setTooltip ("Sync the delay time to the host tempo (Free = use the Time knob)");
    // Entry 4 of the delay row is Duck.
    knobRows[delayRow][4]->slider.setTooltip ("Ducking: lowers the echoes while the vocal sings, so they bloom in the gaps");
}

void MainPanel::wireHeader()
{
    // The menu's item id carries the choice; applyPreset tells factory from user presets by its
    // range.
    presetBox.onChange = [this] { applyPreset (presetBox.getSelectedId()); };
    saveButton.onClick = [this] { openSaveDialog(); };
    // The two mode buttons only write the parameter. Their lit state follows on the next tick,
    // when refreshHeaderButtons reads the parameter back, so a change made by the host shows in
    // the same way.
    mixingButton.onClick = [this] { setMode (0); };
    trackingButton.onClick = [this] { setMode (1); };
    assistButton.onClick = [this] { assistClicked(); };
    freezeButton.onClick = [this] { pitchDisplay.frozen = freezeButton.getToggleState(); };
    learnKeyButton.onClick = [this] { learnKeyClicked(); };
}

void MainPanel::wireSections()
{
    chainStrip.onTileClicked = [this] (int tilePage, const ChainTile& tile)
    {
        // A section still glowing from an earlier click stops at once.
        if (auto* previous = sectionForKey (flashKey); previous != nullptr && flashKey != tile.key)
        {
            previous->highlight = 0.0f;
            previous->repaint();
        }
        showPage (tilePage);
        flashKey = tile.key;
        // The glow itself is not drawn here; refreshFlash copies the value to the section from the
        // next tick on.
        flashAlpha = 1.0f;
    };
    // A reorder made in the strip is laid out at once; refresh catches changes that come from
    // elsewhere.
    chainStrip.onOrderChanged = [this] { layoutPages(); };
    eqDisplay.onBandSelected = [this] (int band) { selectEqBand (band); };

    // The attachment listens to the box and runs first; the voice strips' interval
    // texts depend on the mode.
    choices[harmModeChoice]->box.onChange = [this]
    {
        for (auto& strip : voiceStrips)
            strip->repaint();
    };
}

void MainPanel::setUpDimming()
{
    // Starts at the gate because the input and output sections before it have no switch to follow.
    for (size_t i = gateSection; i < sections.size(); ++i)
    {
        auto* section = sections[i].get();
        if (i == gateSection)
        {
            // Breath control works with the gate off: only the gate's own knobs dim.
            section->onEnableChanged = [this, section]
            {
                const float alpha = sectionIsOn (*section) ? 1.0f : dimmedAlpha;
                // Knobs 0 to 4 are Threshold to Hold. Breath and Br. Sens, at 5 and 6, keep full
                // strength.
                for (size_t k = 0; k < 5; ++k)
                    knobRows[gateRow][k]->setAlpha (alpha);
            };
        }
        else
        {
            section->onEnableChanged = [this, section, i]
            {
                const float alpha = sectionIsOn (*section) ? 1.0f : dimmedAlpha;
                for (auto* child : section->getChildren())
                    if (isDimmable (child))
                        child->setAlpha (alpha);
                // The loop above has just given the time knob the section's alpha. This must come
                // after it, to restore the weaker look the knob has while synced to the tempo.
                if (i == delaySection)
                    refreshDelayTime();
            };
        }
        // Run once by hand so that sections that start switched off are dimmed from the beginning.
        section->onEnableChanged();
    }
}

//==============================================================================
Section* MainPanel::sectionForKey (const juce::String& key) const
{
    // An unknown key, such as the flash key before any click, gives a null pointer, and the
    // callers check for it.
    const auto found = sectionsByKey.find (key);
    return found != sectionsByKey.end() ? found->second : nullptr;
}

void MainPanel::showPage (int newPage)
{
    page = juce::jlimit (0, 2, newPage);
    // The layout depends on the page. The full repaint that follows also adds or removes the hint
    // beside the tabs, which belongs to page 0.
    layoutPages();
    repaint();
}

void MainPanel::selectEqBand (int band)
{
    // Callers may pass any number; it is clamped so the pills, the knobs and the display agree on
    // a band from 0 to 4.
    selectedBand = juce::jlimit (0, 4, band);
    for (int b = 0; b < 5; ++b)
    {
        // Setting the state silently keeps the pill from reporting a click and calling back into
        // this method.
        eqBandPills[(size_t) b]->setToggleState (b == selectedBand, juce::dontSendNotification);
        for (auto* knob : eqBandKnobs[(size_t) b])
            knob->setVisible (b == selectedBand);
    }
    eqDisplay.selectedBand = selectedBand;
    eqDisplay.repaint();
}

void MainPanel::showStatus (const juce::String& text)
{
    statusText = text;
    // A new text replaces the one on show and restarts the countdown that refresh runs down.
    statusTicks = statusDurationTicks;
    repaintHeader();
}

void MainPanel::repaintHeader()
{
    // Limited to the panel's own size, in case it is smaller than the header band.
    repaint (0, 0, juce::jmin (getWidth(), headerBand.getWidth()), juce::jmin (getHeight(), headerBand.getHeight()));
}

void MainPanel::rebuildPresetMenu()
{
    presetBox.clear (juce::dontSendNotification);
    for (int i = 0; i < processor->getNumPrograms(); ++i)
        if (const auto name = processor->getProgramName (i); name.isNotEmpty())
            presetBox.addItem (name, i + 1);

    userPresetCount = 0;
    auto files = processor->presetFolder().findChildFiles (juce::File::findFiles, false, "*.merw");
    // The file search promises no order, so the list is sorted, ignoring case, to give a stable
    // menu.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
    if (! files.isEmpty())
    {
        presetBox.addSectionHeading ("User presets");
        for (const auto& file : files)
        {
            // Files past the first 256 in sorted order are not listed, which keeps the slot index
            // in range.
            if (userPresetCount >= maxUserPresets)
                break;
            userPresetFiles[(size_t) userPresetCount] = file;
            if (const auto name = file.getFileNameWithoutExtension(); name.isNotEmpty())
                presetBox.addItem (name, firstUserPresetId + userPresetCount);
            // Counted even when the name was empty and no item was added, so slot and id stay
            // matched: slot 3 always belongs to id 1003.
            ++userPresetCount;
        }
    }
    // Shows the current preset's name without a notification; otherwise rebuilding the menu would
    // load a preset.
    presetBox.setText (processor->getPresetName(), juce::dontSendNotification);
}

//==============================================================================
void MainPanel::applyPreset (int itemId)
{
    // The box reports 0 when its text matches no item, and then there is nothing to load.
    if (itemId <= 0)
        return;
    if (itemId < firstUserPresetId)
    {
        processor->setCurrentProgram (itemId - 1);
        return;
    }
    const int slot = itemId - firstUserPresetId;
    // An id of 1003 means slot 3. A slot at or past the count from the last rebuild is ignored.
    if (slot < userPresetCount)
        processor->loadPresetFile (userPresetFiles[(size_t) slot]);
}

void MainPanel::openSaveDialog()
{
    // Only one dialog exists at a time: a second press brings it to the front. The pointer becomes
    // null by itself once the window is deleted.
    if (saveDialog != nullptr)
    {
        saveDialog->toFront (true);
        return;
    }
    auto* dialog = new juce::AlertWindow ("Save preset", "Name for the new preset:", juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", processor->getPresetName(), {});
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    saveDialog = dialog;

    // The editor may close while the dialog is open: both pointers are checked.
    juce::Component::SafePointer<MainPanel> panel (this);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);
    auto finished = [panel, window] (int result)
    {
        if (panel != nullptr && window != nullptr)
            panel->saveDialogFinished (result, window->getTextEditorContents ("name"));
    };
    // The last argument makes JUCE delete the window when it is dismissed. The callback runs
    // before that, so it can still read the name typed in.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (std::move (finished)), true);
}

void MainPanel::saveDialogFinished (int result, const juce::String& name)
{
    // 1 is the result of the Save button; Cancel and Escape give 0.
    if (result != 1)
        return;
    if (processor->saveUserPreset (name))
        showStatus ("Saved preset \"" + name + "\"");
    else
        showStatus ("Could not save the preset");
    // Reads the folder again so a new file gets its menu entry. This renumbers the slots, which is
    // why ids are not kept between rebuilds.
    rebuildPresetMenu();
}

void MainPanel::setMode (int mode)
{
    if (auto* parameter = parameters->getParameter ("mode"))
    {
        // The begin and end calls frame the change as one user gesture, so the host can record it
        // as automation. The host expects a value from 0 to 1, hence the conversion.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) mode));
        parameter->endChangeGesture();
    }
}

void MainPanel::assistClicked()
{
    // State 1 means a capture is running. In any other state a press starts one; the next press
    // ends it and reports the result.
    if (processor->assistantState.load() != 1)
    {
        processor->startAssistant();
        return;
    }
    const auto summary = processor->finishAssistant();
    showStatus (summary.isNotEmpty() ? "Assistant: " + summary : juce::String ("Assistant: no vocal heard, nothing changed"));
}

void MainPanel::learnKeyClicked()
{
    // Works as a toggle like the assistant: the first press starts listening, the second ends it
    // and shows the text that comes back.
    if (! processor->learningKey.load())
        processor->startKeyLearning();
    else
        showStatus (processor->finishKeyLearning());
}

//==============================================================================
float MainPanel::raw (const char* parameterId, float fallback) const
{
    // This is the parameter's plain value, not the 0 to 1 form, so a choice reads as its index. An
    // id that does not exist yields the fallback.
    if (auto* value = parameters->getRawParameterValue (parameterId))
        return value->load();
    return fallback;
}

void MainPanel::refresh()
{
    // Runs once per editor tick.
    refreshDisplays();

    if (processor->getChainOrder() != chainOrder)
        layoutPages();

    refreshHeaderButtons();
    refreshDelayTime();
    refreshFlash();

    // Acts only on the step from 1 to 0, so the header is repainted once and goes back to the info
    // text.
    if (statusTicks > 0 && --statusTicks == 0)
        repaintHeader();

    refreshInfo();

    const auto name = processor->getPresetName();
    // Written only when the name differs, and not while the menu is open, so the text does not
    // change under the user's choice.
    if (name != presetBox.getText() && ! presetBox.isPopupActive())
        presetBox.setText (name, juce::dontSendNotification);
}

void MainPanel::refreshDisplays()
{
    PitchFrame frame;
    // The queue is emptied even while frozen and the frames are dropped. Left unread, they would
    // pile up and appear as old pitch after unfreezing.
    while (processor->pitchFifo.read (&frame, 1) == 1)
        if (! pitchDisplay.frozen)
            pitchDisplay.addFrame (frame);
    pitchDisplay.updateRange();
    pitchDisplay.repaintTick();

    eqDisplay.updateSpectrum();
    notePanel.update();
    chainStrip.pollOrder();

    auto& m = processor->meterBlock;
    // Reading and resetting happen in one atomic step. With a separate load and store, a peak
    // written in between would be lost.
    const float inputPeak = m.inputPeakHold.exchange (0.0f);
    const float outputPeak = m.outputPeakHold.exchange (0.0f);
    // Reductions in dB add up: 3 from the compressor and 2 from the limiter show as 5.
    meters.update (inputPeak, outputPeak, m.compReduction.load() + m.limiterReduction.load());

    // The engine keeps tracking pitch only while someone looks at it.
    if (++ticksSinceMinimisedCheck >= minimisedCheckTicks)
        checkedPeer = nullptr;
    const bool showsPitch = showsOnScreen (pitchDisplay) || showsOnScreen (notePanel);
    // Stored only when it changes, so the shared flag is not written on every tick.
    if (processor->livePitchShown.load() != showsPitch)
        processor->livePitchShown = showsPitch;
}

bool MainPanel::showsOnScreen (const juce::Component& c)
{
    const juce::Component* top = &c;
    // A component is on screen only if each of its parents is visible too. The loop ends at the
    // topmost one, which is tested separately below.
    for (; top->getParentComponent() != nullptr; top = top->getParentComponent())
        if (! top->isVisible())
            return false;
    if (! top->isVisible())
        return false;
    const auto* peer = top->getPeer();
    if (peer == nullptr)
        return false;
    // A different window, or one just forgotten, is queried again and the count restarts. The
    // stored pointer is only compared here, never followed.
    if (peer != checkedPeer)
    {
        checkedPeer = peer;
        ticksSinceMinimisedCheck = 0;
        windowMinimised = peer->isMinimised();
    }
    return ! windowMinimised;
}

void MainPanel::refreshHeaderButtons()
{
    // The mode is 0 or 1, so the middle separates the two; exactly one of the buttons is lit.
    const bool tracking = raw ("mode") > 0.5f;
    trackingButton.setToggleState (tracking, juce::dontSendNotification);
    mixingButton.setToggleState (! tracking, juce::dontSendNotification);

    // The counter runs all the time, so both listening buttons blink together, and a new capture
    // may start anywhere in the cycle.
    blinkCounter = (blinkCounter + 1) % blinkPeriodTicks;
    const bool blinkOn = blinkCounter < blinkOnTicks;

    const bool capturing = processor->assistantState.load() == 1;
    assistButton.setToggleState (capturing && blinkOn, juce::dontSendNotification);
    // The cast drops the fraction: 7.9 seconds shows as 7s.
    assistButton.setButtonText (capturing ? "LISTENING " + juce::String ((int) processor->captureSeconds.load()) + "s"
                                          : juce::String ("ASSIST"));

    const bool learning = processor->learningKey.load();
    learnKeyButton.setToggleState (learning && blinkOn, juce::dontSendNotification);
    learnKeyButton.setButtonText (learning ? "LISTENING" : "LEARN KEY");
}

void MainPanel::refreshDelayTime()
{
    if (delayTimeKnob == nullptr)
        return;
    // Choice 0 is the free setting; any other one takes the time from the host tempo.
    const bool freeTime = raw ("dlySync") <= 0.5f;
    delayTimeKnob->setEnabled (freeTime);
    // While synced the knob is at 0.4 whether or not the section is on. Otherwise it follows the
    // section, with 1 or 0.5.
    delayTimeKnob->setAlpha (! freeTime ? 0.4f : (sectionIsOn (*sections[delaySection]) ? 1.0f : dimmedAlpha));
}

void MainPanel::refreshFlash()
{
    if (flashAlpha <= 0.0f)
        return;
    flashAlpha = juce::jmax (0.0f, flashAlpha - flashStep);
    // Repeated subtraction of 0.02 is inexact and may leave a tiny rest instead of 0. Anything
    // below half a step counts as finished, which avoids an extra tick of fading.
    if (flashAlpha < 0.5f * flashStep)
        flashAlpha = 0.0f;
    if (auto* section = sectionForKey (flashKey))
        if (std::abs (section->highlight - flashAlpha) > 0.01f || (flashAlpha == 0.0f && section->highlight != 0.0f))
        {
            section->highlight = flashAlpha;
            section->repaint();
        }
}

juce::String MainPanel::makeInfoText() const
{
    const bool tracking = raw ("mode") > 0.5f;
    const double rate = processor->preparedSampleRate.load();
    // 1440 samples at 48000 Hz give 30.0 ms. The jmax avoids a division by zero while no sample
    // rate is set.
    const double latencyMs = processor->getLatencySamples() * 1000.0 / juce::jmax (rate, 1.0);
    return juce::String (tracking ? "Tracking" : "Mixing") + "    Latency " + juce::String (latencyMs, 1) + " ms    "
           + juce::String (rate / 1000.0, 1) + " kHz";
}

void MainPanel::refreshInfo()
{
    auto text = makeInfoText();
    if (text != infoText)
    {
        // Takes over the new text without a copy. The comparison above keeps the header from being
        // repainted on every tick.
        infoText.swapWith (text);
        repaintHeader();
    }
}

//==============================================================================
void MainPanel::paintStaticArt (juce::Graphics& g) const
{
    // All coordinates here are in design units; staticArt applies the scale. The background must
    // cover the full area, since the image it goes into starts out uncleared.
    drawEditorBackground (g, { 0.0f, 0.0f, (float) designWidth, (float) designHeight });

    juce::Path mark;
    mark.startNewSubPath (14.0f, 29.0f);
    mark.quadraticTo (19.0f, 30.0f, 21.0f, 24.0f);
    mark.lineTo (27.0f, 24.0f);
    mark.quadraticTo (29.0f, 16.0f, 33.0f, 16.0f);
    mark.lineTo (40.0f, 16.0f);
    g.setColour (Palette::accent);
    g.strokePath (mark, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (Palette::violet);
    // The dot is 6 wide and centred on (40, 16), the point where the line ends.
    g.fillEllipse (37.0f, 13.0f, 6.0f, 6.0f);

    g.setFont (boldFont (21.0f));
    g.setColour (Palette::text);
    g.drawText ("ZQ", 48, 8, 30, 30, juce::Justification::centredLeft, false);
    g.setColour (Palette::accent);
    g.drawText ("MERROW", 76, 8, 140, 30, juce::Justification::centredLeft, false);

    g.setFont (plainFont (10.5f));
    g.setColour (Palette::textDim);
    g.drawText ("TUNE  /  MIX  /  FX", 212, 15, 110, 16, juce::Justification::centredLeft, false);
}

const juce::Image& MainPanel::staticArt (float pixelScale)
{
    // Drawn once and reused until the scale changes, for example when the window moves to a screen
    // with another pixel density.
    if (staticArtImage.isNull() || pixelScale != staticArtScale)
    {
        staticArtScale = pixelScale;
        // The final false leaves the pixels uninitialised, and the jmax keeps a tiny scale from
        // asking for an image without pixels.
        staticArtImage = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) designWidth * pixelScale)),
                                      juce::jmax (1, juce::roundToInt ((float) designHeight * pixelScale)), false);
        juce::Graphics art (staticArtImage);
        // Uses the rounded size, not pixelScale, so the art fills the image exactly: 101 units at
        // 1.25 round to 126 pixels, and the factor becomes 126 / 101.
        art.addTransform (juce::AffineTransform::scale ((float) staticArtImage.getWidth() / (float) designWidth,
                                                        (float) staticArtImage.getHeight() / (float) designHeight));
        paintStaticArt (art);
    }
    return staticArtImage;
}

void MainPanel::paint (juce::Graphics& g)
{
    // The art has one pixel per device pixel (its size rounded to whole pixels).
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    drawDeviceImage (g, staticArt (pixelScale), {}, pixelScale);

    // The texts are laid out only when their area is repainted (a tick repaints
    // small areas elsewhere, under children that do not fill their bounds).
    if (repaintsArea (g, { 1000, 6, 428, 34 }))
    {
        g.setFont (plainFont (11.5f));
        // The countdown decides which text shows. Both lie inside the band that repaintHeader
        // covers, so the change leaves nothing behind.
        if (statusTicks == 0)
        {
            g.setColour (Palette::textDim);
            g.drawText (infoText, 1000, 10, 428, 26, juce::Justification::centredRight, true);
        }
        else
        {
            g.setColour (Palette::violet);
            g.drawFittedText (statusText, 1000, 6, 428, 34, juce::Justification::centredRight, 2);
        }
    }

    // The hint's place is taken from the last tab, so it moves with the tabs. The rectangle tested
    // must match the one drawn into below.
    if (page == 0 && repaintsArea (g, { tabs[2]->getRight() + 16, tabs[2]->getY(), 420, 24 }))
    {
        const auto& effectsTab = *tabs[2];
        g.setFont (plainFont (10.5f));
        g.setColour (Palette::textDim);
        g.drawText ("Sections follow the chain order - drag the stages above to reorder", effectsTab.getRight() + 16,
                    effectsTab.getY(), 420, 24, juce::Justification::centredLeft, true);
    }
}

} // namespace merw
