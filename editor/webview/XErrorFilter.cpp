// The X error filter for the helper's embedded windows. Kept apart from JUCE's headers, which
// clash with Xlib's macros.
#include "editor/webview/XErrorFilter.h"

#include <X11/Xlib.h>
#include <mutex>
#include <set>

namespace bridge
{
namespace
{
    std::mutex lock;
    std::set<unsigned long> windows;
    XErrorHandler previous = nullptr;
    int holders = 0;

    int filter (Display* display, XErrorEvent* event)
    {
        XErrorHandler next = nullptr;
        {
            std::lock_guard<std::mutex> l (lock);
            if (windows.count (event->resourceid) != 0)
                return 0;
            next = previous;
        }

        return next != nullptr ? next (display, event) : 0;
    }
}

void acquireXErrorFilter()
{
    std::lock_guard<std::mutex> l (lock);
    if (holders++ == 0)
        previous = XSetErrorHandler (filter);
}

void releaseXErrorFilter()
{
    std::lock_guard<std::mutex> l (lock);
    if (holders == 0 || --holders > 0)
        return;

    // Put the earlier handler back, unless someone replaced ours meanwhile: then leave theirs.
    const auto current = XSetErrorHandler (previous);
    if (current != filter)
        XSetErrorHandler (current);
    previous = nullptr;
    windows.clear();
}

void ignoreXErrorsFor (unsigned long window)
{
    std::lock_guard<std::mutex> l (lock);
    windows.insert (window);
}
}
