/*
 * Paints the editor's panels, screens, lamps, text and stock controls. Fixed art goes through a
 * draw function that looks up a key in a static image cache, has a matching paint function fill
 * the image on a miss, and copies it to the target with drawDeviceImage. A key must therefore hold
 * each input that changes the picture, or an old image is shown. The look-and-feel methods draw
 * live in the component's coordinates, borrowing the cached wells and panels, and read colours
 * through findColour so that a single component can override them.
 */
#include "editor/MerrowLookAndFeel.h"
#include "editor/SoftwareBlit.h"

#include <algorithm>
#include <vector>

#include <cmath>

namespace merw
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Alpha runs from 0 to 255, and the cast selects the uint8 overload of withAlpha; the float
// overload expects 0 to 1. So white (51) is one fifth opaque.
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }

// Insets are subtracted from sizes before they reach this helper, so a very small component would
// give a negative width. A width of 3 less an inset of 4 becomes 0 here; the position is left as
// it is.
juce::Rectangle<float> nonNegative (float x, float y, float w, float h)
{
    return { x, y, juce::jmax (w, 0.0f), juce::jmax (h, 0.0f) };
}

juce::Path roundedRect (juce::Rectangle<float> rect, float r)
{
    juce::Path path;
    path.addRoundedRectangle (rect, juce::jmax (r, 0.0f));
    return path;
}

void fillRoundedRect (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    g.fillRoundedRectangle (rect, juce::jmax (r, 0.0f));
}

void drawRoundedRect (juce::Graphics& g, juce::Rectangle<float> rect, float r, float thickness)
{
    g.drawRoundedRectangle (rect, juce::jmax (r, 0.0f), thickness);
}

// Both end points share the same x, which makes the blend purely vertical. It is tied to the
// rectangle's top and bottom, so a taller rectangle stretches the same colours.
juce::ColourGradient topToBottom (juce::Colour top, juce::Colour bottom, juce::Rectangle<float> rect)
{
    return { top, rect.getX(), rect.getY(), bottom, rect.getX(), rect.getBottom(), false };
}

juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

// A point at a JUCE rotary angle: clockwise from 12 o'clock.
juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    // The y term is subtracted because y grows downwards on screen: angle 0 gives (x, y - radius),
    // the top, and a quarter turn gives (x + radius, y), the right.
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// The line runs outwards along the angle used by onCircle. Negative radii are clamped to 0, since
// they would otherwise put the point on the opposite side of the centre.
void strokeRadial (juce::Graphics& g, juce::Point<float> centre, float angle, float inner, float outer,
                   float thickness)
{
    g.drawLine ({ onCircle (centre, juce::jmax (inner, 0.0f), angle), onCircle (centre, juce::jmax (outer, 0.0f), angle) },
                thickness);
}

// JUCE measures addCentredArc angles clockwise from 12 o'clock, the same convention as onCircle,
// so arcs, ticks and pointer can share the slider's angles. The path is stroked, not filled, so
// the radius is the middle of the line.
void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to,
                float thickness, juce::PathStrokeType::EndCapStyle ends)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, ends));
}

bool isShownEnabled (const juce::Component& component)
{
    return component.isEnabled(); // false as well when any parent is disabled
}

// Builds horizontal streaks of translucent white and black to lay over a base colour. Each row
// gets a brightness offset, two slow waves and fine grain per pixel; the sum v becomes the alpha
// of white when positive and of black when negative.
juce::Image makeBrushedTexture()
{
    constexpr int width = 512, height = 256;
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    // A fixed seed gives the same metal in each run. The numbers are drawn in sequence, so adding,
    // removing or reordering a random call changes all the pixels that follow.
    juce::Random random (1728237);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    const auto toByte = [] (float alpha) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f)); };
    float previousOffset = 0.0f;

    for (int i = 0; i < height; ++i)
    {
        // Carrying over 0.3 of the row above makes neighbouring rows resemble each other, so
        // streaks look several pixels thick. The fresh part lies within 0.4 of zero, which keeps
        // the running sum within 0.4 / 0.7, about 0.57.
        const float offset = (random.nextFloat() - 0.5f) * 0.8f + 0.3f * previousOffset;
        previousOffset = offset;
        const float streak = random.nextFloat();
        const float phase1 = random.nextFloat() * twoPi;
        const float phase2 = random.nextFloat() * twoPi;
        // Whole numbers of cycles, 1 to 3 here and 5 to 11 for the second wave, make each wave end
        // where it began. A fractional count would show a vertical seam wherever the texture
        // tiles.
        const int f1 = random.nextInt (3) + 1;
        const int f2 = random.nextInt (7) + 5;
        // About three rows in a hundred are lifted by 0.45 and stand out as bright scratches.
        const float t = offset + (streak < 0.03f ? 0.45f : 0.0f);

        for (int j = 0; j < width; ++j)
        {
            const float u = (float) j / (float) width * twoPi;
            float v = t + 0.12f * std::sin (u * (float) f1 + phase1) + 0.08f * std::sin (u * (float) f2 + phase2);
            v += 0.12f * (random.nextFloat() - 0.5f);

            juce::Colour pixel;
            // White is held much fainter than black: v = 0.5 gives white with alpha 14 of 255,
            // while v = -0.5 gives black with alpha 41. A bright scratch can push v past 1, hence
            // the upper clamp on the white side.
            if (v < -1.0f)
                pixel = juce::Colours::black.withAlpha (toByte (0.32f));
            else if (v >= 0.0f)
                pixel = juce::Colours::white.withAlpha (toByte (0.11f * juce::jmin (v, 1.0f)));
            else
                pixel = juce::Colours::black.withAlpha (toByte (-0.32f * v));

            pixels.setPixelColour (j, i, pixel);
        }
    }
    return image;
}
} // namespace

// An id without a case of its own falls back to teal, the same colour as the gate stage, so the
// caller gets a usable colour for any value.
juce::Colour stageColour (StageId id)
{
    switch (id)
    {
        case stageGate: return Palette::teal;
        case stageLevel: return Palette::blue;
        case stageDeEsser: return Palette::pink;
        case stageSculpt: return Palette::violet;
        case stageEq: return Palette::orange;
        case stageCompressor: return Palette::red;
        case stageSaturation: return Palette::yellow;
        default: return Palette::teal;
    }
}

juce::Colour voiceColour (int index)
{
    static const juce::Colour colours[] { Palette::violet, Palette::pink, Palette::blue, Palette::yellow };
    // The second modulo handles negative indices, because % keeps the sign in C++. Index 5 gives
    // 1, pink; index -1 gives -1, then 3, yellow.
    return colours[((index % 4) + 4) % 4];
}

