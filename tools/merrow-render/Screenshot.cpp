#include "Screenshot.h"

#include "DemoSignal.h"
#include "HostSetup.h"
#include "OutputFiles.h"
#include "PluginHost.h"
#include "RenderFiles.h"
#include "Renderer.h"
#include "Reports.h"

#include "editor/MerrowEditor.h"

#include <cmath>
#include <memory>

namespace merw
{
namespace
{

// The sample rate and block size the processor is prepared with when no audio is
// played, so the info line shows a real latency.
constexpr double screenshotSampleRate = 48000.0;
// The editor's timer period.
constexpr double tickSeconds = 0.016;

bool playsAudio (const RenderOptions& options)
{
    return options.screenshotAudioSeconds > 0.0;
}

// The audio played before the snapshot: the input file or the demo phrase, long
// enough for the time asked for.
juce::Result openScreenshotInput (const RenderOptions& options, const RenderFiles& files, RenderInput& input)
{
    if (options.inputPath.empty())
    {
        auto demo = makeDemoSignal (options.demoSampleRate);
        input.useSamples (std::move (demo.samples), demo.description.sampleRate);
    }
    else if (auto result = input.openFile (files.input); result.failed())
        return result;

    const double seconds = (double) input.getLength() / input.getSampleRate();
    if (options.screenshotAudioSeconds > seconds)
        return juce::Result::fail ("--audio " + juce::String (options.screenshotAudioSeconds) + " s is longer than the input ("
                                   + juce::String (seconds, 2) + " s)");
    return juce::Result::ok();
}

juce::Result prepareProcessor (PluginHost& host, const RenderOptions& options, const RenderFiles& files, double sampleRate)
{
    juce::MemoryBlock state;
    if (! options.loadStatePath.empty())
        if (auto result = readStateFile (files.loadState, state); result.failed())
            return result;
    if (auto result = host.loadInProcess(); result.failed())
        return result;
    if (auto result = applyStartSettings (host, options, files, state); result.failed())
        return result;
    host.processor().prepareToPlay (sampleRate, options.blockSize);
    return juce::Result::ok();
}

// Plays the first seconds of the input through the processor in host blocks, as
// a live session would, and runs the editor's tick once per 16 ms of audio.
void playThroughEditor (MerrowProcessor& processor, MainPanel& panel, RenderInput& input, const RenderOptions& options)
{
    const double rate = input.getSampleRate();
    const auto total = (juce::int64) std::llround (options.screenshotAudioSeconds * rate);
    const int channels = juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::AudioBuffer<float> stereo (2, options.blockSize);
    juce::MidiBuffer midi;
    RenderPlayHead playHead;
    playHead.start (rate, options.bpm);
    processor.setPlayHead (&playHead);

    int ticks = 0;
    for (juce::int64 pos = 0; pos < total; pos += options.blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) options.blockSize, total - pos);
        stereo.setSize (2, n, false, false, true);
        buffer.setSize (channels, n, false, false, true);
        input.read (stereo, pos, n);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, stereo, ch, 0, n);

        // The editor is drawn off screen, so its tick reports the pitch display as
        // hidden; the snapshot shows what a window on screen would.
        processor.livePitchShown = true;
        midi.clear();
        processor.processBlock (buffer, midi);
        playHead.advance (n);

        const auto dueTicks = (int) std::floor ((double) (pos + n) / (rate * tickSeconds));
        for (; ticks < dueTicks; ++ticks)
            panel.refresh();
    }
    processor.setPlayHead (nullptr);
}

juce::Result drawEditor (MerrowProcessor& processor, const RenderOptions& options, RenderInput* input, juce::Image& image)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* merrowEditor = dynamic_cast<MerrowEditor*> (editor.get());
    if (merrowEditor == nullptr)
        return juce::Result::fail ("the plug-in's editor is not the ZQ-Merrow editor");

    const int width = options.screenshotWidth;
    const int height = (int) std::lround ((double) width * designHeight / designWidth);
    editor->setSize (width, height);
    auto& panel = merrowEditor->getMainPanel();
    panel.showPage (options.screenshotPage);
    if (input != nullptr)
        playThroughEditor (processor, panel, *input, options);
    // One more tick fills the info line, the meters and the chain strip's values.
    panel.refresh();
    image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    return juce::Result::ok();
}

} // namespace

int writeEditorScreenshot (const RenderOptions& options)
{
    const auto files = resolveFiles (options);
    const auto target = fileOf (options.screenshotPath);
    if (auto result = checkOutputTarget (target, "png", "screenshot"); result.failed())
        return printError (result.getErrorMessage());

    RenderInput input;
    if (playsAudio (options))
        if (auto result = openScreenshotInput (options, files, input); result.failed())
            return printError (result.getErrorMessage());

    PluginHost host;
    const double rate = playsAudio (options) ? input.getSampleRate() : screenshotSampleRate;
    if (auto result = prepareProcessor (host, options, files, rate); result.failed())
        return printError (result.getErrorMessage());

    juce::Image image;
    auto result = drawEditor (*host.linkedProcessor(), options, playsAudio (options) ? &input : nullptr, image);
    host.processor().releaseResources();
    if (result.failed())
        return printError (result.getErrorMessage());

    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return printError ("cannot encode the screenshot as PNG");
    if (auto written = writeWholeFile (target, png.getData(), png.getDataSize()); written.failed())
        return printError (written.getErrorMessage());
    return 0;
}

} // namespace merw
