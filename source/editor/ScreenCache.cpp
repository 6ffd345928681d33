/*
 * Renders the screen, its static content and its glass into images at device resolution, then
 * serves paints from them. Each draw call first goes through refresh, which rebuilds everything
 * when the size or the pixel scale has changed, so the calls share one result and can come in a
 * free order. The glass is kept as the rectangles that are not fully clear, found by scanning
 * tiles, and a paint draws only those that meet its clip.
 */
#include "editor/ScreenCache.h"
#include "editor/MerrowLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace merw
{

ScreenCache::ScreenCache (float marginXIn, float marginYIn, float radiusIn, juce::Colour behindIn)
    : ScreenCache (marginXIn, marginYIn, radiusIn, behindIn, behindIn)
{
}

ScreenCache::ScreenCache (float marginXIn, float marginYIn, float radiusIn, juce::Colour behindTopLeftIn,
                          juce::Colour behindBottomRightIn)
    : marginX (marginXIn), marginY (marginYIn), radius (radiusIn), behindTopLeft (behindTopLeftIn),
      behindBottomRight (behindBottomRightIn)
{
}

void ScreenCache::refresh (juce::Graphics& g, int width, int height)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Only size and scale are compared, so a change to drawStatic or sheenInBackground shows at
    // the next rebuild; set both before the first draw.
    if (scale == cachedScale && width == cachedWidth && height == cachedHeight && background.isValid())
        return;
    cachedScale = scale;
    cachedWidth = width;
    cachedHeight = height;

    // One image pixel per device pixel, drawn back with the inverse scale: together
    // with the context's transform that is a translation, so JUCE copies the pixels
    // instead of resampling them. A fractional last pixel is rounded up.
    const int pixelWidth = juce::jmax (1, (int) std::ceil ((float) width * scale - 0.01f));
    // The 0.01 keeps a rounding error from adding a pixel row: 200.004 stays 200, while 101 units
    // at scale 1.5 give 151.5 and so 152.
    const int pixelHeight = juce::jmax (1, (int) std::ceil ((float) height * scale - 0.01f));
    const auto toPixels = juce::AffineTransform::scale (scale);
    const juce::Rectangle<float> rect (marginX, marginY, juce::jmax (0.0f, (float) width - 2.0f * marginX),
                                       juce::jmax (0.0f, (float) height - 2.0f * marginY));

    // An RGB image has no alpha, so it is used only when both corner colours are opaque.
    const bool opaque = behindTopLeft.isOpaque() && behindBottomRight.isOpaque();
    background = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, pixelWidth, pixelHeight, true);
    {
        juce::Graphics bg (background);
        bg.addTransform (toPixels);
        bg.setGradientFill ({ behindTopLeft, 0.0f, 0.0f, behindBottomRight, (float) width, (float) height, false });
        bg.fillRect (0, 0, width, height);
        drawScreen (bg, rect, radius);
        if (drawStatic)
            drawStatic (bg);
        if (sheenInBackground)
            drawScreenGlass (bg, rect, radius, GlassPart::sheen);
    }
    const auto glassImage = [pixelWidth, pixelHeight, &toPixels, &rect, this] (GlassPart part)
    {
        // Starts fully clear, because piecesOf finds the glass by its alpha being other than 0.
        juce::Image image (juce::Image::ARGB, pixelWidth, pixelHeight, true);
        juce::Graphics gl (image);
        gl.addTransform (toPixels);
        drawScreenGlass (gl, rect, radius, part);
        return image;
    };
    glassPieces = piecesOf (glassImage (GlassPart::edges));
    // With the sheen already in the background this stays empty, and drawSheen then draws nothing.
    sheenPieces.clear();
    if (! sheenInBackground)
        sheenPieces = piecesOf (glassImage (GlassPart::sheen));
}

std::vector<ScreenCache::Piece> ScreenCache::piecesOf (const juce::Image& image)
{
    // Most of the glass is clear: only the tiles that show something are blended,
    // as runs of whole tiles, each run a plain rectangle (a path clip would make
    // every blend a masked one).
    constexpr int tile = 8;
    const int pixelWidth = image.getWidth(), pixelHeight = image.getHeight();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto shows = [&pixels, pixelWidth, pixelHeight] (int tx, int ty)
    {
        for (int py = ty; py < juce::jmin (ty + tile, pixelHeight); ++py)
            for (int px = tx; px < juce::jmin (tx + tile, pixelWidth); ++px)
                if (pixels.getPixelColour (px, py).getAlpha() != 0)
                    return true;
        return false;
    };
    std::vector<juce::Rectangle<int>> runs;
    for (int ty = 0; ty < pixelHeight; ty += tile)
    {
        const int rowHeight = juce::jmin (tile, pixelHeight - ty);
        for (int tx = 0; tx < pixelWidth; tx += tile)
        {
            if (! shows (tx, ty))
                continue;
            // end can pass the image's edge by part of a tile and is trimmed below: in an image 20
            // pixels wide, a run from 8 reaches 24 and is cut to 20.
            int end = tx + tile;
            while (end < pixelWidth && shows (end, ty))
                end += tile;
            const juce::Rectangle<int> run (tx, ty, juce::jmin (end, pixelWidth) - tx, rowHeight);
            // A run under one of the same span in the row above extends it.
            auto above = std::find_if (runs.begin(), runs.end(), [&run] (const juce::Rectangle<int>& r)
                                       { return r.getX() == run.getX() && r.getWidth() == run.getWidth() && r.getBottom() == run.getY(); });
            // Merging rows of equal span means fewer blends: three such full tile rows become one
            // piece 24 pixels high.
            if (above != runs.end())
                above->setHeight (above->getHeight() + rowHeight);
            else
                runs.push_back (run);
            // The loop's own step then lands on end, so no tile of this run starts another.
            tx = end - tile;
        }
    }
    std::vector<Piece> pieces;
    // The clipped image shares the pixels of the whole one, so a piece costs no copy but keeps the
    // full image in memory.
    for (const auto& run : runs)
        pieces.push_back ({ run, image.getClippedImage (run) });
    return pieces;
}

void ScreenCache::drawImage (juce::Graphics& g, const juce::Image& image, juce::Point<int> pixelOffset) const
{
    drawDeviceImage (g, image, pixelOffset.toFloat() / cachedScale, cachedScale);
}

void ScreenCache::drawBackground (juce::Graphics& g, int width, int height)
{
    refresh (g, width, height);
    drawImage (g, background, {});
}

void ScreenCache::drawGlass (juce::Graphics& g, int width, int height)
{
    refresh (g, width, height);
    drawPieces (g, glassPieces, cachedScale);
}

void ScreenCache::drawSheen (juce::Graphics& g, int width, int height)
{
    refresh (g, width, height);
    drawPieces (g, sheenPieces, cachedScale);
}

void ScreenCache::drawPieces (juce::Graphics& g, const std::vector<Piece>& pieces, float pixelScale)
{
    if (! (pixelScale > 0.0f))
        return;
    juce::Graphics::ScopedSaveState state (g);
    const float toUnits = 1.0f / pixelScale;
    const auto clipBounds = g.getClipBounds();
    // Pixel areas become units rounded outwards, so a piece that only just touches the clip is
    // kept: pixels 8 to 16 at scale 1.5 span 5.33 to 10.67 and are tested as 5 to 11.
    for (const auto& piece : pieces)
        if (clipBounds.intersects ((piece.area.toFloat() * toUnits).getSmallestIntegerContainer()))
            drawDeviceImage (g, piece.image, piece.area.getPosition().toFloat() * toUnits, pixelScale);
}

} // namespace merw
