// EqDisplay: the plot mappings, the analysed spectrum, the curves against the
// audio path's filters, and the node gestures driven by hand-made mouse events.

#include "EditorTestSupport.h"
#include "editor/EqDisplay.h"
#include "editor/MerrowLookAndFeel.h"
#include "stages/EqStage.h"
#include "stages/SculptStage.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using merw::EqPlot;
namespace Palette = merw::Palette;

namespace
{
constexpr int displayWidth = 470, displayHeight = 284; // its size in the main panel
constexpr double pi = 3.14159265358979323846;

// The position also serves as the mouse-down point, even for a drag, so the distance from the
// drag's start always reads 0. Gestures driven by these events can only work from the pointer's
// own position.
juce::MouseEvent mouseAt (merw::EqDisplay& display, juce::Point<float> position, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position,
             juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &display, &display, now, position, now, clicks, dragged };
}

juce::MouseWheelDetails wheel (float deltaY)
{
    // The braces zero the other fields, so only the vertical movement reaches the display.
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    return details;
}

// Queues a full-scale sine starting at phase 0, as the audio thread would deliver it. The FIFO
// must have room for all the samples: a short write fails the check.
void writeSine (merw::MerrowProcessor& processor, double hz, double sampleRate, int count)
{
    std::vector<float> samples ((size_t) count);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) std::sin (2.0 * pi * hz * (double) i / sampleRate);
    ASSERT_EQ (processor.analysisFifo.write (samples.data(), count), count);
}

// Every parameter's normalised value, host order.
std::vector<float> allValues (merw::MerrowProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Named after the class, so every test here runs as EqDisplay.*.
class EqDisplay : public merw::test::PreparedProcessorTest
{
protected:
    // The base class comes first, because the display is built over a prepared processor. The
    // listener counts begin and end calls only, so parameters set through setRaw, which opens no
    // gesture, leave the counts alone.
    void SetUp() override
    {
        PreparedProcessorTest::SetUp();
        display = std::make_unique<merw::EqDisplay> (processor);
        display->setLookAndFeel (&lookAndFeel);
        display->setSize (displayWidth, displayHeight);
        display->onBandSelected = [this] (int band) { selectedCalls.push_back (band); };
        processor.addListener (&gestures);
    }

    // A test may already have destroyed the display, hence the null check. The display goes before
    // the base class releases the processor it refers to.
    void TearDown() override
    {
        processor.removeListener (&gestures);
        if (display != nullptr)
            display->setLookAndFeel (nullptr);
        display.reset();
        PreparedProcessorTest::TearDown();
    }

    // Gives the value as the parameter stores it, limited to its range and snapped to its step, so
    // that a drag's result can be compared without knowing the step.
    float snapped (const char* id, double value)
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->convertTo0to1 ((float) value));
    }

    juce::AudioProcessorParameter& param (const char* id) { return *processor.parameters.getParameter (id); }

    // Declared before the display, so that it outlives it.
    merw::MerrowLookAndFeel lookAndFeel;
    std::unique_ptr<merw::EqDisplay> display;
    merw::test::GestureCounter gestures;
    // Keeps each callback in order, so a repeated selection shows up as well as a wrong one.
    std::vector<int> selectedCalls;
};
} // namespace

//==============================================================================
TEST_F (EqDisplay, PlotMappings)
{
    // The margins are 30 left, 6 right, 22 above and 18 below, so 470 x 284 leaves a plot of 434 x
    // 244.
    const auto p = EqPlot::forSize ((float) displayWidth, (float) displayHeight);
    EXPECT_FLOAT_EQ (p.left, 30.0f);
    EXPECT_FLOAT_EQ (p.width, 434.0f);
    EXPECT_FLOAT_EQ (p.top, 22.0f);
    EXPECT_FLOAT_EQ (p.bottom(), 266.0f);

    struct Row
    {
        const char* what;
        double actual, expected;
    };
    // Frequency is logarithmic over three decades: 1 kHz lies 0.566 of the way along, near x =
    // 275.8. Gain spreads 36 dB over the 244 units, about 6.8 units per dB, and level spreads 90
    // dB, about 2.7 units per dB.
    const Row rows[] {
        { "20 Hz at the left edge", p.frequencyToX (20.0), 30.0 },
        { "20 kHz at the right edge", p.frequencyToX (20000.0), 464.0 },
        { "1 kHz at ln 50 / ln 1000 of the width", p.frequencyToX (1000.0), 30.0 + 434.0 * std::log (50.0) / std::log (1000.0) },
        { "x back to 1 kHz", p.xToFrequency (p.frequencyToX (1000.0)), 1000.0 },
        { "x left of the plot clamps to 20 Hz", p.xToFrequency (0.0f), 20.0 },
        { "x right of the plot clamps to 20 kHz", p.xToFrequency (1000.0f), 20000.0 },
        { "+18 dB at the top", p.gainToY (18.0), 22.0 },
        { "-18 dB at the bottom", p.gainToY (-18.0), 266.0 },
        { "0 dB in the middle", p.gainToY (0.0), 144.0 },
        { "y back to -7 dB", p.yToGain (p.gainToY (-7.0)), -7.0 },
        { "y above the plot clamps to +18 dB", p.yToGain (0.0f), 18.0 },
        { "y below the plot clamps to -18 dB", p.yToGain (400.0f), -18.0 },
        { "level 0 dB at the top", p.levelToY (0.0), 22.0 },
        { "level -90 dB at the bottom", p.levelToY (-90.0), 266.0 },
    };
    // The tolerance is a thousandth of the expected value, but at least 0.001, so 20 kHz may be
    // off by 20 Hz while small values are held tightly.
    for (const auto& row : rows)
        EXPECT_NEAR (row.actual, row.expected, 1.0e-3 * std::max (1.0, std::abs (row.expected))) << row.what;

    // A display too small for a plot still maps to finite values.
    const auto tiny = EqPlot::forSize (12.0f, 15.0f);
    // 12 x 15 is less than the margins alone, so both sides stop at 0. The inverse mappings must
    // not divide by that zero: the frequency falls back to 20 Hz.
    EXPECT_FLOAT_EQ (tiny.width, 0.0f);
    EXPECT_FLOAT_EQ (tiny.height, 0.0f);
    EXPECT_DOUBLE_EQ (tiny.xToFrequency (5.0f), 20.0);
    EXPECT_TRUE (std::isfinite (tiny.yToGain (5.0f)));

    // Such a display, and an empty one, still paint.
    juce::Image canvas (juce::Image::RGB, 20, 20, true);
    // The last size has height for a plot but no width, so the two sides are tested apart as well
    // as together.
    for (const auto size : { juce::Point<int> { 12, 15 }, juce::Point<int> { 0, 0 }, juce::Point<int> { 1, 200 } })
    {
        display->setSize (size.x, size.y);
        juce::Graphics g (canvas);
        display->paintEntireComponent (g, false);
        EXPECT_TRUE (display->getCurves().eqDb.size() <= 1) << size.toString();
    }
}

