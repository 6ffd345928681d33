#include "editor/PitchDisplay.h"
#include "editor/SoftwareBlit.h"

#include "editor/MerrowLookAndFeel.h"
#include "pitch/Scales.h"

#include <algorithm>
#include <cmath>

namespace merw
{
namespace
{
constexpr float zoomFactor = 0.85f;
constexpr double minSpanSeconds = 1.0, maxSpanSeconds = 12.0;
constexpr float curveJumpSemitones = 2.5f;
constexpr double curveGapSeconds = 0.04;
constexpr double curveLeadSeconds = 0.1; // frames just left of the plot, so curves enter from its edge

int pitchClass (int note) { return ((note % 12) + 12) % 12; }

// Mitered joints: the curves have a point every pixel or so, where a rounded joint
// looks the same but adds an arc to the outline at every point.
juce::PathStrokeType curveStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded };
}
} // namespace

//==============================================================================
juce::Rectangle<float> pitchPlotArea (int width, int height)
{
    const int w = juce::jmax (width, 0), h = juce::jmax (height, 0);
    const int x = juce::jmin (w, 36), y = juce::jmin (h, 22);
    return { (float) x, (float) y, (float) (w - x - juce::jmin (w - x, 4)), (float) (h - y - juce::jmin (h - y, 36)) };
}

PitchAxes PitchAxes::make (juce::Rectangle<float> plot, float centreNote, float rangeSemitones, int64_t latestTime,
                           double sampleRate, double spanSeconds)
{
    PitchAxes axes;
    axes.plot = plot;
    axes.rangeSemitones = rangeSemitones;
    axes.bottomNote = centreNote - 0.5f * rangeSemitones;
    axes.nowSeconds = (double) latestTime / juce::jmax (1.0, sampleRate);
    axes.spanSeconds = spanSeconds;
    return axes;
}

float PitchAxes::noteToY (float note) const
{
    return plot.getBottom() - (note - bottomNote) / rangeSemitones * plot.getHeight();
}

float PitchAxes::timeToX (double seconds) const
{
    return (float) ((seconds - startSeconds()) / spanSeconds * plot.getWidth()) + plot.getX();
}

PitchRange stepPitchRange (PitchRange current, float lowNote, float highNote)
{
    if (! (highNote > lowNote))
        return current;
    const float wanted = juce::jlimit (14.0f, 48.0f, highNote - lowNote + 8.0f);
    const float wantedCentre = 0.5f * (highNote + lowNote);
    // A view this close to the wanted one stays put: moving it would move nothing
    // visible (a few hundredths of a pixel) yet redraw the whole plot.
    constexpr float landing = 0.002f;
    if (std::abs (wanted - current.rangeSemitones) >= landing)
        current.rangeSemitones += (wanted - current.rangeSemitones) * 0.05f;
    if (std::abs (wantedCentre - current.centreNote) >= landing)
        current.centreNote += (wantedCentre - current.centreNote) * 0.06f;
    return current;
}

bool breaksPitchCurve (bool previousHadPoint, int64_t previousTime, float previousNote, int64_t time, float note,
                       double sampleRate)
{
    const auto maxGap = (int64_t) (curveGapSeconds * juce::jmax (1.0, sampleRate));
    return ! previousHadPoint || time - previousTime > maxGap || std::abs (note - previousNote) > curveJumpSemitones;
}

double zoomedPitchSpan (double spanSeconds, float wheelDeltaY)
{
    if (wheelDeltaY > 0.0f)
        spanSeconds *= zoomFactor;
    else if (wheelDeltaY < 0.0f)
        spanSeconds /= zoomFactor;
    return juce::jlimit (minSpanSeconds, maxSpanSeconds, spanSeconds);
}

double pitchTimeGridStep (double spanSeconds)
{
    if (spanSeconds > 6.0)
        return 2.0;
    return spanSeconds > 3.0 ? 1.0 : 0.5;
}

bool labelsPitchRow (float pixelsPerSemitone, bool inScale, bool isRoot)
{
    if (pixelsPerSemitone >= 11.0f)
        return true;
    return pixelsPerSemitone >= 7.0f ? inScale : isRoot;
}