// Kerning is a fraction of the font height, not a distance: 0.03 at height 13 adds about 0.4 units
// after each character. JUCE 8 deprecates the constructors taking a height and style flags, so the
// two branches build the font differently.
juce::Font boldFont (float height, float kerning)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions().withStyle ("Bold").withHeight (height).withKerningFactor (kerning));
#else
    return juce::Font (height, juce::Font::bold).withExtraKerningFactor (kerning);
#endif
}

juce::Font plainFont (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions().withHeight (height));
#else
    return juce::Font (height, juce::Font::plain);
#endif
}

const juce::Image& brushedTexture()
{
    // Made on the first call and kept until the process ends, so the reference stays valid and all
    // panels and buttons tile the same image. C++ guarantees that a static local is initialised
    // once even if two threads arrive together.
    static const juce::Image texture = makeBrushedTexture();
    return texture;
}

//==============================================================================
namespace
{
// Three layers share one rounded clip: a vertical gradient, the brushed texture and a diagonal
// sheen. Clipping first lets each layer be a plain rectangle fill and still end at the same
// corners.
void paintPanelFill (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, float r)
{
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (roundedRect (rect, r));

    g.setGradientFill (topToBottom (colour.brighter (0.12f), colour.darker (0.3f), rect));
    g.fillRect (rect);

    // The tile origin depends on the panel's position, so panels beside each other do not show the
    // same scratches. A panel at (10, 20) anchors the texture at (70, 60). This is one reason the
    // cache key needs the position as well as the size.
    g.setTiledImageFill (brushedTexture(), (int) std::floor (rect.getX()) * 7, (int) std::floor (rect.getY()) * 3, 0.45f);
    g.fillRect (rect);

    // Transparent at both corners, with its peak at 45 percent of the diagonal, so the reflection
    // fades out before it reaches the panel's ends.
    juce::ColourGradient sheen (white (0), rect.getX(), rect.getY(), white (0), rect.getRight(), rect.getBottom(), false);
    sheen.addColour (0.3, white (6));
    sheen.addColour (0.45, white (14));
    sheen.addColour (0.62, white (5));
    g.setGradientFill (sheen);
    g.fillRect (rect);
}

// The order matters: the shadow goes under the fill and shows only where it sticks out, then the
// bevel covers the fill's edge, and the dark outline closes the gap between bevel and shadow.
void paintRaisedPanel (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    juce::Graphics::ScopedSaveState state (g);
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();

    g.setColour (black (140));
    // Shifted down by 1 and one unit taller, the shadow ends 2 units below the panel. That is
    // exactly the margin drawCached adds around its rectangle; a deeper shadow would be cut off
    // unless that margin grows too.
    fillRoundedRect (g, nonNegative (x - 0.5f, y + 1.0f, w + 1.0f, h + 1.0f), r);

    paintPanelFill (g, rect, Palette::panel, r);

    juce::ColourGradient bevel = topToBottom (white (51), black (128), rect);
    bevel.addColour (0.12, white (13));
    bevel.addColour (0.85, black (38));
    g.setGradientFill (bevel);
    // A stroke is centred on its path, so an inset of half the 1.5 thickness puts its outer edge
    // on the panel's own edge.
    drawRoundedRect (g, nonNegative (x + 0.75f, y + 0.75f, w - 1.5f, h - 1.5f), r, 1.5f);

    g.setColour (black (217));
    drawRoundedRect (g, nonNegative (x - 0.25f, y - 0.25f, w + 0.5f, h + 0.5f), r + 0.25f, 0.8f);
}

// The first fill covers the whole rectangle but survives only as a 2-unit rim once the inner area
// is painted over it. The rim is dark at the top and lighter at the bottom, which makes the screen
// look sunk into the panel.
void paintScreen (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    juce::Graphics::ScopedSaveState state (g);
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();

    g.setGradientFill (topToBottom (juce::Colour (0xff030304), juce::Colour (0xff1c1d20), rect));
    fillRoundedRect (g, rect, r);

    const auto inner = nonNegative (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f);
    // Taking the 2-unit inset off the radius keeps the inner and outer corners concentric. The
    // minimum of 1 leaves a slight rounding on screens with small radii.
    const float innerRadius = juce::jmax (r - 2.0f, 1.0f);
    const auto base = Palette::well.interpolatedWith (Palette::accent, 0.025f);
    // The gradient ends at 60 percent of the height; below that point the last colour continues,
    // so the lower part is flat.
    g.setGradientFill ({ base.brighter (0.25f), inner.getX(), inner.getY(),
                         base, inner.getX(), inner.getY() + 0.6f * inner.getHeight(), false });
    fillRoundedRect (g, inner, innerRadius);

    // The clip has to be set before the scan lines, whose square ends would otherwise run over the
    // rounded corners onto the rim.
    g.reduceClipRegion (roundedRect (inner, innerRadius));
    g.setColour (black (46));
    // One-unit lines repeat every 3 units, starting 1 unit down. An inner height of 10 gets lines
    // at 1, 4 and 7; an empty inner area gets none.
    for (float lineY = inner.getY() + 1.0f; lineY < inner.getBottom(); lineY += 3.0f)
        g.fillRect (inner.getX(), lineY, inner.getWidth(), 1.0f);
}

// The glass has two independent halves: edges (inner shadows and bezel) and sheen (the diagonal
// reflection). Any part other than these two draws both, as each flag is false just for the
// opposite part.
void paintScreenGlass (juce::Graphics& g, juce::Rectangle<float> rect, float r, GlassPart part)
{
    juce::Graphics::ScopedSaveState state (g);
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    const auto inner = nonNegative (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f);
    const bool edges = part != GlassPart::sheen, sheen = part != GlassPart::edges;

    {
        // This clip must end with the inner block, because the bezel drawn afterwards lies mostly
        // outside the inner rectangle.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (roundedRect (inner, r - 2.0f));
        const float ix = inner.getX(), iy = inner.getY(), iw = inner.getWidth(), ih = inner.getHeight();

        if (edges)
        {
            // The shadow bands have fixed depths, 9 units at the top and 6 at the sides, whatever
            // the screen's size. On a screen smaller than that the rounded clip trims them.
            g.setGradientFill ({ black (153), ix, iy, black (0), ix, iy + 9.0f, false });
            g.fillRect (ix, iy, iw, 9.0f);

            g.setGradientFill ({ black (89), ix, iy, black (0), ix + 6.0f, iy, false });
            g.fillRect (ix, iy, 6.0f, ih);
            g.setGradientFill ({ black (89), ix + iw, iy, black (0), ix + iw - 6.0f, iy, false });
            g.fillRect (ix + iw - 6.0f, iy, 6.0f, ih);
        }

        if (sheen)
        {
            // The alpha falls slowly from 18 to 6 and then drops to 0 between 48 and 50 percent.
            // That near-step draws the hard diagonal edge of a reflection; moving the two stops
            // apart would blur it.
            juce::ColourGradient gradient (white (18), ix, iy, white (0), ix + 0.55f * iw, iy + 0.9f * ih, false);
            gradient.addColour (0.48, white (6));
            gradient.addColour (0.5, white (0));
            g.setGradientFill (gradient);
            g.fillRect (inner);
        }
    }

    if (! edges)
        return;
    g.setColour (juce::Colour (0xff050506));
    drawRoundedRect (g, nonNegative (x + 1.25f, y + 1.25f, w - 2.5f, h - 2.5f), r - 1.0f, 2.0f);
    g.setColour (white (26));
    // Both edge lines start and stop one radius in from the sides, so they cover the straight part
    // of the edge and stay off the corners.
    g.drawLine (x + r, y + h - 0.5f, x + w - r, y + h - 0.5f, 1.0f);
    g.setColour (black (204));
    g.drawLine (x + r, y + 0.5f, x + w - r, y + 0.5f, 1.0f);
}

} // namespace

