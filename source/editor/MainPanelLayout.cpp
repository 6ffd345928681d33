// Where everything of the main panel stands, in design units of the 1440 x 780 canvas.

#include "editor/MainPanel.h"

#include <cmath>

namespace merw
{
namespace
{
using Rect = juce::Rectangle<int>;

// The band between the input and output sections: it spans x 148 to 1272, 8 units clear of each,
// and y 430 to 768. The tune and effects pages write these edges out again as literal numbers, so
// a change here must be repeated in layoutTunePage and layoutEffectsPage.
const Rect pageRegion { 148, 430, 1124, 338 };

// Gate 4, EQ 3, compressor 3, the others 2: 18 in all.
int stageWeight (StageId stage)
{
    // The seven weights add up to the 18 that stageSectionBounds divides by, so changing one means
    // changing that divisor too.
    switch (stage)
    {
        case stageGate: return 4;
        case stageEq:
        case stageCompressor: return 3;
        default: return 2;
    }
}

// A null entry is skipped but still uses up its cell, so the components after it do not shift.
template <typename ComponentType>
void placeGrid (const std::vector<ComponentType*>& components, int columns, Rect area)
{
    const auto cells = gridCells ((int) components.size(), columns, area);
    for (size_t k = 0; k < components.size(); ++k)
        if (components[k] != nullptr)
            components[k]->setBounds (cells[k]);
}

// The area below a row of height rowHeight at the top of a content area.
Rect belowRow (Rect content, int rowHeight)
{
    // The gap shrinks when space runs short, so the remaining height stops at 0: content 28 high
    // with a row of 26 leaves a gap of 2 and nothing below. Callers cap rowHeight at the content
    // height, otherwise the gap would turn negative.
    const int gap = juce::jmin (content.getHeight() - rowHeight, 4);
    return { content.getX(), content.getY() + rowHeight + gap, content.getWidth(), content.getHeight() - rowHeight - gap };
}
} // namespace

std::vector<juce::Rectangle<int>> gridCells (int n, int columns, juce::Rectangle<int> area)
{
    std::vector<Rect> cells;
    if (n <= 0)
        return cells;
    // A column count below 1 is treated as 1, which keeps the divisions below valid.
    const int c = juce::jmax (columns, 1);
    // Integer ceiling: 5 components in 3 columns give (5 + 2) / 3 = 2 rows.
    const int rows = (n + c - 1) / c;
    // Division drops the remainder, so a width of 100 in 3 columns gives cells of 33 and leaves 1
    // unit free at the right edge.
    const int cellWidth = area.getWidth() / c;
    const int cellHeight = area.getHeight() / juce::jmax (rows, 1);
    cells.reserve ((size_t) n);
    for (int k = 0; k < n; ++k)
        cells.emplace_back (area.getX() + (k % c) * cellWidth, area.getY() + (k / c) * cellHeight, cellWidth, cellHeight);
    return cells;
}

std::array<juce::Rectangle<int>, numStages> stageSectionBounds (const ChainOrder& order, juce::Rectangle<int> region)
{
    constexpr int gap = 8;
    constexpr int margin = 14;
    // The gaps and a fixed margin of 14 per section come off first, and only the rest is shared by
    // weight. For the page region that is (1124 - 48 - 98) / 18, about 54.33, so the gate gets
    // 231, EQ and compressor 177, the others 123.
    const float unit = (float) (region.getWidth() - gap * (numStages - 1) - margin * numStages) / 18.0f;
    std::array<Rect, numStages> bounds;
    int x = region.getX();
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        // Rounded widths may not add up: at 1124 they come to 1125 with the gaps. The last section
        // therefore runs to the region's right edge and absorbs the difference, here ending up 1
        // unit narrower.
        const int width = i + 1 < (size_t) numStages ? (int) std::lround ((float) stageWeight (order[i]) * unit + (float) margin)
                                                     : region.getRight() - x;
        bounds[i] = { x, region.getY(), width, region.getHeight() };
        x += width + gap;
    }
    return bounds;
}

