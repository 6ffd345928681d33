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

juce::String noteName (int note) { return juce::MidiMessage::getMidiNoteName (note, true, true, 4); }

// Seconds between grid lines: the finest step that keeps labels about 80 pixels apart.
double timeStep (double durationSeconds, float widthPixels)
{
    const double maxLines = std::max (1.0, widthPixels / 80.0);
    for (const double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (durationSeconds / step <= maxLines)
            return step;
    return 1200.0;
}

} // namespace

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
    const double fs = std::max (1.0, settings.sampleRate);
    const double duration = std::max (0.1, settings.durationSeconds);
    const float plotWidth = (float) juce::jlimit (720.0, 4000.0, std::round (duration * pixelsPerSecond));
    const int width = (int) (leftMargin + plotWidth + rightMargin);
    const int height = std::max (240, settings.height);

    const juce::Rectangle<float> plot (leftMargin, topMargin, plotWidth, (float) height - topMargin - bottomMargin);
    const juce::Rectangle<float> strip (plot.getX(), plot.getBottom() + 4.0f, plot.getWidth(), levelStripHeight);

    auto harmonyValue = [] (int voice) { return [voice] (const PitchFrame& f) { return f.harmonyNotes[(size_t) voice]; }; };

    // The notes shown: everything voiced that is drawn, with some room around it.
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
        if (! f.voiced || (double) f.time / fs > duration)
            continue;
        include (f.sungNote);
        if (settings.tuneOn)
            include (f.tunedNote);
        if (settings.harmOn)
            for (const float h : f.harmonyNotes)
                include (h);
    }
    const float centre = hi >= lo ? 0.5f * (hi + lo) : 60.0f;
    const float range = hi >= lo ? std::max (14.0f, hi - lo + 6.0f) : 26.0f;
    const float bottomNote = centre - 0.5f * range, topNote = centre + 0.5f * range;
    const float rowPixels = plot.getHeight() / range;

    auto yOf = [&] (float note) { return plot.getBottom() - (note - bottomNote) / range * plot.getHeight(); };
    auto xOf = [&] (double seconds) { return plot.getX() + (float) (seconds / duration) * plot.getWidth(); };

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (colours::panel);
    g.setColour (colours::well);
    g.fillRect (plot);

    const auto mask = scaleMask (settings.scale);
    auto pitchClass = [&] (int note) { return ((note - settings.key) % 12 + 12) % 12; };
    auto inScale = [&] (int note) { return ((mask >> pitchClass (note)) & 1) != 0; };

    // Note rows: the key note tinted, the other scale notes raised, the rest dark.
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (plot.toNearestInt());
        for (int i = (int) std::floor (bottomNote) - 1; i <= (int) std::ceil (topNote) + 1; ++i)
        {
            const auto colour = pitchClass (i) == 0 ? colours::teal.withAlpha ((juce::uint8) 26)
                                : inScale (i)       ? colours::raised.withAlpha ((juce::uint8) 140)
                                                    : colours::well;
            g.setColour (colour);
            g.fillRect (plot.getX(), yOf ((float) i + 0.5f), plot.getWidth(), std::max (1.0f, rowPixels - 1.0f));
        }
    }

    // Note names: all of them when the rows are tall enough, else the scale's, else the key notes'.
    g.setFont (juce::Font (12.0f));
    for (int i = (int) std::ceil (bottomNote); i <= (int) std::floor (topNote); ++i)
    {
        const bool labelled = rowPixels >= 11.0f || (rowPixels >= 7.0f && inScale (i)) || pitchClass (i) == 0;
        if (! labelled || i < 0 || i > 127)
            continue;
        g.setColour (inScale (i) ? colours::text.withAlpha ((juce::uint8) 191) : colours::textDim.withAlpha ((juce::uint8) 128));
        g.drawText (noteName (i), juce::Rectangle<float> (2.0f, std::trunc (yOf ((float) i) - 7.0f), leftMargin - 8.0f, 14.0f),
                    juce::Justification::centredRight, false);
    }

    // Seconds along the bottom, with a grid line through the plot and the level strip.
    const double step = timeStep (duration, plot.getWidth());
    g.setFont (juce::Font (11.0f));
    for (int k = 0; k * step <= duration + 1.0e-9; ++k)
    {
        const double seconds = k * step;
        const float x = std::trunc (xOf (seconds));
        g.setColour (colours::outline.withAlpha ((juce::uint8) 110));
        g.fillRect (x, plot.getY(), 1.0f, strip.getBottom() - plot.getY());
        g.setColour (colours::textDim);
        g.drawText (juce::String (seconds, step < 1.0 ? 1 : 0) + " s",
                    juce::Rectangle<float> (x - 30.0f, strip.getBottom() + 4.0f, 60.0f, 14.0f),
                    juce::Justification::centred, false);
    }

    // Level strip: -70 dB and below empty, 0 dB full.
    g.setColour (colours::well);
    g.fillRect (strip);
    {
        juce::Path level;
        bool started = false;
        float lastX = strip.getX();
        for (const auto& f : frames)
        {
            const double seconds = (double) f.time / fs;
            if (seconds > duration)
                break;
            const float x = xOf (seconds);
            const float fill = juce::jlimit (0.0f, 1.0f, (f.levelDb + 70.0f) / 70.0f);
            if (! started)
            {
                level.startNewSubPath (x, strip.getBottom());
                started = true;
            }
            level.lineTo (x, strip.getBottom() - fill * strip.getHeight());
            lastX = x;
        }
        if (started)
        {
            level.lineTo (lastX, strip.getBottom());
            level.closeSubPath();
            g.setColour (colours::slate.withAlpha ((juce::uint8) 153));
            g.fillPath (level);
        }
    }

    // Pitch curves, broken at pauses, unvoiced frames and large jumps; opaque,
    // so each keeps its colour wherever it lies.
    auto curve = [&] (const std::function<float (const PitchFrame&)>& value)
    {
        juce::Path path;
        bool previousHadPoint = false;
        double previousSeconds = 0.0;
        float previousValue = 0.0f;
        for (const auto& f : frames)
        {
            const double seconds = (double) f.time / fs;
            const float v = value (f);
            if (! f.voiced || v <= 0.0f || seconds > duration + 0.1)
            {
                previousHadPoint = false;
                continue;
            }
            const auto point = juce::Point<float> (xOf (seconds), yOf (v));
            if (! previousHadPoint || seconds - previousSeconds > curveGapSeconds || std::abs (v - previousValue) > curveJumpNotes)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
            previousHadPoint = true;
            previousSeconds = seconds;
            previousValue = v;
        }
        return path;
    };
    auto stroke = [&] (const juce::Path& path, juce::Colour colour, float thickness)
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (plot.toNearestInt());
        if (settings.harmOn)
            for (int voice = 0; voice < 4; ++voice)
                stroke (curve (harmonyValue (voice)), voiceColours[voice], 2.2f);
        const auto sung = curve ([] (const PitchFrame& f) { return f.sungNote; });
        if (settings.tuneOn)
        {
            stroke (sung, colours::textDim, 2.0f);
            stroke (curve ([] (const PitchFrame& f) { return f.tunedNote; }), colours::teal, 2.8f);
        }
        else
        {
            stroke (sung, colours::teal, 2.6f);
        }
    }
    g.setColour (colours::outline);
    g.drawRect (plot.expanded (1.0f), 1.0f);

    // Header: the key on the left, the legend on the right.
    g.setColour (colours::accent);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (juce::String (keyName (settings.key)) + " " + scaleName (settings.scale),
                juce::Rectangle<float> (leftMargin, 6.0f, 260.0f, 22.0f), juce::Justification::centredLeft, false);

    struct Entry
    {
        const char* label;
        juce::Colour colour;
    };
    std::vector<Entry> legend { { "LEVEL", colours::slate } };
    if (settings.harmOn)
        legend.push_back ({ "HARMONY", colours::violet });
    if (settings.tuneOn)
        legend.push_back ({ "TUNED", colours::teal });
    legend.push_back ({ "INPUT", settings.tuneOn ? colours::textDim : colours::teal });

    const juce::Font legendFont (11.5f, juce::Font::bold);
    g.setFont (legendFont);
    float right = (float) width - rightMargin;
    for (const auto& entry : legend)
    {
        const float entryWidth = (float) legendFont.getStringWidth (entry.label) + 26.0f;
        const float left = right - entryWidth;
        g.setColour (entry.colour);
        g.fillRoundedRectangle (left, 6.0f + 11.0f - 2.0f, 12.0f, 4.0f, 2.0f);
        g.setColour (colours::textDim);
        g.drawText (entry.label, juce::Rectangle<float> (left + 16.0f, 6.0f, entryWidth - 16.0f, 22.0f),
                    juce::Justification::centredLeft, false);
        right = left - 6.0f;
    }
    return image;
}

} // namespace merw
