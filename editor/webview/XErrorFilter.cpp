// The X error filter for this program's own X connection. The framework's window system class is
// reached through its X headers, which this file alone includes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/webview/XErrorFilter.h"

#include <atomic>

namespace bridge
{
namespace
{
    std::atomic<::Display*> ownDisplay { nullptr };
    std::atomic<int> dropped { 0 };
    XErrorHandler previous = nullptr;

    int filter (::Display* display, XErrorEvent* event)
    {
        if (display != nullptr && display == ownDisplay.load())
        {
            ++dropped;
            return 0;
        }

        return previous != nullptr ? previous (display, event) : 0;
    }

    // Removes the filter when the framework shuts down, before its X connection closes and before
    // a plug-in's code (where the filter lives) can be unloaded.
    struct FilterHolder : juce::DeletedAtShutdown
    {
        ~FilterHolder() override
        {
            // Put the earlier handler back, unless someone replaced ours meanwhile: leave theirs.
            const auto current = XSetErrorHandler (previous);
            if (current != filter)
                XSetErrorHandler (current);

            ownDisplay = nullptr;
            previous = nullptr;
            installed = false;
        }

        static inline bool installed = false;
    };
}

void installXErrorFilter()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (FilterHolder::installed)
        return;

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    ownDisplay = display;
    previous = XSetErrorHandler (filter);
    FilterHolder::installed = true;
    new FilterHolder();
}

int droppedXErrors()
{
    return dropped.load();
}
}
