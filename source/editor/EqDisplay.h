#pragma once

// The EQ screen: the output spectrum, the response of the five-band EQ with the
// input low cut, the Sculpt stage's current correction and one draggable node per
// EQ band. The curves come from the same filter designs the audio path uses.
// Message thread only.

#include "editor/ScreenCache.h"
#include "plugin/MerrowProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <complex>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace juce::dsp
{
class FFT;
}

namespace merw
{

// The plot rectangle of a width x height display and its mappings: a logarithmic
// frequency axis from 20 Hz to 20 kHz, EQ gain on a +-18 dB scale and spectrum
// level from 0 dB (top) to -90 dB (bottom).
struct EqPlot
{
    float left = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f;

    // 30 units on the left for the gain labels, 22 above, 6 on the right, 18 below.
    static EqPlot forSize (float displayWidth, float displayHeight) noexcept;

    float bottom() const noexcept { return top + height; }
    float frequencyToX (double hz) const noexcept;
    // Clamped to the plot, so 20 Hz..20 kHz.
    double xToFrequency (float x) const noexcept;
    float gainToY (double gainDb) const noexcept;
    // Clamped to the plot, so -18..+18 dB.
    double yToGain (float y) const noexcept;
    float levelToY (double levelDb) const noexcept;
};

// The FFT bin (of 4096 points) read for a frequency at a sample rate; 1..2046, so
// the bin and the one above it always exist.
int spectrumBinFor (double hz, double sampleRate) noexcept;

// The spectrum level drawn for a column at hz whose right neighbour is at nextHz:
// the loudest bin from hz's bin up to nextHz's (at least the bin and the next one,
// so a narrow peak between two columns still shows), tilted by 4.5 dB per octave
// around 1 kHz, within -90..0 dB.
float drawnSpectrumLevel (const float* spectrumDb, double hz, double nextHz, double sampleRate) noexcept;

// The first node (lowest band) closer than 10 units to position; -1 when none.
int hitTestNodes (const std::array<juce::Point<float>, 5>& nodes, juce::Point<float> position) noexcept;

// Adds to path a dashed line along the points: dashes on units long with gaps off
// long, measured along the line, each dash width wide with square ends and straight
// between its two ends on the line.
void addDashedLine (juce::Path& path, const std::vector<juce::Point<float>>& line, float on, float off, float width);

//==============================================================================
class EqDisplay : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    static constexpr int numBands = 5;
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    // The response curves at every second column of the plot, as drawn.
    struct Curves
    {
        std::vector<float> columnX;   // plot-relative x of each point
        std::vector<double> columnHz; // frequency at each point
        std::vector<std::pair<double, double>> columnCos; // cos w and cos 2w of each frequency at the sample rate
        std::vector<float> eqDb;      // EQ bands (when on) plus low cut, within -40..+40 dB
        std::vector<float> sculptDb;  // the eight correction filters
    };

    explicit EqDisplay (MerrowProcessor& processor);
    // Ends the change gestures of a drag still in progress.
    ~EqDisplay() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    // Pulls the newest output samples, analyses the latest 4096 and repaints what
    // moved; called on every editor tick. Returns the area marked for repainting:
    // the whole plot when anything but the spectrum and the Sculpt curve changed,
    // else the bands the spectrum's outline and the Sculpt curve swept.
    juce::RectangleList<int> updateSpectrum();

    // The smoothed level of each FFT bin in dB.
    const std::array<float, numBins>& getSpectrum() const noexcept { return spectrum; }
    // The filled spectrum outline as paint draws it.
    const juce::Path& getSpectrumPath();
    // The curves for the current parameters, size and sample rate; recomputed only when one of them changed.
    const Curves& getCurves();
    // Centre of band's node for the current parameter values.
    juce::Point<float> nodePosition (int band) const;
    EqPlot plot() const noexcept { return EqPlot::forSize ((float) getWidth(), (float) getHeight()); }

