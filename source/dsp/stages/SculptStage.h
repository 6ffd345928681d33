#pragma once

// Adaptive tone re-balancer. It measures the mono sum in eight bands, compares
// the measured shape (band levels minus their mean) with the chosen style's
// target shape, and every 64 samples glides eight peaking filters per channel
// towards the difference, limited to +-9 dB per band, plus an optional tilt.
// During pauses the gains hold.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class SculptStage
{
public:
    static constexpr int numBands = 8;
    static constexpr int numStyles = 9;
    static constexpr int updateIntervalSamples = 64;
    static constexpr float maxCorrectionDb = 9.0f;
    static constexpr double correctionQ = 1.1;
    static constexpr double analysisQ = 1.4;

    // Band centres in Hz, shared by the analysis and the correction filters.
    static constexpr std::array<double, numBands> centreHz { 120.0, 250.0, 500.0, 1000.0, 2000.0, 3500.0, 6000.0, 10000.0 };

    // The style's target shape in dB: its row minus the row's mean. The style is clamped to 0-8.
    static std::array<float, numBands> styleShape (int32_t style) noexcept;

    // One correction filter: band k's peak at its centre (limited to 0.49 fs) with gainDb.
    static void designCorrection (Biquad& filter, int band, double sampleRate, float gainDb);

    // Response in dB at atHz of the eight correction filters with the given band gains.
    // Shared with the editor's curve drawing; allocates nothing.
    static double responseDb (const std::array<float, numBands>& gainsDb, double sampleRate, double atHz);

    // Designs the analysis filters and the averaging coefficient, then resets.
    void prepare (double sampleRate);
    // Clears powers, counter and filter states; band gains to 0 dB with flat correction filters.
    void reset() noexcept;
    // Copies the settings; derives the style shape and glide share. No filter design.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates. Afterwards `bands` holds the current gains.
    void process (float* left, float* right, int numSamples) noexcept;

    // The current correction gains in dB, band 120 Hz first: the published meter values.
    std::array<float, numBands> bands {};

private:
    // Eight second-order sections for one or two channels, coefficients and
    // states in separate arrays so that the loops over the sections can keep
    // them in registers and use packed arithmetic. The coefficients come from
    // Biquad's designs, and every section computes exactly what
    // Biquad::process computes (see sectionTick).
    template <int numChannels>
    struct SectionBank
    {
        std::array<double, numBands> b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
        std::array<std::array<double, (size_t) numChannels>, numBands> z1 {}, z2 {};

        void setCoefficients (int k, const Biquad& design) noexcept
        {
            const auto i = (size_t) k;
            b0[i] = design.b0;
            b1[i] = design.b1;
            b2[i] = design.b2;
            a1[i] = design.a1;
            a2[i] = design.a2;
        }

        void clear() noexcept
        {
            z1 = {};
            z2 = {};
        }
    };

    void analyse (const float* left, const float* right, int numSamples) noexcept;
    // Samples waiting at each correction section's input, left and right.
    using Waiting = std::array<std::array<float, 2>, numBands>;

    void correct (float* left, float* right, int numSamples) noexcept;
    // The steps of correct where every section is busy: samples last .. numSamples - 1 enter.
    void correctSteady (float* left, float* right, int numSamples, Waiting& waiting) noexcept;
    void updateCorrection() noexcept;
    bool isFinite() const noexcept;
    void designCorrectionFilters() noexcept;

    double sampleRate = 48000.0;

    // Settings and what follows from them.
    float amount = 0.5f;
    float tiltDb = 0.0f;
    std::array<float, numBands> targetShape {};
    float glideShare = 0.0f; // share of the remaining distance covered per update

    // Analysis: band-passes on the mono sum and averaged powers.
    SectionBank<1> analysis;
    float powerCoef = 0.0f;
    std::array<float, numBands> bandPower {};
    float fullPower = 0.0f;
    int counter = 0;

    // Correction peaks for both channels.
    SectionBank<2> correction;

    // Gains at the start of the block: where a non-finite input sends them back to.
    std::array<float, numBands> bandsAtBlockStart {};
};

} // namespace merw
