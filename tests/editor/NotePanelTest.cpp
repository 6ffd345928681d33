// The note panel: it holds the last sung note for a while after the voice stops,
// its cents meter settles on the deviation from the nearest scale note, and the
// picture puts the meter's marker where that deviation says.
#include "editor/NotePanel.h"
#include "editor/MerrowLookAndFeel.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using merw::centsColour;
namespace Palette = merw::Palette;

class NotePanel : public merw::test::PreparedProcessorTest
{
protected:
    void SetUp() override
    {
        PreparedProcessorTest::SetUp();
        setRaw ("tuneOn", 0.0f);
        setRaw ("tuneKey", 0.0f);
        setRaw ("tuneScale", 1.0f); // C major
    }

    // What the audio thread publishes for a voiced frame, or for an unvoiced one.
    void sing (float sung, float tuned)
    {
        processor.meterBlock.lastSungNote = sung;
        processor.meterBlock.lastTunedNote = tuned;
        processor.meterBlock.lastVoiced = true;
    }
    void stop() { processor.meterBlock.lastVoiced = false; }

    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            panel.update();
    }

    merw::NotePanel panel { processor };
};
} // namespace

TEST_F (NotePanel, StartsEmptyAndHoldsTheLastNoteForThirtyTicks)
{
    EXPECT_FALSE (panel.isActive());
    EXPECT_EQ (panel.noteText(), "--");
    EXPECT_EQ (panel.inputText(), "no pitch");
    EXPECT_EQ (panel.targetText(), "-");

    sing (64.2f, 64.0f);
    ticks (1);
    EXPECT_EQ (panel.noteText(), "E4");
    EXPECT_EQ (panel.targetText(), "E4");

    stop();
    ticks (merw::NotePanel::holdTicks - 1);
    EXPECT_TRUE (panel.isActive());
    EXPECT_EQ (panel.noteText(), "E4");
    ticks (1);
    EXPECT_FALSE (panel.isActive());
    EXPECT_EQ (panel.noteText(), "--");
    EXPECT_EQ (panel.inputText(), "no pitch");
    EXPECT_EQ (panel.targetText(), "-");

    // A new voiced value brings it back at once.
    sing (69.0f, 69.0f);
    ticks (1);
    EXPECT_EQ (panel.noteText(), "A4");
}

// The large note is the tuned one with tune on, the sung one with it off; the target
// is always the scale note nearest the sung pitch.
TEST_F (NotePanel, ShowsTheTunedNoteOnlyWithTuneOn)
{
    sing (61.4f, 62.0f); // C#4 sung, pulled to D4
    for (auto [tune, note] : { std::pair { 0.0f, "C#4" }, { 1.0f, "D4" } })
    {
        setRaw ("tuneOn", tune);
        ticks (1);
        EXPECT_EQ (panel.noteText(), note) << "tuneOn " << tune;
        EXPECT_EQ (panel.targetText(), "D4") << "tuneOn " << tune;
    }
}

TEST_F (NotePanel, CentsMeterSettlesOnTheDeviationFromTheScale)
{
    struct Case
    {
        float sung;
        float cents;
        const char* input;
        juce::Colour colour;
    };
    const Case cases[] {
        { 64.08f, 8.0f, "331.2 Hz  +8 ct", Palette::teal },     // E4 + 8 ct
        { 64.2f, 20.0f, "333.5 Hz  +20 ct", Palette::yellow },  // E4 + 20 ct
        { 63.7f, -30.0f, "324.0 Hz  -30 ct", Palette::red },    // Eb is not in C major: E4 - 30 ct
        { 69.0f, 0.0f, "440.0 Hz  +0 ct", Palette::teal },
    };
    for (const auto& c : cases)
    {
        sing (c.sung, c.sung);
        ticks (40);
        EXPECT_NEAR (panel.getCentsSmoothed(), c.cents, 0.05f) << c.sung;
        EXPECT_EQ (panel.inputText(), c.input) << c.sung;
        EXPECT_EQ (centsColour (panel.getCentsSmoothed()), c.colour) << c.sung;
    }

    // The meter eases: one tick after a jump it has moved 30 % of the way.
    sing (64.0f, 64.0f);
    ticks (40);
    sing (64.2f, 64.2f);
    ticks (1);
    EXPECT_NEAR (panel.getCentsSmoothed(), 6.0f, 0.05f);
}

