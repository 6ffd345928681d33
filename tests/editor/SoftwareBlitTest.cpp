// The direct copy of device-pixel pictures must give exactly the pixels JUCE's own
// low-quality image drawing gives, under a clip of several rectangles, and must
// leave the drawing to JUCE where it cannot copy.
#include "editor/SoftwareBlit.h"
#include "editor/MerrowLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>

namespace merw
{
namespace
{
// Deterministic pixels of every kind: opaque, clear and translucent (premultiplied).
juce::Image patterned (juce::Image::PixelFormat format, int width, int height, int seed)
{
    juce::Image image (format, width, height, false, juce::SoftwareImageType());
    juce::Random random (seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int kind = random.nextInt (4);
            const auto alpha = (juce::uint8) (kind == 0 ? 0 : kind == 1 ? 255 : random.nextInt (256));
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256), alpha));
        }
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

// A repaint's clip: overlapping areas, so JUCE splits them into many rectangles.
juce::RectangleList<int> tickClip()
{
    juce::RectangleList<int> clip;
    clip.add ({ 3, 10, 70, 9 });
    clip.add ({ 20, 2, 5, 60 });
    clip.add ({ 41, 5, 6, 50 });
    clip.add ({ 60, 30, 30, 25 });
    return clip;
}

struct BlitCase
{
    juce::Image::PixelFormat dest, src;
    float canvasScale; // the context's scale, as a resized editor's
    float originX, originY; // where the picture goes, in canvas units
    float opacity = 1.0f;
};

class SoftwareBlitMatchesJuce : public testing::TestWithParam<BlitCase>
{
};

TEST_P (SoftwareBlitMatchesJuce, UnderARectangleListClip)
{
    const auto c = GetParam();
    const auto picture = patterned (c.src, 61, 47, 7);
    const auto background = patterned (c.dest, 100, 70, 3);
    auto viaJuce = background.createCopy(), viaBlit = background.createCopy();
    const auto transform = juce::AffineTransform::scale (1.0f / c.canvasScale).translated (c.originX, c.originY);
    const auto prepare = [&c] (juce::Graphics& g)
    {
        g.setOpacity (c.opacity);
        g.reduceClipRegion (tickClip());
        g.addTransform (juce::AffineTransform::scale (c.canvasScale));
    };
    {
        juce::Graphics g (viaJuce);
        prepare (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (picture, transform);
    }
    {
        juce::Graphics g (viaBlit);
        prepare (g);
        ASSERT_TRUE (blitImage (g, picture, transform));
    }
    EXPECT_TRUE (samePixels (viaJuce, viaBlit));
    EXPECT_FALSE (samePixels (background, viaBlit)); // the case drew something
}

INSTANTIATE_TEST_SUITE_P (FormatsScalesAndOffsets, SoftwareBlitMatchesJuce,
                          testing::Values (BlitCase { juce::Image::ARGB, juce::Image::RGB, 1.0f, 4.0f, 6.0f },
                                           BlitCase { juce::Image::ARGB, juce::Image::ARGB, 1.0f, 4.4f, 6.6f },
                                           BlitCase { juce::Image::ARGB, juce::Image::RGB, 0.9f, 3.7f, 5.5f },
                                           BlitCase { juce::Image::ARGB, juce::Image::ARGB, 0.9f, 12.2f, 1.9f },
                                           BlitCase { juce::Image::RGB, juce::Image::RGB, 1.5f, 2.3f, 0.4f },
                                           BlitCase { juce::Image::RGB, juce::Image::ARGB, 2.0f, -5.3f, -2.6f },
                                           // Drawn at the current colour's opacity, as JUCE does.
                                           BlitCase { juce::Image::ARGB, juce::Image::RGB, 0.9f, 3.7f, 5.5f, 0.85f },
                                           BlitCase { juce::Image::ARGB, juce::Image::ARGB, 1.0f, 4.0f, 6.0f, 0.9f },
                                           BlitCase { juce::Image::RGB, juce::Image::ARGB, 1.0f, 4.0f, 6.0f, 0.3f },
                                           BlitCase { juce::Image::ARGB, juce::Image::ARGB, 1.0f, 4.0f, 6.0f, 0.995f }));

TEST (SoftwareBlit, LeavesToJuceWhatItCannotCopy)
{
    const auto picture = patterned (juce::Image::ARGB, 20, 20, 1);
    auto target = patterned (juce::Image::ARGB, 40, 40, 2);
    const auto before = target.createCopy();
    const std::function<void (juce::Graphics&)> settings[] = {
        [] (juce::Graphics& g)
        {
            juce::Path round;
            round.addEllipse (0.0f, 0.0f, 30.0f, 30.0f);
            g.reduceClipRegion (round); // a clip with soft edges
        },
        [] (juce::Graphics& g) { g.setGradientFill ({ juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 9.0f, 9.0f, false }); },
        [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, // a picture that would be resampled
        [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::rotation (0.3f)); },
    };
    for (const auto& set : settings)
    {
        juce::Graphics g (target);
        set (g);
        EXPECT_FALSE (blitImage (g, picture, juce::AffineTransform::translation (3.0f, 4.0f)));
    }
    juce::Image singleChannel (juce::Image::SingleChannel, 10, 10, true, juce::SoftwareImageType());
    juce::Graphics g (target);
    EXPECT_FALSE (blitImage (g, singleChannel, {}));
    g.setOpacity (0.0f); // JUCE draws nothing at all
    EXPECT_TRUE (blitImage (g, picture, {}));
    EXPECT_TRUE (samePixels (before, target));
}

// A device picture is copied pixel for pixel: a translucent colour left set by earlier
// drawing must not fade it, on the direct path or on JUCE's.
TEST (SoftwareBlit, DevicePicturesIgnoreTheColourLeftSet)
{
    const auto picture = patterned (juce::Image::ARGB, 30, 20, 4);
    const std::function<void (juce::Graphics&)> clips[] = {
        [] (juce::Graphics& g) { g.reduceClipRegion (tickClip()); },
        [] (juce::Graphics& g)
        {
            juce::Path round;
            round.addEllipse (0.0f, 0.0f, 60.0f, 60.0f);
            g.reduceClipRegion (round);
        },
    };
    for (const auto& clip : clips)
    {
        juce::Image images[2];
        for (int faded = 0; faded < 2; ++faded)
        {
            images[faded] = patterned (juce::Image::ARGB, 80, 60, 9);
            juce::Graphics g (images[faded]);
            clip (g);
            g.setColour (juce::Colours::red.withAlpha (faded == 1 ? 0.9f : 1.0f));
            drawDeviceImage (g, picture, { 5.0f, 7.0f }, 1.0f);
        }
        EXPECT_TRUE (samePixels (images[0], images[1]));
    }
}

} // namespace
} // namespace merw
