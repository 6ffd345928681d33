/*
 * Streams the input through the plug-in in up to two passes: an analysis pass without a writer, in
 * which key learning and the assistant listen, and a render pass that can write audio and collect
 * pitch frames. Each pass builds its own Renderer, which must be prepared before it is run. The
 * passes share the host, so the render starts from the parameter values the analysis left there.
 * Cancelling is handed to the Renderer and comes back as a failed result.
 */
#include "RenderPasses.h"

#include "ParameterValues.h"
#include "ProgressBar.h"

#include <array>
#include <chrono>
#include <cmath>

namespace merw
{
namespace
{

// Empties the processor's bounded queue of pitch frames, which must not fill
// up; the frames are kept in frames when it is given.
void drainPitchFrames (MerrowProcessor& merrow, std::vector<PitchFrame>* frames)
{
    std::array<PitchFrame, 64> chunk;
    // One read returns up to 64 frames, so reading goes on until nothing is left: reads of 64, 64
    // and 22 append 150 frames, and the next read returns 0 and ends the loop.
    for (int n; (n = merrow.pitchFifo.read (chunk.data(), (int) chunk.size())) > 0;)
        if (frames != nullptr)
            frames->insert (frames->end(), chunk.begin(), chunk.begin() + n);
}

// The values are in the order of the host's parameter list; changesSince pairs them up again by
// index alone.
std::vector<float> parameterValues (PluginHost& host)
{
    std::vector<float> values;
    for (auto* p : host.parameters())
        values.push_back (p->getValue());
    return values;
}

std::vector<AssistantChange> changesSince (PluginHost& host, const std::vector<float>& before)
{
    std::vector<AssistantChange> changes;
    const auto& parameters = host.parameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        const float now = p->getValue();
        // Compares the values getValue() returns, so float rounding is not reported as a change:
        // 0.5 to 0.5000005 is skipped, 0.5 to 0.51 is listed.
        if (std::abs (now - before[(size_t) i]) > 1.0e-6f)
            changes.push_back ({ parameterId (*p), p->getText (before[(size_t) i], 256), p->getText (now, 256), realValue (*p, now) });
    }
    return changes;
}

// After the analysis pass; no audio runs now, so each finish waits out its
// acknowledgement (about 0.2 s).
void finishAnalysis (PluginHost& host, MerrowProcessor& merrow, const RenderOptions& options, InputAnalysis& analysis)
{
    if (options.assist)
    {
        // The snapshot is taken right before the assistant finishes, and key learning finishes
        // after the comparison, so a key it sets is not listed as the assistant's change.
        const auto before = parameterValues (host);
        analysis.assisted = true;
        analysis.assistantSummary = merrow.finishAssistant();
        analysis.assistantChanges = changesSince (host, before);
    }
    if (options.learnKey)
    {
        analysis.keyLearned = true;
        analysis.keyMessage = merrow.finishKeyLearning();
    }
}

} // namespace

juce::Result analyseInput (PluginHost& host, RenderInput& input, const RenderOptions& options,
                           const std::atomic<bool>& cancelled, InputAnalysis& analysis)
{
    auto* merrow = host.linkedProcessor();
    if (merrow == nullptr)
        return juce::Result::fail ("the linked processor offers no key learning or assistant");

    // Both listeners are started before the pass, so a single run of the input serves them
    // together.
    if (options.learnKey)
        merrow->startKeyLearning();
    if (options.assist)
        merrow->startAssistant();

    Renderer renderer;
    RenderSettings settings;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    settings.includeTail = false;   // the input and the latency: every sung period reaches the analysis
    renderer.cancelled = &cancelled;
    // The frames are thrown away here; reading them only keeps the queue from filling during the
    // pass.
    renderer.afterBlock = [merrow] { drainPitchFrames (*merrow, nullptr); };

    auto& processor = host.processor();
    if (auto result = renderer.prepare (processor, input, settings); result.failed())
        return result;
    if (auto result = renderer.run (processor, input, nullptr); result.failed())
        return result;

    // Reached only after a complete run, so a cancelled or failed pass never asks for a result
    // from part of the input.
    finishAnalysis (host, *merrow, options, analysis);
    return juce::Result::ok();
}

juce::Result renderInput (PluginHost& host, RenderInput& input, const RenderOptions& options, const RenderTargets& targets,
                          const std::atomic<bool>& cancelled, RenderOutcome& outcome)
{
    Renderer renderer;
    RenderSettings settings;
    settings.blockSize = options.blockSize;
    settings.compensate = options.compensate;
    settings.bpm = options.bpm;
    auto& processor = host.processor();
    if (auto result = renderer.prepare (processor, input, settings); result.failed())
        return result;

    ProgressBar progress (targets.showProgress);
    renderer.onProgress = [&progress] (double fraction) { progress.update (fraction); };
    renderer.cancelled = &cancelled;
    renderer.midiInput = targets.midi;
    if (targets.collectPitch)
    {
        // The linked processor is required only when frames are collected; a plain render works
        // without one.
        auto* merrow = host.linkedProcessor();
        if (merrow == nullptr)
            return juce::Result::fail ("the linked processor does not publish pitch frames");
        renderer.afterBlock = [merrow, &outcome] { drainPitchFrames (*merrow, &outcome.pitchFrames); };
    }

    // Times the run alone, without the preparation, on a clock that system time changes do not
    // move.
    const auto wallStart = std::chrono::steady_clock::now();
    const auto result = renderer.run (processor, input, targets.writer);
    outcome.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    // The report is taken and the bar finished even when the run failed, so the caller gets the
    // figures so far and any error is printed after the bar.
    outcome.report = renderer.report();
    progress.finish();
    return result;
}

} // namespace merw
