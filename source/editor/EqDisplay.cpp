#include "editor/EqDisplay.h"

#include "common/Filters.h"
#include "editor/MerrowLookAndFeel.h"
#include "stages/EqStage.h"
#include "stages/SculptStage.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace merw
{

namespace
{
constexpr float screenRadius = 6.0f;
constexpr float nodeGrabDistance = 10.0f;
constexpr float wheelQStep = 0.04f;
constexpr double minimumDisplayRate = 8000.0;
constexpr const char* bandLabels[EqDisplay::numBands] = { "L", "LM", "M", "P", "A" };

// The main panel's brushed background where the display sits, darkening from its
// top-left to its bottom-right corner: painted first, so the screen's rounded
// corners show it rather than whatever an opaque component leaves unpainted.
const juce::Colour behindTopLeft { 0xff303031 };
const juce::Colour behindBottomRight { 0xff1f1f20 };

// The squared magnitude of a section as a ratio of two cosine polynomials:
// |H|^2 = (n0 + n1 cos w + n2 cos 2w) / (d0 + d1 cos w + d2 cos 2w).
struct SectionPower
{
    double n0 = 1.0, n1 = 0.0, n2 = 0.0, d0 = 1.0, d1 = 0.0, d2 = 0.0;

    static SectionPower of (const Biquad& q)
    {
        return { q.b0 * q.b0 + q.b1 * q.b1 + q.b2 * q.b2, 2.0 * (q.b0 * q.b1 + q.b1 * q.b2), 2.0 * q.b0 * q.b2,
                 1.0 + q.a1 * q.a1 + q.a2 * q.a2, 2.0 * (q.a1 + q.a1 * q.a2), 2.0 * q.a2 };
    }
};

template <size_t maxSections>
std::array<SectionPower, maxSections> sectionPowers (const std::array<Biquad, maxSections>& sections, int count)
{
    std::array<SectionPower, maxSections> powers {};
    for (int s = 0; s < count; ++s)
        powers[(size_t) s] = SectionPower::of (sections[(size_t) s]);
    return powers;
}

// Summed response of sections in dB at the angular frequency whose cosine and
// double-angle cosine are given, each magnitude floored at -200 dB. The sum in dB is
// one logarithm of a product, and the product one division: no complex arithmetic
// and no division per section and column (a denominator is never negative, so
// num / den >= floor is num >= floor * den).
double sectionsDb (const SectionPower* sections, int count, double cosW, double cos2W)
{
    double num = 1.0, den = 1.0;
    for (int s = 0; s < count; ++s)
    {
        const auto& q = sections[s];
        const double sectionDen = q.d0 + q.d1 * cosW + q.d2 * cos2W;
        num *= std::max (q.n0 + q.n1 * cosW + q.n2 * cos2W, 1.0e-20 * sectionDen);
        den *= sectionDen;
    }
    return 10.0 * std::log10 (num / den);
}

// 10 log10 (power) for power above 1e-12 (-120 dB), within 0.001 dB: the exponent
// from the float's bits, the logarithm of the mantissa m (1..2) from the series
// ln m = 2 (z + z^3/3 + z^5/5 + z^7/7 + z^9/9), z = (m - 1) / (m + 1) <= 1/3. The
// library's log10 costs several times as much, and the transform has 2048 bins a tick.
float decibelsOfPower (float power) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &power, sizeof (bits));
    const int exponent = (int) ((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x7fffffu) | 0x3f800000u;
    float mantissa = 0.0f;
    std::memcpy (&mantissa, &bits, sizeof (mantissa));
    const float z = (mantissa - 1.0f) / (mantissa + 1.0f), z2 = z * z;
    const float lnMantissa = 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * (1.0f / 5.0f + z2 * (1.0f / 7.0f + z2 * (1.0f / 9.0f)))));
    constexpr float ln2 = 0.693147180559945f, tenOverLn10 = 4.342944819032518f;
    return tenOverLn10 * (lnMantissa + ln2 * (float) exponent);
}

// A column whose drawn height moved less than this keeps its last repainted picture:
// the difference is far under a pixel's antialiasing step.
constexpr float columnRepaintThreshold = 0.05f;
// Around a moved part of the curves: their stroke and antialiased edges.
constexpr float repaintMargin = 2.0f;
} // namespace

