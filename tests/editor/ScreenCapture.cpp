// Reads a window back from the X server on a connection of its own. Kept apart from
// JUCE's headers: Xlib's macros (None, Bool, Status) clash with them. libX11 is
// opened at run time, as JUCE opens it.

#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace merw::test
{
namespace
{
// The lowest set bit of a channel mask, and the channel's value scaled to 8 bits.
uint32_t channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long top = mask >> shift;
    return (uint32_t) (((pixel & mask) >> shift) * 255 / top);
}
} // namespace

std::vector<uint32_t> captureWindow (unsigned long window, int width, int height)
{
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return {};
    auto openDisplay = reinterpret_cast<Display* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<int (*) (Display*)> (dlsym (x11, "XCloseDisplay"));
    auto getImage = reinterpret_cast<XImage* (*) (Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int)> (
        dlsym (x11, "XGetImage"));
    if (openDisplay == nullptr || closeDisplay == nullptr || getImage == nullptr)
        return {};
    Display* display = openDisplay (nullptr);
    if (display == nullptr)
        return {};
    std::vector<uint32_t> pixels;
    if (XImage* image = getImage (display, window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const unsigned long p = image->f.get_pixel (image, x, y);
                pixels.push_back ((channel (p, image->red_mask) << 16) | (channel (p, image->green_mask) << 8)
                                  | channel (p, image->blue_mask));
            }
        image->f.destroy_image (image);
    }
    closeDisplay (display);
    return pixels;
}

} // namespace merw::test
