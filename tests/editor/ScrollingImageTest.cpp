// The sliding picture with its fixed sheen, drawn under a clip of a few areas (as a
// tick repaints), must show exactly what a whole paint shows in those areas, however
// far the ring has wrapped, and nothing outside them.
#include "editor/ScrollingImage.h"

#include <gtest/gtest.h>

namespace merw
{
namespace
{
constexpr int width = 90, height = 40;

// A strong, uneven sheen over the left part of the view, as a screen's glass is.
juce::Image strongSheen()
{
    juce::Image sheen (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Random random (5);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 70 - y; ++x)
            sheen.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));
    return sheen;
}

// Plot content that differs in every column and row, so a misplaced copy shows.
void drawContent (ScrollingImage& image, int fromColumn, int seed)
{
    image.redraw (fromColumn, [seed] (juce::Graphics& g)
    {
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; y += 5)
            {
                g.setColour (juce::Colour ((juce::uint8) (x * 7 + seed), (juce::uint8) (y * 5), (juce::uint8) (x * y + seed * 3)));
                g.fillRect (x, y, 1, 5);
            }
    });
}

void slideAndWrap (ScrollingImage& image)
{
    image.reset (width, height, strongSheen());
    drawContent (image, 0, 1);
    for (int step = 0; step < 7; ++step) // past the ring's end more than once
    {
        image.scroll (23);
        drawContent (image, width - 23, 10 + step);
    }
}

juce::Image paint (ScrollingImage& image, float scale, const juce::RectangleList<int>* clip)
{
    juce::Image picture (juce::Image::ARGB, juce::roundToInt (width * scale) + 4, juce::roundToInt (height * scale) + 4, true,
                         juce::SoftwareImageType());
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (clip != nullptr)
        g.reduceClipRegion (*clip);
    image.draw (g, { 1.0f, 1.0f }, scale);
    return picture;
}

TEST (ScrollingImage, PartialPaintsShowWhatAWholePaintShows)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        ScrollingImage whole, parts;
        slideAndWrap (whole);
        slideAndWrap (parts);
        const auto expected = paint (whole, scale, nullptr);

        juce::RectangleList<int> ticks[2];
        ticks[0].add ({ 3, 2, 40, 6 }); // rows under the sheen
        ticks[0].add ({ 25, 0, 4, 40 }); // a time line's column
        ticks[0].add ({ 70, 10, 25, 20 }); // the newest columns, right of the sheen
        ticks[1].add ({ 10, 12, 55, 9 });
        ticks[1].add ({ 1, 30, 8, 10 });
        for (const auto& clip : ticks)
        {
            const auto shown = paint (parts, scale, &clip);
            juce::RectangleList<int> device; // whole scales: the clip lands on whole pixels
            for (const auto& r : clip)
                device.add ((r.toFloat() * scale).toNearestInt());
            int wrong = 0, outside = 0;
            for (int y = 0; y < shown.getHeight(); ++y)
                for (int x = 0; x < shown.getWidth(); ++x)
                {
                    const auto pixel = shown.getPixelAt (x, y);
                    if (device.containsPoint ({ x, y }))
                        wrong += pixel != expected.getPixelAt (x, y) ? 1 : 0;
                    else
                        outside += pixel.getAlpha() != 0 ? 1 : 0;
                }
            EXPECT_EQ (wrong, 0) << "scale " << scale;
            EXPECT_EQ (outside, 0) << "scale " << scale;
        }
    }
}

} // namespace
} // namespace merw
