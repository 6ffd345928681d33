#pragma once

// --list-params and --list-presets: what the plug-in offers, as a table or JSON
// on stdout.

#include "PluginHost.h"
#include "RenderOptions.h"

namespace merw
{

// Every parameter of the loaded plug-in: ID, name, range, default and group.
// Returns the exit code.
int listParameters (PluginHost& host, bool asJson);

// The factory presets and the user preset files; loads the linked processor.
// Returns the exit code.
int listPresets (const RenderOptions& options);

} // namespace merw
