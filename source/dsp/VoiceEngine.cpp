/*
 * Runs one block of voice audio from host input to host output through fixed work buffers, with
 * settings copied in beforehand. The input is cleaned, kept as a delayed dry copy, gained and
 * low-cut, then split: the mid goes through the pitch engine while the side waits in a matching
 * delay. Both are joined again in workL and workR, which the reorderable stages, effects, output
 * mix and limiter then change in place. prepare must come first, since it sizes the buffers and
 * fixes the delays that keep the dry, side and tuned paths aligned. Capture statistics and meters
 * are read off along the way.
 */
#include "VoiceEngine.h"

#include "common/FastMath.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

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

    // Tracking mode gives up the limiter's look-ahead for lower latency. Otherwise it is 1.5 ms,
    // 72 samples at 48 kHz.
    const int lookAhead = trackingMode ? 0 : (int) std::lround (0.0015 * sampleRate);
    limiter.prepare (sampleRate, lookAhead);

    // Every block buffer gets its full length here, so process can index up to maxBlockSize
    // without allocating.
    for (auto* buffer : { &monoIn, &tuned, &harmonyL, &harmonyR, &workL, &workR, &dryL, &dryR, &sideScratch, &analysisOut })
        buffer->assign ((size_t) maxBlockSize, 0.0f);
    voicedFlags.assign ((size_t) maxBlockSize, 0);

    // The dry copy lines up with the wet path before the limiter (pitch path plus saturation).
    const int m = pitchEngine.latencySamples();
    for (auto& line : dryDelay)
    {
        line.setSize (m + 29);
        line.setDelay (m + SaturationStage::latencySamples);
    }
    // The side signal rejoins the tuned mid before the stages run, so it waits for the pitch
    // latency alone. Saturation then delays both together.
    sideDelay.setSize (m + 14);
    sideDelay.setDelay (m);

    // The look-ahead counts towards the total but not towards the dry delay, because dry and wet
    // are mixed before the limiter and pass through it together.
    latency = lookAhead + m + SaturationStage::latencySamples;

    inputGain.coef = outputGain.coef = onePoleCoef (20.0, sampleRate);
    width.coef = mix.coef = onePoleCoef (30.0, sampleRate);
    sibilanceFilter.setHighPass (sampleRate, 5000.0, butterworthQ);

    // The low-cut coefficients depend on the sample rate, so the remembered cutoff is made invalid
    // to force a new design even when the settings have not changed. reset comes last because it
    // takes the smoother values from the settings.
    lastLowCut = -1.0f;
    updateSettings (settings);
    reset();
}

void VoiceEngine::updateSettings (const EngineSettings& newSettings)
{
    // Stored before anything else, because designLowCut reads the cutoff and slope from the member
    // and not from the argument.
    settings = newSettings;

    // Filters are redesigned only when cutoff or slope differs from the last design, so repeated
    // snapshots cost just two compares here.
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
    // Only the left sections, 0 and 2, are designed. The right ones take over their coefficients,
    // which keeps both channels alike, as the paired processing in processInput requires.
    LowCut::design (lowCut[0], lowCut[2], sampleRate, settings.lowCut, settings.lowCutSlope);
    lowCut[1].copyCoefficients (lowCut[0]);
    lowCut[3].copyCoefficients (lowCut[2]);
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

    // The smoothers jump straight to the current settings, so playback after a reset does not
    // begin with a glide from old values.
    inputGain.state = dbToGain (settings.inGain);
    outputGain.state = dbToGain (settings.outGain);
    width.state = settings.outWidth;
    mix.state = settings.outMix;
    meters = {};
}

