#pragma once

#include <cstdint>
#include <vector>

namespace merw::test
{

// The pixels an X window shows, as 0xRRGGBB row by row, read from the display named
// by DISPLAY; empty when they cannot be read.
std::vector<uint32_t> captureWindow (unsigned long window, int width, int height);

} // namespace merw::test
