/*
 * Shows the current note of the processor as a column of text rows and a cents meter, repainting
 * as little as it can. Each tick, update() copies the latest voiced pitch, eases the cents value,
 * builds a snapshot of what the rows would show and marks just the rows that differ from the last
 * snapshot. paint() then works from the live members and parameters rather than from that
 * snapshot, and skips rows outside the clip. Anything new that paint() draws from must therefore
 * also enter the snapshot and its comparison, or its row goes stale.
 */
#include "editor/NotePanel.h"

#include "editor/MerrowLookAndFeel.h"
#include "pitch/Scales.h"

#include <cmath>

namespace merw
{
namespace
{
constexpr float centsSmoothing = 0.3f;
constexpr float meterCents = 50.0f;
constexpr int infoLabelWidth = 58;

// The rows of the panel, top to bottom, in panel units: title, note, cents meter with
// its scale, then the INPUT, TARGET, KEY and FOUND rows.
constexpr int titleTop = 6, noteTop = 22, meterTop = 76, infoTop = 118, infoRowHeight = 18;
} // namespace

// Keeps pointers to the processor and its parameter values, so the processor must outlive the
// panel. A null parameter pointer reads as off or 0 in the accessors.
NotePanel::NotePanel (MerrowProcessor& processorIn)
    : processor (&processorIn),
      tuneOn (processorIn.parameters.getRawParameterValue ("tuneOn")),
      tuneKey (processorIn.parameters.getRawParameterValue ("tuneKey")),
      tuneScale (processorIn.parameters.getRawParameterValue ("tuneScale"))
{
}

// An unvoiced tick leaves the last notes in place, which is what lets the display hold them until
// silentTicks reaches holdTicks.
juce::RectangleList<int> NotePanel::update()
{
    const auto& meters = processor->meterBlock;
    if (meters.lastVoiced.load())
    {
        sungNote = meters.lastSungNote.load();
        tunedNote = meters.lastTunedNote.load();
        silentTicks = 0;
    }
    else if (silentTicks < 1000)
    {
        // Stops counting at 1000, far above holdTicks, so a long silence can't overflow the
        // counter.
        ++silentTicks;
    }
    const float cents = (sungNote - (float) nearestScaleNote (sungNote, key(), scale())) * 100.0f;
    // Covers 30% of the remaining distance per tick: from 0 towards 30 cents it reads 9, then
    // 15.3. It keeps easing towards the held note during silence.
    centsSmoothed += (cents - centsSmoothed) * centsSmoothing;

    // Only rows whose picture changed are repainted: while a note is held most of
    // the panel stays the same from tick to tick.
    auto now = shownNow();
    juce::RectangleList<int> dirty;
    const int w = getWidth();
    const auto row = [w] (int top, int height) { return juce::Rectangle<int> (0, top, w, height); };
    if (! shownValid)
        dirty.add (getLocalBounds());
    else
    {
        if (now.tune != shown.tune)
            dirty.add (row (titleTop, noteTop - titleTop));
        if (now.note != shown.note || now.tune != shown.tune || now.active != shown.active)
            dirty.add (row (noteTop, meterTop - noteTop));
        if (now.meterCents != shown.meterCents || now.active != shown.active)
            dirty.add (row (meterTop, 22));
        // Pointers into both snapshots, in the order the rows are painted, so the move into shown
        // must wait until this loop is done.
        const juce::String* rows[][2] { { &now.input, &shown.input }, { &now.target, &shown.target },
                                        { &now.key, &shown.key }, { &now.found, &shown.found } };
        // A changed value repaints right of its label; FOUND's label comes and goes with it.
        const int valueLeft = 12 + infoLabelWidth;
        for (int i = 0; i < 4; ++i)
            if (*rows[i][0] != *rows[i][1])
                dirty.add (row (infoTop + i * infoRowHeight, infoRowHeight)
                               .withLeft (rows[i][0]->isEmpty() || rows[i][1]->isEmpty() ? 0 : valueLeft));
    }
    shown = std::move (now);
    shownValid = true;
    // In a panel shorter than its rows, the lower ones fall outside the bounds and are dropped
    // here.
    dirty.clipTo (getLocalBounds());
    for (const auto& area : dirty)
        repaint (area);
    return dirty;
}

// Collects what the rows depend on, in the form they show it. The found text stays empty while
// there is no confidence in a key.
NotePanel::Shown NotePanel::shownNow() const
{
    Shown now;
    now.tune = tuneIsOn();
    now.active = isActive();
    now.note = noteText();
    now.input = inputText();
    now.target = targetText();
    now.key = juce::String (keyName (key())) + " " + scaleName (scale());
    const auto& found = processor->lastKeyResult;
    if (found.confidence > 0.0f)
        now.found = juce::String (keyName (found.key)) + (found.minor ? " minor" : " major");
    // Clamped like the painted meter and 0 when inactive, so easing beyond 50 cents or during
    // silence doesn't repaint the meter row.
    now.meterCents = now.active ? juce::jlimit (-meterCents, meterCents, centsSmoothed) : 0.0f;
    return now;
}

juce::String NotePanel::noteText() const
{
    if (! isActive())
        return "--";
    // With tuning on this is the tuned note, otherwise the sung one, rounded to the nearest
    // semitone.
    return pitchNoteName (juce::roundToInt (tuneIsOn() ? tunedNote : sungNote));
}

juce::String NotePanel::inputText() const
{
    if (! isActive())
        return "no pitch";
    // Equal temperament with note 69 at 440 Hz: note 57 gives 440 * 2^-1 = 220 Hz.
    const double hz = 440.0 * std::pow (2.0, ((double) sungNote - 69.0) / 12.0);
    // The eased value, so it lags behind the frequency beside it; unlike the meter it isn't
    // limited to 50. Zero is shown as "+0".
    const int cents = juce::roundToInt (centsSmoothed);
    return juce::String (hz, 1) + " Hz  " + (cents >= 0 ? "+" : "") + juce::String (cents) + " ct";
}

juce::String NotePanel::targetText() const
{
    return isActive() ? pitchNoteName (nearestScaleNote (sungNote, key(), scale())) : juce::String ("-");
}

void NotePanel::paint (juce::Graphics& g)
{
    screen.drawBackground (g, getWidth(), getHeight());

    // A tick repaints single rows: the others' texts are not laid out at all.
    const auto shows = [&g] (juce::Rectangle<int> r) { return repaintsArea (g, r); };
    // The heights taken off this area below must add up to the row constants used by update(): 6 +
    // 16 = 22, + 54 = 76, + 22 + 12 + 8 = 118.
    juce::Rectangle<int> area (12, titleTop, juce::jmax (0, getWidth() - 24), juce::jmax (0, getHeight() - 12));
    const bool tune = tuneIsOn();
    const bool active = isActive();

    const auto titleRow = area.removeFromTop (16);
    if (shows (titleRow))
    {
        drawStampedText (g, tune ? "TUNED NOTE" : "SUNG NOTE", boldFont (10.5f), Palette::textDim, titleRow,
                         juce::Justification::centredLeft);
    }

    const auto noteRow = area.removeFromTop (54);
    if (shows (noteRow))
    {
        const auto colour = active ? (tune ? Palette::teal : Palette::text) : Palette::textDim.withAlpha ((juce::uint8) 102);
        drawStampedText (g, noteText(), boldFont (46.0f), colour, noteRow, juce::Justification::centredLeft);
    }

    const auto meterRow = area.removeFromTop (22);
    if (shows (meterRow.expanded (0, 3)))
        paintCentsMeter (g, meterRow);

    const auto scaleRow = area.removeFromTop (12);
    if (shows (scaleRow))
    {
        // Stamped, like the labels: the meter row's repaints brush this row's edge.
        const auto font = plainFont (9.0f);
        drawStampedText (g, "-50", font, Palette::textDim, scaleRow, juce::Justification::centredLeft);
        drawStampedText (g, "cents", font, Palette::textDim, scaleRow, juce::Justification::centred);
        drawStampedText (g, "+50", font, Palette::textDim, scaleRow, juce::Justification::centredRight);
    }

    area.removeFromTop (8);
    // paintInfoRow() takes its font from the context, so this must be set before the first row.
    g.setFont (plainFont (11.5f));
    const auto infoRow = [&] (const char* label, const juce::String& value, juce::Colour colour)
    {
        // A skipped row still gives up its height, so the rows after it keep their places.
        if (shows (area.withHeight (infoRowHeight)))
            paintInfoRow (g, area, label, value, colour);
        else
            area.removeFromTop (infoRowHeight);
    };
    infoRow ("INPUT", inputText(), Palette::text);
    infoRow ("TARGET", targetText(), Palette::text);
    infoRow ("KEY", juce::String (keyName (key())) + " " + scaleName (scale()), Palette::teal);
    const auto& found = processor->lastKeyResult;
    // Last of the rows, so leaving it out shifts nothing.
    if (found.confidence > 0.0f)
        infoRow ("FOUND", juce::String (keyName (found.key)) + (found.minor ? " minor" : " major"), Palette::violet);
}

void NotePanel::paintOverChildren (juce::Graphics& g)
{
    screen.drawGlass (g, getWidth(), getHeight());
}

void NotePanel::paintCentsMeter (juce::Graphics& g, juce::Rectangle<int> row) const
{
    const juce::Rectangle<float> track ((float) row.getX(), (float) row.getY() + 6.0f, (float) row.getWidth(), 10.0f);
    g.setColour (Palette::well);
    g.fillRoundedRectangle (track, 4.0f);

    const float centreX = track.getCentreX();
    g.setColour (Palette::outline);
    g.fillRect ((float) (int) centreX, track.getY() - 3.0f, 1.0f, track.getHeight() + 6.0f);

    if (! isActive())
        return;
    const float cents = juce::jlimit (-meterCents, meterCents, centsSmoothed);
    const auto colour = centsColour (cents);
    // 50 cents reaches the end of the track: on a track 200 wide, 25 cents puts the marker 50
    // right of the centre.
    const float x = centreX + cents / meterCents * 0.5f * track.getWidth();
    g.setColour (colour.withAlpha ((juce::uint8) 89));
    // Flat notes put x left of the centre, hence the smaller edge and the absolute width.
    g.fillRect (juce::jmin (centreX, x), track.getY(), std::abs (x - centreX), track.getHeight());
    g.setColour (colour);
    g.fillRoundedRectangle (x - 2.0f, track.getCentreY() - 0.5f * (track.getHeight() + 6.0f), 4.0f, track.getHeight() + 6.0f,
                            2.0f);
}

void NotePanel::paintInfoRow (juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& label,
                              const juce::String& value, juce::Colour colour) const
{
    // Takes the row off the caller's area, which moves the next row down; the height must equal
    // infoRowHeight.
    auto row = area.removeFromTop (18);
    // The labels stay while the values change from tick to tick.
    drawStampedText (g, label, g.getCurrentFont(), Palette::textDim, row.removeFromLeft (infoLabelWidth),
                     juce::Justification::centredLeft);
    drawStampedGlyphs (g, value, g.getCurrentFont(), colour, row.toFloat(), juce::Justification::centredLeft);
}

} // namespace merw
