#include "VoiceEngine.h"

#include "common/FastMath.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float lowCutBypassHz = 20.5f;
} // namespace

void VoiceEngine::prepare (double newSampleRate, int newMaxBlockSize, bool newTrackingMode)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (16, newMaxBlockSize);
    trackingMode = newTrackingMode;

    pitchEngine.prepare (sampleRate, trackingMode);
    gate.prepare (sampleRate);
    level.prepare (sampleRate);
    deEsser.prepare (sampleRate);
    sculpt.prepare (sampleRate);
    eq.prepare (sampleRate);
    compressor.prepare (sampleRate);
    saturation.prepare (sampleRate);
    doubler.prepare (sampleRate);
    modulation.prepare (sampleRate);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate);

    const int lookAhead = trackingMode ? 0 : (int) std::lround (0.0015 * sampleRate);
    limiter.prepare (sampleRate, lookAhead);

    for (auto* buffer : { &monoIn, &tuned, &harmonyL, &harmonyR, &workL, &workR, &dryL, &dryR, &analysisOut })
        buffer->assign ((size_t) maxBlockSize, 0.0f);
    voicedFlags.assign ((size_t) maxBlockSize, 0);

    // The dry copy lines up with the wet path before the limiter (pitch path plus saturation).
    const int m = pitchEngine.latencySamples();
    for (auto& line : dryDelay)
    {
        line.setSize (m + 29);
        line.setDelay (m + SaturationStage::latencySamples);
    }
    sideDelay.setSize (m + 14);
    sideDelay.setDelay (m);

    latency = lookAhead + m + SaturationStage::latencySamples;

    inputGain.coef = outputGain.coef = onePoleCoef (20.0, sampleRate);
    width.coef = mix.coef = onePoleCoef (30.0, sampleRate);
    sibilanceFilter.setHighPass (sampleRate, 5000.0, butterworthQ);

    lastLowCut = -1.0f;
    updateSettings (settings);
    reset();
}

void VoiceEngine::updateSettings (const EngineSettings& newSettings)
{
    settings = newSettings;

    if (settings.lowCut != lastLowCut || settings.lowCutSlope != lastLowCutSlope)
    {
        lastLowCut = settings.lowCut;
        lastLowCutSlope = settings.lowCutSlope;
        designLowCut();
    }

    pitchEngine.update (settings);
    gate.update (settings);
    level.update (settings);
    deEsser.update (settings);
    sculpt.update (settings);
    eq.update (settings);
    compressor.update (settings);
    saturation.update (settings);
    doubler.update (settings);
    modulation.update (settings);
    delay.update (settings);
    reverb.update (settings);
}

void VoiceEngine::designLowCut()
{
    const double f = std::max (settings.lowCut, 20.0f);
    if (settings.lowCutSlope)
    {
        // Two sections with these Qs form a fourth-order Butterworth high-pass.
        for (int ch = 0; ch < 2; ++ch)
        {
            lowCut[(size_t) ch].setHighPass (sampleRate, f, 0.5411961);
            lowCut[(size_t) ch + 2].setHighPass (sampleRate, f, 1.30656296);
        }
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            lowCut[(size_t) ch].setHighPass (sampleRate, f, butterworthQ);
            lowCut[(size_t) ch + 2].setPassThrough();
        }
    }
}

void VoiceEngine::reset()
{
    for (auto& section : lowCut)
        section.reset();
    pitchEngine.reset();
    gate.reset();
    level.reset();
    deEsser.reset();
    sculpt.reset();
    eq.reset();
    compressor.reset();
    saturation.reset();
    doubler.reset();
    modulation.reset();
    delay.reset();
    reverb.reset();
    limiter.reset();
    for (auto& line : dryDelay)
        line.clear();
    sideDelay.clear();
    sibilanceFilter.reset();

    inputGain.state = dbToGain (settings.inGain);
    outputGain.state = dbToGain (settings.outGain);
    width.state = settings.outWidth;
    mix.state = settings.outMix;
    meters = {};
}

void VoiceEngine::setCapture (bool on)
{
    if (on && ! captureOn)
    {
        captureStats = {};
        sumAll = sumHigh = 0.0;
        frameCount = voicedCount = 0;
        pitchEngine.noteClassTotals = {};
    }
    captureOn = on;
}

