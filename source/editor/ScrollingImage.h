#pragma once

// The picture of a plot that slides left as time passes, in device pixels, with a
// screen's glass sheen over it. The plot is kept sheen-free in a ring of columns:
// scrolling moves the ring's start instead of the pixels, and only the columns that
// came in on the right are drawn again. The sheen stays where it is on the screen,
// so it is laid over the view when the picture is taken. Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace merw
{

class ScrollingImage
{
public:
    // A view of width x height pixels, all stale. The sheen (premultiplied ARGB, the
    // view's size) is laid over it in picture().
    void reset (int width, int height, const juce::Image& sheen);

    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

    // Moves the view left by columns; the rightmost columns then hold stale pixels
    // until redrawn.
    void scroll (int columns);

    // Calls draw (g) for the view's columns from fromColumn to its right edge: g draws
    // in view pixels and is clipped to those columns. Where the columns wrap round the
    // ring, draw is called twice with different clips.
    template <typename Draw>
    void redraw (int fromColumn, Draw&& draw)
    {
        fromColumn = juce::jlimit (0, width, fromColumn);
        for (const int offset : { head, head - width })
        {
            const auto columns = juce::Range<int> (fromColumn + offset, width + offset).getIntersectionWith ({ 0, width });
            if (columns.isEmpty())
                continue;
            juce::Graphics g (ring);
            g.reduceClipRegion (columns.getStart(), 0, columns.getLength(), height);
            g.addTransform (juce::AffineTransform::translation ((float) offset, 0.0f));
            draw (g);
        }
        pictureValid = false;
    }

    // Draws the view with the sheen over it, its top-left corner at origin, with
    // pixelScale view pixels per unit (see drawDeviceImage). Only the columns the
    // sheen reaches are composed into a picture first; the others are copied
    // straight from the ring.
    void draw (juce::Graphics& g, juce::Point<float> origin, float pixelScale);

private:
    int width = 0, height = 0;
    int head = 0; // ring column of the view's left edge
    juce::Image ring, composite; // composite: the columns the sheen reaches
    bool pictureValid = false; // the whole composite is composed
    // Copies the ring's pixels in area (view pixels) into the composite with the sheen over them.
    void compose (juce::Rectangle<int> area);
    // The sheen per byte of an RGB row: the premultiplied value and its alpha, for the
    // columns left of rowEnd[y] (right of it the sheen is clear).
    std::vector<uint8_t> sheenValue, sheenAlpha;
    std::vector<int> rowEnd;
    int sheenStride = 0; // bytes per row in the two planes
    int sheenColumns = 0;
};

} // namespace merw
