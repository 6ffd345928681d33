#include "editor/MerrowEditor.h"

#include <cmath>

namespace merw
{
namespace
{
constexpr int tickMs = 16;
} // namespace

MerrowEditor::MerrowEditor (MerrowProcessor& processorIn)
    : juce::AudioProcessorEditor (processorIn),
      mainPanel (processorIn)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (mainPanel);
    // Every pixel is painted: the panel's opaque art and, around it, the margins.
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize (designWidth * 9 / 10, designHeight * 9 / 10);
    startTimer (tickMs);
}

MerrowEditor::~MerrowEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

juce::AffineTransform MerrowEditor::canvasTransform (int width, int height)
{
    // The smaller ratio keeps the whole canvas inside a window whose host ignored
    // the aspect ratio; the spare space is split on both sides.
    const float scale = juce::jmin ((float) width / (float) designWidth, (float) height / (float) designHeight);
    const float x = 0.5f * ((float) width - scale * (float) designWidth);
    const float y = 0.5f * ((float) height - scale * (float) designHeight);
    return juce::AffineTransform::scale (scale).translated (x, y);
}

void MerrowEditor::paint (juce::Graphics& g)
{
    // The main panel's art is opaque: only the margins a host's odd aspect ratio
    // leaves around it need filling (JUCE does not leave out a transformed child).
    const auto canvas = juce::Rectangle<float> ((float) designWidth, (float) designHeight)
                            .transformedBy (canvasTransform (getWidth(), getHeight()));
    const auto covered = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (canvas.getX()), (int) std::ceil (canvas.getY()),
                                                                   (int) std::floor (canvas.getRight()),
                                                                   (int) std::floor (canvas.getBottom()));
    g.excludeClipRegion (covered);
    if (! g.isClipEmpty())
        g.fillAll (Palette::background);
}

void MerrowEditor::resized()
{
    mainPanel.setBounds (0, 0, designWidth, designHeight);
    mainPanel.setTransform (canvasTransform (getWidth(), getHeight()));
}

void MerrowEditor::timerCallback()
{
    mainPanel.refresh();
}

} // namespace merw