//==============================================================================
EqPlot EqPlot::forSize (float displayWidth, float displayHeight) noexcept
{
    EqPlot p;
    p.left = std::min (displayWidth, 30.0f);
    p.width = (displayWidth - p.left) - std::min (displayWidth - p.left, 6.0f);
    p.top = std::min (displayHeight, 22.0f);
    p.height = (displayHeight - p.top) - std::min (displayHeight - p.top, 18.0f);
    return p;
}

float EqPlot::frequencyToX (double hz) const noexcept
{
    return left + width * (float) (std::log (hz / 20.0) / std::log (1000.0));
}

double EqPlot::xToFrequency (float x) const noexcept
{
    const float share = width > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - left) / width) : 0.0f;
    return 20.0 * std::pow (1000.0, (double) share);
}

float EqPlot::gainToY (double gainDb) const noexcept
{
    return top - (float) (gainDb - 18.0) * height / 36.0f;
}

double EqPlot::yToGain (float y) const noexcept
{
    if (height <= 0.0f)
        return 0.0;
    return 18.0 - (double) (juce::jlimit (top, bottom(), y) - top) * 36.0 / (double) height;
}

float EqPlot::levelToY (double levelDb) const noexcept
{
    return bottom() - height * (float) (levelDb + 90.0) / 90.0f;
}

int spectrumBinFor (double hz, double sampleRate) noexcept
{
    const double bin = std::trunc (hz / sampleRate * EqDisplay::fftSize);
    if (! (bin >= 1.0)) // also NaN
        return 1;
    return (int) std::min (bin, (double) EqDisplay::numBins - 2);
}

float drawnSpectrumLevel (const float* spectrumDb, double hz, double nextHz, double sampleRate) noexcept
{
    const int first = spectrumBinFor (hz, sampleRate);
    const int last = std::max (first + 1, spectrumBinFor (nextHz, sampleRate));
    float loudest = spectrumDb[first];
    for (int bin = first + 1; bin <= last; ++bin)
        loudest = std::max (loudest, spectrumDb[bin]);
    const double level = loudest + 4.5 * std::log2 (hz / 1000.0);
    return (float) juce::jlimit (-90.0, 0.0, level);
}

int hitTestNodes (const std::array<juce::Point<float>, 5>& nodes, juce::Point<float> position) noexcept
{
    for (size_t band = 0; band < nodes.size(); ++band)
        if (nodes[band].getDistanceFrom (position) < nodeGrabDistance)
            return (int) band;
    return -1;
}

//==============================================================================
bool EqDisplay::CurveInputs::operator== (const CurveInputs& other) const noexcept
{
    return sameEq (other) && sculptOn == other.sculptOn && sculptDb == other.sculptDb;
}

bool EqDisplay::CurveInputs::sameEq (const CurveInputs& other) const noexcept
{
    return width == other.width && height == other.height && sampleRate == other.sampleRate && bands == other.bands
           && eqOn == other.eqOn && lowCutSteep == other.lowCutSteep && lowCutHz == other.lowCutHz;
}

EqDisplay::EqDisplay (MerrowProcessor& processorIn)
    : processor (processorIn),
      parameters (processorIn.parameters),
      // The 4096 real samples go through a 2048-point complex transform (half the
      // work of a 4096-point one with zero imaginary parts), untangled in analyse().
      fft (std::make_unique<juce::dsp::FFT> (fftOrder - 1)),
      screen (0.0f, 0.0f, screenRadius, behindTopLeft, behindBottomRight)
{
    const char* suffixes[3] = { "Freq", "Gain", "Q" };
    for (int band = 0; band < numBands; ++band)
        for (int which = 0; which < 3; ++which)
            bandParameters[(size_t) band][(size_t) which] =
                &parameter (("eq" + juce::String (band + 1) + suffixes[which]).toRawUTF8());
    eqOnParameter = &parameter ("eqOn");
    sculptOnParameter = &parameter ("sculptOn");
    lowCutParameter = &parameter ("lowCut");
    lowCutSlopeParameter = &parameter ("lowCutSlope");

    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (fftSize - 1));
    spectrum.fill (-100.0f);
    for (size_t k = 0; k < untangle.size(); ++k)
        untangle[k] = std::polar (1.0f, (float) (-2.0 * juce::MathConstants<double>::pi * (double) k / fftSize));

    screen.drawStatic = [this] (juce::Graphics& g) { paintStatic (g); };
    setTooltip ("Drag a node to set frequency and gain, mouse wheel for Q / slope, double-click to reset");
    setOpaque (true);
}

