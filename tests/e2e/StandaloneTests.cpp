// The standalone application on a virtual display: starts with no audio device and with a dummy
// one, shows the page, and quits cleanly when its window is closed, leaving no helper behind; ended
// by signals, alone or in pairs, or by its terminal's end, it quits the same way and its settings
// name the dropped sample, as they do when its display goes first; started with no display, it
// says so and ends with an error.
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace e2e;

namespace
{
#ifdef TAVRIN_STANDALONE
struct DeviceCase
{
    const char* name;
    const char* asoundrc;   // nullptr: no ALSA configuration of the user's own, and no sound card
    bool expectAudioThread;
};

const DeviceCase deviceCases[] = {
    { "no audio device", nullptr, false },
    // ALSA's null plugin: a device that takes the audio and plays it nowhere.
    { "dummy audio device",
      "pcm.!default { type null hint { show on description \"Null output\" } }\n"
      "ctl.!default { type hw card 0 }\n",
      true },
};
#endif
}

// Started over ssh or on a server: a message and an error status, never a crash, and never a
// window on a fallback display.
TEST (Standalone, WithoutADisplaySaysItNeedsAGraphicalSession)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    const struct { const char* name; const char* display; const char* said; } cases[] = {
        { "DISPLAY not set", "DISPLAY", "DISPLAY is not set" },
        { "DISPLAY empty", "DISPLAY=", "DISPLAY is not set" },
        { "no server at the display", "DISPLAY=:4093", "cannot open display \":4093\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = juce::File::createTempFile (".standalone-home");
        home.createDirectory();
        const auto logFile = home.getChildFile ("standalone.log");

        StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile, { c.display });
        ASSERT_GT (app.pid, 0);
        ASSERT_TRUE (app.waitForExit (10000)) << "still running without a display";

        const auto log = logFile.loadFileAsString();
        EXPECT_TRUE (WIFEXITED (app.status)) << "ended by signal " << WTERMSIG (app.status) << ":\n" << log;
        if (WIFEXITED (app.status))
        {
            EXPECT_EQ (WEXITSTATUS (app.status), 1);
        }
        EXPECT_TRUE (log.contains ("needs a graphical session")) << log;
        EXPECT_TRUE (log.contains (c.said)) << log;
        home.deleteRecursively();
    }
   #endif
}

