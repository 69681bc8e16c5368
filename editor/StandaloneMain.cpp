// The standalone application's entry point: the framework's own standalone application, started
// only once an X display has been opened. Without one (over ssh, on a server) the framework dies in
// its window code; here the user is told what is missing and the process ends with an error.
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// Made by the framework's standalone wrapper: its application object.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// An unset DISPLAY counts as none: the framework would fall back to ":0", a screen that may be
// someone else's, where every other X program refuses to start.
bool canOpenDisplay (const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;

    auto* display = XOpenDisplay (name);
    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}
}

int main (int argc, char* argv[])
{
    const char* display = std::getenv ("DISPLAY");
    if (! canOpenDisplay (display))
    {
        if (display == nullptr || *display == '\0')
            std::fputs ("Tavrin Sampler needs a graphical session: DISPLAY is not set.\n", stderr);
        else
            std::fprintf (stderr, "Tavrin Sampler needs a graphical session: cannot open display \"%s\".\n", display);
        std::fputs ("Start it from a desktop session (X11, or XWayland under Wayland).\n", stderr);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