void VoiceEngine::process (float* const* channels, int numChannels, int numSamples, PitchListener* listener)
{
    const int n = std::min (numSamples, maxBlockSize);
    if (n <= 0 || numChannels <= 0)
    {
        meters.inputPeak = meters.outputPeak = 0.0f;
        publishStageMeters();
        return;
    }

    const float* inL = channels[0];
    const float* inR = numChannels > 1 ? channels[1] : channels[0];

    processInput (inL, inR, n);
    pitchEngine.process (monoIn.data(), tuned.data(), harmonyL.data(), harmonyR.data(), voicedFlags.data(), n,
                         listener);
    joinTunedSignal (settings.tuneOn || numChannels < 2, n);

    if (captureOn)
        collectCapture (n);

    runStages (n);
    runEffects (n);
    processOutput (n);
    limiter.process (workL.data(), workR.data(), n, settings.limCeiling, settings.limOn);
    writeOutput (channels, numChannels, n);
    publishStageMeters();
}

void VoiceEngine::processInput (const float* inL, const float* inR, int n)
{
    const float gainTarget = dbToGain (settings.inGain) * (settings.phase ? -1.0f : 1.0f);
    const bool lowCutOn = settings.lowCut > lowCutBypassHz;
    float peak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        // A non-finite host sample would stick in the filter states and silence the
        // chain for good, so it enters as 0.
        const float inLeft = finiteOrZero (inL[i]);
        const float inRight = finiteOrZero (inR[i]);
        peak = std::max ({ peak, std::abs (inLeft), std::abs (inRight) });
        dryL[(size_t) i] = dryDelay[0].push (inLeft);
        dryR[(size_t) i] = dryDelay[1].push (inRight);

        const float g = inputGain.next (gainTarget);
        float l = g * inLeft;
        float r = g * inRight;
        if (lowCutOn)
        {
            l = lowCut[2].process (lowCut[0].process (l));
            r = lowCut[3].process (lowCut[1].process (r));
        }
        workL[(size_t) i] = l;
        workR[(size_t) i] = r;
        monoIn[(size_t) i] = 0.5f * (l + r);
        harmonyL[(size_t) i] = harmonyR[(size_t) i] = 0.0f;
    }
    meters.inputPeak = peak;
}

void VoiceEngine::joinTunedSignal (bool monoJoin, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // The side signal is delayed like the tuned mid, so Tune off keeps a stereo image.
        const float side = sideDelay.push (0.5f * (workL[(size_t) i] - workR[(size_t) i]));
        const float s = monoJoin ? 0.0f : side;
        workL[(size_t) i] = s + tuned[(size_t) i] + harmonyL[(size_t) i];
        workR[(size_t) i] = tuned[(size_t) i] - s + harmonyR[(size_t) i];
    }
}

void VoiceEngine::runStages (int n)
{
    float* l = workL.data();
    float* r = workR.data();
    for (const StageId id : settings.order)
    {
        switch (id)
        {
            case stageGate:
                if (settings.gateOn || settings.breath < -0.1f)
                    gate.process (l, r, n, voicedFlags.data());
                break;
            case stageLevel:
                if (settings.levelOn)
                    level.process (l, r, n);
                break;
            case stageDeEsser:
                if (settings.deessOn)
                    deEsser.process (l, r, n);
                break;
            case stageSculpt:
                if (settings.sculptOn)
                    sculpt.process (l, r, n);
                break;
            case stageEq:
                if (settings.eqOn)
                    eq.process (l, r, n);
                break;
            case stageCompressor:
                if (settings.compOn)
                    compressor.process (l, r, n);
                break;
            case stageSaturation:
                if (settings.satOn)
                {
                    saturation.process (l, r, n);
                }
                else
                {
                    // Switched off it still runs with no mix, keeping its fixed delay.
                    EngineSettings silent = settings;
                    silent.satMix = 0.0f;
                    saturation.update (silent);
                    saturation.process (l, r, n);
                    saturation.update (settings);
                }
                break;
            default:
                break; // ids outside 0-6 are skipped
        }
    }
}

