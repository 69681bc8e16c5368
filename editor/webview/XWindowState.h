// Whether a window of JUCE's X connection can be seen, where the keyboard went when it left one, and
// the X events that the web view's own requests read. Kept apart from the web view's code, which
// includes JUCE without the X headers.
#pragma once

namespace bridge
{
    // True when the window and every window it sits in are mapped: a window manager unmaps the
    // windows it minimises or leaves on another workspace, and a host unmaps the windows it hides.
    // Also true when the X server cannot be asked, so a failed query never hides a page.
    bool isWindowOnScreen (void* nativeWindowHandle);

    // Where the X input focus is as seen from a window: in it or one of its children; elsewhere in
    // the same top-level window (a host that was given the focus of its whole window keeps it in a
    // window of its own there); or anywhere else: another top-level window, nowhere, or unknown
    // because the X server cannot be asked.
    enum class FocusPlace { within, elsewhereInTopLevel, elsewhere };
    FocusPlace focusPlace (unsigned long window);

    // Hands the framework the X events that were read into Xlib's queue by a request made outside
    // its own X event handling (any request that waits for a reply reads what came before the reply).
    // The connection then has nothing left to read, so the host's run loop, which watches it, would
    // not call the framework until the next event arrived, seconds later when the user is idle. Call
    // only where the framework may handle X events: not from inside its X event handling.
    void serveQueuedXEvents();
}
