// The editor window: size limits, scaling of the design canvas, a layout that
// neither overlaps nor cuts at any size, the live-pitch flag, and opening and
// closing it while the audio thread runs.

#include "EditorTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace merw::test
{
namespace
{

// Opens the editor and hands it to the caller, who must destroy it before the processor; declaring
// it after the processor does that. The processor returns the same editor again while one is open,
// so a second call during its life would give it two owners. A wrong type is recorded as a failure
// and yields null.
std::unique_ptr<MerrowEditor> makeEditor (MerrowProcessor& processor)
{
    auto* editor = dynamic_cast<MerrowEditor*> (processor.createEditorIfNeeded());
    EXPECT_NE (editor, nullptr);
    return std::unique_ptr<MerrowEditor> (editor);
}

// Names a component for failure messages: its real class, its title, label or button text where it
// has one, and its bounds within the parent.
std::string describe (const juce::Component& c)
{
    auto text = std::string (typeid (c).name());
    if (auto* s = dynamic_cast<const Section*> (&c))
        text += " '" + s->getTitle().toStdString() + "'";
    if (auto* k = dynamic_cast<const Knob*> (&c))
        text += " '" + k->getLabel().toStdString() + "'";
    if (auto* b = dynamic_cast<const juce::Button*> (&c))
        text += " '" + b->getButtonText().toStdString() + "'";
    return text + " " + c.getBounds().toString().toStdString();
}

// Every visible component lies inside its parent, and no two visible siblings overlap.
void expectNothingOverlapsOrIsCut (juce::Component& parent)
{
    // Hidden children are left out together with all they contain, so the pages that are not
    // showing cannot clash with the one that is.
    std::vector<juce::Component*> visible;
    for (auto* child : parent.getChildren())
        if (child->isVisible())
            visible.push_back (child);
    for (size_t i = 0; i < visible.size(); ++i)
    {
        EXPECT_TRUE (parent.getLocalBounds().contains (visible[i]->getBounds()))
            << describe (*visible[i]) << " is cut by " << describe (parent);
        // Starts after i, so each pair is compared once. Edges that merely touch do not count as
        // overlapping.
        for (size_t j = i + 1; j < visible.size(); ++j)
            EXPECT_FALSE (visible[i]->getBounds().intersects (visible[j]->getBounds()))
                << describe (*visible[i]) << " overlaps " << describe (*visible[j]);
        // Goes down one level, where the child's own area becomes the limit.
        expectNothingOverlapsOrIsCut (*visible[i]);
    }
}

} // namespace

TEST (MerrowEditor, OpensAtNinetyPercentWithLimitsAndAspect)
{
    MerrowProcessor processor;
    auto editor = makeEditor (processor);
    // 90 percent of the 1440 x 780 canvas: 1296 x 702.
    EXPECT_EQ (editor->getWidth(), 1296);
    EXPECT_EQ (editor->getHeight(), 702);
    EXPECT_TRUE (editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are half and twice the canvas, 720 x 390 and 2880 x 1560, so they keep the same
    // aspect ratio.
    EXPECT_EQ (constrainer->getMinimumWidth(), 720);
    EXPECT_EQ (constrainer->getMinimumHeight(), 390);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2880);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1560);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1440.0 / 780.0);
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 16);
    // Compared by address: the panel must use the editor's own look-and-feel object, not merely
    // one of the same kind.
    EXPECT_EQ (&editor->getMainPanel().getLookAndFeel(), &editor->getLookAndFeel());
    EXPECT_NE (dynamic_cast<MerrowLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
}

// The whole canvas stays inside the window, scaled by the smaller ratio and centred,
// also when a host ignores the aspect ratio.
TEST (MerrowEditor, ScalesTheCanvasToFitAndCentres)
{
    MerrowProcessor processor;
    auto editor = makeEditor (processor);
    struct Case
    {
        int width, height;
        float scale, x, y;
    };
    // 1440 x 1000 has scale 1 and 220 spare pixels in height, so y is 110. 2000 x 780 has 560
    // spare in width, so x is 280. At 800 x 1200 the width decides: the scale is 0.5556, the
    // canvas is 433.3 high and y is 383.3.
    for (const auto& c : { Case { 1296, 702, 0.9f, 0, 0 }, Case { 720, 390, 0.5f, 0, 0 }, Case { 2880, 1560, 2.0f, 0, 0 },
                           Case { 1440, 1000, 1.0f, 0, 110 }, Case { 2000, 780, 1.0f, 280, 0 }, Case { 800, 1200, 800.0f / 1440.0f, 0, 600.0f - 390.0f * 800.0f / 1440.0f } })
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        editor->setSize (c.width, c.height);
        auto& panel = editor->getMainPanel();
        // The panel keeps its design size at each window size. The transform alone does the
        // scaling, so child positions can stay in canvas units.
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 1440, 780));
        const auto t = panel.getTransform();
        EXPECT_NEAR (t.mat00, c.scale, 1.0e-6f);
        EXPECT_NEAR (t.mat11, c.scale, 1.0e-6f);
        EXPECT_NEAR (t.mat02, c.x, 1.0e-3f);
        EXPECT_NEAR (t.mat12, c.y, 1.0e-3f);
        // Maps the canvas corners into the window. The small allowance covers float rounding at
        // the edges.
        const auto shown = panel.getLocalBounds().toFloat().transformedBy (t);
        EXPECT_GE (shown.getX(), -1.0e-3f);
        EXPECT_GE (shown.getY(), -1.0e-3f);
        EXPECT_LE (shown.getRight(), (float) c.width + 1.0e-3f);
        EXPECT_LE (shown.getBottom(), (float) c.height + 1.0e-3f);
    }
}

