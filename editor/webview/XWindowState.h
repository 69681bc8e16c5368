// Whether a window of JUCE's X connection can be seen. Kept apart from the web view's code, which
// includes JUCE without the X headers.
#pragma once

namespace bridge
{
    // True when the window and every window it sits in are mapped: a window manager unmaps the
    // windows it minimises or leaves on another workspace, and a host unmaps the windows it hides.
    // Also true when the X server cannot be asked, so a failed query never hides a page.
    bool isWindowOnScreen (void* nativeWindowHandle);
}
