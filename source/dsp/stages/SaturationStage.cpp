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

template <int32_t mode>
float shape (float x) noexcept
{
    if constexpr (mode == SaturationStage::tape)
        // Asymmetric: the offset gives even harmonics, subtracting tanh(0.12) keeps silence silent.
        return fastTanh (x + 0.12f) - 0.119427f;
    else if constexpr (mode == SaturationStage::tube)
        // The negative half saturates later.
        return x >= 0.0f ? fastTanh (x) : fastTanh (0.6f * x) / 0.6f;
    else if constexpr (mode == SaturationStage::console)
    {
        // Cubic soft clip reaching exactly +-1 at +-1.5.
        const float a = std::clamp (x, -1.5f, 1.5f);
        return a - a * a * a / 6.75f;
    }
    else if constexpr (mode == SaturationStage::exciter)
        return fastTanh (x);
    else
        return 2.0f * std::clamp (x, -0.5f, 0.5f);
}

#if MERW_SSE2
__m128 select (__m128 mask, __m128 whereSet, __m128 elsewhere) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, whereSet), _mm_andnot_ps (mask, elsewhere));
}

// std::clamp's result on four lanes, a NaN included (it passes through).
__m128 clamp4 (__m128 x, float low, float high) noexcept
{
    return _mm_min_ps (_mm_set1_ps (high), _mm_max_ps (_mm_set1_ps (low), x));
}
#endif

// shape<mode> of four values at once (both channels' two oversampled phases), bit
// for bit the scalar shapes: four divisions in one instruction. The values travel
// in registers: storing them one by one and loading them as a vector would stall.
template <int32_t mode>
void shapeFour (float& a, float& b, float& c, float& d) noexcept
{
#if MERW_SSE2
    const __m128 x = _mm_unpacklo_ps (_mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (c)),
                                      _mm_unpacklo_ps (_mm_set_ss (b), _mm_set_ss (d))); // a b c d
    __m128 y;
    if constexpr (mode == SaturationStage::tape)
        y = _mm_sub_ps (fastTanh4 (_mm_add_ps (x, _mm_set1_ps (0.12f))), _mm_set1_ps (0.119427f));
    else if constexpr (mode == SaturationStage::tube)
    {
        const __m128 scaled = _mm_cmpnge_ps (x, _mm_setzero_ps()); // not x >= 0, NaN included
        const __m128 t = fastTanh4 (select (scaled, _mm_mul_ps (_mm_set1_ps (0.6f), x), x));
        y = select (scaled, _mm_div_ps (t, _mm_set1_ps (0.6f)), t);
    }
    else if constexpr (mode == SaturationStage::console)
    {
        const __m128 v = clamp4 (x, -1.5f, 1.5f);
        y = _mm_sub_ps (v, _mm_div_ps (_mm_mul_ps (_mm_mul_ps (v, v), v), _mm_set1_ps (6.75f)));
    }
    else if constexpr (mode == SaturationStage::exciter)
        y = fastTanh4 (x);
    else
        y = _mm_mul_ps (_mm_set1_ps (2.0f), clamp4 (x, -0.5f, 0.5f));
    a = _mm_cvtss_f32 (y);
    b = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    c = _mm_cvtss_f32 (_mm_movehl_ps (y, y));
    d = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 3, 3)));
#else
    for (float* x : { &a, &b, &c, &d })
        *x = shape<mode> (*x);
#endif
}

