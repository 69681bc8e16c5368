// The processor as a host sees it: name, buses, MIDI, tail, programs and the parameter table;
// block processing with sample-accurate events, tempo, output level and sanitising; saved state.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "EngineFixtures.h"
#include "ParameterTable.h"
#include "SampleFixtures.h"
#include <sys/stat.h>

using fixtures::rawParam;
using fixtures::setParam;

namespace
{
// A prepared processor at 48 kHz with a long DC sample published.
struct ProcessorFixture : ::testing::Test
{
    // gtest builds a new fixture for each test, so voices and parameter values never carry over
    // from one test to the next.
    TavrinProcessor p;
    // Two channels to match the only output layout the processor accepts; block() changes only its
    // length.
    juce::AudioBuffer<float> buffer { 2, 512 };
    // A test adds its events here before calling block(), which empties it afterwards.
    juce::MidiBuffer midi;

    void SetUp() override
    {
        p.prepareToPlay (48000.0, 512);
        // A constant value in every frame means a sounding voice gives non-zero output from its
        // very first frame, which the position tests read through firstSoundingFrame.
        p.sampler.publishFromMessageThread (fixtures::dc (480000, 48000.0, 0.5f, 2));
    }

    void block (int n = 512)
    {
        // avoidReallocating keeps the memory of the 512-frame buffer when a test asks for a
        // shorter block, and a length of 0 is allowed for the empty-block test.
        buffer.setSize (2, n, false, false, true);
        p.processBlock (buffer, midi);
        // Cleared after processing, so events added for one block are never applied again in the
        // next.
        midi.clear();
    }

    // Scans channel 0 only and returns the index of the first non-zero sample, or -1 when the
    // block is all zeros or has no frames.
    int firstSoundingFrame() const
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (0, i) != 0.0f)
                return i;
        return -1;
    }
};

// A host whose position carries only a tempo, or no tempo when bpm is empty; tests change bpm
// between blocks to play a host whose tempo changes.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<double> bpm;
    // A fresh PositionInfo on each call, so the tempo is the only field ever set.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};
} // namespace

TEST (Processor, AnswersTheHostsQuestions)
{
    TavrinProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("Tavrin Sampler"));
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Only one program exists, so asking for program 3 leaves the current program at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Every index gets an empty name, even -1 and 99, which lie outside the single program.
    for (int i : { -1, 0, 1, 99 })
        EXPECT_TRUE (p.getProgramName (i).isEmpty());
    // No sample has been loaded yet; the State tests show this count at 1 after one successful
    // load.
    EXPECT_EQ (p.sampleSeq.load(), 0);
    // No input channels and one stereo output bus named Output.
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
}

TEST (Processor, AcceptsOnlyAStereoOutput)
{
    using Set = juce::AudioChannelSet;
    // A bus set of disabled means that bus is left out of the layout altogether.
    struct Case { Set in, out; bool ok; };
    const Case cases[] = {
        { Set::disabled(), Set::stereo(), true }, { Set::mono(), Set::stereo(), true },
        { Set::create5point1(), Set::stereo(), true }, { Set::disabled(), Set::mono(), false },
        { Set::disabled(), Set::create5point1(), false }, { Set::stereo(), Set::disabled(), false },
    };
    TavrinProcessor p;
    // The input bus may be mono, 5.1 or absent as long as the output is stereo; a mono, 5.1 or
    // missing output is refused.
    for (auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.in != Set::disabled())
            layout.inputBuses.add (c.in);
        if (c.out != Set::disabled())
            layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.out.getDescription();
    }
}

TEST (Processor, ParameterTableAsTheHostSeesIt)
{
    TavrinProcessor p;
    const auto& params = p.getParameters();
    // Exactly 49, one per paramTable row, and the loop below indexes both by the same position.
    ASSERT_EQ (params.size(), 49);
    for (int i = 0; i < 49; ++i)
    {
        const auto& row = paramTable[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (param->getParameterID(), juce::String (row.id));
        EXPECT_EQ (param->getVersionHint(), 1);
        // A 100-character limit, so the full name is what gets compared.
        EXPECT_EQ (param->getName (100), juce::String (row.name));
        EXPECT_TRUE (param->getLabel().isEmpty());
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        // With symmetricSkew false, the 0-to-1 value is the range proportion raised to the power
        // skew.
        EXPECT_FALSE (range.symmetricSkew);
        // The skewed ranges give the defaults back to within float rounding.
        const float tolerance = 1e-6f * std::max (1.0f, std::abs (row.def));
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), row.def, tolerance);
        EXPECT_NEAR (rawParam (p, row.id), row.def, tolerance);
        // The type letter picks the JUCE class the parameter must be.
        switch (row.type)
        {
            case 'f': EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr); break;
            case 'b': EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case 'c': EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr); break;
            default:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr); break;
        }
    }

    // The delay time is resolved from the choice index: index 1, the default, is 1/8, and index 3
    // is 1/4.
    auto* div = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("dlyDiv"));
    EXPECT_EQ (div->choices.joinIntoString (" "),
               juce::String ("1/16 1/8 1/8. 1/4 1/8T 1/4T 1/32 1/32T 1/16T 1/16. 1/4. 1/2T 1/2 1/2. 1/1 1/1T 1/1."));
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("satMode"));
    EXPECT_EQ (mode->choices.joinIntoString (" "), juce::String ("Soft Tube Hard Fold Bits Rate"));

    // The skewed default worked out: (0.002 - 0.001) / (2 - 0.001) is about 0.0005, and that to
    // the power 0.3 is about 0.102.
    EXPECT_NEAR (p.apvts.getParameter ("attack")->getDefaultValue(), std::pow ((0.002 - 0.001) / 1.999, 0.3), 1e-6);
    // A value beyond the range is held at the nearer end: 5 gives dlyFb's 0.9, and 0 gives fltMQ's
    // 0.3.
    setParam (p, "dlyFb", 5.0f);
    EXPECT_FLOAT_EQ (rawParam (p, "dlyFb"), 0.9f);
    setParam (p, "fltMQ", 0.0f);
    EXPECT_FLOAT_EQ (rawParam (p, "fltMQ"), 0.3f);
}

