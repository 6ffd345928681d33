// The pitch display: its mappings and rules as tables, the history (a step back in
// time clears it, freezing drops frames), the view following the singing, and what
// the picture shows for synthetic frames.
#include "editor/PitchDisplay.h"
#include "editor/MerrowLookAndFeel.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using merw::breaksPitchCurve;
using merw::centsColour;
using merw::labelsPitchRow;
using merw::MerrowLookAndFeel;
using merw::PitchAxes;
using merw::PitchFrame;
using merw::pitchNoteName;
using merw::pitchPlotArea;
using merw::PitchRange;
using merw::pitchTimeGridStep;
using merw::stepPitchRange;
using merw::zoomedPitchSpan;
namespace Palette = merw::Palette;

constexpr double fs = 48000.0;

int64_t samplesAt (double seconds) { return (int64_t) std::llround (seconds * fs); }

PitchFrame voicedFrame (double seconds, float sung, float tuned = 0.0f, float harmony1 = 0.0f)
{
    PitchFrame frame;
    frame.time = samplesAt (seconds);
    frame.voiced = true;
    frame.sungNote = sung;
    frame.tunedNote = tuned > 0.0f ? tuned : sung;
    frame.harmonyNotes[0] = harmony1;
    frame.levelDb = -20.0f;
    return frame;
}

PitchFrame silentFrame (double seconds)
{
    PitchFrame frame;
    frame.time = samplesAt (seconds);
    return frame;
}

// Frames every 5 ms from start to end, all at one pitch.
void addHeldNote (merw::PitchDisplay& display, double start, double end, float sung, float tuned = 0.0f, float harmony1 = 0.0f)
{
    for (double t = start; t <= end + 1.0e-9; t += 0.005)
        display.addFrame (voicedFrame (t, sung, tuned, harmony1));
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// How many pixels of colour lie in the column x between rows y0 and y1.
int countInColumn (const juce::Image& image, int x, int y0, int y1, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = y0; y <= y1; ++y)
        count += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// A display at the main panel's size over a prepared processor, in C major. The
// default view shows notes 47 .. 73 over the last 6 s.
class PitchDisplay : public merw::test::PreparedProcessorTest
{
protected:
    void SetUp() override
    {
        PreparedProcessorTest::SetUp();
        display.setLookAndFeel (&lookAndFeel);
        display.setBounds (0, 0, 640, 284);
        setRaw ("tuneKey", 0.0f);
        setRaw ("tuneScale", 1.0f);
    }

    void TearDown() override
    {
        display.setLookAndFeel (nullptr);
        PreparedProcessorTest::TearDown();
    }

    juce::Image snapshot() { return display.createComponentSnapshot (display.getLocalBounds()); }

    PitchAxes axes() const
    {
        return PitchAxes::make (pitchPlotArea (640, 284), 60.0f, 26.0f, display.getLatestTime(), fs, 6.0);
    }
    int y (float note) const { return juce::roundToInt (axes().noteToY (note)); }
    int x (double seconds) const { return juce::roundToInt (axes().timeToX (seconds)); }

    // Teal pixels within 3 rows of a note's line at a time.
    int tealNear (const juce::Image& image, double seconds, float note) const
    {
        return countInColumn (image, x (seconds), y (note) - 3, y (note) + 3, Palette::teal);
    }

    MerrowLookAndFeel lookAndFeel;
    merw::PitchDisplay display { processor };
};
} // namespace

