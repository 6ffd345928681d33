// ChainStrip: clicks, LED switches and drag-to-reorder driven by hand-made mouse
// events; the new order must reach the processor, its saved state and its audio.

#include "EditorTestSupport.h"
#include "editor/ChainStrip.h"
#include "editor/MerrowLookAndFeel.h"
#include "support/PluginHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using merw::ChainOrder;
using merw::ChainStrip;
using merw::ChainTile;
using merw::MerrowProcessor;
using merw::test::setRaw;

namespace
{
// At this width the layout comes out as 15 tiles of 83.2 with 14 gaps of 12, a step of 95.2 from
// one tile to the next. The drag offsets in the tests below are built on these numbers.
constexpr int stripWidth = 1416, stripHeight = 44; // its size in the main panel

// Positions are in the strip's own coordinates, because the strip is passed as both the event
// component and the originator. downPosition has to stay at the press point for the whole gesture,
// so that the distance moved can be measured from it.
juce::MouseEvent mouseEvent (ChainStrip& strip, juce::Point<float> position, juce::Point<float> downPosition,
                             bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &strip, &strip, now, downPosition, now, 1, dragged };
}

// Press at start, move through every x of path (same height), release at the last one.
void gesture (ChainStrip& strip, juce::Point<float> start, const std::vector<float>& path)
{
    // The press has equal current and down positions and is not marked as dragged, as for a real
    // mouse button going down.
    strip.mouseDown (mouseEvent (strip, start, start, false));
    auto position = start;
    for (const auto x : path)
    {
        position = { x, start.y };
        strip.mouseDrag (mouseEvent (strip, position, start, true));
    }
    // An empty path gives a plain click: the release is at the start and the dragged flag is
    // false. With any path the release is flagged as dragged, even if its last x is back at the
    // start.
    strip.mouseUp (mouseEvent (strip, position, start, ! path.empty()));
}

// The result refers to an entry in the strip's own tile list. Take what you need from it before an
// action that can reorder the tiles, as drag() does by copying the centre first.
const ChainTile& tileWithKey (const ChainStrip& strip, const juce::String& key)
{
    for (const auto& tile : strip.getTiles())
        if (tile.key == key)
            return tile;
    // The failure is recorded without ending the test. A reference must still be returned, so the
    // first tile stands in, and later checks may then fail as a consequence.
    ADD_FAILURE() << "no tile " << key;
    return strip.getTiles().front();
}

// Reads the order back through the binary state that a host would store, so it checks what is
// saved and not just what the processor holds in memory.
juce::String savedOrder (MerrowProcessor& p)
{
    const auto chunk = merw::test::chunkOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    // State that does not parse gives a text that can never equal an order, so the comparison
    // fails with a readable message and no null pointer is used.
    return xml != nullptr ? xml->getStringAttribute ("order") : "<no state>";
}

// A strip on a processor, sized as in the editor, recording what it reports.
struct StripFixture
{
    explicit StripFixture (ChainOrder start = merw::defaultChainOrder)
    {
        // The order is set before the strip is built, so the strip has to pick it up from the
        // processor by itself, with no poll and no change callback.
        processor.setChainOrder (start);
        strip = std::make_unique<ChainStrip> (processor);
        strip->setSize (stripWidth, stripHeight);
        // Both callbacks capture this, so a fixture must stay where it was constructed. Keys pile
        // up in click order, while the page is only that of the latest click.
        strip->onTileClicked = [this] (int page, const ChainTile& tile)
        {
            clickedPage = page;
            clickedKeys.add (tile.key);
        };
        strip->onOrderChanged = [this] { ++orderChanges; };
    }

    // Presses the middle of a tile (clear of its LED) and drags it by each offset in turn.
    void drag (const juce::String& key, const std::vector<float>& offsets)
    {
        const auto start = tileWithKey (*strip, key).bounds.getCentre();
        std::vector<float> path;
        // Each offset counts from the starting centre, not from the previous step: { 40, 300, 0 }
        // goes out to 300 and returns to the start.
        for (const auto dx : offsets)
            path.push_back (start.x + dx);
        gesture (*strip, start, path);
    }