TEST (Processor, DelayDivisionsAndTimeResolvePerBlock)
{
    TavrinProcessor p;
    FixedPlayHead head;
    // head.bpm starts empty, so until the block at 120 BPM below the delay is synced to 140 BPM.
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    EXPECT_NEAR (p.readFXParams().delayTime, 0.2142857f, 1e-6);   // 140 BPM, 1/8

    // beats is the division's length in quarter notes; the expected time is 60 / 140 seconds per
    // beat times it.
    struct Case { float rawDiv; double beats; };
    // The raw values are stored straight into the atomic, past the parameter's range: 16.7
    // resolves to the last division, 1/1. at 6 beats, and -3 to the first, 1/16 at 0.25 beats; 2
    // is 1/8., so 0.4286 × 0.75 ≈ 0.321 s.
    const Case cases[] = { { 2, 0.75 }, { 6, 0.125 }, { 16.7f, 6.0 }, { -3, 0.25 }, { 4, 1.0 / 3.0 }, { 15, 8.0 / 3.0 } };
    for (auto c : cases)
    {
        p.apvts.getRawParameterValue ("dlyDiv")->store (c.rawDiv);
        EXPECT_NEAR (p.readFXParams().delayTime, 60.0 / 140.0 * c.beats, 1e-6) << c.rawDiv;
    }

    head.bpm = 120.0;
    // This block takes the host's 120 BPM; 1/4 at 120 BPM is one beat, 0.5 s.
    p.processBlock (buffer, midi);
    p.apvts.getRawParameterValue ("dlyDiv")->store (3);
    EXPECT_NEAR (p.readFXParams().delayTime, 0.5, 1e-6);

    // With sync off the time comes from dlyMs, set in milliseconds and read back in seconds.
    setParam (p, "dlySync", 0.0f);
    setParam (p, "dlyMs", 730.0f);
    EXPECT_NEAR (p.readFXParams().delayTime, 0.73, 1e-5);
}

TEST (Processor, HostTempoIsAcceptedOnlyInsideItsRange)
{
    TavrinProcessor p;
    FixedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;

    // reported is what the host sends, empty for no tempo; tempo is what the processor then uses,
    // and host what it records as the host's tempo.
    struct Step { juce::Optional<double> reported; double tempo; float host; };
    // A missing or rejected tempo keeps the last accepted one, 140 and 0 before any arrives; 20
    // and 400 themselves are rejected while 20.01 and 399.9 are taken, and 0 is rejected too.
    const Step steps[] = {
        { {}, 140.0, 0.0f }, { 120.0, 120.0, 120.0f }, { {}, 120.0, 120.0f }, { 400.0, 120.0, 120.0f },
        { 399.9, 399.9, 399.9f }, { 20.0, 399.9, 399.9f }, { 20.01, 20.01, 20.01f }, { 0.0, 20.01, 20.01f },
    };
    for (auto& s : steps)
    {
        head.bpm = s.reported;
        p.processBlock (buffer, midi);
        EXPECT_DOUBLE_EQ (p.tempoBpm, s.tempo);
        EXPECT_FLOAT_EQ (p.hostBpm.load(), s.host);
    }
}

TEST (Processor, SamplerParamsFollowTheirRawValues)
{
    TavrinProcessor p;
    setParam (p, "sampleStart", 0.999f);
    setParam (p, "sampleEnd", 0.5f);
    // An end set below the start is read as the start plus 0.005: 0.999 + 0.005 = 1.004, even past
    // 1.
    EXPECT_NEAR (p.readSamplerParams().sampleEnd, 1.004f, 1e-6);

    // A switch reads as on only above 0.5: 0.5 is off, 0.51 is on.
    p.apvts.getRawParameterValue ("mono")->store (0.5f);
    EXPECT_FALSE (p.readSamplerParams().mono);
    p.apvts.getRawParameterValue ("mono")->store (0.51f);
    EXPECT_TRUE (p.readSamplerParams().mono);

    // A fresh processor's readers must agree with the default-constructed records, field for
    // field.
    const SamplerParams fresh = TavrinProcessor().readSamplerParams();
    const SamplerParams defaults;
    EXPECT_NEAR (fresh.attack, defaults.attack, 1e-7);
    EXPECT_NEAR (fresh.glide, defaults.glide, 1e-7);
    EXPECT_EQ (fresh.foldRoot, defaults.foldRoot);
    EXPECT_EQ (fresh.autoTune, defaults.autoTune);
    EXPECT_EQ (fresh.sampleEnd, defaults.sampleEnd);
    const FXParams fx = TavrinProcessor().readFXParams(), fxDefaults;
    EXPECT_EQ (fx.fxOrder, fxDefaults.fxOrder);
    EXPECT_NEAR (fx.filterParams.fltMQ, fxDefaults.filterParams.fltMQ, 1e-6);
    EXPECT_EQ (fx.filterParams.fltHpS, fxDefaults.filterParams.fltHpS);
    EXPECT_EQ (fx.satMatch, fxDefaults.satMatch);
    EXPECT_NEAR (fx.delayTime, 0.2142857f, 1e-6);   // synced at 140 BPM until a host tempo arrives
}

