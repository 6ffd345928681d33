#include "stages/SculptStage.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

// The per-sample loops use packed SSE2 arithmetic where it exists (every x86-64
// target) and the same operations in scalar code elsewhere; both give the
// results of a plain cascade of Biquads, bit for bit.
#include "common/Simd.h"

namespace merw
{

namespace
{
// Target balance per style in dB, band 120 Hz first; only the shape (row minus its mean) matters.
constexpr float styleRows[SculptStage::numStyles][SculptStage::numBands] = {
    { -3.0f, 0.0f, 0.0f, -4.0f, -8.0f, -11.0f, -15.0f, -20.0f },  // Natural
    { -6.0f, -2.0f, -1.0f, -4.0f, -6.0f, -7.0f, -10.0f, -13.0f }, // Modern Pop
    { -1.0f, 1.0f, 1.0f, -4.0f, -9.0f, -13.0f, -18.0f, -24.0f },  // Warm
    { -4.0f, -1.0f, -2.0f, -4.0f, -5.0f, -8.0f, -12.0f, -16.0f }, // Upfront
    { -5.0f, -1.0f, 0.0f, -2.0f, -5.0f, -9.0f, -13.0f, -18.0f },  // Rock
    { -5.0f, -2.0f, -1.0f, -5.0f, -8.0f, -9.0f, -10.0f, -11.0f }, // Airy
    { -2.0f, 1.0f, 0.0f, -5.0f, -9.0f, -12.0f, -14.0f, -17.0f },  // Intimate
    { -12.0f, -4.0f, 0.0f, 0.0f, -3.0f, -8.0f, -16.0f, -28.0f },  // Radio
    { -3.0f, -1.0f, -1.0f, -4.0f, -7.0f, -10.0f, -13.0f, -17.0f } // Smooth
};

// Power averaging time constant of the analysis.
constexpr double powerTimeMs = 200.0;
// Full-band level at or below which the input counts as a pause.
constexpr float presenceDb = -50.0f;

// One sample through one second-order section, the arithmetic of Biquad::process
// (transposed direct form II) on separately held coefficients and states.
inline double sectionTick (double b0, double b1, double b2, double a1, double a2, double& z1, double& z2,
                           double x) noexcept
{
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}
} // namespace

std::array<float, SculptStage::numBands> SculptStage::styleShape (int32_t style) noexcept
{
    const auto& row = styleRows[std::clamp (style, 0, numStyles - 1)];
    float mean = 0.0f;
    for (const float v : row)
        mean += v;
    mean /= (float) numBands;

    std::array<float, numBands> shape {};
    for (int k = 0; k < numBands; ++k)
        shape[(size_t) k] = row[k] - mean;
    return shape;
}

void SculptStage::designCorrection (Biquad& filter, int band, double fs, float gainDb)
{
    filter.setPeak (fs, std::min (centreHz[(size_t) band], 0.49 * fs), correctionQ, gainDb);
}

double SculptStage::responseDb (const std::array<float, numBands>& gainsDb, double fs, double atHz)
{
    double sumDb = 0.0;
    for (int k = 0; k < numBands; ++k)
    {
        Biquad filter;
        designCorrection (filter, k, fs, gainsDb[(size_t) k]);
        sumDb += 20.0 * std::log10 (std::max (filter.magnitudeAt (fs, atHz), 1.0e-10));
    }
    return sumDb;
}

void SculptStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (int k = 0; k < numBands; ++k)
    {
        Biquad design;
        design.setBandPass (sampleRate, std::min (centreHz[(size_t) k], 0.49 * sampleRate), analysisQ);
        analysis.setCoefficients (k, design);
    }
    powerCoef = onePoleCoef (powerTimeMs, sampleRate);
    reset();
}

void SculptStage::reset() noexcept
{
    analysis.clear();
    bandPower.fill (0.0f);
    fullPower = 0.0f;
    counter = 0;
    bands.fill (0.0f);
    bandsAtBlockStart = bands;
    designCorrectionFilters();
    correction.clear();
}

void SculptStage::update (const EngineSettings& settings) noexcept
{
    // sculptOn is the engine's business: it calls process only while the stage is on.
    amount = settings.sculptAmount;
    tiltDb = settings.sculptTilt;
    targetShape = styleShape (settings.sculptStyle);
    // The glide has a time constant of sculptSpeed (at least 20 ms).
    const double timeSamples = std::max (settings.sculptSpeed, 20.0f) * 0.001 * sampleRate;
    glideShare = (float) (1.0 - std::exp (-updateIntervalSamples / timeSamples));
}