//==============================================================================
TEST_F (PitchDisplay, PlotAreaAndAxesMapNotesAndTimes)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<float> plot;
    };
    const Case cases[] { { 640, 284, { 36, 22, 600, 226 } },
                         { 38, 30, { 36, 22, 0, 0 } },
                         { 20, 10, { 20, 10, 0, 0 } },
                         { 0, 0, { 0, 0, 0, 0 } } };
    for (const auto& c : cases)
        EXPECT_EQ (pitchPlotArea (c.w, c.h), c.plot) << c.w << " x " << c.h;

    // The display's starting view at 48 kHz, 10 s into the run.
    const auto axes = PitchAxes::make (pitchPlotArea (640, 284), 60.0f, 26.0f, samplesAt (10.0), fs, 6.0);
    EXPECT_NEAR (axes.pixelsPerSemitone(), 226.0f / 26.0f, 1.0e-4f);
    EXPECT_NEAR (axes.noteToY (47.0f), 248.0f, 1.0e-3f);
    EXPECT_NEAR (axes.noteToY (60.0f), 135.0f, 1.0e-3f);
    EXPECT_NEAR (axes.noteToY (73.0f), 22.0f, 1.0e-3f);
    EXPECT_NEAR (axes.timeToX (10.0), 636.0f, 1.0e-3f);
    EXPECT_NEAR (axes.timeToX (7.0), 336.0f, 1.0e-3f);
    EXPECT_NEAR (axes.timeToX (4.0), 36.0f, 1.0e-3f);
}

TEST_F (PitchDisplay, RangeStepEasesTowardsTheSungNotes)
{
    struct Case
    {
        float lo, hi, centre, range;
    };
    const Case cases[] {
        { 50.0f, 80.0f, 60.3f, 26.6f },       // wider than the view: 38 semitones wanted
        { 60.0f, 61.0f, 60.03f, 25.4f },      // narrow: at least 14
        { 20.0f, 100.0f, 60.0f, 27.1f },      // very wide: at most 48
        { 1000.0f, -1000.0f, 60.0f, 26.0f },  // nothing sung
        { 64.0f, 64.0f, 60.0f, 26.0f },       // a single note has no range
    };
    for (const auto& c : cases)
    {
        const auto next = stepPitchRange ({ 60.0f, 26.0f }, c.lo, c.hi);
        EXPECT_NEAR (next.centreNote, c.centre, 1.0e-4f) << c.lo << " .. " << c.hi;
        EXPECT_NEAR (next.rangeSemitones, c.range, 1.0e-4f) << c.lo << " .. " << c.hi;
    }

    PitchRange view;
    for (int tick = 0; tick < 600; ++tick)
        view = stepPitchRange (view, 50.0f, 80.0f);
    EXPECT_NEAR (view.centreNote, 65.0f, 0.01f);
    EXPECT_NEAR (view.rangeSemitones, 38.0f, 0.01f);

    // Settled: notes that move the wanted view by less than 0.002 semitones (a singer's
    // lowest note wavering in the fourth decimal) leave it exactly as it is, so the
    // plot is not redrawn for nothing.
    const PitchRange settled { 65.0f, 38.0f };
    const auto next = stepPitchRange (settled, 50.0015f, 80.0f);
    EXPECT_EQ (next.centreNote, settled.centreNote);
    EXPECT_EQ (next.rangeSemitones, settled.rangeSemitones);
}

TEST_F (PitchDisplay, CurveBreaksOnGapsJumpsAndMissingPoints)
{
    struct Case
    {
        double rate;
        bool previous;
        int64_t dt;
        float jump;
        bool breaks;
    };
    const Case cases[] {
        { 48000.0, true, 1920, 0.0f, false },  // 40 ms exactly still joins
        { 48000.0, true, 1921, 0.0f, true },
        { 44100.0, true, 1764, 0.0f, false },
        { 44100.0, true, 1765, 0.0f, true },
        { 48000.0, true, 240, 2.5f, false },
        { 48000.0, true, 240, 2.51f, true },
        { 48000.0, true, 240, -2.6f, true },
        { 48000.0, false, 240, 0.0f, true },   // the previous frame gave no point
    };
    for (const auto& c : cases)
        EXPECT_EQ (breaksPitchCurve (c.previous, 1000, 60.0f, 1000 + c.dt, 60.0f + c.jump, c.rate), c.breaks)
            << c.rate << " Hz, dt " << c.dt << ", jump " << c.jump;
}

