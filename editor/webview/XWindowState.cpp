// The X side of the web view's visibility check, on JUCE's own connection to the X server.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/webview/XWindowState.h"

namespace bridge
{
bool isWindowOnScreen (void* nativeWindowHandle)
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr || nativeWindowHandle == nullptr)
        return true;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) nativeWindowHandle, &attributes) == 0)
        return true;

    return attributes.map_state == IsViewable;
}
}
