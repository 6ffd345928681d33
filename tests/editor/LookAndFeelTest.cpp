// The palette look-ups, the shared texture, the drawing functions' manners and the
// rotary knob's geometry, checked on rendered pixels.
#include "editor/MerrowLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>

namespace merw
{
namespace
{
// Every pixel starts with alpha 0, so any alpha found later was put there by the drawing under
// test. The software image type keeps the pixels in ordinary memory, whatever native image type
// the platform would pick.
juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

bool isTransparent (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha() == 0;
}

// Largest red channel in a rectangle of a rendered image.
int maxRed (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starting from 0 means that an empty rectangle gives 0 rather than an undefined maximum.
    int red = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            red = juce::jmax (red, (int) image.getPixelAt (x, y).getRed());
    return red;
}

// Draws one knob straight through the look-and-feel, with a bare slider that only carries the fill
// colour and the "bipolar" property. The image can be larger than the box, which lets a caller
// look for paint outside it.
juce::Image renderKnob (MerrowLookAndFeel& lookAndFeel, int imageSize, juce::Rectangle<int> box, float position,
                        bool bipolar)
{
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, Palette::teal);
    slider.getProperties().set ("bipolar", bipolar);
    auto image = blankImage (imageSize, imageSize);
    juce::Graphics g (image);
    constexpr float pi = juce::MathConstants<float>::pi;
    // JUCE measures these angles clockwise from the top, so the travel runs from lower left (225
    // degrees) over 270 degrees to lower right. Position 0.5 is 2 pi, exactly the top, where the
    // bipolar arc begins.
    lookAndFeel.drawRotarySlider (g, box.getX(), box.getY(), box.getWidth(), box.getHeight(), position,
                                  1.25f * pi, 2.75f * pi, slider);
    return image;
}
} // namespace

TEST (Palette, VoiceAndStageColours)
{
    // Indices wrap modulo four in both directions: -1 lands on 3 (yellow) and -6 on 2 (blue). A
    // plain C++ remainder would give -1 and -2 there, so the negative rows catch a wrap that
    // forgets the sign.
    const std::pair<int, juce::Colour> voices[] {
        { 0, Palette::violet }, { 1, Palette::pink }, { 2, Palette::blue }, { 3, Palette::yellow },
        { 4, Palette::violet }, { -1, Palette::yellow }, { -4, Palette::violet }, { -6, Palette::blue },
    };
    for (const auto& [index, colour] : voices)
        EXPECT_EQ (voiceColour (index), colour) << "voice index " << index;

    // The last two rows hold ids outside the seven stages. They expect teal, which is also the
    // gate's colour, so teal alone does not identify a stage.
    const std::pair<StageId, juce::Colour> stages[] {
        { stageGate, Palette::teal }, { stageLevel, Palette::blue }, { stageDeEsser, Palette::pink },
        { stageSculpt, Palette::violet }, { stageEq, Palette::orange }, { stageCompressor, Palette::red },
        { stageSaturation, Palette::yellow }, { 7, Palette::teal }, { -1, Palette::teal },
    };
    for (const auto& [id, colour] : stages)
        EXPECT_EQ (stageColour (id), colour) << "stage " << id;
}

TEST (BrushedTexture, SharedFaintStreaksOfBothSigns)
{
    const auto& texture = brushedTexture();
    // Equal addresses show that repeated calls hand out one shared image instead of building a new
    // one.
    EXPECT_EQ (&texture, &brushedTexture());
    ASSERT_EQ (texture.getWidth(), 512);
    ASSERT_EQ (texture.getHeight(), 256);

    // White pixels stay at most 11 % opaque, black ones at most 32 %.
    int light = 0, dark = 0, maxLightAlpha = 0, maxDarkAlpha = 0;
    for (int y = 0; y < texture.getHeight(); ++y)
        for (int x = 0; x < texture.getWidth(); ++x)
        {
            const auto pixel = texture.getPixelAt (x, y);
            if (pixel.getAlpha() == 0)
                continue;
            // The colour comes back with its alpha divided out, so a white streak of alpha 28
            // still reads as a bright red channel. That is why red can separate white from black
            // at such low opacity.
            if (pixel.getRed() > 128)
            {
                ++light;
                maxLightAlpha = juce::jmax (maxLightAlpha, (int) pixel.getAlpha());
            }
            else
            {
                ++dark;
                maxDarkAlpha = juce::jmax (maxDarkAlpha, (int) pixel.getAlpha());
            }
        }
    // Over 1000 of the 131072 pixels must be of each kind. Without this, an empty texture would
    // leave both maxima at 0 and pass the opacity limits below.
    EXPECT_GT (light, 1000);
    EXPECT_GT (dark, 1000);
    // 11 % of 255 is 28.05 and 32 % is 81.6, which gives the limits 28 and 82.
    EXPECT_LE (maxLightAlpha, 28);
    EXPECT_LE (maxDarkAlpha, 82);
}

