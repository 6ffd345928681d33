// The pitch table and picture, from frames made here.

#include "PitchReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace merw::test
{
namespace
{

PitchFrame frame (double seconds, float sung, float tuned, bool voiced = true, std::array<float, 4> harmony = {})
{
    PitchFrame f;
    f.time = (int64_t) std::llround (seconds * 48000.0);
    f.sungNote = voiced ? sung : 0.0f;
    f.tunedNote = voiced ? tuned : 0.0f;
    f.scaleNote = voiced ? std::round (tuned) : 0.0f;
    f.levelDb = voiced ? -12.0f : -80.0f;
    f.harmonyNotes = harmony;
    f.voiced = voiced;
    return f;
}

TEST (PitchReportTest, CsvHasAHeaderAndOneRowPerFrame)
{
    const std::vector<PitchFrame> frames { frame (0.5, 64.4f, 64.02f, true, { 0.0f, 67.02f, 0.0f, 0.0f }),
                                           frame (0.75, 0.0f, 0.0f, false) };
    EXPECT_EQ (pitchCsvText (frames, 48000.0),
               "seconds,sung_note,tuned_note,scale_note,level_db,voiced,harmony1_note,harmony2_note,harmony3_note,harmony4_note\n"
               "0.500000,64.4000,64.0200,64,-12.00,1,0.0000,67.0200,0.0000,0.0000\n"
               "0.750000,0.0000,0.0000,0,-80.00,0,0.0000,0.0000,0.0000,0.0000\n");
    EXPECT_EQ (pitchCsvText ({}, 48000.0).find ('\n'), pitchCsvText ({}, 48000.0).size() - 1) << "header only";
}

// A curve's colour, allowing for the anti-aliased edges of the line.
bool near (juce::Colour c, juce::uint32 argb, int tolerance = 40)
{
    const juce::Colour target (argb);
    return std::abs (c.getRed() - target.getRed()) + std::abs (c.getGreen() - target.getGreen())
               + std::abs (c.getBlue() - target.getBlue())
           < tolerance;
}

constexpr juce::uint32 teal = 0xff2fe0cf, grey = 0xff8b8882, pink = 0xffff7ab8;

// The topmost pixel of a colour in a column, below the header.
std::optional<int> topmost (const juce::Image& image, int x, juce::uint32 argb)
{
    for (int y = 40; y < image.getHeight(); ++y)
        if (near (image.getPixelAt (x, y), argb))
            return y;
    return std::nullopt;
}

// Frames every 5 ms: E4 sung 40 cents sharp from 0.2 to 0.8 s, tuned to E4,
// with harmony voice 2 a minor third above the tuned note.
std::vector<PitchFrame> sharpE4()
{
    std::vector<PitchFrame> frames;
    for (double t = 0.0; t < 1.0; t += 0.005)
    {
        const bool voiced = t >= 0.2 && t < 0.8;
        frames.push_back (frame (t, 64.4f, 64.0f, voiced, { 0.0f, voiced ? 67.0f : 0.0f, 0.0f, 0.0f }));
    }
    return frames;
}

// Where the curves are drawn: the tuned curve on its note, the sung curve
// 0.4 semitone above it (measured against the harmony three semitones up),
// nothing before the voice starts; with Tune off only the sung curve, in teal.
TEST (PitchReportTest, PlotDrawsEachCurveAtItsNote)
{
    PitchPlotSettings settings;
    settings.durationSeconds = 1.0;
    settings.key = 4;
    settings.scale = 1;
    settings.tuneOn = true;
    settings.harmOn = true;
    const auto image = drawPitchPlot (sharpE4(), settings);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getHeight(), settings.height);
    EXPECT_GT (image.getWidth(), 720);

    // The plot spans the image minus margins, 0 to 1 s; take its middle and its first tenth.
    const int middle = image.getWidth() / 2, early = image.getWidth() / 10;
    const auto tealY = topmost (image, middle, teal);
    const auto greyY = topmost (image, middle, grey);
    const auto pinkY = topmost (image, middle, pink);
    ASSERT_TRUE (tealY && greyY && pinkY);
    const double pixelsPerSemitone = (*tealY - *pinkY) / 3.0;
    EXPECT_GT (pixelsPerSemitone, 10.0);
    EXPECT_NEAR (*tealY - *greyY, 0.4 * pixelsPerSemitone, 3.0);
    EXPECT_FALSE (topmost (image, early, teal));
    EXPECT_FALSE (topmost (image, early, grey));

    settings.tuneOn = false;
    settings.harmOn = false;
    const auto untuned = drawPitchPlot (sharpE4(), settings);
    const auto sungY = topmost (untuned, middle, teal);
    ASSERT_TRUE (sungY);
    EXPECT_FALSE (topmost (untuned, middle, pink));
    EXPECT_FALSE (topmost (untuned, middle, grey));
}

// No voiced frame at all still gives a picture of the key's grid.
TEST (PitchReportTest, PlotWithoutFramesIsAnEmptyGrid)
{
    PitchPlotSettings settings;
    settings.durationSeconds = 3.0;
    settings.tuneOn = true;
    const auto image = drawPitchPlot ({}, settings);
    ASSERT_TRUE (image.isValid());
    int tealPixels = 0;
    for (int y = 40; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); x += 3)
            tealPixels += near (image.getPixelAt (x, y), teal) ? 1 : 0;
    EXPECT_EQ (tealPixels, 0);
}

} // namespace
} // namespace merw::test