    // Declared before the strip, which is constructed with it. Members are destroyed in reverse
    // order, so the processor outlives the strip.
    MerrowProcessor processor;
    std::unique_ptr<ChainStrip> strip;
    juce::StringArray clickedKeys;
    int clickedPage = -1;
    int orderChanges = 0;
};

// Comparing orders as text makes a failed check print the digits of both orders.
std::string orderText (const ChainOrder& order) { return merw::chainOrderToString (order); }

} // namespace

TEST (ChainStrip, TilesFollowTheProcessorsOrder)
{
    StripFixture f ({ 6, 2, 0, 5, 1, 4, 3 });
    const auto& tiles = f.strip->getTiles();
    // This one is fatal because the checks below index up to tiles[14].
    ASSERT_EQ (tiles.size(), 15u);

    juce::StringArray keys;
    for (const auto& tile : tiles)
        keys.add (tile.key);
    // Three fixed tiles come first, then the seven movable ones at indices 3 to 9, then five fixed
    // ones. Other tests rely on index 3 being the first movable tile.
    EXPECT_EQ (keys.joinIntoString (" "), "input tune harm m6 m2 m0 m5 m1 m4 m3 doubler mod delay reverb output");
    EXPECT_EQ (tiles[3].label, "SAT");
    EXPECT_EQ (tiles[3].enableId, "satOn");
    EXPECT_EQ (tiles[3].colour, merw::Palette::yellow);

    // 15 tiles and 14 gaps of 12 fill the width exactly.
    const float tileWidth = (stripWidth - 12.0f * 14.0f) / 15.0f;
    EXPECT_FLOAT_EQ (tiles[14].bounds.getRight(), (float) stripWidth);
    EXPECT_FLOAT_EQ (tiles[1].bounds.getX(), tileWidth + 12.0f);
    EXPECT_FLOAT_EQ (tiles[1].bounds.getHeight(), (float) stripHeight);
}