// Until the first block the records hold the parameter defaults, so a voice started before any
// block reads them: each field against the default of the parameter it is read from.
TEST (Processor, RecordsStartAtTheParameterDefaults)
{
    // Default-constructed records, with no processor involved at all.
    const SamplerParams s;
    const FXParams f;
    const auto& t = f.filterParams;
    // Each record field is paired with the id of the parameter it is read from; bools and enums go
    // through int to float to meet the table's def, and delayTime, held in seconds, is scaled to
    // dlyMs's milliseconds: 0.25 s × 1000 = 250.
    const std::pair<const char*, float> fields[] = {
        { "attack", s.attack }, { "decay", s.decay }, { "sustain", s.sustain }, { "release", s.release },
        { "curveA", s.curveA }, { "curveD", s.curveD }, { "curveR", s.curveR }, { "adsrOn", (float) s.adsrOn },
        { "mono", (float) s.mono }, { "legato", (float) s.legato }, { "glideOn", (float) s.glideOn },
        { "glide", s.glide }, { "fine", s.fine }, { "rootShift", s.rootShift }, { "sampleStart", s.sampleStart },
        { "sampleEnd", s.sampleEnd }, { "fadeIn", s.fadeIn }, { "fadeOut", s.fadeOut },
        { "foldRoot", (float) s.foldRoot }, { "autoTune", (float) s.autoTune },
        { "dlyOn", (float) f.dlyOn }, { "dlyPing", (float) f.dlyPing }, { "dlyMs", f.delayTime * 1000.0f },
        { "dlyFb", f.dlyFb }, { "dlyAmt", f.dlyAmt }, { "dlySpread", f.dlySpread }, { "revOn", (float) f.revOn },
        { "revRoom", f.revRoom }, { "revAmt", f.revAmt }, { "satOn", (float) f.satOn }, { "satDrive", f.satDrive },
        { "satMatch", (float) f.satMatch }, { "satMode", (float) static_cast<int> (f.satMode) }, { "revLo", f.revLo },
        { "revHi", f.revHi }, { "fltOn", (float) f.fltOn }, { "fltHp", t.fltHp }, { "fltLp", t.fltLp },
        { "fltHpS", (float) static_cast<int> (t.fltHpS) }, { "fltLpS", (float) static_cast<int> (t.fltLpS) }, { "fltMF", t.fltMF },
        { "fltMG", t.fltMG }, { "fltMQ", t.fltMQ }, { "fxOrder", (float) f.fxOrder },
    };

    // Only parameters with a field in the records are listed; volume and dlyDiv, for instance,
    // have none.
    for (const auto& [id, value] : fields)
    {
        // id is copied into the capture because C++17 lambdas cannot capture a structured binding.
        const auto* row = std::find_if (std::begin (paramTable), std::end (paramTable),
                                        [id = id] (const ParamRow& r) { return std::strcmp (r.id, id) == 0; });
        // An id missing from the table fails here instead of being read through the end iterator.
        ASSERT_NE (row, std::end (paramTable)) << id;
        EXPECT_FLOAT_EQ (value, row->def) << id;
    }
}

TEST (Processor, RendersSilenceWithoutASample)
{
    TavrinProcessor p;
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // With no sample published, a note must give exact zeros, not merely quiet output.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST_F (ProcessorFixture, EventsActAtTheirSamplePosition)
{
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
    block();
    // Frames 0 to 99 stay at zero; the envelope is off by default, so the sample sounds from frame
    // 100 itself.
    EXPECT_EQ (firstSoundingFrame(), 100);

    // An event at or past the block's end acts after the whole block.
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    // Two blocks with no events after all notes off, so the test continues with no voice left from
    // the first note.
    block();
    block();
    // Frame 512 is exactly the block's end and 9000 lies far past it; the notes use channels 3 and
    // 16.
    midi.addEvent (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 100), 512);
    midi.addEvent (juce::MidiMessage::noteOn (16, 64, (juce::uint8) 100), 9000);
    block();
    // Both notes start voices at the end of the block, so the block stays silent while both voices
    // are already active.
    EXPECT_EQ (firstSoundingFrame(), -1);
    EXPECT_TRUE (p.sampler.voices[0].active);
    EXPECT_TRUE (p.sampler.voices[1].active);
    block();
    // The voices started at the end of the previous block sound from this block's first frame.
    EXPECT_EQ (firstSoundingFrame(), 0);
}

