/*
 * Turns peak readings into three segment ladders and repaints just what changed. On each tick,
 * update converts the linear peaks to dB, applies the fall and hold rules, reduces each bar to a
 * lit count and a peak segment, and compares these with the picture last shown. The segments that
 * differ become the dirty area, and paint then draws from the same stored levels. changedArea and
 * drawMeterBar both work out where a segment lies, so the two must stay in step or stale light
 * remains on screen.
 */
#include "editor/LevelMeters.h"

#include "editor/MerrowLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace merw
{

float MeterBallistics::peakToDb (float linearPeak) noexcept
{
    // The negated test also catches NaN, which a plain <= 0 test would let through to the
    // logarithm.
    if (! (linearPeak > 0.0f))
        return floorDb;
    // An amplitude of 0.5 gives about -6 dB; 0.000001 would give -120 and is raised to the floor.
    return juce::jmax (floorDb, 20.0f * std::log10 (linearPeak));
}

float MeterBallistics::fall (float currentDb, float newDb, float fallDb) noexcept
{
    // From -10 dB, a reading of -40 with a fall of 1.2 gives -11.2, while a reading of -5 wins at
    // once.
    return juce::jmax (currentDb - fallDb, newDb);
}

void MeterBallistics::holdPeak (float& peakDb, int& ticks, float newDb) noexcept
{
    if (newDb >= peakDb)
    {
        peakDb = newDb;
        ticks = 0;
    }
    else if (++ticks > holdTicks)
    {
        // The 61st lower reading in a row gets here. The peak takes the current value, not the
        // highest one seen during the hold.
        peakDb = newDb;
        ticks = 0;
    }
}

int MeterLadder::segmentCount (float ladderHeight) noexcept
{
    const float usable = juce::jmax (ladderHeight - 4.0f, 0.0f);
    // n segments of 3 with gaps of 1 take 4n - 1 units, hence the + 1. A ladder 100 high has 96
    // usable units, and 97 / 4 gives 24 segments.
    return juce::jmax ((int) std::floor ((usable + 1.0f) / 4.0f), 1);
}

float MeterLadder::levelFraction (float levelDb) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (levelDb + 60.0f) / 60.0f);
}

float MeterLadder::reductionFraction (float reductionDb) noexcept
{
    return juce::jlimit (0.0f, 1.0f, reductionDb / 24.0f);
}

int MeterLadder::litCount (float fraction, int count) noexcept
{
    int lit = 0;
    // Each threshold is the middle of a segment: with 24 segments, a fraction of 0.5 passes for 0
    // to 11 and fails at 12.5 / 24, so 12 are lit.
    while (lit < count && fraction >= ((float) lit + 0.5f) / (float) count)
        ++lit;
    return lit;
}

int MeterLadder::peakSegment (float peakDb, int count) noexcept
{
    const float p = levelFraction (peakDb);
    if (! (p > 0.0f))
        return -1;
    // At 0 dB the product equals count, one past the end, so it is held to the top segment. With
    // 24 segments, -30 dB gives 12.
    return juce::jmin ((int) std::floor (p * (float) count), count - 1);
}

juce::Colour MeterLadder::levelColour (int index, int count)
{
    // Judged at the segment's middle: of 24 segments, 18 to 21 are orange, 22 and 23 red.
    const float k = ((float) index + 0.5f) / (float) juce::jmax (count, 1);
    if (k > 0.9f)
        return Palette::red;
    if (k > 0.75f)
        return Palette::orange;
    return Palette::teal;
}

//==============================================================================
LevelMeters::LevelMeters()
{
    setInterceptsMouseClicks (false, false);
}

juce::RectangleList<int> LevelMeters::update (float newInputPeak, float newOutputPeak, float gainReductionDb)
{
    using namespace MeterBallistics;
    const float inDb = peakToDb (newInputPeak);
    const float outDb = peakToDb (newOutputPeak);

    inputLevel = fall (inputLevel, inDb, levelFallDb);
    outputLevel = fall (outputLevel, outDb, levelFallDb);
    gainReduction = fall (gainReduction, gainReductionDb, reductionFallDb);
    holdPeak (inputPeak, inputHoldTicks, inDb);
    holdPeak (outputPeak, outputHoldTicks, outDb);

    // The picture only depends on which segments are lit: a level moving inside one
    // segment, or resting at the floor, repaints nothing.
    const auto now = lightsNow();
    juce::RectangleList<int> dirty;
    // The first call has no earlier picture to compare with, so it asks for the whole component.
    if (! shownValid)
        dirty.add (getLocalBounds());
    else
        for (int bar = 0; bar < 3; ++bar)
            if (! (now[(size_t) bar] == shownLights[(size_t) bar]))
                dirty.add (changedArea (bar, shownLights[(size_t) bar], now[(size_t) bar]));
    shownLights = now;
    shownValid = true;
    dirty.clipTo (getLocalBounds());
    for (const auto& area : dirty)
        repaint (area);
    return dirty;
}

std::array<LevelMeters::Lights, 3> LevelMeters::lightsNow() const noexcept
{
    const auto bars = barBounds (getWidth(), getHeight());
    std::array<Lights, 3> lights {};
    for (size_t bar = 0; bar < 3; ++bar)
    {
        const float h = (float) bars[bar].getHeight();
        const int count = MeterLadder::segmentCount (h - juce::jmin (h, 14.0f));
        // Reduction has no held peak: its peak stays at -1 and so never counts as a difference.
        if (bar == 2)
            lights[bar].lit = MeterLadder::litCount (MeterLadder::reductionFraction (gainReduction), count);
        else
        {
            lights[bar].lit = MeterLadder::litCount (MeterLadder::levelFraction (bar == 0 ? inputLevel : outputLevel), count);
            lights[bar].peak = MeterLadder::peakSegment (bar == 0 ? inputPeak : outputPeak, count);
        }
    }
    return lights;
}

