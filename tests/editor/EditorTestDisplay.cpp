// A bare virtual display (Xvfb without a window manager) has no WM_PROTOCOLS or
// WM_STATE atom until some client creates them, and JUCE looks its window atoms up
// once, only if they exist; a window made with a missing atom fails with BadAtom. Before any
// test runs, this creates the window-manager atoms on the display and keeps the
// connection open, so the server keeps them.

#include <dlfcn.h>
#include <cstdlib>
#include <initializer_list>

namespace
{

struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_PING" })
            internAtom (display, name, 0);
    }

    void* display = nullptr;
};

const WindowManagerAtoms windowManagerAtoms;

} // namespace