TEST_F (ProcessorFixture, NoteOffsVelocityZeroAndControllers)
{
    // With the envelope on, a note-off moves a voice into its release instead of ending it, so
    // released can be checked.
    setParam (p, "adsrOn", 1.0f);
    // The three notes fill voices 0, 1 and 2 in the order they arrive.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    block();
    ASSERT_TRUE (p.sampler.voices[2].active);

    // A note-on with velocity 0 counts as a note-off, and a note-off on channel 2 still releases
    // note 62, started on channel 1.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 10);
    midi.addEvent (juce::MidiMessage::noteOff (2, 62), 10);
    block();
    EXPECT_TRUE (p.sampler.voices[0].released);
    EXPECT_TRUE (p.sampler.voices[1].released);
    EXPECT_FALSE (p.sampler.voices[2].released);

    // Controllers 120 and 123, all sound off and all notes off in MIDI, each act on every voice,
    // including one started earlier in the same block.
    for (int cc : { 120, 123 })
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (5, cc, 0), 20);
        block();
        // Each voice must be marked killed or be inactive after the controller.
        for (auto& v : p.sampler.voices)
            EXPECT_TRUE (v.killed || ! v.active) << "controller " << cc;
        // A longer block lets killed voices run out before the next controller is sent.
        block (1024);
    }
    for (auto& v : p.sampler.voices)
        EXPECT_FALSE (v.active);

    // A note-off and a note-on at one position apply in buffer order with nothing between.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block();
    // serial marks a voice's start; a later start gets a larger number.
    const auto serial = p.sampler.voices[0].serial;
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 50);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 50);
    block();
    // The off and the on at frame 50 release voice 0 and start a new voice in slot 1, instead of
    // restarting voice 0.
    EXPECT_TRUE (p.sampler.voices[0].released);
    EXPECT_EQ (p.sampler.voices[1].note, 60);
    EXPECT_GT (p.sampler.voices[1].serial, serial);
}

TEST_F (ProcessorFixture, PageKeyboardNotesReachTheNextBlock)
{
    // A key on the editor's keyboard state, not in the MIDI buffer, still starts a voice in the
    // next block.
    p.keyboardState.noteOn (1, 60, 0.8f);
    block();
    EXPECT_TRUE (p.sampler.voices[0].active);
    // The float velocity is quantised to seven bits: 0.8 × 127 = 101.6, rounded to 102, and 102 /
    // 127 ≈ 0.8031.
    EXPECT_NEAR (p.sampler.voices[0].velocity, std::round (0.8f * 127.0f) / 127.0f, 1e-6);
}

TEST_F (ProcessorFixture, OutputLevelAndSanitiser)
{
    struct Case { float volume; float expected; };
    // volume maps to output gain: 0 silences, 0.8 passes 0.8, and 1.0 gives 1.25, above unity.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.8f, 0.8f }, { 1.0f, 1.25f } };
    for (auto c : cases)
    {
        p.sampler.publishFromMessageThread (fixtures::dc (480000, 48000.0, 0.9f, 2));
        setParam (p, "volume", c.volume);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
        block();
        const float dry = 0.9f * 1.1f;   // sample value times the gain of velocity 127
        // Frame 400, well into the block, is 0.99 times the gain, capped at 1: 0.99 × 0.8 = 0.792,
        // while 0.99 × 1.25 = 1.2375 is held at 1.
        EXPECT_NEAR (buffer.getSample (0, 400), std::min (1.0f, dry * c.expected), 1e-5) << c.volume;
    }

    // Whatever reaches the output stage leaves it finite and within [-1, 1].
    const float wild[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 40.0f, -40.0f, 1e30f };
    // Frame by frame the sample cycles through NaN, both infinities and values far beyond 1.
    p.sampler.publishFromMessageThread (fixtures::makeSample (48000, 48000.0, 2, [&] (int, int i) { return wild[i % 6]; }));
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    block();
    int clamped = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
        {
            const float x = buffer.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (x));
            ASSERT_LE (std::abs (x), 1.0f);
            // Counting samples at exactly ±1 shows the output was clamped, not muted: an all-zero
            // block would pass both checks above.
            clamped += std::abs (x) == 1.0f ? 1 : 0;
        }
    EXPECT_GT (clamped, 0);
}

TEST_F (ProcessorFixture, EmptyBlockStillAppliesEvents)
{
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // A zero-length block has no frames to render, yet its event at frame 0 still starts the
    // voice.
    block (0);
    EXPECT_TRUE (p.sampler.voices[0].active);
}

TEST_F (ProcessorFixture, PrepareSilencesVoicesButKeepsHeldKeys)
{
    // Mono mode, with two keys held when prepareToPlay runs again.
    setParam (p, "mono", 1.0f);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 1);
    block();
    // Preparing again at a new rate stops the voices but keeps both held keys and takes the new
    // rate.
    p.prepareToPlay (44100.0, 256);
    EXPECT_FALSE (p.sampler.voices[0].active);
    EXPECT_EQ (p.sampler.heldNotes.size(), 2);
    EXPECT_DOUBLE_EQ (p.sampler.sampleRate, 44100.0);
}

