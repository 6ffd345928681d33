// merrow-render: renders an audio file (or a built-in sung phrase) through
// ZQ-Merrow offline, loading the VST3 bundle as a DAW does or using the
// processor linked into the tool.

#include "ParameterValues.h"
#include "RenderOptions.h"
#include "RenderSession.h"
#include "Reports.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace
{

std::atomic<bool> interrupted { false };

extern "C" void onInterrupt (int) { interrupted.store (true); }

} // namespace

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    const auto parsed = merw::parseCommandLine (args);
    if (parsed.options.help)
    {
        std::cout << merw::usageText();
        return 0;
    }
    if (! parsed.ok())
        return merw::printError (merw::fromUtf8 (parsed.error));

    // From here on an interrupt only sets a flag: the render stops at the next
    // block and the temporary output file is removed.
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    try
    {
        return merw::runRenderTool (parsed.options, interrupted);
    }
    catch (const std::exception& e)
    {
        return merw::printError (juce::String ("unexpected failure: ") + e.what());
    }
}
