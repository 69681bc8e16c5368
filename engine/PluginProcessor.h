// The instrument as the plug-in framework sees it: parameters, state, MIDI in, stereo out,
// and the loaders that replace the one sample it plays.
#pragma once

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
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
    juce::String samplePath;
    juce::String sampleName;
    double tempoBpm = 140.0;
    std::atomic<float> hostBpm { 0.0f };

private:
    // Raw values of the parameters, looked up once; the order is the layout's.
    enum ParamIndex
    {
        pAttack, pDecay, pSustain, pRelease, pCurveA, pCurveD, pCurveR, pAdsrOn, pMono, pLegato,
        pGlideOn, pGlide, pFine, pRootShift, pAutoTrim, pSampleStart, pSampleEnd, pFadeIn, pFadeOut,
        pVolume, pRevOn, pRevRoom, pRevAmt, pDlyOn, pDlySync, pDlyDiv, pDlyMs, pDlyPing, pDlyFb,
        pDlyAmt, pDlySpread, pSatOn, pSatDrive, pSatMatch, pSatMode, pFxOrder, pRevLo, pRevHi,
        pFltOn, pFltHp, pFltLp, pFltHpS, pFltLpS, pFltMF, pFltMG, pFltMQ, pAutoTune, pFoldRoot,
        pStdNames, numParams
    };

    float raw (ParamIndex index) const noexcept { return rawValues[(size_t) index]->load (std::memory_order_relaxed); }
    bool isOn (ParamIndex index) const noexcept { return raw (index) > 0.5f; }
    int wholePart (ParamIndex index) const noexcept { return (int) raw (index); }

    // Takes a loaded sample: resets the playback range, publishes it, names it and counts the
    // change. Does nothing and returns false for no sample, so a failed load changes nothing.
    bool adoptSample (std::shared_ptr<SampleData> sample, const juce::String& path, const juce::String& name);

    // Frees, on the message thread, the samples the audio thread has stopped playing.
    class RetiredSampleCollector : public juce::Timer
    {
    public:
        explicit RetiredSampleCollector (Sampler& s) : sampler (s) {}
        void timerCallback() override { sampler.releaseRetiredSamples(); }

    private:
        Sampler& sampler;
    };

    std::array<std::atomic<float>*, numParams> rawValues {};
    RetiredSampleCollector retiredSampleCollector { sampler };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinProcessor)
};