juce::Colour centsColour (float cents)
{
    const float distance = std::abs (cents);
    if (distance < 10.0f)
        return Palette::teal;
    return distance < 25.0f ? Palette::yellow : Palette::red;
}

juce::String pitchNoteName (int note)
{
    if (note < 0 || note > 127)
        return {};
    return juce::MidiMessage::getMidiNoteName (note, true, true, 4);
}

//==============================================================================
PitchDisplay::PitchDisplay (MerrowProcessor& processorIn)
    : processor (&processorIn),
      tuneOn (processorIn.parameters.getRawParameterValue ("tuneOn")),
      harmOn (processorIn.parameters.getRawParameterValue ("harmOn")),
      tuneKey (processorIn.parameters.getRawParameterValue ("tuneKey")),
      tuneScale (processorIn.parameters.getRawParameterValue ("tuneScale")),
      frames ((size_t) historySize),
      // Opaque: the corners outside the rounded screen show the panel colour behind it.
      screen (0.0f, 0.0f, 6.0f, Palette::background.brighter (0.04f))
{
    // The level strip has a point per frame plus its two corners; a curve at most a
    // point per frame. Reserved once so painting a full history does not grow them.
    levelPath.preallocateSpace (3 * (historySize + 4));
    curvePath.preallocateSpace (3 * (historySize + 4));
    screen.sheenInBackground = false; // drawn over the rows, into the cached base
    setOpaque (true);
}

double PitchDisplay::sampleRate() const
{
    return juce::jmax (1.0, processor->preparedSampleRate.load());
}

void PitchDisplay::addFrame (const PitchFrame& frame)
{
    if (frozen)
        return;
    // Frame times count samples since the engine's reset, so any step back means a
    // new timeline: older frames would otherwise be drawn in the future.
    if (frame.time < latestTime)
    {
        frameCount = 0;
        ++historyCount;
        runs.clear();
        runsEnd = 0;
    }
    frames[(size_t) (frameCount % historySize)] = frame;
    ++frameCount;
    latestTime = frame.time;
    syncRuns();
}

void PitchDisplay::syncRuns()
{
    const double fs = sampleRate();
    const int64_t start = juce::jmax ((int64_t) 0, frameCount - historySize);
    if (fs != runs.getSampleRate() || runsEnd < start)
    {
        runs.clear();
        runsEnd = start;
    }
    for (; runsEnd < frameCount; ++runsEnd)
        runs.add (runsEnd, runsEnd == start, fs);
}

