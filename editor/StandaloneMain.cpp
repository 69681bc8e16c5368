// The standalone application's entry point: the framework's own standalone application, started
// only once an X display has been opened. Without one (over ssh, on a server) the framework dies in
// its window code; here the user is told what is missing and the process ends with an error.
//
// A desktop ending its session sends SIGTERM, a closed terminal SIGHUP, Ctrl+C SIGINT, and a
// session's end often sends two of them at once. The first one writes the instrument's state to the
// settings file before anything is torn down, then ends the application as its window's close
// does: the editor and its browser helper go, and the process exits with 0. The framework's own
// SIGINT handling ends the message loop without writing the state, so these handlers replace it.
//
// When the display's server goes first (a remote or XWayland session ending, a crashed server),
// the state is written to the settings file before the process ends, with status 1.
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Puts the instrument's state into the settings and writes the settings file now, instead of at
// the very end of the quit. Makes no X call, so it also serves when the display is gone. False when
// there is nothing to write it to (no window yet, or already torn down) or the write failed.
bool writeStateToSettingsFile()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return false;

    holder->savePluginState();
    auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get());
    return file != nullptr && file->saveIfNeeded();
}

// The handler only notes the time of the first signal and writes one byte into a pipe that the
// message loop watches; the state is written and the quit runs on the message thread. Signals that
// follow while that quit is under way (a session's end sends SIGTERM and SIGHUP together, a closed
// terminal SIGHUP twice) are the same request. Only one that comes long after the first, with the
// quit stuck, ends the process at once with 128 + its number, as a shell reports a process ended by
// that signal; by then the state is on disk, unless the message thread never got to the quit.
// Everything here is async-signal-safe: lock-free atomics, clock_gettime, write and _exit.
constexpr std::int64_t stuckQuitNs = 4'000'000'000;
std::atomic<std::int64_t> firstSignalNs { 0 };
int quitPipe[2] = { -1, -1 };
static_assert (std::atomic<std::int64_t>::is_always_lock_free);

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

std::int64_t monotonicNs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (std::int64_t) now.tv_sec * 1'000'000'000 + now.tv_nsec + 1;   // never 0, which means none
}

extern "C" void askToQuit (int signalNumber)
{
    const int savedErrno = errno;
    const auto now = monotonicNs();
    std::int64_t first = 0;

    if (firstSignalNs.compare_exchange_strong (first, now))
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    }
    else if (now - first > stuckQuitNs)
    {
        _exit (128 + signalNumber);
    }

    errno = savedErrno;
}

// Runs on the message thread, once the application is initialised (the pipe's byte waits until
// the message loop runs, so a signal during the start is answered here as well). The state goes to
// disk first; then the framework asks the application to quit as the system would.
void quitOnTheMessageThread (int fd)
{
    char bytes[16];
    while (::read (fd, bytes, sizeof (bytes)) > 0) {}

    static bool quitting = false;
    if (quitting)
        return;
    quitting = true;

    if (! writeStateToSettingsFile())
        std::fputs ("Tavrin Sampler: the instrument's state could not be written to its settings file.\n", stderr);

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// Xlib calls this when the connection to the display breaks, from whichever thread noticed (the
// message thread in practice), and ends the process with exit() once it returns. The framework's
// own handler only stops the message loop, so the settings would never be written. This one writes
// them and ends the process itself, without the static destructors that exit() would run while the
// audio thread plays on. A second thread that notices meanwhile waits for that end.
extern "C" int saveStateAsTheDisplayGoes (Display*)
{
    static std::atomic<bool> ending { false };
    if (ending.exchange (true))
        for (;;)
            ::pause();

    const bool written = writeStateToSettingsFile();
    std::fputs (written ? "Tavrin Sampler: the connection to the display was lost; the instrument's state is saved.\n"
                        : "Tavrin Sampler: the connection to the display was lost.\n",
                stderr);
    std::fflush (stderr);
    _exit (1);
}

// Set as the process starts, so that a signal at any moment of the start is answered by the same
// orderly quit once the message loop runs; set again once the framework's message loop exists, as
// the framework puts in its own SIGINT handler while it starts.
void catchQuitSignals()
{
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
    if (quitPipe[0] >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], quitOnTheMessageThread);
        catchQuitSignals();
    }

    // The framework sets its own handler for a lost display when it opens its connection, during
    // the application's start; this one goes in after that, once the message loop runs.
    juce::MessageManager::callAsync ([] { XSetIOErrorHandler (saveStateAsTheDisplayGoes); });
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

    // Close-on-exec, so the browser helper never holds it; non-blocking, so neither side can stall.
    // Without it the signals keep their default effect.
    noteIgnoredSignals();
    if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) == 0)
        catchQuitSignals();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
