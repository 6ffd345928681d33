#include "stages/SaturationStage.h"
#include "common/FastMath.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
// History the wet path restarts from: both half-band filters filled, at twice the rate.
constexpr int warmUpSamples = 32;
constexpr int dryHistory = 64; // warm-up span plus the dry delay the exciter mixes in

float shape (int32_t mode, float x) noexcept
{
    switch (mode)
    {
        case SaturationStage::tape:
            // Asymmetric: the offset gives even harmonics, subtracting tanh(0.12) keeps silence silent.
            return fastTanh (x + 0.12f) - 0.119427f;
        case SaturationStage::tube:
            // The negative half saturates later.
            return x >= 0.0f ? fastTanh (x) : fastTanh (0.6f * x) / 0.6f;
        case SaturationStage::console:
        {
            // Cubic soft clip reaching exactly +-1 at +-1.5.
            const float a = std::clamp (x, -1.5f, 1.5f);
            return a - a * a * a / 6.75f;
        }
        case SaturationStage::exciter:
            return fastTanh (x);
        default:
            return 2.0f * std::clamp (x, -0.5f, 0.5f);
    }
}
} // namespace

SaturationStage::SaturationStage()
{
    // Half-band low-pass: windowed sinc with every second tap zero, Blackman window,
    // normalised to unity gain at DC.
    std::array<double, numTaps> h {};
    double sum = 0.0;
    for (int i = 0; i < numTaps; ++i)
    {
        const int k = i - (numTaps - 1) / 2;
        // sin(k pi / 2) is exactly 0 for even k; computing it leaves rounding dust of 1e-17.
        const double sinc = k == 0 ? 0.5 : (k % 2 == 0 ? 0.0 : std::sin (k * pi / 2.0) / (k * pi));
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / (numTaps - 1))
                              + 0.08 * std::cos (4.0 * pi * i / (numTaps - 1));
        h[(size_t) i] = sinc * window;
        sum += h[(size_t) i];
    }
    for (int i = 0; i < numTaps; ++i)
        taps[(size_t) i] = (float) (h[(size_t) i] / sum);
}

void SaturationStage::Channel::clearWet() noexcept
{
    up.clear();
    down.clear();
    for (Biquad* b : { &exciterHighPass, &radioHighPass, &radioLowPass, &dcBlocker, &tapeTop, &toneLow, &toneHigh })
        b->reset();
}

void SaturationStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // The Biquad designs limit every frequency to 0.49 fs.
    for (auto& ch : channels)
    {
        ch.dry.setSize (dryHistory);
        ch.dry.setDelay (latencySamples);
        ch.exciterHighPass.setHighPass (sampleRate, 3000.0, butterworthQ);
        ch.radioHighPass.setHighPass (sampleRate, 450.0, 0.9);
        ch.radioLowPass.setLowPass (sampleRate, 3400.0, 0.9);
        ch.dcBlocker.setHighPass (sampleRate, 12.0, butterworthQ);
        ch.tapeTop.setLowPass (sampleRate, 15000.0, 0.6);
    }

    driveCoef = onePoleCoef (20.0, sampleRate);
    designTone(); // always, so the shelves match the new rate
    reset();
}

void SaturationStage::reset() noexcept
{
    for (auto& ch : channels)
    {
        ch.clearWet();
        ch.dry.clear();
    }
    driveState = driveDb;
    lastDriveDb = driveDb;
    lastDriveGain = dbToGain (driveDb);
    wetStale = false;
}

void SaturationStage::update (const EngineSettings& settings) noexcept
{
    mode = std::clamp (settings.satMode, (int32_t) tape, (int32_t) radio);
    // The drive range starts at 0 dB, so the level compensation never divides by less than 1.
    driveDb = std::max (0.0f, settings.satDrive);
    tone = settings.satTone;
    mix = settings.satMix;

    if (std::abs (tone - designedTone) > 0.001f)
        designTone();
}

