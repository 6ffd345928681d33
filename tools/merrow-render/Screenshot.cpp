#include "Screenshot.h"

#include "HostSetup.h"
#include "OutputFiles.h"
#include "PluginHost.h"
#include "RenderFiles.h"
#include "Reports.h"

#include "editor/MerrowEditor.h"

#include <cmath>
#include <memory>

namespace merw
{
namespace
{

// The sample rate and block size the processor is prepared with, so the info
// line shows a real latency.
constexpr double screenshotSampleRate = 48000.0;

juce::Result prepareProcessor (PluginHost& host, const RenderOptions& options, const RenderFiles& files)
{
    juce::MemoryBlock state;
    if (! options.loadStatePath.empty())
        if (auto result = readStateFile (files.loadState, state); result.failed())
            return result;
    if (auto result = host.loadInProcess(); result.failed())
        return result;
    if (auto result = applyStartSettings (host, options, files, state); result.failed())
        return result;
    host.processor().prepareToPlay (screenshotSampleRate, options.blockSize);
    return juce::Result::ok();
}

juce::Result drawEditor (MerrowProcessor& processor, const RenderOptions& options, juce::Image& image)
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
    // One tick fills the info line, the meters and the chain strip's values.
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

    PluginHost host;
    if (auto result = prepareProcessor (host, options, files); result.failed())
        return printError (result.getErrorMessage());

    juce::Image image;
    auto result = drawEditor (*host.linkedProcessor(), options, image);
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
