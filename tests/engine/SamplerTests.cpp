// The sampler's behaviour: velocity and pitch mapping, poly and mono voice handling, rendering
// with region limits, fades and the envelope, the playback snapshot, and sample hand-over.
#include <gtest/gtest.h>
#include <cmath>
#include "EngineFixtures.h"


namespace
{
// A sampler at 48 kHz with a long mono DC sample taken up.
struct SamplerFixture : ::testing::Test
{
    Sampler s;

    void SetUp() override
    {
        s.sampleRate = 48000.0;
        s.publishFromMessageThread (fixtures::dc (480000, 48000.0));
        fixtures::render (s, 1);
    }

    int activeCount() const
    {
        int n = 0;
        for (auto& v : s.voices)
            n += v.active ? 1 : 0;
        return n;
    }
};
} // namespace

TEST (Velocity, MapsToGainThroughTheCurve)
{
    struct Case { float velocity; float gain; };
    const Case cases[] = {
        { 100.0f / 127.0f, 0.8306f }, { 0.5f, 0.4398f }, { 0.0f, 0.0f }, { -0.2f, 0.0f },
        { 123.0f / 127.0f, 1.1f }, { 1.0f, 1.1f }, { 3.0f, 1.1f },
    };
    for (auto c : cases)
        EXPECT_NEAR (Sampler::velocityToGain (c.velocity), c.gain, 1e-4) << "velocity " << c.velocity;
}

TEST (Pitch, RootFoldAutoTuneAndTuningGiveThePlaybackRatio)
{
    struct Case { double root; bool hasPitch, fold, autoTune; float fine, shift; int note; double semitones; };
    const Case cases[] = {
        { 71.3, true, true, true, 0, 0, 59, -0.3 },     // folded to 59.3
        { 71.3, true, false, true, 0, 0, 71, -0.3 },    // not folded
        { 59.6, true, true, true, 0, 0, 48, 0.4 },      // rounds to 60, folds to 47.6
        { 59.5, true, true, true, 0, 0, 48, 0.5 },      // halves round away from zero
        { 35.2, true, true, true, 0, 0, 59, -0.2 },     // folds up two octaves to 59.2
        { 69.0, false, true, true, 0, 0, 60, 0.0 },     // no pitch: root 60
        { 69.0, true, true, false, 0, 0, 60, 0.0 },     // auto tune off: root 60
        { 69.0, false, true, true, 100, 12, 72, 1.0 },  // fine +1 semitone, shift +12
        { 69.0, false, true, true, -50, -24, 36, -0.5 },
    };
    for (auto c : cases)
    {
        Sampler s;
        SampleData d;
        d.rootMidi = c.root;
        d.hasPitch = c.hasPitch;
        s.params.foldRoot = c.fold;
        s.params.autoTune = c.autoTune;
        s.params.fine = c.fine;
        s.params.rootShift = c.shift;
        EXPECT_NEAR (s.rateFor (c.note, d), std::exp2 (c.semitones / 12.0), 1e-12) << "root " << c.root << " note " << c.note;
    }
}

TEST_F (SamplerFixture, PolyStealsTheOldestVoice)
{
    s.params.adsrOn = true;
    for (int n = 0; n < 24; ++n)
        s.noteOn (40 + n, 0.8f);
    EXPECT_EQ (activeCount(), 24);

    s.noteOn (80, 0.8f);
    EXPECT_EQ (s.voices[0].note, 80);

    // Retriggering voice 1's note makes it the newest, so the next steal takes voice 2.
    s.noteOn (41, 0.8f);
    EXPECT_EQ (s.voices[1].note, 41);
    s.noteOn (81, 0.8f);
    EXPECT_EQ (s.voices[2].note, 81);
    EXPECT_EQ (s.voices[1].note, 41);
}

