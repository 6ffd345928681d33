// merrow-render --screenshot: the editor drawn into a PNG file with no display.

#include "ToolTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace merw::test
{
namespace
{

// Runs the tool without a display, as on a build server.
class ScreenshotTest : public ToolFolderTest
{
protected:
    // The base class goes first because it makes the folder the tool runs in. DISPLAY is removed
    // from this process itself, since startTool hands the current environment on to the child.
    void SetUp() override
    {
        ToolFolderTest::SetUp();
        // The value is copied into a string because the pointer from getenv need not survive the
        // unsetenv below.
        if (const char* display = std::getenv ("DISPLAY"))
            savedDisplay = display;
        unsetenv ("DISPLAY");
    }

    void TearDown() override
    {
        // An empty string means there is nothing to put back, so a DISPLAY that was unset before
        // the test stays unset after it.
        if (! savedDisplay.empty())
            setenv ("DISPLAY", savedDisplay.c_str(), 1);
        ToolFolderTest::TearDown();
    }

    // Draws one picture into the test folder and loads it back. The checks here do not stop the
    // test, and a file that cannot be loaded comes back as an invalid image, so callers must
    // assert isValid() before they compare pixels.
    juce::Image shoot (std::vector<std::string> args, const char* name)
    {
        args.insert (args.begin(), { "--screenshot", name });
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.err.empty()) << r.err;
        return juce::ImageFileFormat::loadFrom (dir.getChildFile (name));
    }

    // Pixels that differ between two images of the same size, in a rectangle.
    static int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        // Pixel access is not range checked in a release build, so the area has to lie inside both
        // images.
        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
        int count = 0;
        // Right and bottom are exclusive: { 74, 215, 562, 169 } covers x 74 to 635 and y 215 to
        // 383. A pixel counts once however small its colour difference, so the result is an area
        // and says nothing about strength.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += pa.getPixelColour (x, y) != pb.getPixelColour (x, y) ? 1 : 0;
        return count;
    }

    std::string savedDisplay;
};

} // namespace

TEST_F (ScreenshotTest, DrawsEachPageAtTheRequestedWidth)
{
    // Without options the tool draws 1440 x 780. The height follows the width in that ratio, which
    // gives 720 x 390 and 2880 x 1560 further down.
    const auto page0 = shoot ({}, "page0.png");
    ASSERT_TRUE (page0.isValid());
    EXPECT_EQ (page0.getWidth(), 1440);
    EXPECT_EQ (page0.getHeight(), 780);

    const auto small0 = shoot ({ "--page", "0", "--width", "720" }, "small0.png");
    ASSERT_TRUE (small0.isValid());
    EXPECT_EQ (small0.getWidth(), 720);
    EXPECT_EQ (small0.getHeight(), 390);
    // The equals form of the options is used here and the two-word form for the other pages, so
    // both spellings are covered.
    const auto small1 = shoot ({ "--page=1", "--width=720" }, "small1.png");
    const auto small2 = shoot ({ "--page", "2", "--width", "720" }, "small2.png");
    ASSERT_TRUE (small1.isValid() && small2.isValid());

    // The pages differ below the tabs and agree in the header.
    const juce::Rectangle<int> pageArea { 74, 215, 562, 169 }, header { 0, 0, 720, 22 };
    // The area holds 562 * 169 = 94978 pixels, so 5000 asks for a difference in about one pixel in
    // twenty.
    EXPECT_GT (differingPixels (small0, small1, pageArea), 5000);
    EXPECT_GT (differingPixels (small1, small2, pageArea), 5000);
    // No tolerance here: one changed pixel in the header fails the test, so nothing in that strip
    // may depend on the page.
    EXPECT_EQ (differingPixels (small0, small2, header), 0);

    const auto large = shoot ({ "--width", "2880" }, "large.png");
    ASSERT_TRUE (large.isValid());
    EXPECT_EQ (large.getHeight(), 1560);
}

TEST_F (ScreenshotTest, StartSettingsApplyFirst)
{
    // Both runs are alike except for gateOn, so a difference between the pictures comes from that
    // setting.
    const auto on = shoot ({ "--width", "720", "--set", "gateOn=on" }, "on.png");
    const auto off = shoot ({ "--width", "720", "--set", "gateOn=off" }, "off.png");
    ASSERT_TRUE (on.isValid() && off.isValid());
    // The gate section (first in the default order) is dimmed when off.
    EXPECT_GT (differingPixels (on, off, { 74, 215, 115, 169 }), 500);
}

