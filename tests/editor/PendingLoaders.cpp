// Stand-ins for the processor's loaders while the engine's own are not in this tree yet. Weak, so
// the engine's real definitions take their place as soon as they are linked in.
#include "engine/PluginProcessor.h"

__attribute__ ((weak)) bool TavrinProcessor::loadSample (const juce::File&) { return false; }
__attribute__ ((weak)) bool TavrinProcessor::loadSampleBytes (const juce::MemoryBlock&, const juce::String&) { return false; }
__attribute__ ((weak)) void TavrinProcessor::loadDemo() {}
__attribute__ ((weak)) void TavrinProcessor::clearSample() {}
