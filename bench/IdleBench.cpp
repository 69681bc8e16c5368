// What the open interface costs while the user does nothing: CPU time of the standalone's whole
// process tree (the application, its browser helper and the browser engine's processes), as a
// percentage of one core over a window of wall-clock time, for these cases:
//   shownIdle        the page on screen, no sample, nothing playing
//   minimised        the window minimised
//   otherWorkspace   the window left on another workspace
//   loadedIdle       a long sine loaded, nothing playing
//   loadedNoteHeld   the same sine loaded and one piano key held for the whole window
// Each case starts the standalone afresh with a home folder of its own, waits until the page is on
// screen, lets it settle, then reads /proc before and after the window. The counters: cpu_pct for
// the tree, and its parts app_pct, helper_pct, web_pct (the engine's web and network processes).
// Every case reports start_ms, from starting the process to the page on screen; "minimised" also
// reports restore_ms, from un-minimising to the page's colours back on screen.
//
// The held note needs an audio device. The only one on a headless machine is ALSA's null plugin,
// which does not pace its reader, so the device thread runs as fast as it can: its time is left
// out of cpu_pct and shown apart as audio_pct. Every other case runs with no audio device.
//
// Needs a display whose window manager minimises and has workspaces (openbox):
//   scripts/bench-idle.sh            (TAVRIN_DISPLAY_WM=openbox scripts/with-display.sh build/bench/idle_bench)
// TAVRIN_IDLE_SECONDS sets the window (default 18: two whole 9 s cycles of the brand's flicker, so
// every window holds the same animation); TAVRIN_IDLE_STANDALONE measures another build of the
// standalone, for before-and-after figures. Say what load the machine had: figures taken while
// other programs build are higher and vary.
#include "tests/e2e/E2eSupport.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <map>

using namespace e2e;

namespace
{
// Places on the page in design pixels; a standalone opened afresh shows it at 900 x 600.
const juce::Point<int> waveBox { 300, 150 };
const juce::Point<int> pianoKey { 430, 555 };

juce::File standaloneProgram()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("TAVRIN_IDLE_STANDALONE", {});
    return chosen.isNotEmpty() ? juce::File (chosen) : juce::File (TAVRIN_STANDALONE);
}

double windowSeconds()
{
    const auto s = juce::SystemStats::getEnvironmentVariable ("TAVRIN_IDLE_SECONDS", "18").getDoubleValue();
    return s > 0.5 ? s : 18.0;
}

// user + system clock ticks from a /proc stat line; the process's count includes its ended threads.
long long ticksOf (const juce::File& statFile)
{
    const auto fields = juce::StringArray::fromTokens (statFile.loadFileAsString()
                                                           .fromLastOccurrenceOf (")", false, false), " ", "");
    // After the command: state is field 0 here, utime 11 and stime 12.
    return fields.size() > 12 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : 0;
}

std::vector<pid_t> treeOf (pid_t root)
{
    std::vector<pid_t> all { root };
    for (size_t i = 0; i < all.size(); ++i)
        for (auto child : childrenOf (all[i]))
            all.push_back (child);
    return all;
}

juce::String partOf (pid_t pid, pid_t root)
{
    if (pid == root)
        return "app";
    const auto exe = executableOf (pid);
    if (exe.endsWith ("/tavrin-web-helper"))
        return "helper";
    if (exe.containsIgnoreCase ("WebKit"))
        return "web";
    return "other";
}

// Ticks of the audio device's thread in the application, which the held-note case leaves out.
long long audioThreadTicks (pid_t app)
{
    long long total = 0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (app) + "/task"),
                                                           false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "JUCE ALSA")
            total += ticksOf (task.getFile().getChildFile ("stat"));
    return total;
}

struct Sample
{
    std::map<pid_t, long long> ticks;
    long long audio = 0;
};

Sample sampleTree (pid_t app)
{
    Sample s;
    for (auto pid : treeOf (app))
        s.ticks[pid] = ticksOf (juce::File ("/proc/" + juce::String (pid) + "/stat"));
    s.audio = audioThreadTicks (app);
    return s;
}

// Measures the tree over the window and sets the counters.
void measure (benchmark::State& state, pid_t app)
{
    const auto seconds = windowSeconds();
    const auto before = sampleTree (app);
    const auto started = nowMs();
    // A plain sleep: pumping this process's own message loop would load the machine being measured.
    juce::Thread::sleep ((int) (seconds * 1000.0));
    const auto after = sampleTree (app);
    const auto elapsed = (nowMs() - started) / 1000.0;

    const auto percent = [&] (long long ticks) { return 100.0 * (double) ticks / (double) sysconf (_SC_CLK_TCK) / elapsed; };
    std::map<juce::String, long long> parts { { "app", 0 }, { "helper", 0 }, { "web", 0 }, { "other", 0 } };
    for (const auto& [pid, ticks] : after.ticks)
    {
        const auto it = before.ticks.find (pid);
        parts[partOf (pid, app)] += ticks - (it != before.ticks.end() ? it->second : 0);
    }
    const auto audio = after.audio - before.audio;
    parts["app"] -= audio;

    long long total = 0;
    for (const auto& [name, ticks] : parts)
        total += ticks;

    state.counters["cpu_pct"] = percent (total);
    state.counters["app_pct"] = percent (parts["app"]);
    state.counters["helper_pct"] = percent (parts["helper"]);
    state.counters["web_pct"] = percent (parts["web"] + parts["other"]);
    if (audio > 0)
        state.counters["audio_pct"] = percent (audio);
    state.SetIterationTime (elapsed);
}