TEST (MerrowEditor, NothingOverlapsOrIsCutAtAnySize)
{
    MerrowProcessor processor;
    auto editor = makeEditor (processor);
    auto& panel = editor->getMainPanel();
    // All three sizes have the canvas's aspect ratio, so the scaled panel must fill the window
    // without margins.
    for (const auto& [width, height] : { std::pair { 720, 390 }, { 1296, 702 }, { 2880, 1560 } })
        for (int page = 0; page < 3; ++page)
        {
            SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height) + ", page " + std::to_string (page));
            editor->setSize (width, height);
            panel.showPage (page);
            const auto area = panel.getBoundsInParent();
            EXPECT_EQ (area, juce::Rectangle<int> (0, 0, width, height));
            // Compares bounds before the panel's transform, thus in canvas units.
            expectNothingOverlapsOrIsCut (panel);
        }
}

TEST (MerrowEditor, ScreenshotsAtEachSizeAreDrawn)
{
    MerrowProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto editor = makeEditor (processor);
    for (const auto& [width, height] : { std::pair { 720, 390 }, { 2880, 1560 } })
    {
        editor->setSize (width, height);
        // Runs one tick by hand, so the picture shows the processor's current state without
        // waiting for the timer.
        editor->getMainPanel().refresh();
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (image.getWidth(), width);
        ASSERT_EQ (image.getHeight(), height);
        // The header band is the panel colour, the page area darker; the title is lit.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        // Turns canvas positions into image pixels: 0.5 at 720 wide and 2 at 2880. The point (20,
        // 20) is read at (10, 10) and at (40, 40).
        const float s = (float) width / 1440.0f;
        EXPECT_GT (pixels.getPixelColour ((int) (20 * s), (int) (20 * s)).getBrightness(), 0.0f);
        int bright = 0;
        // Scans one row through the title, canvas x 76 to 170 at y 23. A few bright pixels are
        // enough, as thin letters at half size leave little full brightness.
        for (int x = (int) (76 * s); x < (int) (170 * s); ++x)
            bright += pixels.getPixelColour (x, (int) (23 * s)).getBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT (bright, 3) << "no title text at " << width;
    }
}

// The window is opaque, so the peer paints it over its back buffer without clearing
// it first: every pixel must be painted, the margins of a host's odd aspect ratio and
// the fractional edges of a scaled canvas too.
TEST (MerrowEditor, OpaqueWindowPaintsEveryPixel)
{
    MerrowProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto editor = makeEditor (processor);
    EXPECT_TRUE (editor->isOpaque());
    // Besides the opening size, these give fractional scales and spare margins at the sides or
    // above and below. The factor 1.25 stands for a display with its own scaling.
    for (const auto& [width, height] : { std::pair { 1296, 702 }, { 721, 391 }, { 1441, 1000 }, { 2001, 781 }, { 803, 1201 } })
        for (const float scale : { 1.0f, 1.25f })
        {
            SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height) + " at " + std::to_string (scale));
            editor->setSize (width, height);
            editor->getMainPanel().refresh();
            // Painted over a fully transparent picture (a snapshot of an opaque
            // component would have no alpha to check).
            juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale), true);
            {
                // The inner block ends the drawing before the pixels are read.
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                editor->paintEntireComponent (g, true);
            }
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            int unpainted = 0;
            // Counts pixels that are partly covered as well as untouched ones: an alpha of 254
            // already shows what lies behind.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    unpainted += pixels.getPixelColour (x, y).getAlpha() < 255 ? 1 : 0;
            EXPECT_EQ (unpainted, 0);
        }
}

