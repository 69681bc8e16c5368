// The standalone application on a virtual display: starts with no audio device and with a dummy
// one, shows the page, and quits cleanly when its window is closed, leaving no helper behind; ended
// by a signal, it quits the same way and its settings name the dropped sample; started with no
// display, it says so and ends with an error.
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <iostream>
#include <sys/wait.h>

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
        const bool shown = waitForPageShown (app, "Tavrin Sampler", windows, 20000);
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

// A desktop's logout (SIGTERM), a closed terminal (SIGHUP) and Ctrl+C (SIGINT) end the standalone
// as its window's close does: the dropped sample is in the settings, the helper is gone, the exit
// status is 0. A second signal during that quit ends it at once with 128 + its number.
TEST (Standalone, ASignalQuitsAsTheWindowsCloseDoes)
{
   #ifndef TAVRIN_STANDALONE
    GTEST_SKIP() << "built without the standalone";
   #else
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)";

    struct Case
    {
        const char* name;
        std::vector<int> signals;
        bool quitsInOrder;
    };
    const Case cases[] = {
        { "SIGTERM", { SIGTERM }, true },
        { "SIGINT", { SIGINT }, true },
        { "SIGHUP", { SIGHUP }, true },
        { "SIGTERM, then SIGINT at once", { SIGTERM, SIGINT }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto home = juce::File::createTempFile (".standalone-home");
        home.createDirectory();
        const auto logFile = home.getChildFile ("standalone.log");
        const auto wav = home.getChildFile ("kept-tone.wav");
        writeSineWav (wav, 330.0, 0.5, 48000.0);

        StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile);
        ASSERT_GT (app.pid, 0);
        std::vector<unsigned long> windows;
        ASSERT_TRUE (waitForPageShown (app, "Tavrin Sampler", windows, 20000)) << logFile.loadFileAsString();
        const auto helpers = app.helpers();
        ASSERT_EQ (helpers.size(), 1u);

        // The window hands the drop to the page, which asks the engine to load the file; the
        // signal is sent once the loaded sound's waveform is drawn. On a loaded machine a drop now
        // and then goes unanswered; a second one is tried and the miss is reported.
        ASSERT_FALSE (windows.empty());
        const auto bounds = windowBounds (windows.front());
        const auto target = bounds.getCentre();
        const int emptyAccent = accentPixels (grabScreen (bounds));
        bool dropped = dropFile (windows.front(), target, wav, 5000);
        if (! dropped)
        {
            std::cout << "[ warning  ] standalone (" << c.name << "): the first drop went unanswered" << std::endl;
            dropped = dropFile (windows.front(), target, wav, 5000);
        }
        ASSERT_TRUE (dropped) << "the window did not take the drop";
        int loadedAccent = 0;
        EXPECT_TRUE (pumpUntil ([&] { return (loadedAccent = accentPixels (grabScreen (bounds))) > emptyAccent + 2000; }, 10000, 50))
            << "no waveform drawn: " << emptyAccent << " accent pixels before the drop, " << loadedAccent << " after";

        const auto signalled = nowMs();
        for (const int s : c.signals)
            kill (app.pid, s);
        ASSERT_TRUE (app.waitForExit (10000)) << "still running after the signal";
        std::cout << "[ figure   ] standalone, " << c.name << " to exit: " << juce::String (nowMs() - signalled, 0) << " ms" << std::endl;

        ASSERT_TRUE (WIFEXITED (app.status)) << "ended by signal " << WTERMSIG (app.status) << ":\n" << logFile.loadFileAsString();
        if (c.quitsInOrder)
        {
            EXPECT_EQ (WEXITSTATUS (app.status), 0);
            const auto state = savedInstrumentState (home);
            ASSERT_NE (state, nullptr) << "no instrument state in the settings";
            EXPECT_EQ (state->getStringAttribute ("samplePath"), wav.getFullPathName());
        }
        else
        {
            EXPECT_TRUE (WEXITSTATUS (app.status) == 128 + SIGTERM || WEXITSTATUS (app.status) == 128 + SIGINT)
                << "exit status " << WEXITSTATUS (app.status);
        }

        for (auto helper : helpers)
            EXPECT_TRUE (pumpUntil ([&] { return processGone (helper); }, 3000, 20)) << "helper " << helper << " outlived the standalone";
        home.deleteRecursively();
    }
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
