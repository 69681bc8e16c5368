// Fuzz target for dropped file data: every input goes through the byte loader, and whatever it
// publishes is played for one block, so a sample no voice can handle is caught too.
#include "engine/PluginProcessor.h"

namespace
{
// Made once and never destroyed: libFuzzer leaves through exit(), and the framework's shutdown
// must not race the static destructors of a half-torn-down process.
TavrinProcessor& processor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = []
    {
        auto* made = new TavrinProcessor();
        made->prepareToPlay (48000.0, 256);
        return made;
    }();
    juce::ignoreUnused (framework);
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Every input is read as the format its bytes announce, or as MP3 when a run of its frames
    // proves it; the name plays no part.
    auto& p = processor();
    if (! p.loadSampleBytes (juce::MemoryBlock (data, size), "fuzz.mp3"))
        return 0;

    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 72), 200);
    p.processBlock (out, midi);
    return 0;
}