EqDisplay::~EqDisplay()
{
    endDrag();
}

juce::RangedAudioParameter& EqDisplay::parameter (const char* id) const
{
    auto* p = parameters.getParameter (id);
    jassert (p != nullptr);
    return *p;
}

juce::RangedAudioParameter& EqDisplay::bandParameter (int band, int which) const
{
    return *bandParameters[(size_t) band][(size_t) which];
}

float EqDisplay::value (const juce::RangedAudioParameter& p) const
{
    // The normalised value, clamped, mapped through the range and snapped.
    return p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue()));
}

double EqDisplay::displaySampleRate() const
{
    return std::max (processor.preparedSampleRate.load(), minimumDisplayRate);
}

//==============================================================================
juce::RectangleList<int> EqDisplay::updateSpectrum()
{
    int newSamples = 0;
    for (;;)
    {
        const int count = processor.analysisFifo.read (readBuffer.data(), (int) readBuffer.size());
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i)
        {
            ring[(size_t) writePosition] = readBuffer[(size_t) i];
            writePosition = (writePosition + 1) % fftSize;
        }
        newSamples += count;
    }

    // With nothing new the ring, and so its transform, is what it was last tick.
    if (newSamples > 0 || ! analysed)
    {
        analyse();
        analysed = true;
    }

    // Levels rise fast and fall slowly.
    for (size_t i = 0; i < spectrum.size(); ++i)
    {
        const float share = levels[i] > spectrum[i] ? 0.5f : 0.12f;
        spectrum[i] += (levels[i] - spectrum[i]) * share;
    }
    spectrumPathCurrent = false;
    return repaintTick();
}

juce::RectangleList<int> EqDisplay::repaintTick()
{
    juce::RectangleList<int> dirty;
    if (getWidth() <= 0 || getHeight() <= 0)
        return dirty;
    buildSpectrumPath(); // the spectrum heights and the curves for the current state
    const auto p = plot();
    const auto plotArea = juce::Rectangle<float> (p.left, p.top, p.width, p.height).toNearestInt();
    const size_t n = curves.columnX.size();

    ShownKey key;
    key.inputs = curveInputs;
    key.inputs.sculptDb = {};
    key.selectedBand = selectedBand;
    key.hoveredBand = hoveredBand;
    key.draggedBand = draggedBand;
    const bool sculptOn = curveInputs.sculptOn;
    if (! shownValid || ! (key == shownKey) || shownSpectrumY.size() != n || shownSculptY.size() != n)
    {
        // Everything else in the plot moved (size, EQ, nodes, Sculpt switched): all of it.
        shownKey = key;
        shownValid = true;
        shownSpectrumY = spectrumY;
        shownSculptY.assign (n, 0.0f);
        if (sculptOn)
            for (size_t i = 0; i < n; ++i)
                shownSculptY[i] = p.gainToY (curves.sculptDb[i]);
        dirty.add (plotArea);
    }
    else
    {
        const auto x = [&p, this, n] (size_t i) { return p.left + curves.columnX[juce::jmin (i, n - 1)]; };
        // The fill below the spectrum's outline is the same from tick to tick: only
        // the outline's band between its old and new height changes, for each moved
        // column and the segments either side of it. One rectangle per run of
        // columnsPerBand columns keeps the list short.
        constexpr size_t columnsPerBand = 8;
        std::array<bool, columnsPerBand> movedInBand {};
        for (size_t band = 0; band < n; band += columnsPerBand)
        {
            movedInBand.fill (false);
            const auto moved = [&movedInBand, band] (size_t i) -> bool& { return movedInBand[i - band]; };
            float top = std::numeric_limits<float>::max(), bottom = -top;
            size_t first = n, last = 0;
            for (size_t i = band; i < juce::jmin (band + columnsPerBand, n); ++i)
            {
                if (std::abs (spectrumY[i] - shownSpectrumY[i]) < columnRepaintThreshold)
                    continue;
                const size_t before = i > 0 ? i - 1 : 0, after = juce::jmin (i + 1, n - 1);
                for (size_t j = before; j <= after; ++j)
                    for (const float y : { spectrumY[j], shownSpectrumY[j] })
                    {
                        top = juce::jmin (top, y);
                        bottom = juce::jmax (bottom, y);
                    }
                first = juce::jmin (first, before);
                last = juce::jmax (last, after);
                moved (i) = true;
            }
            if (first > last)
                continue;
            for (size_t i = band; i < juce::jmin (band + columnsPerBand, n); ++i)
                if (moved (i))
                    shownSpectrumY[i] = spectrumY[i];
            dirty.add (juce::Rectangle<float>::leftTopRightBottom (x (first), top, x (last), bottom)
                           .expanded (repaintMargin)
                           .getSmallestIntegerContainer());
        }
        // The Sculpt curve is dashed along its length: a change moves the dashes
        // of everything to its right, so the band it sweeps from there on.
        if (sculptOn)
        {
            size_t first = n;
            for (size_t i = 0; i < n && first == n; ++i)
                if (std::abs (p.gainToY (curves.sculptDb[i]) - shownSculptY[i]) >= columnRepaintThreshold)
                    first = i;
            if (first < n)
            {
                const size_t from = first > 0 ? first - 1 : 0;
                float top = shownSculptY[from], bottom = top;
                for (size_t i = from; i < n; ++i)
                {
                    const float y = p.gainToY (curves.sculptDb[i]);
                    top = juce::jmin (top, juce::jmin (y, shownSculptY[i]));
                    bottom = juce::jmax (bottom, juce::jmax (y, shownSculptY[i]));
                    shownSculptY[i] = y;
                }
                dirty.add (juce::Rectangle<float>::leftTopRightBottom (x (from), top, p.left + p.width, bottom)
                               .expanded (repaintMargin)
                               .getSmallestIntegerContainer());
            }
        }
        dirty.clipTo (plotArea);
    }
    for (const auto& area : dirty)
        repaint (area);
    return dirty;
}

