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
} // namespace

NotePanel::NotePanel (MerrowProcessor& processorIn)
    : processor (&processorIn),
      tuneOn (processorIn.parameters.getRawParameterValue ("tuneOn")),
      tuneKey (processorIn.parameters.getRawParameterValue ("tuneKey")),
      tuneScale (processorIn.parameters.getRawParameterValue ("tuneScale"))
{
}

void NotePanel::update()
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
        ++silentTicks;
    }
    const float cents = (sungNote - (float) nearestScaleNote (sungNote, key(), scale())) * 100.0f;
    centsSmoothed += (cents - centsSmoothed) * centsSmoothing;
}

juce::String NotePanel::noteText() const
{
    if (! isActive())
        return "--";
    return pitchNoteName (juce::roundToInt (tuneIsOn() ? tunedNote : sungNote));
}

juce::String NotePanel::inputText() const
{
    if (! isActive())
        return "no pitch";
    const double hz = 440.0 * std::pow (2.0, ((double) sungNote - 69.0) / 12.0);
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

    juce::Rectangle<int> area (12, 6, juce::jmax (0, getWidth() - 24), juce::jmax (0, getHeight() - 12));
    const bool tune = tuneIsOn();
    const bool active = isActive();

    g.setFont (boldFont (10.5f));
    g.setColour (Palette::textDim);
    g.drawText (tune ? "TUNED NOTE" : "SUNG NOTE", area.removeFromTop (16), juce::Justification::centredLeft, false);

    g.setFont (boldFont (46.0f));
    if (active)
        g.setColour (tune ? Palette::teal : Palette::text);
    else
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 102));
    g.drawText (noteText(), area.removeFromTop (54), juce::Justification::centredLeft, false);

    paintCentsMeter (g, area.removeFromTop (22));

    const auto scaleRow = area.removeFromTop (12);
    g.setFont (plainFont (9.0f));
    g.setColour (Palette::textDim);
    g.drawText ("-50", scaleRow, juce::Justification::centredLeft, false);
    g.drawText ("cents", scaleRow, juce::Justification::centred, false);
    g.drawText ("+50", scaleRow, juce::Justification::centredRight, false);

    area.removeFromTop (8);
    g.setFont (plainFont (11.5f));
    paintInfoRow (g, area, "INPUT", inputText(), Palette::text);
    paintInfoRow (g, area, "TARGET", targetText(), Palette::text);
    paintInfoRow (g, area, "KEY", juce::String (keyName (key())) + " " + scaleName (scale()), Palette::teal);
    const auto& found = processor->lastKeyResult;
    if (found.confidence > 0.0f)
        paintInfoRow (g, area, "FOUND", juce::String (keyName (found.key)) + (found.minor ? " minor" : " major"),
                      Palette::violet);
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
    const float x = centreX + cents / meterCents * 0.5f * track.getWidth();
    g.setColour (colour.withAlpha ((juce::uint8) 89));
    g.fillRect (juce::jmin (centreX, x), track.getY(), std::abs (x - centreX), track.getHeight());
    g.setColour (colour);
    g.fillRoundedRectangle (x - 2.0f, track.getCentreY() - 0.5f * (track.getHeight() + 6.0f), 4.0f, track.getHeight() + 6.0f,
                            2.0f);
}

void NotePanel::paintInfoRow (juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& label,
                              const juce::String& value, juce::Colour colour) const
{
    auto row = area.removeFromTop (18);
    g.setColour (Palette::textDim);
    g.drawText (label, row.removeFromLeft (infoLabelWidth), juce::Justification::centredLeft, false);
    g.setColour (colour);
    g.drawText (value, row, juce::Justification::centredLeft, false);
}

} // namespace merw
