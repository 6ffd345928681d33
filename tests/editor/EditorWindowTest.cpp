// What reaches the screen. The editor's tick repaints only what changed, and the
// window's peer paints those areas over its last picture without clearing them first
// (the editor is opaque): after many ticks, the window must show exactly what a full
// paint of the editor shows.

#include "EditorTestSupport.h"
#include "ScreenCapture.h"
#include "support/EditorWindowRig.h"

namespace merw::test
{

// At the canvas's own scale, where every component edge falls on a whole pixel: at
// other scales a pixel split between two opaque components is blended over what it
// showed before, so it depends on how often it was repainted and no single full
// paint is its reference.
TEST (EditorWindow, ScreenAfterTicksShowsWhatAFullPaintShows)
{
    // The design size, and a host's wider size, which leaves margins either side.
    for (const auto& [width, height] : { std::pair { 1440, 780 }, { 1600, 780 } })
    {
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        EditorWindowRig rig (width, height, 200);
        const int paintsBefore = rig.probe.paints;
        for (int i = 0; i < 150; ++i)
        {
            rig.publish();
            rig.editor->getMainPanel().refresh();
            rig.paint();
            rig.settle();
        }
        EXPECT_GE (rig.probe.paints - paintsBefore, 150) << "the window was not painted on every tick";

        const auto window = (unsigned long) (juce::pointer_sized_uint) rig.editor->getPeer()->getNativeHandle();
        const auto screen = captureWindow (window, width, height);
        ASSERT_EQ (screen.size(), (size_t) (width * height)) << "the window could not be read back";
        const auto fresh = rig.editor->createComponentSnapshot (rig.editor->getLocalBounds(), true, 1.0f);
        const juce::Image::BitmapData pixels (fresh, juce::Image::BitmapData::readOnly);
        int differing = 0;
        juce::Rectangle<int> where;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto shown = juce::Colour (0xff000000 | screen[(size_t) (y * width + x)]);
                const auto painted = pixels.getPixelColour (x, y);
                // The server's 24-bit picture may round a level differently.
                const int most = juce::jmax (std::abs (shown.getRed() - painted.getRed()), std::abs (shown.getGreen() - painted.getGreen()),
                                             std::abs (shown.getBlue() - painted.getBlue()));
                if (most > 2)
                    where = differing++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }
        EXPECT_EQ (differing, 0) << "stale pixels within " << where.toString();
    }
}

} // namespace merw::test
