// The standalone application's entry point: the framework's own standalone application, started
// only once an X display has been opened. Without one (over ssh, on a server) the framework dies in
// its window code; here the user is told what is missing and the process ends with an error.
//
// A desktop ending its session sends SIGTERM, a closed terminal SIGHUP, Ctrl+C SIGINT. Each ends
// the application as its window's close does: the instrument's state is written to the settings,
// the editor and its browser helper go, and the process exits with 0. The framework's own SIGINT
// handling ends the message loop without writing the state, so these handlers replace it.
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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

// The handler only writes one byte into a pipe that the message loop watches; the quit itself runs
// on the message thread. A second signal while that quit is under way (a hung save, an impatient
// user) ends the process at once, with 128 + the signal's number as a shell reports a process
// ended by that signal: the orderly quit did not finish, so the state may not have been written.
std::atomic<int> quitSignals { 0 };
int quitPipe[2] = { -1, -1 };
static_assert (std::atomic<int>::is_always_lock_free);

// A signal that the starting shell set to be ignored (nohup, a background job) stays ignored.
struct QuitSignal
{
    int number;
    bool ignored;
};
QuitSignal quitSignalList[] = { { SIGTERM, false }, { SIGINT, false }, { SIGHUP, false } };

void noteIgnoredSignals()
{
    for (auto& s : quitSignalList)
    {
        struct sigaction current {};
        s.ignored = sigaction (s.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }
}

extern "C" void askToQuit (int signalNumber)
{
    if (quitSignals.fetch_add (1) > 0)
        _exit (128 + signalNumber);

    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}

// The framework asks the application to quit as the system would: its standalone application then
// saves the instrument's state before it ends the message loop.
void quitOnTheMessageThread (int fd)
{
    char bytes[16];
    while (::read (fd, bytes, sizeof (bytes)) > 0) {}

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// Runs once the framework's message loop exists (it installs its own SIGINT handler as it starts),
// before the application is initialised.
void quitOnSignals()
{
    // Close-on-exec, so the browser helper never holds it; non-blocking, so neither side can stall.
    if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], quitOnTheMessageThread);

    for (const auto& s : quitSignalList)
    {
        struct sigaction action {};
        action.sa_handler = s.ignored ? SIG_IGN : askToQuit;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (s.number, &action, nullptr);
    }
}

juce::JUCEApplicationBase* createApplication()
{
    auto* app = juce_CreateApplication();
    quitOnSignals();
    return app;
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

    noteIgnoredSignals();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