TEST (Standalone, StartsShowsThePageAndQuitsCleanly)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)";

    for (const auto& device : deviceCases)
    {
        SCOPED_TRACE (device.name);
        const auto home = juce::File::createTempFile (".standalone-home");
        home.createDirectory();
        if (device.asoundrc != nullptr)
            home.getChildFile (".asoundrc").replaceWithText (device.asoundrc);
        const auto logFile = home.getChildFile ("standalone.log");

        const auto started = nowMs();
        StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile);
        ASSERT_GT (app.pid, 0);

        std::vector<unsigned long> windows;
        const bool shown = waitForPageShown (app, "Tavrin Sampler", windows, 60000);
        const auto shownMs = nowMs() - started;

        ASSERT_FALSE (app.exited) << "the standalone ended by itself:\n" << logFile.loadFileAsString();
        if (! shown)
            saveScreenshot ("standalone-not-shown");
        ASSERT_TRUE (shown) << "the page did not show; windows named so: " << windows.size();
        // How fast it shows is measured by bench/StartupBench.cpp; this only reports it.
        std::cout << "[ figure   ] standalone (" << device.name << ") start to page shown: "
                  << juce::String (shownMs, 0) << " ms" << std::endl;
        saveScreenshot (juce::String ("standalone-") + (device.asoundrc != nullptr ? "dummy" : "nodevice"));

        const auto helpers = app.helpers();
        EXPECT_EQ (helpers.size(), 1u) << "one browser helper runs beside the standalone";

        // The device's own thread shows that audio runs; without a device there is none.
        const bool audioThread = pumpUntil ([&] { return threadNames (app.pid).contains ("JUCE ALSA"); },
                                            device.expectAudioThread ? 10000 : 300, 20);
        EXPECT_EQ (audioThread, device.expectAudioThread) << threadNames (app.pid).joinIntoString (", ").toStdString();

        const auto quitting = nowMs();
        // The window manager's close: it asks the focused window to close (WM_DELETE_WINDOW).
        // Now and then, on a loaded machine, the first close goes unanswered with the application
        // idle in its message loop; a second one is tried and the miss is reported.
        keyDown ("alt+F4");
        keyUp ("alt+F4");
        bool quit = app.waitForExit (5000);
        if (! quit)
        {
            std::cout << "[ warning  ] standalone (" << device.name << "): the first close was ignored" << std::endl;
            keyDown ("alt+F4");
            keyUp ("alt+F4");
            quit = app.waitForExit (5000);
        }
        if (! quit)
        {
            juce::ChildProcess gdb;
            if (gdb.start (juce::StringArray { "gdb", "-p", juce::String (app.pid), "-batch", "-ex", "thread apply all bt 14" }))
                std::cout << gdb.readAllProcessOutput() << std::endl;
        }
        ASSERT_TRUE (quit) << "the standalone did not quit";
        std::cout << "[ figure   ] standalone (" << device.name << ") close to exit: "
                  << juce::String (nowMs() - quitting, 0) << " ms" << std::endl;

        EXPECT_TRUE (WIFEXITED (app.status)) << "ended by signal " << WTERMSIG (app.status);
        if (WIFEXITED (app.status))
        {
            EXPECT_EQ (WEXITSTATUS (app.status), 0);
        }

        for (auto helper : helpers)
            EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 10000, 20)) << "helper " << helper << " outlived the standalone";

        home.deleteRecursively();
    }
   #endif
}

// Drops the file on the middle of the window and waits until its waveform is drawn. A drop that
// goes unanswered is a fault, not the machine's load: the time allowed is ample, and it is not
// tried again.
testing::AssertionResult dropAndSeeItsWaveform (unsigned long window, const juce::File& file)
{
    const auto bounds = windowBounds (window);
    const int emptyAccent = accentPixels (grabScreen (bounds));
    if (! dropFile (window, bounds.getCentre(), file, 15000))
        return testing::AssertionFailure() << "the window did not take the drop";

    int loadedAccent = 0;
    if (! pumpUntil ([&] { return (loadedAccent = accentPixels (grabScreen (bounds))) > emptyAccent + 2000; }, 10000, 50))
        return testing::AssertionFailure() << "no waveform drawn: " << emptyAccent << " accent pixels before the drop, "
                                           << loadedAccent << " after";
    return testing::AssertionSuccess();
}