TEST_F (EqDisplay, SpectrumBinsAndDrawnLevels)
{
    struct BinRow
    {
        double hz, sampleRate;
        int bin;
    };
    // A bin is hz * 4096 / sampleRate. 20 kHz at a rate of 8 kHz would be bin 10240. It stops at
    // 2046 because the drawing also reads the bin after it.
    const BinRow bins[] {
        { 1000.0, 48000.0, 85 },                                   // 85.33 truncated
        { 5.0, 48000.0, 1 },                                       // DC bin never read
        { 20000.0, 8000.0, 2046 },                                 // the pair above stays inside
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 1 },
    };
    for (const auto& row : bins)
        EXPECT_EQ (merw::spectrumBinFor (row.hz, row.sampleRate), row.bin) << row.hz;

    // A flat spectrum leaves only the tilt to be seen: one octave above 1 kHz adds 4.5 dB to -30,
    // one below takes 4.5 away.
    std::vector<float> spectrum (merw::EqDisplay::numBins, -30.0f);
    const auto drawn = [&] (double hz, double nextHz) { return merw::drawnSpectrumLevel (spectrum.data(), hz, nextHz, 48000.0); };
    // 4.5 dB per octave around 1 kHz.
    EXPECT_NEAR (drawn (1000.0, 1000.0), -30.0f, 1.0e-4f);
    EXPECT_NEAR (drawn (2000.0, 2000.0), -25.5f, 1.0e-4f);
    EXPECT_NEAR (drawn (500.0, 500.0), -34.5f, 1.0e-4f);
    // The loudest of the bin and the next one, or of every bin up to the next column's.
    spectrum[86] = -10.0f;
    EXPECT_NEAR (drawn (1000.0, 1000.0), -10.0f, 1.0e-4f);
    spectrum[86] = -30.0f;
    spectrum[256] = -10.0f; // 3 kHz, between columns at bins 250 and 260
    // The first call covers bins 250 to 260 and must find the peak at 256. The second reads only
    // 250 and 251, so it stays at the floor of -30. Both carry the tilt for 2.93 kHz, about 7 dB.
    EXPECT_NEAR (drawn (2930.0, 3047.0), -10.0f + 4.5f * (float) std::log2 (2.93), 1.0e-3f);
    EXPECT_NEAR (drawn (2930.0, 2930.0), -30.0f + 4.5f * (float) std::log2 (2.93), 1.0e-3f);
    // Within -90..0 dB.
    spectrum.assign (spectrum.size(), 0.0f);
    // Three octaves above 1 kHz the tilt would lift 0 dB to +13.5, so this shows the upper limit
    // being applied after the tilt.
    EXPECT_EQ (drawn (8000.0, 8000.0), 0.0f);
    spectrum.assign (spectrum.size(), -120.0f);
    EXPECT_EQ (drawn (100.0, 110.0), -90.0f);
    // Both frequencies lie above half the sample rate, so their bins would be past the end of the
    // spectrum without the limit.
    EXPECT_EQ (merw::drawnSpectrumLevel (spectrum.data(), 30000.0, 40000.0, 48000.0), -90.0f); // last bins stay inside
}

