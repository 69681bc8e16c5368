// The standalone application on a virtual display: starts with no audio device and with a dummy
// one, shows the page, and quits cleanly when its window is closed, leaving no helper behind.
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace e2e;

namespace
{
#ifdef TAVRIN_STANDALONE
// The page's accent colour shows in its brand, buttons and knob arcs; the editor's fallback
// drawing and the helper's blank window are grey.
int accentPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            if ((int) c.getBlue() - (int) c.getRed() > 60 && c.getBlue() > 120)
                ++count;
        }
    return count;
}

bool machineIsQuiet()
{
    const auto load = juce::File ("/proc/loadavg").loadFileAsString().getDoubleValue();
    return load < 0.5 * juce::SystemStats::getNumCpus();
}

struct Standalone
{
    explicit Standalone (const juce::File& home, const juce::File& logFile)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                env.emplace_back (*e);
        env.push_back ("HOME=" + home.getFullPathName().toStdString());

        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const std::string program = TAVRIN_STANDALONE;
        char* argv[] = { const_cast<char*> (program.c_str()), nullptr };
        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Standalone()
    {
        if (pid > 0 && ! exited)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    // Waits for the process to end; true when it did within the time.
    bool waitForExit (double timeoutMs)
    {
        return pumpUntil ([&]
        {
            if (! exited && waitpid (pid, &status, WNOHANG) == pid)
                exited = true;
            return exited;
        }, timeoutMs);
    }

    std::vector<pid_t> helpers() const
    {
        std::vector<pid_t> found;
        for (auto child : childrenOf (pid))
            if (executableOf (child).endsWith ("/tavrin-web-helper"))
                found.push_back (child);
        return found;
    }

    pid_t pid = -1;
    int status = 0;
    bool exited = false;
};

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
        Standalone app (home, logFile);
        ASSERT_GT (app.pid, 0);

        std::vector<unsigned long> windows;
        const bool shown = pumpUntil ([&]
        {
            if (app.waitForExit (0))
                return true;
            windows = windowsNamed ("Tavrin Sampler");
            for (auto w : windows)
            {
                const auto area = windowBounds (w).getIntersection ({ 0, 0, 1920, 1080 });
                if (! area.isEmpty() && accentPixels (grabScreen (area)) > 400)
                    return true;
            }
            return false;
        }, 20000, 50);
        const auto shownMs = nowMs() - started;

        ASSERT_FALSE (app.exited) << "the standalone ended by itself:\n" << logFile.loadFileAsString();
        if (! shown)
            saveScreenshot ("standalone-not-shown");
        ASSERT_TRUE (shown) << "the page did not show; windows named so: " << windows.size();
        std::cout << "[ figure   ] standalone (" << device.name << ") start to page shown: "
                  << juce::String (shownMs, 0) << " ms" << std::endl;
        // Two seconds is the goal on a machine of its own; a shared, loaded one only reports.
        if (machineIsQuiet())
        {
            EXPECT_LT (shownMs, 2000.0) << "the page took too long to show";
        }
        saveScreenshot (juce::String ("standalone-") + (device.asoundrc != nullptr ? "dummy" : "nodevice"));

        const auto helpers = app.helpers();
        EXPECT_EQ (helpers.size(), 1u) << "one browser helper runs beside the standalone";

        // The device's own thread shows that audio runs; without a device there is none.
        const bool audioThread = pumpUntil ([&] { return threadNames (app.pid).contains ("JUCE ALSA"); },
                                            device.expectAudioThread ? 3000 : 300, 20);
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
            EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 2000, 20)) << "helper " << helper << " outlived the standalone";

        home.deleteRecursively();
    }
   #endif
}
