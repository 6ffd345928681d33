#pragma once

// One run of the tool, from the parsed command line to the summary.

#include "RenderOptions.h"

#include <atomic>

namespace merw
{

// Does what the options ask for and returns the exit code; failures are
// reported on stderr as one line. Setting cancelled (from a signal handler)
// stops a render at the next block and leaves no output file behind.
int runRenderTool (const RenderOptions& options, const std::atomic<bool>& cancelled);

} // namespace merw