TEST_F (ScreenshotTest, MistakesAreOneLineErrors)
{
    struct Case
    {
        std::vector<std::string> args;
        // A fragment to be found anywhere in the error text, so the wording around it may change
        // freely.
        const char* message;
    };
    // Numeric limits are tried just outside the range: page 3, and width 719 where 720 is the
    // smallest allowed. The --audio 20 case relies on the built-in demo phrase being shorter than
    // 20 seconds.
    const Case cases[] = {
        { { "--screenshot", "a.png", "--page", "3" }, "--page must be 0" },
        { { "--screenshot", "a.png", "--width", "719" }, "--width must be a whole number of pixels from 720 to 2880" },
        { { "--screenshot", "a.png", "--width", "wide" }, "--width must be" },
        { { "--page", "1" }, "--page and --width belong to --screenshot" },
        { { "--screenshot", "a.png", "-o", "out.wav" }, "--screenshot draws the editor and renders nothing" },
        { { "--screenshot", "a.png", "--preset", "1", "--load-state", "s.bin" }, "give only one of them" },
        { { "--screenshot", "a.jpg" }, "must have the extension .png" },
        { { "--screenshot", "missing/a.png" }, "does not exist" },
        { { "--screenshot", "a.png", "--set", "noSuchParameter=1" }, "noSuchParameter" },
        { { "--screenshot" }, "needs a value" },
        { { "--audio", "2" }, "--audio plays input into the editor; it belongs to --screenshot" },
        { { "--screenshot", "a.png", "--audio", "0" }, "--audio must be a time from 0.016 to 3600 seconds" },
        { { "--screenshot", "a.png", "in.wav" }, "only with --audio SECONDS" },
        { { "--screenshot", "a.png", "--demo-rate", "44100" }, "only with --audio SECONDS" },
        { { "--screenshot", "a.png", "--audio", "20" }, "--audio 20 s is longer than the input (" },
        { { "--screenshot", "a.png", "--audio", "1", "missing.wav" }, "does not exist" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        SCOPED_TRACE (r.err);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (oneLineError (r.err));
        EXPECT_NE (r.err.find (c.message), std::string::npos);
    }
    // The cases share one folder, so a single look at the end shows whether any of them left a
    // picture behind.
    EXPECT_FALSE (dir.getChildFile ("a.png").exists());
    EXPECT_FALSE (dir.getChildFile ("a.jpg").exists());
}

// --audio plays the demo phrase (or an input file) through the processor and the
// editor's tick before the snapshot: the pitch display draws curves, the meters
// stand up, and a different input draws a different picture.
TEST_F (ScreenshotTest, AudioPlayedBeforeTheSnapshotShowsInTheDisplays)
{
    // The silent picture uses these same settings, so what differs from it is due to the audio
    // alone.
    const std::vector<std::string> tune { "--width", "720", "--page", "1", "--set", "tuneOn=on" };
    auto withAudio = [&tune] (std::vector<std::string> extra)
    {
        // The shared settings go in front and the extra arguments follow in their given order.
        extra.insert (extra.begin(), tune.begin(), tune.end());
        return extra;
    };
    const auto silent = shoot (tune, "silent.png");
    const auto demo = shoot (withAudio ({ "--audio", "3" }), "demo.png");
    // Same input as the demo picture but stopped at 0.5 s instead of 3 s, to show that the length
    // given decides what is drawn.
    const auto early = shoot (withAudio ({ "--audio", "0.5" }), "early.png");
    ASSERT_TRUE (silent.isValid() && demo.isValid() && early.isValid());

    // The design canvas at half size: pitch display and meter column.
    const juce::Rectangle<int> pitchPlot { 24, 64, 296, 110 }, meters { 681, 55, 33, 131 };
    // The plot is 296 * 110 = 32560 pixels and the meter column 33 * 131 = 4323, hence the
    // different thresholds.
    EXPECT_GT (differingPixels (silent, demo, pitchPlot), 1500) << "sung and tuned curves";
    EXPECT_GT (differingPixels (silent, demo, meters), 500) << "lit meter segments";
    EXPECT_GT (differingPixels (early, demo, pitchPlot), 500) << "the snapshot is taken where --audio ends";

    // An input file instead of the demo: a quiet 220 Hz tone lights fewer segments.
    std::vector<float> tone ((size_t) 48000 * 2);
    // 96000 samples at 48 kHz last 2 s, which leaves room for the 1.5 s asked for below; an
    // --audio time beyond the end of the input is refused. The peak of 0.05 is about -26 dBFS.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.05f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 48000.0);
    write ("tone.wav", 48000.0, { tone });
    const auto fromFile = shoot (withAudio ({ "tone.wav", "--audio", "1.5" }), "tone.png");
    ASSERT_TRUE (fromFile.isValid());
    // Two comparisons are needed: the tone must move the meters away from silence, and must also
    // leave them unlike the demo.
    EXPECT_GT (differingPixels (silent, fromFile, meters), 200);
    EXPECT_GT (differingPixels (demo, fromFile, meters), 200);
}

} // namespace merw::test
