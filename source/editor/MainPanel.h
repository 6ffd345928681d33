#pragma once

// Everything inside the editor window, on a fixed 1440 x 780 design canvas: the
// header with the preset box and the action buttons, the chain strip, the four
// displays, the three pages of sections and controls, and the 16 ms tick that
// drives them all. Message thread only.

#include "editor/ChainStrip.h"
#include "editor/Controls.h"
#include "editor/EqDisplay.h"
#include "editor/LevelMeters.h"
#include "editor/MerrowLookAndFeel.h"
#include "editor/NotePanel.h"
#include "editor/PitchDisplay.h"
#include "editor/VoiceStrip.h"
#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace merw
{

// The design canvas every editor coordinate refers to.
constexpr int designWidth = 1440;
constexpr int designHeight = 780;

// Cells of n components in c columns over a rectangle: rows = ceil(n / c), cell k
// at column k mod c, row k div c; integer cell sizes.
std::vector<juce::Rectangle<int>> gridCells (int n, int columns, juce::Rectangle<int> area);

// Bounds of the seven correction sections in a row, in chain order: weights gate 4,
// EQ 3, compressor 3, others 2, gaps of 8, the last taking what is left. Indexed by
// position in the order, not by StageId.
std::array<juce::Rectangle<int>, numStages> stageSectionBounds (const ChainOrder& order, juce::Rectangle<int> region);

class MainPanel : public juce::Component
{
public:
    explicit MainPanel (MerrowProcessor& processor);
    ~MainPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The editor's tick, every 16 ms.
    void refresh();

    // 0 correction stages, 1 tune and voices, 2 effects; clamped.
    void showPage (int page);
    int getPage() const noexcept { return page; }
    // Shows EQ band 0..4 (clamped) in the EQ section and the EQ display.
    void selectEqBand (int band);
    int getSelectedBand() const noexcept { return selectedBand; }
    // A message in the header for 480 ticks, then the info line returns.
    void showStatus (const juce::String& text);
    // Refills the preset box: factory programs, then the user preset files.
    void rebuildPresetMenu();

    void layoutPages();
    void layoutStageSections (juce::Rectangle<int> region);

    // Read access for the editor's tests and the screenshot tool.
    const juce::String& getInfoText() const noexcept { return infoText; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    int getStatusTicks() const noexcept { return statusTicks; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    PillButton& getSaveButton() noexcept { return saveButton; }
    PillButton& getMixingButton() noexcept { return mixingButton; }
    PillButton& getTrackingButton() noexcept { return trackingButton; }
    PillButton& getAssistButton() noexcept { return assistButton; }
    PillButton& getFreezeButton() noexcept { return freezeButton; }
    PillButton& getLearnKeyButton() noexcept { return learnKeyButton; }
    PillButton& getTab (int index) noexcept { return *tabs[(size_t) juce::jlimit (0, 2, index)]; }
    ChainStrip& getChainStrip() noexcept { return chainStrip; }
    PitchDisplay& getPitchDisplay() noexcept { return pitchDisplay; }
    EqDisplay& getEqDisplay() noexcept { return eqDisplay; }
    NotePanel& getNotePanel() noexcept { return notePanel; }
    LevelMeters& getMeters() noexcept { return meters; }
    // The section of a chain strip key ("input", "m4", "reverb", ...), or nullptr.
    Section* sectionForKey (const juce::String& key) const;
    Knob* getEqBandKnob (int band, int index) const noexcept { return eqBandKnobs[(size_t) band][(size_t) index]; }
    PillButton& getEqBandPill (int band) noexcept { return *eqBandPills[(size_t) band]; }
    Knob* getDelayTimeKnob() const noexcept { return delayTimeKnob; }
    // The open save dialog, or nullptr.
    juce::AlertWindow* getSaveDialog() const noexcept { return saveDialog.getComponent(); }

private:
    enum SectionIndex
    {
        inputSection, outputSection, gateSection, levelSection, deessSection, sculptSection, eqSection,
        compSection, satSection, tuneSection, harmSection, doublerSection, modSection, delaySection, reverbSection,
        numSections
    };

    // Knob rows, one per section with knobs apart from the EQ.
    enum KnobRow
    {
        inputRow, outputRow, gateRow, levelRow, deessRow, sculptRow, compRow, satRow,
        tuneRow, harmRow, doublerRow, modRow, delayRow, reverbRow, numKnobRows
    };

    enum ChoiceIndex
    {
        deessModeChoice, sculptStyleChoice, compModeChoice, satModeChoice, keyChoice, scaleChoice, targetChoice,
        harmModeChoice, modModeChoice, delayModeChoice, delaySyncChoice, reverbTypeChoice, numChoices
    };

    enum PillIndex { phasePill, lowCutSlopePill, deessListenPill, limiterPill, numParamPills };

    Knob* addKnob (Section& section, const juce::String& parameterId, const juce::String& label, juce::Colour colour,
                   bool bipolar = false);
    Choice* addChoice (Section& section, const juce::String& parameterId, const juce::String& label);

    void buildHeader();
    void buildSections();
    void buildKnobRows();
    void buildEqSection();
    void buildChoicesAndPills();
    void buildVoiceStrips();
    void setTooltips();
    void wireHeader();
    void wireSections();
    void setUpDimming();

    void applyPreset (int itemId);
    void openSaveDialog();
    void saveDialogFinished (int result, const juce::String& name);
    void setMode (int mode);
    void assistClicked();
    void learnKeyClicked();

    void layoutInputOutput();
    void layoutTunePage();
    void layoutEffectsPage();
    void layoutStageInner (StageId stage);
    void layoutBelowChoice (Section& section, Choice& choice, const std::vector<Knob*>& knobs, int columns);

    void refreshDisplays();
    // isShowing without asking the window system on every tick whether the window is
    // minimised (a round trip to the X server on Linux): that part is asked again
    // every minimisedCheckTicks ticks and whenever the window changes.
    bool showsOnScreen (const juce::Component& c);
    void refreshHeaderButtons();
    void refreshDelayTime();
    void refreshFlash();
    void refreshInfo();
    void repaintHeader();
    // The background, the mark and the title, drawn once per pixel scale.
    void paintStaticArt (juce::Graphics& g) const;
    const juce::Image& staticArt (float pixelScale);
    juce::String makeInfoText() const;
    float raw (const char* parameterId, float fallback = 0.0f) const;

    MerrowProcessor* processor;
    juce::AudioProcessorValueTreeState* parameters;
    std::vector<std::unique_ptr<juce::Component>> ownedControls;
    juce::ComboBox presetBox;
    PillButton saveButton { "SAVE", Palette::teal };
    PillButton mixingButton { "MIXING", Palette::teal };
    PillButton trackingButton { "TRACKING", Palette::orange };
    PillButton assistButton { "ASSIST", Palette::violet };
    PillButton freezeButton { "FREEZE", Palette::violet };
    std::array<juce::File, 256> userPresetFiles;
    int userPresetCount = 0;
    ChainStrip chainStrip;
    PitchDisplay pitchDisplay;
    EqDisplay eqDisplay;
    NotePanel notePanel;
    LevelMeters meters;
    std::array<std::unique_ptr<PillButton>, 3> tabs;
    int page = 0;
    std::array<std::unique_ptr<Section>, numSections> sections;
    std::map<juce::String, Section*> sectionsByKey;
    std::array<std::vector<Knob*>, numKnobRows> knobRows;
    std::array<std::array<Knob*, 3>, 5> eqBandKnobs {};
    std::array<std::unique_ptr<PillButton>, 5> eqBandPills;
    int selectedBand = 2;
    std::array<Choice*, numChoices> choices {};
    std::array<std::unique_ptr<ParamPill>, numParamPills> paramPills;
    PillButton learnKeyButton { "LEARN KEY", Palette::violet };
    std::array<std::unique_ptr<VoiceStrip>, 4> voiceStrips;
    Knob* delayTimeKnob = nullptr;
    ChainOrder chainOrder = defaultChainOrder;
    int blinkCounter = 0;
    int statusTicks = 0;
    static constexpr int minimisedCheckTicks = 30;
    int ticksSinceMinimisedCheck = 0;
    bool windowMinimised = false;
    const juce::ComponentPeer* checkedPeer = nullptr;
    juce::String infoText;
    juce::String statusText;
    juce::String flashKey;
    float flashAlpha = 0.0f;
    // Not in the layout: the static art at the pixel scale it was drawn for, so the
    // repaints of every tick copy the background instead of drawing its texture again.
    juce::Image staticArtImage;
    float staticArtScale = 0.0f;
    // Not in the layout: the save dialog while it is open, so closing the editor can dismiss it.
    juce::Component::SafePointer<juce::AlertWindow> saveDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPanel)
};

} // namespace merw
