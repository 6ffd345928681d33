/*
 * Shows the signal chain as a row of tiles with live values and switches, and lets the user click
 * a tile or drag the correction stages into a new order. The strip keeps its own copy of the chain
 * order: rebuildTiles turns that copy into tiles, layoutTiles places them, and the mouse and paint
 * methods address them by index. Those indices hold only until the next rebuild. pollOrder needs
 * repeated calls, since it brings in order changes made elsewhere and repaints tiles whose text or
 * switch has moved. A finished drag goes the other way, from the local order to the processor and
 * then into new tiles.
 */
#include "editor/ChainStrip.h"

#include "editor/MerrowLookAndFeel.h"
#include "pitch/Scales.h"

#include <algorithm>
#include <cmath>

namespace merw
{
namespace
{
constexpr float gapWidth = 12.0f;   // between tiles; holds the arrows
constexpr int dragThreshold = 5;    // horizontal units before a press becomes a drag
constexpr float dropSlack = 6.0f;   // a tile's drop span reaches this far into each gap

// "-3.2 dB" for 3.2 dB of reduction; "0.0 dB" below 0.05 dB.
juce::String reductionText (float reductionDb)
{
    return juce::String (reductionDb > 0.05f ? "-" : "") + juce::String (std::abs (reductionDb), 1) + " dB";
}

// Stage 2 gives "m2". The digits keep these keys apart from the fixed ones, so valueText can pick
// out "input", "output" and "tune" by key and the correction stages by number.
juce::String stageKey (StageId stage) { return "m" + juce::String (stage); }
} // namespace

// The raw value pointers are looked up once here, so polling and painting need no search by
// parameter ID. The cast yields null if sculptStyle is not a choice parameter, which valueText
// checks. The order must be read before rebuildTiles runs, because the tiles are built from it.
ChainStrip::ChainStrip (MerrowProcessor& p)
    : processor (p), parameters (p.parameters),
      breath (p.parameters.getRawParameterValue ("breath")),
      inGain (p.parameters.getRawParameterValue ("inGain")),
      tuneKey (p.parameters.getRawParameterValue ("tuneKey")),
      tuneScale (p.parameters.getRawParameterValue ("tuneScale")),
      sculptStyle (p.parameters.getRawParameterValue ("sculptStyle")),
      sculptStyleChoice (dynamic_cast<const juce::AudioParameterChoice*> (p.parameters.getParameter ("sculptStyle"))),
      order (p.getChainOrder())
{
    rebuildTiles();
    setTooltip ("Click a stage to edit it, click its dot to switch it on/off, "
                "drag the correction stages to change their order");
}

// Replaces every tile, so tile references and indices held across this call no longer refer to the
// same things. Fixed tiles carry stage -1, which is how the rest of the strip tells them from
// movable ones.
void ChainStrip::rebuildTiles()
{
    tiles.clear();
    const auto add = [this] (const char* key, const char* label, const char* enableId, juce::Colour colour,
                             int page, StageId stage)
    { tiles.push_back ({ key, label, enableId, colour, page, stage, {} }); };

    add ("input", "INPUT", "", Palette::textDim, 0, -1);
    add ("tune", "TUNE", "tuneOn", Palette::teal, 1, -1);
    add ("harm", "VOICES", "harmOn", Palette::violet, 1, -1);
    // The stages go in as one unbroken run in chain order. Drag handling relies on this: a tile
    // index minus the index of the first correction tile is a position in order.
    for (const auto stage : order)
        tiles.push_back ({ stageKey (stage), stageName (stage), stageSwitchId (stage), stageColour (stage), 0, stage, {} });
    add ("doubler", "DOUBLE", "dblOn", Palette::violet, 2, -1);
    add ("mod", "MOD", "modOn", Palette::blue, 2, -1);
    add ("delay", "DELAY", "dlyOn", Palette::yellow, 2, -1);
    add ("reverb", "REVERB", "revOn", Palette::teal, 2, -1);
    add ("output", "OUTPUT", "", Palette::textDim, 0, -1);
    // Tiles without a switch ID get a null pointer; isTileOn tests the ID before it reads the
    // pointer.
    for (auto& tile : tiles)
        tile.enable = tile.enableId.isEmpty() ? nullptr : parameters.getRawParameterValue (tile.enableId);
    layoutTiles();
}

// Shares the width left after the gaps equally. For example, 13 tiles in 1054 units lose 144 to 12
// gaps and get 70 each, so the second starts at 82. The division is sound because the fixed tiles
// are always present.
void ChainStrip::layoutTiles()
{
    const auto n = (float) tiles.size();
    const auto height = (float) getHeight();
    // Never negative, so a strip too narrow for its gaps still hit-tests and paints sanely.
    const auto tileWidth = std::max (((float) getWidth() - gapWidth * (n - 1.0f)) / n, 0.0f);
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i].bounds = { (float) i * (tileWidth + gapWidth), 0.0f, tileWidth, height };
}