// The table covers the click threshold, drops inside and beyond the movable range, and fixed
// tiles. A fixed tile reports a click however far the mouse moves, whereas a movable tile that has
// begun a drag reports none, even when it returns to its start.
TEST (ChainStrip, DragReordersOnlyCorrectionTilesAndShortDragsAreClicks)
{
    // Tiles 3..9 start in the default order 0 1 3 4 5 2 6; one tile is 83.2 wide plus a 12 gap.
    struct Case
    {
        const char* what;
        const char* key;
        std::vector<float> offsets;
        const char* order;   // expected order afterwards
        const char* clicked; // key reported as clicked, or "" for none
        int page;
    };
    // Example for the gap case: m3 is tile 5 with its centre at 517.6, and the offset of -52.6
    // puts the mouse at 465.0. That is one unit past m1's right edge at 464.0, but nearer to m1's
    // centre at 422.4 than to m3's own, so m3 takes the place before m1.
    const Case cases[] = {
        { "4 units right is a click", "m0", { 2, 4 }, "0134526", "m0", 0 },
        { "4.4 units left rounds to 4: a click", "m0", { -4.4f }, "0134526", "m0", 0 },
        { "5 units starts a drag; dropped on itself", "m0", { 5 }, "0134526", "", -1 },
        { "out and back again changes nothing", "m1", { 40, 300, 0 }, "0134526", "", -1 },
        { "first past the right end goes last", "m0", { 200, 800, 2000 }, "1345260", "", -1 },
        { "last past the left end goes first", "m6", { -300, -2000 }, "6013452", "", -1 },
        { "one tile to the right", "m4", { 95.2f }, "0135426", "", -1 },
        { "two tiles to the left", "m2", { -190.4f }, "0132456", "", -1 },
        { "into the gap just right of a neighbour", "m3", { -41.6f - 12.0f + 1.0f }, "0314526", "", -1 },
        { "INPUT does not move", "input", { 2000 }, "0134526", "input", 0 },
        { "TUNE does not move", "tune", { 300 }, "0134526", "tune", 1 },
        { "VOICES does not move", "harm", { 150, -100 }, "0134526", "harm", 1 },
        { "REVERB does not move", "reverb", { -500 }, "0134526", "reverb", 2 },
        { "OUTPUT does not move", "output", { -2000 }, "0134526", "output", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture for each case starts again from the default order with no recorded clicks
        // or order changes.
        StripFixture f;
        f.drag (c.key, c.offsets);

        const auto expected = merw::chainOrderFromString (c.order);
        EXPECT_EQ (orderText (f.strip->getOrder()), c.order);
        EXPECT_EQ (orderText (f.processor.getChainOrder()), c.order);
        EXPECT_EQ (f.processor.chainOrderCode.load(), merw::encodeChainOrder (expected));
        EXPECT_EQ (savedOrder (f.processor), c.order);
        // A drop is reported once, and only if it changed the order. Clicks, drops on the same
        // place and attempts to move fixed tiles must leave the count at 0.
        EXPECT_EQ (f.orderChanges, expected != merw::defaultChainOrder ? 1 : 0);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ (f.strip->getTiles()[3 + i].stage, expected[i]) << "tiles rebuilt in the new order";

        EXPECT_EQ (f.clickedKeys.joinIntoString (" ").toStdString(), c.clicked);
        if (*c.clicked != 0)
        {
            EXPECT_EQ (f.clickedPage, c.page);
        }
    }
}

TEST (ChainStrip, LedClickSwitchesTheStageInOneGestureWithoutSelecting)
{
    const std::pair<const char*, const char*> cases[] = {
        { "tune", "tuneOn" }, { "m0", "gateOn" }, { "m5", "compOn" }, { "m6", "satOn" }, { "reverb", "revOn" },
    };
    for (const auto& [key, id] : cases)
    {
        SCOPED_TRACE (key);
        const char* const parameterId = id; // a lambda below captures it (not a structured binding)
        StripFixture f;
        // A gate tile is also lit by breath, so a non-zero breath value shows that the LED on m0
        // switches gateOn alone. It is set before the listener is added, so the setup cannot add
        // to the gesture counts.
        setRaw (f.processor, "breath", -3.0f);
        merw::test::GestureCounter gestures;
        f.processor.addListener (&gestures);

        const auto& tile = tileWithKey (*f.strip, key);
        const auto led = tile.bounds.getPosition() + juce::Point<float> (12.5f, 13.5f);
        // Expectations are relative to the starting value, so the test works for switches that are
        // on by default as well as for those that are off.
        const auto before = f.processor.parameters.getRawParameterValue (parameterId)->load();
        const auto value = [&] { return f.processor.parameters.getRawParameterValue (parameterId)->load(); };
        gesture (*f.strip, led, {});
        EXPECT_EQ (value(), 1.0f - before);
        gesture (*f.strip, led, {});
        EXPECT_EQ (value(), before);
        gesture (*f.strip, led, { led.x + 200 }); // a press on the LED switches and never starts a drag
        EXPECT_EQ (value(), 1.0f - before);

        // Three presses, the last one with a 200 unit move, must each make exactly one begin and
        // one end. Hosts depend on these pairs to record automation.
        EXPECT_EQ (gestures.begins, 3);
        EXPECT_EQ (gestures.ends, 3);
        EXPECT_TRUE (f.clickedKeys.isEmpty());
        EXPECT_EQ (f.processor.getChainOrder(), merw::defaultChainOrder);
        EXPECT_EQ (f.processor.parameters.getRawParameterValue ("breath")->load(), -3.0f) << "only the switch";
        // The counter is destroyed before the fixture, so the processor must let go of it here or
        // it would keep a dangling pointer.
        f.processor.removeListener (&gestures);
    }

    // INPUT has no LED: a press where an LED would be is a click.
    StripFixture f;
    gesture (*f.strip, tileWithKey (*f.strip, "input").bounds.getPosition() + juce::Point<float> (12.5f, 13.5f), {});
    EXPECT_EQ (f.clickedKeys.joinIntoString (" "), "input");
}

TEST (ChainStrip, OnStateAndValueTexts)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> parameters;
        std::function<void (merw::MeterBlock&)> meters;
        const char* key;
        bool on;
        const char* text; // while on
    };
    // Reductions are stored as positive numbers and shown with a minus sign, while levelGain
    // carries its own sign. The value 2.25 is exact in binary, so "-2.2 dB" also pins down how a
    // tie is rounded. Rows that set no switch depend on the parameter's default.
    const Case cases[] = {
        { "input gain", { { "inGain", 4.5f } }, {}, "input", true, "4.5 dB" },
        { "negative input gain", { { "inGain", -12.0f } }, {}, "input", true, "-12.0 dB" },
        { "limiter reduction", {}, [] (auto& m) { m.limiterReduction = 3.2f; }, "output", true, "LIM -3.2 dB" },
        { "reduction below 0.05 dB", {}, [] (auto& m) { m.limiterReduction = 0.04f; }, "output", true, "LIM 0.0 dB" },
        { "key and scale", { { "tuneOn", 1 }, { "tuneKey", 9 }, { "tuneScale", 2 } }, {}, "tune", true, "A Minor" },
        { "short scale name", { { "tuneKey", 0 }, { "tuneScale", 3 } }, {}, "tune", false, "C HMin" },
        { "pentatonics told apart", { { "tuneKey", 2 }, { "tuneScale", 6 } }, {}, "tune", false, "D MinPt" },
        { "gate reduction", { { "gateOn", 1 } }, [] (auto& m) { m.gateReduction = 6.0f; }, "m0", true, "-6.0 dB" },
        { "gate off, breath on: lit", { { "gateOn", 0 }, { "breath", -3 } },
          [] (auto& m) { m.breathActive = true; }, "m0", true, "BREATH" },
        { "gate off, breath off", { { "gateOn", 0 }, { "breath", 0 } }, {}, "m0", false, "0.0 dB" },
        { "level boost", { { "levelOn", 1 } }, [] (auto& m) { m.levelGain = 2.0f; }, "m1", true, "+2.0 dB" },
        { "level cut", { { "levelOn", 1 } }, [] (auto& m) { m.levelGain = -1.5f; }, "m1", true, "-1.5 dB" },
        { "de-esser", {}, [] (auto& m) { m.deessReduction = 2.25f; }, "m2", true, "-2.2 dB" },
        { "sculpt style", { { "sculptOn", 1 }, { "sculptStyle", 2 } }, {}, "m3", true, "Warm" },
        { "compressor", {}, [] (auto& m) { m.compReduction = 4.44f; }, "m5", true, "-4.4 dB" },
        { "EQ shows no value", {}, {}, "m4", true, "" },
        { "saturation off by default", {}, {}, "m6", false, "" },
        { "doubler on", { { "dblOn", 1 } }, {}, "doubler", true, "" },
        { "reverb off", {}, {}, "reverb", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StripFixture f;
        for (const auto& [id, value] : c.parameters)
            setRaw (f.processor, id, value);
        // Rows without meters hold an empty function, and calling one would throw. The others
        // write straight into the meter block, since no audio is processed here.
        if (c.meters)
            c.meters (f.processor.meterBlock);
        const auto& tile = tileWithKey (*f.strip, c.key);
        EXPECT_EQ (f.strip->isTileOn (tile), c.on);
        // The text is compared for unlit tiles too, such as "C HMin" with tune off.
        EXPECT_EQ (f.strip->valueText (tile).toStdString(), c.text);
    }
}