// The engine tracks pitch for the editor only while the pitch display is on screen.
TEST (MerrowEditor, LivePitchFlagFollowsTheWindow)
{
    MerrowProcessor processor;
    EXPECT_FALSE (processor.livePitchShown.load());
    auto editor = makeEditor (processor);
    editor->getMainPanel().refresh();
    EXPECT_FALSE (processor.livePitchShown.load()) << "not on screen yet";

    editor->setVisible (true);
    // A component counts as showing when it is visible and has a window on the desktop, so both
    // calls are needed.
    editor->addToDesktop (0);
    ASSERT_TRUE (editor->isShowing()) << "the editor tests need a display (Xvfb)";
    editor->getMainPanel().refresh();
    EXPECT_TRUE (processor.livePitchShown.load());

    editor->setVisible (false);
    // The flag is renewed on the tick, so hiding the window is noticed at the next refresh.
    editor->getMainPanel().refresh();
    EXPECT_FALSE (processor.livePitchShown.load());

    editor->setVisible (true);
    editor->getMainPanel().refresh();
    EXPECT_TRUE (processor.livePitchShown.load());
    editor.reset();
    // No tick can run after the editor is gone, so its destruction has to clear the flag.
    // Otherwise the engine would go on tracking for nobody.
    EXPECT_FALSE (processor.livePitchShown.load());
}

// Closing the editor with the save dialog open: the dialog goes with it and its
// late callback touches nothing.
TEST (MerrowEditor, ClosingWithTheSaveDialogOpen)
{
    MerrowProcessor processor;
    const auto folder = juce::File::createTempFile ("merrow-editor-close");
    ASSERT_TRUE (folder.createDirectory());
    processor.setPresetFolderOverride (folder);
    {
        auto editor = makeEditor (processor);
        editor->getMainPanel().getSaveButton().onClick();
        auto* dialog = editor->getMainPanel().getSaveDialog();
        ASSERT_NE (dialog, nullptr);
        dialog->getTextEditor ("name")->setText ("Late");
        // The result is queued but not yet delivered when the editor is destroyed at the end of
        // this block. The pump that follows gives the late callback its chance to run.
        dialog->exitModalState (1);
    }
    pumpMessages();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // The name was confirmed, but the panel that would have saved it was already gone, so no file
    // may appear.
    EXPECT_FALSE (folder.getChildFile ("Late.merw").exists());

    {
        auto editor = makeEditor (processor);
        editor->getMainPanel().getSaveButton().onClick();
        // The second round leaves the dialog open without any result, so closing the editor alone
        // must take it away.
        ASSERT_NE (editor->getMainPanel().getSaveDialog(), nullptr);
    }
    pumpMessages();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    folder.deleteRecursively();
}

// Run under AddressSanitizer and ThreadSanitizer: the editor opens and closes while
// the audio thread processes and publishes pitch frames, meters and samples.
TEST (MerrowEditor, OpenAndClose100TimesWhileAudioRuns)
{
    MerrowProcessor processor;
    const auto folder = juce::File::createTempFile ("merrow-editor-open-close");
    processor.setPresetFolderOverride (folder);
    processor.prepareToPlay (48000.0, 256);
    processor.parameters.getParameter ("tuneOn")->setValueNotifyingHost (1.0f);

    // Both are shared between the two threads: one tells the audio loop to end, the other shows
    // that it ran at all.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stop.load())
        {
            // Refills the block each time, as processing overwrites it in place. The phase carries
            // on from block to block, so the 220 Hz tone has no jumps.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = 0.3f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            {
                // Holds the callback lock as a host does, for one block at a time, so that the
                // message thread can get it in between.
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            ++blocks;
        }
    });

    for (int i = 0; i < 100; ++i)
    {
        auto editor = makeEditor (processor);
        // Ten of the 100 editors get a real window; the others tick without one, which covers both
        // paths.
        if (i % 10 == 0)
        {
            editor->setVisible (true);
            editor->addToDesktop (0);
        }
        // Calls the timer's callback directly, so each editor gets at least three ticks however
        // short its life.
        for (int t = 0; t < 3; ++t)
            editor->timerCallback();
        // Four rounds, 0, 25, 50 and 75, also paint the editor while audio runs, at half size to
        // save time.
        if (i % 25 == 0)
            (void) editor->createComponentSnapshot (editor->getLocalBounds(), true, 0.5f);
        // Delivers pending messages while the editor still exists, before the end of the round
        // destroys it.
        pumpMessages();
    }
    stop = true;
    // The thread uses the processor, so it must have ended before resources are released.
    // Destroying a thread that has not been joined would also end the program.
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_FALSE (processor.livePitchShown.load());
    // Each editor must have signed off from the processor, or the next round would have been given
    // a pointer to a deleted one.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    processor.releaseResources();
    folder.deleteRecursively();
}

} // namespace merw::test