void SaturationStage::designTone()
{
    for (auto& ch : channels)
    {
        ch.toneLow.setLowShelf (sampleRate, 300.0, -5.0 * tone, 1.0);
        ch.toneHigh.setHighShelf (sampleRate, 3000.0, 5.0 * tone, 1.0);
    }
    designedTone = tone;
}

float SaturationStage::processSample (Channel& ch, float x, float dry, float drive, float invDrive, float invSqrtDrive) noexcept
{
    // The factor 2 restores the level lost by inserting a zero between samples.
    const float u = 2.0f * drive * (mode == exciter ? ch.exciterHighPass.process (x) : x);
    const float a = shape (mode, ch.up.pushAndOutput (u, taps));
    ch.up.push (0.0f);
    const float b = shape (mode, ch.up.outputAfterZero (taps));

    // Keep the even-phase output of the down-sampler (the odd one is never
    // computed): with the two 15-sample (oversampled) filter delays it lands
    // exactly 15 input samples late, in line with the dry path.
    const float y = ch.down.pushAndOutput (a, taps);
    ch.down.push (b);

    float m;
    switch (mode)
    {
        case exciter: m = 0.8f * y * invSqrtDrive + dry; break;
        case radio: m = ch.radioLowPass.process (ch.radioHighPass.process (y)) * 0.6f * invSqrtDrive; break;
        case tape: m = ch.tapeTop.process (ch.dcBlocker.process (y * invDrive)); break;
        case tube: m = ch.dcBlocker.process (y * invDrive); break;
        default: m = y * invDrive; break;
    }

    return ch.toneHigh.process (ch.toneLow.process (m));
}

void SaturationStage::processOff (float* left, float* right, int numSamples) noexcept
{
    channels[0].dry.process (left, numSamples);
    channels[1].dry.process (right, numSamples);
    wetStale = numSamples > 0 || wetStale;
}

void SaturationStage::warmUpWet() noexcept
{
    // The drive ramp would have settled while the stage was off.
    driveState = lastDriveDb = driveDb;
    lastDriveGain = dbToGain (driveDb);
    const float drive = lastDriveGain;
    const float invDrive = 1.0f / drive, invSqrtDrive = 1.0f / std::sqrt (drive);

    static_assert (warmUpSamples + latencySamples < dryHistory, "the warm-up reads inside the dry history");
    for (auto& ch : channels)
    {
        ch.clearWet();
        for (int age = warmUpSamples - 1; age >= 0; --age)
            processSample (ch, ch.dry.past (age), ch.dry.past (age + latencySamples), drive, invDrive, invSqrtDrive);
    }
    wetStale = false;
}

void SaturationStage::process (float* left, float* right, int numSamples) noexcept
{
    if (wetStale)
        warmUpWet();

    const float wetMix = std::clamp (mix, 0.0f, 1.0f);
    float* const buffers[2] = { left, right };
    bool wetFinite = true;

    for (int i = 0; i < numSamples; ++i)
    {
        driveState = (driveState - driveDb) * driveCoef + driveDb;
        if (driveState != lastDriveDb)
        {
            lastDriveDb = driveState;
            lastDriveGain = dbToGain (driveState);
        }
        const float drive = lastDriveGain;
        const float invDrive = 1.0f / drive;
        const float invSqrtDrive = 1.0f / std::sqrt (drive);

        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = channels[(size_t) c];
            float& sample = buffers[c][i];
            const float dry = ch.dry.push (sample);
            const float m = processSample (ch, sample, dry, drive, invDrive, invSqrtDrive);
            wetFinite = wetFinite && std::isfinite (m);
            sample = wetMix > 0.0f ? (m - dry) * wetMix + dry : dry;
        }
    }

    // A non-finite input would otherwise stay in the recursive filters for good;
    // start the wet path afresh once it has been seen.
    if (! wetFinite)
        for (auto& ch : channels)
            ch.clearWet();
}

} // namespace merw