// Singing 20 cents sharp puts a yellow marker 20/50 of the way right of the meter's
// centre; with nothing sung there is no marker.
TEST_F (NotePanel, MeterMarkerSitsAtTheDeviation)
{
    merw::MerrowLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);
    panel.setBounds (0, 0, 216, 284);

    // The content starts at (12, 6) and is 192 wide; the meter row follows the 16-unit
    // title and the 54-unit note, its track 6 below the row's top and 10 high.
    const int trackCentreY = 6 + 16 + 54 + 6 + 5;
    const float centreX = 12.0f + 96.0f;
    const int markerX = juce::roundToInt (centreX + 20.0f / 50.0f * 96.0f);
    const auto isYellow = [] (juce::Colour c)
    { return std::abs (c.getRed() - 0xf4) < 30 && std::abs (c.getGreen() - 0xe0) < 30 && std::abs (c.getBlue() - 0x6d) < 40; };

    const auto image0 = panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_FALSE (isYellow (image0.getPixelAt (markerX, trackCentreY)));

    sing (64.2f, 64.2f);
    ticks (40);
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_TRUE (isYellow (image.getPixelAt (markerX, trackCentreY))) << image.getPixelAt (markerX, trackCentreY).toString();
    EXPECT_FALSE (isYellow (image.getPixelAt (markerX + 8, trackCentreY)));
    EXPECT_FALSE (isYellow (image.getPixelAt (juce::roundToInt (centreX - 38.4f), trackCentreY)));

    panel.setLookAndFeel (nullptr);
}

// A tick repaints only the rows whose picture changed: nothing while a held note
// stays put, the meter and INPUT rows when the pitch moves inside the same note.
// Repainting just those rows over the last picture gives the full new picture, at
// the design size and in a scaled editor (where the panel tests its rows against
// the clip through the scaling).
TEST_F (NotePanel, RepaintsOnlyTheRowsThatChanged)
{
    merw::MerrowLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);
    panel.setBounds (0, 0, 216, 284);
    const float scales[] { 1.0f, 0.9f };
    const auto paintAt = [this] (juce::Image& image, float scale, const juce::RectangleList<int>* only)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (only != nullptr)
            g.reduceClipRegion (*only);
        panel.paintEntireComponent (g, true);
    };
    const auto full = [&paintAt] (float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (216 * scale), juce::roundToInt (284 * scale), true);
        paintAt (image, scale, nullptr);
        return image;
    };

    sing (64.2f, 64.0f);
    EXPECT_EQ (panel.update().getBounds(), panel.getLocalBounds()); // the first tick paints it all
    ticks (80); // the cents meter settles
    EXPECT_TRUE (panel.update().isEmpty());

    std::vector<juce::Image> shown;
    for (const float scale : scales)
        shown.push_back (full (scale));
    sing (64.35f, 64.0f);
    const auto dirty = panel.update();
    EXPECT_FALSE (dirty.isEmpty());
    EXPECT_FALSE (dirty.intersectsRectangle ({ 0, 30, 216, 40 })) << "the note E4 did not change";
    EXPECT_TRUE (dirty.containsRectangle ({ 70, 118, 146, 18 })) << "the INPUT value did";
    EXPECT_FALSE (dirty.intersectsRectangle ({ 0, 118, 69, 18 })) << "its label did not";

    for (size_t i = 0; i < shown.size(); ++i)
    {
        const float scale = scales[i];
        for (const auto& area : dirty)
            shown[i].clear ((area.toFloat() * scale).getSmallestIntegerContainer());
        paintAt (shown[i], scale, &dirty);
        const auto fresh = full (scale);
        int differing = 0;
        for (int y = 0; y < fresh.getHeight(); ++y)
            for (int x = 0; x < fresh.getWidth(); ++x)
                differing += shown[i].getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << scale;
    }

    panel.setLookAndFeel (nullptr);
}
