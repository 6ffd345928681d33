#pragma once

// --screenshot: the editor drawn into a PNG file, without a display. The linked
// processor's own editor is created in-process and captured as an image, so
// nothing needs a window or an X server.

#include "RenderOptions.h"

namespace merw
{

// Writes the editor page options.screenshotPage at options.screenshotWidth
// pixels wide (height from the 1440 : 780 design canvas) after the start
// settings (state, preset, --set) are applied and, with --audio, the first
// seconds of the input (or the demo phrase) were played through the processor
// and the editor's tick. Returns the exit code; a failure is reported as one
// line on stderr.
int writeEditorScreenshot (const RenderOptions& options);

} // namespace merw