TEST_F (EqDisplay, HitTestTakesTheLowerBandWithinTenUnits)
{
    const std::array<juce::Point<float>, 5> nodes { { { 100, 100 }, { 200, 100 }, { 200, 100 }, { 300, 50 }, { 305, 50 } } };
    struct Row
    {
        juce::Point<float> at;
        int band;
    };
    // The radius is strict: 9.9 units away still hits, exactly 10 does not. -1 stands for no node.
    const Row rows[] {
        { { 100, 100 }, 0 }, { { 109.9f, 100 }, 0 }, { { 110, 100 }, -1 }, { { 100, 107.1f }, 0 },
        { { 200, 100 }, 1 }, // bands 1 and 2 overlap
        { { 304, 50 }, 3 },  // nearer to 4, but 3 is lower
        { { 150, 100 }, -1 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (merw::hitTestNodes (nodes, row.at), row.band) << row.at.toString();
}

//==============================================================================
TEST_F (EqDisplay, FullScaleSinePeaksAtItsFrequency)
{
    writeSine (processor, 1000.0, 48000.0, 10000);
    // The shown level moves towards the analysed one step by step, so one update is not enough to
    // read the peak. The queue must also be drained by the end.
    for (int tick = 0; tick < 15; ++tick)
        display->updateSpectrum();
    EXPECT_EQ (processor.analysisFifo.getNumReady(), 0);

    // Full scale reads about 0 dB at 1 kHz (the bin lies a third off the tone).
    const auto& spectrum = display->getSpectrum();
    // The tone lies at bin 85.33, between two bins, so neither reads the full 0 dB and the larger
    // of them is taken.
    const float peakDb = std::max (spectrum[85], spectrum[86]);
    EXPECT_GT (peakDb, -1.0f);
    EXPECT_LT (peakDb, 0.5f);
    // Bin 400 is near 4.7 kHz, far from the tone, so it shows that the window keeps leakage down.
    EXPECT_LT (spectrum[400], -60.0f);

    // The highest point of the drawn outline sits at 1 kHz's x.
    const auto p = display->plot();
    juce::Path::Iterator it (display->getSpectrumPath());
    // y grows downwards, so the highest point is the smallest y. The search starts at the plot's
    // bottom, and only line vertices count.
    float peakX = 0.0f, peakY = p.bottom();
    while (it.next())
        if (it.elementType == juce::Path::Iterator::lineTo && it.y1 < peakY)
        {
            peakX = it.x1;
            peakY = it.y1;
        }
    EXPECT_NEAR (peakX, p.frequencyToX (1000.0), 0.01f * p.width);
    // The tolerance is 1.5 dB turned into units: 244 * 1.5 / 90, about 4.
    EXPECT_NEAR (peakY, p.levelToY (0.0), p.height * 1.5f / 90.0f);
}

// The 4096 real samples go through a half-size complex transform: the levels must be
// those of the plain 4096-point real transform of the windowed samples.
TEST_F (EqDisplay, PackedTransformGivesThePlainTransformsLevels)
{
    // Exactly one transform's worth of samples, so the single update below analyses this block and
    // no other.
    constexpr int n = merw::EqDisplay::fftSize;
    std::vector<float> samples ((size_t) n);
    // The fixed seed gives the same noise on every run.
    juce::Random random (7);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * (random.nextFloat() - 0.5f) + 0.5f * (float) std::sin (2.0 * pi * 1234.5 * (double) i / 48000.0)
                     + 0.2f * (float) std::sin (2.0 * pi * 15000.0 * (double) i / 48000.0);
    ASSERT_EQ (processor.analysisFifo.write (samples.data(), n), n);
    display->updateSpectrum();

    // JUCE's real transform works in place and needs a buffer of twice its size, with the samples
    // in the first half.
    std::vector<float> plain ((size_t) (2 * n), 0.0f);
    // A symmetric Hann window: dividing by n - 1 brings it back to 0 at the last sample. Dividing
    // by n would give slightly different levels.
    for (int i = 0; i < n; ++i)
        plain[(size_t) i] = samples[(size_t) i] * (0.5f - 0.5f * (float) std::cos (2.0 * pi * (double) i / (n - 1)));
    juce::dsp::FFT (merw::EqDisplay::fftOrder).performFrequencyOnlyForwardTransform (plain.data(), true);

    // After one update from -100 dB the shown level went half way up to the analysed one.
    const auto& spectrum = display->getSpectrum();
    for (int bin = 0; bin < merw::EqDisplay::numBins; ++bin)
    {
        // A full-scale sine reaches 4096 * 0.5 (the window's mean) * 0.5 (half of a real tone's
        // amplitude) = 1024, so dividing by it puts full scale at 0 dB. Silence stops at -120.
        const float expected = std::max (20.0f * std::log10 (plain[(size_t) bin] / 1024.0f), -120.0f);
        // Undoes the half step: an analysed -20 dB is shown as (-100 - 20) / 2 = -60, and 2 * -60
        // + 100 gives -20 back.
        ASSERT_NEAR (2.0f * spectrum[(size_t) bin] + 100.0f, expected, 0.01f) << "bin " << bin;
    }
}

TEST_F (EqDisplay, EqCurveFollowsTheAudioPathFilters)
{
    struct Row
    {
        const char* what;
        bool eqOn;
        std::array<float, 5> freqHz, gainDb, q;
        float lowCutHz;
        bool steep;
    };
    const Row rows[] {
        { "mixed bands, 12 dB/oct cut", true, { 120, 400, 2000, 4000, 12000 }, { 6, -9, 12, 0, 4 }, { 0.7f, 2, 0.5f, 1, 0.5f }, 80, false },
        { "extremes, 24 dB/oct cut below -40 dB", true, { 30, 80, 1500, 12000, 20000 }, { 18, -18, -18, 18, -18 },
          { 1, 10, 0.2f, 10, 0.3f }, 400, true },
        { "EQ off: the cut alone", false, { 120, 300, 1500, 4000, 10000 }, { 12, 12, 12, 12, 12 }, { 0.7f, 1, 1, 1, 0.7f }, 150, true },
        { "cut off at 20 Hz", true, { 300, 1000, 300, 6000, 2000 }, { -3, 5.5f, 0.1f, -0.5f, 9 }, { 0.3f, 0.3f, 4, 1.5f, 1 }, 20, true },
    };
    // The curves depend on the sample rate near the top of the range, so the reference uses the
    // rate the processor was prepared with.
    const double fs = processor.preparedSampleRate.load();
    for (const auto& row : rows)
    {
        setRaw ("eqOn", row.eqOn ? 1.0f : 0.0f);
        setRaw ("lowCut", row.lowCutHz);
        setRaw ("lowCutSlope", row.steep ? 1.0f : 0.0f);
        merw::EngineSettings settings;
        for (int b = 0; b < 5; ++b)
        {
            // Parameter IDs count bands from 1 while the arrays count from 0. The returned string
            // lives until the end of the full expression, long enough for c_str() in the calls
            // below.
            const auto id = [b] (const char* what) { return "eq" + std::to_string (b + 1) + what; };
            setRaw (id ("Freq").c_str(), row.freqHz[(size_t) b]);
            setRaw (id ("Gain").c_str(), row.gainDb[(size_t) b]);
            setRaw (id ("Q").c_str(), row.q[(size_t) b]);
            // The reference gets the values read back from the parameters, so any snapping affects
            // both sides alike.
            settings.eqFreq[(size_t) b] = raw (id ("Freq").c_str());
            settings.eqGain[(size_t) b] = raw (id ("Gain").c_str());
            settings.eqQ[(size_t) b] = raw (id ("Q").c_str());
        }

        const auto& curves = display->getCurves();
        const auto p = display->plot();
        // One column every two units, plus the one at the left edge: 434 / 2 + 1 = 218.
        ASSERT_EQ (curves.eqDb.size(), (size_t) p.width / 2 + 1) << row.what;
        double worst = 0.0;
        for (size_t i = 0; i < curves.eqDb.size(); ++i)
        {
            // columnX counts from the plot's left edge, so the edge is added before mapping back
            // to a frequency.
            const double hz = p.xToFrequency (p.left + curves.columnX[i]);
            double expected = row.eqOn ? merw::EqStage::responseDb (settings, fs, hz) : 0.0;
            // A cut at the bottom of its range, 20 Hz, counts as off and adds nothing, even with
            // the steep slope selected.
            if (row.lowCutHz > 20.5f)
            {
                // A bilinear Butterworth high-pass: 1 / (1 + (tan(pi fc/fs) / tan(pi f/fs))^2n).
                const double ratio = std::tan (pi * row.lowCutHz / fs) / std::tan (pi * hz / fs);
                // The exponent is twice the filter's order: 4 for 12 dB per octave, 8 for 24. At
                // the cutoff the ratio is 1 and either slope gives 10 log10 (2), 3 dB down.
                expected -= 10.0 * std::log10 (1.0 + std::pow (ratio, row.steep ? 8.0 : 4.0));
            }
            // The curve is limited to 40 dB either way. In the steep 400 Hz row the cut alone is
            // over 100 dB down at 20 Hz, so without the same limit here the comparison would fail.
            expected = std::clamp (expected, -40.0, 40.0);
            worst = std::max (worst, std::abs (curves.eqDb[i] - expected));
        }
        EXPECT_LT (worst, 0.5) << row.what;
    }
}

TEST_F (EqDisplay, SculptCurveFollowsThePublishedGains)
{
    // These stand in for the gains the audio side publishes. Setting them directly lets the curve
    // be tested without processing any audio.
    const std::array<float, 8> gains { 3, -2, 9, -9, 0.5f, 4, -6, 1 };
    for (size_t k = 0; k < gains.size(); ++k)
        processor.meterBlock.sculptBands[k] = gains[k];

    // Switched off, the curve must be flat although the published gains are still there.
    setRaw ("sculptOn", 0.0f);
    for (const float db : display->getCurves().sculptDb)
        ASSERT_EQ (db, 0.0f);

    setRaw ("sculptOn", 1.0f);
    const auto& curves = display->getCurves();
    const auto p = display->plot();
    // Compares every fifth column with the stage's own response for the same gains.
    for (size_t i = 0; i < curves.sculptDb.size(); i += 5)
    {
        const double hz = p.xToFrequency (p.left + curves.columnX[i]);
        EXPECT_NEAR (curves.sculptDb[i], merw::SculptStage::responseDb (gains, 48000.0, hz), 0.01) << hz;
    }
}

//==============================================================================
TEST_F (EqDisplay, DragMovesOnlyItsBandByTheMapping)
{
    const auto before = allValues (processor);
    // Bands are counted from 0 here, so node 1 belongs to eq2Freq and eq2Gain.
    const auto start = display->nodePosition (1);
    const juce::Point<float> end { 250.0f, 80.0f }; // about 663 Hz, +9.4 dB

    display->mouseDown (mouseAt (*display, start));
    EXPECT_EQ (display->selectedBand, 1);
    EXPECT_EQ (selectedCalls, std::vector<int> { 1 });
    // A detour before the final position: the result must follow from the last point alone and not
    // add up over the moves.
    display->mouseDrag (mouseAt (*display, { 200.0f, 200.0f }, 1, true));
    display->mouseDrag (mouseAt (*display, end, 1, true));
    display->mouseUp (mouseAt (*display, end, 1, true));

    const auto p = display->plot();
    EXPECT_FLOAT_EQ (raw ("eq2Freq"), snapped ("eq2Freq", p.xToFrequency (end.x)));
    EXPECT_FLOAT_EQ (raw ("eq2Gain"), snapped ("eq2Gain", p.yToGain (end.y)));

    const auto after = allValues (processor);
    const auto& all = processor.getParameters();
    // Everything except the two dragged parameters must be bit-for-bit unchanged, including the
    // band's own Q.
    for (size_t i = 0; i < after.size(); ++i)
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[(int) i])->paramID;
        if (id != "eq2Freq" && id != "eq2Gain")
        {
            EXPECT_EQ (after[i], before[i]) << id;
        }
    }
    // One gesture for frequency and one for gain, each open across both moves, so a host records
    // the drag as a single change per parameter.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);

    // Beyond the plot the node stops at its edges.
    display->mouseDown (mouseAt (*display, display->nodePosition (1)));
    // The mapping stops at 20 Hz and +18 dB. The frequency then stops earlier, because this band's
    // own range begins at 80 Hz.
    display->mouseDrag (mouseAt (*display, { -50.0f, -50.0f }, 1, true));
    display->mouseUp (mouseAt (*display, { -50.0f, -50.0f }, 1, true));
    EXPECT_FLOAT_EQ (raw ("eq2Freq"), 80.0f); // the band's lowest frequency
    EXPECT_FLOAT_EQ (raw ("eq2Gain"), 18.0f);
}