int64_t PitchDisplay::firstFrameFrom (int64_t time) const
{
    // Stored times never decrease (a step back clears the history): binary search.
    int64_t lo = juce::jmax ((int64_t) 0, frameCount - historySize), hi = frameCount;
    while (lo < hi)
    {
        const int64_t mid = lo + (hi - lo) / 2;
        if (frameAt (mid).time < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void PitchDisplay::updateRange()
{
    if (frozen || frameCount == 0)
        return;
    syncRuns();
    const auto notes = runs.sungNotes (firstFrameFrom (latestTime - (int64_t) (sampleRate() * span)), frameCount);
    const auto next = stepPitchRange ({ centre, range }, notes.lo, notes.hi);
    centre = next.centreNote;
    range = next.rangeSemitones;
}

namespace
{
// The times marked on the grid from one time to another, oldest first; times start
// at the engine's reset, so nothing is marked before it.
template <typename Mark>
void forEachGridTime (double step, double fromSeconds, double toSeconds, Mark&& mark)
{
    const double firstTime = juce::jmax (0.0, std::ceil (fromSeconds / step) * step);
    for (int k = 0;; ++k)
    {
        const double t = firstTime + k * step;
        if (t > toSeconds + 1.0e-9)
            break;
        mark (t);
    }
}

// The times marked on the grid of a view.
template <typename Mark>
void forEachGridTime (const PitchAxes& axes, Mark&& mark)
{
    forEachGridTime (pitchTimeGridStep (axes.spanSeconds), axes.startSeconds(), axes.nowSeconds,
                     [&axes, &mark] (double t) { mark (t, (int) axes.timeToX (t)); });
}

// A time label is centred under its line; the newest slides in from the right
// instead of being cut by the bezel.
constexpr int timeLabelWidth = 50;
int timeLabelLeft (float lineX, int displayWidth)
{
    return juce::jmin ((int) std::floor (lineX) - timeLabelWidth / 2, displayWidth - 6 - timeLabelWidth);
}
} // namespace

juce::RectangleList<int> PitchDisplay::repaintTick()
{
    const auto& b = baseKey;
    const bool baseMoved = b.width != getWidth() || b.height != getHeight() || b.key != rounded (tuneKey)
                           || b.scale != rounded (tuneScale) || b.tune != isOn (tuneOn) || b.centre != centre
                           || b.range != range;
    // A step back in time (a new timeline) or past a whole view redraws the plot.
    const bool jumped = latestTime < tickTime || tickTime < 0
                        || (double) (latestTime - tickTime) > span * sampleRate();
    const bool switched = isOn (harmOn) != tickHarmony || frozen != tickFrozen || (jumped && latestTime != tickTime);
    const bool slid = latestTime != tickTime;
    const int64_t previousTime = tickTime;
    tickTime = latestTime;
    tickHarmony = isOn (harmOn);
    tickFrozen = frozen;

    juce::RectangleList<int> dirty;
    const auto plot = pitchPlotArea (getWidth(), getHeight()).getSmallestIntegerContainer();
    const auto scrolled = plot.withHeight (plot.getHeight() + 18).expanded (1);
    // The time labels under the plot slide along its width, each centred on its line.
    const auto labelRow = juce::Rectangle<int>::leftTopRightBottom (juce::jmax (0, plot.getX() - 26), scrolled.getBottom(),
                                                                    getWidth(), juce::jmin (getHeight(), plot.getBottom() + 35));
    if (baseMoved)
        dirty.add (getLocalBounds());
    else if (switched)
    {
        // The header and the note labels are part of the cached base.
        dirty.add (scrolled);
        dirty.add (labelRow);
    }
    else if (slid)
    {
        // The plot's background is the same in every column (rows and scan lines run
        // across), and so is a held note's line: sliding changes only the rows where
        // the curves slope (now or at the last tick), around the curves' ends, the
        // newest columns, the level strip and the columns of the time lines.
        syncRuns();
        const auto changes = curveChanges (previousTime);
        const auto& sloped = changes.slopedRows;
        const auto rows = sloped.isEmpty() ? shownCurveRows
                                           : (shownCurveRows.isEmpty() ? sloped : sloped.getUnionWith (shownCurveRows));
        shownCurveRows = sloped;
        if (! rows.isEmpty())
            dirty.add (scrolled.getIntersection (scrolled.withTop (rows.getStart()).withBottom (rows.getEnd())));
        for (const auto& end : changes.ends)
            dirty.add (end.getIntersection (scrolled));
        dirty.add (scrolled.withLeft (scrolled.getRight() - 16));
        dirty.add (scrolled.withTop (plot.getBottom() + 1));
        // Each time line moved from where the last tick put it to where this one does;
        // the one column covering both keeps the list of areas short. The drawn view
        // ends up to a device pixel before the newest frame, so a few units more hold
        // a line wherever it lands.
        const double fs = sampleRate();
        const auto plotF = pitchPlotArea (getWidth(), getHeight());
        const auto before = PitchAxes::make (plotF, centre, range, previousTime, fs, span);
        const auto now = PitchAxes::make (plotF, centre, range, latestTime, fs, span);
        // Each time label likewise, from where it was to where it is.
        const int width = getWidth();
        forEachGridTime (pitchTimeGridStep (span), before.startSeconds(), now.nowSeconds,
                         [&] (double t)
                         {
                             const float from = juce::jmin (before.timeToX (t), now.timeToX (t));
                             const float to = juce::jmax (before.timeToX (t), now.timeToX (t));
                             dirty.add (scrolled.getIntersection (scrolled.withLeft ((int) std::floor (from) - 1).withRight ((int) std::ceil (to) + 3)));
                             dirty.add (labelRow.getIntersection (labelRow.withLeft (timeLabelLeft (from, width) - 2)
                                                                      .withRight (timeLabelLeft (to, width) + timeLabelWidth + 4)));
                         });
    }
    else
        shownCurveRows = {};
    dirty.clipTo (getLocalBounds());
    for (const auto& area : dirty)
        repaint (area);
    return dirty;
}

PitchDisplay::CurveChanges PitchDisplay::curveChanges (int64_t previousTime) const
{
    CurveChanges changes;
    if (frameCount == 0)
        return changes;
    const double fs = sampleRate();
    const auto plot = pitchPlotArea (getWidth(), getHeight());
    const auto now = PitchAxes::make (plot, centre, range, latestTime, fs, span);
    const auto before = PitchAxes::make (plot, centre, range, previousTime, fs, span);
    // The strokes' width, antialiasing and mitred joints reach a few units past a point.
    constexpr int reach = 8;
    const auto markEnd = [&] (int64_t time, float note)
    {
        const double seconds = (double) time / fs;
        const float x0 = now.timeToX (seconds), x1 = before.timeToX (seconds), y = now.noteToY (note);
        changes.ends.add (juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (juce::jmin (x0, x1)) - reach, (int) std::floor (y) - reach,
                                                                    (int) std::ceil (juce::jmax (x0, x1)) + reach + 1, (int) std::ceil (y) + reach + 1));
    };
    const bool tune = isOn (tuneOn), harmony = isOn (harmOn);
    const int64_t first = firstFrameFrom (latestTime - (int64_t) (fs * (span + curveLeadSeconds)));
    unsigned curves = 1u << sungPitchCurve;
    if (tune)
        curves |= 1u << tunedPitchCurve;
    if (harmony)
        curves |= (1u << sungPitchCurve) - 1;
    runs.forEachRunEnd (first, frameCount, curves, markEnd);
    const auto sloped = runs.slopedNotes (first, frameCount, curves);
    const float hi = sloped.hi, lo = sloped.lo;
    if (hi >= lo)
        changes.slopedRows = { (int) std::floor (now.noteToY (hi)) - reach, (int) std::ceil (now.noteToY (lo)) + reach + 1 };
    return changes;
}

void PitchDisplay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    span = zoomedPitchSpan (span, wheel.deltaY);
    repaint();
}

//==============================================================================
void PitchDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool tune = isOn (tuneOn);
    const int key = rounded (tuneKey), scale = rounded (tuneScale);
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The view's right edge steps by whole device pixels, so the plot drawn at one tick
    // lines up with the one drawn at the next after sliding it by whole pixels.
    const auto plotArea = pitchPlotArea (w, h);
    const double fs = sampleRate();
    const double secondsPerPixel = span / juce::jmax (1.0, (double) (plotArea.getWidth() * pixelScale));
    const auto column = (int64_t) std::floor ((double) latestTime / fs / secondsPerPixel);
    auto axes = PitchAxes::make (plotArea, centre, range, latestTime, fs, span);
    axes.nowSeconds = (double) column * secondsPerPixel;

    updateBase (axes, key, scale, tune, pixelScale);
    const auto scrolled = (plotPixels.toFloat() / pixelScale).getSmallestIntegerContainer();
    const bool showsPlot = g.clipRegionIntersects (scrolled);
    if (showsPlot)
        updatePlot (axes, column, tune);

    // The base around the scrolled part, then the scrolled part: each pixel once.
    const auto base = baseImage.getBounds();
    const auto& p = plotPixels;
    for (const auto& piece : { base.withBottom (p.getY()), base.withTop (p.getBottom()),
                               juce::Rectangle<int>::leftTopRightBottom (0, p.getY(), p.getX(), p.getBottom()),
                               juce::Rectangle<int>::leftTopRightBottom (p.getRight(), p.getY(), base.getRight(), p.getBottom()) })
        if (! piece.isEmpty())
            drawDeviceImage (g, baseImage.getClippedImage (piece), piece.getPosition().toFloat() / pixelScale, pixelScale);
    if (showsPlot)
        plotImage.draw (g, p.getPosition().toFloat() / pixelScale, pixelScale);
    paintTimeLabels (g, axes);

    const auto& plot = axes.plot;
    g.setColour (Palette::text.withAlpha ((juce::uint8) 38));
    g.fillRect ((float) ((int) plot.getRight() - 1), plot.getY(), 1.0f, plot.getHeight());

    if (frozen)
    {
        g.setFont (boldFont (10.5f));
        g.setColour (Palette::violet);
        g.drawText ("FROZEN", (int) plot.getX() + 8, (int) plot.getY() + 4, 80, 14, juce::Justification::centredLeft, false);
    }
}

