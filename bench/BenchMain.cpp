// Entry point of the benchmarks whose code needs JUCE's message manager (timers, async calls,
// the framework's singletons): Google Benchmark inside an initialised JUCE.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