TEST_F (EqDisplay, OverlappingNodesGrabTheLowerBandAndEmptySpaceNothing)
{
    setRaw ("eq2Freq", 1000.0f);
    setRaw ("eq3Freq", 1000.0f);
    // The gains must match as well as the frequencies for the nodes to coincide, so this is
    // checked before the press relies on it.
    ASSERT_EQ (display->nodePosition (1), display->nodePosition (2));

    display->mouseDown (mouseAt (*display, display->nodePosition (2)));
    display->mouseUp (mouseAt (*display, display->nodePosition (2)));
    EXPECT_EQ (display->selectedBand, 1);

    // Eleven units under a node: nothing is grabbed or changed.
    const auto before = allValues (processor);
    // Just outside the 10-unit radius. The drag that follows must not pick up a node on its way
    // either.
    const auto away = display->nodePosition (0).translated (0.0f, 11.0f);
    display->mouseDown (mouseAt (*display, away));
    display->mouseDrag (mouseAt (*display, away.translated (40.0f, 40.0f), 1, true));
    display->mouseUp (mouseAt (*display, away.translated (40.0f, 40.0f), 1, true));
    EXPECT_EQ (allValues (processor), before);
    // Still only the one selection from the first press: a press on empty space neither selects
    // nor deselects.
    EXPECT_EQ (selectedCalls, std::vector<int> { 1 });
    // Compared with each other and not with 0, since the first press may have opened and closed
    // gestures of its own.
    EXPECT_EQ (gestures.begins, gestures.ends);
}

