// Level meters: the ballistics tick by tick, the ladder each value lights, and the
// painted bars read back pixel by pixel.
#include "editor/LevelMeters.h"
#include "editor/MerrowLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace merw
{
namespace
{
float linearOf (float db) { return std::pow (10.0f, db / 20.0f); }

// Blending a lit segment's glow over it may round a channel by a step or two.
::testing::AssertionResult looksLike (juce::Colour actual, juce::Colour expected)
{
    const int d = juce::jmax (std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()));
    if (d <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not " << expected.toDisplayString (false);
}

// What the painted image shows in one bar: the state of each segment, read at its
// centre. Level bars count from the bottom, the reduction bar from the top.
struct PaintedLadder
{
    int lit = 0;
    std::vector<juce::Colour> litColours;
};

PaintedLadder readLadder (const juce::Image& image, juce::Rectangle<int> bar, bool isReduction)
{
    const int ladderHeight = bar.getHeight() - juce::jmin (bar.getHeight(), 14);
    const int usable = juce::jmax (ladderHeight - 4, 0);
    const int count = MeterLadder::segmentCount ((float) ladderHeight);
    PaintedLadder ladder;
    for (int i = 0; i < count; ++i)
    {
        const int top = isReduction ? 2 + 4 * i : usable - 4 * i - 1;
        const auto colour = image.getPixelAt (bar.getCentreX(), juce::jlimit (0, image.getHeight() - 1, top + 1));
        if (colour.getBrightness() > 0.5f)
        {
            ++ladder.lit;
            ladder.litColours.push_back (colour);
        }
    }
    return ladder;
}

juce::Image paintMeters (LevelMeters& meters)
{
    juce::Image image (juce::Image::ARGB, meters.getWidth(), meters.getHeight(), true);
    juce::Graphics g (image);
    meters.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (LevelMeters, PeakToDbFloorsAtMinus100)
{
    const struct { float linear, db; } cases[] = {
        { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 0.0f, -100.0f }, { -0.5f, -100.0f },
        { 1.0e-6f, -100.0f }, { std::nanf (""), -100.0f }, { 2.0f, 6.0206f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (MeterBallistics::peakToDb (c.linear), c.db, 1.0e-3f) << c.linear;
}

// The column of the main panel and bars too short for more than one segment.
TEST (LevelMeters, LayoutAndSegmentCounts)
{
    const auto bars = LevelMeters::barBounds (66, 276);
    EXPECT_EQ (bars[0], juce::Rectangle<int> (2, 0, 19, 276));
    EXPECT_EQ (bars[1], juce::Rectangle<int> (23, 0, 19, 276));
    EXPECT_EQ (bars[2], juce::Rectangle<int> (44, 0, 20, 276));

    // Narrow columns never give negative widths or bars outside the column.
    for (int width : { 0, 3, 6, 9 })
        for (const auto& bar : LevelMeters::barBounds (width, 50))
        {
            EXPECT_GE (bar.getWidth(), 0) << width;
            EXPECT_LE (bar.getRight(), juce::jmax (width, 2)) << width;
        }

    const struct { float ladderHeight; int segments; } cases[] = {
        { 262.0f, 64 }, { 0.0f, 1 }, { 2.0f, 1 }, { 8.0f, 1 }, { 11.0f, 2 }, { 12.0f, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MeterLadder::segmentCount (c.ladderHeight), c.segments) << c.ladderHeight;
}

// A steady -12 dBFS settles at -12 and lights 80 % of the ladder: teal up to 75 %,
// orange above; the painted bar shows exactly that.
TEST (LevelMeters, SteadyLevelLightsItsShareOfTheLadder)
{
    LevelMeters meters;
    meters.setSize (66, 276);
    for (int tick = 0; tick < 30; ++tick)
        meters.update (linearOf (-12.0f), linearOf (-30.0f), 0.0f);
    EXPECT_NEAR (meters.getInputLevelDb(), -12.0f, 1.0e-4f);
    EXPECT_NEAR (meters.getOutputLevelDb(), -30.0f, 1.0e-4f);

    const int count = MeterLadder::segmentCount (262.0f);
    const int lit = MeterLadder::litCount (MeterLadder::levelFraction (-12.0f), count);
    EXPECT_NEAR ((double) lit / count, 0.8, 0.5 / count);

    // Painted: the level's segments and, just above them, the held peak's.
    const int peakSegment = MeterLadder::peakSegment (-12.0f, count);
    EXPECT_EQ (peakSegment, lit);
    const auto image = paintMeters (meters);
    const auto bars = LevelMeters::barBounds (66, 276);
    const auto in = readLadder (image, bars[0], false);
    ASSERT_EQ (in.lit, lit + 1);
    for (int i = 0; i <= lit; ++i)
        EXPECT_TRUE (looksLike (in.litColours[(size_t) i], (i + 0.5) / count <= 0.75 ? Palette::teal : Palette::orange))
            << "segment " << i;
    EXPECT_TRUE (looksLike (in.litColours.back(), Palette::orange));

    EXPECT_EQ (readLadder (image, bars[1], false).lit, MeterLadder::litCount (MeterLadder::levelFraction (-30.0f), count) + 1);
    EXPECT_EQ (readLadder (image, bars[2], true).lit, 0);
    EXPECT_EQ (MeterLadder::levelColour (count - 1, count), Palette::red);
}

// Levels jump up at once and fall 1.2 dB per tick; a held peak stays 60 ticks and
// drops on the 61st, to silence, so no peak segment remains. A higher value during
// the hold starts it again.
TEST (LevelMeters, PeakHoldDropsOnThe61stTick)
{
    LevelMeters meters;
    meters.update (linearOf (-3.0f), 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (meters.getInputLevelDb(), -1.2f) << "falls from its start at 0 dB";
    for (int tick = 0; tick < 5; ++tick)
        meters.update (linearOf (-3.0f), 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (meters.getInputLevelDb(), -3.0f);
    EXPECT_FLOAT_EQ (meters.getInputPeakDb(), -3.0f);

    for (int tick = 1; tick <= 60; ++tick)
    {
        meters.update (0.0f, 0.0f, 0.0f);
        ASSERT_FLOAT_EQ (meters.getInputPeakDb(), -3.0f) << "tick " << tick;
    }
    EXPECT_NEAR (meters.getInputLevelDb(), -75.0f, 1.0e-3f);
    EXPECT_GE (MeterLadder::peakSegment (meters.getInputPeakDb(), 64), 0);

    meters.update (0.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (meters.getInputPeakDb(), MeterBallistics::floorDb);
    EXPECT_EQ (MeterLadder::peakSegment (meters.getInputPeakDb(), 64), -1);

    // Painted: the held peak is one lit segment above a dark ladder.
    LevelMeters held;
    held.setSize (66, 276);
    held.update (0.0f, linearOf (-6.0f), 0.0f);
    for (int tick = 0; tick < 60; ++tick)
        held.update (0.0f, 0.0f, 0.0f);
    const auto out = readLadder (paintMeters (held), LevelMeters::barBounds (66, 276)[1], false);
    EXPECT_EQ (out.lit, 1);

    // A higher value restarts the hold; a lower one inside it does not.
    float peak = MeterBallistics::floorDb;
    int ticks = 0;
    MeterBallistics::holdPeak (peak, ticks, -10.0f);
    for (int tick = 0; tick < 40; ++tick)
        MeterBallistics::holdPeak (peak, ticks, -20.0f);
    MeterBallistics::holdPeak (peak, ticks, -8.0f);
    for (int tick = 0; tick < 60; ++tick)
        MeterBallistics::holdPeak (peak, ticks, -20.0f);
    EXPECT_FLOAT_EQ (peak, -8.0f);
    MeterBallistics::holdPeak (peak, ticks, -20.0f);
    EXPECT_FLOAT_EQ (peak, -20.0f);
}

// 30 dB of reduction fills the whole GR bar (its scale ends at 24 dB) and falls back
// 0.6 dB per tick.
TEST (LevelMeters, ReductionFillsTheBarAndFallsBack)
{
    LevelMeters meters;
    meters.setSize (66, 276);
    meters.update (1.0f, 1.0f, 30.0f);
    EXPECT_FLOAT_EQ (meters.getGainReductionDb(), 30.0f);
    const auto gr = LevelMeters::barBounds (66, 276)[2];
    const int count = MeterLadder::segmentCount (262.0f);
    const auto full = readLadder (paintMeters (meters), gr, true);
    EXPECT_EQ (full.lit, count);
    for (const auto& colour : full.litColours)
        EXPECT_TRUE (looksLike (colour, Palette::red));

    for (int tick = 1; tick <= 20; ++tick)
    {
        meters.update (1.0f, 1.0f, 0.0f);
        ASSERT_NEAR (meters.getGainReductionDb(), 30.0f - 0.6f * (float) tick, 1.0e-4f) << "tick " << tick;
    }
    // 18 dB is three quarters of the scale, lit from the top.
    const auto partial = readLadder (paintMeters (meters), gr, true);
    EXPECT_EQ (partial.lit, MeterLadder::litCount (0.75f, count));
    EXPECT_EQ (partial.lit, 48);
}

// A bar barely taller than its label still shows its one segment.
TEST (LevelMeters, VeryShortBarShowsOneSegment)
{
    LevelMeters meters;
    meters.setSize (66, 18);
    for (int tick = 0; tick < 3; ++tick)
        meters.update (1.0f, 0.0f, 12.0f);
    const auto image = paintMeters (meters);
    const auto bars = LevelMeters::barBounds (66, 18);
    EXPECT_EQ (readLadder (image, bars[0], false).lit, 1);
    EXPECT_EQ (readLadder (image, bars[2], true).lit, 1);
}

// Each tick repaints only the segments whose light changed: repainting just that
// area over the last picture gives the full new picture, and a tick that changes no
// light repaints nothing.
TEST (LevelMeters, RepaintsExactlyTheSegmentsThatChanged)
{
    LevelMeters meters;
    meters.setSize (66, 276);
    EXPECT_EQ (meters.update (0.0f, 0.0f, 0.0f).getBounds(), meters.getLocalBounds()); // the first tick paints it all
    for (int i = 0; i < 100; ++i) // the levels fall from the top onto -20 dB
        meters.update (linearOf (-20.0f), linearOf (-20.0f), 0.0f);

    const struct { const char* what; float inDb, outDb, reductionDb; bool repaints; } ticks[] = {
        { "steady", -20.0f, -20.0f, 0.0f, false },
        { "a level moving inside its segment", -20.1f, -20.0f, 0.0f, false },
        { "a louder input", -8.0f, -20.0f, 0.0f, true },
        { "falling back under its held peak", -20.0f, -20.0f, 0.0f, true },
        { "reduction", -20.0f, -20.0f, 6.0f, true },
        { "silence", 0.0f, 0.0f, 0.0f, true },
    };
    auto shown = paintMeters (meters);
    for (const auto& tick : ticks)
    {
        const auto linear = [] (float db) { return db < 0.0f ? linearOf (db) : 0.0f; };
        const auto dirty = meters.update (linear (tick.inDb), linear (tick.outDb), tick.reductionDb);
        EXPECT_EQ (! dirty.isEmpty(), tick.repaints) << tick.what;

        for (const auto& area : dirty)
            shown.clear (area);
        {
            juce::Graphics g (shown);
            g.reduceClipRegion (dirty);
            if (! dirty.isEmpty())
                meters.paintEntireComponent (g, true);
        }
        const auto fresh = paintMeters (meters);
        int differing = 0;
        for (int y = 0; y < fresh.getHeight(); ++y)
            for (int x = 0; x < fresh.getWidth(); ++x)
                differing += shown.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << tick.what;
        shown = fresh;
    }
}

} // namespace merw