void VoiceEngine::runEffects (int n)
{
    // Effects switched off are skipped, so their state (a reverb tail) waits for them.
    if (settings.dblOn)
        doubler.process (workL.data(), workR.data(), n);
    if (settings.modOn)
        modulation.process (workL.data(), workR.data(), n);
    if (settings.dlyOn)
        delay.process (workL.data(), workR.data(), n);
    if (settings.revOn)
        reverb.process (workL.data(), workR.data(), n);
}

void VoiceEngine::processOutput (int n)
{
    const float widthTarget = std::clamp (settings.outWidth, 0.0f, 2.0f);
    const float gainTarget = dbToGain (settings.outGain);
    const float mixTarget = std::clamp (settings.outMix, 0.0f, 1.0f);

    for (int i = 0; i < n; ++i)
    {
        const float w = width.next (widthTarget);
        const float g = outputGain.next (gainTarget);
        const float m = mix.next (mixTarget);

        const float l = workL[(size_t) i], r = workR[(size_t) i];
        const float mid = 0.5f * (l + r);
        const float side = 0.5f * (l - r) * w;
        const float wetL = (mid + side) * g;
        const float wetR = (mid - side) * g;
        workL[(size_t) i] = (wetL - dryL[(size_t) i]) * m + dryL[(size_t) i];
        workR[(size_t) i] = (wetR - dryR[(size_t) i]) * m + dryR[(size_t) i];
    }
}

void VoiceEngine::writeOutput (float* const* channels, int numChannels, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float l = finiteOrZero (workL[(size_t) i]);
        const float r = finiteOrZero (workR[(size_t) i]);
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
        const float mono = 0.5f * (l + r);
        analysisOut[(size_t) i] = mono;
        if (numChannels > 1)
        {
            channels[0][i] = l;
            channels[1][i] = r;
        }
        else
        {
            channels[0][i] = mono;
        }
    }
    meters.outputPeak = peak;
}

void VoiceEngine::publishStageMeters()
{
    const bool gateRuns = settings.gateOn || settings.breath < -0.1f;
    meters.gateReduction = gateRuns ? gate.reduction : 0.0f;
    meters.breathActive = gate.breathActive && settings.breath < -0.1f;
    meters.levelGain = settings.levelOn ? level.gainDb : 0.0f;
    meters.deessReduction = settings.deessOn ? deEsser.reduction : 0.0f;
    meters.compReduction = settings.compOn ? compressor.reduction : 0.0f;
    meters.limiterReduction = limiter.reduction;
    if (settings.sculptOn)
        meters.sculptBands = sculpt.bands;
    else
        meters.sculptBands = {};
}

void VoiceEngine::collectCapture (int n)
{
    const int frameLength = std::max (64, (int) (0.02 * sampleRate));
    auto bin = [] (float v) { return std::clamp ((int) std::floor (v) + 120, 0, CaptureStats::levelBins - 1); };

    for (int i = 0; i < n; ++i)
    {
        const float x = tuned[(size_t) i];
        const float y = sibilanceFilter.process (x);
        sumAll += (double) x * x;
        sumHigh += (double) y * y;
        voicedCount += voicedFlags[(size_t) i];
        frameCount += 1;

        if (frameCount < frameLength)
            continue;

        // Input gain is taken back out so the figures describe the singer's own level.
        const float level = powerToDb (sumAll / frameLength) - settings.inGain;
        const float high = powerToDb (sumHigh / frameLength) - settings.inGain;
        captureStats.levelHistogram[(size_t) bin (level)] += 1;
        if (voicedCount > frameLength / 2)
        {
            captureStats.voicedLevelHistogram[(size_t) bin (level)] += 1;
            const long note = std::lround (pitchEngine.lastSungNote());
            if (note >= 1 && note <= 127)
                captureStats.noteHistogram[(size_t) note] += 1;
        }
        else if (level > -60.0f)
        {
            captureStats.sibilanceHistogram[(size_t) bin (high)] += 1;
        }
        sumAll = sumHigh = 0.0;
        frameCount = voicedCount = 0;
    }
    captureStats.capturedSamples += n;
}

} // namespace merw
