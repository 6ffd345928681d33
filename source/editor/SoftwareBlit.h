#pragma once

// A fast path for copying pictures that are already in device pixels onto JUCE's
// software-rendered canvas (what a plug-in window paints into on Linux and what
// Image graphics use). JUCE draws every image through a mask the size of the image
// that it then cuts against each rectangle of the clip, line by line; a tick's clip
// is dozens of small areas, so that cut costs more than the pixels. This copies the
// pixels under each clip rectangle directly, with the same pixel arithmetic as JUCE.

#include <juce_graphics/juce_graphics.h>

namespace merw
{

// Draws image under transform, which must map it onto the device as a translation
// (to within JUCE's own tolerance); it lands on the nearest whole pixel, as a
// low-quality JUCE blit does. Returns false, having drawn nothing, when g is not the
// software renderer, its clip is not a list of rectangles, the transform scales, the
// pixel formats are not RGB or ARGB, or (unless atFullOpacity) the fill is not a
// colour: the caller then draws the image the usual way. Like JUCE, it draws at the
// opacity of the current colour, unless atFullOpacity.
bool blitImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform, bool atFullOpacity = false);

// The pixels of a width x height picture that blitImage would copy at full opacity
// under the same transform, in the picture's own coordinates (the parts under the clip); the whole
// picture where blitImage would leave the drawing to JUCE.
juce::RectangleList<int> pixelsBlitted (juce::Graphics& g, int width, int height, const juce::AffineTransform& transform);

} // namespace merw
