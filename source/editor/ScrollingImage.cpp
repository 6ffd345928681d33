/*
 * Keeps the plot in a ring of pixel columns and puts it on screen in two parts: the columns the
 * sheen reaches go through a composite where the sheen is blended in, the rest come straight from
 * the ring. reset must come first, as it makes the images and turns the sheen into byte tables.
 * Scrolling and redrawing mark the composite stale, and the next draw composes the pixels it
 * shows.
 */
#include "editor/ScrollingImage.h"
#include "editor/MerrowLookAndFeel.h"
#include "editor/SoftwareBlit.h"

#include <algorithm>
#include <cstring>

namespace merw
{

void ScrollingImage::reset (int widthIn, int heightIn, const juce::Image& sheen)
{
    width = juce::jmax (1, widthIn);
    height = juce::jmax (1, heightIn);
    head = 0;
    ring = juce::Image (juce::Image::RGB, width, height, true);
    pictureValid = false;

    // The sheen as bytes in the picture's own channel order, so laying it over a row
    // is one plain loop: out = value + in * (256 - alpha) / 256, as JUCE blends.
    rowEnd.assign ((size_t) height, 0);
    // A sheen smaller than the view is ignored, which keeps the reads below inside its image.
    const bool hasSheen = sheen.isValid() && sheen.getWidth() >= width && sheen.getHeight() >= height;
    if (hasSheen)
    {
        const juce::Image::BitmapData pixels (sheen, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = width; x > 0; --x)
                if (pixels.getPixelColour (x - 1, y).getAlpha() != 0)
                {
                    rowEnd[(size_t) y] = x;
                    break;
                }
    }
    sheenColumns = *std::max_element (rowEnd.begin(), rowEnd.end());
    sheenStride = 3 * sheenColumns;
    composite = juce::Image (juce::Image::RGB, juce::jmax (1, sheenColumns), height, false);
    sheenValue.assign ((size_t) (sheenStride * height), 0);
    sheenAlpha.assign ((size_t) (sheenStride * height), 0);
    if (! hasSheen)
        return;
    const juce::Image::BitmapData pixels (sheen, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < rowEnd[(size_t) y]; ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            juce::PixelRGB value;
            value.setARGB (0, p->getRed(), p->getGreen(), p->getBlue());
            const size_t at = (size_t) (y * sheenStride + 3 * x);
            std::memcpy (&sheenValue[at], &value, 3);
            // The alpha is repeated for the three colour bytes, so compose can treat a row as
            // plain bytes.
            std::fill_n (&sheenAlpha[at], 3, p->getAlpha());
        }
}

void ScrollingImage::scroll (int columns)
{
    if (columns == 0)
        return;
    // Adding width keeps head in range for negative steps: with width 10, head 2 and columns -5,
    // the remainder -3 becomes 7.
    head = ((head + columns) % width + width) % width;
    pictureValid = false;
}

void ScrollingImage::compose (juce::Rectangle<int> area)
{
    area = area.getIntersection ({ sheenColumns, height });
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData from (ring, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (composite, juce::Image::BitmapData::readWrite);
    // View column x is ring column head + x, wrapping round the ring's end.
    const int x0 = area.getX(), x1 = area.getRight();
    // With width 800 and head 700, view columns 0 to 299 start at ring column 700: 100 come from
    // there and the other 200 from ring column 0.
    const int start = head + x0 < width ? head + x0 : head + x0 - width;
    const int firstPart = juce::jmin (x1 - x0, width - start);
    const size_t firstBytes = (size_t) (3 * firstPart), secondBytes = (size_t) (3 * (x1 - x0 - firstPart));
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        uint8_t* out = to.getLinePointer (y) + 3 * x0;
        const uint8_t* in = from.getLinePointer (y);
        std::memcpy (out, in + 3 * start, firstBytes);
        std::memcpy (out + firstBytes, in, secondBytes);

        const size_t sheenAt = (size_t) (y * sheenStride + 3 * x0);
        const uint8_t* value = sheenValue.data() + sheenAt;
        const uint8_t* alpha = sheenAlpha.data() + sheenAt;
        const int bytes = 3 * (juce::jmin (x1, rowEnd[(size_t) y]) - x0);
        // An alpha of 0 leaves the byte as it was; alpha 128 with value 40 turns 200 into 40 + 100
        // = 140. Where the row's sheen ends left of x0, bytes is negative and nothing is blended.
        for (int i = 0; i < bytes; ++i)
            out[i] = (uint8_t) juce::jmin (255, value[i] + ((out[i] * (256 - alpha[i])) >> 8));
    }
}

void ScrollingImage::draw (juce::Graphics& g, juce::Point<float> origin, float pixelScale)
{
    if (! ring.isValid() || ! (pixelScale > 0.0f))
        return;
    if (sheenColumns > 0)
    {
        // The sheen is laid over only the pixels this paint shows.
        if (! pictureValid)
        {
            const auto shown = pixelsBlitted (g, sheenColumns, height, juce::AffineTransform::scale (1.0f / pixelScale).translated (origin));
            for (const auto& area : shown)
                compose (area);
            // A paint that shows only part of the composite leaves it marked stale, so the next
            // one composes the pixels it needs.
            pictureValid = shown.containsRectangle ({ sheenColumns, height });
        }
        drawDeviceImage (g, composite, origin, pixelScale);
    }
    // View column x lies at ring column x + offset for one of the two offsets. With width 800,
    // head 700 and 300 sheen columns, offset 700 gives nothing and -100 gives ring columns 200 to
    // 699, drawn from view column 300.
    for (const int offset : { head, head - width })
    {
        const auto columns = juce::Range<int> (sheenColumns + offset, width + offset).getIntersectionWith ({ 0, width });
        if (columns.isEmpty())
            continue;
        const float viewX = (float) (columns.getStart() - offset);
        drawDeviceImage (g, ring.getClippedImage ({ columns.getStart(), 0, columns.getLength(), height }),
                         origin + juce::Point<float> (viewX / pixelScale, 0.0f), pixelScale);
    }
}

} // namespace merw
