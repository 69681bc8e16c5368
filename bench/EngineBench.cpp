// Engine benchmarks: nanoseconds per voice-sample in each envelope stage, 24 voices as a share of
// one core in real time, and whole processBlock calls with every effect on at its heaviest.
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>
#include "engine/PluginProcessor.h"

namespace
{
// The rate of the sampler and the processor, and the rate used to turn rendered blocks into
// seconds of audio; the test sample itself is at 44.1 kHz.
constexpr double hostRate = 48000.0;
constexpr int voiceCount = Sampler::numVoices;

// Fixed seed 1, values in [-1, 1); 30 s at 44.1 kHz is 1,323,000 frames per channel.
std::shared_ptr<SampleData> noiseSample (double seconds, double rate)
{
    auto s = std::make_shared<SampleData>();
    const int frames = (int) (seconds * rate);
    s->buffer.setSize (2, frames);
    juce::Random rng (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            s->buffer.setSample (c, i, rng.nextFloat() * 2.0f - 1.0f);
    s->sampleRate = rate;
    return s;
}

// Share of one core in real time, in percent, for blocks of the given length. The counters are
// inverted rates, which the report prints with an "s" suffix: the numbers are in their names' units.
benchmark::Counter coreShare (benchmark::State& state, int blockSize)
{
    // With kIsRate the value is divided by the measured time, and kInvert flips it, giving time ×
    // 100 / audioSeconds. For example, 0.1 s spent rendering 10 s of audio reports 1.
    const double audioSeconds = (double) state.iterations() * blockSize / hostRate;
    return benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

benchmark::Counter nsPerVoiceSample (benchmark::State& state, int blockSize)
{
    // Inverted, this gives seconds divided by voice-samples × 1e-9. For example, 1 s for 1000
    // blocks of 512 with 24 voices is 12,288,000 voice-samples, about 81 ns each.
    return benchmark::Counter ((double) state.iterations() * blockSize * voiceCount * 1e-9,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The order matters: stageArgs walks from attackCurveGlide to killFade, and wind marks voices
// released for every stage from releaseCurve on.
enum Stage { attackCurveGlide, attackCurve, attackLinear, decayCurve, sustainStage, sustainEnvelopeOff, releaseCurve, killFade };

// A sampler with all 24 voices held in one stage; positions and stage times are wound back
// outside the measured renders so that no voice ever ends.
struct HeldVoices
{
    Sampler sampler;
    // The processor keeps this pointer, and the same data is published once in the constructor.
    std::shared_ptr<SampleData> sample = noiseSample (30.0, 44100.0);
    Stage stage;

    explicit HeldVoices (Stage s) : stage (s)
    {
        sampler.sampleRate = hostRate;
        sampler.publishFromMessageThread (sample);
        auto& p = sampler.params;
        // Only sustainEnvelopeOff turns the envelope off. curveA is 0 for every stage except the
        // two curved attack ones.
        p.adsrOn = s != sustainEnvelopeOff;
        p.attack = 2.0f;
        p.decay = 4.0f;
        p.release = 6.0f;
        p.sustain = 0.5f;
        p.curveA = s == attackCurveGlide || s == attackCurve ? 0.7f : 0.0f;
        p.curveD = 0.6f;
        p.curveR = -0.4f;
        p.glideOn = s == attackCurveGlide;
        p.glide = 1.5f;
        // Notes 40 to 40 + voiceCount − 1, that is 40 to 63 for 24 voices.
        for (int n = 0; n < voiceCount; ++n)
            sampler.noteOn (40 + n, 0.8f);
        // Overwrites whatever state noteOn left, so each voice starts in the chosen stage.
        wind();
    }

    void wind()
    {
        for (auto& v : sampler.voices)
        {
            v.pos = 1000.0;
            v.active = true;
            v.stageTime = 0.0;
            v.releaseLevel = 0.9f;
            v.killed = stage == killFade;
            // True for releaseCurve and killFade, the two last stages of the enum.
            v.released = stage >= releaseCurve;
            switch (stage)
            {
                // Each voice starts at half its targetRate, so the glide is still moving while it
                // is measured.
                case attackCurveGlide:   v.stage = VoiceStage::attack; v.rate = v.targetRate * 0.5; break;
                case attackCurve:
                case attackLinear:       v.stage = VoiceStage::attack; break;
                case decayCurve:         v.stage = VoiceStage::decay; break;
                case releaseCurve:       v.stage = VoiceStage::release; break;
                case killFade:           v.stage = VoiceStage::killFade; break;
                case sustainStage:
                case sustainEnvelopeOff: v.stage = VoiceStage::sustain; break;
            }
        }
    }

    // Only voice 0 is checked, because wind sets every voice the same way. The stage-time limit of
    // 1.0 is below the attack, decay and release settings of 2, 4 and 6.
    bool needsWinding() const
    {
        const auto& v = sampler.voices[0];
        const double limit = stage == killFade ? 0.008 : 1.0;
        return v.stageTime > limit || v.pos > 400000.0 || ! v.active;
    }
};

void voiceStage (benchmark::State& state)
{
    const int blockSize = (int) state.range (1);
    HeldVoices held ((Stage) state.range (0));
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    // Held for the whole benchmark, so the timed renders run with denormals flushed.
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        held.sampler.render (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        // The check runs after every block, but the rewind itself is kept out of the timing.
        if (held.needsWinding())
        {
            state.PauseTiming();
            held.wind();
            state.ResumeTiming();
        }
    }
    state.counters["ns_per_voice_sample"] = nsPerVoiceSample (state, blockSize);
    state.counters["core_percent"] = coreShare (state, blockSize);
}

// 8 stages × 2 block sizes = 16 runs.
void stageArgs (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "stage", "block" });
    for (int s = attackCurveGlide; s <= killFade; ++s)
        b->Args ({ s, 32 })->Args ({ s, 512 });
}

// The whole processor: 24 voices with the envelope and glide, every effect on at its heaviest.
void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    TavrinProcessor p;
    p.prepareToPlay (hostRate, blockSize);

    // Parameters take normalised values, so each plain value is converted through the parameter's
    // own range before it is set.
    auto set = [&p] (const char* id, float value) {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };
    for (auto* id : { "adsrOn", "glideOn", "dlyOn", "dlyPing", "revOn", "satOn", "fltOn" })
        set (id, 1.0f);
    set ("attack", 2.0f);
    set ("curveA", 0.7f);
    set ("glide", 1.5f);
    set ("sustain", 0.7f);
    set ("dlySync", 0.0f);
    set ("dlyMs", 2000.0f);
    set ("dlyFb", 0.9f);
    set ("revRoom", 1.0f);
    set ("revAmt", 1.0f);
    set ("satDrive", 1.0f);
    set ("satMode", 1.0f);
    set ("fltHpS", 2.0f);
    set ("fltLpS", 2.0f);
    set ("fltHp", 200.0f);
    set ("fltLp", 5000.0f);
    set ("fltMG", 9.0f);

    p.sampler.publishFromMessageThread (noiseSample (30.0, 44100.0));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Reserves room for the events of one strike before the loop starts.
    midi.ensureSize (1024);

    // Notes are 36 + (n + offset) mod 60, within 36 to 95. Round 1, for example, strikes 37 to 60,
    // so each round moves the chord up by one.
    auto strikeAll = [&midi] (int offset) {
        for (int n = 0; n < voiceCount; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (n + offset) % 60, (juce::uint8) 100), 0);
    };
    // The first strike and its block run before timing, so voices are already sounding from the
    // first timed block.
    strikeAll (0);
    p.processBlock (buffer, midi);
    midi.clear();

    // Blocks per second of audio, with integer division: 1500 at 32 frames, 375 at 128, and 93 at
    // 512 (from 93.75).
    const int restrikeEvery = (int) (hostRate * 1.0) / blockSize;
    int count = 0, round = 0;
    for (auto _ : state)
    {
        if (++count == restrikeEvery)
        {
            count = 0;
            strikeAll (++round);
        }
        p.processBlock (buffer, midi);
        midi.clear();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["core_percent"] = coreShare (state, blockSize);
    // Per output sample of the whole processor, not per voice.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize * 1e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (voiceStage)->Apply (stageArgs);
// Each block size measures one processor set up afresh.
BENCHMARK (processBlock)->ArgName ("block")->Arg (32)->Arg (128)->Arg (512);