void ChainStrip::resized() { layoutTiles(); }

void ChainStrip::pollOrder()
{
    const auto current = processor.getChainOrder();
    bool changed = false;
    // A new order waits while a tile is pressed or dragged, since a rebuild would make dragIndex
    // point at another stage. The first call after the release picks it up.
    if (current != order && dragIndex < 0)
    {
        order = current;
        rebuildTiles();
        changed = true;
    }

    // Painting the strip costs far more than reading its values: repaint only the
    // tiles whose value or switch moved (a moving meter changes one or two of them).
    if (changed || shownStates.size() != tiles.size())
    {
        // Empty entries match no state, so the loop below refills them all. This also covers the
        // first call, when the sizes differ.
        shownStates.assign (tiles.size(), {});
        repaint();
    }
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        // The text and the switch share one string, such as "-3.2 dB|1", so one comparison finds
        // either change and the last character alone tells whether the switch moved.
        auto state = valueText (tiles[i]) + (isTileOn (tiles[i]) ? "|1" : "|0");
        if (state != shownStates[i])
        {
            // A moving value changes only the text in the tile's value window; a
            // switch changes the whole tile (LED, label, underline), with room for
            // its shadow and glow.
            const bool switched = shownStates[i].getLastCharacter() != state.getLastCharacter();
            const auto& b = tiles[i].bounds;
            repaint (switched ? b.expanded (4.0f).getSmallestIntegerContainer()
                              : valueArea (b.getX(), b.getY(), b.getWidth(), b.getHeight()).expanded (1.0f)
                                    .getSmallestIntegerContainer());
            shownStates[i] = std::move (state);
        }
    }
}

// Used for both repainting and drawing the value, so the two must stay in step. A 70 by 60 tile at
// the origin gives a box at 6, 22 that measures 58 by 32.
juce::Rectangle<float> ChainStrip::valueArea (float x, float y, float width, float height)
{
    return { x + 6.0f, y + 22.0f, std::max (width - 12.0f, 0.0f), std::max (height - 28.0f, 0.0f) };
}

bool ChainStrip::isTileOn (const ChainTile& tile) const
{
    if (tile.enableId.isEmpty())
        return true;
    // The gate stage also runs for breath control alone, with its switch off.
    if (tile.stage == stageGate && rawValue (breath, 0.0f) < -0.1f)
        return true;
    return rawValue (tile.enable, 0.0f) > 0.5f;
}

// Tiles that match no case return an empty string, so pollOrder repaints them only when their
// switch changes.
juce::String ChainStrip::valueText (const ChainTile& tile) const
{
    const auto& meters = processor.meterBlock;
    if (tile.key == "input")
        return juce::String (rawValue (inGain, 0.0f), 1) + " dB";
    if (tile.key == "output")
        return "LIM " + reductionText (meters.limiterReduction.load());
    if (tile.key == "tune")
        return juce::String (keyName (juce::roundToInt (rawValue (tuneKey, 0.0f)))) + " "
               + shortScaleName (juce::roundToInt (rawValue (tuneScale, 0.0f)));

    switch (tile.stage)
    {
        case stageGate:
            return meters.breathActive.load() ? juce::String ("BREATH") : reductionText (meters.gateReduction.load());
        case stageLevel:
        {
            const auto gainDb = meters.levelGain.load();
            // Only the plus sign is added by hand, as the number brings its own minus: 2.34 gives
            // "+2.3 dB".
            return juce::String (gainDb >= 0.0f ? "+" : "") + juce::String (gainDb, 1) + " dB";
        }
        case stageDeEsser:
            return reductionText (meters.deessReduction.load());
        case stageSculpt:
            if (sculptStyleChoice != nullptr)
                return sculptStyleChoice->choices[juce::jlimit (0, sculptStyleChoice->choices.size() - 1,
                                                                juce::roundToInt (rawValue (sculptStyle, 0.0f)))];
            return {};
        case stageCompressor:
            return reductionText (meters.compReduction.load());
        default:
            return {};
    }
}

