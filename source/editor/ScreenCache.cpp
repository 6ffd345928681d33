#include "editor/ScreenCache.h"
#include "editor/MerrowLookAndFeel.h"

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
    if (scale == cachedScale && width == cachedWidth && height == cachedHeight && background.isValid())
        return;
    cachedScale = scale;
    cachedWidth = width;
    cachedHeight = height;

    const int pixelWidth = juce::jmax (1, juce::roundToInt ((float) width * scale));
    const int pixelHeight = juce::jmax (1, juce::roundToInt ((float) height * scale));
    const auto toPixels = juce::AffineTransform::scale ((float) pixelWidth / (float) juce::jmax (1, width),
                                                        (float) pixelHeight / (float) juce::jmax (1, height));
    const juce::Rectangle<float> rect (marginX, marginY, juce::jmax (0.0f, (float) width - 2.0f * marginX),
                                       juce::jmax (0.0f, (float) height - 2.0f * marginY));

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
    }
    glass = juce::Image (juce::Image::ARGB, pixelWidth, pixelHeight, true);
    {
        juce::Graphics gl (glass);
        gl.addTransform (toPixels);
        drawScreenGlass (gl, rect, radius);
    }

    // Most of the glass is clear (the sheen covers about a third); blending only the
    // tiles that show something saves most of the per-pixel cost.
    constexpr int tile = 16;
    juce::RectangleList<int> cover;
    const juce::Image::BitmapData pixels (glass, juce::Image::BitmapData::readOnly);
    for (int ty = 0; ty < pixelHeight; ty += tile)
        for (int tx = 0; tx < pixelWidth; tx += tile)
        {
            const juce::Rectangle<int> area (tx, ty, juce::jmin (tile, pixelWidth - tx), juce::jmin (tile, pixelHeight - ty));
            bool shows = false;
            for (int py = area.getY(); py < area.getBottom() && ! shows; ++py)
                for (int px = area.getX(); px < area.getRight() && ! shows; ++px)
                    shows = pixels.getPixelColour (px, py).getAlpha() != 0;
            if (shows)
                cover.add (area);
        }
    glassCover = cover.toPath();
}

void ScreenCache::drawImage (juce::Graphics& g, const juce::Image& image, int width, int height) const
{
    // One image pixel per device pixel: with low resampling quality a plain copy,
    // even at a fractional offset; the default quality interpolates every pixel.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                 (float) height / (float) image.getHeight()));
}

void ScreenCache::drawBackground (juce::Graphics& g, int width, int height)
{
    refresh (g, width, height);
    drawImage (g, background, width, height);
}

void ScreenCache::drawGlass (juce::Graphics& g, int width, int height)
{
    refresh (g, width, height);
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (glassCover, juce::AffineTransform::scale ((float) width / (float) glass.getWidth(),
                                                                  (float) height / (float) glass.getHeight()));
    drawImage (g, glass, width, height);
}

} // namespace merw