//==============================================================================
void MainPanel::resized()
{
    presetBox.setBounds (330, 11, 220, 26);
    saveButton.setBounds (556, 11, 52, 26);
    mixingButton.setBounds (626, 11, 76, 26);
    trackingButton.setBounds (704, 11, 84, 26);
    assistButton.setBounds (806, 11, 108, 26);
    freezeButton.setBounds (920, 11, 72, 26);
    chainStrip.setBounds (12, 54, 1416, 44);
    pitchDisplay.setBounds (12, 106, 640, 284);
    eqDisplay.setBounds (660, 106, 470, 284);
    notePanel.setBounds (1138, 106, 216, 284);
    meters.setBounds (1362, 110, 66, 276);
    tabs[0]->setBounds (148, 398, 120, 24);
    tabs[1]->setBounds (274, 398, 130, 24);
    tabs[2]->setBounds (410, 398, 100, 24);
    sections[inputSection]->setBounds (12, 398, 128, 370);
    sections[outputSection]->setBounds (1280, 398, 148, 370);

    // Runs after the section bounds are set, because it reads the output section's width and both
    // content areas.
    layoutInputOutput();
    layoutPages();
}

void MainPanel::layoutInputOutput()
{
    auto& in = *sections[inputSection];
    const auto content = in.getContentArea();
    const int cw = content.getWidth(), ch = content.getHeight();
    // Two pills share the row with a gap of up to 4, and the second takes what is left, including
    // an odd unit. A content width of 112 gives 54, 4 and 54.
    const int d = juce::jmin (cw, cw / 2 - 2);
    const int g = juce::jmin (cw - d, 4);
    const int pillHeight = juce::jmin (ch, 24);
    paramPills[phasePill]->setBounds (8, 32, d, pillHeight);
    paramPills[lowCutSlopePill]->setBounds (d + g + 8, 32, cw - d - g, pillHeight);
    const int knobGap = juce::jmin (ch - pillHeight, 6);
    placeGrid (knobRows[inputRow], 1, { 8, 32 + pillHeight + knobGap, cw, ch - pillHeight - knobGap });

    auto& out = *sections[outputSection];
    const auto outContent = out.getContentArea();
    // Measured from the right edge, so the pill ends 8 units short of it whatever the section's
    // width.
    paramPills[limiterPill]->setBounds (out.getWidth() - 58, 5, 50, 19);
    placeGrid (knobRows[outputRow], 2, { 8, 38, outContent.getWidth(), juce::jmax (outContent.getHeight() - 6, 0) });
}

void MainPanel::layoutPages()
{
    // The sections of hidden pages are laid out as well, so changing the page needs nothing more
    // than the visibility and tab states set below.
    layoutStageSections (pageRegion);
    layoutTunePage();
    layoutEffectsPage();

    for (auto index : { gateSection, levelSection, deessSection, sculptSection, eqSection, compSection, satSection })
        sections[(size_t) index]->setVisible (page == 0);
    for (auto index : { tuneSection, harmSection })
        sections[(size_t) index]->setVisible (page == 1);
    for (auto index : { doublerSection, modSection, delaySection, reverbSection })
        sections[(size_t) index]->setVisible (page == 2);
    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setToggleState ((int) i == page, juce::dontSendNotification);
}

void MainPanel::layoutStageSections (juce::Rectangle<int> region)
{
    // Fetched again on each layout, so the sections follow the processor's current chain order.
    // bounds is indexed by position in that order, which is why it is paired with chainOrder[i]
    // and not with the stage number.
    chainOrder = processor->getChainOrder();
    const auto bounds = stageSectionBounds (chainOrder, region);
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const StageId stage = chainOrder[i];
        if (auto* section = sectionForKey ("m" + juce::String (stage)))
            section->setBounds (bounds[i]);
        // Must follow setBounds, since the controls inside are placed from the section's content
        // area.
        layoutStageInner (stage);
    }
}