// Returns -1 in the gaps between tiles as well as outside the strip.
int ChainStrip::tileAt (juce::Point<float> point) const
{
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].bounds.contains (point))
            return (int) i;
    return -1;
}

int ChainStrip::firstCorrectionTile() const
{
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].stage >= 0)
            return (int) i;
    return -1;
}

int ChainStrip::lastCorrectionTile() const
{
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // ends the loop without wrapping into it.
    for (size_t i = tiles.size(); i-- > 0;)
        if (tiles[i].stage >= 0)
            return (int) i;
    return -1;
}

// The begin and end calls let the host record the switch as one complete edit. Values here are
// normalised, so anything above 0.5 counts as on and goes to 0. An unknown ID does nothing.
void ChainStrip::toggleParameter (const juce::String& id)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
    parameter->endChangeGesture();
}

// Works only when the pointer enters another tile or a gap, so moving within one tile costs no
// repaint. Gaps get the pointing hand too.
void ChainStrip::mouseMove (const juce::MouseEvent& e)
{
    const auto index = tileAt (e.position);
    if (index == hoverIndex)
        return;
    hoverIndex = index;
    const bool overCorrection = index >= 0 && tiles[(size_t) index].stage >= 0;
    setMouseCursor (overCorrection ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
}

void ChainStrip::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex < 0)
        return;
    hoverIndex = -1;
    repaint();
}

void ChainStrip::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before the early returns, so a press in a gap or on an LED leaves no tile selected
    // and the drag and release that follow do nothing.
    dragIndex = -1;
    dragging = false;
    const auto index = tileAt (e.position);
    if (index < 0)
        return;

    const auto& tile = tiles[(size_t) index];
    const auto local = e.position - tile.bounds.getPosition();
    // The LED is drawn from 8 to 17 across and 9 to 18 down. The clickable zone adds 5 units on
    // every side, which makes a 9-unit light a 19-unit target.
    const bool onLed = local.x >= 3.0f && local.x < 22.0f && local.y >= 4.0f && local.y < 23.0f;
    if (tile.enableId.isNotEmpty() && onLed)
    {
        // The gate's LED switches gateOn only; breath control keeps its own setting.
        toggleParameter (tile.enableId);
        return;
    }

    // Set for fixed tiles as well, because mouseUp uses it to report a plain click.
    dragIndex = index;
    // Keeps the grabbed point under the pointer: a press at 300 on a tile starting at 280 stores
    // 20, which paintTile subtracts from the mouse position.
    grabOffset = (float) e.x - tile.bounds.getX();
    lastMouseX = e.x;
}

void ChainStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Fixed tiles never start a drag, so a press on one still counts as a click however far the
    // pointer moves.
    if (dragIndex < 0 || tiles[(size_t) dragIndex].stage < 0)
        return;
    // A shift of 4 units is still a click and 5 starts a drag. Once started, the drag goes on even
    // if the pointer returns to where it began.
    if (! dragging && std::abs (e.getDistanceFromDragStartX()) < dragThreshold)
        return;

    dragging = true;
    lastMouseX = e.x;
    const auto mouseX = (float) e.x;
    const auto first = firstCorrectionTile(), last = lastCorrectionTile();
    dropIndex = -1;
    // The slack is half a gap, so neighbouring spans meet in the middle. With tiles ending at 70
    // and starting at 82 they meet at 76, where the later tile wins.
    for (int i = first; i <= last; ++i)
    {
        const auto& b = tiles[(size_t) i].bounds;
        if (mouseX >= b.getX() - dropSlack && mouseX <= b.getRight() + dropSlack)
            dropIndex = i;
    }
    // Beyond either end of the correction tiles, the drop goes to the nearest end, so a stage
    // cannot land among the fixed tiles.
    if (dropIndex < 0)
        dropIndex = mouseX < tiles[(size_t) first].bounds.getX() ? first : last;
    repaint();
}