void EqDisplay::analyse()
{
    // Oldest sample first, even samples as real parts and odd ones as imaginary parts.
    // In two straight runs (the ring's older end, then its newer start), which
    // the compiler vectorises.
    const int older = fftSize - writePosition;
    for (int k = 0; k < older; ++k)
        fftBuffer[(size_t) k] = ring[(size_t) (writePosition + k)] * window[(size_t) k];
    for (int k = older; k < fftSize; ++k)
        fftBuffer[(size_t) k] = ring[(size_t) (k - older)] * window[(size_t) k];
    using Complex = juce::dsp::Complex<float>;
    const auto* packed = reinterpret_cast<const Complex*> (fftBuffer.data());
    auto* transform = reinterpret_cast<Complex*> (fftBuffer.data() + fftSize);
    fft->perform (packed, transform, false);

    // With Z the packed transform (N = 2048), the even samples' transform is
    // E = (Z[k] + conj Z[N-k]) / 2, the odd ones' O = (Z[k] - conj Z[N-k]) / 2i, and
    // the whole one X[k] = E + e^(-2 pi i k / 4096) O.
    // 2^-10 makes a full-scale sine read 0 dB (Hann window: half the coherent gain
    // over half the points).
    constexpr float magnitudeScale = 1.0f / 1024.0f;
    constexpr size_t half = numBins;
    // Spelled out in real arithmetic: std::complex's operators check for infinities
    // on every product.
    for (size_t k = 0; k < levels.size(); ++k)
    {
        const Complex z = transform[k], m = transform[(half - k) % half]; // conj Z[N-k] = (m.re, -m.im)
        const float evenRe = 0.5f * (z.real() + m.real()), evenIm = 0.5f * (z.imag() - m.imag());
        const float oddRe = 0.5f * (z.imag() + m.imag()), oddIm = -0.5f * (z.real() - m.real());
        const auto w = untangle[k];
        const float re = evenRe + w.real() * oddRe - w.imag() * oddIm;
        const float im = evenIm + w.real() * oddIm + w.imag() * oddRe;
        const float power = (re * re + im * im) * (magnitudeScale * magnitudeScale);
        // 10 log10 of the power is 20 log10 of the magnitude, without a square root.
        levels[k] = power > 1.0e-12f ? decibelsOfPower (power) : -120.0f;
    }
}

