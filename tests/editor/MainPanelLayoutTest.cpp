// Where the main panel puts things: the grid rule, the correction sections in
// chain order, and the fixed design bounds.

#include "EditorTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace merw::test
{
namespace
{
using Rect = juce::Rectangle<int>;

// The area shared by all three pages, in panel coordinates. It ends at x 1272 and y 768, 8 units
// short of the output section at 1280.
const Rect pageRegion { 148, 430, 1124, 338 };

// Relative widths of the correction sections, written out here separately from the layout code.
// Over the seven stages they add up to 4 + 3 + 3 + 4 x 2 = 18, the divisor used for the unit width
// below.
int weightOf (StageId stage) { return stage == stageGate ? 4 : (stage == stageEq || stage == stageCompressor) ? 3 : 2; }

std::string describe (const ChainOrder& order)
{
    return chainOrderToString (order);
}

// The orders every layout check runs over: the default, a few hand-picked ones and
// seeded random permutations.
std::vector<ChainOrder> testOrders()
{
    std::vector<ChainOrder> orders { defaultChainOrder,
                                     { 0, 1, 2, 3, 4, 5, 6 },
                                     { 6, 5, 4, 3, 2, 1, 0 },
                                     { 1, 2, 3, 4, 5, 6, 0 },
                                     { 4, 5, 0, 1, 2, 3, 6 } };
    // A fixed seed repeats the same orders on every run with one standard library. Another library
    // may shuffle differently, so no check may depend on a particular random order.
    constexpr uint32_t seed = 20240611;
    std::mt19937 random (seed);
    for (int i = 0; i < 20; ++i)
    {
        ChainOrder order;
        // Filling with 0 to 6 first guarantees that the shuffle yields a permutation, with each
        // stage present once.
        std::iota (order.begin(), order.end(), 0);
        std::shuffle (order.begin(), order.end(), random);
        orders.push_back (order);
    }
    return orders;
}


} // namespace

TEST (MainPanelLayout, GridCellsFollowTheRule)
{
    struct Case
    {
        int n, columns;
        Rect area;
        int index;
        Rect expected;
    };
    // Cells are filled row by row, with sizes rounded down. Seven cells in four columns of a 215 x
    // 302 area need two rows, giving 53 x 151. Cell 6 is column 2 of row 1, at x 8 + 2 x 53 = 114
    // and y 32 + 151 = 183. The 3 units left over on the right stay unused.
    const Case cases[] = {
        { 7, 4, { 8, 32, 215, 302 }, 0, { 8, 32, 53, 151 } },
        { 7, 4, { 8, 32, 215, 302 }, 6, { 114, 183, 53, 151 } },
        { 3, 2, { 0, 0, 101, 99 }, 2, { 0, 49, 50, 49 } },
        { 2, 1, { 8, 62, 112, 302 }, 1, { 8, 213, 112, 151 } },
        { 3, 0, { 0, 0, 90, 30 }, 2, { 0, 20, 90, 10 } }, // no columns counts as one
    };
    for (const auto& c : cases)
    {
        // The size is asserted before indexing, because a short vector would otherwise be read
        // past its end.
        const auto cells = gridCells (c.n, c.columns, c.area);
        ASSERT_EQ ((int) cells.size(), c.n);
        EXPECT_EQ (cells[(size_t) c.index], c.expected) << c.n << " in " << c.columns << " columns, cell " << c.index;
    }
    EXPECT_TRUE (gridCells (0, 3, { 0, 0, 10, 10 }).empty());
}

TEST (MainPanelLayout, StageSectionsFillTheRowInChainOrder)
{
    for (const Rect region : { pageRegion, Rect { 0, 0, 600, 200 }, Rect { 40, 10, 2001, 300 } })
    {
        // 48 is the six gaps of 8 between sections and 98 a fixed 14 for each of the seven. The
        // rest is shared by weight: at width 1124 a unit is 978 / 18 = 54.33, so a weight of 4
        // gives 231.33, rounded to 231.
        const float unit = (float) (region.getWidth() - 48 - 98) / 18.0f;
        for (const auto& order : testOrders())
        {
            SCOPED_TRACE ("order " + describe (order) + ", region width " + std::to_string (region.getWidth()));
            const auto bounds = stageSectionBounds (order, region);
            EXPECT_EQ (bounds.front().getX(), region.getX());
            EXPECT_EQ (bounds.back().getRight(), region.getRight());
            int widths = 0;
            for (size_t i = 0; i < bounds.size(); ++i)
            {
                EXPECT_EQ (bounds[i].getY(), region.getY());
                EXPECT_EQ (bounds[i].getHeight(), region.getHeight());
                // The last section is left out because its width is whatever remains, not a
                // rounded share.
                if (i + 1 < bounds.size())
                {
                    EXPECT_EQ (bounds[i].getWidth(), (int) std::lround ((float) weightOf (order[i]) * unit + 14.0f)) << "position " << i;
                    EXPECT_EQ (bounds[i + 1].getX(), bounds[i].getRight() + 8) << "position " << i;
                }
                widths += bounds[i].getWidth();
            }
            // With the six gaps the widths must add up exactly, so rounding can neither leave a
            // strip free nor push past the region.
            EXPECT_EQ (widths + 6 * 8, region.getWidth());
            // The last one absorbs only the rounding of the others.
            EXPECT_NEAR ((float) bounds.back().getWidth(), (float) weightOf (order.back()) * unit + 14.0f, 3.5f);
        }
    }
}

TEST (MainPanelLayout, DefaultOrderAtDesignSize)
{
    const auto bounds = stageSectionBounds (defaultChainOrder, pageRegion);
    // Each x is the previous x plus its width plus 8, as in 148 + 231 + 8 = 387. The last section
    // has weight 2 like its 123-wide neighbour but gets 122, because the earlier widths were
    // rounded up more than down.
    const int expectedX[] = { 148, 387, 518, 649, 834, 1019, 1150 };
    const int expectedWidth[] = { 231, 123, 123, 177, 177, 123, 122 };
    for (size_t i = 0; i < bounds.size(); ++i)
        EXPECT_EQ (bounds[i], Rect (expectedX[i], 430, expectedWidth[i], 338)) << "position " << i;
}

TEST_F (MainPanelFixture, FixedBoundsAtDesignSize)
{
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 1440, 780));
    // Bounds are relative to each component's direct parent, so entries for nested components are
    // not panel coordinates. Neighbours keep gaps of 8: the pitch display ends at 652 and the EQ
    // display starts at 660. The pages tile the same region, so the harmonies and the reverb both
    // end at 1272.
    const std::pair<juce::Component*, Rect> fixed[] = {
        { &panel->getPresetBox(), { 330, 11, 220, 26 } },
        { &panel->getSaveButton(), { 556, 11, 52, 26 } },
        { &panel->getMixingButton(), { 626, 11, 76, 26 } },
        { &panel->getTrackingButton(), { 704, 11, 84, 26 } },
        { &panel->getAssistButton(), { 806, 11, 108, 26 } },
        { &panel->getFreezeButton(), { 920, 11, 72, 26 } },
        { &panel->getChainStrip(), { 12, 54, 1416, 44 } },
        { &panel->getPitchDisplay(), { 12, 106, 640, 284 } },
        { &panel->getEqDisplay(), { 660, 106, 470, 284 } },
        { &panel->getNotePanel(), { 1138, 106, 216, 284 } },
        { &panel->getMeters(), { 1362, 110, 66, 276 } },
        { &panel->getTab (0), { 148, 398, 120, 24 } },
        { &panel->getTab (1), { 274, 398, 130, 24 } },
        { &panel->getTab (2), { 410, 398, 100, 24 } },
        { &section ("input"), { 12, 398, 128, 370 } },
        { &section ("output"), { 1280, 398, 148, 370 } },
        { &section ("tune"), { 148, 430, 380, 338 } },
        { &section ("harm"), { 536, 430, 736, 338 } },
        { &section ("doubler"), { 148, 430, 255, 338 } },
        { &section ("mod"), { 411, 430, 175, 338 } },
        { &section ("delay"), { 594, 430, 335, 338 } },
        { &section ("reverb"), { 937, 430, 335, 338 } },
        { &panel->getLearnKeyButton(), { 270, 5, 76, 19 } },
    };
    // The dynamic type is added to the message because a component's name may be empty.
    for (const auto& [component, bounds] : fixed)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " / " << typeid (*component).name();
}