TEST_F (EqDisplay, WheelStepsTheQOfTheNodeOrTheSelectedBand)
{
    struct Row
    {
        const char* what;
        bool overNode;
        float deltaY;
        const char* id;
        float step;
    };
    // Steps are in normalised units and only the wheel's direction counts: deltas of 1.0 and 0.2
    // both move by 0.04. The rows over empty space expect eq3, the band selected from the start.
    const Row rows[] {
        { "empty space, up: selected band", false, 1.0f, "eq3Q", 0.04f },
        { "empty space, down: selected band", false, -0.5f, "eq3Q", -0.04f },
        { "over the low shelf, up: its slope", true, 0.2f, "eq1Q", 0.04f },
    };
    for (const auto& row : rows)
    {
        const float before = param (row.id).getValue();
        // The counts run on through the rows, so each row checks its own difference: one gesture
        // opened and closed per wheel event.
        const int begins = gestures.begins;
        const auto at = row.overNode ? display->nodePosition (0) : juce::Point<float> { 400.0f, 240.0f };
        display->mouseWheelMove (mouseAt (*display, at), wheel (row.deltaY));
        EXPECT_NEAR (param (row.id).getValue(), before + row.step, 0.011f) << row.what; // Q snaps to 0.01
        EXPECT_EQ (gestures.begins, begins + 1) << row.what;
        EXPECT_EQ (gestures.ends, gestures.begins) << row.what;
    }

    // At the end of the range it stays there.
    param ("eq3Q").setValueNotifyingHost (1.0f);
    display->mouseWheelMove (mouseAt (*display, { 400.0f, 240.0f }), wheel (1.0f));
    EXPECT_FLOAT_EQ (param ("eq3Q").getValue(), 1.0f);
}

TEST_F (EqDisplay, DoubleClickResetsOnlyTheGain)
{
    setRaw ("eq4Freq", 2500.0f);
    setRaw ("eq4Gain", 7.5f);
    setRaw ("eq4Q", 3.3f);
    // Taken after the three edits, so the comparison below covers the effect of the double-click
    // alone.
    const auto before = allValues (processor);

    display->mouseDoubleClick (mouseAt (*display, display->nodePosition (3), 2));
    EXPECT_FLOAT_EQ (raw ("eq4Gain"), 0.0f);
    EXPECT_FLOAT_EQ (raw ("eq4Freq"), 2500.0f);
    EXPECT_FLOAT_EQ (raw ("eq4Q"), 3.3f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    auto after = allValues (processor);
    const auto gainIndex = (size_t) param ("eq4Gain").getParameterIndex();
    // With the gain put back to its old value, the whole list must match again, which shows that
    // nothing else moved.
    after[gainIndex] = before[gainIndex];
    EXPECT_EQ (after, before);
}

TEST_F (EqDisplay, GrabbingANodeSwitchesTheEqOnInsideAGesture)
{
    setRaw ("eqOn", 0.0f);
    // Notes, at the moment the value is reported, whether this parameter's gesture is open. Totals
    // alone could not tell a change made inside the gesture from one made before or after it.
    struct OnListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (index == eqOnIndex && value >= 0.5f)
                insideGesture = open > 0;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // The comparison adds 1 only for the switch, so gestures on the band's frequency and gain
        // do not count as open.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { open += index == eqOnIndex; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { open -= index == eqOnIndex; }
        int eqOnIndex = -1, open = 0;
        bool insideGesture = false;
    } eqOn;
    // The index has to be known before the listener is added, or the first notifications would be
    // compared with -1.
    eqOn.eqOnIndex = param ("eqOn").getParameterIndex();
    processor.addListener (&eqOn);

    display->mouseDown (mouseAt (*display, display->nodePosition (4)));
    EXPECT_EQ (raw ("eqOn"), 1.0f);
    EXPECT_TRUE (eqOn.insideGesture);
    // The switch's gesture is already closed after the press. Only those of frequency and gain
    // stay open for the drag.
    EXPECT_EQ (eqOn.open, 0);
    display->mouseUp (mouseAt (*display, display->nodePosition (4)));
    // One each for the switch, the frequency and the gain.
    EXPECT_EQ (gestures.begins, 3);
    EXPECT_EQ (gestures.ends, 3);
    // The listener is a local object, so the processor must let go of it before the test returns.
    processor.removeListener (&eqOn);
}