TEST_F (SamplerFixture, PolyRepeatedNoteRestartsOrLayersOverItsRelease)
{
    s.params.adsrOn = true;
    s.noteOn (60, 0.8f);
    fixtures::render (s, 1000);
    const auto firstSerial = s.voices[0].serial;

    s.noteOn (60, 0.5f);
    EXPECT_EQ (activeCount(), 1);
    EXPECT_GT (s.voices[0].serial, firstSerial);
    EXPECT_EQ (s.voices[0].pos, 0.0);
    EXPECT_EQ (s.voices[0].stage, VoiceStage::attack);

    s.noteOff (60);
    EXPECT_TRUE (s.voices[0].released);
    s.noteOn (60, 0.8f);
    EXPECT_EQ (activeCount(), 2);
    EXPECT_EQ (s.voices[0].stage, VoiceStage::release);
    EXPECT_EQ (s.voices[1].note, 60);
}

TEST_F (SamplerFixture, PolyNoteOffWithTheEnvelopeOffPlaysOn)
{
    s.noteOn (60, 0.8f);
    s.noteOff (60);
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_FALSE (s.voices[0].released);
}

TEST_F (SamplerFixture, PolyGlideSourceFollowsLegato)
{
    s.params.glideOn = true;
    s.noteOn (60, 0.8f);
    s.noteOff (60);
    s.voices[0].active = false;   // ended

    // Legato off: the voice glides from whatever it played last.
    s.noteOn (72, 0.8f);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 1.0);
    EXPECT_DOUBLE_EQ (s.voices[0].targetRate, 2.0);

    // Legato on: only a voice still holding a key glides (here a same-note retrigger).
    s.params.legato = true;
    s.noteOn (67, 0.8f);
    EXPECT_DOUBLE_EQ (s.voices[1].rate, s.voices[1].targetRate);
    s.voices[0].rate = 1.5;
    s.noteOn (72, 0.8f);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 1.5);
}

TEST_F (SamplerFixture, MonoReturnsToTheNewestHeldKey)
{
    s.params.mono = true;
    s.params.adsrOn = true;
    s.noteOn (60, 0.8f);
    const auto serial = s.voices[0].serial;
    s.noteOn (64, 0.8f);
    EXPECT_EQ (s.voices[0].note, 64);
    EXPECT_EQ (s.voices[0].serial, serial);      // overlap: no restart

    s.noteOff (64);
    EXPECT_EQ (s.voices[0].note, 60);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 1.0);    // no glide: jumps back
    EXPECT_EQ (s.voices[0].serial, serial);
    EXPECT_FALSE (s.voices[0].released);

    s.noteOff (60);
    EXPECT_TRUE (s.voices[0].released);
    EXPECT_TRUE (s.heldNotes.isEmpty());
}

TEST_F (SamplerFixture, MonoReleasingAnOlderKeyOnlyLeavesTheList)
{
    s.params.mono = true;
    s.params.adsrOn = true;
    s.noteOn (60, 0.8f);
    s.noteOn (64, 0.8f);
    s.noteOff (60);
    EXPECT_EQ (s.voices[0].note, 64);
    EXPECT_FALSE (s.voices[0].released);
    ASSERT_EQ (s.heldNotes.size(), 1);
    EXPECT_EQ (s.heldNotes[0], 64);

    s.noteOn (64, 0.8f);   // same key again while it sounds: overlap, list unchanged
    EXPECT_EQ (s.heldNotes.size(), 1);
}

TEST_F (SamplerFixture, MonoWithoutEnvelopePlaysOnAfterTheLastKey)
{
    s.params.mono = true;
    s.noteOn (60, 0.8f);
    s.noteOff (60);
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_FALSE (s.voices[0].released);
}

TEST_F (SamplerFixture, MonoNewKeyAfterReleaseRestartsAndGlidesFromTheLastRatio)
{
    s.params.mono = true;
    s.params.adsrOn = true;
    s.params.glideOn = true;
    s.params.glide = 0.1f;
    s.noteOn (60, 0.8f);
    s.noteOff (60);
    const auto serial = s.voices[0].serial;

    s.noteOn (72, 0.8f);
    EXPECT_GT (s.voices[0].serial, serial);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 1.0);

    // After the glide time the ratio has covered 99 % of the way.
    fixtures::render (s, 4800);
    EXPECT_NEAR (s.voices[0].rate, 1.0 + 0.99 * (2.0 - 1.0), 1e-3);
}

