// Start-up of the instrument's interface on a display, with a fresh home folder each time, so every
// run has no settings and an empty web cache, as on a first start: the standalone from starting the
// process to the page drawn in its window; the plug-in's editor from opening to the page drawn,
// with the longest step the message loop took meanwhile and the time to close it; and the page
// coming back after its web process died. The goal for the page is under two seconds, and no
// step of the message loop (the host's, for a plug-in) longer than 100 ms.
// Needs a display: scripts/with-display.sh build/bench/startup_bench
#include "tests/e2e/E2eSupport.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <csignal>

namespace juce
{
    // JUCE's own step of its Linux message loop (runDispatchLoopUntil is compiled out here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace e2e;

namespace
{
bool needsDisplay (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        return true;

    state.SkipWithError ("needs a display: run it through scripts/with-display.sh");
    return false;
}

void standaloneStartToPageShown (benchmark::State& state)
{
    if (! needsDisplay (state))
        return;

    for (auto _ : state)
    {
        const auto home = juce::File::createTempFile (".startup-home");
        home.createDirectory();
        const auto logFile = home.getChildFile ("standalone.log");

        bool shown = false;
        double shownMs = 0;
        {
            const auto started = nowMs();
            StandaloneProcess app (juce::File (TAVRIN_STANDALONE), home, logFile);
            std::vector<unsigned long> windows;
            shown = app.pid > 0 && waitForPageShown (app, "Tavrin Sampler", windows, 20000);
            shownMs = nowMs() - started;
            // Killed when it goes out of scope; the helper sees its socket close and exits.
        }
        pumpUntil ([] { return false; }, 500);
        home.deleteRecursively();

        if (! shown)
        {
            state.SkipWithError ("the page did not show within 20 s");
            return;
        }
        state.SetIterationTime (shownMs / 1000.0);
    }
}
BENCHMARK (standaloneStartToPageShown)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

// The message loop, run until done() holds, keeping its longest single step.
struct Loop
{
    bool runUntil (const std::function<bool()>& done, double timeoutMs)
    {
        const auto end = nowMs() + timeoutMs;
        auto nextCheck = 0.0;
        for (;;)
        {
            // Looking at the screen is the test's own cost, not the loop's: every 50 ms.
            if (nowMs() >= nextCheck)
            {
                if (done())
                    return true;
                nextCheck = nowMs() + 50;
            }
            if (nowMs() > end)
                return false;
            const auto start = nowMs();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                ::usleep (500);
            longestStep = juce::jmax (longestStep, nowMs() - start);
        }
    }

    double longestStep = 0;
};

// The editor of a processor in a window, as a host shows it, with a home folder of its own.
struct EditorSession
{
    EditorSession()
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~EditorSession()
    {
        close();
        loop.runUntil ([] { return false; }, 300);
        ::setenv ("HOME", userHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    void open()
    {
        const auto start = nowMs();
        editor.reset (processor.createEditorIfNeeded());
        host.setSize (900, 600);
        host.addAndMakeVisible (*editor);
        host.addToDesktop (0);
        host.setVisible (true);
        longestCall = juce::jmax (longestCall, nowMs() - start);
    }

    void close()
    {
        const auto start = nowMs();
        editor.reset();
        host.removeFromDesktop();
        longestCall = juce::jmax (longestCall, nowMs() - start);
    }

    bool pageShown() const
    {
        return editor != nullptr && pageShownAt (editor->getScreenBounds());
    }

    const juce::String userHome = juce::SystemStats::getEnvironmentVariable ("HOME", "/");
    juce::File home = juce::File::createTempFile (".startup-home");
    TavrinProcessor processor;
    juce::Component host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Loop loop;
    double longestCall = 0;
};

void editorOpenToPageShown (benchmark::State& state)
{
    if (! needsDisplay (state))
        return;

    double longestStep = 0, longestCall = 0;

    for (auto _ : state)
    {
        EditorSession session;
        const auto start = nowMs();
        session.open();

        if (! session.loop.runUntil ([&] { return session.pageShown(); }, 20000))
        {
            state.SkipWithError ("the page did not show within 20 s");
            return;
        }

        state.SetIterationTime ((nowMs() - start) / 1000.0);
        session.close();
        longestStep = juce::jmax (longestStep, session.loop.longestStep);
        longestCall = juce::jmax (longestCall, session.longestCall);
    }

    state.counters["longest_loop_step_ms"] = longestStep;
    state.counters["longest_open_or_close_ms"] = longestCall;
}
BENCHMARK (editorOpenToPageShown)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);

// The page's web process killed: the time until the page is drawn again.
void webProcessKilledToPageShown (benchmark::State& state)
{
    if (! needsDisplay (state))
        return;

    EditorSession session;
    session.open();
    if (! session.loop.runUntil ([&] { return session.pageShown(); }, 20000))
    {
        state.SkipWithError ("the page did not show within 20 s");
        return;
    }

    for (auto _ : state)
    {
        pid_t webProcess = -1;
        for (auto helper : childrenOf (getpid()))
            for (auto engine : childrenOf (helper))
                if (executableOf (engine).endsWith ("/WebKitWebProcess"))
                    webProcess = engine;

        if (webProcess <= 0)
        {
            state.SkipWithError ("no web process found");
            return;
        }

        const auto start = nowMs();
        ::kill (webProcess, SIGKILL);
        // Gone first, then back.
        session.loop.runUntil ([&] { return ! session.pageShown(); }, 2000);
        if (! session.loop.runUntil ([&] { return session.pageShown(); }, 20000))
        {
            state.SkipWithError ("the page did not come back within 20 s");
            return;
        }
        state.SetIterationTime ((nowMs() - start) / 1000.0);

        // The helper reloads a few pages a minute at most; leave room for the next.
        session.loop.runUntil ([] { return false; }, 20000);
    }

    state.counters["longest_loop_step_ms"] = session.loop.longestStep;
}
BENCHMARK (webProcessKilledToPageShown)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
}