//==============================================================================
namespace
{
// The images drawn once and copied after (art, text and glyph stamps), kept per key:
// the one used longest ago goes when the cache is full. Message thread; the caller
// holds lock anyway.
template <typename Key, size_t capacity>
class ImageCache
{
public:
    // The image kept for key, made by make() when there is none.
    template <typename Make>
    const juce::Image& get (const Key& key, Make&& make)
    {
        // A linear search, which suits the few hundred entries allowed. The returned reference
        // points into the vector, so it is good only until the next get on the same cache, which
        // may erase or move entries.
        auto found = std::find_if (entries.begin(), entries.end(), [&key] (const Entry& e) { return e.key == key; });
        if (found == entries.end())
        {
            // Room is made before the new image is painted, so the old one can be released first
            // and the vector stays within capacity.
            if (entries.size() >= capacity)
                entries.erase (std::min_element (entries.begin(), entries.end(),
                                                 [] (const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
            entries.push_back ({ key, make(), 0 });
            found = std::prev (entries.end());
        }
        // Set on hits and on new entries alike. A new entry left at 0 would look like the oldest
        // and be the next one thrown out.
        found->lastUse = ++useCounter;
        return found->image;
    }

    // Public because get does not take it: the caller must hold it from the lookup until it has
    // finished drawing from the returned reference.
    juce::CriticalSection lock;

private:
    struct Entry
    {
        Key key;
        juce::Image image;
        juce::uint32 lastUse;
    };
    std::vector<Entry> entries;
    juce::uint32 useCounter = 0;
};

// A transparent image of width x height pixels, drawn by paint with the context scaled.
template <typename Paint>
juce::Image paintedImage (int width, int height, const juce::AffineTransform& transform, Paint&& paint)
{
    // Sizes are raised to at least 1 pixel so that an area rounding down to nothing still gives a
    // valid image. It starts cleared to transparent, and the software type keeps the pixels in
    // main memory whichever renderer the window uses.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
    juce::Graphics art (image);
    art.addTransform (transform);
    paint (art);
    return image;
}

// Art that looks the same on every repaint (panels, screen bases, glass) is drawn
// once per kind, rectangle, radius, colour and pixel scale into an image, then
// copied pixel for pixel. Compositing is associative, so the copy over the
// destination equals drawing the art there.
enum class ArtKind { panelFill, raisedPanel, screen, screenGlass, screenGlassEdges, screenSheen, well, ledOn, ledOff };

// Whatever a paint function takes as an argument must be here. On or off and the glass part are
// folded into kind, and art without a colour argument passes a default colour. Floats are compared
// exactly, so a slightly different size or scale makes a new image.
struct ArtKey
{
    ArtKind kind;
    juce::Rectangle<float> rect;
    float radius;
    juce::uint32 colour;
    float scale;
    bool operator== (const ArtKey& o) const noexcept
    {
        return kind == o.kind && rect == o.rect && radius == o.radius && colour == o.colour && scale == o.scale;
    }
};

template <typename Painter>
void drawCached (juce::Graphics& g, ArtKind kind, juce::Rectangle<float> rect, float r, juce::Colour colour, Painter&& paintArt)
{
    // A static inside a template belongs to one instantiation, and each lambda has its own type.
    // Each calling draw function therefore has a separate cache of 320 images rather than a share
    // of one.
    static ImageCache<ArtKey, 320> cache;

    // Device pixels per drawing unit, including the canvas transform and the display's own scale:
    // a canvas at 0.9 on a display at 2 gives 1.8. Resizing the window changes it, so art is
    // rendered again at the new size instead of being stretched.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The negated comparison also catches a scale that is not a number. Above 8 an image would
    // hold more than 64 times the pixels of the unscaled art, so the art is drawn directly instead
    // of being kept.
    if (rect.isEmpty() || ! (scale > 0.0f) || scale > 8.0f)
    {
        paintArt (g, rect);
        return;
    }

    // Room for the shadow and outlines that reach past the rectangle.
    const auto bounds = rect.expanded (2.0f).getSmallestIntegerContainer().toFloat();
    const juce::ScopedLock scoped (cache.lock);
    // As an example, a rectangle of 100 x 40 at (10, 10) has bounds of 104 x 44 at (8, 8); at
    // scale 1.5 the image is 156 x 66 pixels. The translation moves (8, 8) to the image's corner,
    // and paintArt still works in the original coordinates.
    const auto& image = cache.get ({ kind, rect, r, colour.getARGB(), scale }, [&]
    {
        return paintedImage ((int) std::ceil (bounds.getWidth() * scale), (int) std::ceil (bounds.getHeight() * scale),
                             juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (scale),
                             [&] (juce::Graphics& art) { paintArt (art, rect); });
    });
    drawDeviceImage (g, image, bounds.getPosition(), scale);
}

// The area's size is part of the key but its position is not, because the text is drawn from (0,
// 0) and placed when copied. The same label at two places shares one image.
struct TextKey
{
    juce::String text;
    juce::Font font;
    juce::uint32 colour;
    float width, height;
    int justification;
    float scale;
    bool operator== (const TextKey& o) const noexcept
    {
        // The cheap number comparisons come first, so most mismatches are settled before the
        // string and the font are compared.
        return width == o.width && height == o.height && scale == o.scale && colour == o.colour
               && justification == o.justification && text == o.text && font == o.font;
    }
};

struct GlyphKey
{
    juce::juce_wchar character;
    juce::Font font;
    juce::uint32 colour;
    float scale;
    bool operator== (const GlyphKey& o) const noexcept
    {
        return character == o.character && colour == o.colour && scale == o.scale && font == o.font;
    }
};
} // namespace

void drawStampedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                      juce::Rectangle<float> area, juce::Justification justification, bool useEllipsesIfTooBig)
{
    static ImageCache<TextKey, 256> cache;

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (area.isEmpty() || text.isEmpty() || ! (scale > 0.0f) || scale > 8.0f)
        return;
    // Tested before the lookup, so text outside the repainted region neither renders an image nor
    // pushes another one out of the cache.
    if (! repaintsArea (g, area.getSmallestIntegerContainer()))
        return;
    const juce::ScopedLock scoped (cache.lock);
    // The ellipsis choice is packed into a bit above those the justification flags use, so the
    // same text with and without ellipses gets two images.
    const int flags = justification.getFlags() | (useEllipsesIfTooBig ? 0x10000 : 0);
    const auto& image = cache.get ({ text, font, colour.getARGB(), area.getWidth(), area.getHeight(), flags, scale }, [&]
    {
        return paintedImage ((int) std::ceil (area.getWidth() * scale), (int) std::ceil (area.getHeight() * scale),
                             juce::AffineTransform::scale (scale), [&] (juce::Graphics& art)
                             {
                                 art.setFont (font);
                                 art.setColour (colour);
                                 art.drawText (text, juce::Rectangle<float> (area.getWidth(), area.getHeight()), justification,
                                               useEllipsesIfTooBig);
                             });
    });
    drawDeviceImage (g, image, area.getPosition(), scale);
}

// Caches single characters instead of whole strings, which suits text that keeps changing: once
// the digits exist in a font, colour and scale, a new number needs no rendering. The layout is
// worked out again on each call.
void drawStampedGlyphs (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                        juce::Rectangle<float> area, juce::Justification justification, bool useEllipsesIfTooBig)
{
    static ImageCache<GlyphKey, 512> cache;
    // Room for bearings and antialiasing outside a glyph's advance; its baseline starts
    // at (pad, pad + ascent) in its image.
    constexpr int pad = 3;

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The area is widened by 2 units because glyph edges may reach past it; testing the exact area
    // could skip a repaint that needs them.
    if (text.isEmpty() || ! repaintsArea (g, area.getSmallestIntegerContainer().expanded (2)))
        return;
    if (! (scale > 0.0f) || scale > 8.0f)
    {
        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, area, justification, useEllipsesIfTooBig);
        return;
    }
    juce::GlyphArrangement glyphs;
    // Laid out from the origin in drawing units, then moved into the area by justifyGlyphs.
    // Conversion to pixels waits until each glyph is placed, so rounding errors do not add up
    // along the line.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), useEllipsesIfTooBig);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);