TEST_F (SamplerFixture, GlideTimeZeroOrGlideOffJumps)
{
    s.params.glideOn = true;
    s.params.glide = 0.0f;
    s.noteOn (60, 0.8f);
    s.voices[0].active = false;
    s.noteOn (72, 0.8f);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 1.0);
    fixtures::render (s, 1);
    EXPECT_DOUBLE_EQ (s.voices[0].rate, 2.0);

    s.params.glide = 1.0f;
    s.noteOn (60, 0.8f);
    s.voices[1].rate = 3.0;
    fixtures::render (s, 1);
    EXPECT_LT (s.voices[1].rate, 3.0);
    EXPECT_GT (s.voices[1].rate, 1.0);
    s.params.glideOn = false;   // switched off mid-glide: jumps on the next frame
    fixtures::render (s, 1);
    EXPECT_DOUBLE_EQ (s.voices[1].rate, 1.0);
}

TEST_F (SamplerFixture, PublishSilencesVoicesAndEmptiesHeldKeys)
{
    s.params.mono = true;
    s.noteOn (60, 0.8f);
    s.noteOn (64, 0.8f);
    s.publishFromMessageThread (fixtures::dc (1000, 48000.0));
    fixtures::render (s, 16);
    EXPECT_EQ (activeCount(), 0);
    EXPECT_TRUE (s.heldNotes.isEmpty());

    s.noteOn (62, 0.8f);
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_EQ (s.voices[0].serial, s.noteSerial);
}

TEST (Sampler, NoSampleStartsNothingAndRendersSilence)
{
    Sampler s;
    s.params.mono = true;
    s.noteOn (60, 1.0f);
    EXPECT_FALSE (s.voices[0].active);
    EXPECT_TRUE (s.heldNotes.isEmpty());
    auto out = fixtures::render (s, 64);
    for (float x : out.left)
        EXPECT_EQ (x, 0.0f);
}

TEST_F (SamplerFixture, AllNotesOffFadesOverTwelveMillisecondsWithoutRestartingAFade)
{
    s.noteOn (60, 0.8f);
    s.noteOn (64, 0.8f);
    fixtures::render (s, 100);
    s.allNotesOff();
    EXPECT_TRUE (s.voices[0].killed);
    fixtures::render (s, 288);   // 6 ms at 48 kHz
    EXPECT_NEAR (s.voices[0].level, 0.5f, 0.01f);

    const double t = s.voices[0].stageTime;
    s.noteOn (67, 0.8f);
    s.allNotesOff();
    EXPECT_DOUBLE_EQ (s.voices[0].stageTime, t);
    EXPECT_EQ (s.voices[2].stage, VoiceStage::killFade);

    fixtures::render (s, 285);
    EXPECT_TRUE (s.voices[0].active);
    fixtures::render (s, 5);
    EXPECT_FALSE (s.voices[0].active);
    EXPECT_FALSE (s.voices[1].active);
}

TEST (Envelope, CurveExponentsShapeEachStage)
{
    // Half-way through a stage: x = 0.5; curve 1 gives p = 4, curve -1 gives p = 0.25.
    struct Case { VoiceStage stage; float curve; double expected; };
    const Case cases[] = {
        { VoiceStage::attack, 0.0f, 0.5 }, { VoiceStage::attack, 1.0f, 0.0625 },
        { VoiceStage::attack, -1.0f, 0.840896 }, { VoiceStage::attack, 0.5f, 0.25 },
        { VoiceStage::decay, 0.0f, 0.5 * 0.75 + 0.25 }, { VoiceStage::decay, 1.0f, 0.0625 * 0.75 + 0.25 },
        { VoiceStage::decay, -1.0f, 0.840896 * 0.75 + 0.25 },
        { VoiceStage::release, 0.0f, 0.5 * 0.8 }, { VoiceStage::release, 1.0f, 0.0625 * 0.8 },
        { VoiceStage::release, -1.0f, 0.840896 * 0.8 },
    };
    for (auto c : cases)
    {
        Sampler s;
        s.params.adsrOn = true;
        s.params.attack = s.params.decay = s.params.release = 0.1f;
        s.params.sustain = 0.25f;
        s.params.curveA = s.params.curveD = s.params.curveR = c.curve;
        Sampler::Voice v;
        v.active = true;
        v.stage = c.stage;
        v.releaseLevel = 0.8f;
        EXPECT_NEAR (s.stepEnvelope (v, 0.05), c.expected, 1e-5) << "stage " << static_cast<int> (c.stage) << " curve " << c.curve;
    }
}