TEST_F (MainPanelFixture, InnerLayoutsAtDesignSize)
{
    // Input content area 112 x 334: pills of 54 and 54 after a gap of 4, knobs below.
    auto pills = descendantsOfType<ParamPill> (section ("input"));
    // The indices below follow the order in which the helper finds the components, so adding or
    // reordering controls in a section can shift what they refer to.
    ASSERT_EQ (pills.size(), 2u);
    EXPECT_EQ (pills[0]->getBounds(), Rect (8, 32, 54, 24));
    EXPECT_EQ (pills[1]->getBounds(), Rect (66, 32, 54, 24));
    auto inputKnobs = descendantsOfType<Knob> (section ("input"));
    ASSERT_EQ (inputKnobs.size(), 2u);
    // The knobs share what is left under the pills, from y 62 to 366: 304 / 2 = 152 each.
    EXPECT_EQ (inputKnobs[0]->getBounds(), Rect (8, 62, 112, 152));
    EXPECT_EQ (inputKnobs[1]->getBounds(), Rect (8, 214, 112, 152));

    // Output: the limiter pill in the title bar, four knobs in two columns from y 38.
    auto outputPills = descendantsOfType<ParamPill> (section ("output"));
    ASSERT_EQ (outputPills.size(), 1u);
    // Right-aligned with a margin of 8: 148 - 8 - 50 = 90.
    EXPECT_EQ (outputPills[0]->getBounds(), Rect (90, 5, 50, 19));
    auto outputKnobs = descendantsOfType<Knob> (section ("output"));
    ASSERT_EQ (outputKnobs.size(), 4u);
    // The last of the four is column 1, row 1: x 8 + 66 = 74 and y 38 + 164 = 202.
    EXPECT_EQ (outputKnobs[3]->getBounds(), Rect (74, 202, 66, 164));

    // EQ (177 wide: content 161 x 302): pills of 30, knobs in a 120-unit box centred below.
    EXPECT_EQ (panel->getEqBandPill (0).getBounds(), Rect (9, 32, 30, 22));
    // Each pill is centred in a fifth of the content, 161 / 5 = 32 rounded down. The one at index
    // 4 starts at 8 + 4 x 32 + 1 = 137.
    EXPECT_EQ (panel->getEqBandPill (4).getBounds(), Rect (137, 32, 30, 22));
    EXPECT_EQ (panel->getEqBandKnob (2, 0)->getBounds(), Rect (8, 138, 53, 120));
    // All bands' knobs occupy the same places, which works because only the selected band's knobs
    // are visible.
    EXPECT_EQ (panel->getEqBandKnob (0, 2)->getBounds(), panel->getEqBandKnob (4, 2)->getBounds());

    // De-esser (123 wide: content 107 x 302): choice, two knobs, then range and the listen pill.
    auto& deess = section ("m2");
    auto deessKnobs = descendantsOfType<Knob> (deess);
    ASSERT_EQ (deessKnobs.size(), 3u);
    EXPECT_EQ (descendantsOfType<Choice> (deess)[0]->getBounds(), Rect (8, 32, 107, 26));
    EXPECT_EQ (deessKnobs[0]->getBounds(), Rect (8, 62, 53, 136));
    // The lower row splits the odd width of 107 into 54 and 53. The pill sits in the second part
    // with 4 units free on each side: 62 + 4 = 66, and 53 - 8 = 45.
    EXPECT_EQ (deessKnobs[2]->getBounds(), Rect (8, 198, 54, 136));
    EXPECT_EQ (descendantsOfType<ParamPill> (deess)[0]->getBounds(), Rect (66, 247, 45, 22));

    // Tune: choices in a left column of thirds, the five knobs in three columns.
    auto tuneChoices = descendantsOfType<Choice> (section ("tune"));
    ASSERT_EQ (tuneChoices.size(), 3u);
    EXPECT_EQ (tuneChoices[0]->getBounds(), Rect (10, 36, 106, 92));
    EXPECT_EQ (tuneChoices[1]->getBounds(), Rect (10, 136, 106, 92));
    // A third of 302 is 100 rounded down, less 4 above and below gives 92. The last third takes
    // the 2 units left over, hence 94.
    EXPECT_EQ (tuneChoices[2]->getBounds(), Rect (10, 236, 106, 94));
    auto tuneKnobs = descendantsOfType<Knob> (section ("tune"));
    EXPECT_EQ (tuneKnobs[0]->getBounds(), Rect (124, 32, 82, 151));

    // Harmonies: mode and two knobs on the left, four voice strips sharing the rest.
    auto strips = descendantsOfType<VoiceStrip> (section ("harm"));
    ASSERT_EQ (strips.size(), 4u);
    EXPECT_EQ (strips[0]->getBounds(), Rect (112, 32, 150, 302));
    // Strips repeat every 154 units, 150 wide plus a gap of 4, so the last starts at 112 + 3 x 154
    // = 574.
    EXPECT_EQ (strips[3]->getBounds(), Rect (574, 32, 150, 302));
    EXPECT_EQ (descendantsOfType<Choice> (section ("harm"))[0]->getBounds(), Rect (10, 34, 92, 44));

    // Delay: two choices side by side, seven knobs in four columns below.
    auto delayChoices = descendantsOfType<Choice> (section ("delay"));
    ASSERT_EQ (delayChoices.size(), 2u);
    EXPECT_EQ (delayChoices[0]->getBounds(), Rect (8, 32, 156, 26));
    // After the gap of 6, the 313 units left are odd, so the second choice is one unit wider than
    // the first.
    EXPECT_EQ (delayChoices[1]->getBounds(), Rect (170, 32, 157, 26));
    EXPECT_EQ (panel->getDelayTimeKnob()->getBounds(), Rect (8, 62, 79, 136));
}