//==============================================================================
EqDisplay::CurveInputs EqDisplay::currentCurveInputs() const
{
    CurveInputs in;
    in.width = (float) getWidth();
    in.height = (float) getHeight();
    in.sampleRate = displaySampleRate();
    for (int band = 0; band < numBands; ++band)
        for (int which = 0; which < 3; ++which)
            in.bands[(size_t) (band * 3 + which)] = value (bandParameter (band, which));
    in.eqOn = value (*eqOnParameter) >= 0.5f;
    in.sculptOn = value (*sculptOnParameter) >= 0.5f;
    in.lowCutHz = value (*lowCutParameter);
    in.lowCutSteep = value (*lowCutSlopeParameter) >= 0.5f;
    // The Sculpt curve is only drawn while the stage is on: its gains matter only then.
    if (in.sculptOn)
        for (size_t k = 0; k < in.sculptDb.size(); ++k)
            in.sculptDb[k] = processor.meterBlock.sculptBands[k].load();
    return in;
}

void addDashedLine (juce::Path& path, const std::vector<juce::Point<float>>& line, float on, float off, float width)
{
    // Each dash is a quad: the Sculpt curve bends too little within a dash for the
    // difference to show, and stroking the dashes through their joints cost as much
    // as the rest of the display.
    const float halfWidth = 0.5f * width;
    const auto addDash = [&path, halfWidth] (juce::Point<float> from, juce::Point<float> to)
    {
        const auto along = to - from;
        const float length = along.getDistanceFromOrigin();
        if (! (length > 0.0f))
            return;
        const juce::Point<float> across (-along.y * halfWidth / length, along.x * halfWidth / length);
        path.addQuadrilateral (from.x + across.x, from.y + across.y, to.x + across.x, to.y + across.y, to.x - across.x,
                               to.y - across.y, from.x - across.x, from.y - across.y);
    };
    if (line.empty() || ! (on > 0.0f) || ! (off > 0.0f))
        return;
    bool drawing = true;
    float left = on; // of the current dash or gap
    auto dashStart = line.front();
    for (size_t i = 1; i < line.size(); ++i)
    {
        auto from = line[i - 1];
        const auto to = line[i];
        float length = from.getDistanceFrom (to);
        while (length >= left)
        {
            const auto at = from + (to - from) * (left / length);
            if (drawing)
                addDash (dashStart, at);
            else
                dashStart = at;
            drawing = ! drawing;
            length -= left;
            from = at;
            left = drawing ? on : off;
        }
        left -= length;
    }
    if (drawing)
        addDash (dashStart, line.back());
}