TEST (Envelope, StagesAdvanceAndEnd)
{
    Sampler s;
    s.params.adsrOn = true;
    s.params.attack = 0.015625f;
    s.params.decay = 0.03125f;
    s.params.sustain = 0.3f;
    s.params.release = 0.0625f;
    Sampler::Voice v;
    v.active = true;

    EXPECT_FLOAT_EQ (s.stepEnvelope (v, 0.015625), 1.0f);
    EXPECT_EQ (v.stage, VoiceStage::decay);
    EXPECT_FLOAT_EQ (s.stepEnvelope (v, 0.03125), 0.3f);
    EXPECT_EQ (v.stage, VoiceStage::sustain);
    s.params.sustain = 0.6f;   // a sustain change moves held notes
    EXPECT_FLOAT_EQ (s.stepEnvelope (v, 0.5), 0.6f);

    v.stage = VoiceStage::release;
    v.stageTime = 0.0;
    v.releaseLevel = 0.6f;
    s.stepEnvelope (v, 0.03125);
    EXPECT_TRUE (v.active);
    EXPECT_NEAR (v.level, 0.3f, 1e-6);
    s.stepEnvelope (v, 0.03125);
    EXPECT_FALSE (v.active);

    // The minimum lengths: an attack below 1 ms takes 1 ms, a release below 5 ms takes 5 ms.
    s.params.attack = 0.0f;
    Sampler::Voice a;
    a.active = true;
    EXPECT_NEAR (s.stepEnvelope (a, 0.0005), 0.5f, 1e-6);
}

TEST_F (SamplerFixture, EnvelopeSwitchesActOnSoundingVoices)
{
    s.params.adsrOn = true;
    s.noteOn (60, 0.8f);
    fixtures::render (s, 100);
    s.noteOff (60);
    fixtures::render (s, 10);
    s.params.adsrOn = false;     // off while releasing: back to level 1, plays on
    fixtures::render (s, 48000);
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_FLOAT_EQ (s.voices[0].level, 1.0f);

    s.params.adsrOn = false;
    s.noteOn (62, 0.8f);
    fixtures::render (s, 10);
    s.params.adsrOn = true;      // on while a note started without it sounds: drops to sustain
    s.params.sustain = 0.2f;
    fixtures::render (s, 1);
    EXPECT_FLOAT_EQ (s.voices[1].level, 0.2f);
}

TEST (Rendering, HostRateScalesTheStepAndKeepsThePitch)
{
    Sampler s;
    s.sampleRate = 48000.0;
    s.publishFromMessageThread (fixtures::sine (441.0, 1.0, 44100.0));
    s.noteOn (60, 0.8f);
    auto out = fixtures::render (s, 9600);
    EXPECT_NEAR (s.voices[0].pos, 9600 * 0.91875, 1e-6);
    EXPECT_NEAR (fixtures::frequencyOf (out.left.data() + 400, 9000, 48000.0), 441.0, 441.0 * 0.005);
    EXPECT_EQ (out.left, out.right);   // a mono sample sounds on both sides
}