TEST (ChainStrip, PollTakesOverOutsideOrdersButNotWhileATileIsPressed)
{
    StripFixture f;
    const ChainOrder fromPreset { 6, 5, 4, 3, 2, 1, 0 };
    f.processor.setChainOrder (fromPreset);
    // Setting the order on the processor does not go through the strip, so the strip shows it only
    // after a poll.
    f.strip->pollOrder();
    EXPECT_EQ (f.strip->getOrder(), fromPreset);
    EXPECT_EQ (tileWithKey (*f.strip, "m6").bounds.getX(), f.strip->getTiles()[3].bounds.getX());
    EXPECT_EQ (f.orderChanges, 0) << "only the user's drops are reported";

    // Pressed on a tile: the strip keeps what it shows until the release.
    const auto start = f.strip->getTiles()[4].bounds.getCentre();
    f.strip->mouseDown (mouseEvent (*f.strip, start, start, false));
    f.processor.setChainOrder (merw::defaultChainOrder);
    f.strip->pollOrder();
    EXPECT_EQ (f.strip->getOrder(), fromPreset);
    f.strip->mouseUp (mouseEvent (*f.strip, start, start, false));
    // The click must name the tile the user saw. In the order still on show, tile 4 is m5; had the
    // strip already taken the default order, it would be m1.
    EXPECT_EQ (f.clickedKeys.joinIntoString (" "), "m5");
    f.strip->pollOrder();
    EXPECT_EQ (f.strip->getOrder(), merw::defaultChainOrder);
}