void EqDisplay::computeCurves (const CurveInputs& in, bool withEq)
{
    const double fs = in.sampleRate;

    // The filters the audio path applies: bands under EqStage's bypass threshold pass
    // bit-exact there, so they add nothing here either.
    std::array<Biquad, numBands + 2> eqSections {};
    int numEqSections = 0;
    if (in.eqOn)
        for (int band = 0; band < numBands; ++band)
        {
            const float gainDb = in.bands[(size_t) (band * 3 + 1)];
            if (std::abs (gainDb) >= EqStage::bypassGainDb)
                EqStage::designBand (eqSections[(size_t) numEqSections++], band, fs, in.bands[(size_t) (band * 3)],
                                     gainDb, in.bands[(size_t) (band * 3 + 2)]);
        }
    if (LowCut::isOn (in.lowCutHz))
    {
        LowCut::design (eqSections[(size_t) numEqSections], eqSections[(size_t) numEqSections + 1], fs, in.lowCutHz,
                        in.lowCutSteep);
        numEqSections += 2;
    }

    std::array<Biquad, SculptStage::numBands> sculptSections {};
    for (int k = 0; k < SculptStage::numBands; ++k)
        SculptStage::designCorrection (sculptSections[(size_t) k], k, fs, in.sculptDb[(size_t) k]);
    const auto eqPowers = sectionPowers (eqSections, numEqSections);
    const auto sculptPowers = sectionPowers (sculptSections, SculptStage::numBands);

    const auto p = EqPlot::forSize (in.width, in.height);
    const int lastColumn = p.width > 0.0f ? (int) p.width : -1;
    spectrumPathCurrent = false;
    if (withEq)
    {
        curves.columnX.clear();
        curves.columnHz.clear();
        curves.columnCos.clear();
        curves.eqDb.clear();
        for (int x = 0; x <= lastColumn; x += 2)
        {
            const double hz = 20.0 * std::pow (1000.0, (double) x / (double) p.width);
            const double w = 2.0 * juce::MathConstants<double>::pi * hz / fs;
            curves.columnCos.push_back ({ std::cos (w), std::cos (2.0 * w) });
            const double eqDb = sectionsDb (eqPowers.data(), numEqSections, std::cos (w), std::cos (2.0 * w));
            curves.columnX.push_back ((float) x);
            curves.columnHz.push_back (hz);
            curves.eqDb.push_back ((float) juce::jlimit (-40.0, 40.0, eqDb));
        }
    }
    curves.sculptDb.clear();
    for (const auto& [cosW, cos2W] : curves.columnCos)
    {
        const double sculptDb = in.sculptOn ? sectionsDb (sculptPowers.data(), (int) sculptPowers.size(), cosW, cos2W) : 0.0;
        curves.sculptDb.push_back ((float) sculptDb);
    }

    // The paths follow the curves, so they too are rebuilt only here.
    sculptDashedPath.clear();
    if (in.sculptOn && ! curves.columnX.empty())
    {
        std::vector<juce::Point<float>>& line = sculptPoints;
        line.clear();
        for (size_t i = 0; i < curves.columnX.size(); ++i)
            line.push_back ({ p.left + curves.columnX[i], p.gainToY (curves.sculptDb[i]) });
        addDashedLine (sculptDashedPath, line, 5.0f, 4.0f, 1.6f);
    }
    if (! withEq)
        return;

    eqCurvePath.clear();
    for (size_t i = 0; i < curves.columnX.size(); ++i)
    {
        const float x = p.left + curves.columnX[i], eqY = p.gainToY (curves.eqDb[i]);
        if (i == 0)
            eqCurvePath.startNewSubPath (x, eqY);
        else
            eqCurvePath.lineTo (x, eqY);
    }

    eqStrokePath.clear();
    juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (eqStrokePath, eqCurvePath);

    eqAreaPath = eqCurvePath;
    if (! curves.columnX.empty())
    {
        const float zeroY = p.gainToY (0.0);
        eqAreaPath.lineTo (p.left + p.width, zeroY);
        eqAreaPath.lineTo (p.left, zeroY);
        eqAreaPath.closeSubPath();
    }
}

const EqDisplay::Curves& EqDisplay::getCurves()
{
    const auto in = currentCurveInputs();
    if (! curvesValid || ! (in == curveInputs))
    {
        const bool withEq = ! curvesValid || ! in.sameEq (curveInputs);
        curveInputs = in;
        computeCurves (in, withEq);
        curvesValid = true;
    }
    return curves;
}

void EqDisplay::buildSpectrumPath()
{
    const auto& c = getCurves();
    // A tick builds it for its repaint areas and paints it: once is enough.
    if (spectrumPathCurrent)
        return;
    spectrumPathCurrent = true;
    const auto p = plot();
    const double fs = curveInputs.sampleRate;
    spectrumPath.clear();
    spectrumPath.startNewSubPath (p.left, p.bottom());
    const size_t numColumns = c.columnX.size();
    spectrumY.resize (numColumns);
    for (size_t i = 0; i < numColumns; ++i)
    {
        const double nextHz = i + 1 < numColumns ? c.columnHz[i + 1] : c.columnHz[i];
        spectrumY[i] = p.levelToY (drawnSpectrumLevel (spectrum.data(), c.columnHz[i], nextHz, fs));
        spectrumPath.lineTo (p.left + c.columnX[i], spectrumY[i]);
    }
    spectrumPath.lineTo (p.left + p.width, p.bottom());
    spectrumPath.closeSubPath();
}

const juce::Path& EqDisplay::getSpectrumPath()
{
    buildSpectrumPath();
    return spectrumPath;
}

juce::Point<float> EqDisplay::nodePosition (int band) const
{
    const auto p = plot();
    return { p.frequencyToX (value (bandParameter (band, 0))), p.gainToY (value (bandParameter (band, 1))) };
}

int EqDisplay::nodeAt (juce::Point<float> position) const
{
    std::array<juce::Point<float>, numBands> nodes;
    for (int band = 0; band < numBands; ++band)
        nodes[(size_t) band] = nodePosition (band);
    return hitTestNodes (nodes, position);
}

