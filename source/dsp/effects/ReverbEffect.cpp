/*
 * Builds a stereo reverb from the mono sum of the input and adds it on top of the dry signal. Each
 * sample runs through a pre-delay, feeds the early reflections and four all-pass diffusers, then
 * enters eight delay lines that feed back into each other through a Hadamard mix. Parameter
 * changes are only stored and flagged by update; the next process call derives the network values
 * from them before its loop. Prepare must come first, since process returns at once while the
 * buffers are empty. Positions, filter states and modulation carry over between blocks in members.
 */
#include "effects/ReverbEffect.h"
#include "common/FastMath.h"
#include "common/Levels.h"
#include "common/StereoSection.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
// What distinguishes one reverb type from another. The delay scale multiplies size + 0.5, so Hall
// runs from 0.625 at size 0 to 1.875 at size 1.
struct TypeShape
{
    float diffuserCoef;
    float earlyLevel;
    float delayScale;
    bool fixedDiffusers; // diffuser delays independent of the size
};

// Indexed directly by type, which update clamps to the range plate to chamber. An early level of
// 0, as for Plate, switches the reflections off in process.
constexpr TypeShape typeShapes[4] = {
    { 0.75f, 0.0f, 0.6f, true },    // Plate
    { 0.6f, 0.55f, 0.35f, false },  // Room
    { 0.7f, 0.15f, 1.25f, false },  // Hall
    { 0.65f, 0.35f, 0.75f, false }, // Chamber
};

// Mutually prime-ish line lengths so the echoes of the network do not pile up.
constexpr double lineBaseMs[ReverbEffect::numLines] = { 29.7, 37.1, 41.1, 43.7, 53.0, 59.9, 67.7, 73.1 };
constexpr double diffuserBaseMs[ReverbEffect::numDiffusers] = { 4.7, 3.6, 12.7, 9.3 };
constexpr double earlyTapMs[ReverbEffect::numEarlyTaps] = { 7.0, 11.0, 17.0, 23.0, 31.0, 41.0 };

constexpr double preDelaySeconds = 0.35;
constexpr double earlySeconds = 0.08; // the latest reflection at the largest size, 77 ms, fits
// Room for the longest line at the largest size: Hall at size 1 gives 73.1 ms * 1.875 = 137 ms.
constexpr double lineSeconds = 0.25;
// The longest diffuser at that setting is 12.7 ms * (0.8 * 1.875 + 0.3) = 22.9 ms.
constexpr double diffuserSeconds = 0.05;
constexpr double modDepthSeconds = 0.0008;
constexpr double modHz[2] = { 0.31, 0.47 };

// Also keeps the divisor of the line gain exponent above zero.
constexpr float minDecaySeconds = 0.1f;
constexpr float hadamardNorm = 0.35355338f; // 1 / sqrt(8): keeps the mixing lossless
constexpr float feedLevel = 0.4f;
constexpr float wetLevel = 0.6f;
constexpr float earlyScale = 0.3f;
constexpr float duckDepth = 12.0f;

} // namespace

void ReverbEffect::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // The 4 extra samples match the margin that process keeps between its furthest read position
    // and the buffer length.
    preDelay.setSize (4 + (int) (preDelaySeconds * sampleRate));
    delayedFeed.setSize (4 + (int) (earlySeconds * sampleRate));
    lines.setSize (4 + (int) (lineSeconds * sampleRate));
    diffusers.setSize (4 + (int) (diffuserSeconds * sampleRate));

    for (int m = 0; m < 2; ++m)
        modIncrements[(size_t) m] = modHz[m] / sampleRate;
    modDepthSamples = (float) (modDepthSeconds * sampleRate);
    duckAttackCoef = onePoleCoef (8.0, sampleRate);
    duckReleaseCoef = onePoleCoef (400.0, sampleRate);

    computeNetwork();
    reset();
}

void ReverbEffect::reset() noexcept
{
    preDelay.clear();
    delayedFeed.clear();
    lines.clear();
    diffusers.clear();
    dampStates.fill (0.0f);
    for (auto& f : lowCut)
        f.reset();
    duckEnvelope = 0.0f;
    // Restarted with the rest of the state, so a reset render repeats exactly.
    modPhases.fill (0.0);
    // Zero makes the first sample work out a new sine segment, so the old modStart and modSlope
    // are never used after a reset.
    modCountdown = 0;
}

