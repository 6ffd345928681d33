#include "effects/DelayEffect.h"
#include "common/FastMath.h"
#include "common/Levels.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float maxFeedback = 0.95f;
constexpr float slapbackFeedbackScale = 0.3f;
constexpr uint32_t flutterSeed = 77;
constexpr double wowHz = 0.55;
constexpr double flutterHz = 6.0;
constexpr double wowDepthSeconds = 0.0012;
constexpr double flutterDepthSeconds = 0.00015;
constexpr float tapeDrive = 1.3f;
constexpr float rightTapStretch = 0.02f; // right tap up to 2 % later at full width
constexpr float duckDepth = 12.0f;
constexpr double lineSeconds = 2.6;

// Quarter-note beats of the sync values 1 ... 13.
constexpr double beatsTable[DelayEffect::numSyncValues] = {
    0.0, 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5, 2.0, 3.0, 4.0
};
} // namespace

double DelayEffect::syncBeats (int32_t syncIndex) noexcept
{
    if (syncIndex < 1)
        return 0.0;
    return beatsTable[std::min (syncIndex, (int32_t) numSyncValues - 1)];
}

double DelayEffect::targetTimeMs (const EngineSettings& settings) noexcept
{
    double ms = settings.dlyTime;
    if (settings.dlySync >= 1)
    {
        const double bpm = settings.hostBpm > 0.0 && std::isfinite (settings.hostBpm) ? settings.hostBpm : 120.0;
        ms = syncBeats (settings.dlySync) * 60000.0 / bpm;
    }
    if (! std::isfinite (ms))
        ms = minTimeMs;
    return std::clamp (ms, (double) minTimeMs, (double) maxTimeMs);
}

DelayEffect::DelayEffect()
{
    flutter.start (flutterSeed, 0.0f);
}

void DelayEffect::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    lines.setSize (20 + (int) (lineSeconds * sampleRate));

    timeCoef = onePoleCoef (60.0, sampleRate);
    duckAttackCoef = onePoleCoef (5.0, sampleRate);
    duckReleaseCoef = onePoleCoef (300.0, sampleRate);
    wowIncrement = wowHz / sampleRate;

    designedHighPassHz = designedLowPassHz = -1.0f;
    designFilters();
    reset();
}

void DelayEffect::restartTapeModulation() noexcept
{
    // Restarted with the rest of the state, so a reset render repeats exactly.
    wowPhase = 0.0;
    flutter.start (flutterSeed, (float) (modStride * flutterHz / sampleRate));
    flutterNext = 0.0f; // where a freshly started source stands
    modCountdown = 0;
}

void DelayEffect::reset() noexcept
{
    lines.clear();
    for (auto& f : highPass)
        f.reset();
    for (auto& f : lowPass)
        f.reset();
    duckEnvelope = 0.0f;
    timeSamples = (float) (targetMs * 0.001 * sampleRate);
    restartTapeModulation();
}

void DelayEffect::update (const EngineSettings& settings) noexcept
{
    mode = std::clamp (settings.dlyMode, (int32_t) digital, (int32_t) slapback);
    feedback = std::clamp (settings.dlyFeedback, 0.0f, maxFeedback);
    highPassHz = settings.dlyHp;
    lowPassHz = settings.dlyLp;
    duck = std::clamp (settings.dlyDuck, 0.0f, 1.0f);
    width = std::clamp (settings.dlyWidth, 0.0f, 1.0f);
    mix = std::clamp (settings.dlyMix, 0.0f, 1.0f);
    targetMs = (float) targetTimeMs (settings);
    designFilters();
}

void DelayEffect::designFilters() noexcept
{
    // Tape and slapback darken their repeats further.
    float effectiveLowPassHz = lowPassHz;
    if (mode == tape)
        effectiveLowPassHz = std::min (lowPassHz, 7000.0f);
    else if (mode == slapback)
        effectiveLowPassHz = std::min (lowPassHz, 5000.0f);

    if (designedHighPassHz < 0.0f || std::abs (highPassHz - designedHighPassHz) > 0.5f)
    {
        designedHighPassHz = highPassHz;
        for (auto& f : highPass)
            f.setHighPass (sampleRate, highPassHz, butterworthQ);
    }
    if (designedLowPassHz < 0.0f || std::abs (effectiveLowPassHz - designedLowPassHz) > 0.5f)
    {
        designedLowPassHz = effectiveLowPassHz;
        for (auto& f : lowPass)
            f.setLowPass (sampleRate, effectiveLowPassHz, butterworthQ);
    }
}

