// The plug-in in a real host's window: Debian's Ardour 7 with the built VST3 on a private home, its
// editor opened from the mixer as a user opens it, and the page played with the computer keys after
// clicks of every kind. The host's window manager focuses the host's window on every click in it,
// and the host's toolkit then puts the keyboard on a window of its own there; the page must take the
// keyboard back after each click on it. Runs under scripts/with-display.sh with openbox.
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace e2e;

namespace
{
const juce::File ardour ("/usr/bin/ardour");
const juce::File ardourLua ("/usr/bin/ardour7-lua");
const juce::File ardourScanner ("/usr/lib/ardour7/ardour-vst3-scanner");
const juce::String pluginName = "Tavrin Sampler";
const juce::String editorTitle = "Sampler: Tavrin Sampler (by Quendle Audio) [VST3]";

#ifdef TAVRIN_VST3_BUNDLE
const juce::File builtBundle (TAVRIN_VST3_BUNDLE);
#else
const juce::File builtBundle;
#endif

// Places on the page in design pixels; the editor opens at 900 x 600, one to one.
namespace place
{
    // Spots where a click meets no control.
    const juce::Point<int> headerGap { 420, 28 };
    const juce::Point<int> sampleHeading { 250, 75 };
    const juce::Point<int> rootPanel { 680, 100 };
    const juce::Point<int> voiceHint { 440, 430 };
    const juce::Point<int> effectsHeading { 610, 283 };
    const juce::Point<int> keyboardHeading { 600, 487 };
    const juce::Point<int> panelGap { 450, 258 };
    // Controls whose click leaves what plays with "a" as it was.
    const juce::Point<int> polyButton { 459, 283 };
    const juce::Point<int> decayKnob { 138, 404 };
    const juce::Point<int> flNaming { 703, 28 };
    const juce::Point<int> delayRow { 600, 355 };
    const juce::Point<int> attackKnob { 60, 404 };
    const juce::Point<int> pianoE5 { 392, 565 };   // the white key of note 64
    // The effect preset list in the Effects panel's header.
    const juce::Point<int> fxPresetList { 771, 283 };
}

// Runs a program with these variables set ("NAME=value") and gives back what it printed.
juce::String runWith (const juce::StringArray& environment, const juce::StringArray& command, int timeoutMs)
{
    juce::StringArray all { "env", "-u", "DBUS_SESSION_BUS_ADDRESS" };
    all.addArray (environment);
    all.addArray (command);
    juce::ChildProcess p;
    if (! p.start (all, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (timeoutMs);
    return out;
}

// Ardour with a session of one MIDI track whose instrument is the built plug-in, in a home folder of
// its own: the bundle (its browser helper replaced by the tests' tap, which logs the bridge), the
// scan cache, a configuration that starts the silent backend without asking, and the session. Ends
// Ardour and everything it started when it goes.
class ArdourWithPlugin
{
public:
    ArdourWithPlugin()
    {
        home.createDirectory();
        environment = { "HOME=" + home.getFullPathName(),
                        "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                        "XDG_CACHE_HOME=" + home.getChildFile (".cache").getFullPathName(),
                        "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName() };
    }

    ~ArdourWithPlugin()
    {
        if (process != nullptr && process->pid > 0)
        {
            // Its descendants (the tap and the helper) go too, even if Ardour does not take them along.
            std::vector<pid_t> all;
            std::function<void (pid_t)> collect = [&] (pid_t p) { for (auto c : childrenOf (p)) { all.push_back (c); collect (c); } };
            collect (process->pid);
            ::kill (process->pid, SIGTERM);
            if (! process->waitForExit (5000))
                ::kill (process->pid, SIGKILL);
            process->waitForExit (5000);
            for (auto p : all)
                if (! processGone (p))
                    ::kill (p, SIGKILL);
        }
        process.reset();
        home.deleteRecursively();
    }

    // Everything up to Ardour's main window; false with the reason in `why`.
    bool start (juce::String& why)
    {
        const auto vst3 = home.getChildFile (".vst3");
        const auto bundle = vst3.getChildFile (builtBundle.getFileName());
        if (! vst3.createDirectory() || ! builtBundle.copyDirectoryTo (bundle))
            return (why = "cannot copy the bundle"), false;

        const auto tap = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("tavrin-web-helper");
        const auto helper = bundle.getChildFile ("Contents/x86_64-linux/tavrin-web-helper");
        if (! helper.deleteFile() || ! tap.copyFileTo (helper) || ! helper.setExecutePermission (true))
            return (why = "cannot put the tap in place of the helper"), false;

        // The scan cache counts only while it is newer than the module, which the copy has just made.
        run ({ "find", bundle.getFullPathName(), "-exec", "touch", "-h", "-d", "1 minute ago", "{}", "+" });
        auto scanEnvironment = environment;
        scanEnvironment.add ("LD_LIBRARY_PATH=" + ardourScanner.getParentDirectory().getFullPathName());
        if (! runWith (scanEnvironment, { ardourScanner.getFullPathName(), bundle.getFullPathName() }, 60000)
                  .contains ("Found Plugin: " + pluginName))
            return (why = "Ardour's scanner did not list the plug-in"), false;

        // Been here before (no first-run dialog); the silent backend, started without asking.
        const auto config = home.getChildFile (".config/ardour7");
        config.createDirectory();
        config.getChildFile (".a7").create();
        config.getChildFile ("config").replaceWithText (R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra><AudioMIDISetup><EngineStates>
    <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
      sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" active="1"
      use-buffered-io="0" midi-option="" lru="1"/>
  </EngineStates></AudioMIDISetup></Extra>
</Ardour>
)xml");

        const auto session = home.getChildFile ("sess");
        const auto script = home.getChildFile ("create.lua");
        script.replaceWithText ("assert(create_session(\"" + session.getFullPathName() + "\", \"sess\", 48000), \"no session\")\n"
            "local pi = ARDOUR.LuaAPI.new_plugin_info(\"" + pluginName + "\", ARDOUR.PluginType.VST3)\n"
            "assert(not pi:isnil(), \"plug-in not found\")\n"
            "local tl = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType(\"midi\"), 1), ARDOUR.ChanCount(ARDOUR.DataType(\"audio\"), 2),\n"
            "  true, pi, nil, nil, 1, \"Sampler\", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)\n"
            "assert(tl:size() == 1, \"no track\")\n"
            "Session:save_state(\"\", false, false, false, false, false)\n"
            "close_session()\n"
            "print(\"SESSION-OK\")\n");
        if (! runWith (environment, { ardourLua.getFullPathName(), script.getFullPathName() }, 120000).contains ("SESSION-OK"))
            return (why = "ardour7-lua could not make the session"), false;

        auto ardourEnvironment = environment;
        ardourEnvironment.add ("TAVRIN_E2E_TAP=" + tapFile.getFullPathName());
        ardourEnvironment.add ("DBUS_SESSION_BUS_ADDRESS");
        process = std::make_unique<StandaloneProcess> (ardour, home, home.getChildFile ("ardour.log"), ardourEnvironment,
                                                       juce::StringArray { "-a", "-n", session.getFullPathName() });
        if (process->pid <= 0)
            return (why = "Ardour did not start"), false;

        if (! pumpUntil ([&] { return alive() && (mainWindow = firstWindowNamed ("sess - Ardour")) != 0; }, 120000, 250))
            return (why = alive() ? "Ardour's main window did not appear" : "Ardour exited: " + logTail()), false;

        return true;
    }

    // Opens the plug-in's editor as a user does: the mixer (Alt+M), a double click on the
    // instrument's box in the track's strip. The window is then moved to the screen's top left.
    bool openEditor (juce::String& why)
    {
        // Alt+M shows the mixer once Ardour takes keys; until its strips list shows, it is asked again.
        juce::Point<int> box;
        const bool found = pumpUntil ([&]
        {
            bool mixerShown = false;
            for (const auto& w : wordsOnScreen (windowBounds (mainWindow).getIntersection ({ 0, 0, 1920, 1080 })))
            {
                if (w.text == "Tavrin")
                    return box = w.centre, true;
                mixerShown = mixerShown || w.text == "Strips";
            }

            if (! mixerShown)
            {
                run ({ "xdotool", "windowactivate", "--sync", juce::String ((juce::int64) mainWindow) });
                run ({ "xdotool", "key", "alt+m" });
            }
            pumpFor (700);
            return false;
        }, 60000);
        if (! found)
            return (why = "the instrument's box was not found in the mixer"), false;

        // A double click that comes while the session is still settling can go unanswered.
        for (int attempt = 0; attempt < 3 && editorWindow == 0; ++attempt)
        {
            mouseMove (box);
            run ({ "xdotool", "click", "--repeat", "2", "--delay", "80", "1" });
            pumpUntil ([&] { return (editorWindow = firstWindowNamed (editorTitle)) != 0; }, 10000, 100);
        }
        if (editorWindow == 0)
            return (why = "the plug-in's window did not open"), false;

        run ({ "xdotool", "windowmove", "--sync", juce::String ((juce::int64) editorWindow), "40", "40" });
        pumpFor (500);

        // The page's area: the browser helper's window inside the host's.
        if (! pumpUntil ([&]
        {
            const auto plug = descendantOfClass (editorWindow, "tavrin-web-helper");
            page = plug != 0 ? windowBounds (plug) : juce::Rectangle<int>();
            return page.getWidth() == 900 && page.getHeight() == 600;
        }, 20000, 100))
            return (why = "the page's window is not 900 x 600 in the plug-in's window"), false;

        if (log.waitForPageEvent (0, "ready", 30000) < 0 || ! pumpUntil ([&] { return pageShownAt (page); }, 20000, 100))
            return (why = "the page did not show"), false;

        return true;
    }

    bool alive() const { return process != nullptr && ! processGone (process->pid); }

    juce::String logTail() const
    {
        return juce::StringArray::fromLines (home.getChildFile ("ardour.log").loadFileAsString()).joinIntoString (" | ").getLastCharacters (600);
    }

    static unsigned long firstWindowNamed (const juce::String& name)
    {
        const auto found = windowsNamed (name);
        return found.empty() ? 0 : found.front();
    }

    juce::Point<int> screen (juce::Point<int> design) const { return page.getPosition() + design; }

    juce::File home = juce::File::createTempFile (".ardour-home");
    juce::File tapFile = home.getChildFile ("tap.log");
    BridgeLog log { tapFile };
    juce::StringArray environment;
    std::unique_ptr<StandaloneProcess> process;
    unsigned long mainWindow = 0, editorWindow = 0;
    juce::Rectangle<int> page;
};

bool ardourInstalled()
{
    return ardour.existsAsFile() && ardourLua.existsAsFile() && ardourScanner.existsAsFile();
}

std::function<bool (const BridgeRecord&)> pageNote (const char* id, int note)
{
    return [id, note] (const BridgeRecord& r)
    {
        return r.kind == "page" && r.pageEventId() == id && (int) r.pagePayload().getProperty ("note", -1) == note;
    };
}
}

//==============================================================================================
// Clicks on empty spots and on controls, a list closed by Escape, by a choice and by Enter: after
// each, the page takes the keyboard back, and "a" held then plays the page's C5 and letting it go
// ends it. A click on the host's own toolbar takes the keyboard from the page (a note held on the
// page ends) and the keys are the host's. Prints how long the keyboard was away from the page on
// each click (the window manager takes it as the press arrives): a key pressed meanwhile would be
// the host's, where a note key is one of its shortcuts.
TEST (ArdourHost, EveryClickOnThePageGivesItTheKeys)
{
    if (! displayTestsEnabled())
        GTEST_SKIP() << "runs under scripts/with-display.sh (ctest -L e2e)";
    if (! ardourInstalled())
        GTEST_SKIP() << "Ardour 7 is not installed (apt-get install ardour)";
    if (! builtBundle.isDirectory())
        GTEST_SKIP() << "built without the VST3";

    ArdourWithPlugin host;
    juce::String why;
    if (! host.start (why) || ! host.openEditor (why))
    {
        saveScreenshot ("ardour-keys-not-started");
        FAIL() << why;
    }
    auto& log = host.log;
    KeyboardWatch keyboard (descendantOfClass (host.editorWindow, "tavrin-web-helper"));
    std::vector<double> awayMs;

    // Holds "a" and lets it go: true when the page played C5 and ended it.
    auto keysPlay = [&]
    {
        const auto from = log.next();
        keyDown ("a");
        const bool on = log.waitFor (from, pageNote ("noteOn", 60), 10000) >= 0;
        keyUp ("a");
        const bool off = on && log.waitFor (from, pageNote ("noteOff", 60), 10000) >= 0;
        return on && off;
    };
    // The page takes the keyboard back after what was done since the watch's mark, within a few
    // milliseconds on an idle machine; the keys follow. A key sent while the host held the keyboard
    // would fire one of its shortcuts, so none is sent then.
    auto keysPlayOnceThePageHasTheKeyboard = [&]
    {
        why = {};
        if (! keyboard.waitUntilRegained (10000))
            return (why = "the page did not take the keyboard back; " + keyboard.describe()), false;
        if (! keysPlay())
            return (why = "the page held the keyboard, yet the key played nothing"), false;
        return true;
    };
    auto click = [&] (juce::Point<int> design)
    {
        mouseMove (host.screen (design));
        keyboard.mark();
        run ({ "xdotool", "click", "1" });
    };

    const std::pair<const char*, juce::Point<int>> spots[] = {
        { "header", place::headerGap },           { "Poly button", place::polyButton },
        { "sample heading", place::sampleHeading }, { "decay knob", place::decayKnob },
        { "root panel", place::rootPanel },         { "naming button", place::flNaming },
        { "voice hint", place::voiceHint },         { "piano key", place::pianoE5 },
        { "effects heading", place::effectsHeading }, { "delay row", place::delayRow },
        { "keyboard heading", place::keyboardHeading }, { "attack knob", place::attackKnob },
        { "gap between panels", place::panelGap },  { "header", place::headerGap },
        { "header", place::headerGap },             { "piano key", place::pianoE5 },
        { "piano key", place::pianoE5 },            { "decay knob", place::decayKnob },
        { "voice hint", place::voiceHint },         { "voice hint", place::voiceHint },
    };

    int played = 0;
    juce::String pattern;
    for (const auto& [name, spot] : spots)
    {
        click (spot);
        const bool ok = keysPlayOnceThePageHasTheKeyboard();
        if (keyboard.regainedMs >= 0)
            awayMs.push_back (keyboard.regainedMs);
        played += ok ? 1 : 0;
        pattern << (ok ? "+" : "-");
        EXPECT_TRUE (ok) << "after a click on the " << name << " (click " << pattern.length() << ") the keys did not play the page: " << why;
    }
    std::cout << "[ figure   ] clicks after which the keys played the page: " << played << "/" << (int) std::size (spots)
              << " (" << pattern << ")" << std::endl;
    if (! awayMs.empty())
    {
        std::sort (awayMs.begin(), awayMs.end());
        std::cout << "[ figure   ] keyboard away from the page on a click: median " << juce::String (awayMs[awayMs.size() / 2], 1)
                  << " ms, slowest " << juce::String (awayMs.back(), 1) << " ms" << std::endl;
    }

    {
        SCOPED_TRACE ("a click on the host's toolbar, outside the page");
        ASSERT_TRUE (keysPlay());
        // Held with "d" (E5): its release goes to the host, and the browser engine, which never
        // hears it, takes the key's next press on the page for a repeat. "a" stays clear of that.
        const auto from = log.next();
        keyDown ("d");
        ASSERT_GE (log.waitFor (from, pageNote ("noteOn", 64), 10000), 0);
        mouseMove ({ host.page.getX() + 300, host.page.getY() - 17 });
        run ({ "xdotool", "click", "1" });
        EXPECT_GE (log.waitFor (from, pageNote ("noteOff", 64), 10000), 0) << "the held note did not end as the page lost the keyboard";
        keyUp ("d");
        const auto after = log.next();
        keyDown ("a");
        EXPECT_LT (log.waitFor (after, pageNote ("noteOn", 60), 700), 0) << "the page kept the keys after a click outside it";
        keyUp ("a");
        click (place::headerGap);
        EXPECT_TRUE (keysPlayOnceThePageHasTheKeyboard()) << "a click on the page did not give it the keys back: " << why;
    }

    // The list's menu holds the keyboard while it shows; the keyboard goes back to the page as it closes.
    auto openList = [&]
    {
        click (place::fxPresetList);
        return pumpUntil ([] { return menusShown() == 1; }, 10000, 50);
    };
    auto listClosed = [] { return pumpUntil ([] { return menusShown() == 0; }, 10000, 50); };

    for (int round = 0; round < 2; ++round)
    {
        {
            SCOPED_TRACE ("a list closed by Escape, round " + juce::String (round + 1));
            ASSERT_TRUE (openList()) << "the list did not open";
            keyboard.mark();
            run ({ "xdotool", "key", "Escape" });
            ASSERT_TRUE (listClosed());
            EXPECT_TRUE (keysPlayOnceThePageHasTheKeyboard()) << "the keys did not play the page after the list closed: " << why;
        }
        {
            SCOPED_TRACE ("a list closed by a choice, round " + juce::String (round + 1));
            ASSERT_TRUE (openList()) << "the list did not open";
            const auto menus = menusOnScreen();
            ASSERT_EQ (menus.size(), 1u);
            // Custom, the Factory heading and the nine factory presets: the fourth and fifth presets.
            const auto menu = windowBounds (menus[0]);
            const auto itemHeight = (menu.getHeight() - 10) / 11.0;
            mouseMove ({ menu.getCentreX(), menu.getY() + 5 + (int) ((5.5 + round) * itemHeight) });
            keyboard.mark();
            run ({ "xdotool", "click", "1" });
            ASSERT_TRUE (listClosed());
            EXPECT_TRUE (keysPlayOnceThePageHasTheKeyboard()) << "the keys did not play the page after a choice in the list: " << why;
        }
        {
            SCOPED_TRACE ("a list closed by Enter, round " + juce::String (round + 1));
            ASSERT_TRUE (openList()) << "the list did not open";
            run ({ "xdotool", "key", "Down" });
            keyboard.mark();
            run ({ "xdotool", "key", "Return" });
            ASSERT_TRUE (listClosed());
            EXPECT_TRUE (keysPlayOnceThePageHasTheKeyboard()) << "the keys did not play the page after Enter in the list: " << why;
        }
    }

    if (HasFailure())
        saveScreenshot ("ardour-keys-failed");
    EXPECT_TRUE (host.alive()) << host.logTail();
}