    const juce::ScopedLock scoped (cache.lock);
    const auto argb = colour.getARGB();
    // Rounded up to a whole pixel so that all glyphs of one font share a baseline row. An ascent
    // of 9.4 at scale 1.5 is 14.1, giving 15, plus the pad of 3: row 18.
    const int baseline = pad + (int) std::ceil (font.getAscent() * scale);
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace())
            continue;
        const auto c = glyph.getCharacter();
        const auto& image = cache.get ({ c, font, argb, scale }, [&]
        {
            const auto one = juce::String::charToString (c);
            return paintedImage ((int) std::ceil (font.getStringWidthFloat (one) * scale) + 2 * pad,
                                 baseline + (int) std::ceil (font.getDescent() * scale) + pad,
                                 juce::AffineTransform::scale (scale).translated ((float) pad, (float) baseline),
                                 [&] (juce::Graphics& art)
                                 {
                                     art.setFont (font);
                                     art.setColour (colour);
                                     art.drawSingleLineText (one, 0, 0);
                                 });
        });
        // Stamps are moved to whole pixels, measured from the context's origin, so one image
        // serves each position without resampling. The cost is a shift of up to half a pixel. A
        // left edge of 10.3 at scale 1.5 is 15.45, rounded to 15, less the pad of 3: 12.
        const juce::Point<float> at (std::round (glyph.getLeft() * scale) - (float) pad,
                                     std::round (glyph.getBaselineY() * scale) - (float) baseline);
        // The division returns to drawing units, which is what drawDeviceImage expects for its
        // origin.
        drawDeviceImage (g, image, at / scale, scale);
    }
}

// Tells whether drawing in the area would touch any pixel. The first test is a quick rejection;
// the second cuts the real clip down to the area, which also rules out an area lying in the gap
// between separate dirty rectangles. The saved state gives the caller its clip back.
bool repaintsArea (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (! g.clipRegionIntersects (area))
        return false;
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area);
    return ! g.isClipEmpty();
}

// The origin is in drawing units and pixelScale is image pixels per unit, so the image covers its
// pixel size divided by pixelScale. A null image or a scale that is not positive draws nothing.
void drawDeviceImage (juce::Graphics& g, const juce::Image& image, juce::Point<float> origin, float pixelScale)
{
    if (image.isNull() || ! (pixelScale > 0.0f))
        return;
    // Pixel for pixel: the colour the caller last set does not fade the picture.
    if (blitImage (g, image, juce::AffineTransform::scale (1.0f / pixelScale).translated (origin), true))
        return;
    // JUCE blends an image through a mask the size of the image (within the target)
    // and then cuts the clip's rectangles out of it, line by line. So only the pixels
    // under the clip are drawn, as sub-images, band by band: a clip of a few small
    // areas far apart (a tick's repaint) then costs about what those areas cost.
    constexpr int bandPixels = 96;
    const auto drawPart = [&g, &image, origin, pixelScale] (juce::Rectangle<int> within)
    {
        // Maps the clip into image pixels. With origin (8, 8) and scale 1.5, a clip of 10 x 10 at
        // (20, 20) becomes 15 x 15 at (18, 18), then 17 x 17 at (17, 17) with the spare pixel that
        // guards against rounding at the edges.
        const auto pixels = ((g.getClipBounds().toFloat() - origin) * pixelScale).getSmallestIntegerContainer().expanded (1)
                                .getIntersection (within);
        if (pixels.isEmpty())
            return;
        // getClippedImage refers to the same pixels rather than copying them, so cutting out a
        // part is cheap. Its position inside the image is added back to the origin on the next
        // line.
        const auto part = pixels == image.getBounds() ? image : image.getClippedImage (pixels);
        const auto at = origin + pixels.getPosition().toFloat() / pixelScale;
        // Low quality: a plain copy even where the scaled canvas puts the image at a
        // fractional offset, instead of resampling every pixel.
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (part, juce::AffineTransform::scale (1.0f / pixelScale).translated (at.x, at.y));
    };
    // Up to 192 pixels of height the image is drawn in one piece, since splitting it would save
    // little.
    if (image.getHeight() <= 2 * bandPixels)
    {
        drawPart (image.getBounds());
        return;
    }
    for (int y = 0; y < image.getHeight(); y += bandPixels)
    {
        // The last band takes what is left: a height of 250 gives bands of 96, 96 and 58 pixels.
        const juce::Rectangle<int> band (0, y, image.getWidth(), juce::jmin (bandPixels, image.getHeight() - y));
        // Rounded outwards to whole units so that no row is lost where two bands meet. These clips
        // can overlap, but drawPart still takes only the current band's pixels.
        const auto bandUnits = (band.toFloat() / pixelScale + origin).getSmallestIntegerContainer();
        if (! repaintsArea (g, bandUnits))
            continue;
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (bandUnits);
        drawPart (band);
    }
}