//==============================================================================================
// The editor's place on screen: the largest window inside the top-level one with the page's
// proportions (the embedded page, or the editor around it).
juce::Point<int> editorOrigin (unsigned long topLevel)
{
    auto* d = XOpenDisplay (nullptr);
    juce::Point<int> origin;
    int bestArea = 0;

    std::function<void (Window)> visit = [&] (Window w)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            const auto b = windowBounds (children[i]);
            if (b.getWidth() * 2 == b.getHeight() * 3 && b.getWidth() * b.getHeight() > bestArea)
            {
                bestArea = b.getWidth() * b.getHeight();
                origin = b.getPosition();
            }
            visit (children[i]);
        }
        if (children != nullptr)
            XFree (children);
    };

    if (d != nullptr)
    {
        visit ((Window) topLevel);
        XCloseDisplay (d);
    }
    return bestArea > 0 ? origin : windowBounds (topLevel).getPosition();
}

unsigned long waitForPage (StandaloneProcess& app)
{
    unsigned long found = 0;
    pumpUntil ([&]
    {
        if (app.waitForExit (0))
            return true;
        for (auto w : windowsNamed ("Tavrin Sampler"))
            if (pageShownIn (w))
                found = w;
        return found != 0;
    }, 20000, 50);
    return found;
}

enum class Case { shownIdle, minimised, otherWorkspace, loadedIdle, loadedNoteHeld };

void idleCpu (benchmark::State& state, Case which)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display: scripts/bench-idle.sh");
        return;
    }

    for (auto _ : state)
    {
        const auto home = juce::File::createTempFile (".idle-home");
        home.createDirectory();
        const auto sine = home.getChildFile ("long-sine.wav");
        const bool loads = which == Case::loadedIdle || which == Case::loadedNoteHeld;
        if (which == Case::loadedNoteHeld)
            home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
        if (loads)
            writeSineWav (sine, 220.0, 120.0, 44100.0);

        juce::String error;
        {
            const auto starting = nowMs();
            StandaloneProcess app (standaloneProgram(), home, home.getChildFile ("standalone.log"));
            const auto window = app.pid > 0 ? waitForPage (app) : 0ul;
            state.counters["start_ms"] = nowMs() - starting;
            if (window == 0)
            {
                saveScreenshot ("idle-page-not-shown");
                error = "the page did not show within 20 s";
            }

            if (error.isEmpty())
            {
                pumpFor (4000);
                const auto editor = editorOrigin (window);

                if (which == Case::minimised)
                    run ({ "xdotool", "windowminimize", "--sync", juce::String (window) });
                else if (which == Case::otherWorkspace)
                    run ({ "xdotool", "set_desktop", "1" });
                else if (loads)
                {
                    if (! dropFile (window, editor + waveBox, sine, 5000))
                        error = "the window did not take the dropped file";
                    pumpFor (2000);
                    if (which == Case::loadedNoteHeld)
                    {
                        mouseMove (editor + pianoKey);
                        mouseDown();
                    }
                }
                pumpFor (2000);

                if (error.isEmpty())
                    measure (state, app.pid);

                if (which == Case::loadedNoteHeld)
                    mouseUp();

                if (which == Case::minimised)
                {
                    const auto restoring = nowMs();
                    run ({ "xdotool", "windowactivate", juce::String (window) });
                    if (pumpUntil ([&] { return pageShownIn (window); }, 5000, 5))
                        state.counters["restore_ms"] = nowMs() - restoring;
                    else
                        error = "the page did not come back within 5 s of restoring the window";
                }
                else if (which == Case::otherWorkspace)
                {
                    run ({ "xdotool", "set_desktop", "0" });
                }
            }
        }
        pumpFor (500);
        home.deleteRecursively();

        if (error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }
}

BENCHMARK_CAPTURE (idleCpu, shownIdle, Case::shownIdle)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (idleCpu, minimised, Case::minimised)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (idleCpu, otherWorkspace, Case::otherWorkspace)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (idleCpu, loadedIdle, Case::loadedIdle)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK_CAPTURE (idleCpu, loadedNoteHeld, Case::loadedNoteHeld)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
}