TEST_F (MainPanelFixture, CorrectionSectionsFollowTheProcessorsOrder)
{
    for (const auto& order : testOrders())
    {
        SCOPED_TRACE ("order " + describe (order));
        // The order is set on the processor and reaches the panel through refresh(), so this
        // covers the path from processor state to layout.
        processor.setChainOrder (order);
        panel->refresh();
        const auto expected = stageSectionBounds (order, pageRegion);
        // Section keys are "m" plus the stage number, so the stage found at position i is looked
        // up and compared with the i-th rectangle. The temporary string lives until the end of the
        // statement, which keeps the raw pointer valid for the look-up.
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ (section (("m" + juce::String (order[i])).toRawUTF8()).getBounds(), expected[i]) << "position " << i;
    }
}

TEST_F (MainPanelFixture, DraggedOrderRelaysAtOnce)
{
    const ChainOrder order { 5, 4, 3, 2, 1, 0, 6 };
    processor.setChainOrder (order);
    // Calling an empty std::function throws, so its presence is asserted first. No refresh()
    // follows the call: the callback alone has to lay the sections out again.
    ASSERT_TRUE (panel->getChainStrip().onOrderChanged);
    panel->getChainStrip().onOrderChanged();
    EXPECT_EQ (section ("m5").getX(), 148);
    EXPECT_EQ (section ("m6").getRight(), 1272);
}