TEST_F (EqDisplay, DestroyedMidDragEndsItsGestures)
{
    display->mouseDown (mouseAt (*display, display->nodePosition (2)));
    display->mouseDrag (mouseAt (*display, { 300.0f, 60.0f }, 1, true));
    // The button is still down: both gestures are open and nothing has closed them yet.
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 0);
    display->setLookAndFeel (nullptr);
    // No mouse-up ever comes, so the destructor has to close the gestures, or the host would go on
    // treating the parameters as held.
    display.reset();
    EXPECT_EQ (gestures.ends, 2);
}

//==============================================================================
// The display is opaque, so the panel does not paint under it: its rounded
// corners must show the panel's own background, not black.
TEST_F (EqDisplay, CornersMatchThePanelBehind)
{
    merw::MainPanel panel (processor);
    panel.setLookAndFeel (&lookAndFeel);
    const auto eqBounds = panel.getEqDisplay().getBounds();
    ASSERT_TRUE (panel.getEqDisplay().isOpaque());

    for (const float scale : { 1.0f, 2.0f })
    {
        // The snapshot reaches 4 units beyond the display, so (4, 4) in it is the display's own
        // first pixel and (1, 4) is panel.
        const auto image = panel.createComponentSnapshot (eqBounds.expanded (4), true, scale);
        const auto pixel = [&] (int x, int y) { return image.getPixelAt ((int) ((float) x * scale), (int) ((float) y * scale)); };
        // Three units past the display's last column and row, plus one. right - 4 is thus the last
        // column inside, and right - 1 lies three columns outside.
        const int right = eqBounds.getWidth() + 4 + 3, bottom = eqBounds.getHeight() + 4 + 3;
        // Each corner pixel of the display against the panel just beside it.
        const std::pair<juce::Point<int>, juce::Point<int>> pairs[] {
            { { 4, 4 }, { 1, 4 } }, { { right - 4, 4 }, { right - 1, 4 } },
            { { 4, bottom - 4 }, { 1, bottom - 4 } }, { { right - 4, bottom - 4 }, { right - 1, bottom - 4 } },
        };
        for (const auto& [corner, beside] : pairs)
        {
            const auto a = pixel (corner.x, corner.y), b = pixel (beside.x, beside.y);
            EXPECT_NEAR (a.getBrightness(), b.getBrightness(), 0.04f) << scale << " " << corner.toString();
        }
    }
    panel.setLookAndFeel (nullptr);
}