TEST (DrawPanelFill, TextureDependsOnPosition)
{
    // Two panels of the same size and colour are painted at different places and compared pixel by
    // pixel. If the texture started afresh at each panel's corner they would match. The corner
    // radius is 0 so that rounded corners leave no gaps in the compared area.
    auto image = blankImage (200, 100);
    {
        juce::Graphics g (image);
        drawPanelFill (g, { 0.0f, 0.0f, 80.0f, 60.0f }, Palette::panel, 0.0f);
        drawPanelFill (g, { 100.0f, 20.0f, 80.0f, 60.0f }, Palette::panel, 0.0f);
    }
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            differing += image.getPixelAt (x, y) != image.getPixelAt (x + 100, y + 20) ? 1 : 0;
    // At least a quarter of the 4800 pixels must differ, so a few stray rounding differences are
    // not enough to pass.
    EXPECT_GT (differing, 80 * 60 / 4);
}

// Each function must restore colour, clip and origin: afterwards a red fill covers
// the clip exactly as before.
TEST (DrawingFunctions, LeaveTheGraphicsStateAsFound)
{
    const juce::Rectangle<float> area (10.0f, 10.0f, 60.0f, 40.0f);
    const std::pair<const char*, std::function<void (juce::Graphics&)>> functions[] {
        { "drawPanelFill", [&] (juce::Graphics& g) { drawPanelFill (g, area, Palette::panel, 5.0f); } },
        { "drawRaisedPanel", [&] (juce::Graphics& g) { drawRaisedPanel (g, area, 5.0f); } },
        { "drawWell", [&] (juce::Graphics& g) { drawWell (g, area, 3.0f); } },
        { "drawScreen", [&] (juce::Graphics& g) { drawScreen (g, area, 6.0f); } },
        { "drawScreenGlass", [&] (juce::Graphics& g) { drawScreenGlass (g, area, 6.0f); } },
        { "drawLed", [&] (juce::Graphics& g) { drawLed (g, area, Palette::teal, true); } },
        { "drawScrew", [&] (juce::Graphics& g) { drawScrew (g, area.getCentre(), 2.6f); } },
        { "drawEditorBackground", [&] (juce::Graphics& g) { drawEditorBackground (g, area); } },
    };

    for (const auto& [name, draw] : functions)
    {
        auto image = blankImage (100, 80);
        juce::Graphics g (image);
        // The clip is set before the origin moves, so it covers 0 to 90 by 0 to 70 in image
        // pixels. Swapping the two calls would shift it by 5 and change what the probes below
        // mean.
        g.reduceClipRegion (0, 0, 90, 70);
        g.setOrigin (5, 5);
        g.setColour (juce::Colours::red);
        draw (g);
        // With the origin at (5, 5) this rectangle spans the whole 100 x 80 image, leaving the
        // clip as its only limit. It uses whatever colour is current, so a colour left behind by
        // the function shows up at (50, 40).
        g.fillRect (-5, -5, 100, 80);

        EXPECT_EQ (image.getPixelAt (50, 40), juce::Colour (juce::Colours::red)) << name;
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (juce::Colours::red)) << name << ": origin moved";
        EXPECT_TRUE (isTransparent (image, 95, 75)) << name << ": clip widened";
    }
}

// Below a box of about 29 units the knob has no body; tiny boxes keep every radius
// at 0 or more and draw nothing outside themselves.
TEST (MerrowLookAndFeel, RotaryKnobBodyAndTinySizes)
{
    MerrowLookAndFeel lookAndFeel;

    for (int size = 0; size <= 40; ++size)
    {
        // The height is always 10 more than the width, so the ordering body <= track <= outer
        // radius is checked on boxes that are not square.
        const auto k = rotaryKnobGeometry (size, size + 10);
        EXPECT_GE (k.radius, 0.0f) << size;
        EXPECT_GE (k.trackRadius, 0.0f) << size;
        EXPECT_LE (k.trackRadius, k.radius) << size;
        EXPECT_GE (k.bodyRadius, 0.0f) << size;
        EXPECT_LE (k.bodyRadius, k.trackRadius) << size;
    }
    // 31 is half the shorter side less one, so the height of 100 plays no part. The terms come to
    // 31 - 4.96 - 1.1625 - 1.5 = 23.3775.
    EXPECT_FLOAT_EQ (rotaryKnobGeometry (64, 100).trackRadius, 31.0f - 1.6f * 3.1f - 0.075f * 31.0f / 2.0f - 1.5f);

    const std::pair<int, bool> bodyCases[] { { 64, true }, { 30, true }, { 28, false }, { 24, false } };
    for (const auto& [size, hasBody] : bodyCases)
    {
        // A body shows as a fully opaque centre pixel. The sizes 30 and 28 sit on either side of
        // the limit.
        const auto image = renderKnob (lookAndFeel, size, { 0, 0, size, size }, 0.3f, false);
        EXPECT_EQ (image.getPixelAt (size / 2, size / 2).getAlpha() == 255, hasBody) << "box " << size;
    }

    for (int size : { 0, 1, 4, 6, 8, 12 })
    {
        const auto box = juce::Rectangle<int> (20, 20, size, size);
        // Position 1 draws the longest unipolar arc, and the 20-pixel offset leaves room on the
        // left and top for stray paint to be seen.
        const auto image = renderKnob (lookAndFeel, 60, box, 1.0f, false);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if (! box.expanded (1).contains (x, y))
                {
                    // The box is widened by one pixel for antialiased edges. The assertion ends
                    // the test at the first stray pixel instead of reporting thousands.
                    ASSERT_TRUE (isTransparent (image, x, y)) << "box " << size << " drew at " << x << ", " << y;
                }
    }
}