void PitchDisplay::updateBase (const PitchAxes& axes, int key, int scale, bool tune, float pixelScale)
{
    const int w = getWidth(), h = getHeight();
    BaseKey wanted;
    wanted.width = w;
    wanted.height = h;
    wanted.key = key;
    wanted.scale = scale;
    wanted.tune = tune;
    wanted.centre = centre;
    wanted.range = range;
    wanted.pixelScale = pixelScale;
    if (wanted == baseKey && baseImage.isValid())
        return;
    baseKey = wanted;
    // One image pixel per device pixel; a fractional last pixel is rounded up.
    const float s = pixelScale;
    baseImage = juce::Image (juce::Image::RGB, juce::jmax (1, (int) std::ceil ((float) w * s - 0.01f)),
                             juce::jmax (1, (int) std::ceil ((float) h * s - 0.01f)), false);
    juce::Graphics art (baseImage);
    art.addTransform (juce::AffineTransform::scale (s));
    screen.drawBackground (art, w, h);
    paintRows (art, axes, key, scaleMask (scale));
    art.setFont (boldFont (11.0f, 0.06f));
    art.setColour (Palette::accent);
    art.drawText (juce::String (keyName (key)) + " " + scaleName (scale), 40, 3, 200, 18, juce::Justification::centredLeft,
                  false);
    paintLegend (art, tune);

    // What slides with time: the plot and the level strip with the time lines under
    // it. Its background is the same in every column (rows and scan lines run across),
    // so it slides without showing; the sheen does not slide and is laid over it.
    const auto& plot = axes.plot;
    const auto scrolled = juce::Rectangle<float> (plot.getX(), plot.getY(), plot.getWidth(), plot.getHeight() + 18.0f);
    plotPixels = juce::Rectangle<int>::leftTopRightBottom (juce::roundToInt (scrolled.getX() * s), juce::roundToInt (scrolled.getY() * s),
                                                           juce::roundToInt (scrolled.getRight() * s),
                                                           juce::roundToInt (scrolled.getBottom() * s))
                     .getIntersection (baseImage.getBounds());
    plotBase = plotPixels.isEmpty() ? juce::Image() : baseImage.getClippedImage (plotPixels).createCopy();
    juce::Image sheen (juce::Image::ARGB, juce::jmax (1, plotPixels.getWidth()), juce::jmax (1, plotPixels.getHeight()), true);
    {
        juce::Graphics sg (sheen);
        sg.addTransform (juce::AffineTransform::scale (s).translated ((float) -plotPixels.getX(), (float) -plotPixels.getY()));
        screen.drawSheen (sg, w, h);
    }
    plotImage.reset (plotPixels.getWidth(), plotPixels.getHeight(), sheen);
    plotKey = {};

    screen.drawSheen (art, w, h);
}