// Whatever rate and block size a host passes: a rate no device runs at plays notes through every
// effect exactly as the default rate does (so nothing in it turned NaN or read out of bounds).
TEST (Processor, AnyRateAHostPassesPlaysAsTheDefaultRateOrItsOwn)
{
    // Renders 40 blocks of 512 frames with every effect and glide on and a note at frame 7 of
    // every tenth block, notes 60 to 63, and returns them joined.
    const auto playAt = [] (double rate, int maxBlock)
    {
        TavrinProcessor p;
        for (const char* id : { "dlyOn", "revOn", "satOn", "fltOn", "glideOn" })
            setParam (p, id, 1.0f);
        setParam (p, "fltLp", 5000.0f);
        p.prepareToPlay (rate, maxBlock);
        p.sampler.publishFromMessageThread (fixtures::sine (440.0, 2.0, 44100.0));

        // block is reused on each pass, and its frames are copied into all at b × 512.
        juce::AudioBuffer<float> all (2, 40 * 512), block (2, 512);
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b % 10 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b / 10, (juce::uint8) 100), 7);
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, b * 512, block, ch, 0, 512);
        }
        return all;
    };
    // Compared bit for bit with memcmp: any difference in any frame of either channel fails.
    const auto sameAudio = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    const auto reference = playAt (44100.0, 512);
    // The reference must really sound, or two silent renders would compare equal.
    ASSERT_GT (reference.getRMSLevel (0, 0, reference.getNumSamples()), 0.01f);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Rates that are zero, negative, not finite, or absurdly high or low must play bit for bit as
    // 44.1 kHz does.
    for (const double rate : { 0.0, -44100.0, nan, inf, -inf, 1.0e9, 1.0e-300 })
        EXPECT_TRUE (sameAudio (playAt (rate, 512), reference)) << "at " << rate;
    // A maximum block size of zero or below must also give the 44.1 kHz, 512-frame result.
    for (const int maxBlock : { 0, -512 })
        EXPECT_TRUE (sameAudio (playAt (44100.0, maxBlock), reference)) << "block size " << maxBlock;

    // Device rates keep the voices' pitch: the source's rate over the device's.
    for (const double rate : { 8000.0, 22050.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        TavrinProcessor p;
        p.prepareToPlay (rate, 512);
        p.sampler.publishFromMessageThread (fixtures::sine (440.0, 2.0, 44100.0));
        // A quarter of a second at each rate, rendered as one block: 2,000 frames at 8 kHz, 96,000
        // at 384 kHz.
        const int n = (int) (0.25 * rate);
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
        // The first fifth of the block is skipped so the onset is not measured; note 72 must sound
        // at 880 Hz within 0.2 %, about 1.8 Hz, at every rate.
        EXPECT_NEAR (fixtures::frequencyOf (buffer.getReadPointer (0, n / 5), n - n / 5, rate), 880.0, 880.0 * 0.002) << "at " << rate;
    }
}

//==============================================================================
namespace
{
// The state block exactly as a host would store it.
juce::MemoryBlock stateOf (TavrinProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// In paramTable order, so two of these vectors compare entry by entry, parameter by parameter.
std::vector<float> allRawValues (TavrinProcessor& p)
{
    std::vector<float> values;
    for (auto& row : paramTable)
        values.push_back (rawParam (p, row.id));
    return values;
}
} // namespace

TEST (State, RoundTripsEveryParameterAndThePath)
{
    TavrinProcessor a;
    // The changes cover every kind: a float, a choice index (14 is 1/1), a whole number, a switch,
    // a negative float and a range fraction.
    setParam (a, "attack", 0.5f);
    setParam (a, "dlyDiv", 14.0f);
    setParam (a, "fxOrder", 7.0f);
    setParam (a, "mono", 1.0f);
    setParam (a, "fltMG", -6.5f);
    setParam (a, "sampleStart", 0.25f);
    // A path to no file, so the round trip also covers a sample that fails to load.
    a.samplePath = "/nowhere/kick.wav";
    const auto state = stateOf (a);

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getStringAttribute ("samplePath"), juce::String ("/nowhere/kick.wav"));
    // One child element per parameter.
    EXPECT_EQ (xml->getNumChildElements(), 49);

    TavrinProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = allRawValues (b), original = allRawValues (a);
    // The same relative tolerance as the table test, with a floor of 1e-6.
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], original[i], 1e-6f * std::max (1.0f, std::abs (original[i]))) << paramTable[i].id;
    // The file is not there: no sample, and the path kept for the next save.
    EXPECT_EQ (b.samplePath, juce::String ("/nowhere/kick.wav"));
    EXPECT_EQ (b.sampler.publishedSampleForMessageThread(), nullptr);
    EXPECT_EQ (b.sampleSeq.load(), 0);

    // Saved again, the state carries the same values.
    auto again = juce::AudioProcessor::getXmlFromBinary (stateOf (b).getData(), (int) stateOf (b).getSize());
    ASSERT_NE (again, nullptr);
    // Every child carries a value, not just those changed above.
    for (auto* child : again->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
}

TEST (State, BadStatesChangeNothing)
{
    TavrinProcessor donor;
    setParam (donor, "attack", 1.5f);
    const auto good = stateOf (donor);

    // 300 random bytes from a fixed seed, so every run feeds the same garbage.
    juce::MemoryBlock garbage (300);
    juce::Random rng (7);
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) rng.nextInt (256);

    juce::MemoryBlock wrongTag;
    // Well-formed binary XML with the wrong root tag.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING"), wrongTag);
    // The first half of a valid state, cut off partway.
    juce::MemoryBlock cut (good.getData(), good.getSize() / 2);

    for (auto* bad : { &garbage, &wrongTag, &cut })
    {
        TavrinProcessor p;
        // A non-default decay shows that a bad state neither applies its values nor resets the
        // processor's own.
        setParam (p, "decay", 2.0f);
        const auto before = allRawValues (p);
        p.setStateInformation (bad->getData(), (int) bad->getSize());
        EXPECT_EQ (allRawValues (p), before);
    }
    TavrinProcessor p;
    // A null pointer with size 0 leaves the defaults: attack stays at 0.002.
    p.setStateInformation (nullptr, 0);
    EXPECT_NEAR (rawParam (p, "attack"), 0.002f, 1e-7);
}