// A tick repaints only what the spectrum and the Sculpt curve swept. Painting just
// those areas over the last picture, tick after tick, must give the picture a full
// paint gives (within the antialiasing of the small moves left unrepainted), and a
// display whose input has settled repaints nothing.
TEST_F (EqDisplay, TickRepaintsKeepTheFullPicture)
{
    setRaw ("sculptOn", 1.0f);
    setRaw ("eq2Gain", 5.0f);
    const auto p = display->plot();
    const double plotArea = (double) p.width * p.height;
    juce::Random random (7);
    // 768 samples are 16 ms at 48 kHz, about one tick's worth.
    std::vector<float> signal (768);
    int tick = 0;
    const auto feed = [&] (float level)
    {
        for (size_t i = 0; i < signal.size(); ++i)
        {
            // Counts samples across ticks, so the tone's phase runs on without a jump from one
            // block to the next. The caller has to advance tick.
            const double n = (double) (tick * (int) signal.size() + (int) i);
            signal[i] = level * (0.3f * (float) std::sin (2.0 * pi * 440.0 * n / 48000.0) + 0.02f * (random.nextFloat() - 0.5f));
        }
        processor.analysisFifo.write (signal.data(), (int) signal.size());
    };
    const auto fullPaint = [this] (float scale)
    {
        juce::Image image (juce::Image::RGB, juce::roundToInt (displayWidth * scale), juce::roundToInt (displayHeight * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        display->paintEntireComponent (g, true);
        return image;
    };
    const auto worstDifference = [] (const juce::Image& a, const juce::Image& b)
    {
        // The result is the largest difference in any one channel, so a single stale pixel is
        // enough to show.
        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
                worst = juce::jmax (worst, std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                    std::abs (ca.getBlue() - cb.getBlue()));
            }
        return worst;
    };

    for (const float scale : { 1.0f, 0.9f })
    {
        feed (1.0f);
        display->updateSpectrum();
        // Stands for the window's contents: painted in full once, then changed only through the
        // dirty areas.
        auto screen = fullPaint (scale);
        double marked = 0.0;
        constexpr int ticks = 60;
        for (int i = 0; i < ticks; ++i, ++tick)
        {
            // A louder and softer tone, and Sculpt gains that move every tick.
            feed (i % 20 < 10 ? 1.0f : 0.2f);
            // The gains move before the update, so that the areas it returns include the curve's
            // movement.
            for (size_t k = 0; k < processor.meterBlock.sculptBands.size(); ++k)
                processor.meterBlock.sculptBands[k] = 3.0f * std::sin (0.3f * (float) tick + (float) k);
            const auto dirty = display->updateSpectrum();
            for (const auto& r : dirty)
                marked += (double) r.getWidth() * r.getHeight();
            juce::Graphics g (screen);
            g.addTransform (juce::AffineTransform::scale (scale));
            // Painting is confined to the reported areas. Whatever changed outside them stays old
            // in this image and shows up in the comparison at the end. The clip comes after the
            // transform because the areas are in the display's units.
            g.reduceClipRegion (dirty);
            display->paintEntireComponent (g, true);
        }
        // Up to 16 of 255 levels may remain, since stale edges are judged after 60 ticks and not
        // after each one.
        EXPECT_LE (worstDifference (screen, fullPaint (scale)), 16) << scale;
        // Returning the whole plot on every tick would pass the picture check, so the average area
        // is limited as well.
        EXPECT_LT (marked / ticks, 0.6 * plotArea) << "ticks repaint the whole plot at " << scale;
    }

    // Nothing new: the spectrum settles on the last analysis and the curves stay.
    juce::RectangleList<int> dirty;
    // No samples are fed, so the levels only close in on the last analysis. dirty keeps the result
    // of the final update, which must be empty.
    for (int i = 0; i < 300; ++i)
        dirty = display->updateSpectrum();
    EXPECT_TRUE (dirty.isEmpty()) << dirty.getBounds().toString();

    // Anything else the plot shows moving (a node here) repaints the whole plot.
    setRaw ("eq2Gain", -3.0f);
    EXPECT_EQ (display->updateSpectrum().getBounds(),
               juce::Rectangle<float> (p.left, p.top, p.width, p.height).toNearestInt());
}

// A live picture: noise with a tone, Sculpt on, a few bands moved. The selected
// node is drawn filled in orange and the tone's peak rises above the noise.
// MERROW_SNAPSHOT_DIR=/tmp writes it at three scales and prints the cost of a tick and a paint.
TEST_F (EqDisplay, LiveSnapshot)
{
    setRaw ("sculptOn", 1.0f);
    setRaw ("eq1Gain", 4.0f);
    setRaw ("eq3Gain", -6.0f);
    setRaw ("eq3Q", 2.0f);
    setRaw ("eq5Gain", 5.0f);
    setRaw ("lowCut", 100.0f);
    const std::array<float, 8> sculpt { 2, -1.5f, 3, -4, 1, 2.5f, -2, 3 };
    for (size_t k = 0; k < sculpt.size(); ++k)
        processor.meterBlock.sculptBands[k] = sculpt[k];

    // Pink-like noise (three one-pole bands of white noise) plus a tone at 3 kHz.
    juce::Random random (42);
    // 4800 samples are 0.1 s at 48 kHz, more than one transform's 4096.
    std::vector<float> signal (4800);
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    const auto feed = [&] (int block)
    {
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const float white = random.nextFloat() * 2.0f - 1.0f;
            b0 = 0.99765f * b0 + white * 0.099046f;
            b1 = 0.963f * b1 + white * 0.2965164f;
            b2 = 0.57f * b2 + white * 1.0526913f;
            const double n = (double) (block * (int) signal.size() + (int) i);
            signal[i] = 0.05f * (b0 + b1 + b2 + white * 0.1848f) + 0.3f * (float) std::sin (2.0 * pi * 3000.0 * n / 48000.0);
        }
        processor.analysisFifo.write (signal.data(), (int) signal.size());
    };
    for (int block = 0; block < 30; ++block)
    {
        feed (block);
        display->updateSpectrum();
    }

    const auto image = display->createComponentSnapshot (display->getLocalBounds(), true, 2.0f);
    const auto node = display->nodePosition (display->selectedBand) * 2.0f;
    // Eleven pixels at double scale are 5.5 units below the node's centre, still within its filled
    // disc.
    const auto nodePixel = image.getPixelAt (juce::roundToInt (node.x), juce::roundToInt (node.y) + 11); // under the label
    EXPECT_NEAR (nodePixel.getHue(), Palette::orange.getHue(), 0.03f) << nodePixel.toDisplayString (false);
    EXPECT_GT (nodePixel.getSaturation(), 0.6f) << nodePixel.toDisplayString (false);

    // The outline's highest point is the tone's, whichever columns its bins fall between.
    const auto p = display->plot();
    juce::Path::Iterator it (display->getSpectrumPath());
    float peakX = 0.0f, peakY = p.bottom(), noiseY = p.bottom();
    while (it.next())
        if (it.elementType == juce::Path::Iterator::lineTo)
        {
            if (it.y1 < peakY)
            {
                peakX = it.x1;
                peakY = it.y1;
            }
            // Takes the outline's height within 2 units of 1 kHz, far enough from the tone at 3
            // kHz to show the noise alone.
            if (std::abs (it.x1 - p.frequencyToX (1000.0)) < 2.0f)
                noiseY = it.y1;
        }
    EXPECT_NEAR (peakX, p.frequencyToX (3000.0), 0.01f * p.width);
    EXPECT_LT (peakY, p.levelToY (-10.0));
    // Smaller y means louder, so these two checks place the noise between -85 and -40 dB.
    EXPECT_LT (noiseY, p.levelToY (-85.0)); // the noise shows too
    EXPECT_GT (noiseY, p.levelToY (-40.0));

    if (const auto* dir = std::getenv ("MERROW_SNAPSHOT_DIR"))
    {
        for (const float scale : { 0.5f, 1.0f, 2.0f })
        {
            const auto picture = display->createComponentSnapshot (display->getLocalBounds(), true, scale);
            juce::File file (juce::File (dir).getChildFile ("EqDisplay@" + juce::String (scale) + "x.png"));
            // JUCE's file stream appends to an existing file, so a picture left from an earlier
            // run is deleted first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }

        using clock = std::chrono::steady_clock;
        constexpr int rounds = 200;
        double tickSeconds = 0.0;
        for (int i = 0; i < rounds; ++i)
        {
            // Feeding happens before the clock starts, so only the analysis is timed.
            feed (i);
            const auto start = clock::now();
            display->updateSpectrum();
            tickSeconds += std::chrono::duration<double> (clock::now() - start).count();
        }
        const auto idleStart = clock::now();
        for (int i = 0; i < rounds; ++i)
            display->updateSpectrum();
        const double idleSeconds = std::chrono::duration<double> (clock::now() - idleStart).count();
        juce::Image canvas (juce::Image::RGB, displayWidth, displayHeight, true);
        const auto paintStart = clock::now();
        for (int i = 0; i < rounds; ++i)
        {
            juce::Graphics g (canvas);
            display->paintEntireComponent (g, false);
        }
        const double paintSeconds = std::chrono::duration<double> (clock::now() - paintStart).count();
        printf ("EqDisplay tick %.1f us (%.1f us without new samples), paint at %dx%d %.1f us\n", 1.0e6 * tickSeconds / rounds,
                1.0e6 * idleSeconds / rounds, displayWidth, displayHeight, 1.0e6 * paintSeconds / rounds);
    }
}

// A repaint of a few narrow areas over a loud spectrum: inside the areas every pixel
// must be exactly what a full paint gives, at whole and fractional scales.
TEST_F (EqDisplay, PartialPaintsMatchAFullPaintInside)
{
    juce::Random random (3);
    std::vector<float> noise (4096);
    for (auto& x : noise)
        x = 0.8f * (random.nextFloat() - 0.5f);
    processor.analysisFifo.write (noise.data(), (int) noise.size());
    for (int i = 0; i < 20; ++i)
        display->updateSpectrum(); // the levels rise to the noise
    const auto p = display->plot();
    juce::RectangleList<int> areas;
    areas.add (juce::Rectangle<float> (p.left + 31.0f, p.top, 7.0f, p.height).getSmallestIntegerContainer());
    areas.add (juce::Rectangle<float> (p.left + 150.0f, p.top + 20.0f, 41.0f, p.height - 40.0f).getSmallestIntegerContainer());
    // This area runs past the plot and past the display's right edge: it ends at x = 473 in a
    // width of 470.
    areas.add (juce::Rectangle<float> (p.left + p.width - 21.0f, p.top + 60.0f, 30.0f, p.height - 50.0f).getSmallestIntegerContainer());
    for (const float scale : { 1.0f, 0.9f, 1.5f })
    {
        const auto paint = [this, scale] (const juce::RectangleList<int>* clip)
        {
            juce::Image image (juce::Image::ARGB, juce::roundToInt (displayWidth * scale), juce::roundToInt (displayHeight * scale), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            // Applied after the scaling, so the areas are in the display's units and may cut
            // through pixels at 0.9 and 1.5.
            if (clip != nullptr)
                g.reduceClipRegion (*clip);
            display->paintEntireComponent (g, true);
            return image;
        };
        const auto whole = paint (nullptr), parts = paint (&areas);
        int compared = 0, differing = 0;
        for (const auto& area : areas)
        {
            // Rounds outwards, so pixels only partly covered by an area are compared too, then
            // drops those beyond the image.
            const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer().getIntersection (whole.getBounds());
            for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                for (int x = pixels.getX(); x < pixels.getRight(); ++x, ++compared)
                    differing += whole.getPixelAt (x, y) != parts.getPixelAt (x, y) ? 1 : 0;
        }
        // Keeps the equality check below from passing because nothing was compared.
        EXPECT_GT (compared, 1000);
        EXPECT_EQ (differing, 0) << "scale " << scale;
    }
}

// The Sculpt curve's dashes: on and off measured along the line across its points,
// each dash a band of the stroke's width with square ends.
TEST (EqDashedLine, DashesFollowTheLineAcrossItsPoints)
{
    // The same probes must hold for each spacing. Restarting the pattern at every point would turn
    // the line with 0.7-unit steps solid.
    for (const float step : { 30.0f, 2.0f, 0.7f }) // one segment, or a point every few units
    {
        std::vector<juce::Point<float>> line;
        for (float x = 0.0f; x < 30.0f; x += step)
            line.push_back ({ x, 10.0f });
        // Steps of 0.7 do not land on 30, so the end point is added by itself to make all three
        // lines equally long.
        line.push_back ({ 30.0f, 10.0f });
        juce::Path path;
        merw::addDashedLine (path, line, 5.0f, 4.0f, 1.6f);
        struct Probe
        {
            float x, dy;
            bool inside;
        };
        // With 5 on and 4 off, the dashes cover 0 to 5, 9 to 14, 18 to 23 and 27 to the end at 30.
        // The width of 1.6 reaches 0.8 to either side, so 0.7 is inside and 0.9 outside.
        for (const auto& p : { Probe { 0.5f, 0.0f, true }, Probe { 4.5f, 0.7f, true }, Probe { 5.5f, 0.0f, false },
                               Probe { 8.5f, 0.0f, false }, Probe { 9.5f, -0.7f, true }, Probe { 13.5f, 0.0f, true },
                               Probe { 2.5f, 0.9f, false }, Probe { 2.5f, -0.9f, false }, Probe { 16.0f, 0.0f, false },
                               Probe { 20.0f, 0.0f, true }, Probe { 29.5f, 0.0f, true } })
            EXPECT_EQ (path.contains (p.x, 10.0f + p.dy), p.inside) << "step " << step << " at " << p.x << ", " << p.dy;
    }
    // A sloped line: the dash length is measured along it.
    juce::Path sloped;
    // The line climbs 4 for every 3 across, 50 units in all. The first gap therefore starts at (3,
    // 4), which is 5 along it.
    merw::addDashedLine (sloped, { { 0.0f, 0.0f }, { 30.0f, 40.0f } }, 5.0f, 4.0f, 1.6f);
    EXPECT_TRUE (sloped.contains (2.9f, 3.9f)); // 4.9 along
    EXPECT_FALSE (sloped.contains (3.1f, 4.1f)); // 5.1 along
    EXPECT_TRUE (sloped.contains (5.5f, 7.3f)); // 9.1 along
    juce::Path none;
    // Without points there is nothing to draw, and the path must stay empty.
    merw::addDashedLine (none, {}, 5.0f, 4.0f, 1.6f);
    EXPECT_TRUE (none.isEmpty());
}