TEST (Rendering, RegionLimitsAndMinimumFades)
{
    // 10 kHz source and host: 2 ms is 20 frames in, 4 ms is 40 frames out.
    struct Case { float start, end, fadeIn, fadeOut; int frames; int soundingFrames; };
    const Case cases[] = {
        { 0.0f, 0.005f, 0.0f, 0.0f, 1000, 63 },     // region at least 64 frames: 0..64
        { 0.0f, 1.0f, 0.0f, 0.0f, 1000, 997 },      // ends before len - 2
        { 1.0f, 1.005f, 0.0f, 0.0f, 1000, 0 },      // a start at the end: silent at once
        { 0.98f, 0.985f, 0.0f, 0.0f, 1000, 17 },    // within 64 frames of the end: shorter region
    };
    for (auto c : cases)
    {
        Sampler s;
        s.sampleRate = 10000.0;
        s.params.sampleStart = c.start;
        s.params.sampleEnd = c.end;
        s.publishFromMessageThread (fixtures::dc (c.frames, 10000.0, 1.0f));
        s.noteOn (60, 1.0f);
        auto out = fixtures::render (s, 2000);
        int sounding = 0;
        for (float x : out.left)
            sounding += x != 0.0f ? 1 : 0;
        EXPECT_EQ (sounding, c.soundingFrames) << "start " << c.start << " end " << c.end;
        EXPECT_FALSE (s.voices[0].active);
    }
}

TEST (Rendering, FadesShapeTheRegionEdges)
{
    Sampler s;
    s.sampleRate = 10000.0;
    s.publishFromMessageThread (fixtures::dc (1002, 10000.0, 1.0f));
    s.noteOn (60, 1.0f);
    const float g = s.voices[0].gain;
    auto out = fixtures::render (s, 1000);
    // Frame j reads position j + 1; the region ends at 1000.
    EXPECT_NEAR (out.left[9] / g, 10.0f / 20.0f, 1e-6);
    EXPECT_NEAR (out.left[19] / g, 1.0f, 1e-6);
    EXPECT_NEAR (out.left[979] / g, 20.0f / 40.0f, 1e-6);
    EXPECT_NEAR (out.left[998] / g, 1.0f / 40.0f, 1e-6);

    // A fade-in longer than the region never reaches full level.
    Sampler t;
    t.sampleRate = 10000.0;
    t.params.fadeIn = 500.0f;
    t.publishFromMessageThread (fixtures::dc (1002, 10000.0, 1.0f));
    t.noteOn (60, 1.0f);
    auto faded = fixtures::render (t, 1000);
    for (float x : faded.left)
        EXPECT_LT (x / t.voices[0].gain, 0.2f + 1e-6f);
}

TEST (Rendering, StereoSamplesKeepTheirSides)
{
    Sampler s;
    s.sampleRate = 48000.0;
    s.publishFromMessageThread (fixtures::makeSample (48000, 48000.0, 2, [] (int c, int) { return c == 0 ? 0.25f : -0.5f; }));
    s.noteOn (60, 1.0f);
    auto out = fixtures::render (s, 1000);
    EXPECT_NEAR (out.right[500] / out.left[500], -2.0f, 1e-5);
}

TEST_F (SamplerFixture, SnapshotFollowsTheNewestSoundingVoice)
{
    auto snap = [this] { return s.snapshotForMessageThread(); };

    fixtures::render (s, 16);
    EXPECT_EQ (snap().stage, VoiceStage::idle);
    EXPECT_EQ (snap().frac, 0.0f);
    EXPECT_EQ (snap().level, 0.0f);
    EXPECT_EQ (snap().playPos, -1.0f);

    s.noteOn (60, 0.8f);
    fixtures::render (s, 28800);    // 0.6 s in sustain, envelope off
    EXPECT_EQ (snap().stage, VoiceStage::sustain);
    EXPECT_NEAR (snap().frac, 0.5f, 1e-4);
    EXPECT_EQ (snap().level, 1.0f);
    EXPECT_NEAR (snap().playPos, 28800.0f / 480000.0f, 1e-6);

    // The newer voice releases, the older one is held: the snapshot follows the newer one.
    s.params.adsrOn = true;
    s.params.release = 0.1f;
    s.noteOn (64, 0.8f);
    fixtures::render (s, 48000);
    s.noteOff (64);
    fixtures::render (s, 480);
    EXPECT_EQ (snap().stage, VoiceStage::release);
    EXPECT_NEAR (snap().frac, 0.1f, 1e-3);
    fixtures::render (s, 48000);
    EXPECT_EQ (snap().stage, VoiceStage::sustain);    // back to the held one

    s.allNotesOff();
    fixtures::render (s, 288);
    EXPECT_EQ (snap().stage, VoiceStage::killFade);
    EXPECT_NEAR (snap().frac, 0.5f, 1e-3);
}

