#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace merw
{

// A display screen's background and glass (drawScreen, drawScreenGlass), drawn into
// images once per size and pixel scale: a repaint then copies and blends images
// instead of filling the screen's gradients again. The glass's faint sheen goes
// under the content (into the background, or drawn by the owner with drawSheen):
// blended over the content it would cost a third of the screen's pixels on every
// repaint and look the same. Message thread only.
class ScreenCache
{
public:
    // The screen is the component's bounds inset by the margins, with corner radius.
    // behind fills the bounds under the screen first (a diagonal gradient from the
    // top-left to the bottom-right colour, to match a shaded panel); transparent
    // leaves what is outside the screen's rounded rectangle unpainted.
    ScreenCache (float marginX, float marginY, float radius, juce::Colour behind);
    ScreenCache (float marginX, float marginY, float radius, juce::Colour behindTopLeft, juce::Colour behindBottomRight);

    void drawBackground (juce::Graphics& g, int width, int height);
    // The glass's edges: inner shadows and bezel, over the content.
    void drawGlass (juce::Graphics& g, int width, int height);
    // The sheen, for an owner that draws part of its content into its own cached
    // image (set sheenInBackground to false then).
    void drawSheen (juce::Graphics& g, int width, int height);

    bool sheenInBackground = true;

    // Optional: what stays the same for a given size (grids, titles, legends), drawn
    // over the screen into the cached background, in component coordinates.
    std::function<void (juce::Graphics&)> drawStatic;

    // A piece of a mostly clear image that shows something, and where it sits in
    // image pixels.
    struct Piece
    {
        juce::Rectangle<int> area;
        juce::Image image;
    };
    // The runs of tiles of image that show something, each with its pixels: blending
    // only these skips the clear parts of an overlay.
    static std::vector<Piece> piecesOf (const juce::Image& image);
    // Blends the pieces under the clip; the image had pixelScale pixels per unit.
    static void drawPieces (juce::Graphics& g, const std::vector<Piece>& pieces, float pixelScale);

private:
    void refresh (juce::Graphics& g, int width, int height);
    void drawImage (juce::Graphics& g, const juce::Image& image, juce::Point<int> pixelOffset) const;

    float marginX, marginY, radius;
    juce::Colour behindTopLeft, behindBottomRight;
    juce::Image background;
    std::vector<Piece> glassPieces, sheenPieces;
    float cachedScale = 0.0f;
    int cachedWidth = 0, cachedHeight = 0;
};

} // namespace merw
