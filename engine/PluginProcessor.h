// The instrument as the plug-in framework sees it: parameters, state, MIDI in, stereo out,
// and the loaders that replace the one sample it plays.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "engine/Parameters.h"
#include "engine/Sampler.h"
#include "effects/TavrinFX.h"

class TavrinProcessor : public juce::AudioProcessor,
                        public juce::VST3ClientExtensions
{
public:
    TavrinProcessor();
    ~TavrinProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The host's component handler, kept for the editor: some hosts also offer through it the run
    // loop that serves the plug-in's windows. Valid while the host's instance lives.
    void setIComponentHandler (Steinberg::FUnknown* handler) override { hostComponentHandler = handler; }
    Steinberg::FUnknown* hostComponentHandler = nullptr;

    // Loaders; message thread only.
    bool loadSample (const juce::File& file);
    bool loadSampleBytes (const juce::MemoryBlock& bytes, const juce::String& name);
    void loadDemo();
    void clearSample();
    void resetRange();

    // Per-block helpers of processBlock.
    SamplerParams readSamplerParams() const;
    FXParams readFXParams() const;
    void renderChunk (juce::AudioBuffer<float>& buffer, int start, int count, const FXParams& fxp);

    std::atomic<int> sampleSeq { 0 };
    juce::AudioProcessorValueTreeState apvts;
    juce::MidiKeyboardState keyboardState;
    Sampler sampler;
    TavrinFX fx;
    juce::AudioFormatManager formatManager;
    // The file the loaded sample came from (empty for dropped data and the demo); while no sample
    // is loaded, the path that the last restore named and could not load (empty when it named
    // none), kept unopened for the next save until a load, the demo or Remove replaces it.
    // Whether a sample is loaded is the sampler's published sample, never this path.
    juce::String samplePath;
    juce::String sampleName;
    double tempoBpm = 140.0;
    std::atomic<float> hostBpm { 0.0f };

private:
    // A parameter's raw value as the block reads it, by its row in the parameter table, made
    // usable (a number within its range's ends) by usableValue.
    template <int index>
    float value() const noexcept
    {
        static_assert (index >= 0 && index < numParameters);
        return usableValue (parameterRows[(size_t) index], rawValues[(size_t) index]->load (std::memory_order_relaxed));
    }
    template <int index> bool isOn() const noexcept { return value<index>() > 0.5f; }
    template <int index> int wholePart() const noexcept { return (int) value<index>(); }

    // Takes a loaded sample: resets the playback range, publishes it, names it and counts the
    // change. Does nothing and returns false for no sample, so a failed load changes nothing.
    bool adoptSample (std::shared_ptr<SampleData> sample, const juce::String& path, const juce::String& name);

    // Frees, on the message thread, the sample the audio thread has stopped playing, when no
    // new publish comes to free it.
    class RetiredSampleCollector : public juce::Timer
    {
    public:
        explicit RetiredSampleCollector (Sampler& s) : sampler (s) {}
        void timerCallback() override { sampler.freeRetiredSampleOnMessageThread(); }

    private:
        Sampler& sampler;
    };

    // The parameters' raw values, looked up once, in the table's order.
    std::array<std::atomic<float>*, numParameters> rawValues {};
    RetiredSampleCollector retiredSampleCollector { sampler };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinProcessor)
};