    // The band shown in the editor's EQ section, written by the main panel (0..4).
    int selectedBand = 2;
    // Called with the band index when a node is clicked.
    std::function<void (int)> onBandSelected;

private:
    // Everything the curves depend on; they are redesigned only when this changes.
    struct CurveInputs
    {
        float width = -1.0f, height = -1.0f;
        double sampleRate = 0.0;
        std::array<float, numBands * 3> bands {};
        bool eqOn = false, sculptOn = false, lowCutSteep = false;
        float lowCutHz = 0.0f;
        std::array<float, 8> sculptDb {};

        bool operator== (const CurveInputs& other) const noexcept;
        // Whether the EQ curve (all but the Sculpt part) is the same for both.
        bool sameEq (const CurveInputs& other) const noexcept;
    };

    juce::RangedAudioParameter& parameter (const char* id) const;
    juce::RangedAudioParameter& bandParameter (int band, int which) const; // which: 0 freq, 1 gain, 2 Q
    float value (const juce::RangedAudioParameter& p) const;
    double displaySampleRate() const;
    CurveInputs currentCurveInputs() const;
    // Redesigns the curves; the EQ part only when withEq (the Sculpt part moves on its own).
    void computeCurves (const CurveInputs& inputs, bool withEq);
    // Transforms the ring into levels.
    void analyse();
    void buildSpectrumPath();
    juce::RectangleList<int> repaintTick();
    int nodeAt (juce::Point<float> position) const;
    void endDrag();

    void paintStatic (juce::Graphics&);
    void paintGrid (juce::Graphics&, const EqPlot&);
    void paintCurves (juce::Graphics&, const EqPlot&);
    // The EQ area, its curve and the nodes, from an image kept while they stay.
    void drawOverlay (juce::Graphics&, const EqPlot&);
    void paintNodes (juce::Graphics&);
    void paintLegend (juce::Graphics&);

    MerrowProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    std::array<std::array<juce::RangedAudioParameter*, 3>, numBands> bandParameters {};
    juce::RangedAudioParameter* eqOnParameter = nullptr;
    juce::RangedAudioParameter* sculptOnParameter = nullptr;
    juce::RangedAudioParameter* lowCutParameter = nullptr;
    juce::RangedAudioParameter* lowCutSlopeParameter = nullptr;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::array<float, fftSize> ring {};
    int writePosition = 0;
    // The windowed samples packed in pairs as 2048 complex values, then their transform.
    std::array<float, fftSize * 2> fftBuffer {};
    std::array<float, fftSize> window {};
    // e^(-2 pi i k / fftSize) for k below numBins: untangles the packed transform.
    std::array<std::complex<float>, numBins> untangle {};
    std::array<float, numBins> levels {}; // the latest transform's level per bin, dB
    bool analysed = false;
    std::array<float, numBins> spectrum {};
    bool spectrumPathCurrent = false; // spectrumPath and spectrumY show spectrum with the current curves
    std::array<float, numBins> readBuffer {};

    CurveInputs curveInputs;
    bool curvesValid = false;
    Curves curves;
    // The EQ curve is kept stroked: it changes only with the parameters.
    juce::Path eqCurvePath, eqStrokePath, eqAreaPath, sculptDashedPath, spectrumPath;
    std::vector<juce::Point<float>> sculptPoints;

    // What stays the same from frame to frame at one size and pixel scale: the
    // screen with grids, labels, title and legend, and the glass over everything.
    ScreenCache screen;

    int draggedBand = -1;
    int hoveredBand = -1;

    // The spectrum outline's height at each column, as last built, and as last marked
    // for repainting with the Sculpt curve's; with what else the plot showed then.
    std::vector<float> spectrumY, shownSpectrumY, shownSculptY;
    struct ShownKey
    {
        CurveInputs inputs; // without the Sculpt gains
        int selectedBand = -1, hoveredBand = -1, draggedBand = -1;
        bool operator== (const ShownKey& o) const noexcept
        {
            return inputs == o.inputs && selectedBand == o.selectedBand && hoveredBand == o.hoveredBand
                   && draggedBand == o.draggedBand;
        }
    };
    ShownKey shownKey;
    bool shownValid = false;
    // What drawOverlay last drew into overlayPieces, at which size and pixel scale.
    ShownKey overlayKey;
    float overlayScale = 0.0f;
    juce::Rectangle<int> overlayBounds;
    std::vector<ScreenCache::Piece> overlayPieces;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqDisplay)
};

} // namespace merw