void drawPanelFill (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, float r)
{
    // The colour is passed twice: once for the key and once captured for the painter. The two must
    // stay the same, or the image kept under a key would show another colour.
    drawCached (g, ArtKind::panelFill, rect, r, colour,
                [colour, r] (juce::Graphics& art, juce::Rectangle<float> area) { paintPanelFill (art, area, colour, r); });
}

void drawRaisedPanel (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    drawCached (g, ArtKind::raisedPanel, rect, r, {},
                [r] (juce::Graphics& art, juce::Rectangle<float> area) { paintRaisedPanel (art, area, r); });
}

void drawScreen (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    drawCached (g, ArtKind::screen, rect, r, {},
                [r] (juce::Graphics& art, juce::Rectangle<float> area) { paintScreen (art, area, r); });
}

void drawScreenGlass (juce::Graphics& g, juce::Rectangle<float> rect, float r, GlassPart part)
{
    // The part is turned into a kind of its own because the key has no field for it; with one
    // shared kind, whichever part was drawn first would be shown for all three.
    const auto kind = part == GlassPart::all ? ArtKind::screenGlass
                                             : (part == GlassPart::edges ? ArtKind::screenGlassEdges : ArtKind::screenSheen);
    drawCached (g, kind, rect, r, {},
                [r, part] (juce::Graphics& art, juce::Rectangle<float> area) { paintScreenGlass (art, area, r, part); });
}

// Entries are laid out from right to left, so the first in the list ends at rightEdge and each
// later one sits to its left.
void drawLegend (juce::Graphics& g, std::initializer_list<LegendEntry> entries, float rightEdge)
{
    juce::Graphics::ScopedSaveState state (g);
    const auto font = boldFont (10.5f);
    g.setFont (font);
    const float top = 3.0f, height = 18.0f;
    float right = rightEdge;
    for (const auto& entry : entries)
    {
        // The extra 26 units are 16 for the swatch and its gap and 10 of space after the text.
        // Text 40 wide ending at 500 starts its entry at 434: swatch from 434 to 446, text from
        // 450.
        const float width = (float) juce::roundToInt (font.getStringWidthFloat (entry.text)) + 26.0f;
        const float left = right - width;
        g.setColour (entry.colour);
        g.fillRoundedRectangle (left, top + 0.5f * height - 2.0f, 12.0f, 4.0f, 2.0f);
        g.setColour (Palette::textDim);
        g.drawText (entry.text, juce::Rectangle<float> (left + 16.0f, top, width - 16.0f, height),
                    juce::Justification::centredLeft, false);
        right = left;
    }
}

// A nearly black base, a 5-unit shadow falling from the top edge and a faint light line along the
// bottom make the shape look recessed. The clip is for the shadow alone, whose square corners
// would show outside the rounding.
static void paintWell (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    juce::Graphics::ScopedSaveState state (g);
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();

    g.setColour (juce::Colour (0xff040405));
    fillRoundedRect (g, rect, r);

    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (roundedRect (rect, r));
        g.setGradientFill ({ black (204), x, y, black (0), x, y + 5.0f, false });
        g.fillRect (nonNegative (x, y, w, 5.0f));
    }

    g.setColour (white (23));
    g.drawLine (x + r, y + h - 0.5f, x + w - r, y + h - 0.5f, 1.0f);
}

// Depends on just the rectangle's centre and its shorter side, so the lamp stays round in an
// oblong area. The layers go from back to front: glow, dark rim, lamp and glint.
static void paintLed (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, bool on)
{
    juce::Graphics::ScopedSaveState state (g);
    const auto c = rect.getCentre();
    const float rho = juce::jmin (rect.getWidth(), rect.getHeight()) * 0.5f;

    if (on)
    {
        // The gradient reaches zero alpha at 2.4 radii, the same radius as the ellipse it fills,
        // so the glow ends without a visible edge.
        g.setGradientFill ({ colour.withAlpha ((juce::uint8) 115), c.x, c.y,
                             colour.withAlpha ((juce::uint8) 0), c.x + 2.4f * rho, c.y, true });
        g.fillEllipse (circle (c, 2.4f * rho));
    }

    g.setColour (juce::Colour (0xff060607));
    g.fillEllipse (circle (c, rho + 1.0f));

    // An unlit lamp keeps its hue at half the saturation and much darker, so its colour can still
    // be told apart when off.
    const auto lamp = on ? colour : colour.withSaturation (colour.getSaturation() * 0.5f).darker (2.2f);
    g.setGradientFill ({ lamp.brighter (on ? 0.9f : 0.4f), c.x - 0.3f * rho, c.y - 0.35f * rho,
                         lamp.darker (on ? 0.15f : 0.4f), c.x + rho, c.y + rho, true });
    g.fillEllipse (circle (c, rho));

    g.setColour (juce::Colours::white.withAlpha (on ? 0.6f : 0.18f));
    g.fillEllipse (c.x - 0.65f * rho, c.y - 0.65f * rho, 0.7f * rho, 0.5f * rho);
}

// Wells and LEDs are drawn on every repaint of a value window or switch: cached
// like the panels.
void drawWell (juce::Graphics& g, juce::Rectangle<float> rect, float r)
{
    drawCached (g, ArtKind::well, rect, r, {}, [r] (juce::Graphics& art, juce::Rectangle<float> area) { paintWell (art, area, r); });
}