void ReverbEffect::update (const EngineSettings& settings) noexcept
{
    type = std::clamp (settings.revType, (int32_t) plate, (int32_t) chamber);
    decaySeconds = settings.revDecay;
    predelayMs = settings.revPredelay;
    size = settings.revSize;
    damp = settings.revDamp;
    lowCutHz = settings.revLowCut;
    duck = std::clamp (settings.revDuck, 0.0f, 1.0f);
    width = std::clamp (settings.revWidth, 0.0f, 1.0f);
    mix = std::clamp (settings.revMix, 0.0f, 1.0f);

    // Only these five settings shape the network; the others are read directly by process. The
    // flag stays set until computeNetwork runs, so several updates before a block cost one
    // computation. A NaN setting never equals its stored copy and therefore asks for a new
    // computation at each update.
    if (type != netType || decaySeconds != netDecay || size != netSize || damp != netDamp || lowCutHz != netLowCut)
        recompute = true;
}

// Turns the settings into delays, gains and coefficients in net, and redesigns the low cut. It
// touches no delay contents, so the tail goes on through a change.
void ReverbEffect::computeNetwork() noexcept
{
    netType = type;
    netDecay = decaySeconds;
    netSize = size;
    netDamp = damp;
    netLowCut = lowCutHz;
    recompute = false;

    const TypeShape& shape = typeShapes[type];
    const double fs = sampleRate;
    const double sizeClamped = std::isfinite (size) ? std::clamp ((double) size, 0.0, 1.0) : 0.5;
    const double d = shape.delayScale * (sizeClamped + 0.5);
    const double k = shape.fixedDiffusers ? 1.0 : 0.8 * d + 0.3;
    // Also catches a NaN decay.
    const double decay = decaySeconds >= minDecaySeconds ? (double) decaySeconds : (double) minDecaySeconds;

    net.diffuserCoef = shape.diffuserCoef;
    net.earlyLevel = shape.earlyLevel;
    for (int i = 0; i < numLines; ++i)
    {
        const double lengthSamples = std::max (d * lineBaseMs[i] * 0.001 * fs, 8.0);
        net.lineSamples[(size_t) i] = (float) lengthSamples;
        // 60 dB of loss per decay time for every trip round the loop.
        net.lineGains[(size_t) i] = (float) std::pow (10.0, -3.0 * lengthSamples / (fs * decay));
    }
    for (int i = 0; i < numDiffusers; ++i)
    {
        const int samples = (int) (k * diffuserBaseMs[i] * 0.001 * fs);
        // At least 4 samples, so that each all-pass reads a value written earlier, never the slot
        // it is about to fill.
        net.diffuserSamples[(size_t) i] = samples < 5 ? 4 : samples;
    }
    for (int i = 0; i < numEarlyTaps; ++i)
    {
        const int samples = (int) (std::max (d, 0.4) * earlyTapMs[i] * 0.001 * fs);
        net.earlyTapSamples[(size_t) i] = samples < 3 ? 2 : samples;
    }
    const float dampClamped = std::isfinite (damp) ? std::clamp (damp, 0.0f, 1.0f) : 0.0f;
    // Ranges from 0.05 to 0.75, or 0.035 to 0.525 for Plate. Staying below 1 keeps the one-pole
    // low-pass in each line stable.
    net.dampCoef = (dampClamped * 0.7f + 0.05f) * (type == plate ? 0.7f : 1.0f);

    const double cutHz = std::isfinite (lowCutHz) ? std::max ((double) lowCutHz, 20.0) : 20.0;
    for (auto& f : lowCut)
        f.setHighPass (fs, cutHz, butterworthQ);
}