// The instrument's state as the standalone left it in its settings file, or nothing.
std::unique_ptr<juce::XmlElement> savedInstrumentState (const juce::File& home)
{
    juce::PropertiesFile::Options options;
    const juce::PropertiesFile settings (home.getChildFile (".config/Tavrin Sampler.settings"), options);
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

namespace
{
#ifdef TAVRIN_STANDALONE
// An interactive shell in a pseudo-terminal, as a terminal window runs one. The test becomes a
// child subreaper while it lives, so that a program the shell started comes to the test to be
// waited for once the shell has ended.
struct TerminalShell
{
    explicit TerminalShell (const juce::File& home)
    {
        ::prctl (PR_SET_CHILD_SUBREAPER, 1);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (! juce::String (*e).startsWith ("HOME=") && ! juce::String (*e).startsWith ("PS1="))
                env.emplace_back (*e);
        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back ("PS1=" + std::string (prompt));
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const char* argv[] = { "bash", "--norc", "--noprofile", "-i", nullptr };

        pid = ::forkpty (&master, nullptr, nullptr, nullptr);
        if (pid == 0)
        {
            // As a terminal starts its shell: no signal ignored or blocked, whatever the test
            // runner's shell set for itself (a background job ignores SIGINT).
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset (&byDefault.sa_mask);
            for (int n = 1; n < NSIG; ++n)
                ::sigaction (n, &byDefault, nullptr);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::execve ("/bin/bash", const_cast<char**> (argv), envp.data());
            ::_exit (127);
        }
        if (master >= 0)
            ::fcntl (master, F_SETFL, ::fcntl (master, F_GETFL) | O_NONBLOCK);
    }

    ~TerminalShell()
    {
        closeTerminal();
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    }

    void type (const std::string& text) const
    {
        [[maybe_unused]] const auto written = ::write (master, text.data(), text.size());
    }

    // Everything the terminal has shown so far.
    const std::string& screen()
    {
        char bytes[4096];
        ssize_t got = 0;
        while (master >= 0 && (got = ::read (master, bytes, sizeof (bytes))) > 0)
            shown.append (bytes, (size_t) got);
        return shown;
    }

    // The terminal window goes: the kernel hangs the terminal up.
    void closeTerminal()
    {
        if (master >= 0)
            ::close (master);
        master = -1;
    }

    static constexpr const char* prompt = "tavrin-test> ";
    int master = -1;
    pid_t pid = -1;
    std::string shown;
};

juce::String quotedForShell (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}
#endif
}

// A desktop's logout (SIGTERM, and at once SIGHUP), a closed terminal (SIGHUP from its shell and
// again from the kernel), Ctrl+C (SIGINT) and a service manager with a script (SIGTERM twice) end
// the standalone as its window's close does: the dropped sample is in the settings, the helper is
// gone, the exit status is 0. Signals that follow the first while it quits are the same request.
TEST (Standalone, ASignalQuitsAsTheWindowsCloseDoes)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)";

    enum class Start { directly, inATerminal };
    enum class End { bySignals, byClosingTheTerminal, byCtrlC };
    struct Case
    {
        const char* name;
        Start start;
        End end;
        std::vector<int> signals;
        int gapMs;   // between the signals
    };
    const Case cases[] = {
        { "SIGTERM", Start::directly, End::bySignals, { SIGTERM }, 0 },
        { "SIGINT", Start::directly, End::bySignals, { SIGINT }, 0 },
        { "SIGHUP", Start::directly, End::bySignals, { SIGHUP }, 0 },
        { "SIGTERM, then SIGHUP at once", Start::directly, End::bySignals, { SIGTERM, SIGHUP }, 0 },
        { "SIGHUP twice, 5 ms apart", Start::directly, End::bySignals, { SIGHUP, SIGHUP }, 5 },
        { "SIGTERM twice, 1 ms apart", Start::directly, End::bySignals, { SIGTERM, SIGTERM }, 1 },
        { "the terminal it runs in closes", Start::inATerminal, End::byClosingTheTerminal, {}, 0 },
        { "Ctrl+C typed in its terminal", Start::inATerminal, End::byCtrlC, {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = juce::File::createTempFile (".standalone-home");
        home.createDirectory();
        const auto logFile = home.getChildFile ("standalone.log");
        const auto wav = home.getChildFile ("kept-tone.wav");
        writeSineWav (wav, 330.0, 0.5, 48000.0);

        std::unique_ptr<TerminalShell> terminal;
        std::unique_ptr<StandaloneProcess> app;
        if (c.start == Start::directly)
        {
            app = std::make_unique<StandaloneProcess> (juce::File (TAVRIN_STANDALONE), home, logFile);
        }
        else
        {
            // Typed at the shell's prompt: the standalone runs as the terminal's foreground job,
            // and the shell reports its status (split in two, so the typed line's echo differs).
            terminal = std::make_unique<TerminalShell> (home);
            ASSERT_GT (terminal->pid, 0);
            ASSERT_TRUE (pumpUntil ([&] { return terminal->screen().find (TerminalShell::prompt) != std::string::npos; }, 10000, 20))
                << "no prompt: " << terminal->screen();
            terminal->type ((quotedForShell (TAVRIN_STANDALONE) + " >" + quotedForShell (logFile.getFullPathName())
                             + " 2>&1; echo \"tavrin\"\"-exit=$?\"\n").toStdString());
            pid_t started = -1;
            ASSERT_TRUE (pumpUntil ([&]
            {
                for (auto child : childrenOf (terminal->pid))
                    if (executableOf (child) == juce::File (TAVRIN_STANDALONE).getFullPathName())
                        started = child;
                return started > 0;
            }, 10000, 20)) << "the shell did not start it: " << terminal->screen();
            app = std::make_unique<StandaloneProcess> (started);
        }
        ASSERT_GT (app->pid, 0);

        std::vector<unsigned long> windows;
        ASSERT_TRUE (waitForPageShown (*app, "Tavrin Sampler", windows, 30000)) << logFile.loadFileAsString();
        const auto helpers = app->helpers();
        ASSERT_EQ (helpers.size(), 1u);

        // The window hands the drop to the page, which asks the engine to load the file; the
        // signal is sent once the loaded sound's waveform is drawn.
        ASSERT_FALSE (windows.empty());
        ASSERT_TRUE (dropAndSeeItsWaveform (windows.front(), wav));

        const auto ending = nowMs();
        switch (c.end)
        {
            case End::bySignals:
                for (size_t i = 0; i < c.signals.size(); ++i)
                {
                    if (i > 0 && c.gapMs > 0)
                        ::usleep ((useconds_t) c.gapMs * 1000);
                    kill (app->pid, c.signals[i]);
                }
                break;
            case End::byClosingTheTerminal: terminal->closeTerminal(); break;
            case End::byCtrlC: terminal->type ("\x03"); break;
        }
        ASSERT_TRUE (app->waitForExit (10000)) << "still running after the end";
        std::cout << "[ figure   ] standalone, " << c.name << ", to exit: " << juce::String (nowMs() - ending, 0) << " ms" << std::endl;

        // Its status, from the wait or, when its shell waited for it, as the shell reported it.
        int exitCode = -1;
        if (app->statusKnown)
        {
            EXPECT_TRUE (WIFEXITED (app->status)) << "ended by signal " << WTERMSIG (app->status) << ":\n" << logFile.loadFileAsString();
            exitCode = WIFEXITED (app->status) ? WEXITSTATUS (app->status) : 128 + WTERMSIG (app->status);
        }
        else if (terminal != nullptr)
        {
            pumpUntil ([&] { return terminal->screen().find ("tavrin-exit=") != std::string::npos; }, 10000, 20);
            const auto shown = juce::String (terminal->screen());
            if (shown.contains ("tavrin-exit="))
                exitCode = shown.fromFirstOccurrenceOf ("tavrin-exit=", false, false).getIntValue();
        }
        EXPECT_EQ (exitCode, 0) << logFile.loadFileAsString();

        const auto state = savedInstrumentState (home);
        EXPECT_NE (state, nullptr) << "no instrument state in the settings";
        if (state != nullptr)
        {
            EXPECT_EQ (state->getStringAttribute ("samplePath"), wav.getFullPathName());
        }

        for (auto helper : helpers)
            EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 10000, 20)) << "helper " << helper << " outlived the standalone";
        app.reset();
        terminal.reset();
        home.deleteRecursively();
    }
   #endif
}