TEST_F (PitchDisplay, ZoomStepsAndTimeGrid)
{
    double span = 6.0;
    std::vector<double> steps;
    for (int i = 0; i < 6; ++i)
    {
        span = zoomedPitchSpan (span, 1.0f);
        steps.push_back (pitchTimeGridStep (span));
    }
    EXPECT_NEAR (span, 6.0 * std::pow (0.85, 6), 1.0e-4);
    EXPECT_NEAR (span, 2.26, 0.01);
    // 5.1, 4.34, 3.68, 3.13, 2.66, 2.26 s
    EXPECT_EQ (steps, (std::vector<double> { 1.0, 1.0, 1.0, 1.0, 0.5, 0.5 }));

    for (int i = 0; i < 30; ++i)
        span = zoomedPitchSpan (span, 1.0f);
    EXPECT_DOUBLE_EQ (span, 1.0);
    for (int i = 0; i < 30; ++i)
        span = zoomedPitchSpan (span, -0.5f);
    EXPECT_DOUBLE_EQ (span, 12.0);
    EXPECT_DOUBLE_EQ (pitchTimeGridStep (span), 2.0);
    EXPECT_DOUBLE_EQ (zoomedPitchSpan (6.0, 0.0f), 6.0); // a sideways scroll leaves the span

    for (auto [s, step] : { std::pair { 12.0, 2.0 }, { 6.01, 2.0 }, { 6.0, 1.0 }, { 3.01, 1.0 }, { 3.0, 0.5 }, { 1.0, 0.5 } })
        EXPECT_DOUBLE_EQ (pitchTimeGridStep (s), step) << s;
}

TEST_F (PitchDisplay, LabelsCentsColoursAndNoteNames)
{
    struct LabelCase
    {
        float pixels;
        bool inScale, root, labelled;
    };
    const LabelCase labels[] {
        { 11.0f, false, false, true }, { 10.9f, false, false, false }, { 10.9f, true, false, true },
        { 226.0f / 26.0f, true, false, true }, { 7.0f, true, false, true }, { 6.9f, true, false, false },
        { 6.9f, true, true, true },
    };
    for (const auto& c : labels)
        EXPECT_EQ (labelsPitchRow (c.pixels, c.inScale, c.root), c.labelled) << c.pixels << " " << c.inScale << c.root;

    for (auto [cents, colour] : { std::pair { 8.0f, Palette::teal }, { -8.0f, Palette::teal }, { 9.9f, Palette::teal },
                                  { 10.0f, Palette::yellow }, { 20.0f, Palette::yellow }, { -24.9f, Palette::yellow },
                                  { 25.0f, Palette::red }, { -30.0f, Palette::red } })
        EXPECT_EQ (centsColour (cents), colour) << cents;

    for (auto [note, name] : { std::pair { 60, "C4" }, { 61, "C#4" }, { 69, "A4" }, { 0, "C-1" }, { 127, "G9" },
                               { -1, "" }, { 128, "" } })
        EXPECT_EQ (pitchNoteName (note), juce::String (name)) << note;
}

//==============================================================================
TEST_F (PitchDisplay, AnyStepBackInTimeClearsTheHistory)
{
    addHeldNote (display, 0.0, 1.0, 60.0f);
    ASSERT_EQ (display.getFrameCount(), 201);

    display.addFrame (voicedFrame (1.0, 61.0f)); // same time: still the same timeline
    EXPECT_EQ (display.getFrameCount(), 202);

    // A re-prepare restarts the frame clock; here a single sample back.
    display.addFrame (voicedFrame (1.0 - 1.0 / fs, 62.0f));
    EXPECT_EQ (display.getFrameCount(), 1);
    EXPECT_EQ (display.getLatestTime(), samplesAt (1.0) - 1);

    addHeldNote (display, 1.0, 2.0, 60.0f);
    display.addFrame (voicedFrame (0.5, 60.0f)); // half a second back
    EXPECT_EQ (display.getFrameCount(), 1);
    EXPECT_EQ (display.getLatestTime(), samplesAt (0.5));

    // More frames than the history holds keep counting.
    addHeldNote (display, 1.0, 60.0, 60.0f);
    EXPECT_GT (display.getFrameCount(), merw::PitchDisplay::historySize);
}

