/*
 * Turns a list of pitch frames into CSV text or a picture of notes over time. For the picture,
 * layOut first fixes the size, the time span and the note range; the drawing functions then read
 * that one PlotLayout, so rows, labels, curves and level strip line up. Frame times are in samples
 * and are divided by the sample rate wherever they are used. A note of 0 or less means no note in
 * the plot, and drawing order decides what covers what.
 */
#include "PitchReport.h"

#include "pitch/Scales.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace merw
{
namespace
{

// The editor's palette, so the picture reads like the plug-in's pitch display.
namespace colours
{
const juce::Colour well { 0xff07090a };
const juce::Colour panel { 0xff1b1c1e };
const juce::Colour raised { 0xff27292c };
const juce::Colour outline { 0xff3a3d41 };
const juce::Colour slate { 0xff5b6b82 };
const juce::Colour text { 0xffece6d8 };
const juce::Colour textDim { 0xff8b8882 };
const juce::Colour accent { 0xffc8a8ff };
const juce::Colour teal { 0xff2fe0cf };
const juce::Colour violet { 0xffb08cff };
const juce::Colour pink { 0xffff7ab8 };
const juce::Colour blue { 0xff5aa9ff };
const juce::Colour yellow { 0xfff4e06d };
} // namespace colours

// Harmony voices 1 to 4.
const juce::Colour voiceColours[4] { colours::violet, colours::pink, colours::blue, colours::yellow };

constexpr float leftMargin = 52.0f;     // note names
constexpr float rightMargin = 16.0f;
constexpr float topMargin = 34.0f;      // key and legend
constexpr float bottomMargin = 52.0f;   // level strip and seconds
constexpr float levelStripHeight = 14.0f;
constexpr double pixelsPerSecond = 150.0;
constexpr double curveGapSeconds = 0.04;  // a longer pause breaks a curve
constexpr float curveJumpNotes = 2.5f;    // so does a larger jump

// Sharps, with the octave number, and middle C in octave 4: note 60 is "C4".
juce::String noteName (int note) { return juce::MidiMessage::getMidiNoteName (note, true, true, 4); }

// Seconds between grid lines: the finest step that keeps labels about 80 pixels apart.
double timeStep (double durationSeconds, float widthPixels)
{
    // 10 s across 1500 pixels allows 18.75 lines: a step of 0.5 would give 20, so the step becomes
    // 1 s.
    const double maxLines = std::max (1.0, widthPixels / 80.0);
    for (const double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (durationSeconds / step <= maxLines)
            return step;
    // Reached only when even 600 s steps would be too dense, which at 4000 pixels means more than
    // 30000 s.
    return 1200.0;
}

// Where everything is drawn: the plot of notes over time, the level strip
// under it, and the notes and seconds the plot spans.
struct PlotLayout
{
    double fs = 48000.0;
    double duration = 0.1;
    int width = 0, height = 0;
    juce::Rectangle<float> plot, strip;
    float bottomNote = 0.0f, topNote = 0.0f, range = 1.0f;
    float rowPixels = 1.0f;             // height of one semitone
    int key = 0;
    uint16_t mask = 0;                  // the scale's pitch classes above the key note

    // Pixel rows count downwards and notes upwards, hence the subtraction from the bottom edge.
    // The result is the middle of the note's row.
    float yOf (float note) const { return plot.getBottom() - (note - bottomNote) / range * plot.getHeight(); }
    float xOf (double seconds) const { return plot.getX() + (float) (seconds / duration) * plot.getWidth(); }
    // The second % 12 is needed because % keeps the sign in C++: note 1 with key 5 gives -4, then
    // 8.
    int pitchClass (int note) const { return ((note - key) % 12 + 12) % 12; }
    // Bit 0 stands for the key note itself, bit 7 for the note seven semitones above it.
    bool inScale (int note) const { return ((mask >> pitchClass (note)) & 1) != 0; }
};

// The notes shown: everything voiced that is drawn, with some room around it.
void fitNoteRange (const std::vector<PitchFrame>& frames, const PitchPlotSettings& settings, PlotLayout& layout)
{
    // Start values turned inside out: hi stays below lo until a note is included, and that is how
    // the code below knows there was none.
    float lo = 1000.0f, hi = -1000.0f;
    auto include = [&] (float note)
    {
        if (note > 0.0f)
        {
            lo = std::min (lo, note);
            hi = std::max (hi, note);
        }
    };
    for (const auto& f : frames)
    {
        // Unvoiced frames and frames past the end do not widen the range, since no curve is
        // visible for them.
        if (! f.voiced || (double) f.time / layout.fs > layout.duration)
            continue;
        include (f.sungNote);
        // Tuned and harmony notes count only when their curves are drawn, so a hidden curve cannot
        // squeeze the visible ones.
        if (settings.tuneOn)
            include (f.tunedNote);
        if (settings.harmOn)
            for (const float h : f.harmonyNotes)
                include (h);
    }
    const float centre = hi >= lo ? 0.5f * (hi + lo) : 60.0f;
    // Notes from 57 to 69 give a range of 18, shown as 54 to 72, which leaves three semitones at
    // each side. A single held note 60 gets the minimum of 14, from 53 to 67. With no notes the
    // plot shows 47 to 73.
    layout.range = hi >= lo ? std::max (14.0f, hi - lo + 6.0f) : 26.0f;
    layout.bottomNote = centre - 0.5f * layout.range;
    layout.topNote = centre + 0.5f * layout.range;
    layout.rowPixels = layout.plot.getHeight() / layout.range;
}

PlotLayout layOut (const std::vector<PitchFrame>& frames, const PitchPlotSettings& settings)
{
    PlotLayout layout;
    // The lower limits here and on the duration keep later divisions by fs and duration away from
    // zero.
    layout.fs = std::max (1.0, settings.sampleRate);
    layout.duration = std::max (0.1, settings.durationSeconds);
    // Up to 4.8 s the plot is stretched to 720 pixels, and from about 26.7 s on it is squeezed
    // into 4000; only between these does a second take 150 pixels.
    const float plotWidth = (float) juce::jlimit (720.0, 4000.0, std::round (layout.duration * pixelsPerSecond));
    layout.width = (int) (leftMargin + plotWidth + rightMargin);
    // The minimum height of 240 leaves 154 pixels for the plot after both margins, so its height
    // stays positive.
    layout.height = std::max (240, settings.height);
    layout.plot = { leftMargin, topMargin, plotWidth, (float) layout.height - topMargin - bottomMargin };
    layout.strip = { layout.plot.getX(), layout.plot.getBottom() + 4.0f, layout.plot.getWidth(), levelStripHeight };
    layout.key = settings.key;
    layout.mask = scaleMask (settings.scale);
    // Comes after the plot rectangle is set, because rowPixels is computed from the plot's height.
    fitNoteRange (frames, settings, layout);
    return layout;
}

// Note rows: the key note tinted, the other scale notes raised, the rest dark.
void drawNoteRows (juce::Graphics& g, const PlotLayout& layout)
{
    juce::Graphics::ScopedSaveState state (g);
    // The loop runs a row past each end so that partly visible rows are filled; the clip cuts off
    // what sticks out. ScopedSaveState removes the clip again on return.
    g.reduceClipRegion (layout.plot.toNearestInt());
    for (int i = (int) std::floor (layout.bottomNote) - 1; i <= (int) std::ceil (layout.topNote) + 1; ++i)
    {
        // The casts to uint8 select the overload of withAlpha that counts from 0 to 255, so 26 is
        // about a tenth; the float overload expects 0 to 1.
        const auto colour = layout.pitchClass (i) == 0 ? colours::teal.withAlpha ((juce::uint8) 26)
                            : layout.inScale (i)       ? colours::raised.withAlpha ((juce::uint8) 140)
                                                       : colours::well;
        g.setColour (colour);
        // Half a semitone above the note is the row's top edge. Taking one pixel off the height
        // leaves a dark line between rows, but a row never gets thinner than one pixel.
        g.fillRect (layout.plot.getX(), layout.yOf ((float) i + 0.5f), layout.plot.getWidth(), std::max (1.0f, layout.rowPixels - 1.0f));
    }
}

// Note names: all of them when the rows are tall enough, else the scale's, else the key notes'.
void drawNoteNames (juce::Graphics& g, const PlotLayout& layout)
{
    g.setFont (juce::Font (12.0f));
    // Rounded inwards, unlike the rows, because names lie in the margin outside the clip and must
    // belong to a note within the range.
    for (int i = (int) std::ceil (layout.bottomNote); i <= (int) std::floor (layout.topNote); ++i)
    {
        // In a plot 154 pixels high, 14 semitones give rows of 11 pixels and all names; 18
        // semitones give about 8.6 and only the scale's names. Key notes are named at any height.
        const bool labelled = layout.rowPixels >= 11.0f || (layout.rowPixels >= 7.0f && layout.inScale (i)) || layout.pitchClass (i) == 0;
        // The shown range may reach past the MIDI notes 0 to 127, where there is no name to print.
        if (! labelled || i < 0 || i > 127)
            continue;
        g.setColour (layout.inScale (i) ? colours::text.withAlpha ((juce::uint8) 191) : colours::textDim.withAlpha ((juce::uint8) 128));
        g.drawText (noteName (i), juce::Rectangle<float> (2.0f, std::trunc (layout.yOf ((float) i) - 7.0f), leftMargin - 8.0f, 14.0f),
                    juce::Justification::centredRight, false);
    }
}

// Seconds along the bottom, with a grid line through the plot and the level strip.
void drawTimeGrid (juce::Graphics& g, const PlotLayout& layout)
{
    const double step = timeStep (layout.duration, layout.plot.getWidth());
    g.setFont (juce::Font (11.0f));
    // The tiny allowance keeps the last line when rounding lifts it over the end: 3 * 0.1 is
    // slightly more than 0.3. Multiplying k afresh also keeps errors from adding up over many
    // lines.
    for (int k = 0; k * step <= layout.duration + 1.0e-9; ++k)
    {
        const double seconds = k * step;
        // Whole pixels keep the one-pixel line sharp.
        const float x = std::trunc (layout.xOf (seconds));
        g.setColour (colours::outline.withAlpha ((juce::uint8) 110));
        g.fillRect (x, layout.plot.getY(), 1.0f, layout.strip.getBottom() - layout.plot.getY());
        g.setColour (colours::textDim);
        // One decimal is enough for steps below a second, as the smallest is 0.1; larger steps are
        // whole seconds.
        g.drawText (juce::String (seconds, step < 1.0 ? 1 : 0) + " s",
                    juce::Rectangle<float> (x - 30.0f, layout.strip.getBottom() + 4.0f, 60.0f, 14.0f),
                    juce::Justification::centred, false);
    }
}

// Level strip: -70 dB and below empty, 0 dB full.
void drawLevelStrip (juce::Graphics& g, const PlotLayout& layout, const std::vector<PitchFrame>& frames)
{
    const auto& strip = layout.strip;
    g.setColour (colours::well);
    g.fillRect (strip);
    juce::Path level;
    bool started = false;
    float lastX = strip.getX();
    for (const auto& f : frames)
    {
        const double seconds = (double) f.time / layout.fs;
        // Stops at the first late frame, which relies on frames being in time order.
        if (seconds > layout.duration)
            break;
        const float x = layout.xOf (seconds);
        // -35 dB gives 0.5, so 7 of the strip's 14 pixels; levels above 0 dB are held at full
        // height.
        const float fill = juce::jlimit (0.0f, 1.0f, (f.levelDb + 70.0f) / 70.0f);
        if (! started)
        {
            // The outline starts on the bottom edge and returns to it after the last frame, so the
            // filled shape has a flat base.
            level.startNewSubPath (x, strip.getBottom());
            started = true;
        }
        level.lineTo (x, strip.getBottom() - fill * strip.getHeight());
        lastX = x;
    }
    // Without a frame in the time span there is no shape to close; the empty strip stays.
    if (! started)
        return;
    level.lineTo (lastX, strip.getBottom());
    level.closeSubPath();
    g.setColour (colours::slate.withAlpha ((juce::uint8) 153));
    g.fillPath (level);
}

// A pitch curve, broken at pauses, unvoiced frames and large jumps.
juce::Path pitchCurve (const std::vector<PitchFrame>& frames, const PlotLayout& layout,
                       const std::function<float (const PitchFrame&)>& value)
{
    juce::Path path;
    bool previousHadPoint = false;
    double previousSeconds = 0.0;
    float previousValue = 0.0f;
    for (const auto& f : frames)
    {
        const double seconds = (double) f.time / layout.fs;
        const float v = value (f);
        // Points up to 0.1 s past the end are kept so that the curve runs to the plot's edge; the
        // clip in drawPitchCurves hides the rest.
        if (! f.voiced || v <= 0.0f || seconds > layout.duration + 0.1)
        {
            // Forgetting the previous point makes the next voiced frame start a new piece, however
            // short the break was.
            previousHadPoint = false;
            continue;
        }
        const auto point = juce::Point<float> (layout.xOf (seconds), layout.yOf (v));
        // Both limits compare with the point just before: from note 60 to 62 the line continues,
        // from 60 to 63 it breaks, and so it does after 0.05 s without a frame.
        if (! previousHadPoint || seconds - previousSeconds > curveGapSeconds || std::abs (v - previousValue) > curveJumpNotes)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
        previousHadPoint = true;
        previousSeconds = seconds;
        previousValue = v;
    }
    return path;
}

// The harmony voices, then the sung and tuned pitch; opaque, so each curve
// keeps its colour wherever it lies.
void drawPitchCurves (juce::Graphics& g, const PlotLayout& layout, const std::vector<PitchFrame>& frames,
                      const PitchPlotSettings& settings)
{
    auto stroke = [&] (const juce::Path& path, juce::Colour colour, float thickness)
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    juce::Graphics::ScopedSaveState state (g);
    // Keeps thick strokes and points past the end out of the margins and the level strip.
    g.reduceClipRegion (layout.plot.toNearestInt());
    if (settings.harmOn)
        for (int voice = 0; voice < 4; ++voice)
            stroke (pitchCurve (frames, layout, [voice] (const PitchFrame& f) { return f.harmonyNotes[(size_t) voice]; }),
                    voiceColours[voice], 2.2f);
    // The sung curve is teal when it is the only main curve, and dim when tuning is on, because
    // teal then marks the tuned curve. It is stroked before the tuned one, which therefore lies on
    // top. The legend's INPUT entry makes the same choice, so change both together.
    const auto sung = pitchCurve (frames, layout, [] (const PitchFrame& f) { return f.sungNote; });
    if (settings.tuneOn)
    {
        stroke (sung, colours::textDim, 2.0f);
        stroke (pitchCurve (frames, layout, [] (const PitchFrame& f) { return f.tunedNote; }), colours::teal, 2.8f);
    }
    else
    {
        stroke (sung, colours::teal, 2.6f);
    }
}

// The legend, right-aligned at the top: one colour swatch and label a curve.
void drawLegend (juce::Graphics& g, const PlotLayout& layout, const PitchPlotSettings& settings)
{
    struct Entry
    {
        const char* label;
        juce::Colour colour;
    };
    std::vector<Entry> legend { { "LEVEL", colours::slate } };
    // One entry stands for all four harmony voices, in the colour of the first.
    if (settings.harmOn)
        legend.push_back ({ "HARMONY", colours::violet });
    if (settings.tuneOn)
        legend.push_back ({ "TUNED", colours::teal });
    legend.push_back ({ "INPUT", settings.tuneOn ? colours::textDim : colours::teal });

    const juce::Font legendFont (11.5f, juce::Font::bold);
    g.setFont (legendFont);
    float right = (float) layout.width - rightMargin;
    // Entries are placed from the right edge leftwards, so the first in the list, LEVEL, ends up
    // rightmost.
    for (const auto& entry : legend)
    {
        // The 26 pixels beyond the text hold the 12-pixel swatch, a gap of 4 and 10 spare, so the
        // label is not cut off.
        const float entryWidth = (float) legendFont.getStringWidth (entry.label) + 26.0f;
        const float left = right - entryWidth;
        g.setColour (entry.colour);
        g.fillRoundedRectangle (left, 6.0f + 11.0f - 2.0f, 12.0f, 4.0f, 2.0f);
        g.setColour (colours::textDim);
        g.drawText (entry.label, juce::Rectangle<float> (left + 16.0f, 6.0f, entryWidth - 16.0f, 22.0f),
                    juce::Justification::centredLeft, false);
        right = left - 6.0f;
    }
}

// Header: the key on the left, the legend on the right.
void drawHeader (juce::Graphics& g, const PlotLayout& layout, const PitchPlotSettings& settings)
{
    g.setColour (colours::accent);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (juce::String (keyName (settings.key)) + " " + scaleName (settings.scale),
                juce::Rectangle<float> (leftMargin, 6.0f, 260.0f, 22.0f), juce::Justification::centredLeft, false);
    drawLegend (g, layout, settings);
}

} // namespace

// Writes one row per frame, unvoiced ones included, with none of the time or range limits of the
// plot. Columns must stay in the order of the header line; voiced is written as 1 or 0.
std::string pitchCsvText (const std::vector<PitchFrame>& frames, double sampleRate)
{
    std::string text = "seconds,sung_note,tuned_note,scale_note,level_db,voiced,"
                       "harmony1_note,harmony2_note,harmony3_note,harmony4_note\n";
    char line[256];
    for (const auto& f : frames)
    {
        std::snprintf (line, sizeof (line), "%.6f,%.4f,%.4f,%.0f,%.2f,%d,%.4f,%.4f,%.4f,%.4f\n",
                       (double) f.time / sampleRate, (double) f.sungNote, (double) f.tunedNote, (double) f.scaleNote,
                       (double) f.levelDb, f.voiced ? 1 : 0, (double) f.harmonyNotes[0], (double) f.harmonyNotes[1],
                       (double) f.harmonyNotes[2], (double) f.harmonyNotes[3]);
        text += line;
    }
    return text;
}

juce::Image drawPitchPlot (const std::vector<PitchFrame>& frames, const PitchPlotSettings& settings)
{
    // Computed once and passed on as const, so no drawing step can shift the geometry for the
    // next.
    const auto layout = layOut (frames, settings);
    juce::Image image (juce::Image::RGB, layout.width, layout.height, true);
    juce::Graphics g (image);
    g.fillAll (colours::panel);
    g.setColour (colours::well);
    g.fillRect (layout.plot);

    // Backgrounds come first and curves after them, since each step paints over the earlier ones.
    drawNoteRows (g, layout);
    drawNoteNames (g, layout);
    drawTimeGrid (g, layout);
    drawLevelStrip (g, layout, frames);
    drawPitchCurves (g, layout, frames, settings);
    g.setColour (colours::outline);
    // Drawn one pixel outside the plot and after the curves, so the frame neither covers plot
    // content nor is covered by it.
    g.drawRect (layout.plot.expanded (1.0f), 1.0f);
    drawHeader (g, layout, settings);
    return image;
}

} // namespace merw