TEST (ChainStrip, AudioFollowsADragAtTheNextBlock)
{
    // Saturation driven hard and a deep compressor: moving the saturation from last to
    // first changes the sound. The reordered render must equal a processor given the
    // same order directly, at the same block.
    constexpr double sampleRate = 48000.0;
    // The first 3 blocks are 1536 samples and the remaining 21 are 10752. Splitting on a block
    // boundary lets the order change fall exactly between two blocks.
    constexpr int block = 512, blocksBefore = 3, length = 24 * block;
    std::vector<float> input ((size_t) length);
    // The level switches between 0.7 and 0.08 every 4500 samples, so the compressor has to keep
    // reacting and its place relative to the saturation matters.
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = (i % 9000 < 4500 ? 0.7f : 0.08f)
                            * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate);
    const std::vector<float> head (input.begin(), input.begin() + blocksBefore * block);
    const std::vector<float> tail (input.begin() + blocksBefore * block, input.end());

    const auto setUp = [&] (MerrowProcessor& p)
    {
        setRaw (p, "satOn", 1.0f);
        setRaw (p, "satDrive", 24.0f);
        setRaw (p, "compThreshold", -40.0f);
        setRaw (p, "compRatio", 10.0f);
        p.prepareToPlay (sampleRate, block);
    };
    const ChainOrder satFirst { 6, 0, 1, 3, 4, 5, 2 };

    StripFixture dragged;
    MerrowProcessor direct, unchanged;
    setUp (dragged.processor);
    setUp (direct);
    setUp (unchanged);

    // All three processors get the same opening blocks, so their filters and envelopes hold the
    // same state when the order changes.
    merw::test::render (dragged.processor, head, head, block);
    merw::test::render (direct, head, head, block);
    merw::test::render (unchanged, head, head, block);
    dragged.drag ("m6", { -400, -2000 });
    ASSERT_EQ (dragged.processor.getChainOrder(), satFirst);
    direct.setChainOrder (satFirst);

    const auto a = merw::test::render (dragged.processor, tail, tail, block);
    const auto b = merw::test::render (direct, tail, tail, block);
    const auto c = merw::test::render (unchanged, tail, tail, block);

    float maxFromDirect = 0.0f, maxFromUnchanged = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < (int) tail.size(); ++i)
        {
            maxFromDirect = std::max (maxFromDirect, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            maxFromUnchanged = std::max (maxFromUnchanged, std::abs (a.getSample (ch, i) - c.getSample (ch, i)));
        }
    // Exact equality is intended: with the same state, input and order at the same block, both
    // renders do the same arithmetic.
    EXPECT_EQ (maxFromDirect, 0.0f);
    EXPECT_GT (maxFromUnchanged, 0.01f) << "the order must be audible, or the comparison proves nothing";
}

