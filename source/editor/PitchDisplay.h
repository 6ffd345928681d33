#pragma once

// The screen of sung, tuned and harmony pitch over time, drawn on a piano roll of
// the current key and scale, with the input level as a strip below. It keeps its
// own history of the frames the main panel hands it; the wheel zooms time and the
// FREEZE button stops it. Message thread only.

#include "editor/PitchRuns.h"
#include "editor/ScreenCache.h"
#include "editor/ScrollingImage.h"
#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace merw
{

// The mappings and rules of the pitch display as plain functions of their inputs.

// Plot area inside a w x h display: 36 units for the note labels on the left, 22 for
// the header, 4 on the right and 36 below for the level strip and time labels.
juce::Rectangle<float> pitchPlotArea (int width, int height);

// Screen position of notes and times inside the plot area.
struct PitchAxes
{
    juce::Rectangle<float> plot;
    float bottomNote = 47.0f;   // note at the plot's lower edge
    float rangeSemitones = 26.0f;
    double nowSeconds = 0.0;    // time at the plot's right edge
    double spanSeconds = 6.0;

    // The view centred on centreNote, ending at latestTime samples.
    static PitchAxes make (juce::Rectangle<float> plot, float centreNote, float rangeSemitones, int64_t latestTime,
                           double sampleRate, double spanSeconds);

    float pixelsPerSemitone() const { return plot.getHeight() / rangeSemitones; }
    float noteToY (float note) const;
    float timeToX (double seconds) const;
    double startSeconds() const { return nowSeconds - spanSeconds; }
};

// The vertical view, eased towards the sung range [lowNote, highNote] by one tick's
// step; unchanged when the range is empty (highNote <= lowNote). A value within
// 0.002 semitones of its target stays where it is, so a steady view stops moving.
struct PitchRange
{
    float centreNote = 60.0f;
    float rangeSemitones = 26.0f;
};
PitchRange stepPitchRange (PitchRange current, float lowNote, float highNote);

// Whether a curve point starts a new sub-path instead of joining the previous one:
// the previous frame gave no point, more than 40 ms passed, or the value jumped by
// more than 2.5 semitones.
bool breaksPitchCurve (bool previousHadPoint, int64_t previousTime, float previousNote, int64_t time, float note,
                       double sampleRate);

// Visible span after one wheel step: up (deltaY > 0) zooms in by 0.85, down out by
// the inverse, a sideways scroll (deltaY 0) leaves it; kept within 1-12 s.
double zoomedPitchSpan (double spanSeconds, float wheelDeltaY);

// Spacing of the time grid in seconds: 2 above a 6 s span, 1 above 3 s, else 0.5.
double pitchTimeGridStep (double spanSeconds);

// Whether a note row is labelled: all of them from 11 pixels per semitone, only scale
// notes from 7, only roots below that.
bool labelsPitchRow (float pixelsPerSemitone, bool inScale, bool isRoot);

// Colour of a cents deviation: teal under 10, yellow under 25, red from there.
juce::Colour centsColour (float cents);

// Sharp note name with octave, middle C (60) = "C4"; empty outside 0-127.
juce::String pitchNoteName (int note);

//==============================================================================
class PitchDisplay : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    static constexpr int historySize = 8192;

    explicit PitchDisplay (MerrowProcessor& processorIn);

    // One frame from the processor's pitch queue; ignored while frozen. Any step
    // back in time (a transport restart, the engine prepared again) clears the history.
    void addFrame (const PitchFrame& frame);

    // Eases the vertical view towards the notes sung in the visible span; called on
    // every editor tick after the new frames. Does nothing while frozen or empty.
    void updateRange();

    int64_t getFrameCount() const { return frameCount; }
    int64_t getLatestTime() const { return latestTime; }
    double getSpanSeconds() const { return span; }
    PitchRange getRange() const { return { centre, range }; }

    // Repaints what a tick changes: nothing when no frame came and nothing moved; when
    // frames came, the plot's rows the curves cross (now or at the last tick), the level
    // strip, the time lines' columns and the time labels; the plot and what lies under it
    // when Harmony or FREEZE switched; everything when the view, key, scale or Tune moved
    // since the last paint. Returns the area marked.
    juce::RectangleList<int> repaintTick();

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

    // Set by the main panel from the FREEZE button.
    bool frozen = false;

private:
    double sampleRate() const;
    bool isOn (const std::atomic<float>* value) const { return value != nullptr && value->load() > 0.5f; }
    int rounded (const std::atomic<float>* value) const { return value != nullptr ? juce::roundToInt (value->load()) : 0; }
    const PitchFrame& frameAt (int64_t index) const { return frames[(size_t) (index % historySize)]; }
    // Index of the oldest stored frame at or after time (frameCount when none).
    int64_t firstFrameFrom (int64_t time) const;
    // Where sliding the plot changes the drawn curves: the rows where they slope over
    // the visible span, and around the ends of their runs (where they are now and
    // where they were at previousTime); with their strokes' reach.
    struct CurveChanges
    {
        juce::Range<int> slopedRows;
        juce::RectangleList<int> ends;
    };
    CurveChanges curveChanges (int64_t previousTime) const;

    // The screen with the note rows, their labels, the key and the legend: the same
    // from tick to tick while the view, key, scale and Tune stay, so kept as an image.
    void updateBase (const PitchAxes& axes, int key, int scale, bool tune, float pixelScale);
    // Brings the scrolled plot up to the view ending at column: slides it and draws
    // the columns that came in, or all of it when anything else moved.
    void updatePlot (const PitchAxes& axes, int64_t column, bool tune);
    // Draws the plot's content (rows, time lines, level strip, curves) over the view
    // pixels from fromColumn on; g maps view pixels to the plot image.
    void drawPlot (juce::Graphics& g, const PitchAxes& axes, int fromColumn, bool tune);
    void paintRows (juce::Graphics& g, const PitchAxes& axes, int key, uint16_t mask) const;
    void paintTimeLines (juce::Graphics& g, const PitchAxes& axes) const;
    void paintTimeLabels (juce::Graphics& g, const PitchAxes& axes) const;
    void paintLevelStrip (juce::Graphics& g, const PitchAxes& axes, int64_t first);
    void paintCurves (juce::Graphics& g, const PitchAxes& axes, int64_t first, bool tune);
    // Traces one value of the frames into curvePath; which: 0-3 harmony voice, 4 sung, 5 tuned.
    void traceCurve (const PitchAxes& axes, int64_t first, int which);
    void paintLegend (juce::Graphics& g, bool tune) const;

    MerrowProcessor* processor;
    const std::atomic<float>* tuneOn;
    const std::atomic<float>* harmOn;
    const std::atomic<float>* tuneKey;
    const std::atomic<float>* tuneScale;
    std::vector<PitchFrame> frames;
    PitchRuns runs { frames };
    int64_t runsEnd = 0; // frames before this are in runs
    // Brings runs up to the stored frames (all again when the sample rate, which the
    // curve-break rule uses, changed).
    void syncRuns();
    int64_t frameCount = 0;
    int64_t latestTime = 0;
    double span = 6.0;
    float centre = 60.0f;
    float range = 26.0f;

    // Reused on every paint so the walk over the history allocates nothing new.
    juce::Path levelPath, curvePath;
    ScreenCache screen;

    struct BaseKey
    {
        int width = 0, height = 0, key = -1, scale = -1;
        bool tune = false;
        float centre = 0.0f, range = 0.0f, pixelScale = 0.0f;
        bool operator== (const BaseKey& o) const noexcept
        {
            return width == o.width && height == o.height && key == o.key && scale == o.scale && tune == o.tune && centre == o.centre
                   && range == o.range && pixelScale == o.pixelScale;
        }
    };
    BaseKey baseKey;
    juce::Image baseImage;
    // The part of the screen that scrolls with time (the plot and the level strip
    // under it) in device pixels, its rows without the sheen, and its picture.
    juce::Rectangle<int> plotPixels;
    juce::Image plotBase;
    ScrollingImage plotImage;
    struct PlotKey
    {
        BaseKey base;
        double span = 0.0;
        bool harmony = false;
        int64_t history = -1;
        bool operator== (const PlotKey& o) const noexcept
        {
            return base == o.base && span == o.span && harmony == o.harmony && history == o.history;
        }
    };
    PlotKey plotKey;
    int64_t plotColumn = 0; // the view's right edge in the picture, in device pixels since the timeline's start
    int64_t historyCount = 0; // counts the times the history was cleared
    // What the last tick's repaint showed: the newest frame's time, Harmony's switch, FROZEN.
    int64_t tickTime = -1;
    bool tickHarmony = false, tickFrozen = false;
    juce::Range<int> shownCurveRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDisplay)
};

} // namespace merw