TEST_F (PitchDisplay, FrozenDropsFramesAndHoldsTheView)
{
    addHeldNote (display, 0.0, 2.0, 70.0f);
    display.frozen = true;
    const auto count = display.getFrameCount();
    const auto latest = display.getLatestTime();

    addHeldNote (display, 2.1, 3.0, 50.0f);
    display.addFrame (voicedFrame (0.1, 50.0f));
    for (int tick = 0; tick < 50; ++tick)
        display.updateRange();

    EXPECT_EQ (display.getFrameCount(), count);
    EXPECT_EQ (display.getLatestTime(), latest);
    EXPECT_FLOAT_EQ (display.getRange().centreNote, 60.0f);
    EXPECT_FLOAT_EQ (display.getRange().rangeSemitones, 26.0f);

    display.frozen = false;
    display.addFrame (voicedFrame (3.1, 50.0f));
    EXPECT_EQ (display.getFrameCount(), count + 1);
}

// The view follows only what was sung in the visible span: voiced frames, notes above 0.
TEST_F (PitchDisplay, RangeFollowsTheVisibleSinging)
{
    addHeldNote (display, 0.0, 2.0, 30.0f);          // long before the visible span
    for (double t = 8.0; t < 10.0; t += 0.005)
    {
        auto frame = voicedFrame (t, 70.0f, 74.0f);  // sung and tuned notes span 70 .. 74
        display.addFrame (frame);
        display.addFrame (silentFrame (t + 0.0025)); // unvoiced frames carry note 0
    }
    for (int tick = 0; tick < 600; ++tick)
        display.updateRange();

    EXPECT_NEAR (display.getRange().centreNote, 72.0f, 0.01f);
    EXPECT_NEAR (display.getRange().rangeSemitones, 14.0f, 0.01f);
}

TEST_F (PitchDisplay, WheelZoomsTime)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event (source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &display, &display, juce::Time(), {},
                                  juce::Time(), 1, false);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    for (int i = 0; i < 6; ++i)
        display.mouseWheelMove (event, wheel);
    EXPECT_NEAR (display.getSpanSeconds(), 2.26, 0.01);

    wheel.deltaY = -0.25f;
    for (int i = 0; i < 40; ++i)
        display.mouseWheelMove (event, wheel);
    EXPECT_DOUBLE_EQ (display.getSpanSeconds(), 12.0);
}

//==============================================================================
// Snapshots of synthetic singing.
TEST_F (PitchDisplay, TealMarksTheSungCurveWithTuneOffAndTheTunedOneWithTuneOn)
{
    struct Case
    {
        bool tuneOn;
        float tealNote, otherNote;
    };
    // Sung 62.5, tuned 65: far enough apart to tell the curves.
    const Case cases[] { { false, 62.5f, 65.0f }, { true, 65.0f, 62.5f } };
    for (double t = 1.0; t <= 3.0; t += 0.005)
        display.addFrame (voicedFrame (t, 62.5f, 65.0f));
    display.addFrame (silentFrame (4.0));
    setRaw ("harmOn", 0.0f);

    for (const auto& c : cases)
    {
        setRaw ("tuneOn", c.tuneOn ? 1.0f : 0.0f);
        const auto image = snapshot();
        SCOPED_TRACE (c.tuneOn ? "tune on" : "tune off");

        EXPECT_GT (tealNear (image, 2.0, c.tealNote), 0);
        EXPECT_EQ (tealNear (image, 2.0, c.otherNote), 0);
        // Nothing teal where no note was sung: after the note ended, and far below it.
        EXPECT_EQ (countInColumn (image, x (3.5), 30, 240, Palette::teal), 0);
        EXPECT_EQ (tealNear (image, 2.0, 52.0f), 0);
    }
}

