/*
 * Builds and paints the editor's controls. Constructors configure the JUCE widget first and then
 * attach it to its parameter; from there the attachment carries values both ways, so no code here
 * copies them. Layout and painting work in fixed pixel bands clamped to the component's size,
 * which keeps widths and heights from going negative in tiny bounds. The paint methods read the
 * widgets' current state, and changes that affect text or lamps outside a widget request a repaint
 * of the owner.
 */
#include "editor/Controls.h"

#include "editor/MerrowLookAndFeel.h"

namespace merw
{
namespace
{
constexpr int maxNameLength = 64;

// The cast selects Colour's 0..255 overload; a plain int would be ambiguous between that and the
// 0..1 float one.
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
} // namespace

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
            const juce::String& labelText, juce::Colour colour, bool bipolar)
    : label (labelText)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    // Angles run clockwise from the top: 225 to 495 degrees, a 270 degree sweep whose midpoint,
    // 360, points straight up.
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    // Pixels of drag for the full range; applies because velocity mode is off.
    slider.setMouseDragSensitivity (220);
    slider.setVelocityBasedMode (false);
    slider.getProperties().set ("bipolar", bipolar);
    addAndMakeVisible (slider);

    if (auto* parameter = parameters.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);
        // The parameter reports its default normalised, while the slider works in real units.
        const float defaultValue = parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue()));
        // The modifier adds a second way to reset: a single click with alt held.
        slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
        slider.setTooltip (parameter->getName (maxNameLength) + "  (double-click to reset)");
    }

    // The value text is painted by the Knob, not the slider, so without this it would stay stale
    // while the slider turns.
    slider.onValueChange = [this] { repaint(); };
}

void Knob::setName (const juce::String& newLabel)
{
    // No new layout is needed: the label's band has the same height whatever the text.
    label = newLabel;
    repaint();
}

juce::Font Knob::labelFont (const juce::String& upperCaseText, float width)
{
    float height = 10.5f;
    auto font = boldFont (height, 0.02f);
    // At most four steps, 10.5 to 8.5; the first also drops the extra letter spacing. Text still
    // too wide at 8.5 is left to the squeeze in drawFittedText.
    while (font.getStringWidthFloat (upperCaseText) > width && height > 8.5f)
    {
        height -= 0.5f;
        font = boldFont (height, 0.0f);
    }
    return font;
}

// Label and value bands take their height first and the dial gets the rest, as a centred square of
// at most 64. At 100 x 120 the bands take 15 and 24, leaving 81; the dial is 64 wide at x 18, y 15
// + 8 = 23. At a height of 39 or less no dial remains.
void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    const int labelBand = juce::jmin (h, 15);
    const int valueBand = juce::jmin (h - labelBand, 24);
    const int middle = h - labelBand - valueBand;
    const int side = juce::jmax (0, juce::jmin (middle, w - 8, 64));
    slider.setBounds ((w - side) / 2, labelBand + (middle - side) / 2, side, side);
}

void Knob::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool enabled = isEnabled();

    const auto labelText = label.toUpperCase();
    g.setColour (Palette::accent.withAlpha (enabled ? 0.9f : 0.45f));
    g.setFont (labelFont (labelText, (float) w));
    g.drawFittedText (labelText, 0, 0, w, juce::jmin (h, 14), juce::Justification::centred, 1, 0.7f);

    g.setColour (enabled ? Palette::text : Palette::textDim);
    g.setFont (plainFont (12.0f));
    // Placed from the slider's bottom edge, so it follows the dial that resized() centred. The
    // text comes from the slider's text function, which the attachment or an owner may have set.
    g.drawFittedText (slider.getTextFromValue (slider.getValue()), 0, slider.getBottom() + 1, w, 15,
                      juce::Justification::centred, 1);
}

//==============================================================================
Choice::Choice (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                const juce::String& labelText)
    : label (labelText)
{
    auto* parameter = parameters.getParameter (parameterId);
    if (auto* choices = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // Filled before the attachment is made, since that selects the current item at once and
        // needs the list. IDs start at 1 because ComboBox reserves 0 for no selection.
        box.addItemList (choices->choices, 1);
        box.setTooltip (choices->getName (maxNameLength));
    }
    addAndMakeVisible (box);

    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, parameterId, box);
}

void Choice::resized()
{
    const int w = getWidth(), h = getHeight();
    const int labelBand = label.isEmpty() ? 0 : juce::jmin (h, 15);
    const int rest = h - labelBand;
    // At most 24 high and centred in what the label leaves: a labelled height of 45 leaves 30, so
    // the box starts at 15 + 3 = 18.
    const int boxHeight = juce::jmin (rest, 24);
    box.setBounds (0, labelBand + (rest - boxHeight) / 2, w, juce::jmax (boxHeight, 0));
}

void Choice::paint (juce::Graphics& g)
{
    if (label.isEmpty())
        return;
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 230));
    g.setFont (boldFont (10.5f, 0.02f));
    g.drawFittedText (label.toUpperCase(), 0, 0, getWidth(), juce::jmin (getHeight(), 14),
                      juce::Justification::centred, 1, 0.6f);
}

//==============================================================================
PowerButton::PowerButton (juce::Colour accentColour)
    : accent (accentColour)
{
    setClickingTogglesState (true);
}

void PowerButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Diameter of the metal rim, leaving one pixel around it for the dark ring: an 18 x 18 button
    // gives 16, starting at 1, 1.
    const float s = juce::jmax (juce::jmin (w - 2.0f, h - 2.0f), 0.0f);
    const float x0 = (w - 2.0f - s) * 0.5f + 1.0f, y0 = (h - 2.0f - s) * 0.5f + 1.0f;
    const bool on = getToggleState();

    g.setColour (black (178));
    g.fillEllipse (x0 - 1.0f, y0 - 1.0f, s + 2.0f, s + 2.0f);
    g.setGradientFill ({ juce::Colour (0xff6a6d72), x0, y0, juce::Colour (0xff1c1d1f), x0 + s, y0 + s, false });
    g.fillEllipse (x0, y0, s, s);

    // The lamp drops half a pixel while pressed, and the symbol follows because it is built from
    // the lamp's centre.
    const auto lamp = juce::Rectangle<float> (x0 + 0.16f * s, y0 + 0.16f * s, 0.68f * s, 0.68f * s)
                          .translated (0.0f, isDown ? 0.5f : 0.0f);
    {
        // The lamp's glow reaches past the button; a round clip keeps it from showing the square bounds.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path round;
        round.addEllipse (x0 - 1.0f, y0 - 1.0f, s + 2.0f, s + 2.0f);
        g.reduceClipRegion (round);
        drawLed (g, lamp, accent, on);
    }

    const auto c = lamp.getCentre();
    const float radius = 0.27f * 0.68f * s;
    juce::Path symbol;
    // Power symbol: the arc leaves 0.75 radians open on either side of the top, where the stem
    // then runs down almost to the centre.
    symbol.addCentredArc (c.x, c.y, radius, radius, 0.0f, 0.75f, juce::MathConstants<float>::twoPi - 0.75f, true);
    symbol.startNewSubPath (c.x, c.y - (radius + 1.0f));
    symbol.lineTo (c.x, c.y - 0.5f);

    // Dark on the lit lamp, light on the unlit one, so the symbol keeps its contrast.
    if (on)
        g.setColour (black (140));
    else
        g.setColour ((isHighlighted ? Palette::text : Palette::textDim).withAlpha ((juce::uint8) 204));
    g.strokePath (symbol, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
PillButton::PillButton (const juce::String& buttonText, juce::Colour colour)
    : juce::TextButton (buttonText)
{
    setColour (juce::TextButton::buttonOnColourId, colour);
}

ParamPill::ParamPill (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
                      const juce::String& buttonText, juce::Colour colour)
    : PillButton (buttonText, colour)
{
    // A TextButton does not toggle by itself, and the attachment writes the toggle state to the
    // parameter on a click.
    setClickingTogglesState (true);
    if (auto* parameter = parameters.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, parameterId, *this);
        setTooltip (parameter->getName (maxNameLength));
    }
}

//==============================================================================
Section::Section (const juce::String& titleText, juce::AudioProcessorValueTreeState* parameters,
                  const juce::String& enableParameterId, juce::Colour accentColour)
    : title (titleText), accent (accentColour)
{
    // powerButton stays null here; resized() and paint() test for that.
    if (parameters == nullptr || enableParameterId.isEmpty())
        return;

    powerButton = std::make_unique<PowerButton> (accent);
    addAndMakeVisible (*powerButton);
    auto* parameter = parameters->getParameter (enableParameterId);
    if (parameter != nullptr)
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (*parameters, enableParameterId,
                                                                                                  *powerButton);
    // State changes also arrive when the attachment follows the parameter, so host automation
    // updates the lamp and title too. The callback is tested first because calling an empty
    // std::function throws.
    powerButton->onStateChange = [this]
    {
        if (onEnableChanged)
            onEnableChanged();
        repaint();
    };
    powerButton->setTooltip ("Enable " + (parameter != nullptr ? parameter->getName (maxNameLength) : title));
}

juce::Rectangle<int> Section::getContentArea() const
{
    // Starts below the title rule, which ends at y 30. A 200 x 120 section gives 184 x 84 at 8,
    // 32.
    return { 8, 32, juce::jmax (getWidth() - 16, 0), juce::jmax (getHeight() - 36, 0) };
}

void Section::resized()
{
    if (powerButton != nullptr)
        powerButton->setBounds (getWidth() - 26, 5, 18, 18);
}

void Section::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    drawRaisedPanel (g, { 1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f) }, 5.0f);

    if (highlight > 0.0f)
    {
        // The glow grows in both opacity and thickness: 0.5 draws at alpha 0.4 and 1.5 pixels, 1.0
        // at 0.8 and 2 pixels.
        g.setColour (accent.withAlpha (0.8f * juce::jmin (highlight, 1.0f)));
        g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 5.0f, highlight + 1.0f);
    }

    if (getHeight() > 150)
    {
        drawScrew (g, { 8.0f, h - 8.0f }, 2.6f);
        drawScrew (g, { w - 8.0f, h - 8.0f }, 2.6f);
    }

    // A section without a switch counts as on, so its lamp is lit and its title bright.
    const bool on = powerButton == nullptr || powerButton->getToggleState();
    drawLed (g, { 9.0f, 12.0f, 7.0f, 7.0f }, accent, on);

    g.setColour (on ? Palette::accent : Palette::accent.withAlpha ((juce::uint8) 128));
    g.setFont (boldFont (12.5f, 0.06f));
    // A title wider than its bar is squeezed (down to 70 %) before anything is cut.
    g.drawFittedText (title.toUpperCase(), 21, 6, juce::jmax (getWidth() - 52, 0), 20, juce::Justification::centredLeft, 1,
                      0.7f);

    // A dark line with a faint light one beneath reads as an engraved groove; skipped when the
    // margins leave it no width.
    if (w - 8.0f > 8.0f)
    {
        g.setColour (black (178));
        g.fillRect (8.0f, 28.0f, w - 16.0f, 1.0f);
        g.setColour (white (18));
        g.fillRect (8.0f, 29.0f, w - 16.0f, 1.0f);
    }
}

} // namespace merw