void MainPanel::layoutBelowChoice (Section& section, Choice& choice, const std::vector<Knob*>& knobs, int columns)
{
    // The section needs its final bounds before this call. The choice takes the top 26 units, or
    // the whole height if there is less, and the knobs fill the grid below.
    const auto content = section.getContentArea();
    const int rowHeight = juce::jmin (content.getHeight(), 26);
    choice.setBounds (content.withHeight (rowHeight));
    placeGrid (knobs, columns, belowRow (content, rowHeight));
}

void MainPanel::layoutStageInner (StageId stage)
{
    switch (stage)
    {
        case stageGate:
            placeGrid (knobRows[gateRow], 4, sections[gateSection]->getContentArea());
            break;
        case stageLevel:
            placeGrid (knobRows[levelRow], 2, sections[levelSection]->getContentArea());
            break;
        case stageDeEsser:
        {
            const auto content = sections[deessSection]->getContentArea();
            const int cw = content.getWidth();
            const int rowHeight = juce::jmin (content.getHeight(), 26);
            choices[deessModeChoice]->setBounds (content.withHeight (rowHeight));
            const auto rest = belowRow (content, rowHeight);
            const int r = rest.getHeight();
            // The upper half takes the odd unit: a rest of 281 splits into 141 for the first two
            // knobs and 140 for the third knob and the listen pill.
            const int topHeight = r - r / 2;
            const auto& knobs = knobRows[deessRow];
            placeGrid (std::vector<Knob*> { knobs[0], knobs[1] }, 2, rest.withHeight (topHeight));
            const int y = rest.getY() + topHeight;
            knobs[2]->setBounds (8, y, cw - cw / 2, r / 2);
            // The pill sits in the right half with 4 units free on either side, centred in height
            // and then raised by 8. With a lower half of 140 it starts (140 - 22) / 2 - 8 = 51
            // units below y.
            paramPills[deessListenPill]->setBounds (cw - cw / 2 + 12, y + (r / 2 - 22) / 2 - 8, cw / 2 - 8, 22);
            break;
        }
        case stageSculpt:
            layoutBelowChoice (*sections[sculptSection], *choices[sculptStyleChoice], knobRows[sculptRow], 2);
            break;
        case stageEq:
        {
            const auto content = sections[eqSection]->getContentArea();
            const int cw = content.getWidth(), ch = content.getHeight();
            const int p = juce::jmin (ch, 22);
            for (int k = 0; k < 5; ++k)
                eqBandPills[(size_t) k]->setBounds (9 + k * (cw / 5), 32, cw / 5 - 2, p);
            const int gap = juce::jmin (ch - p, 8);
            const int rest = ch - p - gap;
            // The knob box is at most 120 high and centred in the space below the pills. With ch
            // at 298, rest is 268 and the box starts at 32 + 22 + 8 + 74 = 136.
            const int boxHeight = juce::jmin (rest, 120);
            const Rect box { 8, 32 + p + gap + (rest - boxHeight) / 2, cw, boxHeight };
            // The knobs of all five bands are stacked in the same three cells, so selecting
            // another band needs no new layout. Visibility is not touched here.
            for (const auto& band : eqBandKnobs)
                placeGrid (std::vector<Knob*> (band.begin(), band.end()), 3, box);
            break;
        }
        case stageCompressor:
            layoutBelowChoice (*sections[compSection], *choices[compModeChoice], knobRows[compRow], 3);
            break;
        case stageSaturation:
            layoutBelowChoice (*sections[satSection], *choices[satModeChoice], knobRows[satRow], 2);
            break;
        default:
            break;
    }
}