void ReverbEffect::process (float* left, float* right, int numSamples) noexcept
{
    if (preDelay.buffers[0].empty())
        return; // not prepared: pass the dry signal

    // Must precede the copies of net taken below, or the block would run with the old network.
    if (recompute)
        computeNetwork();

    // Read positions fixed for the block.
    const float preMax = (float) (preDelay.length() - 4);
    const float lineMax = (float) (lines.length() - 4);
    // A Catmull-Rom read uses one neighbour on the newer side of the tap, hence the minimum of 1:
    // even a pre-delay of 0 ms lags by one sample.
    const float pre = std::clamp (std::isfinite (predelayMs) ? (float) (predelayMs * 0.001 * sampleRate) : 1.0f,
                                  1.0f, preMax);
    CatmullRomTap preTap;
    preTap.set (pre);
    // A reflection tap_k + p behind the pre-delay's input is tap_k behind its output.
    const auto earlyTaps = net.earlyTapSamples;
    std::array<CatmullRomTap, numLines> lineTaps;
    for (int k = 0; k < numLines; ++k)
        lineTaps[(size_t) k].set (std::clamp (net.lineSamples[(size_t) k], 1.0f, lineMax));

    const bool early = net.earlyLevel > 0.0f;
    const float earlyGain = earlyScale * net.earlyLevel;
    const float g = net.diffuserCoef;
    const float c = net.dampCoef;
    const float duckScale = duckDepth * duck;
    const auto gains = net.lineGains;
    std::array<int, numDiffusers> diffuserBack {}; // the value written D samples ago is D - 1 behind the newest
    for (int a = 0; a < numDiffusers; ++a)
        diffuserBack[(size_t) a] = net.diffuserSamples[(size_t) a] - 1;

    // Everything the loop touches in locals, so stores to the output cannot force reloads.
    float* const preBuffer = preDelay.buffers[0].data();
    const int preMask = preDelay.mask, preLength = preDelay.length();
    int preNewest = preDelay.newest;
    float* const earlyBuffer = delayedFeed.buffers[0].data();
    const int earlyMask = delayedFeed.mask;
    int earlyNewest = delayedFeed.newest;
    std::array<float*, numLines> lineBuffers {};
    for (int k = 0; k < numLines; ++k)
        lineBuffers[(size_t) k] = lines.buffers[(size_t) k].data();
    const int lineMask = lines.mask, lineLength = lines.length();
    int lineNewest = lines.newest;
    std::array<float*, numDiffusers> diffuserBuffers {};
    for (int a = 0; a < numDiffusers; ++a)
        diffuserBuffers[(size_t) a] = diffusers.buffers[(size_t) a].data();
    const int diffuserMask = diffusers.mask;
    int diffuserNewest = diffusers.newest;
    auto damped = dampStates;
    auto phases = modPhases;
    auto sineStart = modStart, sineSlope = modSlope;
    int countdown = modCountdown;
    float envelope = duckEnvelope;
    StereoSection cut (lowCut[0], lowCut[1]); // designed alike for both channels

    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i], inR = right[i];
        // A non-finite input passes through dry but never enters the network.
        const float mono = std::isfinite (inL) && std::isfinite (inR) ? 0.5f * (inL + inR) : 0.0f;

        // Written first, so a position of p is a delay of p.
        preNewest = (preNewest + 1) & preMask;
        preDelay.write (preBuffer, preLength, preNewest, mono);
        float x = preTap.read (preBuffer, preMask, preNewest);

        earlyNewest = (earlyNewest + 1) & earlyMask;
        // Written even when the type has no reflections, so that switching to one that has them
        // finds a current history.
        earlyBuffer[earlyNewest] = x;
        float earlyL = 0.0f, earlyR = 0.0f;
        if (early)
        {
            float r[numEarlyTaps];
            for (int t = 0; t < numEarlyTaps; ++t)
                r[t] = earlyBuffer[(earlyNewest - earlyTaps[(size_t) t]) & earlyMask];
            // Reflections alternate between the sides: the first, third and fifth go left, the
            // others right, with weights falling by 0.12 per tap from 1 to 0.40.
            earlyL = earlyGain * (r[0] + 0.76f * r[2] + 0.52f * r[4]);
            earlyR = earlyGain * (0.88f * r[1] + 0.64f * r[3] + 0.40f * r[5]);
        }

        // Four all-passes in series.
        diffuserNewest = (diffuserNewest + 1) & diffuserMask;
        for (int a = 0; a < numDiffusers; ++a)
        {
            float* buffer = diffuserBuffers[(size_t) a];
            // With D = 4 the stored offset is 3, so this reads 4 slots behind the newest, before
            // that slot is written.
            const float delayed = buffer[(diffuserNewest - 1 - diffuserBack[(size_t) a]) & diffuserMask];
            const float v = x + g * delayed;
            buffer[diffuserNewest] = v;
            // With v fed back by g and forward by -g, the stage smears the signal in time but
            // leaves the level of each frequency unchanged.
            x = delayed - g * v;
        }
        const float feed = feedLevel * x;

        // Lines 1 and 5 drift slowly around their length.
        if (countdown == 0)
        {
            for (size_t m = 0; m < 2; ++m)
            {
                // The phase advances by a whole stride at once; the sine is taken at both ends and
                // joined linearly between, so each segment starts where the last one ended.
                double next = phases[m] + modStride * modIncrements[m];
                if (next >= 1.0)
                    next -= 1.0;
                sineStart[m] = sinTurn (phases[m]);
                sineSlope[m] = (sinTurn (next) - sineStart[m]) * (1.0f / (float) modStride);
                phases[m] = next;
            }
            countdown = modStride;
        }
        // Counts 0, 1, ... up to modStride - 1 within a segment. The countdown is kept between
        // blocks, so segments do not depend on the block size.
        const float step = (float) (modStride - countdown--);
        // Clamped again because the swing of 0.8 ms, 38 samples at 48 kHz, is added to the length.
        lineTaps[1].set (std::clamp (net.lineSamples[1] + modDepthSamples * (sineStart[0] + sineSlope[0] * step), 1.0f, lineMax));
        lineTaps[5].set (std::clamp (net.lineSamples[5] + modDepthSamples * (sineStart[1] + sineSlope[1] * step), 1.0f, lineMax));

        // Every line is read before any is written: the loop delay is its length plus one sample.
        float o[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            const float read = lineTaps[(size_t) k].read (lineBuffers[(size_t) k], lineMask, lineNewest);
            float& s = damped[(size_t) k];
            // Unity gain at 0 Hz, so low frequencies keep the set decay time while high ones lose
            // more on each trip.
            s = (s - read) * c + read;
            o[k] = s * gains[(size_t) k];
        }

        // Even lines make the left side and odd lines the right. The low cut sits outside the
        // feedback loop and so does not alter the decay; it also filters the reflections.
        const SamplePair wet = cut.process (makePair (wetLevel * (o[0] + o[2] + o[4] + o[6]) + earlyL,
                                                      wetLevel * (o[1] + o[3] + o[5] + o[7]) + earlyR));
        const float wetL = leftOf (wet), wetR = rightOf (wet);

        // Unnormalised fast Walsh-Hadamard transform in natural order: butterflies of span 1, 2, 4.
        const float a0 = o[0] + o[1], a1 = o[0] - o[1], a2 = o[2] + o[3], a3 = o[2] - o[3];
        const float a4 = o[4] + o[5], a5 = o[4] - o[5], a6 = o[6] + o[7], a7 = o[6] - o[7];
        const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
        const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;
        // A lone 1 in o[0] gives eight ones here; scaled by hadamardNorm, their squares sum to 8 *
        // 0.125 = 1, the energy that went in.
        const float h[numLines] = { b0 + b4, b1 + b5, b2 + b6, b3 + b7, b0 - b4, b1 - b5, b2 - b6, b3 - b7 };

        lineNewest = (lineNewest + 1) & lineMask;
        for (int k = 0; k < numLines; ++k)
            lines.write (lineBuffers[(size_t) k], lineLength, lineNewest,
                       hadamardNorm * h[k] + ((k & 1) == 0 ? feed : -feed));

        const float level = std::abs (mono);
        // Follows the undelayed input, rising with 8 ms and falling with 400 ms, so the reverb
        // dips while the input is loud and swells back afterwards.
        envelope = (envelope - level) * (level > envelope ? duckAttackCoef : duckReleaseCoef) + level;
        // At full duck an envelope of 0.5 divides the wet level by 12 * 0.5 + 1 = 7, about 17 dB
        // down.
        const float gain = mix / (duckScale * envelope + 1.0f);

        const float mid = 0.5f * (wetL + wetR);
        // Width 1 gives back wetL and wetR exactly as mid + side and mid - side, up to rounding;
        // width 0 leaves the same mono reverb on both sides.
        const float side = 0.5f * (wetL - wetR) * width;
        left[i] = inL + (mid + side) * gain;
        right[i] = inR + (mid - side) * gain;
    }

    // The loop worked on local copies, so each state must be stored here, or the next block would
    // resume from stale positions and filter values.
    preDelay.newest = preNewest;
    delayedFeed.newest = earlyNewest;
    lines.newest = lineNewest;
    diffusers.newest = diffuserNewest;
    dampStates = damped;
    modPhases = phases;
    modStart = sineStart;
    modSlope = sineSlope;
    modCountdown = countdown;
    duckEnvelope = envelope;
    cut.store();
}

} // namespace merw
