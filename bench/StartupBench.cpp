// Start-up of the standalone instrument: from starting the process to the page drawn in its
// window (the page's accent colour on screen), with a fresh home folder each time, so every run
// has no settings and an empty web cache, as on a first start. The goal is under two seconds.
// Needs a display: scripts/with-display.sh build/bench/startup_bench
#include "tests/e2e/E2eSupport.h"

#include <benchmark/benchmark.h>

using namespace e2e;

namespace
{
void standaloneStartToPageShown (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs a display: run it through scripts/with-display.sh");
        return;
    }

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
}