void DelayEffect::process (float* left, float* right, int numSamples) noexcept
{
    if (lines.buffers[0].empty())
        return; // not prepared: pass the dry signal

    const float target = (float) (targetMs * 0.001 * sampleRate);
    const float fb = mode == slapback ? feedback * slapbackFeedbackScale : feedback;
    const float maxPosition = (float) (lines.length() - 4);
    const float rightScale = 1.0f + rightTapStretch * width;
    const float wowDepth = (float) (wowDepthSeconds * sampleRate);
    const float flutterDepth = (float) (flutterDepthSeconds * sampleRate);
    const float duckScale = duckDepth * duck;
    const bool isTape = mode == tape;
    const bool isPingPong = mode == pingPong;

    // State in locals, so stores to the output cannot force reloads.
    float time = timeSamples;
    float envelope = duckEnvelope;
    double phase = wowPhase;
    int countdown = modCountdown;
    // Both channels' filters are designed alike: they run as packed pairs.
    StereoSection high (highPass[0], highPass[1]), low (lowPass[0], lowPass[1]);
    float* const lineL = lines.buffers[0].data();
    float* const lineR = lines.buffers[1].data();
    const int mask = lines.mask, length = lines.length();
    int newest = lines.newest;

    // Short chunks in two passes: first the read positions and echo gains, which depend
    // only on the settings and the input, then the lines. Each pass keeps a short chain of
    // work per sample, so the processor can overlap neighbouring samples.
    constexpr int chunk = 64;
    float positionsL[chunk], positionsR[chunk], gains[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int count = std::min (chunk, numSamples - start);
        float* const outL = left + start;
        float* const outR = right + start;

        for (int i = 0; i < count; ++i)
        {
            // A time change glides, bending the pitch of the echoes while it moves.
            time = (time - target) * timeCoef + target;

            float readTime = time;
            if (isTape)
            {
                // 1.2 ms of slow wow at 0.55 Hz and 0.15 ms of random flutter at 6 Hz.
                if (countdown == 0)
                {
                    double next = phase + modStride * wowIncrement;
                    if (next >= 1.0)
                        next -= 1.0;
                    wowStart = sinTurn (phase);
                    wowSlope = (sinTurn (next) - wowStart) * (1.0f / (float) modStride);
                    phase = next;
                    flutterStart = flutterNext;
                    flutterNext = flutter();
                    flutterSlope = (flutterNext - flutterStart) * (1.0f / (float) modStride);
                    countdown = modStride;
                }
                const float step = (float) (modStride - countdown--);
                const float wow = wowStart + wowSlope * step;
                const float flutterValue = flutterStart + flutterSlope * step;
                readTime += wowDepth * wow + flutterDepth * flutterValue;
            }
            positionsL[i] = std::clamp (readTime, 1.0f, maxPosition);
            positionsR[i] = isPingPong ? positionsL[i] : std::clamp (readTime * rightScale, 1.0f, maxPosition);

            // A non-finite input never reaches the follower or the lines.
            const float inL = outL[i], inR = outR[i];
            const float level = std::abs (0.5f * (finiteOrZero (inL) + finiteOrZero (inR)));
            envelope = (envelope - level) * (level > envelope ? duckAttackCoef : duckReleaseCoef) + level;
            gains[i] = mix / (duckScale * envelope + 1.0f);
        }

        for (int i = 0; i < count; ++i)
        {
            const float inL = outL[i], inR = outR[i];
            const float feedL = finiteOrZero (inL);
            const float feedR = finiteOrZero (inR);

            // Both reads come before this sample's write: a position of d is a delay of d + 1.
            CatmullRomTap tapL, tapR;
            tapL.set (positionsL[i]);
            tapR.set (positionsR[i]);
            const SamplePair wet = low.process (high.process (makePair (tapL.read (lineL, mask, newest), tapR.read (lineR, mask, newest))));
            const float wetL = leftOf (wet), wetR = rightOf (wet);

            float echoL = wetL, echoR = wetR, writeL, writeR;
            if (isTape)
            {
                echoL = fastTanh (tapeDrive * wetL) * (1.0f / tapeDrive);
                echoR = fastTanh (tapeDrive * wetR) * (1.0f / tapeDrive);
                writeL = echoL * fb + feedL;
                writeR = echoR * fb + feedR;
            }
            else if (isPingPong)
            {
                // The mono input enters on the left; each repeat crosses to the other side.
                writeL = wetR * fb + 0.5f * (feedL + feedR);
                writeR = wetL * fb;
            }
            else
            {
                writeL = wetL * fb + feedL;
                writeR = wetR * fb + feedR;
            }
            newest = (newest + 1) & mask;
            lines.write (lineL, length, newest, writeL);
            lines.write (lineR, length, newest, writeR);

            const float mid = 0.5f * (echoL + echoR);
            const float side = 0.5f * (echoL - echoR) * width;
            outL[i] = inL + (mid + side) * gains[i];
            outR[i] = inR + (mid - side) * gains[i];
        }
    }

    timeSamples = time;
    duckEnvelope = envelope;
    wowPhase = phase;
    modCountdown = countdown;
    lines.newest = newest;
    high.store();
    low.store();
}

} // namespace merw