void VoiceEngine::setCapture (bool on)
{
    // Only the change from off to on clears the figures. A repeated start keeps a running capture
    // intact, and stopping leaves the results in place to be read.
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
    // Samples beyond maxBlockSize are left untouched, so a caller with a longer block has to split
    // it.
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
    // Voiced flags serve the gate's breath control and the assistant's capture.
    const bool flagsWanted = settings.breath < -0.1f || captureOn;
    // Set before the pitch engine runs, as it applies to this same block. The display can ask for
    // estimates even when neither breath control nor capture needs the flags.
    pitchEngine.estimatesWanted = flagsWanted || pitchDisplayed;
    pitchEngine.process (monoIn.data(), tuned.data(), harmonyL.data(), harmonyR.data(),
                         flagsWanted ? voicedFlags.data() : nullptr, n, listener);
    // With Tune on, or with a single channel, the side signal is dropped and both channels carry
    // the same tuned mid plus their own harmony.
    joinTunedSignal (settings.tuneOn || numChannels < 2, n);

    // Capture reads the tuned signal before the stages, so gate, EQ or compression do not colour
    // the statistics.
    if (captureOn)
        collectCapture (n);

    runStages (n);
    runEffects (n);
    processOutput (n);
    // Runs after the output gain and the dry mix, so the ceiling applies to their sum too.
    limiter.process (workL.data(), workR.data(), n, settings.limCeiling, settings.limOn);
    writeOutput (channels, numChannels, n);
    publishStageMeters();
}

void VoiceEngine::processInput (const float* inL, const float* inR, int n)
{
    float* const l = workL.data();
    float* const r = workR.data();

    // A non-finite host sample would stick in the filter states and silence the
    // chain for good, so it enters as 0.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        l[i] = finiteOrZero (inL[i]);
        r[i] = finiteOrZero (inR[i]);
        peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
    }
    meters.inputPeak = peak;

    // Taken before input gain and low cut, so an output mix of 0 gives the delayed input without
    // them. The delay runs at every mix setting, which keeps its history current when the mix is
    // turned down.
    std::copy (l, l + n, dryL.data());
    std::copy (r, r + n, dryR.data());
    dryDelay[0].process (dryL.data(), n);
    dryDelay[1].process (dryR.data(), n);

    // Phase inversion is the sign of the gain, so switching it glides through zero instead of
    // jumping from +g to -g.
    const float gainTarget = dbToGain (settings.inGain) * (settings.phase ? -1.0f : 1.0f);
    if (inputGain.isSettled (gainTarget))
    {
        const float g = inputGain.state;
        for (int i = 0; i < n; ++i)
        {
            l[i] *= g;
            r[i] *= g;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = inputGain.next (gainTarget);
            l[i] *= g;
            r[i] *= g;
        }
    }

    if (LowCut::isOn (settings.lowCut))
    {
        // Both channels at once; the sections are designed alike for both.
        StereoSection first (lowCut[0], lowCut[1]);
        if (settings.lowCutSlope)
        {
            StereoSection second (lowCut[2], lowCut[3]);
            for (int i = 0; i < n; ++i)
            {
                const SamplePair y = second.process (first.process (makePair (l[i], r[i])));
                l[i] = leftOf (y);
                r[i] = rightOf (y);
            }
            second.store();
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const SamplePair y = first.process (makePair (l[i], r[i]));
                l[i] = leftOf (y);
                r[i] = rightOf (y);
            }
        }
        first.store();
    }

    for (int i = 0; i < n; ++i)
        monoIn[(size_t) i] = 0.5f * (l[i] + r[i]);
    // joinTunedSignal adds the harmony buffers unconditionally, so they start each block silent
    // and nothing from the previous block can leak in.
    std::fill (harmonyL.begin(), harmonyL.begin() + n, 0.0f);
    std::fill (harmonyR.begin(), harmonyR.begin() + n, 0.0f);
}

void VoiceEngine::joinTunedSignal (bool monoJoin, int n)
{
    float* const l = workL.data();
    float* const r = workR.data();
    // The side signal is delayed like the tuned mid, so Tune off keeps a stereo image.
    float* const side = sideScratch.data();
    for (int i = 0; i < n; ++i)
        side[i] = 0.5f * (l[i] - r[i]);
    // The delay is fed even when its output is about to be zeroed, so switching Tune off brings
    // back current side audio and not a stale stretch.
    sideDelay.process (side, n);
    if (monoJoin)
        std::fill (side, side + n, 0.0f);

    // Mid plus side gives left, mid minus side gives right. With l = 0.6 and r = 0.2 the mid is
    // 0.4 and the side 0.2, so an unchanged mid restores 0.6 and 0.2.
    for (int i = 0; i < n; ++i)
    {
        l[i] = side[i] + tuned[(size_t) i] + harmonyL[(size_t) i];
        r[i] = tuned[(size_t) i] - side[i] + harmonyR[(size_t) i];
    }
}