void MainPanel::layoutTunePage()
{
    auto& tune = *sections[tuneSection];
    tune.setBounds (148, 430, 380, 338);
    learnKeyButton.setBounds (tune.getWidth() - 110, 5, 76, 19);
    {
        const auto content = tune.getContentArea();
        const int cw = content.getWidth(), ch = content.getHeight();
        const int c1 = juce::jmin (cw, 110);
        // Three choices stacked in thirds, the last taking the rounding remainder: 298 splits into
        // 99, 99 and 100. Each is inset by 4 above and below, hence the 8 taken off the heights,
        // which are held at 0 or more.
        const int third = ch / 3;
        const int scaleShare = juce::jmin (ch - third, third);
        choices[keyChoice]->setBounds (10, 36, c1 - 4, juce::jmax (third - 8, 0));
        choices[scaleChoice]->setBounds (10, 36 + third, c1 - 4, juce::jmax (scaleShare - 8, 0));
        choices[targetChoice]->setBounds (10, 36 + third + scaleShare, c1 - 4, juce::jmax (ch - third - scaleShare - 8, 0));
        const int g = juce::jmin (cw - c1, 6);
        placeGrid (knobRows[tuneRow], 3, { c1 + g + 8, 32, cw - c1 - g, ch });
    }

    auto& harm = *sections[harmSection];
    harm.setBounds (536, 430, 736, 338);
    {
        const auto content = harm.getContentArea();
        const int cw = content.getWidth(), ch = content.getHeight();
        const int u = juce::jmin (cw, 96);
        const int m = juce::jmin (ch, 48);
        choices[harmModeChoice]->setBounds (10, 34, u - 4, m - 4);
        placeGrid (knobRows[harmRow], 1, { 8, 32 + m, u, ch - m });
        const int g = juce::jmin (cw - u, 6);
        // The voice strips share the width right of the mode and knob column. A content width of
        // 720 gives (720 - 96 - 6) / 4 = 154 per strip, of which 150 is used, with 2 units free on
        // either side. The divisor must match the size of voiceStrips.
        const int q = (cw - u - g) / 4;
        for (size_t k = 0; k < voiceStrips.size(); ++k)
            voiceStrips[k]->setBounds (u + g + 8 + (int) k * q + 2, 32, q - 4, ch);
    }
}

void MainPanel::layoutEffectsPage()
{
    auto& doubler = *sections[doublerSection];
    doubler.setBounds (148, 430, 255, 338);
    {
        const auto content = doubler.getContentArea();
        // The knobs start up to 30 units below the top of the content area, and no control is
        // placed in that strip here.
        const int t = juce::jmin (content.getHeight(), 30);
        placeGrid (knobRows[doublerRow], 3, { 8, 32 + t, content.getWidth(), content.getHeight() - t });
    }

    auto& mod = *sections[modSection];
    mod.setBounds (411, 430, 175, 338);
    layoutBelowChoice (mod, *choices[modModeChoice], knobRows[modRow], 2);

    auto& delay = *sections[delaySection];
    delay.setBounds (594, 430, 335, 338);
    {
        const auto content = delay.getContentArea();
        const int cw = content.getWidth();
        const int k = juce::jmin (content.getHeight(), 26);
        // Mode and sync share the row with a gap of up to 6, sync taking the remainder: a width of
        // 319 gives 156, 6 and 157.
        const int a = juce::jmin (cw, cw / 2 - 3);
        const int g = juce::jmin (cw - a, 6);
        choices[delayModeChoice]->setBounds (8, 32, a, k);
        choices[delaySyncChoice]->setBounds (a + g + 8, 32, cw - a - g, k);
        placeGrid (knobRows[delayRow], 4, belowRow (content, k));
    }

    auto& reverb = *sections[reverbSection];
    reverb.setBounds (937, 430, 335, 338);
    {
        const auto content = reverb.getContentArea();
        const int k = juce::jmin (content.getHeight(), 26);
        // The type choice fills the left half of the row, rounded up, so a width of 319 gives 160.
        choices[reverbTypeChoice]->setBounds (8, 32, content.getWidth() - content.getWidth() / 2, k);
        placeGrid (knobRows[reverbRow], 4, belowRow (content, k));
    }
}

} // namespace merw