void drawLed (juce::Graphics& g, juce::Rectangle<float> rect, juce::Colour colour, bool on)
{
    // The glow of a lit LED reaches past its rectangle.
    const auto c = rect.getCentre();
    // Must match the glow radius in paintLed, or the cached image would cut the glow. A 10 x 10
    // lamp has a reach of 12 and needs a 24 x 24 area.
    const float reach = 2.4f * juce::jmin (rect.getWidth(), rect.getHeight()) * 0.5f;
    const auto cachedArea = rect.getUnion (juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (c));
    // The key holds the enlarged area instead of rect. That is enough, because its centre is the
    // lamp's centre and its shorter side is 2.4 times the lamp's shorter side, the two things
    // paintLed depends on.
    drawCached (g, on ? ArtKind::ledOn : ArtKind::ledOff, cachedArea, 0.0f, colour,
                [rect, colour, on] (juce::Graphics& art, juce::Rectangle<float>) { paintLed (art, rect, colour, on); });
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    juce::Graphics::ScopedSaveState state (g);
    const float cx = centre.x, cy = centre.y, rho = radius;
    const auto ring = circle (centre, rho + 1.2f);

    g.setColour (black (178));
    g.fillEllipse (ring);
    g.setColour (white (18));
    g.drawEllipse (ring.translated (0.0f, 0.6f), 0.6f);

    juce::ColourGradient head (juce::Colour (0xff9a9da2), cx - 0.45f * rho, cy - 0.55f * rho,
                               juce::Colour (0xff222326), cx + 0.6f * rho, cy + 0.9f * rho, true);
    head.addColour (0.55, juce::Colour (0xff4c4f54));
    g.setGradientFill (head);
    g.fillEllipse (circle (centre, rho));

    // The slot's angle comes from the screw's position, so screws differ from each other yet keep
    // their angle on each repaint. Half a turn covers all directions of a slot. A centre of (10,
    // 10) gives 10.8, which leaves about 1.38 radians.
    const float angle = std::fmod (0.71f * cy + 0.37f * cx, pi);
    const juce::Point<float> d (0.78f * rho * std::cos (angle), 0.78f * rho * std::sin (angle));
    g.setColour (juce::Colour (0xff0d0d0e));
    g.drawLine ({ centre - d, centre + d }, juce::jmax (0.34f * rho, 1.0f));
    // The same slot line again, pale and slightly lower, looks like light on the slot's lower
    // edge.
    const juce::Point<float> down (0.0f, 0.22f * rho);
    g.setColour (white (46));
    g.drawLine ({ centre - d + down, centre + d + down }, 0.5f);
}

// The layers build on each other, so the order counts: base colour, full-size panel, the 46-unit
// header strip, then the lines that separate the header from the rest.
void drawEditorBackground (juce::Graphics& g, juce::Rectangle<float> rect)
{
    juce::Graphics::ScopedSaveState state (g);
    const float x = rect.getX(), y = rect.getY(), w = rect.getWidth();

    g.fillAll (Palette::background);
    drawPanelFill (g, rect, Palette::background.brighter (0.04f), 0.0f);
    drawPanelFill (g, { x, y, w, 46.0f }, Palette::panel.brighter (0.06f), 0.0f);

    g.setGradientFill ({ white (36), x, y, white (0), x, y + 6.0f, false });
    g.fillRect (x, y, w, 6.0f);

    g.setColour (black (230));
    // The separator is stacked without gaps from the rectangle's top: dark from 45 to 47, covering
    // the strip's last unit, accent from 47 to 48.5 and a shadow from 48.5 to 49.5. Moving one
    // means moving the others.
    g.fillRect (x, y + 45.0f, w, 2.0f);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 191));
    g.fillRect (x, y + 47.0f, w, 1.5f);
    g.setColour (black (153));
    g.fillRect (x, y + 48.5f, w, 1.0f);
}

//==============================================================================
MerrowLookAndFeel::MerrowLookAndFeel()
{
    using namespace juce;
    // These are defaults: findColour returns them for a component that has not set the colour
    // itself, which is how one button or slider can carry a different colour and still use the
    // drawing below.
    setColour (ResizableWindow::backgroundColourId, Palette::background);
    setColour (ComboBox::backgroundColourId, Palette::well);
    setColour (ComboBox::outlineColourId, Palette::outline);
    setColour (ComboBox::textColourId, Palette::text.interpolatedWith (Palette::accent, 0.45f));
    setColour (ComboBox::arrowColourId, Palette::accent);
    setColour (PopupMenu::backgroundColourId, Palette::panel);
    setColour (PopupMenu::textColourId, Palette::text);
    setColour (PopupMenu::highlightedBackgroundColourId, Palette::accent.withAlpha ((uint8) 89));
    setColour (PopupMenu::highlightedTextColourId, Palette::text);
    setColour (TextButton::buttonColourId, Palette::raised);
    setColour (TextButton::buttonOnColourId, Palette::teal);
    setColour (TextButton::textColourOffId, Palette::text);
    setColour (TextButton::textColourOnId, Palette::background);
    setColour (Label::textColourId, Palette::text);
    setColour (Slider::rotarySliderFillColourId, Palette::teal);
    setColour (Slider::trackColourId, Palette::teal);
    setColour (TooltipWindow::backgroundColourId, Palette::panel);
    setColour (TooltipWindow::textColourId, Palette::text);
    setColour (TooltipWindow::outlineColourId, Palette::outline);
}

void MerrowLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isHighlighted, bool isDown)
{
    // Three units less than the button leaves a 1.5-unit margin on each side for the dark
    // surround. For a button under 3 units the size stops at 0.
    const float w = (float) juce::jmax (button.getWidth() - 3, 0);
    const float h = (float) juce::jmax (button.getHeight() - 3, 0);

    g.setColour (black (191));
    g.fillRoundedRectangle (0.5f, 0.5f, w + 2.0f, h + 2.0f, 4.0f);

    // A pressed face sits half a unit lower; drawButtonText moves the label down by one unit at
    // the same time.
    const juce::Rectangle<float> face (1.5f, isDown ? 2.0f : 1.5f, w, h);
    float topLineAlpha = 0.16f;

    if (button.getToggleState())
    {
        auto on = button.findColour (juce::TextButton::buttonOnColourId);
        if (isHighlighted)
            on = on.brighter (0.1f);
        g.setColour (on.withAlpha ((juce::uint8) 41));
        // The halo is one unit larger than the button on all sides, so the part that shows is the
        // tint in the margin around the face.
        g.fillRoundedRectangle (-1.0f, -1.0f, w + 5.0f, h + 5.0f, 5.5f);
        g.setGradientFill (topToBottom (on.brighter (0.35f), on.darker (0.35f), face));
        g.fillRoundedRectangle (face, 3.0f);
        // A radial highlight centred on the face with a radius of 0.8 of its height, so wide
        // buttons glow in the middle and fall off towards the ends.
        g.setGradientFill ({ white (76), face.getCentreX(), face.getY() + 0.5f * h,
                             white (0), face.getCentreX(), face.getY() - 0.3f * h, true });
        g.fillRoundedRectangle (face, 3.0f);
        topLineAlpha = 0.4f;
    }
    else
    {
        auto off = button.findColour (juce::TextButton::buttonColourId);
        if (isHighlighted)
            off = off.brighter (0.15f);
        g.setGradientFill (topToBottom (off.brighter (0.25f), off.darker (0.45f), face));
        g.fillRoundedRectangle (face, 3.0f);
        g.setTiledImageFill (brushedTexture(), 0, 0, 0.5f);
        g.fillRoundedRectangle (face, 3.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (topLineAlpha));
    // The face runs from 1.5 to w + 1.5, so the line stays 3 units clear of each end, which is the
    // corner radius.
    g.drawLine (4.5f, face.getY() + 0.75f, w - 1.5f, face.getY() + 0.75f, 1.0f);
    g.setColour (black (230));
    g.drawRoundedRectangle (face, 3.0f, 0.8f);
}

juce::Font MerrowLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A button 20 units high gets a font of 11; from about 24 units upwards the cap of 13 applies.
    return boldFont (juce::jmin (0.55f * (float) buttonHeight, 13.0f), 0.03f);
}

void MerrowLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isDown)
{
    // Narrow pills ("L-MID") take a smaller font, down to 8 units, rather than cut the text.
    auto font = getTextButtonFont (button, button.getHeight());
    const auto room = (float) juce::jmax (button.getWidth() - 8, 0);
    // The factor 0.7 reflects that drawFittedText may by default squeeze text to 70 percent of its
    // width before cutting it. With 30 units of room, text 45 wide at height 13 still needs 31.5,
    // so the loop shrinks it to height 12, where it needs about 29. The floor of 8 ends the loop.
    while (font.getHeight() > 8.0f && font.getStringWidthFloat (button.getButtonText()) * 0.7f > room)
        font.setHeight (font.getHeight() - 0.5f);
    g.setFont (font);
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    if (! isShownEnabled (button))
        colour = colour.withMultipliedAlpha (0.5f);
    g.setColour (colour);
    g.drawFittedText (button.getButtonText(), 4, 2 + (isDown ? 1 : 0), juce::jmax (button.getWidth() - 8, 0),
                      juce::jmax (button.getHeight() - 4, 0), juce::Justification::centred, 1);
}

void MerrowLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);
    drawPanelFill (g, area, Palette::panel, 0.0f);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 128));
    g.drawRect (area, 1.0f);
}

juce::Font MerrowLookAndFeel::getPopupMenuFont() { return plainFont (14.0f); }

void MerrowLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
{
    const float w = (float) width, h = (float) height;
    // The well shows as a 2-unit frame, since the face drawn next is inset by 2 on each side.
    drawWell (g, { 0.0f, 0.0f, w, h }, 3.0f);

    const auto faceColour = box.findColour (juce::ComboBox::backgroundColourId).interpolatedWith (Palette::accent, 0.05f);
    g.setGradientFill ({ faceColour.brighter (0.35f), 0.0f, 2.0f, faceColour, 0.0f, h - 2.0f, false });
    g.fillRoundedRectangle (nonNegative (2.0f, 2.0f, w - 4.0f, h - 4.0f), 2.0f);
    g.setColour (white (10));
    g.fillRoundedRectangle (nonNegative (2.0f, 2.0f, w - 4.0f, 0.45f * (h - 4.0f)), 2.0f);

    juce::Path chevron;
    // The arrow spans w - 17 to w - 9. positionComboBoxText ends the label at w - 20, so the two
    // do not meet; widening either means adjusting the other.
    chevron.startNewSubPath (w - 17.0f, h * 0.5f - 2.0f);
    chevron.lineTo (w - 13.0f, h * 0.5f + 2.5f);
    chevron.lineTo (w - 9.0f, h * 0.5f - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (isShownEnabled (box) ? 0.9f : 0.4f));
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font MerrowLookAndFeel::getComboBoxFont (juce::ComboBox&) { return plainFont (13.0f); }

void MerrowLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (6, 1, juce::jmax (box.getWidth() - 26, 0), juce::jmax (box.getHeight() - 2, 0));
    label.setFont (getComboBoxFont (box));
}

void MerrowLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float minSliderPos, float maxSliderPos,
                                          juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Just the plain horizontal style is drawn here; vertical, bar and multi-thumb styles keep the
    // stock JUCE drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const juce::Rectangle<float> track (fx, fy + (fh - 6.0f) * 0.5f, fw, 6.0f);
    drawWell (g, track, 3.0f);

    const bool enabled = isShownEnabled (slider);
    g.setColour (slider.findColour (juce::Slider::trackColourId).withAlpha (enabled ? 0.9f : 0.35f));
    // The filled part starts 1 unit inside the track and ends at the thumb's centre, hidden under
    // the thumb. At the far left its width would be zero or less, so it is skipped.
    if (sliderPos > fx + 1.0f)
        g.fillRoundedRectangle (fx + 1.0f, track.getY() + 1.0f, sliderPos - fx - 1.0f, 4.0f, 2.0f);

    // The thumb is 18 units high but shrinks with a lower slider. Below 6 units the centre mark
    // has no height left, which nonNegative turns into an empty rectangle.
    const float thumbHeight = juce::jmin (18.0f, fh);
    const juce::Rectangle<float> thumb (sliderPos - 6.0f, fy + (fh - thumbHeight) * 0.5f, 12.0f, thumbHeight);
    g.setColour (black (153));
    g.fillRoundedRectangle (thumb.translated (0.0f, 1.5f), 2.0f);
    g.setGradientFill (topToBottom (juce::Colour (0xff4a4d52), juce::Colour (0xff1a1b1d), thumb));
    g.fillRoundedRectangle (thumb, 2.0f);
    g.setColour (Palette::text);
    g.fillRect (nonNegative (sliderPos - 0.75f, thumb.getY() + 3.0f, 1.5f, thumbHeight - 6.0f));
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (thumb, 2.0f, 0.8f);
}

// Works from the outside in: ticks, gap, track, gap, body. The minimum sizes keep thin parts
// visible on small knobs, and the clamps stop at 0 when space runs out. A 62 x 62 knob has radius
// 30, ticks of 3, a track 2.25 wide at radius 22.575 and a body of radius 19.35.
RotaryKnobGeometry rotaryKnobGeometry (int width, int height)
{
    RotaryKnobGeometry k;
    k.radius = (float) juce::jmin (juce::jmax (width - 2, 0), juce::jmax (height - 2, 0)) * 0.5f;
    k.tickLength = juce::jmax (0.1f * k.radius, 2.5f);
    k.trackWidth = juce::jmax (0.075f * k.radius, 2.0f);
    // The 1.6 matches the length of the major ticks in drawRotarySlider, so the track stays 1.5
    // units clear of them. Changing one factor without the other closes or widens that gap.
    k.trackRadius = juce::jmax (k.radius - 1.6f * k.tickLength - k.trackWidth * 0.5f - 1.5f, 0.0f);
    k.bodyRadius = juce::jmax (k.trackRadius - k.trackWidth * 0.5f - juce::jmax (0.07f * k.radius, 2.0f), 0.0f);
    return k;
}

void MerrowLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float position, float startAngle, float endAngle, juce::Slider& slider)
{
    const auto geometry = rotaryKnobGeometry (width, height);
    const float R = geometry.radius;
    const juce::Point<float> c ((float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const bool enabled = isShownEnabled (slider);
    // The value's angle, from startAngle at position 0 to endAngle at position 1. The arc, the
    // knurling and the pointer are all based on it, so they move together.
    const float v = startAngle + position * (endAngle - startAngle);
    const auto rounded = juce::PathStrokeType::rounded;

    // Scale ticks, major at both ends and the middle.
    const float tickLength = geometry.tickLength;
    // Eleven ticks over the full sweep. Numbers 0, 5 and 10 are major: longer, thicker and
    // brighter. All end at the outer radius, so the extra length goes inwards.
    for (int i = 0; i <= 10; ++i)
    {
        const bool major = i % 5 == 0;
        const float length = major ? 1.6f * tickLength : tickLength;
        g.setColour (Palette::accent.withAlpha (enabled ? (major ? 0.9f : 0.55f) : 0.3f));
        strokeRadial (g, c, startAngle + (float) i / 10.0f * (endAngle - startAngle), R - length, R, major ? 1.4f : 1.0f);
    }

    // Track and value arcs; a knob too small for them keeps only its ticks.
    const float A = geometry.trackWidth;
    const float Q = geometry.trackRadius;
    if (Q > 0.0f)
    {
        g.setColour (black (204));
        strokeArc (g, c, Q, startAngle, endAngle, A + 1.5f, rounded);

        // A slider opts in through its "bipolar" property. The arc then grows from the middle of
        // the sweep to either side, so position 0.5 shows no arc and 0.25 fills from the value up
        // to the middle.
        const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
        const float arcStart = bipolar ? (startAngle + endAngle) * 0.5f : startAngle;
        const float from = juce::jmin (arcStart, v), to = juce::jmax (arcStart, v);
        // A zero-length arc is skipped, since its rounded ends could still leave a dot at the
        // start.
        if (to - from > 1.0e-4f)
        {
            if (enabled)
            {
                g.setColour (fill.withAlpha ((juce::uint8) 56));
                // A wide, faint stroke under the real arc gives the glow. A disabled knob gets no
                // glow and a grey arc.
                strokeArc (g, c, Q, from, to, 2.8f * A, rounded);
                g.setColour (fill);
            }
            else
            {
                g.setColour (fill.withSaturation (0.0f).withAlpha ((juce::uint8) 102));
            }
            strokeArc (g, c, Q, from, to, A, rounded);
        }
    }

    const float J = geometry.bodyRadius;
    // Too small for a body: a knob 28 units across has a body radius of 3.5, so it stops here with
    // its ticks and track, and the value shows in the arc alone.
    if (J < 4.0f)
        return;

    // Body with its shadows.
    g.setColour (black (76));
    // Two shadows, one wide and faint, one tight and darker, are moved down in proportion to the
    // body, so larger knobs appear to stand higher.
    g.fillEllipse (c.x - J - 2.5f, c.y - J - 2.5f + 0.16f * J, 2.0f * J + 5.0f, 2.0f * J + 5.0f);
    g.setColour (black (153));
    g.fillEllipse (c.x - J - 0.8f, c.y - J - 0.8f + 0.07f * J, 2.0f * J + 1.6f, 2.0f * J + 1.6f);
    g.setGradientFill ({ juce::Colour (0xff3d4044), c.x, c.y - J, juce::Colour (0xff0f1011), c.x, c.y + J, false });
    g.fillEllipse (circle (c, J));

    // Knurling that turns with the value, lit from below.
    const int ridges = J > 18.0f ? 40 : 28;
    for (int k = 0; k < ridges; ++k)
    {
        // Ridges are spaced evenly around the circle and shifted by the value's angle, so they
        // turn with the pointer.
        const float s = (float) k / (float) ridges * twoPi + v;
        g.setColour (black (140));
        strokeRadial (g, c, s, 0.8f * J, J - 0.6f, 1.0f);
        // The light line's alpha follows its place on screen, not on the knob: 0.04 at the top and
        // 0.11 at the bottom. The light therefore stays put while the ridges turn through it. The
        // offset of 0.06 radians sets it beside its dark groove.
        g.setColour (juce::Colours::white.withAlpha (0.04f + 0.07f * (0.5f - 0.5f * std::cos (s))));
        strokeRadial (g, c, s + 0.06f, 0.82f * J, J - 0.8f, 0.7f);
    }
    g.setColour (juce::Colours::black);
    g.drawEllipse (circle (c, J), 1.0f);

    // Cap with machining rings and a highlight.
    const float C = 0.74f * J;
    juce::ColourGradient cap (juce::Colour (0xff5a5d62), c.x - C, c.y - C, juce::Colour (0xff1a1b1d), c.x + C, c.y + C, false);
    cap.addColour (0.45, juce::Colour (0xff2d2f32));
    cap.addColour (0.7, juce::Colour (0xff35373b));
    g.setGradientFill (cap);
    g.fillEllipse (circle (c, C));

    g.setColour (white (9));
    // The minimum step keeps rings from merging on small caps. A cap of radius 20 has a step of
    // 2.4 and rings at 6, 8.4, 10.8, 13.2, 15.6 and 18.
    const float ringStep = juce::jmax (0.12f * C, 1.6f);
    for (float q = 0.3f * C; q < C; q += ringStep)
        g.drawEllipse (circle (c, q), 0.6f);
    g.setColour (white (64));
    // From -2.2 to 0.6 radians the highlight follows the cap's upper left rim, the side where the
    // cap's gradient is lightest.
    strokeArc (g, c, C - 0.5f, -2.2f, 0.6f, 0.9f, juce::PathStrokeType::butt);
    g.setColour (black (178));
    g.drawEllipse (circle (c, C), 0.8f);

    // Pointer with a shadow.
    const float P = juce::jmax (0.1f * J, 1.8f);
    juce::Path pointer;
    pointer.startNewSubPath (onCircle (c, 0.3f * C, v));
    // The pointer runs past the cap, whose radius is 0.74 of the body, and across the ridges
    // almost to the rim. It is drawn after both so that nothing covers it.
    pointer.lineTo (onCircle (c, 0.96f * J, v));
    const juce::PathStrokeType pointerStroke (P, juce::PathStrokeType::curved, rounded);
    g.setColour (black (153));
    // The same path is reused, moved down by the stroke's transform, so shadow and pointer cannot
    // differ in shape.
    g.strokePath (pointer, pointerStroke, juce::AffineTransform::translation (0.0f, 0.8f));
    g.setColour (enabled ? Palette::text : Palette::textDim);
    g.strokePath (pointer, pointerStroke);
}

void MerrowLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (Palette::panel);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 153));
    g.drawRect (0, 0, width, height, 1);
    g.setColour (Palette::text);
    g.setFont (plainFont (13.0f));
    // Text wraps to at most six lines inside a margin of 6 units at the sides and 3 above and
    // below. The clamps keep the size from going negative in a very small window.
    g.drawFittedText (text, 6, 3, juce::jmax (width - 12, 0), juce::jmax (height - 6, 0),
                      juce::Justification::centredLeft, 6);
}

} // namespace merw