TEST (State, MissingOrUnreadableEntriesKeepTheirValues)
{
    // A hand-built state in the same PARAMETERS, PARAM, id and value form the processor saves,
    // with values in the parameters' own units.
    juce::XmlElement xml ("PARAMETERS");
    auto* attack = xml.createNewChildElement ("PARAM");
    attack->setAttribute ("id", "attack");
    attack->setAttribute ("value", 0.75);
    auto* decay = xml.createNewChildElement ("PARAM");
    decay->setAttribute ("id", "decay");   // no value
    auto* fine = xml.createNewChildElement ("PARAM");
    fine->setAttribute ("id", "fine");
    fine->setAttribute ("value", 1e9);      // beyond the range: limited
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);

    TavrinProcessor p;
    // decay has an entry with no value, and release has no entry at all; both must keep the values
    // set here.
    setParam (p, "decay", 3.0f);
    setParam (p, "release", 1.0f);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (rawParam (p, "attack"), 0.75f, 1e-5);
    EXPECT_NEAR (rawParam (p, "decay"), 3.0f, 1e-5);
    EXPECT_NEAR (rawParam (p, "release"), 1.0f, 1e-5);
    EXPECT_FLOAT_EQ (rawParam (p, "fine"), 100.0f);

    auto saved = juce::AudioProcessor::getXmlFromBinary (stateOf (p).getData(), (int) stateOf (p).getSize());
    ASSERT_NE (saved, nullptr);
    // Saved again, the partial state is back to all 49 entries, each with a value.
    EXPECT_EQ (saved->getNumChildElements(), 49);
    for (auto* child : saved->getChildIterator())
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
}