void ChainStrip::mouseUp (const juce::MouseEvent&)
{
    if (dragIndex >= 0 && dragging)
    {
        // Dropping a tile on its own place changes nothing, and it does not count as a click
        // either.
        if (dropIndex >= 0 && dropIndex != dragIndex)
        {
            // Move one entry, so the result is always a permutation of the old order.
            const auto first = firstCorrectionTile();
            // With the first correction tile at index 3 and order A B C D E, dragging tile 4 to 6
            // rotates B C D into C D B and gives A C D B E. Dragging 6 to 4 instead gives A D B C
            // E.
            const auto from = order.begin() + (dragIndex - first);
            const auto to = order.begin() + (dropIndex - first);
            if (from < to)
                std::rotate (from, from + 1, to + 1);
            else
                std::rotate (to, from, from + 1);
            // The processor and the tiles both have the new order before the callback runs.
            processor.setChainOrder (order);
            rebuildTiles();
            if (onOrderChanged)
                onOrderChanged();
        }
    }
    else if (dragIndex >= 0)
    {
        const auto tile = tiles[(size_t) dragIndex]; // a copy: the callback may change the strip
        if (onTileClicked)
            onTileClicked (tile.page, tile);
    }

    dragIndex = -1;
    dropIndex = -1;
    dragging = false;
    repaint();
}

void ChainStrip::paint (juce::Graphics& g)
{
    paintArrows (g);

    const auto first = firstCorrectionTile(), last = lastCorrectionTile();
    if (first >= 0)
    {
        // The line lies in the strip's last unit, just below the tile frames, and spans the
        // movable tiles only.
        const auto left = tiles[(size_t) first].bounds.getX();
        g.setColour (Palette::outline);
        g.fillRect (juce::Rectangle<float> (left, (float) getHeight() - 1.0f,
                                            tiles[(size_t) last].bounds.getRight() - left, 1.0f));
    }

    // The dragged tile goes last, so it floats above its neighbours.
    const int floating = dragging ? dragIndex : -1;
    for (int i = 0; i < (int) tiles.size(); ++i)
        if (i != floating)
            paintTile (g, i);
    if (floating >= 0)
        paintTile (g, floating);

    paintDropMarker (g);
}

void ChainStrip::paintArrows (juce::Graphics& g) const
{
    // The cast selects the 0 to 255 overload of withAlpha; 153 is 60 percent opacity.
    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 153));
    for (size_t i = 0; i + 1 < tiles.size(); ++i)
    {
        const auto& b = tiles[i].bounds;
        const auto m = b.getRight() + gapWidth * 0.5f;
        const auto cy = b.getCentreY();
        // The tested box must enclose the whole chevron including its stroke, or a partial repaint
        // could leave part of an arrow undrawn.
        if (! repaintsArea (g, juce::Rectangle<float> (m - 4.0f, cy - 5.0f, 7.0f, 10.0f).getSmallestIntegerContainer()))
            continue;
        juce::Path chevron;
        chevron.startNewSubPath (m - 3.0f, cy - 4.0f);
        chevron.lineTo (m + 1.5f, cy);
        chevron.lineTo (m - 3.0f, cy + 4.0f);
        g.strokePath (chevron, juce::PathStrokeType (1.4f));
    }
}

