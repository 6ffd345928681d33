#include "stages/GateStage.h"
#include "common/FastMath.h"
#include "common/Levels.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float hysteresisDb = 4.0f;
constexpr double silencePower = 1.0e-8;        // -80 dB: quieter than this is never breath
constexpr double referenceFloorPower = 1.0e-7; // -70 dB
constexpr double resetReferencePower = 1.0e-6; // -60 dB
constexpr float sibilanceShare = 0.4f;         // high band above this share of the power: sibilance
} // namespace

void GateStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    detectorHighPass.setHighPass (sampleRate, 80.0, butterworthQ);
    breathHighPass.setHighPass (sampleRate, 5000.0, butterworthQ);
    levelAttackCoef = onePoleCoef (0.1, sampleRate);
    levelReleaseCoef = onePoleCoef (25.0, sampleRate);
    powerCoef = onePoleCoef (8.0, sampleRate);
    breathFallCoef = onePoleCoef (15.0, sampleRate);
    breathRiseCoef = onePoleCoef (25.0, sampleRate);
    reset();
}

void GateStage::reset() noexcept
{
    detectorHighPass.reset();
    breathHighPass.reset();
    envelope = fullPower = highPower = 0.0f;
    open = false;
    holdCounter = 0;
    gateDb = 0.0f;
    gateGain = 1.0f;
    voicedReferencePower = resetReferencePower;
    breathRun = 0;
    breathActive = false;
    breathGain = 1.0f;
    reduction = 0.0f;
}

void GateStage::update (const EngineSettings& s) noexcept
{
    gateOn = s.gateOn;
    thresholdDb = s.gateThreshold;
    rangeDb = s.gateRange;
    attackMs = s.gateAttack;
    holdMs = s.gateHold;
    releaseMs = s.gateRelease;
    breathDb = s.breath;
    breathSensPercent = s.breathSens;
}

void GateStage::process (float* left, float* right, int numSamples, const uint8_t* voicedFlags) noexcept
{
    // Block constants. The ramps cover the whole range in the attack or release
    // time (at least 1 dB of travel, so a 0 dB range still has finite rates).
    const double fs = sampleRate;
    const float travelDb = std::max (-rangeDb, 1.0f);
    const float openRateDb = (float) (travelDb / (std::max (attackMs, 0.05f) * 0.001 * fs));
    const float closeRateDb = (float) (travelDb / (std::max (releaseMs, 1.0f) * 0.001 * fs));
    // Truncated to whole samples; ms * fs / 1000 keeps whole-sample products exact.
    const int holdSamples = (int) (std::max (holdMs, 0.0f) * fs / 1000.0);
    const bool muteAtBottom = rangeDb <= -79.9f;

    // The level is compared in the linear domain: env above 10^(threshold/20)
    // is the same test as a level above the threshold, without a logarithm per
    // sample. Below 1e-6 the level reads -120 dB.
    const float openAbove = std::max (dbToGain (thresholdDb), 1.0e-6f);
    const float closeBelowDb = thresholdDb - hysteresisDb;
    const float closeBelow = closeBelowDb > -120.0f ? std::max (dbToGain (closeBelowDb), 1.0e-6f) : 0.0f;
    const bool silenceIsBelow = closeBelowDb > -120.0f;

    // Breath detection likewise runs on powers: q in dB is 10 log10(P + 1e-12),
    // and the voiced reference is kept as a power.
    const bool breathEnabled = breathDb < -0.1f && voicedFlags != nullptr;
    const float breathTarget = std::pow (10.0f, breathDb / 20.0f);
    const double marginDb = 30.0 - 0.24 * std::clamp (breathSensPercent, 0.0f, 100.0f);
    const double marginFactor = std::pow (10.0, -marginDb / 10.0);
    const int minRunSamples = (int) (40.0 * fs / 1000.0);
    const double referenceDecay = std::pow (10.0, -0.3 / fs); // 3 dB per second

    float smallestTotal = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample must not poison the detectors: they hear silence instead.
        const float mono = finiteOrZero (0.5f * (left[i] + right[i]));
        const float g = detectorHighPass.process (mono);

        const float magnitude = std::abs (g);
        envelope = (envelope - magnitude) * (magnitude > envelope ? levelAttackCoef : levelReleaseCoef) + magnitude;

        if (gateOn)
        {
            if (envelope > openAbove)
            {
                open = true;
                holdCounter = holdSamples;
            }
            else if (envelope > 1.0e-6f ? envelope < closeBelow : silenceIsBelow)
            {
                if (holdCounter > 0)
                    --holdCounter;
                if (holdCounter == 0)
                    open = false;
            }
        }

        const float targetDb = (gateOn && ! open) ? rangeDb : 0.0f;
        if (gateDb != targetDb)
        {
            gateDb = gateDb < targetDb ? std::min (gateDb + openRateDb, targetDb)
                                       : std::max (gateDb - closeRateDb, targetDb);
            gateGain = (muteAtBottom && gateDb <= -79.9f) ? 0.0f : dbToGain (gateDb);
        }

        float target = 1.0f;
        if (breathEnabled)
        {
            const float high = breathHighPass.process (mono);
            fullPower = (fullPower - g * g) * powerCoef + g * g;
            highPower = (highPower - high * high) * powerCoef + high * high;
            const double power = (double) fullPower + 1.0e-12;

            voicedReferencePower = std::max (referenceFloorPower, voicedReferencePower * referenceDecay);
            if (voicedFlags[i] != 0)
            {
                voicedReferencePower = std::max (voicedReferencePower, power);
                breathRun = 0;
            }
            else if (power > silencePower && power < voicedReferencePower * marginFactor
                     && highPower < sibilanceShare * fullPower)
            {
                breathRun = std::min (breathRun + 1, minRunSamples + 1);
            }
            else
            {
                breathRun = 0;
            }

            breathActive = breathRun > minRunSamples;
            if (breathActive)
                target = breathTarget;
        }

        breathGain = (breathGain - target) * (target < breathGain ? breathFallCoef : breathRiseCoef) + target;

        const float total = breathGain * gateGain;
        left[i] *= total;
        right[i] *= total;
        smallestTotal = std::min (smallestTotal, total);
    }

    if (numSamples <= 0)
        reduction = 0.0f;
    else
        reduction = smallestTotal <= 1.0e-6f ? 120.0f : -20.0f * std::log10 (smallestTotal);
}

} // namespace merw
