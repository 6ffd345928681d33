#include "stages/EqStage.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
// Parameter defaults: what the designs are assumed to hold after prepare.
constexpr std::array<float, EqStage::numBands> defaultFreqHz { 120.0f, 300.0f, 1500.0f, 4000.0f, 10000.0f };
constexpr std::array<float, EqStage::numBands> defaultQ { 0.7f, 1.0f, 1.0f, 1.0f, 0.7f };

bool isApplied (float gainDb) noexcept { return std::abs (gainDb) >= EqStage::bypassGainDb; }
} // namespace

void EqStage::designBand (Biquad& filter, int band, double fs, float freqHz, float gainDb, float q)
{
    // Audio EQ Cookbook shapes; the Biquad setters clamp the frequency to [10 Hz, 0.49 fs].
    if (band == 0)
        filter.setLowShelf (fs, freqHz, gainDb, std::clamp (q, 0.3f, 1.0f));
    else if (band == numBands - 1)
        filter.setHighShelf (fs, freqHz, gainDb, std::clamp (q, 0.3f, 1.0f));
    else
        filter.setPeak (fs, freqHz, std::max (q, 0.1f), gainDb);
}

double EqStage::responseDb (const EngineSettings& settings, double fs, double atHz)
{
    double sumDb = 0.0;
    for (int band = 0; band < numBands; ++band)
    {
        const float gainDb = settings.eqGain[(size_t) band];
        if (! isApplied (gainDb))
            continue;
        Biquad filter;
        designBand (filter, band, fs, settings.eqFreq[(size_t) band], gainDb, settings.eqQ[(size_t) band]);
        sumDb += 20.0 * std::log10 (std::max (filter.magnitudeAt (fs, atHz), 1.0e-10));
    }
    return sumDb;
}

void EqStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (int band = 0; band < numBands; ++band)
        designed[(size_t) band] = { defaultFreqHz[(size_t) band], 0.0f, defaultQ[(size_t) band] };
    // A band left at its defaults is flat and bypassed; band 1 is designed by the next update regardless.
    designed[0].freqHz = -1.0f;
    reset();
}

void EqStage::reset() noexcept
{
    for (auto& band : filters)
        for (auto& filter : band)
            filter.reset();
}

void EqStage::update (const EngineSettings& settings) noexcept
{
    for (int band = 0; band < numBands; ++band)
    {
        const BandSettings wanted { settings.eqFreq[(size_t) band], settings.eqGain[(size_t) band],
                                    settings.eqQ[(size_t) band] };
        if (wanted != designed[(size_t) band])
        {
            // Only the coefficients change; the states carry over.
            for (auto& filter : filters[(size_t) band])
                designBand (filter, band, sampleRate, wanted.freqHz, wanted.gainDb, wanted.q);
            designed[(size_t) band] = wanted;
        }
    }
}

void EqStage::process (float* left, float* right, int numSamples) noexcept
{
    // Bands below 0.01 dB are skipped and their states stand still.
    std::array<int, numBands> active {};
    int numActive = 0;
    for (int band = 0; band < numBands; ++band)
        if (isApplied (designed[(size_t) band].gainDb))
            active[(size_t) numActive++] = band;

    if (numActive == 0)
        return;

    // Sample by sample through every active band: the same result as band after
    // band over the block, with the independent filters free to overlap. Both
    // channels of a band are designed alike and run as a packed pair.
    auto pairOf = [this] (size_t band) -> std::array<Biquad, 2>& { return filters[band]; };
    StereoSection sections[numBands] = { { pairOf (0)[0], pairOf (0)[1] }, { pairOf (1)[0], pairOf (1)[1] },
                                         { pairOf (2)[0], pairOf (2)[1] }, { pairOf (3)[0], pairOf (3)[1] },
                                         { pairOf (4)[0], pairOf (4)[1] } };
    static_assert (numBands == 5, "one section per band");
    for (int i = 0; i < numSamples; ++i)
    {
        SamplePair x = makePair (left[i], right[i]);
        for (int k = 0; k < numActive; ++k)
            x = sections[active[(size_t) k]].process (x);
        left[i] = leftOf (x);
        right[i] = rightOf (x);
    }
    for (int k = 0; k < numActive; ++k)
        sections[active[(size_t) k]].store();

    // A non-finite input would otherwise stay in the recursive filters for good.
    double sum = 0.0;
    for (int k = 0; k < numActive; ++k)
        for (const auto& filter : filters[(size_t) active[(size_t) k]])
            sum += filter.z1 + filter.z2;
    if (! std::isfinite (sum))
        reset();
}

} // namespace merw