// The display's server ends before the standalone (a remote or XWayland session ending, a crashed
// server): the dropped sample is in the settings all the same, and the helper goes with it.
TEST (Standalone, KeepsItsStateWhenTheDisplayGoesFirst)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)";

    const auto home = juce::File::createTempFile (".standalone-home");
    home.createDirectory();
    const auto logFile = home.getChildFile ("standalone.log");
    const auto wav = home.getChildFile ("kept-tone.wav");
    writeSineWav (wav, 330.0, 0.5, 48000.0);

    OwnDisplay display;
    ASSERT_TRUE (display.name.isNotEmpty()) << "no display of the test's own";
    StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile, { "DISPLAY=" + display.name });
    ASSERT_GT (app.pid, 0);

    std::vector<unsigned long> windows;
    ASSERT_TRUE (waitForPageShown (app, "Tavrin Sampler", windows, 30000)) << logFile.loadFileAsString();
    const auto helpers = app.helpers();
    ASSERT_EQ (helpers.size(), 1u);
    ASSERT_FALSE (windows.empty());
    ASSERT_TRUE (dropAndSeeItsWaveform (windows.front(), wav));

    const auto ending = nowMs();
    display.killServer();
    ASSERT_TRUE (app.waitForExit (10000)) << "still running without its display";
    std::cout << "[ figure   ] standalone, display's server killed, to exit: " << juce::String (nowMs() - ending, 0) << " ms" << std::endl;

    const auto log = logFile.loadFileAsString();
    EXPECT_TRUE (WIFEXITED (app.status)) << "ended by signal " << WTERMSIG (app.status) << ":\n" << log;
    const auto state = savedInstrumentState (home);
    EXPECT_NE (state, nullptr) << "no instrument state in the settings:\n" << log;
    if (state != nullptr)
    {
        EXPECT_EQ (state->getStringAttribute ("samplePath"), wav.getFullPathName());
    }

    for (auto helper : helpers)
        EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 10000, 20)) << "helper " << helper << " outlived the standalone";
    home.deleteRecursively();
   #endif
}

