#include "pitch/PitchEngine.h"

#include "common/FastMath.h"
#include "pitch/HarmonyNotes.h"
#include "pitch/Scales.h"

#include <algorithm>
#include <cmath>

namespace merw
{

namespace
{
constexpr float driftRangeCents = 14.0f;
constexpr double harmonyDriftRateHz = 0.35, harmonyTimingRateHz = 0.25;

uint32_t pitchDriftSeed (int k) { return 1401181143u + (uint32_t) k * 1013904226u; }
uint32_t timingDriftSeed (int k) { return 794710968u + (uint32_t) k * 198677742u; }

double formantRatio (float semitones) { return std::exp2 (std::clamp (semitones, -12.0f, 12.0f) / 12.0); }
} // namespace

void PitchEngine::prepare (double newSampleRate, bool newTrackingMode)
{
    sampleRate = newSampleRate;
    trackingMode = newTrackingMode;
    sizes = PitchSizes::compute (sampleRate, trackingMode);

    input.setSize ((int) (0.35 * sampleRate));
    tracker.prepare (sampleRate, sizes, input.length());
    marks.allocate();
    correction.prepare (sampleRate);
    for (auto& voice : voices)
        voice.prepare (input.length());

    grainSource.input = &input;
    grainSource.marks = &marks;
    grainSource.analysisDelay = sizes.analysisDelay;
    grainSource.unvoicedPeriod = sizes.unvoicedPeriod;
    grainSource.lockToMarks = ! trackingMode;

    tuneMix.coef = onePoleCoef (15.0, sampleRate);
    const auto panCoef = onePoleCoef (30.0, sampleRate);
    for (int k = 0; k < numHarmonyVoices; ++k)
        harmonyLeft[(size_t) k].coef = harmonyRight[(size_t) k].coef = panCoef;
    reset();
}

void PitchEngine::reset()
{
    input.clear();
    tracker.reset();
    marks.clear();
    nextMarkTime = 0.0;
    correction.reset();
    flagMark = 0;
    lastPublishedTime = -1000000;

    for (auto& voice : voices)
        voice.reset (sizes.unvoicedPeriod, sizes.synthesisDelay);
    // A reset voice is in the state a restart gives it.
    voiceIdle.fill (true);
    // The drifts restart with their seeds, so a reset replays the same humanize.
    for (int k = 0; k < numHarmonyVoices; ++k)
    {
        auto& voice = voices[(size_t) k + 1];
        voice.pitchDrift.start (pitchDriftSeed (k), (float) (harmonyDriftRateHz / sampleRate));
        voice.timingDrift.start (timingDriftSeed (k), (float) (harmonyTimingRateHz / sampleRate));
        harmonyLeft[(size_t) k].state = harmonyRight[(size_t) k].state = 0.0f;
    }

    tuneMix.state = params.tuneOn ? 1.0f : 0.0f;
}

void PitchEngine::process (const float* monoIn, float* tuned, float* harmonyL, float* harmonyR,
                           uint8_t* voicedFlags, int n, PitchListener* listener)
{
    if (input.length() <= 1)
    {
        // Not prepared: silence rather than stale memory.
        std::fill (tuned, tuned + n, 0.0f);
        if (voicedFlags != nullptr)
            std::fill (voicedFlags, voicedFlags + n, (uint8_t) 0);
        return;
    }

    const int64_t markCountAtBlockStart = marks.count;
    const bool tuneActive = params.tuneOn || tuneMix.state > 1.0e-4f;
    if (! tuneActive)
        tuneMix.state = 0.0f; // the faded crossfade lands exactly on the delayed input

    tuneFormantRatio = params.tuneOn ? formantRatio (params.formant) : 1.0;
    const float base = dbToGain (params.harmLevel);
    for (int k = 0; k < numHarmonyVoices; ++k)
    {
        const auto& voice = params.voices[(size_t) k];
        harmonyFormantRatios[(size_t) k] = formantRatio (voice.formant);
        const float amplitude = params.harmOn && voice.on ? base * dbToGain (voice.level) : 0.0f;
        // Constant-power pan: the centre gives 0.707 of the level on each side.
        const double angle = (std::clamp (voice.pan, -1.0f, 1.0f) + 1.0) * pi / 4.0;
        leftTargets[(size_t) k] = (float) std::cos (angle) * amplitude;
        rightTargets[(size_t) k] = (float) std::sin (angle) * amplitude;
    }

    // Output time of the block's first sample, less one: where an idle voice restarts.
    const int64_t restartTime = input.samplesWritten() - 1 - sizes.synthesisDelay;
    setVoiceRunning (0, tuneActive, restartTime);
    bool anyHarmony = false;
    for (int k = 0; k < numHarmonyVoices; ++k)
    {
        const bool running = params.harmOn && params.voices[(size_t) k].on;
        setVoiceRunning (k + 1, running, restartTime);
        anyHarmony = anyHarmony || running;
    }
    const bool detect = estimatesWanted || tuneActive || anyHarmony || collectNoteClasses;

    for (int s = 0; s < n; ++s)
    {
        // A non-finite sample reads as silence: it would otherwise reach the grains.
        const float x = std::isfinite (monoIn[s]) ? monoIn[s] : 0.0f;
        input.push (x);
        tracker.push (x, input, detect);

        const int64_t newest = input.samplesWritten() - 1;
        while (nextMarkTime <= (double) (newest - sizes.analysisDelay))
            createMark();

        // The input delayed by the latency, where Tune crossfades from.
        const float delayedInput = input.at (newest - sizes.latency);
        const int64_t t = newest - sizes.synthesisDelay;
        tuned[s] = tuneActive ? tuneSample (delayedInput, t) : delayedInput;

        if (anyHarmony)
        {
            float left = 0.0f, right = 0.0f;
            harmonySample (t, left, right);
            harmonyL[s] += left;
            harmonyR[s] += right;
        }

        if (voicedFlags != nullptr)
            voicedFlags[s] = voicedFlag();
    }

    if (! anyHarmony)
        settleHarmonyGains (n);

    if (listener != nullptr)
        publishFrames (markCountAtBlockStart, *listener);
}

void PitchEngine::createMark()
{
    PitchMark mark;
    mark.time = nextMarkTime;
    const float estimate = tracker.period;
    if (estimate > 0.0f)
    {
        mark.voiced = true;
        mark.period = std::clamp (estimate, (float) sizes.minPeriod, (float) sizes.maxPeriod);
        mark.note = 12.0f * std::log2 ((float) (sampleRate / estimate) / 440.0f) + 69.0f;
    }
    else
    {
        mark.voiced = false;
        mark.period = (float) sizes.unvoicedPeriod;
        mark.note = 0.0f;
    }

    const int target = correction.decideTune (mark, params, heldNotes, collectNoteClasses ? &noteClassTotals : nullptr);
    if (mark.voiced)
        decideHarmony (mark, target, params, heldNotes);

    marks[marks.count] = mark;
    ++marks.count;
    nextMarkTime += mark.period;
}

void PitchEngine::setVoiceRunning (int v, bool running, int64_t t)
{
    auto& idle = voiceIdle[(size_t) v];
    if (running && idle)
    {
        // The tune voice keeps its envelope across a pause; a harmony voice starts silent.
        voices[(size_t) v].follow (t, marks.count, sizes.unvoicedPeriod, v > 0);
        idle = false;
    }
    else if (! running && ! idle)
    {
        voices[(size_t) v].clearGrains();
        idle = true;
    }
}

float PitchEngine::tuneSample (float delayedInput, int64_t t)
{
    auto& voice = voices[0];
    GrainControl control;
    control.formantRatio = tuneFormantRatio;
    voice.synthesize (grainSource, control, t);
    const float y = voice.read (t);

    // Tune crossfades from the input delayed by m to the resynthesised voice in about 15 ms.
    const float mix = tuneMix.next (params.tuneOn ? 1.0f : 0.0f);
    return (y - delayedInput) * mix + delayedInput;
}

void PitchEngine::settleHarmonyGains (int n)
{
    const auto settle = [n] (Smoother& gain, float target)
    {
        if (gain.state != target)
            gain.state = target + (gain.state - target) * std::pow (gain.coef, (float) n);
    };
    for (size_t k = 0; k < (size_t) numHarmonyVoices; ++k)
    {
        settle (harmonyLeft[k], leftTargets[k]);
        settle (harmonyRight[k], rightTargets[k]);
    }
}

GrainControl PitchEngine::harmonyControl (int k)
{
    auto& voice = voices[(size_t) k + 1];
    const float humanize = params.harmHumanize;
    const float u = voice.timingDrift.value();
    const float drift = voice.pitchDrift.value();

    GrainControl control;
    control.harmonyIndex = k;
    control.formantRatio = harmonyFormantRatios[(size_t) k];
    // Voice 1 lags 4 ms plus up to 18 ms of drift, each further voice 6 ms more.
    control.timingOffset = 0.001 * sampleRate * ((0.5 * u + 0.5) * 18.0 + 6.0 * k + 4.0) * humanize;
    control.driftCents = drift * driftRangeCents * humanize;
    return control;
}

void PitchEngine::harmonySample (int64_t t, float& left, float& right)
{
    for (int k = 0; k < numHarmonyVoices; ++k)
    {
        auto& voice = voices[(size_t) k + 1];
        const float gainL = harmonyLeft[(size_t) k].next (leftTargets[(size_t) k]);
        const float gainR = harmonyRight[(size_t) k].next (rightTargets[(size_t) k]);
        // A voice switched off stops at once (it idles until switched on again).
        if (! voiceIdle[(size_t) k + 1])
        {
            // The drifts move every sample; their values are needed only for a grain.
            voice.timingDrift.advance();
            voice.pitchDrift.advance();
            voice.synthesizeWith (grainSource, harmonyFormantRatios[(size_t) k], t, [this, k] { return harmonyControl (k); });
            const float y = voice.read (t);
            left += y * gainL;
            right += y * gainR;
        }
    }
}

uint8_t PitchEngine::voicedFlag()
{
    const int64_t count = marks.count;
    if (count == 0)
        return 0;

    // The newest mark at or before the output's input time, among the newest 64. The
    // reference time only grows, so the search resumes where it last stopped.
    const double reference = (double) (input.samplesWritten() - 1 - sizes.latency);
    int64_t j = std::max ({ flagMark, count - 64, (int64_t) 0 });
    if (marks[j].time > reference)
    {
        const int64_t fallback = std::max ({ (int64_t) 0, count - 2047, voices[0].markNumber });
        return marks[fallback].voiced ? 1 : 0;
    }
    while (j + 1 < count && marks[j + 1].time <= reference)
        ++j;
    flagMark = j;
    return marks[j].voiced ? 1 : 0;
}

void PitchEngine::publishFrames (int64_t markCountAtBlockStart, PitchListener& listener)
{
    // Each new mark is looked at once; the spacing holds across blocks, so small
    // blocks do not flood the display queue.
    const auto spacing = std::max<int64_t> (1, (int64_t) (0.005 * sampleRate));
    for (int64_t number = std::max (marks.oldest(), markCountAtBlockStart); number < marks.count; ++number)
    {
        const PitchMark& mark = marks[number];
        const auto time = (int64_t) std::floor (mark.time);
        if (time - lastPublishedTime < spacing)
            continue;
        lastPublishedTime = time;

        PitchFrame frame;
        frame.time = time;
        frame.voiced = mark.voiced;
        frame.levelDb = tracker.levelDb;
        if (mark.voiced)
        {
            frame.sungNote = mark.note;
            frame.tunedNote = mark.note + mark.correction;
            frame.scaleNote = (float) nearestScaleNote (mark.note, params.tuneKey, params.tuneScale);
            for (size_t k = 0; k < frame.harmonyNotes.size(); ++k)
                frame.harmonyNotes[k] = mark.harmonyActive[k] ? mark.note + mark.harmonyOffset[k] : 0.0f;
        }
        listener.onPitchFrame (frame);
    }
}

} // namespace merw