void PitchDisplay::updatePlot (const PitchAxes& axes, int64_t column, bool tune)
{
    PlotKey wanted;
    wanted.base = baseKey;
    wanted.span = span;
    wanted.harmony = isOn (harmOn);
    wanted.history = historyCount;
    const int width = plotImage.getWidth();
    const int64_t step = column - plotColumn;
    int from = 0;
    if (wanted == plotKey && step >= 0 && step < width)
    {
        if (step == 0)
            return;
        // The newest part of each curve changes as frames come (its end cap becomes a
        // joint, a held point gives way to the next), so a margin left of the old
        // right edge is drawn again with the columns that came in.
        plotImage.scroll ((int) step);
        from = width - (int) step - (int) std::ceil (12.0f * baseKey.pixelScale);
    }
    plotKey = wanted;
    plotColumn = column;
    plotImage.redraw (from, [this, &axes, from, tune] (juce::Graphics& g) { drawPlot (g, axes, from, tune); });
}

void PitchDisplay::drawPlot (juce::Graphics& g, const PitchAxes& axes, int fromColumn, bool tune)
{
    if (plotBase.isValid() && ! blitImage (g, plotBase, {}))
        g.drawImageAt (plotBase, 0, 0);
    const float s = baseKey.pixelScale;
    g.addTransform (juce::AffineTransform::scale (s).translated ((float) -plotPixels.getX(), (float) -plotPixels.getY()));
    paintTimeLines (g, axes);

    // Frames from a little left of the drawn columns on, so the curves and the level
    // strip enter them whole.
    const auto& plot = axes.plot;
    const double fromSeconds = axes.startSeconds()
                               + ((double) (plotPixels.getX() + fromColumn) / s - plot.getX()) / plot.getWidth() * axes.spanSeconds;
    const double leadSeconds = juce::jmax (curveLeadSeconds, 16.0 / plot.getWidth() * axes.spanSeconds);
    const int64_t first = firstFrameFrom ((int64_t) std::floor ((fromSeconds - leadSeconds) * sampleRate()));
    paintLevelStrip (g, axes, first);
    paintCurves (g, axes, first, tune);
}