// The value arc of a unipolar knob starts at the left end, a bipolar one's at the top.
TEST (MerrowLookAndFeel, RotaryValueArcStart)
{
    MerrowLookAndFeel lookAndFeel;
    struct Case
    {
        bool bipolar;
        float position;
        bool leftLit, rightLit;
    };
    // The probes sit at 9 and 3 o'clock, which are 1/6 and 5/6 of the travel. A unipolar 0.5
    // covers 0 to 1/2 and so lights only the left one; a bipolar 1.0 covers 1/2 to 1 and lights
    // only the right one. A bipolar 0.5 has an arc of no length.
    const Case cases[] {
        { true, 0.5f, false, false }, { true, 1.0f, false, true }, { true, 0.0f, true, false },
        { false, 0.5f, true, false }, { false, 0.0f, false, false }, { false, 1.0f, true, true },
    };

    const float trackRadius = rotaryKnobGeometry (100, 100).trackRadius;
    const int left = juce::roundToInt (50.0f - trackRadius), right = juce::roundToInt (50.0f + trackRadius);
    // Matches the teal that renderKnob sets as the fill; another fill colour there would need
    // another rule here.
    const auto isLit = [] (juce::Colour pixel) { return pixel.getGreen() > 120 && pixel.getRed() < 120; };

    for (const auto& c : cases)
    {
        const auto image = renderKnob (lookAndFeel, 100, { 0, 0, 100, 100 }, c.position, c.bipolar);
        EXPECT_EQ (isLit (image.getPixelAt (left, 50)), c.leftLit) << "bipolar " << c.bipolar << " at " << c.position;
        EXPECT_EQ (isLit (image.getPixelAt (right, 50)), c.rightLit) << "bipolar " << c.bipolar << " at " << c.position;
    }
}

// A disabled combo box draws its arrow at 0.4 instead of 0.9 alpha, a disabled
// text button its text at half alpha: their contrast against the face shrinks alike.
TEST (MerrowLookAndFeel, DisabledWidgetsAreDimmed)
{
    MerrowLookAndFeel lookAndFeel;
    // Blending moves a pixel from the face colour towards the mark's colour in proportion to
    // alpha. Subtracting the face's red therefore leaves a value proportional to alpha, and the
    // ratio of two contrasts is the ratio of the alphas.
    const auto contrast = [] (juce::Component& c, juce::Rectangle<int> mark, juce::Point<int> face)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        return (float) (maxRed (image, mark) - image.getPixelAt (face.x, face.y).getRed());
    };

    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setBounds (0, 0, 120, 24);
    const auto arrowArea = juce::Rectangle<int> (120 - 18, 8, 11, 9);
    // Four pixels left of the arrow area, so it reads the plain face at the arrow's height.
    const juce::Point<int> boxFace (120 - 22, 12);
    const float enabledArrow = contrast (box, arrowArea, boxFace);
    box.setEnabled (false);
    const float disabledArrow = contrast (box, arrowArea, boxFace);
    // Components do not own their look-and-feel, so the link is cut while both objects still
    // exist.
    box.setLookAndFeel (nullptr);

    juce::TextButton button ("MMMM");
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 80, 24);
    const auto textArea = juce::Rectangle<int> (10, 5, 60, 14);
    const juce::Point<int> buttonFace (6, 12);
    const float enabledText = contrast (button, textArea, buttonFace);
    button.setEnabled (false);
    const float disabledText = contrast (button, textArea, buttonFace);
    button.setLookAndFeel (nullptr);

    // A large enabled contrast is required before dividing by it. This rules out a zero divisor
    // and keeps rounding small: one colour step in 80 shifts the ratio by about 0.013, well inside
    // the 0.08 tolerance.
    ASSERT_GT (enabledArrow, 80.0f);
    EXPECT_NEAR (disabledArrow / enabledArrow, 0.4f / 0.9f, 0.08f);
    ASSERT_GT (enabledText, 120.0f);
    EXPECT_NEAR (disabledText / enabledText, 0.5f, 0.08f);
}

} // namespace merw
