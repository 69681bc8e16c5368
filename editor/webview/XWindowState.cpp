// The X side of the web view's visibility and focus checks, on JUCE's own connection to the X server.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "editor/webview/XWindowState.h"

#include <algorithm>
#include <vector>

namespace bridge
{
namespace
{
    ::Display* juceDisplay()
    {
        // Null until the framework has created its windowing system; callers then treat the X
        // server as one they cannot ask.
        auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowing != nullptr ? windowing->getDisplay() : nullptr;
    }

    // The window and its ancestors up to the root's child: the last one is the top-level window (a
    // window manager's frame, where it reparents its clients). Empty when a window has gone.
    std::vector<::Window> ancestry (::Display* display, ::Window window)
    {
        std::vector<::Window> chain;

        // The walk stops after 64 windows; a deeper chain is cut there, and its last entry is then
        // not the top-level window.
        while (window != 0 && chain.size() < 64)
        {
            chain.push_back (window);

            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;

            // A window that has gone fails the query; the empty result tells callers nothing can
            // be said about it.
            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return {};

            if (children != nullptr)
                XFree (children);

            // A parent equal to the root makes this window the root's child, so the root itself
            // never enters the chain.
            if (parent == 0 || parent == root)
                break;

            window = parent;
        }

        return chain;
    }
}

bool isWindowOnScreen (void* nativeWindowHandle)
{
    auto* display = juceDisplay();
    if (display == nullptr || nativeWindowHandle == nullptr)
        return true;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    // X reports IsViewable only when the window and all its ancestors are mapped, so this one
    // query covers the whole chain.
    if (XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) nativeWindowHandle, &attributes) == 0)
        return true;

    return attributes.map_state == IsViewable;
}

FocusPlace focusPlace (unsigned long window)
{
    auto* display = juceDisplay();
    if (display == nullptr || window == 0)
        return FocusPlace::elsewhere;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);

    // PointerRoot makes the focus follow the pointer, so no window of ours can be said to hold it.
    if (focus == None || focus == PointerRoot)
        return FocusPlace::elsewhere;

    const auto ours = ancestry (display, (::Window) window);
    const auto focused = ancestry (display, focus);

    if (ours.empty() || focused.empty())
        return FocusPlace::elsewhere;

    // ours.front() is the window itself: finding it among the focus window's ancestors means the
    // focus is on it or a descendant, for example focus on a child C of W gives [C, W, ..., T].
    if (std::find (focused.begin(), focused.end(), ours.front()) != focused.end())
        return FocusPlace::within;

    // Both chains end at their top-level window, so equal last entries mean the same frame.
    return focused.back() == ours.back() ? FocusPlace::elsewhereInTopLevel : FocusPlace::elsewhere;
}

void serveQueuedXEvents()
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return;

    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready counts only what Xlib has already read into its queue, without reading the
        // connection.
        queued = XEventsQueued (display, QueuedAlready);
    }

    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}
}
