// The 24-voice sampler: note handling, voice rendering with the shaped envelope, the playback
// snapshot for the editor, and the hand-over of samples between the message and audio threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <juce_core/juce_core.h>
#include "engine/EngineRecords.h"

// A voice's envelope stage. The numbers are the ones the page is sent; idle is for the snapshot
// alone, when no voice sounds.
enum class VoiceStage
{
    idle = -1,
    attack,
    decay,
    sustain,
    release,
    killFade
};

// Live values of the newest sounding voice, for the editor.
struct PlaybackSnapshot
{
    VoiceStage stage = VoiceStage::idle;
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
        VoiceStage stage = VoiceStage::attack;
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

    // Message thread: hands a new sample (or none) to the audio thread. The only way a sample
    // reaches the voices: the loaders, the tests and the benchmarks all publish through here.
    void publishFromMessageThread (std::shared_ptr<SampleData const> sample);
    // Message thread: the sample last published, alive for as long as the caller keeps it.
    std::shared_ptr<SampleData const> publishedSampleForMessageThread() const;
    // Message thread: the live values of the newest sounding voice as the last render left them.
    PlaybackSnapshot snapshotForMessageThread() const;
    // Message thread: frees the sample the audio thread last stopped playing, if it is still
    // waiting (the next publish would free it otherwise); true when there was one.
    bool freeRetiredSampleOnMessageThread();

    // The shared state as tests see it, read without the locks: only while no block renders.
    struct View
    {
        const SampleData* pending;   // last published
        const SampleData* current;   // what the voices play
        const SampleData* retired;   // stopped playing, waiting for the message thread to free it
    };
    View viewForTests() const noexcept { return { pendingSample.get(), currentSample.get(), retiredSample.get() }; }

    static float velocityToGain (float velocity);

    double sampleRate = 44100.0;
    std::array<Voice, numVoices> voices {};
    HeldNotes heldNotes;
    SamplerParams params;
    std::uint64_t noteSerial = 0;

private:
    // Shared with the message thread, each lock held only for a copy or an exchange of handles.
    // The sample the audio thread stops playing waits in retiredSample until the message thread
    // frees it: a sample's memory is never released inside the audio callback.
    juce::SpinLock sampleLock;
    std::shared_ptr<SampleData const> pendingSample;
    std::shared_ptr<SampleData const> retiredSample;
    std::shared_ptr<SampleData const> currentSample;   // audio thread only
    juce::SpinLock snapLock;
    PlaybackSnapshot snapshot;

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
    void pickUpSampleOnAudioThread();
    void trigger (Voice& voice, int note, float velocity, double ratio, double startRate);
    static void releaseVoice (Voice& voice);
    void writeSnapshotOnAudioThread (const SampleData* sample);
};