juce::Rectangle<int> LevelMeters::changedArea (int index, Lights before, Lights after) const noexcept
{
    const auto bar = barBounds (getWidth(), getHeight())[(size_t) index].toFloat();
    const bool isReduction = index == 2;
    const float ladderHeight = bar.getHeight() - juce::jmin (bar.getHeight(), 14.0f);
    const float usable = juce::jmax (ladderHeight - 4.0f, 0.0f);
    // A segment with its glow, as drawMeterBar places it.
    const auto segment = [&bar, isReduction, usable] (int i)
    {
        const float top = isReduction ? bar.getY() + 2.0f + 4.0f * (float) i : bar.getY() + usable - 4.0f * (float) i - 1.0f;
        return juce::Rectangle<float> (bar.getX(), top - 0.5f, bar.getWidth(), 4.0f);
    };
    juce::Rectangle<float> area;
    const auto include = [&area, &segment] (int i)
    {
        if (i >= 0)
            area = area.isEmpty() ? segment (i) : area.getUnion (segment (i));
    };
    // Going from 10 lit segments to 12, or back, covers segments 10 and 11; those lit in both
    // pictures are left alone.
    for (int i = juce::jmin (before.lit, after.lit); i < juce::jmax (before.lit, after.lit); ++i)
        include (i);
    if (before.peak != after.peak)
    {
        include (before.peak);
        include (after.peak);
    }
    // A unit more all round, so the clip never cuts an antialiased edge.
    return area.getSmallestIntegerContainer().expanded (1);
}

std::array<juce::Rectangle<int>, 3> LevelMeters::barBounds (int width, int height) noexcept
{
    const int b = juce::jmax (width - 4, 0);
    // The two gaps of 2 come off before the division. A width of 64 gives b = 60 and c = 18, and
    // the last bar takes the remaining 20, including what rounding lost.
    const int c = (b - 4) / 3;
    const int h = juce::jmax (height, 0);

    int x = 2, rest = b;
    auto take = [&x, &rest, h] (int w)
    {
        // A very narrow component makes c negative, so widths are clamped to between 0 and what is
        // left.
        w = juce::jmax (juce::jmin (rest, w), 0);
        const juce::Rectangle<int> bar (x, 0, w, h);
        x += w;
        rest -= w;
        return bar;
    };
    auto gap = [&x, &rest]
    {
        const int g = juce::jmax (juce::jmin (rest, 2), 0);
        x += g;
        rest -= g;
    };

    const auto in = take (c);
    gap();
    const auto out = take (c);
    gap();
    const auto gr = take (rest);
    return { in, out, gr };
}

void LevelMeters::paint (juce::Graphics& g)
{
    const auto bars = barBounds (getWidth(), getHeight());
    drawMeterBar (g, bars[0].toFloat(), inputLevel, inputPeak, "IN", false);
    drawMeterBar (g, bars[1].toFloat(), outputLevel, outputPeak, "OUT", false);
    drawMeterBar (g, bars[2].toFloat(), gainReduction, 0.0f, "GR", true);
}

void LevelMeters::drawMeterBar (juce::Graphics& g, juce::Rectangle<float> rect, float value, float peak,
                                const juce::String& label, bool isReduction)
{
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    const float labelBand = juce::jmin (h, 14.0f);

    g.setFont (boldFont (9.0f, 0.06f));
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 217));
    g.drawText (label, juce::Rectangle<float> (x - 4.0f, y + h - labelBand, w + 8.0f, labelBand),
                juce::Justification::centred, false);

    const float ladderHeight = h - labelBand;
    drawWell (g, { x, y, w, ladderHeight }, 2.0f);
    const float usable = juce::jmax (ladderHeight - 4.0f, 0.0f);
    const int count = MeterLadder::segmentCount (ladderHeight);

    int lit = 0, peakIndex = -1;
    if (isReduction)
        lit = MeterLadder::litCount (MeterLadder::reductionFraction (value), count);
    else
    {
        lit = MeterLadder::litCount (MeterLadder::levelFraction (value), count);
        peakIndex = MeterLadder::peakSegment (peak, count);
    }

    const float segmentWidth = juce::jmax (w - 4.0f, 0.0f);
    const float glowWidth = juce::jmax (w - 2.0f, 0.0f);
    // A tick repaints the few segments that changed: the others are not even filled
    // into the clip.
    const auto clip = g.getClipBounds().toFloat();
    for (int i = 0; i < count; ++i)
    {
        const float top = isReduction ? y + 2.0f + 4.0f * (float) i : y + usable - 4.0f * (float) i - 1.0f;
        // The test uses the glow's rectangle, which encloses the segment, so a segment with just
        // its glow inside the clip is still drawn.
        if (! clip.intersects (juce::Rectangle<float> (x + 1.0f, top - 0.5f, glowWidth, 4.0f)))
            continue;
        const auto colour = isReduction ? Palette::red : MeterLadder::levelColour (i, count);
        const bool on = i < lit || i == peakIndex;
        if (on)
        {
            g.setColour (colour);
            g.fillRect (x + 2.0f, top, segmentWidth, 3.0f);
            g.setColour (colour.withAlpha ((juce::uint8) 64));
            g.fillRect (x + 1.0f, top - 0.5f, glowWidth, 4.0f);
        }
        else
        {
            g.setColour (colour.withAlpha ((juce::uint8) 26));
            g.fillRect (x + 2.0f, top, segmentWidth, 3.0f);
        }
    }
}

} // namespace merw