//==============================================================================
void EqDisplay::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    screen.drawBackground (g, getWidth(), getHeight());

    const auto p = plot();
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (juce::Rectangle<float> (p.left, p.top, p.width, p.height).toNearestInt());
    paintCurves (g, p);
    drawOverlay (g, p);
}

void EqDisplay::drawOverlay (juce::Graphics& g, const EqPlot& p)
{
    ShownKey key;
    key.inputs = curveInputs; // current: paintCurves asked for the curves
    key.inputs.sculptDb = {};
    key.selectedBand = selectedBand;
    key.hoveredBand = hoveredBand;
    key.draggedBand = draggedBand;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (key == overlayKey) || scale != overlayScale || getLocalBounds() != overlayBounds)
    {
        overlayKey = key;
        overlayScale = scale;
        overlayBounds = getLocalBounds();
        juce::Image image (juce::Image::ARGB, juce::jmax (1, (int) std::ceil ((float) getWidth() * scale - 0.01f)),
                           juce::jmax (1, (int) std::ceil ((float) getHeight() * scale - 0.01f)), true);
        {
            juce::Graphics art (image);
            art.addTransform (juce::AffineTransform::scale (scale));
            art.reduceClipRegion (juce::Rectangle<float> (p.left, p.top, p.width, p.height).toNearestInt());
            const bool eqOn = curveInputs.eqOn;
            art.setColour (Palette::orange.withAlpha ((juce::uint8) (eqOn ? 31 : 13)));
            art.fillPath (eqAreaPath);
            art.setColour (eqOn ? Palette::orange : Palette::textDim);
            art.fillPath (eqStrokePath);
            paintNodes (art);
        }
        overlayPieces = ScreenCache::piecesOf (image);
    }
    ScreenCache::drawPieces (g, overlayPieces, scale);
}

void EqDisplay::paintOverChildren (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    screen.drawGlass (g, getWidth(), getHeight());
}

void EqDisplay::paintStatic (juce::Graphics& g)
{
    paintGrid (g, plot());
    g.setColour (Palette::accent);
    g.setFont (boldFont (11.0f, 0.06f));
    g.drawText ("EQ / SPECTRUM", juce::Rectangle<float> (10.0f, 3.0f, 140.0f, 18.0f), juce::Justification::centredLeft,
                false);
    paintLegend (g);
}

void EqDisplay::paintGrid (juce::Graphics& g, const EqPlot& p)
{
    g.setFont (plainFont (9.5f));
    const float labelTop = std::trunc (p.bottom()) + 3.0f;
    for (const int hz : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = std::trunc (p.frequencyToX (hz));
        if (p.height > 0.0f)
        {
            g.setColour (Palette::grid);
            g.fillRect (x, p.top, 1.0f, p.height);
        }
        g.setColour (Palette::textDim);
        const auto label = hz < 1000 ? juce::String (hz) : juce::String (hz / 1000) + "k";
        g.drawText (label, juce::Rectangle<float> (x - 20.0f, labelTop, 40.0f, 12.0f), juce::Justification::centred,
                    false);
    }

    for (const int db : { -12, -6, 0, 6, 12 })
    {
        const float y = std::trunc (p.gainToY (db));
        if (p.width > 0.0f)
        {
            g.setColour (db == 0 ? Palette::outline : Palette::grid);
            g.fillRect (p.left, y, p.width, 1.0f);
        }
        g.setColour (Palette::textDim);
        g.drawText ((db > 0 ? "+" : "") + juce::String (db), juce::Rectangle<float> (0.0f, y - 6.0f, 26.0f, 12.0f),
                    juce::Justification::centredRight, false);
    }
}

void EqDisplay::paintCurves (juce::Graphics& g, const EqPlot& p)
{
    buildSpectrumPath();
    g.setGradientFill ({ Palette::slate.withAlpha ((juce::uint8) 115), 0.0f, p.top,
                         Palette::slate.withAlpha ((juce::uint8) 13), 0.0f, p.bottom(), false });
    g.fillPath (spectrumPath);

    if (curveInputs.sculptOn)
    {
        g.setColour (Palette::violet.withAlpha ((juce::uint8) 230));
        g.fillPath (sculptDashedPath);
    }

}

