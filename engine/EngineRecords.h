// Plain records of the engine: one loaded sample and the per-block copy of the sampler's
// parameters. The effects' record lives with the effects (effects/TavrinFX.h).
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// One decoded, analysed sample; immutable once published, shared by reference-counted pointer.
struct SampleData
{
    juce::AudioBuffer<float> buffer;   // one or two channels of trimmed audio
    double sampleRate = 44100.0;       // the source's own rate; never resampled
    int viewStart = 0;                 // first sound
    int viewEnd = 0;                   // end of the audible tail
    int removedSamples = 0;            // frames cut away by trimming
    bool hasPitch = false;
    double rootMidi = 60.0;            // fractional MIDI note, 60 when none was found
    float confidence = 0.0f;
    juce::String name;
};

// The sampler's parameters for one block; defaults equal the parameter defaults.
struct SamplerParams
{
    float attack = 0.002f;
    float decay = 0.35f;
    float sustain = 0.0f;
    float release = 0.22f;
    float curveA = 0.0f;
    float curveD = 0.0f;
    float curveR = 0.0f;
    bool adsrOn = false;
    bool mono = false;
    bool legato = false;
    bool glideOn = false;
    float glide = 0.09f;
    float fine = 0.0f;
    float rootShift = 0.0f;
    float sampleStart = 0.0f;
    float sampleEnd = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    bool foldRoot = true;
    bool autoTune = true;
};