void PitchDisplay::paintOverChildren (juce::Graphics& g)
{
    screen.drawGlass (g, getWidth(), getHeight());
}

void PitchDisplay::paintRows (juce::Graphics& g, const PitchAxes& axes, int key, uint16_t mask) const
{
    const auto& plot = axes.plot;
    const float s = axes.pixelsPerSemitone();
    const float bottom = axes.bottomNote, top = axes.bottomNote + axes.rangeSemitones;
    const auto inScale = [key, mask] (int note) { return (mask & (1u << pitchClass (note - key))) != 0; };
    const auto isRoot = [key] (int note) { return pitchClass (note - key) == 0; };
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (plot.getSmallestIntegerContainer());
        for (int i = (int) std::floor (bottom) - 1; i <= (int) std::ceil (top) + 1; ++i)
        {
            if (isRoot (i))
                g.setColour (Palette::teal.withAlpha ((juce::uint8) 26));
            else if (inScale (i))
                g.setColour (Palette::raised.withAlpha ((juce::uint8) 140));
            else
                g.setColour (Palette::well);
            g.fillRect (plot.getX(), axes.noteToY ((float) i + 0.5f), plot.getWidth(), s - 1.0f);
        }
    }

    g.setFont (plainFont (9.5f));
    for (int i = (int) std::ceil (bottom); i <= (int) std::floor (top); ++i)
    {
        const bool scaleNote = inScale (i);
        if (! labelsPitchRow (s, scaleNote, isRoot (i)))
            continue;
        g.setColour (scaleNote ? Palette::text.withAlpha ((juce::uint8) 191) : Palette::textDim.withAlpha ((juce::uint8) 128));
        g.drawText (pitchNoteName (i), 2, (int) (axes.noteToY ((float) i) - 6.0f), 32, 12, juce::Justification::centredRight,
                    false);
    }
}


void PitchDisplay::paintTimeLines (juce::Graphics& g, const PitchAxes& axes) const
{
    const auto& plot = axes.plot;
    // On whole device pixels, so a line keeps its pixels as the plot slides.
    const float s = baseKey.pixelScale;
    g.setColour (Palette::grid);
    forEachGridTime (axes, [&g, &plot, &axes, s] (double t, int)
                     {
                         const float x = std::floor (axes.timeToX (t) * s) / s;
                         g.fillRect (x, plot.getY(), 1.0f, plot.getHeight() + 18.0f);
                     });
}

void PitchDisplay::paintTimeLabels (juce::Graphics& g, const PitchAxes& axes) const
{
    const int labelY = (int) axes.plot.getBottom() + 20;
    const int width = getWidth();
    const auto font = plainFont (10.0f);
    forEachGridTime (axes, [&g, &font, labelY, width] (double t, int x)
                     {
                         drawStampedText (g, juce::String (t, 1) + "s", font, Palette::textDim,
                                          juce::Rectangle<int> (timeLabelLeft ((float) x, width), labelY, timeLabelWidth, 14),
                                          juce::Justification::centred);
                     });
}

