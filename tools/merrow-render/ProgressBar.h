/*
 * Draws a text bar by rewriting one terminal line, and wipes it from the destructor too, so
 * leaving a scope early cleans up as well.
 */
#pragma once

// A progress bar on stderr, redrawn in place and cleared when done.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

namespace merw
{

class ProgressBar
{
public:
    explicit ProgressBar (bool enabledIn) : enabled (enabledIn) {}
    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        if (! enabled)
            return;
        constexpr int width = 40;
        // A fraction of 0.5 fills 20 places; the clamp keeps both lengths from going negative.
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::string bar ((size_t) filled, '#');
        bar.append ((size_t) (width - filled), '-');
        std::fprintf (stderr, "\rrendering [%s] %3d%%", bar.c_str(), juce::jlimit (0, 100, (int) (fraction * 100.0)));
        std::fflush (stderr);
        drawn = true;
    }

    void finish()
    {
        // Sixty blanks cover the 57 characters of a drawn line.
        if (drawn)
            std::fprintf (stderr, "\r%60s\r", "");
        drawn = false;
    }

private:
    bool enabled;
    bool drawn = false;
};

} // namespace merw