void EqDisplay::paintNodes (juce::Graphics& g)
{
    const auto outline = Palette::orange.withAlpha ((juce::uint8) (curveInputs.eqOn ? 255 : 102));
    g.setFont (boldFont (8.5f));
    for (int band = 0; band < numBands; ++band)
    {
        const auto centre = nodePosition (band);
        const bool selected = band == selectedBand;
        const float radius = selected || band == hoveredBand || band == draggedBand ? 8.0f : 6.5f;
        const auto circle = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
        g.setColour (selected ? Palette::orange : Palette::raised);
        g.fillEllipse (circle);
        g.setColour (outline);
        g.drawEllipse (circle, 1.3f);
        g.setColour (selected ? Palette::background : Palette::text);
        // Narrowed to fit inside the ring: "LM" is wider than a small node.
        const auto labelBox = juce::Rectangle<float> (centre.x - 10.0f, centre.y - 6.0f, 20.0f, 12.0f)
                                  .withSizeKeepingCentre (2.0f * radius - 3.0f, 12.0f);
        g.drawFittedText (bandLabels[band], labelBox.getSmallestIntegerContainer(), juce::Justification::centred, 1, 0.7f);
    }
}

void EqDisplay::paintLegend (juce::Graphics& g)
{
    // From the right edge leftwards, so the row reads EQ, SCULPT, OUTPUT.
    drawLegend (g, { { "OUTPUT", Palette::slate }, { "SCULPT", Palette::violet }, { "EQ", Palette::orange } },
                (float) (getWidth() - 10));
}

//==============================================================================
void EqDisplay::mouseMove (const juce::MouseEvent& e)
{
    const int band = nodeAt (e.position);
    if (band != hoveredBand)
    {
        hoveredBand = band;
        setMouseCursor (band >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void EqDisplay::mouseDown (const juce::MouseEvent& e)
{
    // A press without its release (a lost mouse-up) must not leave gestures open.
    endDrag();
    draggedBand = nodeAt (e.position);
    if (draggedBand < 0)
        return;

    selectedBand = draggedBand;
    if (onBandSelected)
        onBandSelected (draggedBand);
    bandParameter (draggedBand, 0).beginChangeGesture();
    bandParameter (draggedBand, 1).beginChangeGesture();

    // Grabbing a node switches the EQ on, as one host gesture of its own.
    if (eqOnParameter->getValue() < 0.5f)
    {
        eqOnParameter->beginChangeGesture();
        eqOnParameter->setValueNotifyingHost (1.0f);
        eqOnParameter->endChangeGesture();
    }
    repaint();
}

void EqDisplay::mouseDrag (const juce::MouseEvent& e)
{
    if (draggedBand < 0)
        return;
    const auto p = plot();
    auto& frequency = bandParameter (draggedBand, 0);
    auto& gain = bandParameter (draggedBand, 1);
    // convertTo0to1 snaps to the parameter's legal values.
    frequency.setValueNotifyingHost (frequency.convertTo0to1 ((float) p.xToFrequency (e.position.x)));
    gain.setValueNotifyingHost (gain.convertTo0to1 ((float) p.yToGain (e.position.y)));
    repaint();
}

void EqDisplay::mouseUp (const juce::MouseEvent&)
{
    endDrag();
    repaint();
}

void EqDisplay::endDrag()
{
    if (draggedBand < 0)
        return;
    bandParameter (draggedBand, 0).endChangeGesture();
    bandParameter (draggedBand, 1).endChangeGesture();
    draggedBand = -1;
}

void EqDisplay::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int band = nodeAt (e.position);
    if (band < 0)
        return;
    auto& gain = bandParameter (band, 1);
    gain.beginChangeGesture();
    gain.setValueNotifyingHost (gain.getDefaultValue());
    gain.endChangeGesture();
}

void EqDisplay::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A purely sideways scroll is not a Q change.
    if (wheel.deltaY == 0.0f)
        return;
    const int hit = nodeAt (e.position);
    auto& q = bandParameter (hit >= 0 ? hit : juce::jlimit (0, numBands - 1, selectedBand), 2);
    const float step = wheel.deltaY > 0.0f ? wheelQStep : -wheelQStep;
    q.beginChangeGesture();
    q.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, q.getValue() + step));
    q.endChangeGesture();
}

} // namespace merw