// Under a window manager that gives every window the screen's size (run on 1366 x 768 and
// 1600 x 900 screens by CTest), the standalone shows the page on every start with fresh settings:
// the editor settles at the largest 3:2 area at the window's top left, and the rest of the window
// shows the page's ground, not the remains of earlier drawing.
TEST (ImposedScreen, StandaloneShowsThePageOnEveryStart)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh with a screen size set (ctest -L e2e)";

    const auto screen = juce::SystemStats::getEnvironmentVariable ("TAVRIN_DISPLAY_SCREEN", "1920x1080");

    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE ("start " + juce::String (start) + " on " + screen);
        const auto home = juce::File::createTempFile (".standalone-home");
        home.createDirectory();
        const auto logFile = home.getChildFile ("standalone.log");

        const auto started = nowMs();
        StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile);
        ASSERT_GT (app.pid, 0);

        std::vector<unsigned long> windows;
        const bool shown = waitForPageShown (app, "Tavrin Sampler", windows, 30000);
        const auto shownMs = nowMs() - started;
        if (! shown)
            saveScreenshot ("imposed-" + screen + "-not-shown-" + juce::String (start));
        ASSERT_TRUE (shown) << "the page did not show:\n" << logFile.loadFileAsString();
        std::cout << "[ figure   ] standalone on a " << screen << " screen, start " << start
                  << " to page shown: " << juce::String (shownMs, 0) << " ms" << std::endl;

        // A while later: the window holds the screen's size, and a strip along its right edge
        // (beyond any 3:2 area of it) is all the page's ground.
        pumpFor (1500);
        ASSERT_FALSE (windows.empty());
        const auto window = windowBounds (windows.front());
        const auto strip = juce::Rectangle<int> (window.getRight() - 150, window.getY() + 60, 100, window.getHeight() - 120);
        const auto image = grabScreen (strip);
        int off = 0;
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < image.getWidth(); x += 3)
            {
                const auto c = image.getPixelAt (x, y);
                off += (std::abs ((int) c.getRed() - 6) > 6 || std::abs ((int) c.getGreen() - 7) > 6 || std::abs ((int) c.getBlue() - 8) > 6) ? 1 : 0;
            }
        saveScreenshot ("imposed-" + screen + "-" + juce::String (start));
        EXPECT_EQ (off, 0) << "the strip beside the editor is not the page's ground";
        EXPECT_GT (accentPixels (grabScreen (window.withTrimmedRight (160))), 150) << "the page is no longer shown";
        EXPECT_FALSE (app.waitForExit (0));

        kill (app.pid, SIGTERM);
        app.waitForExit (5000);
        home.deleteRecursively();
    }
   #endif
}