TEST_F (SamplerFixture, HeldNoteWithZeroSustainStaysFollowed)
{
    s.params.adsrOn = true;
    s.noteOn (60, 0.8f);
    fixtures::render (s, 48000);
    EXPECT_TRUE (s.voices[0].active);
    EXPECT_EQ (s.voices[0].stage, VoiceStage::sustain);
    EXPECT_EQ (s.voices[0].level, 0.0f);
    EXPECT_EQ (s.snapshotForMessageThread().stage, VoiceStage::sustain);
}

TEST (Sampler, PrepareResetKeepsTheHeldKeys)
{
    Sampler s;
    s.publishFromMessageThread (fixtures::dc (48000, 44100.0));
    s.params.mono = true;
    s.noteOn (60, 1.0f);
    s.noteOn (64, 1.0f);
    s.resetVoices();
    EXPECT_FALSE (s.voices[0].active);
    EXPECT_EQ (s.heldNotes.size(), 2);
}

TEST (HeldNotes, KeepsEachNoteOnceInFixedStorage)
{
    HeldNotes h;
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 128; ++n)
            h.append ((n * 37) % 128), h.remove ((n * 37 + 5) % 128);
    EXPECT_LE (h.size(), HeldNotes::capacity);

    h.clear();
    for (int n = 0; n < 200; ++n)
        h.append (n);   // numbers beyond MIDI's range push out the oldest
    EXPECT_EQ (h.size(), HeldNotes::capacity);
    EXPECT_EQ (h[0], 72);
    EXPECT_EQ (h.last(), 199);
}

TEST (SampleHandOver, ReplacedSamplesAreFreedOnlyByTheMessageThread)
{
    Sampler s;
    auto first = fixtures::dc (1000, 44100.0);
    std::weak_ptr<SampleData> watch = first;
    s.publishFromMessageThread (std::move (first));
    fixtures::render (s, 8);

    s.publishFromMessageThread (fixtures::dc (1000, 44100.0));
    fixtures::render (s, 8);            // the audio side stops playing the old sample...
    EXPECT_FALSE (watch.expired());     // ...but does not free it
    EXPECT_EQ (s.viewForTests().retired, watch.lock().get());

    EXPECT_TRUE (s.freeRetiredSampleOnMessageThread());
    EXPECT_TRUE (watch.expired());
    EXPECT_FALSE (s.freeRetiredSampleOnMessageThread());

    // A publish of no sample hands the playing one back the same way.
    const auto* playing = s.viewForTests().current;
    s.publishFromMessageThread (nullptr);
    fixtures::render (s, 8);
    EXPECT_EQ (s.viewForTests().retired, playing);
    EXPECT_EQ (s.viewForTests().current, nullptr);
}

// The message thread's timer may not run for a long time (a busy host, a modal loop): every
// publish is still picked up by the next render, and the sample it replaces is freed by the
// publish after it, never on the audio side.
TEST (SampleHandOver, EveryPublishIsPickedUpHoweverLongTheTimerWaits)
{
    Sampler s;
    std::vector<std::weak_ptr<SampleData>> watches;
    for (int i = 0; i < 40; ++i)
    {
        auto d = fixtures::dc (100, 44100.0);
        watches.push_back (d);
        const auto* published = d.get();
        s.publishFromMessageThread (std::move (d));
        if (i >= 2)
        {
            EXPECT_TRUE (watches[(size_t) i - 2].expired()) << i;
        }

        fixtures::render (s, 4);
        EXPECT_EQ (s.viewForTests().current, published) << i;
        if (i >= 1)
        {
            EXPECT_FALSE (watches[(size_t) i - 1].expired()) << i;
            EXPECT_EQ (s.viewForTests().retired, watches[(size_t) i - 1].lock().get()) << i;
        }
    }
}