void ChainStrip::paintTile (juce::Graphics& g, int index) const
{
    const auto& tile = tiles[(size_t) index];
    const bool isDragged = dragging && index == dragIndex;
    // A dragged tile follows the pointer sideways only, while its stored bounds stay in the row.
    // Everything below must therefore use x and not tile.bounds.
    const auto x = isDragged ? (float) lastMouseX - grabOffset : tile.bounds.getX();
    const auto y = tile.bounds.getY();
    const auto tw = tile.bounds.getWidth();
    const auto h = tile.bounds.getHeight();
    const auto right = x + tw;
    const juce::Rectangle<float> frame (x + 0.5f, y + 1.5f, std::max (tw - 1.0f, 0.0f), std::max (h - 3.0f, 0.0f));
    // A tick repaints the tiles whose value moved; the others are skipped whole.
    if (! repaintsArea (g, juce::Rectangle<float> (x, y, tw, h).expanded (3.0f).getSmallestIntegerContainer()))
        return;
    const bool on = isTileOn (tile);

    drawRaisedPanel (g, frame, 4.0f);
    if (isDragged || index == hoverIndex)
    {
        g.setColour (juce::Colours::white.withAlpha (isDragged ? 0.08f : 0.04f));
        g.fillRoundedRectangle (frame, 4.0f);
    }
    if (on && tw > 16.0f)
    {
        g.setColour (tile.colour.withAlpha ((juce::uint8) 217));
        g.fillRect (juce::Rectangle<float> (x + 8.0f, y + h - 6.0f, tw - 16.0f, 2.0f));
    }

    // A 60-unit tile gets a well 28 high. At 40 units or less the result is no more than 8 and the
    // well is left out.
    const auto wellHeight = std::max (h - 23.0f, 0.0f) - 9.0f;
    if (wellHeight > 8.0f && tw > 16.0f)
        drawWell (g, { x + 8.0f, y + 23.0f, tw - 16.0f, wellHeight }, 2.0f);

    const bool hasLed = tile.enableId.isNotEmpty();
    if (hasLed)
        drawLed (g, { x + 8.0f, y + 9.0f, 9.0f, 9.0f }, tile.colour, on);

    // Labels are stamped: a moving value repaints the tile's lower part, which the
    // label's box reaches into.
    const auto labelFont = boldFont (11.0f, 0.06f);
    const auto labelColour = on ? Palette::accent : Palette::textDim;
    if (hasLed)
        drawStampedText (g, tile.label, labelFont, labelColour,
                         { x + 20.0f, y + 2.0f, std::max (right - (x + 20.0f), 0.0f), 26.0f }, juce::Justification::centredLeft, true);
    else
        drawStampedText (g, tile.label, labelFont, labelColour, { x + 6.0f, y + 2.0f, std::max (right - (x + 6.0f), 0.0f), 26.0f },
                         juce::Justification::centred, true);

    const auto value = valueArea (x, y, tw, h);
    g.setFont (plainFont (10.0f));
    // A tile that is off shows a fixed word instead of its reading, though pollOrder still
    // compares the hidden text.
    if (on)
    {
        // Values move with the meters: stamped glyphs instead of laying out and filling them.
        drawStampedGlyphs (g, valueText (tile), g.getCurrentFont(), tile.colour.withAlpha ((juce::uint8) 230), value,
                           juce::Justification::centred, true);
    }
    else
    {
        drawStampedText (g, "off", g.getCurrentFont(), Palette::textDim.withAlpha ((juce::uint8) 153), value,
                         juce::Justification::centred, true);
    }
}

void ChainStrip::paintDropMarker (juce::Graphics& g) const
{
    if (! dragging || dragIndex < 0 || dropIndex < 0)
        return;
    const auto& drop = tiles[(size_t) dropIndex].bounds;
    // The marker shows where the tile will land: past the target when moving right, before it when
    // moving left. For a target from 246 to 316 that is 322 or 240.
    const auto m = dragIndex < dropIndex ? drop.getRight() + gapWidth * 0.5f : drop.getX() - gapWidth * 0.5f;
    g.setColour (Palette::teal);
    g.fillRoundedRectangle ({ m - 1.5f, 2.0f, 3.0f, std::max ((float) getHeight() - 4.0f, 0.0f) }, 1.5f);
}

} // namespace merw