TEST_F (PitchDisplay, HarmonyVoicesAreDrawnOnlyWithHarmonyOn)
{
    setRaw ("tuneOn", 0.0f);
    addHeldNote (display, 1.0, 3.0, 60.0f, 60.0f, 67.0f);
    display.addFrame (silentFrame (4.0));

    for (bool harmonyOn : { false, true })
    {
        setRaw ("harmOn", harmonyOn ? 1.0f : 0.0f);
        const auto image = snapshot();
        const int violet = countInColumn (image, x (2.0), y (67.0f) - 3, y (67.0f) + 3, Palette::violet, 60);
        EXPECT_EQ (violet > 0, harmonyOn) << violet;
    }
}

TEST_F (PitchDisplay, AStepBackInTimeLeavesNoStaleCurve)
{
    setRaw ("tuneOn", 0.0f);
    addHeldNote (display, 0.0, 1.5, 70.0f);
    addHeldNote (display, 1.0, 1.6, 55.0f); // the engine restarted its clock at 1.0 s
    const auto image = snapshot();

    EXPECT_GT (tealNear (image, 1.3, 55.0f), 0);
    EXPECT_EQ (tealNear (image, 0.5, 70.0f), 0);
    EXPECT_EQ (tealNear (image, 1.2, 70.0f), 0);
}

// The display is opaque: every pixel of its bounds is painted, the rounded corners too.
TEST_F (PitchDisplay, PaintsItsCornersOverWhateverWasBehind)
{
    const auto garish = juce::Colour (0xffff00ff);
    for (float scale : { 1.0f, 2.0f })
    {
        juce::Image image (juce::Image::RGB, juce::roundToInt (640 * scale), juce::roundToInt (284 * scale), false);
        juce::Graphics g (image);
        g.fillAll (garish);
        g.addTransform (juce::AffineTransform::scale (scale));
        display.paintEntireComponent (g, true);

        const int w = image.getWidth() - 1, h = image.getHeight() - 1;
        for (auto [px, py] : { std::pair { 0, 0 }, { w, 0 }, { 0, h }, { w, h }, { 1, 1 } })
            EXPECT_FALSE (near (image.getPixelAt (px, py), garish, 60)) << "scale " << scale << " at " << px << "," << py;
    }
}

// A tick repaints nothing when no frame came and nothing moved, the plot and what
// lies under it when frames came (repainting just that over the last picture gives
// the full new picture), and everything when the view moved.
TEST_F (PitchDisplay, TickRepaintsOnlyWhatMoved)
{
    addHeldNote (display, 0.0, 3.0, 60.0f);
    auto shown = snapshot();
    const auto plot = pitchPlotArea (640, 284).getSmallestIntegerContainer();
    EXPECT_FALSE (display.repaintTick().isEmpty());
    EXPECT_TRUE (display.repaintTick().isEmpty()) << "no new frame";

    display.frozen = true;
    EXPECT_FALSE (display.repaintTick().isEmpty()) << "FROZEN appears";
    display.frozen = false;
    EXPECT_FALSE (display.repaintTick().isEmpty()) << "FROZEN goes";

    addHeldNote (display, 3.005, 3.2, 61.0f);
    const auto dirty = display.repaintTick();
    EXPECT_TRUE (dirty.containsRectangle ({ plot.getX(), y (61.0f) - 4, plot.getWidth(), y (60.0f) - y (61.0f) + 8 }))
        << "the rows the curve crosses";
    EXPECT_FALSE (dirty.containsRectangle ({ plot.getX(), y (70.0f) - 2, plot.getWidth(), 4 })) << "rows far from it stay";
    EXPECT_FALSE (dirty.intersectsRectangle ({ 0, 0, 640, plot.getY() - 1 })) << "the header stays";
    EXPECT_FALSE (dirty.intersectsRectangle ({ 0, plot.getY(), plot.getX() - 1, plot.getHeight() })) << "the note labels stay";
    for (const auto& area : dirty)
        shown.clear (area);
    {
        juce::Graphics g (shown);
        g.reduceClipRegion (dirty);
        display.paintEntireComponent (g, true);
    }
    const auto fresh = snapshot();
    int differing = 0;
    for (int py = 0; py < fresh.getHeight(); ++py)
        for (int px = 0; px < fresh.getWidth(); ++px)
            differing += shown.getPixelAt (px, py) != fresh.getPixelAt (px, py) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    display.updateRange(); // the view eases towards the held notes
    EXPECT_EQ (display.repaintTick().getBounds(), display.getLocalBounds());
}

