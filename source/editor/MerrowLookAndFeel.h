#pragma once

// The editor's visual language: the palette, the fonts, the drawing functions every
// editor component shares, and the look and feel the editor installs on itself.
// Everything here runs on the message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

#include "EngineSettings.h"

namespace merw
{

// Fixed opaque colours of the editor.
namespace Palette
{
inline const juce::Colour background { 0xff0b0b0c };
inline const juce::Colour well { 0xff07090a };
inline const juce::Colour panel { 0xff1b1c1e };
inline const juce::Colour raised { 0xff27292c };
inline const juce::Colour outline { 0xff3a3d41 };
inline const juce::Colour grid { 0xff18201f };
inline const juce::Colour slate { 0xff5b6b82 };
inline const juce::Colour text { 0xffece6d8 };
inline const juce::Colour textDim { 0xff8b8882 };
inline const juce::Colour accent { 0xffc8a8ff };
inline const juce::Colour teal { 0xff2fe0cf };
inline const juce::Colour violet { 0xffb08cff };
inline const juce::Colour blue { 0xff5aa9ff };
inline const juce::Colour pink { 0xffff7ab8 };
inline const juce::Colour orange { 0xffffa53d };
inline const juce::Colour red { 0xffff4d6a };
inline const juce::Colour yellow { 0xfff4e06d };
} // namespace Palette

// Accent of a correction stage: gate teal, level blue, de-ess pink, sculpt violet,
// EQ orange, compressor red, saturation yellow; anything else teal.
juce::Colour stageColour (StageId id);

// Colour of harmony voice index (taken modulo 4, negatives too): violet, pink, blue, yellow.
juce::Colour voiceColour (int index);

// The platform's default sans-serif in its bold style, with extra kerning (a fraction
// of the height). The only place that knows how the JUCE version builds fonts.
juce::Font boldFont (float height, float kerning = 0.0f);

// The platform's default sans-serif, plain, at the given height.
juce::Font plainFont (float height);

// The shared 512 x 256 streak texture; made once on first use (thread-safe) and kept
// for the module's lifetime.
const juce::Image& brushedTexture();

// Drawing functions: rectangles in the graphics context's units, r a corner radius.
// Each leaves the graphics state as it found it.

// Textured flat fill; the texture is anchored by the position, so panels differ.
void drawPanelFill (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, float r);
// Raised panel with shadow and bevel (sections, chain strip tiles).
void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> rect, float r);
// Recessed well (meter bars, combo boxes, slider tracks, value windows).
void drawWell (juce::Graphics& g, juce::Rectangle<float> rect, float r);
// Background of a display screen: bezel, tinted base and scan lines.
void drawScreen (juce::Graphics& g, juce::Rectangle<float> rect, float r);
// Which part of a screen's glass to draw: all of it, the inner shadows and bezel at
// its edges, or the faint diagonal sheen across it.
enum class GlassPart { all, edges, sheen };
// Glass, inner shadows and bezel drawn over a screen's content.
void drawScreenGlass (juce::Graphics& g, juce::Rectangle<float> rect, float r, GlassPart part = GlassPart::all);
// Circular LED centred in rect, lit or dark.
void drawLed (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, bool on);
// Panel screw; the slot angle depends on the position.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius);
// The editor's full background with its 46-unit header band.
void drawEditorBackground (juce::Graphics& g, juce::Rectangle<float> rect);
// Whether the clip holds any of area. Graphics::clipRegionIntersects tests only the
// clip's bounding box once the context is scaled (a resized editor), and a tick's
// clip is a few small areas far apart; this reduces a copy of the clip instead.
bool repaintsArea (juce::Graphics& g, juce::Rectangle<int> area);
// An image with pixelScale pixels per unit (one per device pixel when pixelScale is
// the context's physical pixel scale), its top-left corner at origin: copied pixel
// for pixel, and only the part under the clip.
void drawDeviceImage (juce::Graphics& g, const juce::Image& image, juce::Point<float> origin, float pixelScale);

// Text that repeats from paint to paint (labels that slide, row titles), drawn once
// per text, font, colour, area size, justification and pixel scale into an image
// and then copied pixel for pixel: laying out and filling glyphs costs more than
// blending the few pixels they cover. Not for text that changes on every paint.
void drawStampedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                      juce::Rectangle<float> area, juce::Justification justification, bool useEllipsesIfTooBig = false);
inline void drawStampedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                             juce::Rectangle<int> area, juce::Justification justification)
{
    drawStampedText (g, text, font, colour, area.toFloat(), justification);
}

// Text that changes from paint to paint (readouts), drawn glyph by glyph from images
// kept per character, font, colour and pixel scale, each glyph on a whole device pixel.
// Laid out as Graphics::drawText lays out a line, with an ellipsis when asked.
void drawStampedGlyphs (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                        juce::Rectangle<float> area, juce::Justification justification, bool useEllipsesIfTooBig = false);

// One entry of a display's legend: a colour swatch and its name.
struct LegendEntry
{
    const char* text;
    juce::Colour colour;
};
// A display's legend row (top 3, 18 high), entries placed from rightEdge leftwards,
// the first entry rightmost: each a 12 x 4 swatch and its name in bold 10.5.
void drawLegend (juce::Graphics& g, std::initializer_list<LegendEntry> entries, float rightEdge);

// Radii of the rotary knob drawn in a width x height box: outer tick radius, tick
// base length, track width and radius, body radius (no body below 4). Radii are
// clamped at 0, so tiny boxes draw ticks only.
struct RotaryKnobGeometry
{
    float radius, tickLength, trackWidth, trackRadius, bodyRadius;
};
RotaryKnobGeometry rotaryKnobGeometry (int width, int height);

class MerrowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MerrowLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isHighlighted, bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float position, float startAngle, float endAngle, juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MerrowLookAndFeel)
};

} // namespace merw