void PitchDisplay::paintLevelStrip (juce::Graphics& g, const PitchAxes& axes, int64_t first)
{
    const auto& plot = axes.plot;
    const juce::Rectangle<float> strip (plot.getX(), plot.getBottom() + 3.0f, plot.getWidth(), 14.0f);
    g.setColour (Palette::panel);
    g.fillRect (strip);
    if (first >= frameCount)
        return;

    const double fs = sampleRate();
    const float base = strip.getY() + 14.0f;
    levelPath.clear();
    levelPath.startNewSubPath (axes.timeToX ((double) frameAt (first).time / fs), base);
    for (int64_t i = first; i < frameCount; ++i)
    {
        const auto& frame = frameAt (i);
        const float fill = juce::jlimit (0.0f, 1.0f, (frame.levelDb + 70.0f) / 70.0f);
        levelPath.lineTo (axes.timeToX ((double) frame.time / fs), base - fill * 14.0f);
    }
    levelPath.lineTo (axes.timeToX (axes.nowSeconds), base);
    levelPath.closeSubPath();

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (strip.getSmallestIntegerContainer());
    g.setColour (Palette::slate.withAlpha ((juce::uint8) 153));
    g.fillPath (levelPath);
}

void PitchDisplay::traceCurve (const PitchAxes& axes, int64_t first, int which)
{
    const double fs = sampleRate();
    curvePath.clear();
    bool previousHadPoint = false;
    int64_t previousTime = 0;
    float previousNote = 0.0f;
    // Points closer than a unit to the last one drawn are held back rather than
    // joined: a dense history has about two frames per unit, and stroking them all
    // costs time without changing the picture of a line that thick. A held point
    // still ends its sub-path.
    juce::Point<float> lastDrawn, held;
    bool holding = false;
    const auto drawHeld = [this, &holding, &held]
    {
        if (holding)
            curvePath.lineTo (held);
        holding = false;
    };
    for (int64_t i = first; i < frameCount; ++i)
    {
        const auto& frame = frameAt (i);
        const float note = pitchCurveValue (frame, which);
        if (! frame.voiced || ! (note > 0.0f))
        {
            previousHadPoint = false;
            continue;
        }
        const juce::Point<float> point (axes.timeToX ((double) frame.time / fs), axes.noteToY (note));
        if (breaksPitchCurve (previousHadPoint, previousTime, previousNote, frame.time, note, fs))
        {
            drawHeld();
            curvePath.startNewSubPath (point);
            lastDrawn = point;
        }
        else if (std::abs (point.x - lastDrawn.x) < 1.0f && std::abs (point.y - lastDrawn.y) < 1.0f)
        {
            held = point;
            holding = true;
        }
        else
        {
            curvePath.lineTo (point);
            lastDrawn = point;
            holding = false;
        }
        previousHadPoint = true;
        previousTime = frame.time;
        previousNote = note;
    }
    drawHeld();
}

void PitchDisplay::paintCurves (juce::Graphics& g, const PitchAxes& axes, int64_t first, bool tune)
{
    if (first >= frameCount)
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (axes.plot.getSmallestIntegerContainer());

    if (isOn (harmOn))
        for (int voice = 0; voice < 4; ++voice)
        {
            traceCurve (axes, first, voice);
            g.setColour (voiceColour (voice).withAlpha ((juce::uint8) 204));
            g.strokePath (curvePath, curveStroke (1.8f));
        }

    traceCurve (axes, first, sungPitchCurve);
    g.setColour (tune ? Palette::textDim.withAlpha ((juce::uint8) 204) : Palette::teal);
    g.strokePath (curvePath, curveStroke (tune ? 1.4f : 2.2f));

    if (tune)
    {
        traceCurve (axes, first, tunedPitchCurve);
        g.setColour (Palette::teal);
        g.strokePath (curvePath, curveStroke (2.4f));
    }
}

void PitchDisplay::paintLegend (juce::Graphics& g, bool tune) const
{
    drawLegend (g,
                { { "LEVEL", Palette::slate },
                  { "HARMONY", Palette::violet },
                  { "TUNED", Palette::teal },
                  { "INPUT", tune ? Palette::textDim : Palette::teal } },
                (float) (getWidth() - 10));
}

} // namespace merw