void SculptStage::updateCorrection() noexcept
{
    // Pauses hold the gains, so silence does not drag the tone.
    if (powerToDb (fullPower) <= presenceDb)
        return;

    std::array<float, numBands> levelDb {};
    float meanDb = 0.0f;
    for (int k = 0; k < numBands; ++k)
    {
        levelDb[(size_t) k] = powerToDb (bandPower[(size_t) k]);
        meanDb += levelDb[(size_t) k];
    }
    meanDb /= (float) numBands;

    bool changed = false;
    for (int k = 0; k < numBands; ++k)
    {
        const float difference = targetShape[(size_t) k] - (levelDb[(size_t) k] - meanDb);
        const float tilt = ((float) k - 3.5f) / 3.5f * tiltDb;
        const float desired = std::clamp (difference * amount, -maxCorrectionDb, maxCorrectionDb) + tilt;
        const float next = bands[(size_t) k] + (desired - bands[(size_t) k]) * glideShare;
        changed = changed || next != bands[(size_t) k];
        bands[(size_t) k] = next;
    }

    if (changed)
        designCorrectionFilters();
}

void SculptStage::designCorrectionFilters() noexcept
{
    for (int k = 0; k < numBands; ++k)
    {
        Biquad design;
        designCorrection (design, k, sampleRate, bands[(size_t) k]);
        // Same coefficients on both channels; each keeps its own states.
        correction.setCoefficients (k, design);
    }
}

#if MERW_SSE2
void SculptStage::analyse (const float* left, const float* right, int numSamples) noexcept
{
    // Two bands per packed pair of doubles, four band powers per packed float.
    // The cookbook band-pass has b1 = 0 and b2 = -b0: the same sums as
    // Biquad::process with two products fewer.
    constexpr int numPairs = numBands / 2;
    const __m128d signBit = _mm_set1_pd (-0.0);
    __m128d b0[numPairs], a1[numPairs], a2[numPairs], z1[numPairs], z2[numPairs];
    for (size_t j = 0; j < numPairs; ++j)
    {
        b0[j] = _mm_loadu_pd (&analysis.b0[2 * j]);
        a1[j] = _mm_loadu_pd (&analysis.a1[2 * j]);
        a2[j] = _mm_loadu_pd (&analysis.a2[2 * j]);
        z1[j] = _mm_set_pd (analysis.z1[2 * j + 1][0], analysis.z1[2 * j][0]);
        z2[j] = _mm_set_pd (analysis.z2[2 * j + 1][0], analysis.z2[2 * j][0]);
    }
    __m128 powerLow = _mm_loadu_ps (&bandPower[0]), powerHigh = _mm_loadu_ps (&bandPower[4]);
    const __m128 c = _mm_set1_ps (powerCoef);
    float full = fullPower;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mono = 0.5f * (left[i] + right[i]);
        const __m128d x = _mm_set1_pd (mono);
        __m128 y[2];
        for (size_t j = 0; j < numPairs; ++j)
        {
            const __m128d b0x = _mm_mul_pd (b0[j], x);
            const __m128d yd = _mm_add_pd (b0x, z1[j]);
            z1[j] = _mm_sub_pd (z2[j], _mm_mul_pd (a1[j], yd));
            z2[j] = _mm_sub_pd (_mm_xor_pd (b0x, signBit), _mm_mul_pd (a2[j], yd));
            const __m128 yf = _mm_cvtpd_ps (yd);
            y[j / 2] = j % 2 == 0 ? yf : _mm_movelh_ps (y[j / 2], yf);
        }
        const __m128 y2Low = _mm_mul_ps (y[0], y[0]), y2High = _mm_mul_ps (y[1], y[1]);
        powerLow = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (powerLow, y2Low), c), y2Low);
        powerHigh = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (powerHigh, y2High), c), y2High);
        const float m2 = mono * mono;
        full = (full - m2) * powerCoef + m2;
    }

    for (size_t j = 0; j < numPairs; ++j)
    {
        analysis.z1[2 * j][0] = _mm_cvtsd_f64 (z1[j]);
        analysis.z1[2 * j + 1][0] = _mm_cvtsd_f64 (_mm_unpackhi_pd (z1[j], z1[j]));
        analysis.z2[2 * j][0] = _mm_cvtsd_f64 (z2[j]);
        analysis.z2[2 * j + 1][0] = _mm_cvtsd_f64 (_mm_unpackhi_pd (z2[j], z2[j]));
    }
    _mm_storeu_ps (&bandPower[0], powerLow);
    _mm_storeu_ps (&bandPower[4], powerHigh);
    fullPower = full;
}
#else
void SculptStage::analyse (const float* left, const float* right, int numSamples) noexcept
{
    // Local copies keep the states in registers through the loop.
    const auto b0 = analysis.b0, a1 = analysis.a1, a2 = analysis.a2;
    std::array<double, numBands> z1, z2;
    for (int k = 0; k < numBands; ++k)
    {
        z1[(size_t) k] = analysis.z1[(size_t) k][0];
        z2[(size_t) k] = analysis.z2[(size_t) k][0];
    }
    auto power = bandPower;
    float full = fullPower;
    const float c = powerCoef;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mono = 0.5f * (left[i] + right[i]);
        const double x = mono;
        for (int k = 0; k < numBands; ++k)
        {
            // The cookbook band-pass has b1 = 0 and b2 = -b0: the same sums as
            // Biquad::process with two products fewer.
            const auto j = (size_t) k;
            const double b0x = b0[j] * x;
            const double yd = b0x + z1[j];
            z1[j] = z2[j] - a1[j] * yd;
            z2[j] = -b0x - a2[j] * yd;
            const float y = (float) yd;
            const float y2 = y * y;
            power[j] = (power[j] - y2) * c + y2;
        }
        const float m2 = mono * mono;
        full = (full - m2) * c + m2;
    }

    for (int k = 0; k < numBands; ++k)
    {
        analysis.z1[(size_t) k][0] = z1[(size_t) k];
        analysis.z2[(size_t) k][0] = z2[(size_t) k];
    }
    bandPower = power;
    fullPower = full;
}

