#pragma once

// The row of tiles across the top of the editor: the whole signal chain in
// processing order, each stage with its on/off LED and a live value. A click on a
// tile asks the owner to show that stage, a click on its LED switches the stage,
// and the seven correction tiles can be dragged sideways to reorder the chain.
// Message thread only.

#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <atomic>
#include <vector>

namespace merw
{

struct ChainTile
{
    juce::String key;      // "input", "tune", "harm", "m0".."m6", "doubler", "mod", "delay", "reverb", "output"
    juce::String label;    // text on the tile
    juce::String enableId; // boolean parameter that switches the stage; empty for input and output
    juce::Colour colour;   // accent
    int page = 0;          // main panel page: 0 correction, 1 tune and voices, 2 effects
    StageId stage = -1;    // StageId of a correction tile, -1 for all others
    juce::Rectangle<float> bounds;
    const std::atomic<float>* enable = nullptr; // enableId's value, looked up once
};

class ChainStrip : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    explicit ChainStrip (MerrowProcessor& processor);

    // A tile was clicked (not dragged, not on its LED): the page that shows it, and the tile.
    std::function<void (int page, const ChainTile& tile)> onTileClicked;
    // The user dropped a correction tile at a new place; the processor already has the new order.
    std::function<void()> onOrderChanged;

    // Called on every editor tick: takes over an order changed elsewhere (host, preset)
    // unless a tile is pressed, and repaints when a shown value or switch moved.
    void pollOrder();

    const std::vector<ChainTile>& getTiles() const { return tiles; }
    const ChainOrder& getOrder() const { return order; }

    // Whether a tile's stage runs: tiles without a switch always, the gate also for breath control alone.
    bool isTileOn (const ChainTile& tile) const;
    // The live value shown on a tile while it is on (meters and parameters read now).
    juce::String valueText (const ChainTile& tile) const;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void rebuildTiles();
    void layoutTiles();
    int tileAt (juce::Point<float> point) const;
    int firstCorrectionTile() const;
    int lastCorrectionTile() const;
    static float rawValue (const std::atomic<float>* value, float fallback) { return value != nullptr ? value->load() : fallback; }
    void toggleParameter (const juce::String& id);
    void paintArrows (juce::Graphics& g) const;
    void paintTile (juce::Graphics& g, int index) const;
    // Where a tile at x, y of this size shows its value.
    static juce::Rectangle<float> valueArea (float x, float y, float width, float height);
    void paintDropMarker (juce::Graphics& g) const;

    MerrowProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    // The values the tiles show, looked up once: a tick reads them all.
    const std::atomic<float>* breath;
    const std::atomic<float>* inGain;
    const std::atomic<float>* tuneKey;
    const std::atomic<float>* tuneScale;
    const std::atomic<float>* sculptStyle;
    const juce::AudioParameterChoice* sculptStyleChoice;
    std::vector<ChainTile> tiles;
    ChainOrder order;
    int dragIndex = -1;
    std::vector<juce::String> shownStates; // per tile, the value and switch last painted
    int dropIndex = -1;
    int hoverIndex = -1;
    int lastMouseX = 0;
    float grabOffset = 0.0f;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChainStrip)
};

} // namespace merw
