// The 24-voice sampler: note handling, voice rendering and the playback snapshot.
#pragma once

#include <memory>
#include <juce_core/juce_core.h>
#include "engine/EngineRecords.h"

// Live values of the newest sounding voice, for the editor.
struct PlaybackSnapshot
{
    int stage = -1;
    float frac = 0.0f;
    float level = 0.0f;
    float playPos = -1.0f;
};

class Sampler
{
public:
    double sampleRate = 44100.0;
    SamplerParams params;
    juce::SpinLock sampleLock;
    std::shared_ptr<SampleData const> pendingSample;
    std::shared_ptr<SampleData const> currentSample;
    juce::SpinLock snapLock;
    PlaybackSnapshot snapshot;
};