#endif

void SculptStage::correct (float* left, float* right, int numSamples) noexcept
{
    // The eight sections of a channel run skewed by one sample each: at step t,
    // section k filters sample t - k. The sections of one step are independent,
    // so the processor overlaps them instead of waiting for each sample to pass
    // down the cascade. Every sample still passes the sections in band order,
    // rounded to float between sections as a cascade of Biquads would.
    if (numSamples <= 0)
        return;

    constexpr int last = numBands - 1;
    auto& bank = correction;
    float* const channels[2] = { left, right };
    Waiting waiting {}; // waiting[k]: the samples at section k's input

    // Filling and draining the skew: only the sections that hold a sample run.
    auto partialStep = [&] (int t)
    {
        for (int k = std::min (last, t); k >= std::max (0, t - numSamples + 1); --k)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                const auto i = (size_t) k;
                const float x = k == 0 ? channels[c][t] : waiting[i][c];
                const float y = (float) sectionTick (bank.b0[i], bank.b1[i], bank.b2[i], bank.a1[i], bank.a2[i],
                                                     bank.z1[i][c], bank.z2[i][c], x);
                if (k == last)
                    channels[c][t - last] = y;
                else
                    waiting[i + 1][c] = y;
            }
        }
    };

    int t = 0;
    for (; t < std::min (last, numSamples); ++t)
        partialStep (t);

    if (numSamples > last)
    {
        correctSteady (left, right, numSamples, waiting);
        t = numSamples;
    }

    for (; t < numSamples + last; ++t)
        partialStep (t);
}

