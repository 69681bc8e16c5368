// The 24-voice sampler: note handling, voice rendering with the shaped envelope, the playback
// snapshot for the editor, and the hand-over of replaced samples back to the message thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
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

// Mono mode's stack of held keys, oldest first, each note at most once. The storage is fixed so
// that the audio thread never allocates: 128 entries hold every MIDI note number.
class HeldNotes
{
public:
    static constexpr int capacity = 128;

    bool isEmpty() const noexcept { return count == 0; }
    int size() const noexcept { return count; }
    int operator[] (int index) const noexcept { return notes[(size_t) index]; }
    int last() const noexcept { return notes[(size_t) count - 1]; }
    void clear() noexcept { count = 0; }
    void remove (int note) noexcept;
    // Appends as the newest entry. When full (only possible with numbers outside 0..127) the
    // oldest entry makes room.
    void append (int note) noexcept;

private:
    std::array<int, capacity> notes {};
    int count = 0;
};

// Samples the audio thread has stopped playing, parked until the message thread frees them, so
// that a sample's memory is never released inside the audio callback. One producer (the audio
// thread) and one consumer (the message thread); each slot changes hands through its flag.
class RetiredSamples
{
public:
    static constexpr int capacity = 16;

    // Audio thread. Never allocates or frees.
    bool hasFreeSlot() const noexcept;
    bool park (std::shared_ptr<SampleData const>& sample) noexcept;

    // Message thread: drops every parked handle; returns how many were dropped.
    int release();
    int parked() const noexcept;

private:
    struct Slot
    {
        std::shared_ptr<SampleData const> sample;
        std::atomic<bool> full { false };
    };
    std::array<Slot, capacity> slots;
};

class Sampler
{
public:
    static constexpr int numVoices = 24;

    struct Voice
    {
        bool active = false;
        bool released = false;
        bool killed = false;
        bool hasPlayed = false;
        int note = -1;
        float velocity = 0.8f;
        float gain = 0.83f;
        double pos = 0.0;
        double rate = 1.0;
        double targetRate = 1.0;
        int stage = 0;          // 0 attack, 1 decay, 2 sustain, 3 release, 4 kill fade
        double stageTime = 0.0;
        float level = 0.0f;
        float releaseLevel = 1.0f;
        std::uint64_t serial = 0;
    };

    // Audio thread.
    void noteOn (int note, float velocity);
    void noteOff (int note);
    void allNotesOff();
    int pickVoice() const;
    double rateFor (int note, const SampleData& sample) const;
    void render (float* left, float* right, int numSamples);
    float stepEnvelope (Voice& voice, double dt);

    // Puts every voice back to its start state; prepareToPlay calls it while no block runs.
    void resetVoices();

    // Message thread: hands a new sample (or none) to the audio thread, and frees the samples
    // the audio thread has given back.
    void publish (std::shared_ptr<SampleData const> sample);
    int releaseRetiredSamples() { return retired.release(); }

    static float velocityToGain (float velocity);

    double sampleRate = 44100.0;
    std::array<Voice, numVoices> voices {};
    HeldNotes heldNotes;
    SamplerParams params;
    std::uint64_t noteSerial = 0;
    juce::SpinLock sampleLock;
    std::shared_ptr<SampleData const> pendingSample;
    std::shared_ptr<SampleData const> currentSample;
    juce::SpinLock snapLock;
    PlaybackSnapshot snapshot;
    RetiredSamples retired;

private:
    // The envelope's per-block constants: stage lengths and curve exponents.
    struct EnvelopeShape
    {
        double attack, decay, release;
        double perAttack, perDecay, perRelease;
        double pA, pD, pR;
        float sustain;
        bool on;
    };

    EnvelopeShape envelopeShape() const;
    static int envelopeLevels (Voice& voice, int count, double dt, const EnvelopeShape& env, float* levels);
    void pickUpSample();
    void trigger (Voice& voice, int note, float velocity, double ratio, double startRate);
    static void releaseVoice (Voice& voice);
    void writeSnapshot (const SampleData* sample);
};