void VoiceEngine::runStages (int n)
{
    float* l = workL.data();
    float* r = workR.data();
    // The default order runs gate, level, sculpt, EQ, compressor, de-esser, saturation. Each id
    // should appear exactly once: a repeated id runs its stage twice, and an order without
    // saturation loses the delay that the dry path counts on.
    for (const StageId id : settings.order)
    {
        switch (id)
        {
            case stageGate:
                // Breath control lives in the gate stage, so a breath setting below -0.1 runs it
                // even with the gate switched off.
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
                // Switched off it keeps its fixed delay.
                if (settings.satOn)
                    saturation.process (l, r, n);
                else
                    saturation.processOff (l, r, n);
                break;
            default:
                break; // ids outside 0-6 are skipped
        }
    }
}

// The effects work in series on the same buffers, so the delay repeats the doubled and modulated
// sound and the reverb also receives the echoes.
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
    float* const l = workL.data();
    float* const r = workR.data();
    const float* const dl = dryL.data();
    const float* const dr = dryR.data();

    // Width scales the side: 0 gives mono, 1 leaves the image alone. With l = 0.6, r = 0.2 and w =
    // 2, mid and side are both 0.4, giving 0.8 and 0. Width and output gain touch only the wet
    // signal, and at m = 0 the result is exactly the dry sample.
    const auto outputSample = [&] (int i, float w, float g, float m)
    {
        const float mid = 0.5f * (l[i] + r[i]);
        const float side = 0.5f * (l[i] - r[i]) * w;
        const float wetL = (mid + side) * g;
        const float wetR = (mid - side) * g;
        l[i] = (wetL - dl[i]) * m + dl[i];
        r[i] = (wetR - dr[i]) * m + dr[i];
    };

    // Constant values are used only when all three smoothers have settled. If one still moves, all
    // three advance once per sample.
    if (width.isSettled (widthTarget) && outputGain.isSettled (gainTarget) && mix.isSettled (mixTarget))
    {
        const float w = width.state, g = outputGain.state, m = mix.state;
        for (int i = 0; i < n; ++i)
            outputSample (i, w, g, m);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float w = width.next (widthTarget);
            const float g = outputGain.next (gainTarget);
            const float m = mix.next (mixTarget);
            outputSample (i, w, g, m);
        }
    }
}

void VoiceEngine::writeOutput (float* const* channels, int numChannels, int n)
{
    float* const l = workL.data();
    float* const r = workR.data();
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // Cleaned after the limiter, as the last step before the host buffers, so no NaN or
        // infinity from the chain reaches the host, the peak meter or the analysis output.
        l[i] = finiteOrZero (l[i]);
        r[i] = finiteOrZero (r[i]);
        peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
        analysisOut[(size_t) i] = 0.5f * (l[i] + r[i]);
    }
    meters.outputPeak = peak;

    if (numChannels > 1)
    {
        std::copy (l, l + n, channels[0]);
        std::copy (r, r + n, channels[1]);
    }
    else
    {
        std::copy (analysisOut.begin(), analysisOut.begin() + n, channels[0]);
    }
}

void VoiceEngine::publishStageMeters()
{
    // A stage that is switched off is not processed and its own reading would stand still, so zero
    // is shown instead. The limiter is called for every processed block, so its reading is passed
    // on as it is.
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
    // 960 samples at 48 kHz. The sums are members because frames run across blocks: with blocks of
    // 512, the first frame ends 448 samples into the second block.
    const int frameLength = std::max (64, (int) (0.02 * sampleRate));
    // One bin per dB: -18.3 dB floors to -19 and lands in bin 101. Levels below -120 dB fall into
    // bin 0, those at 0 dB or above into bin 119.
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
        // More than half the samples must be voiced, at least 481 of 960, for a frame to count
        // towards the sung level and notes. Other frames count as sibilance only above -60 dB,
        // which keeps pauses out, and are binned by their level above the 5 kHz high-pass.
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
    // Counts every sample seen, including those of a frame that is not yet complete.
    captureStats.capturedSamples += n;
}

} // namespace merw