#if MERW_SSE2
void SculptStage::correctSteady (float* left, float* right, int numSamples, Waiting& waiting) noexcept
{
    // Left and right share the coefficients, so each section runs on a packed
    // pair of doubles. The operations are those of Biquad::process, lane by lane.
    constexpr int last = numBands - 1;
    auto& bank = correction;
    __m128d z1[numBands], z2[numBands], in[numBands];
    for (size_t i = 0; i < numBands; ++i)
    {
        z1[i] = _mm_loadu_pd (bank.z1[i].data());
        z2[i] = _mm_loadu_pd (bank.z2[i].data());
        in[i] = _mm_set_pd (waiting[i][1], waiting[i][0]);
    }

    for (int s = last; s < numSamples; ++s)
    {
        in[0] = _mm_set_pd (right[s], left[s]);
        __m128d out[numBands];
        for (size_t i = 0; i < numBands; ++i)
        {
            const __m128d x = in[i];
            const __m128d y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (bank.b0[i]), x), z1[i]);
            z1[i] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (bank.b1[i]), x), _mm_mul_pd (_mm_set1_pd (bank.a1[i]), y)),
                                z2[i]);
            z2[i] = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (bank.b2[i]), x), _mm_mul_pd (_mm_set1_pd (bank.a2[i]), y));
            out[i] = _mm_cvtps_pd (_mm_cvtpd_ps (y)); // rounded to float between sections
        }
        const __m128 result = _mm_cvtpd_ps (out[last]);
        left[s - last] = _mm_cvtss_f32 (result);
        right[s - last] = _mm_cvtss_f32 (_mm_shuffle_ps (result, result, 1));
        for (size_t i = last; i > 0; --i)
            in[i] = out[i - 1];
    }

    for (size_t i = 0; i < numBands; ++i)
    {
        _mm_storeu_pd (bank.z1[i].data(), z1[i]);
        _mm_storeu_pd (bank.z2[i].data(), z2[i]);
        waiting[i][0] = (float) _mm_cvtsd_f64 (in[i]);
        waiting[i][1] = (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (in[i], in[i]));
    }
}
#else
void SculptStage::correctSteady (float* left, float* right, int numSamples, Waiting& waiting) noexcept
{
    // One channel at a time with its states in locals.
    constexpr int last = numBands - 1;
    auto& bank = correction;
    float* const channels[2] = { left, right };
    for (size_t c = 0; c < 2; ++c)
    {
        float* const x = channels[c];
        std::array<double, numBands> z1, z2, in;
        for (size_t i = 0; i < numBands; ++i)
        {
            z1[i] = bank.z1[i][c];
            z2[i] = bank.z2[i][c];
            in[i] = waiting[i][c];
        }
        for (int s = last; s < numSamples; ++s)
        {
            in[0] = x[s];
            std::array<float, numBands> out;
            for (size_t i = 0; i < numBands; ++i)
                out[i] = (float) sectionTick (bank.b0[i], bank.b1[i], bank.b2[i], bank.a1[i], bank.a2[i], z1[i], z2[i], in[i]);
            x[s - last] = out[last];
            for (size_t i = last; i > 0; --i)
                in[i] = out[i - 1];
        }
        for (size_t i = 0; i < numBands; ++i)
        {
            bank.z1[i][c] = z1[i];
            bank.z2[i][c] = z2[i];
            waiting[i][c] = (float) in[i];
        }
    }
}
#endif

void SculptStage::process (float* left, float* right, int numSamples) noexcept
{
    // The analysis reads the input ahead of the correction. The correction
    // update falls on every 64th sample and that sample is already corrected
    // with the new filters, so the correction runs one sample behind the analysis
    // at each update.
    int analysed = 0, corrected = 0;
    while (analysed < numSamples)
    {
        const int count = std::min (numSamples - analysed, updateIntervalSamples - counter);
        analyse (left + analysed, right + analysed, count);
        analysed += count;
        counter += count;
        if (counter >= updateIntervalSamples)
        {
            counter = 0;
            const int trigger = analysed - 1;
            correct (left + corrected, right + corrected, trigger - corrected);
            corrected = trigger;
            updateCorrection();
        }
    }
    correct (left + corrected, right + corrected, numSamples - corrected);

    // A non-finite input would otherwise stay in the filters, powers and gains for good.
    if (! isFinite())
    {
        const auto previous = bandsAtBlockStart;
        reset();
        bands = previous;
        designCorrectionFilters();
    }
    bandsAtBlockStart = bands;
}

bool SculptStage::isFinite() const noexcept
{
    double sum = fullPower;
    for (size_t k = 0; k < numBands; ++k)
    {
        sum += bands[k] + bandPower[k] + analysis.z1[k][0] + analysis.z2[k][0];
        for (size_t c = 0; c < 2; ++c)
            sum += correction.z1[k][c] + correction.z2[k][c];
    }
    return std::isfinite (sum);
}

} // namespace merw
