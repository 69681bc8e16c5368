// Cost of the editor's 30 Hz "state" snapshot for a 1 s, 60 s and 10 min stereo sample at 44.1 kHz:
// the plain snapshot, the snapshot that resends cached peaks after "ready", and the first one after a change.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

namespace
{
    // Used both to size the test buffer and as its sampleRate, so 60 s gives 2,646,000 frames per
    // channel and 600 s gives 26,460,000.
    constexpr double rate = 44100.0;

    // proc is declared before editor, so it is constructed first and the editor is handed a built
    // processor; destruction runs the other way, editor first.
    struct Fixture
    {
        // The one buildState call here runs outside any timed loop, so the loops time snapshots
        // taken after this sample's first one.
        explicit Fixture (int seconds)
        {
            auto s = std::make_shared<SampleData>();
            const int frames = (int) (seconds * rate);
            s->buffer.setSize (2, frames);
            // Fixed seed, so every run fills the same noise; nextFloat is in [0, 1), which the
            // scaling maps to [-1, 1).
            juce::Random random (7);
            for (int c = 0; c < 2; ++c)
            {
                auto* d = s->buffer.getWritePointer (c);
                for (int i = 0; i < frames; ++i)
                    d[i] = random.nextFloat() * 2.0f - 1.0f;
            }
            s->sampleRate = rate;
            s->viewEnd = frames;
            s->hasPitch = true;
            s->rootMidi = 57.3;
            proc.sampler.publishFromMessageThread (std::move (s));
            // The sequence count is raised once per published sample, which
            // BM_StateAfterSampleChange repeats on every iteration.
            ++proc.sampleSeq;
            proc.sampleName = "noise.wav";
            editor.buildState();
        }

        TavrinProcessor proc;
        TavrinEditor editor { proc };
    };

    // The benchmark's argument: 1, 60 or 600 seconds.
    int secondsOf (const benchmark::State& state) { return (int) state.range (0); }

    // Called after the timed loop, so serialising the last snapshot adds nothing to the timings.
    void jsonSize (benchmark::State& state, const juce::var& snapshot)
    {
        state.counters["json_bytes"] = (double) juce::JSON::toString (snapshot, true).getNumBytesAsUTF8();
    }

    void BM_StateWithoutPeaks (benchmark::State& state)
    {
        Fixture f (secondsOf (state));
        juce::var last;
        for (auto _ : state)
        {
            last = f.editor.buildState();
            benchmark::DoNotOptimize (last);
        }
        jsonSize (state, last);
    }

    void BM_StateWithCachedPeaks (benchmark::State& state)
    {
        Fixture f (secondsOf (state));
        juce::var last;
        for (auto _ : state)
        {
            // Both the ready call and the build after it are timed, so each figure is the snapshot
            // that follows a ready.
            f.editor.handleReady ({});
            last = f.editor.buildState();
            benchmark::DoNotOptimize (last);
        }
        jsonSize (state, last);
    }

    void BM_StateAfterSampleChange (benchmark::State& state)
    {
        Fixture f (secondsOf (state));
        juce::var last;
        for (auto _ : state)
        {
            // A new sequence number every iteration makes each build the first one after a change.
            ++f.proc.sampleSeq;
            last = f.editor.buildState();
            benchmark::DoNotOptimize (last);
        }
        jsonSize (state, last);
    }
}

BENCHMARK (BM_StateWithoutPeaks)->Arg (1)->Arg (60)->Arg (600)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateWithCachedPeaks)->Arg (1)->Arg (60)->Arg (600)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateAfterSampleChange)->Arg (1)->Arg (60)->Arg (600)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Headless: no window is opened, so no display is joined.
    setenv ("DISPLAY", ":4093", 1);
    // Lives until main returns, so JUCE stays initialised from before the first benchmark until
    // after Shutdown.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