TEST (ChainStrip, PaintShowsLitAndDarkStages)
{
    StripFixture f ({ 6, 2, 0, 5, 1, 4, 3 });
    auto& p = f.processor;
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>> {
             { "tuneOn", 1 }, { "tuneKey", 9 }, { "tuneScale", 2 }, { "gateOn", 0 }, { "breath", -3 },
             { "levelOn", 1 }, { "deessOn", 0 }, { "sculptOn", 1 }, { "sculptStyle", 2 }, { "eqOn", 0 },
             { "satOn", 1 }, { "dlyOn", 1 }, { "revOn", 1 }, { "inGain", 2.5f } })
        setRaw (p, id, value);
    // m0 is expected to be lit although gateOn is 0, because breath is set and reported as active.
    p.meterBlock.breathActive = true;
    p.meterBlock.levelGain = 1.5f;
    p.meterBlock.compReduction = 4.2f;
    p.meterBlock.limiterReduction = 1.3f;

    constexpr float scale = 2.0f;
    const auto image = f.strip->createComponentSnapshot (f.strip->getLocalBounds(), true, scale);

    // The accent bar under a lit tile carries the stage colour; an off tile has none.
    const auto barPixel = [&] (const juce::String& key)
    {
        const auto& b = tileWithKey (*f.strip, key).bounds;
        // Tile bounds are in strip units and the picture has twice as many pixels each way. The
        // sampled row is (44 - 5) * 2 = 78, at the tile's horizontal centre.
        return image.getPixelAt (juce::roundToInt (b.getCentreX() * scale), juce::roundToInt ((b.getBottom() - 5.0f) * scale));
    };
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        // The channels are 8-bit values that widen to int before the subtraction, so a negative
        // difference does not wrap around.
        return std::abs (a.getRed() - b.getRed()) < 48 && std::abs (a.getGreen() - b.getGreen()) < 48
               && std::abs (a.getBlue() - b.getBlue()) < 48;
    };
    for (const auto* lit : { "m6", "m0", "m3", "tune", "delay" })
        EXPECT_TRUE (near (barPixel (lit), tileWithKey (*f.strip, lit).colour)) << lit << " " << barPixel (lit).toDisplayString (true);
    for (const auto* dark : { "m2", "m4", "harm", "doubler" })
        EXPECT_LT (barPixel (dark).getBrightness(), 0.25f) << dark << " " << barPixel (dark).toDisplayString (true);

    // While dragging, the pressed tile follows the mouse and a teal marker shows the drop place.
    const auto start = f.strip->getTiles()[3].bounds.getCentre();
    f.strip->mouseDown (mouseEvent (*f.strip, start, start, false));
    // The mouse goes from 327.2 to 577.2, which is nearer to the centre of tile 6 (612.8) than to
    // that of tile 5 (517.6). m6 therefore lands after m5, giving 2056143 on release.
    f.strip->mouseDrag (mouseEvent (*f.strip, start.translated (250, 0), start, true));
    const auto dragImage = f.strip->createComponentSnapshot (f.strip->getLocalBounds(), true, scale);
    // The tiles keep their places until the drop, so the marker is expected in the middle of the
    // 12 unit gap after tile 6, at 660.4. The pixel row equal to stripHeight is half the height of
    // the doubled picture.
    const auto markerX = f.strip->getTiles()[6].bounds.getRight() + 6.0f;
    EXPECT_TRUE (near (dragImage.getPixelAt (juce::roundToInt (markerX * scale), stripHeight), merw::Palette::teal));
    f.strip->mouseUp (mouseEvent (*f.strip, start.translated (250, 0), start, true));
    EXPECT_EQ (orderText (p.getChainOrder()), "2056143");

    // For a look by eye: MERROW_SNAPSHOT_DIR=/tmp writes both pictures.
    if (const auto* dir = std::getenv ("MERROW_SNAPSHOT_DIR"))
        for (const auto& [name, picture] : { std::pair { "ChainStrip.png", image }, std::pair { "ChainStripDrag.png", dragImage } })
        {
            juce::File file (juce::File (dir).getChildFile (name));
            // A FileOutputStream appends to an existing file, so an old picture has to go first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }
}