// At tone 0 both shelves are designed with 0 dB: their numerator equals their
// denominator, so from a zero state they pass the signal exactly and stay at zero.
bool shelfIsIdentity (const Biquad& b) noexcept
{
    return b.b0 == 1.0 && b.b1 == b.a1 && b.b2 == b.a2 && b.z1 == 0.0 && b.z2 == 0.0;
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
    for (int k = 0; k < evenTaps; ++k)
        evenTapValues[(size_t) k] = (float) (h[(size_t) (2 * k)] / sum);
    centreTapValue = (float) (h[(size_t) centreTap] / sum);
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
    gains = DriveGains::of (dbToGain (driveDb));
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

SaturationStage::WetSections::WetSections (std::array<Channel, 2>& c) noexcept
    : exciterHighPass (c[0].exciterHighPass, c[1].exciterHighPass),
      radioHighPass (c[0].radioHighPass, c[1].radioHighPass),
      radioLowPass (c[0].radioLowPass, c[1].radioLowPass),
      dcBlocker (c[0].dcBlocker, c[1].dcBlocker),
      tapeTop (c[0].tapeTop, c[1].tapeTop),
      toneLow (c[0].toneLow, c[1].toneLow),
      toneHigh (c[0].toneHigh, c[1].toneHigh)
{
}

void SaturationStage::WetSections::store() noexcept
{
    for (auto* section : { &exciterHighPass, &radioHighPass, &radioLowPass, &dcBlocker, &tapeTop, &toneLow, &toneHigh })
        section->store();
}

template <int32_t mode>
void SaturationStage::oversampleShape (float& left, float& right) noexcept
{
    // The factor 2 restores the level lost by inserting a zero between samples.
    // Up-sampling inserts a zero after each input: the output at an input sees
    // only the even taps, the output after the zero only the centre tap.
    Channel& l = channels[0];
    Channel& r = channels[1];
    float evenL = l.up.pushEven (2.0f * gains.drive * left, evenTapValues);
    float oddL = centreTapValue * l.up.evenAt (centreAge);
    float evenR = r.up.pushEven (2.0f * gains.drive * right, evenTapValues);
    float oddR = centreTapValue * r.up.evenAt (centreAge);
    shapeFour<mode> (evenL, oddL, evenR, oddR);

    // Keep the even-phase output of the down-sampler (the odd one is never
    // computed): with the two 15-sample (oversampled) filter delays it lands
    // exactly 15 input samples late, in line with the dry path.
    left = l.down.pushEven (evenL, evenTapValues) + centreTapValue * l.down.oddAt (centreAge);
    l.down.pushOdd (oddL);
    right = r.down.pushEven (evenR, evenTapValues) + centreTapValue * r.down.oddAt (centreAge);
    r.down.pushOdd (oddR);
}

template <int32_t mode, bool toneApplied>
SamplePair SaturationStage::wetPair (WetSections& s, float xL, float xR, float dryL, float dryR) noexcept
{
    float inL = xL, inR = xR;
    if constexpr (mode == exciter)
    {
        const SamplePair high = s.exciterHighPass.process (makePair (xL, xR));
        inL = leftOf (high);
        inR = rightOf (high);
    }
    float yL = inL, yR = inR;
    oversampleShape<mode> (yL, yR);

    const DriveGains g = gains;
    SamplePair m;
    if constexpr (mode == exciter)
        m = makePair (0.8f * yL * g.invSqrtDrive + dryL, 0.8f * yR * g.invSqrtDrive + dryR);
    else if constexpr (mode == radio)
    {
        const SamplePair band = s.radioLowPass.process (s.radioHighPass.process (makePair (yL, yR)));
        m = makePair (leftOf (band) * 0.6f * g.invSqrtDrive, rightOf (band) * 0.6f * g.invSqrtDrive);
    }
    else if constexpr (mode == tape)
        m = s.tapeTop.process (s.dcBlocker.process (makePair (yL * g.invDrive, yR * g.invDrive)));
    else if constexpr (mode == tube)
        m = s.dcBlocker.process (makePair (yL * g.invDrive, yR * g.invDrive));
    else
        m = makePair (yL * g.invDrive, yR * g.invDrive);

    if constexpr (toneApplied)
        return s.toneHigh.process (s.toneLow.process (m));
    else
        return m;
}

SaturationStage::DriveGains SaturationStage::DriveGains::of (float driveGain) noexcept
{
    return { driveGain, 1.0f / driveGain, 1.0f / std::sqrt (driveGain) };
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
    gains = DriveGains::of (dbToGain (driveDb));
    for (auto& ch : channels)
        ch.clearWet();

    switch (mode)
    {
        case tape: warmUpWetOf<tape>(); break;
        case tube: warmUpWetOf<tube>(); break;
        case console: warmUpWetOf<console>(); break;
        case exciter: warmUpWetOf<exciter>(); break;
        default: warmUpWetOf<radio>(); break;
    }
    wetStale = false;
}

template <int32_t mode>
void SaturationStage::warmUpWetOf() noexcept
{
    static_assert (warmUpSamples + latencySamples < dryHistory, "the warm-up reads inside the dry history");
    const DelayLine& dryL = channels[0].dry;
    const DelayLine& dryR = channels[1].dry;
    WetSections sections (channels);
    for (int age = warmUpSamples - 1; age >= 0; --age)
        wetPair<mode, true> (sections, dryL.past (age), dryR.past (age), dryL.past (age + latencySamples),
                             dryR.past (age + latencySamples));
    sections.store();
}

void SaturationStage::process (float* left, float* right, int numSamples) noexcept
{
    if (wetStale)
        warmUpWet();

    bool toneApplied = false;
    for (const auto& ch : channels)
        toneApplied = toneApplied || ! shelfIsIdentity (ch.toneLow) || ! shelfIsIdentity (ch.toneHigh);

    switch (mode)
    {
        case tape: toneApplied ? processBlock<tape, true> (left, right, numSamples) : processBlock<tape, false> (left, right, numSamples); break;
        case tube: toneApplied ? processBlock<tube, true> (left, right, numSamples) : processBlock<tube, false> (left, right, numSamples); break;
        case console: toneApplied ? processBlock<console, true> (left, right, numSamples) : processBlock<console, false> (left, right, numSamples); break;
        case exciter: toneApplied ? processBlock<exciter, true> (left, right, numSamples) : processBlock<exciter, false> (left, right, numSamples); break;
        default: toneApplied ? processBlock<radio, true> (left, right, numSamples) : processBlock<radio, false> (left, right, numSamples); break;
    }
}

template <int32_t mode, bool toneApplied>
void SaturationStage::processBlock (float* left, float* right, int numSamples) noexcept
{
    const float wetMix = std::clamp (mix, 0.0f, 1.0f);
    bool wetFinite = true;
    WetSections sections (channels);

    for (int i = 0; i < numSamples; ++i)
    {
        driveState = (driveState - driveDb) * driveCoef + driveDb;
        if (driveState != lastDriveDb)
        {
            lastDriveDb = driveState;
            gains = DriveGains::of (dbToGain (driveState));
        }

        const float xL = left[i], xR = right[i];
        const float dryL = channels[0].dry.push (xL);
        const float dryR = channels[1].dry.push (xR);
        const SamplePair m = wetPair<mode, toneApplied> (sections, xL, xR, dryL, dryR);
        const float mL = leftOf (m), mR = rightOf (m);
        wetFinite = wetFinite && std::isfinite (mL) && std::isfinite (mR);
        left[i] = wetMix > 0.0f ? (mL - dryL) * wetMix + dryL : dryL;
        right[i] = wetMix > 0.0f ? (mR - dryR) * wetMix + dryR : dryR;
    }
    sections.store();

    // A non-finite input would otherwise stay in the recursive filters for good;
    // start the wet path afresh once it has been seen.
    if (! wetFinite)
        for (auto& ch : channels)
            ch.clearWet();
}

} // namespace merw
