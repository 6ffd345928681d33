#pragma once

// Five-band parametric equaliser: low shelf, three peaks, high shelf, the same
// filters on both channels. A band whose gain is below 0.01 dB is skipped, so
// with every gain at 0 dB the signal passes bit-exact.

#include "common/Filters.h"
#include "EngineSettings.h"

#include <array>

namespace merw
{

class EqStage
{
public:
    static constexpr int numBands = 5;
    // Bands with |gain| below this many dB are bypassed.
    static constexpr float bypassGainDb = 0.01f;

    // The filter of one band (0 = low shelf, 1-3 = peaks, 4 = high shelf) designed
    // from its raw settings; the third setting is the shelf slope or the peak's Q.
    // Shared with the editor's curve drawing.
    static void designBand (Biquad& filter, int band, double sampleRate, float freqHz, float gainDb, float q);

    // Response in dB at atHz of the bands the audio path applies (bands below
    // 0.01 dB contribute nothing), for the given settings and rate. Allocates nothing.
    static double responseDb (const EngineSettings& settings, double sampleRate, double atHz);

    // Stores the rate and forgets the designs, so the following update designs every band it needs.
    void prepare (double sampleRate);
    // Clears the ten filter states.
    void reset() noexcept;
    // Redesigns only the bands whose frequency, gain or Q changed.
    void update (const EngineSettings& settings) noexcept;
    // In place; never allocates.
    void process (float* left, float* right, int numSamples) noexcept;

private:
    struct BandSettings
    {
        float freqHz = 0.0f;
        float gainDb = 0.0f;
        float q = 0.0f;

        bool operator!= (const BandSettings& other) const noexcept
        {
            return freqHz != other.freqHz || gainDb != other.gainDb || q != other.q;
        }
    };

    double sampleRate = 48000.0;
    std::array<BandSettings, numBands> designed {};
    std::array<std::array<Biquad, 2>, numBands> filters {}; // [band][channel]
};

} // namespace merw