namespace
{
// A state naming `path`, with the given range and fades, made by a processor of its own.
juce::MemoryBlock stateNaming (const juce::String& path, float start, float end, float fadeIn, float fadeOut, bool autoTrim)
{
    // A separate donor, so the processor that restores the state starts from its own values.
    TavrinProcessor donor;
    setParam (donor, "sampleStart", start);
    setParam (donor, "sampleEnd", end);
    setParam (donor, "fadeIn", fadeIn);
    setParam (donor, "fadeOut", fadeOut);
    setParam (donor, "autoTrim", autoTrim ? 1.0f : 0.0f);
    donor.samplePath = path;
    return stateOf (donor);
}

void restore (TavrinProcessor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace

TEST (State, RestoreReloadsTheFileAndKeepsTheSavedRange)
{
    const juce::TemporaryFile temp (".wav");
    // Half a second of silence ahead of the tone, so trimming shows whether it was on.
    const auto audio = samplefix::toneBuffer (1, 44100, 440.0, 44100.0, 22050);
    // One channel, 44100 frames at 44.1 kHz: one second in all.
    ASSERT_TRUE (temp.getFile().replaceWithData (samplefix::wav (audio, 44100.0).getData(), samplefix::wav (audio, 44100.0).getSize()));

    for (bool trim : { true, false })
    {
        TavrinProcessor p;
        // A range of 0.2 to 0.7 and fades of 120 and 800, run once with trimming on and once with
        // it off.
        restore (p, stateNaming (temp.getFile().getFullPathName(), 0.2f, 0.7f, 120.0f, 800.0f, trim));
        // One successful load so far, the one the restore made.
        EXPECT_EQ (p.sampleSeq.load(), 1);
        EXPECT_EQ (p.samplePath, temp.getFile().getFullPathName());
        EXPECT_EQ (p.sampleName, temp.getFile().getFileName());
        EXPECT_NEAR (rawParam (p, "sampleStart"), 0.2f, 1e-6);
        EXPECT_NEAR (rawParam (p, "sampleEnd"), 0.7f, 1e-6);
        EXPECT_NEAR (rawParam (p, "fadeIn"), 120.0f, 1e-3);
        // The reload keeps the restored range and fades instead of resetting them for the new
        // sample.
        EXPECT_NEAR (rawParam (p, "fadeOut"), 800.0f, 1e-3);

        const auto published = p.sampler.publishedSampleForMessageThread();
        ASSERT_NE (published, nullptr);
        // Trimming drops the leading silence, leaving fewer than 44100 frames; without it the
        // file's full length stays.
        EXPECT_EQ (published->buffer.getNumSamples() < 44100, trim) << "trim " << trim;
    }
}

TEST (State, OnlyAnAbsolutePathToARegularFileIsReloaded)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto fifo = folder.getFile().getChildFile ("pipe.wav");
    // A named pipe with no writer; 0600 lets only the owner read and write it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const juce::TemporaryFile wavFile (".wav");
    const auto audio = samplefix::toneBuffer (1, 4410, 440.0, 44100.0);
    const auto bytes = samplefix::wav (audio, 44100.0);
    ASSERT_TRUE (wavFile.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
    // The WAV itself loads, so only the relative form of its path is being refused.
    const auto relative = wavFile.getFile().getRelativePathFrom (juce::File::getCurrentWorkingDirectory());

    // A folder, a pipe, a relative path, a device, a missing file and an empty path: none of them
    // may replace the demo.
    const juce::String refused[] = { folder.getFile().getFullPathName(), fifo.getFullPathName(), relative, "/dev/zero",
                                     folder.getFile().getChildFile ("gone.wav").getFullPathName(), "" };
    for (auto& path : refused)
    {
        TavrinProcessor p;
        // The demo is loaded first and sampleStart moved, so the test sees both that the sample
        // survives and that the parameters still change.
        p.loadDemo();
        setParam (p, "sampleStart", 0.3f);
        restore (p, stateNaming (path, 0.1f, 0.9f, 0.0f, 0.0f, true));
        EXPECT_EQ (p.sampleSeq.load(), 1) << path;      // the demo stays loaded
        EXPECT_EQ (p.sampleName, juce::String ("demo-pluck.wav")) << path;
        EXPECT_NEAR (rawParam (p, "sampleStart"), 0.1f, 1e-6) << path;   // the parameters still restore
    }
    fifo.deleteFile();
}

TEST (State, AFileThatNoLongerDecodesKeepsTheRestoredParameters)
{
    const juce::TemporaryFile temp (".wav");
    // Text under a .wav name: the file exists and is regular but does not decode.
    ASSERT_TRUE (temp.getFile().replaceWithText ("not audio at all"));
    TavrinProcessor p;
    restore (p, stateNaming (temp.getFile().getFullPathName(), 0.4f, 0.6f, 10.0f, 20.0f, true));
    // The failed decode does not count as a load.
    EXPECT_EQ (p.sampleSeq.load(), 0);
    EXPECT_EQ (p.samplePath, temp.getFile().getFullPathName());   // kept until it decodes again
    EXPECT_NEAR (rawParam (p, "sampleStart"), 0.4f, 1e-6);
    EXPECT_NEAR (rawParam (p, "fadeOut"), 20.0f, 1e-4);
}

//==============================================================================
// A project opened while its sample cannot be loaded (a drive not mounted, a folder not synced)
// must not lose the sample's path at its next save.
namespace
{
// The samplePath a fresh save would carry, or "(no state)" when the save does not parse, which
// never equals a real path.
juce::String savedPath (TavrinProcessor& p)
{
    const auto block = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->getStringAttribute ("samplePath") : "(no state)";
}

// A mono 440 Hz WAV at 44.1 kHz, half a second by default.
juce::MemoryBlock toneWav (int frames = 22050)
{
    return samplefix::wav (samplefix::toneBuffer (1, frames, 440.0, 44100.0), 44100.0);
}
} // namespace

TEST (State, APathThatCannotBeLoadedIsKeptForEverySave)
{
    // A temporary folder that will hold a file that does not decode and a pipe.
    samplefix::TempFolder samples;
    ASSERT_TRUE (samples.file ("undecodable.wav").replaceWithText ("not audio"));
    const auto fifo = samples.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Only the regular file is opened: a FIFO without a writer would block the restore for good.
    const juce::String unloadable[] = { samples.file ("missing.wav").getFullPathName(),
                                        samples.file ("undecodable.wav").getFullPathName(),
                                        fifo.getFullPathName(),
                                        samples.folder.getFile().getFullPathName(),
                                        "/dev/zero",
                                        "relative/kick.wav" };
    for (const auto& path : unloadable)
    {
        TavrinProcessor p;
        restore (p, stateNaming (path, 0.25f, 0.75f, 5.0f, 6.0f, true));
        // None of these paths loads a sample.
        EXPECT_EQ (p.sampler.publishedSampleForMessageThread(), nullptr) << path;
        EXPECT_TRUE (p.sampleName.isEmpty()) << path;   // the page shows "No sample"
        EXPECT_EQ (p.sampleSeq.load(), 0) << path;
        EXPECT_NEAR (rawParam (p, "sampleStart"), 0.25f, 1e-6) << path;
        // Yet the path is saved exactly as given, relative or not.
        EXPECT_EQ (savedPath (p), path);

        // Saved, restored elsewhere and saved again: still named.
        TavrinProcessor next;
        // A second instance, restored from the first one's save, where the path again fails to
        // load.
        restore (next, stateOf (p));
        EXPECT_EQ (savedPath (next), path);
    }
}

TEST (State, AKeptPathBringsTheSampleBackOnceTheFileIsThere)
{
    samplefix::TempFolder samples;
    const auto file = samples.file ("later.wav");

    TavrinProcessor first;
    // The first state names a file that does not exist yet, with trimming off.
    restore (first, stateNaming (file.getFullPathName(), 0.0f, 1.0f, 0.0f, 0.0f, false));
    const auto saved = stateOf (first);

    // The file appears only after that state was saved.
    samples.write ("later.wav", toneWav());
    TavrinProcessor p;
    // Prepared before the restore, so processBlock below can render the reloaded sample.
    p.prepareToPlay (44100.0, 512);
    restore (p, saved);
    ASSERT_NE (p.sampler.publishedSampleForMessageThread(), nullptr);
    EXPECT_EQ (p.sampleName, juce::String ("later.wav"));
    EXPECT_EQ (p.sampleSeq.load(), 1);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    // The RMS over frames 1024 to 4095 must show the tone.
    EXPECT_GT (buffer.getRMSLevel (0, 1024, 3072), 0.05f);
}

TEST (State, ALoadedSampleOrAnyNewOneOutranksAKeptPath)
{
    samplefix::TempFolder samples;
    const auto kick = samples.write ("kick.wav", toneWav());
    const auto snare = samples.write ("snare.wav", toneWav());
    const auto missing = samples.file ("missing.wav").getFullPathName();

    // what labels a failure, act changes the sample, and saved is the path the next save must
    // carry.
    struct Case
    {
        const char* what;
        std::function<void (TavrinProcessor&)> act;
        juce::String saved;
    };

    // Loaded before the restore: the sample and its own path stay.
    const Case before[] = {
        { "file", [&] (auto& p) { p.loadSample (kick); }, kick.getFullPathName() },
        { "bytes", [&] (auto& p) { p.loadSampleBytes (toneWav (4410), "dropped.wav"); }, "" },
        { "demo", [] (auto& p) { p.loadDemo(); }, "" },
    };
    // Loaded by file, by bytes or as the demo before a state whose file is missing: the sample
    // stays, and only the file load has a path to save.
    for (const auto& c : before)
    {
        TavrinProcessor p;
        c.act (p);
        const auto loaded = p.sampler.publishedSampleForMessageThread();
        restore (p, stateNaming (missing, 0.0f, 1.0f, 0.0f, 0.0f, true));
        // The very same published sample, compared by pointer.
        EXPECT_EQ (p.sampler.publishedSampleForMessageThread(), loaded) << c.what;
        EXPECT_EQ (savedPath (p), c.saved) << c.what;
    }

    // After the restore: every load, the demo and Remove replace the kept path; a failed load
    // changes nothing.
    const Case after[] = {
        { "file", [&] (auto& p) { p.loadSample (snare); }, snare.getFullPathName() },
        { "bytes", [&] (auto& p) { p.loadSampleBytes (toneWav (4410), "dropped.wav"); }, "" },
        { "demo", [] (auto& p) { p.loadDemo(); }, "" },
        { "clear", [] (auto& p) { p.clearSample(); }, "" },
        { "failed load", [] (auto& p) { p.loadSampleBytes (juce::MemoryBlock ("junk", 4), "junk.wav"); }, missing },
    };
    // Each case restores the missing path first; the failed load of four junk bytes leaves that
    // kept path in place.
    for (const auto& c : after)
    {
        TavrinProcessor p;
        restore (p, stateNaming (missing, 0.0f, 1.0f, 0.0f, 0.0f, true));
        c.act (p);
        EXPECT_EQ (savedPath (p), c.saved) << c.what;
    }
}

// A host loading one preset or project state after another into the same instance: each restore
// decides the saved path anew, so a path kept from an earlier state never outlives a later one.
TEST (State, EveryRestoreDecidesTheKeptPathAnew)
{
    samplefix::TempFolder samples;
    const auto tone = samples.write ("tone.wav", toneWav());
    const auto first = samples.file ("first-missing.wav").getFullPathName();
    const auto second = samples.file ("second-missing.wav").getFullPathName();
    const auto folder = samples.folder.getFile().getFullPathName();
    // A block that is no state at all; restoring it is refused as a whole.
    juce::MemoryBlock wrongTag;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING"), wrongTag);

    // next is the second state restored, saved is the path expected after it, and loaded says
    // whether a sample must then be published.
    struct Case
    {
        const char* what;
        juce::MemoryBlock next;
        juce::String saved;
        bool loaded;
    };
    // A folder's path is kept like a missing file's, and the wrong-tag block changes nothing, so
    // first stays.
    const Case cases[] = {
        { "a state naming no file", stateNaming ("", 0.0f, 1.0f, 0.0f, 0.0f, true), "", false },
        { "another missing file", stateNaming (second, 0.0f, 1.0f, 0.0f, 0.0f, true), second, false },
        { "a folder", stateNaming (folder, 0.0f, 1.0f, 0.0f, 0.0f, true), folder, false },
        { "a file that loads", stateNaming (tone.getFullPathName(), 0.0f, 1.0f, 0.0f, 0.0f, true), tone.getFullPathName(), true },
        { "a block that is no state", wrongTag, first, false },
    };
    for (const auto& c : cases)
    {
        TavrinProcessor p;
        // Every case starts with first kept from a state whose file is missing.
        restore (p, stateNaming (first, 0.0f, 1.0f, 0.0f, 0.0f, true));
        ASSERT_EQ (savedPath (p), first);
        restore (p, c.next);
        EXPECT_EQ (savedPath (p), c.saved) << c.what;
        EXPECT_EQ (p.sampler.publishedSampleForMessageThread() != nullptr, c.loaded) << c.what;

        // Saved and restored into a fresh instance, the state brings back only what it names.
        TavrinProcessor next;
        restore (next, stateOf (p));
        EXPECT_EQ (savedPath (next), c.saved) << c.what;
    }

    // A loaded sample stays, with its own path, through a state that names no file.
    TavrinProcessor p;
    // A sample loaded from a file before a state that names no file.
    ASSERT_TRUE (p.loadSample (tone));
    const auto loaded = p.sampler.publishedSampleForMessageThread();
    restore (p, stateNaming ("", 0.0f, 1.0f, 0.0f, 0.0f, true));
    EXPECT_EQ (p.sampler.publishedSampleForMessageThread(), loaded);
    // The state's empty path does not replace the path of the loaded sample.
    EXPECT_EQ (savedPath (p), tone.getFullPathName());
}