// Ticks slide the last picture of the plot by whole pixels and draw only the columns
// that came in, and the window repaints only what the ticks marked; the result must
// look like a picture drawn from scratch, at a whole and at a fractional pixel scale,
// with curves, level strip and time lines moving and the curves' rows changing.
TEST_F (PitchDisplay, ScrolledPictureMatchesAFreshOne)
{
    setRaw ("harmOn", 1.0f);
    setRaw ("tuneOn", 1.0f);
    for (const float scale : { 1.0f, 1.5f })
    {
        merw::PitchDisplay scrolled { processor }, fresh { processor };
        for (auto* d : { &scrolled, &fresh })
        {
            d->setLookAndFeel (&lookAndFeel);
            d->setBounds (0, 0, 640, 284);
        }
        const auto frameAt = [] (int i)
        {
            const double t = 0.00533 * i;
            // Rising through the view, so old low notes slide out and the curves leave rows.
            // The tuned line is held, apart from the others: only its ends change.
            auto frame = voicedFrame (t, 52.0f + 1.3f * (float) t + 0.3f * (float) std::sin (30.0 * t), 48.5f, 70.0f - 0.5f * (float) t);
            frame.voiced = (i / 150) % 4 != 3; // a pause now and then
            frame.levelDb = -40.0f + 20.0f * (float) std::sin (2.0 * t);
            if (i >= 1200) // the engine restarts its clock: the history goes, and its curves with it
                frame.time = samplesAt (0.5 + 0.00533 * (i - 1200));
            return frame;
        };
        // As a window does: each paint clears and repaints what the ticks since the
        // last one marked, over what it showed.
        juce::Image picture (juce::Image::ARGB, juce::roundToInt (640 * scale), juce::roundToInt (284 * scale), true);
        juce::RectangleList<int> pending (scrolled.getLocalBounds());
        int frame = 0;
        for (int tick = 0; tick < 500; ++tick) // 8 s: the picture wraps round more than once
        {
            for (int k = 0; k < 3; ++k)
                scrolled.addFrame (frameAt (frame++));
            pending.add (scrolled.repaintTick());
            if (tick % 7 == 0 || tick > 490)
            {
                for (const auto& area : pending)
                    picture.clear ((area.toFloat() * scale).getSmallestIntegerContainer());
                juce::Graphics g (picture);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.reduceClipRegion (pending);
                scrolled.paintEntireComponent (g, true);
                pending.clear();
            }
        }
        for (int i = 0; i < frame; ++i)
            fresh.addFrame (frameAt (i));
        const auto expected = fresh.createComponentSnapshot (fresh.getLocalBounds(), true, scale);

        ASSERT_EQ (picture.getBounds(), expected.getBounds());
        // Antialiased edges where the slid picture meets newly drawn columns may differ
        // a little; a stale time line (a faint colour) or curve would differ in many.
        int differing = 0, faint = 0, worst = 0;
        for (int py = 0; py < expected.getHeight(); ++py)
            for (int px = 0; px < expected.getWidth(); ++px)
            {
                const auto a = picture.getPixelAt (px, py), b = expected.getPixelAt (px, py);
                const int d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()));
                worst = juce::jmax (worst, d);
                differing += d > 24 ? 1 : 0;
                faint += d > 4 ? 1 : 0;
            }
        EXPECT_LE (differing, expected.getWidth() * expected.getHeight() / 2000) << "scale " << scale << ", worst " << worst;
        EXPECT_LE (faint, expected.getWidth() * expected.getHeight() / 400) << "scale " << scale;
        for (auto* d : { &scrolled, &fresh })
            d->setLookAndFeel (nullptr);
    }
}