TEST_F (MainPanelFixture, PagesShowTheirSectionsAndTab)
{
    // Shorter rows are padded with null pointers, which the loop below skips.
    const char* pageKeys[3][7] = { { "m0", "m1", "m2", "m3", "m4", "m5", "m6" },
                                   { "tune", "harm" },
                                   { "doubler", "mod", "delay", "reverb" } };
    // 7 clamps to page 2 and -3 to page 0. Each step leads to a different page from the one
    // before, so a call that did nothing would be noticed.
    for (int shown : { 2, 1, 0, 7, -3 })
    {
        panel->showPage (shown);
        const int page = juce::jlimit (0, 2, shown);
        EXPECT_EQ (panel->getPage(), page);
        for (int p = 0; p < 3; ++p)
        {
            EXPECT_EQ (panel->getTab (p).getToggleState(), p == page) << "tab " << p;
            for (const char* key : pageKeys[p])
            {
                if (key == nullptr)
                    continue;
                // isVisible() reads the component's own flag, so it tells the pages apart without
                // the panel being on screen.
                EXPECT_EQ (section (key).isVisible(), p == page) << key << " on page " << page;
            }
        }
        EXPECT_TRUE (section ("input").isVisible());
        EXPECT_TRUE (section ("output").isVisible());
    }
}

TEST_F (MainPanelFixture, TabsAndBandPillsClick)
{
    for (int p = 0; p < 3; ++p)
    {
        // A shared radio group lets JUCE switch the other tabs off when one is clicked on.
        EXPECT_TRUE (panel->getTab (p).getClickingTogglesState());
        EXPECT_EQ (panel->getTab (p).getRadioGroupId(), 77);
    }
    // Calling the handler directly skips the button's own toggling, so only the page change is
    // checked here.
    panel->getTab (2).onClick();
    EXPECT_EQ (panel->getPage(), 2);

    for (int band = 0; band < 5; ++band)
    {
        auto& pill = panel->getEqBandPill (band);
        // The pills must not toggle themselves, or clicking the selected one would switch it off.
        // Their state comes from the panel's selection alone.
        EXPECT_FALSE (pill.getClickingTogglesState());
        pill.onClick();
        EXPECT_EQ (panel->getSelectedBand(), band);
        // All five bands are checked after each click, so a pill or knob left on from the previous
        // band is caught.
        for (int b = 0; b < 5; ++b)
        {
            EXPECT_EQ (panel->getEqBandPill (b).getToggleState(), b == band);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ (panel->getEqBandKnob (b, k)->isVisible(), b == band);
        }
        EXPECT_EQ (panel->getEqDisplay().selectedBand, band);
    }
    // An index past the end is clamped to the last band, 4.
    panel->selectEqBand (9);
    EXPECT_EQ (panel->getSelectedBand(), 4);
    ASSERT_TRUE (panel->getEqDisplay().onBandSelected);
    // This is the opposite direction, from display to panel. The callback only reports band 1
    // while the display was last seen on 4, so the final check shows that the panel writes the
    // selection back to the display.
    panel->getEqDisplay().onBandSelected (1);
    EXPECT_EQ (panel->getSelectedBand(), 1);
    EXPECT_EQ (panel->getEqDisplay().selectedBand, 1);
}

} // namespace merw::test
