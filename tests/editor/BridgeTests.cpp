// The bridge protocol, headless: the "state" snapshot (keys, values, sample fields, waveform peaks and
// when they travel) and every page event with good, missing and wrong-typed payloads.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>
#include "editor/PluginEditor.h"
#include "editor/webview/BridgeJson.h"
#include "engine/PluginProcessor.h"
#include "news/TestSupport.h"
#include "EditorProbe.h"

namespace
{
    // Page payloads are written as JSON text and parsed the way the page's messages would be; the
    // tables below pass the result straight to the handlers.
    juce::var json (const char* text) { return juce::JSON::parse (text); }

    // Builds a payload from C++ values, for the cases JSON text cannot carry: NaN and infinities,
    // as in NoteTable, ResizeTable and NoteOffReleasesOnlyHeldNotes.
    juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : props)
            o->setProperty (k, v);
        return juce::var (o);
    }

    // Returns property names in the object's own insertion order, which lets the key-order checks
    // compare whole arrays; anything that is not an object gives an empty list.
    juce::StringArray keysOf (const juce::var& v)
    {
        juce::StringArray keys;
        if (auto* o = v.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys;
    }

    // The outer vector is the channels and the first channel sets the frame count, so every inner
    // vector must be at least that long; no channels gives a 0 by 0 buffer. viewEnd is set to the
    // frame count so the whole sample is in view, and viewStart keeps the SampleData default.
    std::shared_ptr<SampleData> makeSample (std::vector<std::vector<float>> channels, double rate = 48000.0)
    {
        auto s = std::make_shared<SampleData>();
        const int frames = channels.empty() ? 0 : (int) channels[0].size();
        s->buffer.setSize ((int) channels.size(), frames);
        for (int c = 0; c < (int) channels.size(); ++c)
            if (frames > 0)
                s->buffer.copyFrom (c, 0, channels[(size_t) c].data(), frames);
        s->sampleRate = rate;
        s->viewEnd = frames;
        return s;
    }

    // Hands the sample to the sampler, then bumps sampleSeq. The tables detect a load by comparing
    // sampleSeq before and after, and PeaksTravelOnlyAfterAChangeCreationOrReady shows that a
    // publish like this makes the next snapshot carry peaks again.
    void publish (TavrinProcessor& p, std::shared_ptr<SampleData const> s)
    {
        p.sampler.publishFromMessageThread (std::move (s));
        ++p.sampleSeq;
    }

    // Reads the parameter's raw value in its own units (milliseconds, choice index, 0 or 1), not
    // the normalised 0..1 value.
    float plain (TavrinProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

    // Converts a plain value into the parameter's 0..1 range before setting it, so it takes the
    // same notifying path a host write takes.
    void setPlain (TavrinProcessor& p, const char* id, float v)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }

    // Each test gets a fresh processor and editor. proc is declared before editor, so the editor,
    // which is built from it, is always destroyed first, even when TearDown is not reached.
    class Bridge : public ::testing::Test
    {
    protected:
        void SetUp() override { testsupport::ScratchHome::clear(); }

        // The editor's deferred web view creation is still armed after a short test; letting it
        // fire here keeps a timer from going off while the process shuts the message loop down.
        void TearDown() override
        {
            editor.reset();
            testsupport::pumpFor (30);
        }

        // The nested "sample" object of a snapshot; when a snapshot omits the peaks, this object
        // simply lacks that key.
        juce::var sampleOf (const juce::var& state) { return state["sample"]; }

        TavrinProcessor proc;
        std::unique_ptr<TavrinEditor> editor = std::make_unique<TavrinEditor> (proc);
    };

    // The 49 parameter ids in the order the snapshot must list them; StateKeysComeInTheTabledOrder
    // appends the three non-parameter keys after them.
    const char* const expectedParamOrder[] = {
        "attack", "decay", "sustain", "release", "curveA", "curveD", "curveR", "adsrOn", "mono",
        "legato", "glideOn", "glide", "fine", "rootShift", "volume", "autoTrim", "revOn", "revRoom",
        "revAmt", "dlyOn", "dlySync", "dlyDiv", "dlyMs", "dlyPing", "dlyFb", "dlyAmt", "sampleStart",
        "sampleEnd", "fadeIn", "fadeOut", "dlySpread", "foldRoot", "stdNames", "satOn", "satDrive",
        "satMatch", "satMode", "fxOrder", "revLo", "revHi", "fltOn", "fltHp", "fltLp", "fltHpS",
        "fltLpS", "fltMF", "fltMG", "fltMQ", "autoTune"
    };
}

//==============================================================================
TEST_F (Bridge, StateKeysComeInTheTabledOrder)
{
    juce::StringArray expected;
    for (auto* k : expectedParamOrder)
        expected.add (k);
    // The non-parameter keys follow the parameters, in this order.
    expected.addArray ({ "sample", "hostBpm", "snap" });

    // With no sample loaded, the sample object has only four keys.
    const auto state = editor->buildState();
    EXPECT_EQ (keysOf (state), expected);
    EXPECT_EQ (keysOf (state["sample"]), juce::StringArray ({ "loaded", "seq", "name", "peaks" }));
    EXPECT_EQ (keysOf (state["snap"]), juce::StringArray ({ "stage", "frac", "level", "playPos" }));

    // A loaded sample inserts the analysis and view fields between "name" and "peaks"; "peaks"
    // stays last.
    publish (proc, makeSample ({ { 0.1f, 0.2f, 0.3f } }));
    EXPECT_EQ (keysOf (editor->buildState()["sample"]),
               juce::StringArray ({ "loaded", "seq", "name", "duration", "hasPitch", "midi", "confidence",
                                    "removedMs", "pitchHz", "channels", "viewStart", "viewEnd", "peaks" }));
}

TEST_F (Bridge, StateValuesAreTheRawParameterValuesWidened)
{
    // The check works on text, so the exact double spelling matters: the float 0.8 widened to
    // double prints as 0.800000011920929, which is what the page receives.
    const auto text = juce::JSON::toString (editor->buildState(), true);

    // Defaults as the page sees them: float precision widened to double.
    for (auto* fragment : { "\"volume\": 0.800000011920929", "\"attack\": 0.002000000094994903", "\"dlyDiv\": 1.0",
                            "\"fxOrder\": 12.0", "\"autoTune\": 1.0", "\"stdNames\": 0.0", "\"dlyMs\": 250.0",
                            "\"hostBpm\": 0.0", "\"snap\": {\"stage\": -1, \"frac\": 0.0, \"level\": 0.0, \"playPos\": -1.0}",
                            "\"sample\": {\"loaded\": false, \"seq\": 0, \"name\": \"\", \"peaks\": []}" })
        EXPECT_TRUE (text.contains (fragment)) << fragment << "\n" << text;

    // Written straight into the field the snapshot reports as "hostBpm".
    proc.hostBpm = 123.5f;
    // A note held a quarter of the way into its sample with the envelope off: stage 2 at level 1.
    publish (proc, makeSample ({ std::vector<float> (4800, 0.5f) }));
    // The sampler runs at the sample's own rate, so 1200 rendered frames advance exactly 1200 of
    // its 4800 frames: playPos 1200 / 4800 = 0.25.
    proc.sampler.sampleRate = 48000.0;
    proc.sampler.noteOn (60, 0.8f);
    std::vector<float> left (1200), right (1200);
    proc.sampler.render (left.data(), right.data(), 1200);

    const auto state = editor->buildState();
    // 123.5 and 0.25 are exact in binary, which is why EXPECT_EQ can compare them without a
    // tolerance.
    EXPECT_EQ ((double) state["hostBpm"], 123.5);
    EXPECT_EQ ((int) state["snap"]["stage"], 2);
    EXPECT_NEAR ((double) state["snap"]["frac"], 0.025 / 1.2, 1e-6);
    EXPECT_EQ ((double) state["snap"]["level"], 1.0);
    EXPECT_EQ ((double) state["snap"]["playPos"], 0.25);
}

TEST_F (Bridge, SampleFieldsTable)
{
    // One detected-root scenario: the two switches as set, and the midi and Hz values the sample
    // report must then show.
    struct Case
    {
        const char* name;
        bool hasPitch;
        double root;
        bool autoTune, foldRoot;
        bool expectHasPitch;
        double expectMidi, expectHz;
    };

    // Folded roots move by whole octaves: 59.49 stays, 59.6 drops to 47.6 and 45 rises to 57.
    // pitchHz follows the detected root, not the folded one (45 gives 440 * 2^(-24/12) = 110 Hz
    // while midi shows 57). With autoTune off, hasPitch reads false and midi reads 60, yet pitchHz
    // still reports the detected root; with no pitch it is 0.
    const Case cases[] = {
        { "fold 59.6", true, 59.6, true, true, true, 47.6, 440.0 * std::pow (2.0, (59.6 - 69.0) / 12.0) },
        { "fold 60", true, 60.0, true, true, true, 48.0, 440.0 * std::pow (2.0, -9.0 / 12.0) },
        { "fold 71.4", true, 71.4, true, true, true, 59.4, 440.0 * std::pow (2.0, 2.4 / 12.0) },
        { "fold 45", true, 45.0, true, true, true, 57.0, 440.0 * std::pow (2.0, -24.0 / 12.0) },
        { "fold 48", true, 48.0, true, true, true, 48.0, 440.0 * std::pow (2.0, -21.0 / 12.0) },
        { "fold 59.49", true, 59.49, true, true, true, 59.49, 440.0 * std::pow (2.0, (59.49 - 69.0) / 12.0) },
        { "no fold", true, 71.4, true, false, true, 71.4, 440.0 * std::pow (2.0, 2.4 / 12.0) },
        { "A440", true, 69.0, true, false, true, 69.0, 440.0 },
        { "no pitch", false, 60.0, true, true, false, 60.0, 0.0 },
        { "auto tune off", true, 69.0, false, true, false, 60.0, 440.0 },
        { "auto tune off, no fold", true, 71.4, false, false, false, 60.0, 440.0 * std::pow (2.0, 2.4 / 12.0) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The switches are set before the sample is published and the report is built afterwards,
        // so each case reads its own settings.
        setPlain (proc, "autoTune", c.autoTune ? 1.0f : 0.0f);
        setPlain (proc, "foldRoot", c.foldRoot ? 1.0f : 0.0f);

        // 24000 frames at 48000 Hz give a duration of 0.5 s. removedSamples 4800 gives 4800 /
        // 48000 * 1000 = 100 ms, and the view 6000..18000 becomes the fractions 6000 / 24000 =
        // 0.25 and 18000 / 24000 = 0.75.
        auto s = makeSample ({ std::vector<float> (24000, 0.1f), std::vector<float> (24000, 0.1f) }, 48000.0);
        s->hasPitch = c.hasPitch;
        s->rootMidi = c.root;
        s->confidence = 0.75f;
        s->removedSamples = 4800;
        s->viewStart = 6000;
        s->viewEnd = 18000;
        publish (proc, s);
        // Set after the publish: the name is read when the snapshot is built, not when the sample
        // is published.
        proc.sampleName = "Tone.wav";

        const auto sample = sampleOf (editor->buildState());
        EXPECT_TRUE ((bool) sample["loaded"]);
        // seq mirrors the processor's counter at build time, which publish raises by one per
        // sample.
        EXPECT_EQ ((int) sample["seq"], proc.sampleSeq.load());
        EXPECT_EQ (sample["name"].toString(), juce::String ("Tone.wav"));
        EXPECT_DOUBLE_EQ ((double) sample["duration"], 0.5);
        EXPECT_EQ ((bool) sample["hasPitch"], c.expectHasPitch);
        EXPECT_NEAR ((double) sample["midi"], c.expectMidi, 1e-9);
        EXPECT_NEAR ((double) sample["pitchHz"], c.expectHz, 1e-9);
        EXPECT_DOUBLE_EQ ((double) sample["confidence"], 0.75);
        EXPECT_DOUBLE_EQ ((double) sample["removedMs"], 100.0);
        EXPECT_EQ ((int) sample["channels"], 2);
        EXPECT_DOUBLE_EQ ((double) sample["viewStart"], 0.25);
        EXPECT_DOUBLE_EQ ((double) sample["viewEnd"], 0.75);
    }
}

// A host may write NaN or an infinity into a parameter (the framework passes it on unchecked). The
// page then shows the value the engine plays with, never null: NaN as the default, an infinity as
// the nearer end of the range; the two switches the sample report reads follow the same rule.
TEST_F (Bridge, NonFiniteHostValuesReachThePageAsTheValuesPlayed)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // raw is what the host wrote, shown what the page must display: NaN as the default, +inf as
    // the top of the range (dlyMs 2000, satMode 5), -inf as the bottom (dlyMs 10).
    struct Case { const char* id; float raw; double shown; };
    const Case cases[] = {
        { "volume", nan, 0.8 }, { "dlyMs", inf, 2000.0 }, { "dlyMs", -inf, 10.0 },
        { "fltMG", nan, 0.0 }, { "satMode", inf, 5.0 }, { "fxOrder", nan, 12.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.raw));
        // Stored straight into the atomic, past the parameter's range handling, the way a host
        // value reaches it unchecked.
        proc.apvts.getRawParameterValue (c.id)->store (c.raw);
        const auto shown = editor->buildState()[c.id];
        ASSERT_TRUE (shown.isDouble());
        EXPECT_NEAR ((double) shown, c.shown, 1e-6);
        // After each bad value, the whole serialised snapshot, not only this key, must be free of
        // null.
        EXPECT_EQ (bridge::toJson (editor->buildState()).find ("null"), std::string::npos);
    }

    // autoTune and foldRoot are on by default: NaN keeps the detected root and its folding.
    auto s = makeSample ({ std::vector<float> (24000, 0.1f) }, 48000.0);
    s->hasPitch = true;
    s->rootMidi = 71.4f;
    publish (proc, s);
    // NaN in the two switches must read as their defaults (on), so 71.4 is still folded down an
    // octave to 59.4.
    proc.apvts.getRawParameterValue ("autoTune")->store (nan);
    proc.apvts.getRawParameterValue ("foldRoot")->store (nan);
    const auto sample = sampleOf (editor->buildState());
    EXPECT_TRUE ((bool) sample["hasPitch"]);
    EXPECT_NEAR ((double) sample["midi"], 59.4, 1e-4);
}

TEST_F (Bridge, ViewRangeOfTinySamples)
{
    // Frame count and view bounds in frames, then the fractions, the duration and the number of
    // peak values expected.
    struct Case { int frames, viewStart, viewEnd; double start, end, duration; size_t peaks; };
    // An empty view is widened to one frame: 40..40 of 100 frames becomes 0.4..0.41, and 1..1 of 2
    // becomes 0.5..1.0. No frames gives the full 0..1 range and zero duration; fewer than two
    // frames give no peaks, two or more give 480 lo/hi pairs.
    const Case cases[] = {
        { 0, 0, 0, 0.0, 1.0, 0.0, 0 },
        { 1, 0, 0, 0.0, 1.0, 1.0 / 48000.0, 0 },
        { 1, 0, 1, 0.0, 1.0, 1.0 / 48000.0, 0 },
        { 2, 0, 2, 0.0, 1.0, 2.0 / 48000.0, 960 },
        { 2, 1, 1, 0.5, 1.0, 2.0 / 48000.0, 960 },
        { 100, 40, 40, 0.4, 0.41, 100.0 / 48000.0, 960 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        auto s = makeSample ({ std::vector<float> ((size_t) c.frames, 0.5f) });
        s->viewStart = c.viewStart;
        s->viewEnd = c.viewEnd;
        publish (proc, s);

        const auto sample = sampleOf (editor->buildState());
        EXPECT_DOUBLE_EQ ((double) sample["viewStart"], c.start);
        EXPECT_DOUBLE_EQ ((double) sample["viewEnd"], c.end);
        EXPECT_DOUBLE_EQ ((double) sample["duration"], c.duration);
        ASSERT_TRUE (sample["peaks"].isArray());
        EXPECT_EQ ((size_t) sample["peaks"].size(), c.peaks);
    }
}

//==============================================================================
namespace
{
    // Flattens the peaks array into doubles laid out as lo, hi pairs per bucket; a missing array
    // gives an empty vector, which the size assertion in PeaksTable then catches.
    std::vector<double> peaksOf (const juce::var& sample)
    {
        std::vector<double> out;
        if (auto* a = sample["peaks"].getArray())
            for (auto& v : *a)
                out.push_back ((double) v);
        return out;
    }
}

TEST_F (Bridge, PeaksTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    std::vector<float> ramp960 (960), negRamp960 (960), twoFrames { 0.5f, -0.5f };
    for (int j = 0; j < 960; ++j)
    {
        // Values (j + 1) / 1000 make every frame distinct and non-zero, so the peak of each bucket
        // names its last frame exactly.
        ramp960[(size_t) j] = (float) (j + 1) / 1000.0f;
        negRamp960[(size_t) j] = -(float) (j + 1) / 1000.0f;
    }

    // All frames are NaN but two, to show that NaN frames are passed over rather than spoiling a
    // bucket.
    auto withNaN = std::vector<float> (960, nan);
    withNaN[10] = 0.9f;
    withNaN[11] = -0.3f;

    // Bucket i of 960 frames covers frames 2i, 2i + 1 and 2i + 2; the last one 958 and 959.
    auto rampCheck = [] (const std::vector<double>& p)
    {
        for (int i = 0; i < 480; ++i)
        {
            // With 960 frames the bucket's last frame is 2i + 2, except bucket 479, which stops at
            // 959; lo is 0 because every bucket starts from zero and the ramp never goes below it.
            const int last = juce::jmin (959, 2 * i + 2);
            EXPECT_EQ (p[(size_t) (2 * i)], 0.0) << i;
            EXPECT_EQ (p[(size_t) (2 * i + 1)], (double) ((float) (last + 1) / 1000.0f)) << i;
        }
    };

    auto negRampCheck = [] (const std::vector<double>& p)
    {
        for (int i = 0; i < 480; ++i)
        {
            // Mirror of the positive ramp: the minimum is the last, most negative frame, and hi
            // stays at the zero starting point.
            const int last = juce::jmin (959, 2 * i + 2);
            EXPECT_EQ (p[(size_t) (2 * i)], (double) (-(float) (last + 1) / 1000.0f)) << i;
            EXPECT_EQ (p[(size_t) (2 * i + 1)], 0.0) << i;
        }
    };

    // Returns a check for a constant signal. lo and hi both begin at zero, so a positive constant
    // gives (0, value) and a negative one (value, 0).
    auto constantCheck = [] (double lo, double hi)
    {
        return [lo, hi] (const std::vector<double>& p)
        {
            for (size_t k = 0; k < p.size(); k += 2)
            {
                EXPECT_EQ (p[k], lo) << k;
                EXPECT_EQ (p[k + 1], hi) << k;
            }
        };
    };

    auto nanCheck = [] (const std::vector<double>& p)
    {
        // Frames 10 and 11 sit in buckets 4 (frames 8..10) and 5 (10..12); every other pair stays 0.
        for (int i = 0; i < 480; ++i)
        {
            const double lo = (i == 5) ? (double) -0.3f : 0.0;
            const double hi = (i == 4 || i == 5) ? (double) 0.9f : 0.0;
            EXPECT_EQ (p[(size_t) (2 * i)], lo) << i;
            EXPECT_EQ (p[(size_t) (2 * i + 1)], hi) << i;
        }
    };

    auto twoFramesCheck = [] (const std::vector<double>& p)
    {
        // Buckets 0..238 see frame 0, bucket 239 both frames, the rest frame 1.
        for (int i = 0; i < 480; ++i)
        {
            // Worked from the bucket bounds with n = 2: bucket 239 runs from 239 * 2 / 480 = 0 up
            // to (240 * 2 / 480) + 1 = 2, so it holds both frames; lower buckets end before frame
            // 1 and higher ones start at frame 1.
            EXPECT_EQ (p[(size_t) (2 * i)], i >= 239 ? -0.5 : 0.0) << i;
            EXPECT_EQ (p[(size_t) (2 * i + 1)], i <= 239 ? 0.5 : 0.0) << i;
        }
    };

    auto threeFramesCheck = [] (const std::vector<double>& p)
    {
        // Fewer frames than buckets: no bucket is empty, each sees at least one frame.
        for (int i = 0; i < 480; ++i)
        {
            // last = floor((i + 1) * 3 / 480), capped at 2; for i = 159 that is 1, so the peak is
            // 0.2. Because the values rise, the peak is the last frame's value. Only hi is
            // checked.
            const int last = juce::jmin (2, (int) ((double) (i + 1) * 3.0 / 480.0));
            EXPECT_EQ (p[(size_t) (2 * i + 1)], (double) ((float) (last + 1) / 10.0f)) << i;
        }
    };

    // Long buckets with noise, NaNs and a few extremes, checked against the plain definition.
    std::vector<float> noisy (48013);
    // A fixed seed keeps the noise, and so the expected buckets, the same on every run; values
    // fall in [-0.7, 0.5), so the planted extremes stand out.
    juce::Random random (11);
    for (auto& v : noisy)
        v = random.nextFloat() * 1.2f - 0.7f;
    // A NaN every 37 frames from frame 3, spread over many buckets.
    for (size_t j = 3; j < noisy.size(); j += 37)
        noisy[j] = nan;
    // Frames 701 and 702 both fall in bucket 7 (frames 700..800), not bucket 6 (600..700); 47999
    // and the last frame, 48012, fall in bucket 479.
    noisy[701] = 0.99f;
    noisy[702] = -0.98f;
    noisy[47999] = -1.0f;
    noisy[48012] = 1.0f;

    auto definitionCheck = [&noisy] (const std::vector<double>& p)
    {
        const int n = (int) noisy.size();
        for (int i = 0; i < 480; ++i)
        {
            // The plain definition: bucket i starts at floor(i * n / 480) and ends one past
            // floor((i + 1) * n / 480), so neighbouring buckets share a frame, and the end is
            // capped at n. Comparisons with NaN are false, so NaN frames change neither lo nor hi.
            const int start = (int) ((double) i * n / 480.0);
            const int end = juce::jmin (n, (int) ((double) (i + 1) * n / 480.0) + 1);
            float lo = 0, hi = 0;
            for (int j = start; j < end; ++j)
            {
                if (noisy[(size_t) j] < lo) lo = noisy[(size_t) j];
                if (noisy[(size_t) j] > hi) hi = noisy[(size_t) j];
            }
            EXPECT_EQ (p[(size_t) (2 * i)], (double) lo) << i;
            EXPECT_EQ (p[(size_t) (2 * i + 1)], (double) hi) << i;
        }
        // Spot checks against the planted values: hi of bucket 7, and hi of the last bucket from
        // the final frame.
        EXPECT_EQ (p[2 * 7 + 1], (double) 0.99f);
        EXPECT_EQ (p[959], 1.0);
    };

    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        // Receives the flattened lo, hi pairs, only after the size assertion has passed.
        std::function<void (const std::vector<double>&)> check;
    };

    const Case cases[] = {
        { "two frames", { twoFrames }, twoFramesCheck },
        { "constant 0.5", { std::vector<float> (1000, 0.5f) }, constantCheck (0.0, 0.5) },
        { "constant -0.25", { std::vector<float> (1000, -0.25f) }, constantCheck (-0.25, 0.0) },
        { "ramp bucket edges", { ramp960 }, rampCheck },
        { "negative ramp bucket edges", { negRamp960 }, negRampCheck },
        { "NaN passed over", { withNaN }, nanCheck },
        { "channel 0 only", { std::vector<float> (5000, 0.1f), std::vector<float> (5000, -0.9f) }, constantCheck (0.0, (double) 0.1f) },
        { "three frames", { { 0.1f, 0.2f, 0.3f } }, threeFramesCheck },
        { "long buckets with NaN", { noisy }, definitionCheck },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        publish (proc, makeSample (c.channels));
        const auto p = peaksOf (sampleOf (editor->buildState()));
        // Every case, even two or three frames, yields 480 pairs.
        ASSERT_EQ (p.size(), 960u);
        c.check (p);
    }
}

TEST_F (Bridge, PeaksTravelOnlyAfterAChangeCreationOrReady)
{
    // Each call builds a snapshot, and building one uses up pending peaks, so consecutive calls
    // see them only once.
    auto has = [this] { return sampleOf (editor->buildState()).hasProperty ("peaks"); };

    EXPECT_TRUE (has());     // first snapshot of a new editor
    EXPECT_FALSE (has());

    publish (proc, makeSample ({ std::vector<float> (1000, 0.5f) }));
    EXPECT_TRUE (has());
    EXPECT_FALSE (has());
    EXPECT_FALSE (has());

    // "ready" re-arms the peaks for the next snapshot, which carries the full 480 pairs; index 1
    // is hi of bucket 0.
    editor->handleReady ({});
    const auto again = sampleOf (editor->buildState());
    ASSERT_TRUE (again.hasProperty ("peaks"));
    EXPECT_EQ (again["peaks"].size(), 960);
    EXPECT_EQ ((double) again["peaks"][1], 0.5);
    EXPECT_FALSE (has());

    // Clearing counts as a change: the next snapshot carries an empty peaks array, and the sample
    // object drops back to its four keys.
    proc.clearSample();
    const auto cleared = sampleOf (editor->buildState());
    EXPECT_FALSE ((bool) cleared["loaded"]);
    EXPECT_EQ (cleared["name"].toString(), juce::String());
    ASSERT_TRUE (cleared.hasProperty ("peaks"));
    EXPECT_EQ (cleared["peaks"].size(), 0);
    EXPECT_EQ (keysOf (cleared), juce::StringArray ({ "loaded", "seq", "name", "peaks" }));
}

TEST_F (Bridge, AHiddenViewKeepsThePeaksPending)
{
    // The web view is created on a deferred timer, so the message loop is pumped for up to 2000 ms
    // until it exists; here it is never shown.
    ASSERT_TRUE (testsupport::pumpUntil ([this] { return TavrinEditorProbe::webView (*editor) != nullptr; }, 2000));
    EXPECT_FALSE (TavrinEditorProbe::webView (*editor)->isShowing());

    publish (proc, makeSample ({ std::vector<float> (1000, 0.5f) }));
    // Ticks with a view that is not showing send nothing: lastSampleSeq stays at -1, and the peaks
    // remain pending.
    TavrinEditorProbe::tick (*editor);
    TavrinEditorProbe::tick (*editor);
    EXPECT_EQ (TavrinEditorProbe::lastSampleSeq (*editor), -1);

    // The first snapshot that is built still carries the peaks.
    EXPECT_TRUE (sampleOf (editor->buildState()).hasProperty ("peaks"));
}

//==============================================================================
TEST_F (Bridge, ParamTable)
{
    // The payload as the page sends it, the parameter it names, and the plain value expected
    // afterwards.
    struct Case { const char* name; juce::var payload; const char* id; float expect; };
    // Values are in the parameter's own units. A missing or null value reads as 0, out-of-range
    // numbers clamp to the ends (dlyMs 2000, attack 0.001, satMode index 5), text is read as a
    // number, and true as 1.
    const Case cases[] = {
        { "real units", json (R"({"id":"volume","value":0.5})"), "volume", 0.5f },
        { "missing value reads 0", json (R"({"id":"volume"})"), "volume", 0.0f },
        { "null value reads 0", json (R"({"id":"glide","value":null})"), "glide", 0.0f },
        { "above the range clamps", json (R"({"id":"dlyMs","value":99999})"), "dlyMs", 2000.0f },
        { "below the range clamps", json (R"({"id":"attack","value":-5})"), "attack", 0.001f },
        { "choice index", json (R"({"id":"dlyDiv","value":3})"), "dlyDiv", 3.0f },
        { "choice index past the end", json (R"({"id":"satMode","value":40})"), "satMode", 5.0f },
        { "switch", json (R"({"id":"revOn","value":1})"), "revOn", 1.0f },
        { "int parameter", json (R"({"id":"fxOrder","value":7})"), "fxOrder", 7.0f },
        { "number as text", json (R"({"id":"fltMG","value":"-6"})"), "fltMG", -6.0f },
        { "bool value", json (R"({"id":"mono","value":true})"), "mono", 1.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor->handleParam (c.payload);
        EXPECT_NEAR (plain (proc, c.id), c.expect, 1e-4f);
    }

    // Nothing to set: every parameter keeps its value.
    std::vector<float> before;
    // Records every normalised value, so the malformed payloads below can be shown to change none
    // of them.
    for (auto* p : proc.getParameters())
        before.push_back (p->getValue());

    // Unknown, missing and empty ids, non-object payloads, a void var, and an id that is an array.
    for (auto& payload : { json (R"({"id":"nope","value":1})"), json (R"({"value":1})"), json (R"({"id":"","value":1})"),
                           json ("[1,2]"), json ("\"volume\""), juce::var(), json (R"({"id":["volume"],"value":1})") })
        editor->handleParam (payload);

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (proc.getParameters()[(int) i]->getValue(), before[i]);
}

TEST_F (Bridge, SettingAParameterComesBackInTheNextSnapshot)
{
    // The value sent as 0.8 comes back as the stored float, widened: 0.800000011920929.
    editor->handleParam (json (R"({"id":"sustain","value":0.8})"));
    const auto text = juce::JSON::toString (editor->buildState(), true);
    EXPECT_TRUE (text.contains ("\"sustain\": 0.800000011920929")) << text;
}

namespace
{
    // One drained MIDI event: on or off, the note number, and the velocity in 0..127.
    struct NoteEvent { bool on; int note; int velocity; };

    std::vector<NoteEvent> drain (juce::MidiKeyboardState& ks)
    {
        juce::MidiBuffer buffer;
        // Passing true pulls in the events queued by noteOn and noteOff calls, so each call to
        // drain returns the events since the previous call and empties the queue.
        ks.processNextMidiBuffer (buffer, 0, 512, true);
        std::vector<NoteEvent> out;
        for (const auto meta : buffer)
        {
            const auto m = meta.getMessage();
            EXPECT_EQ (m.getChannel(), 1);
            // isNoteOn (true) also counts note-ons with velocity 0, so the case that clamps
            // velocity to 0 is still seen as a note-on.
            if (m.isNoteOn (true))
                out.push_back ({ true, m.getNoteNumber(), (int) m.getVelocity() });
            else if (m.isNoteOff())
                out.push_back ({ false, m.getNoteNumber(), (int) m.getVelocity() });
        }
        return out;
    }
}

TEST_F (Bridge, NoteTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case { const char* name; bool on; juce::var payload; int note; int velocity; };   // note -1: nothing
    // Velocity is sent as 0..1 and arrives as 0..127 (0.5 becomes 64; 1 and anything above become
    // 127). A missing note is 60 and a missing velocity gives 102; a fraction truncates toward
    // zero, so -0.5 becomes note 0. Notes outside 0..127, non-finite notes and a NaN velocity send
    // nothing at all.
    const Case cases[] = {
        { "empty on", true, json ("{}"), 60, 102 },
        { "fraction truncated", true, json (R"({"note":60.9,"vel":1})"), 60, 127 },
        { "number as text", true, json (R"({"note":"61","vel":0.5})"), 61, 64 },
        { "velocity above 1 clamps", true, json (R"({"note":62,"vel":7})"), 62, 127 },
        { "velocity below 0 clamps", true, json (R"({"note":63,"vel":-3})"), 63, 0 },
        { "note 0", true, json (R"({"note":0})"), 0, 102 },
        { "note 127", true, json (R"({"note":127})"), 127, 102 },
        { "note -0.5 truncates to 0", true, json (R"({"note":-0.5})"), 0, 102 },
        { "note 128 ignored", true, json (R"({"note":128})"), -1, 0 },
        { "note -1 ignored", true, json (R"({"note":-1})"), -1, 0 },
        { "huge note ignored", true, json (R"({"note":1e300})"), -1, 0 },
        { "infinite note ignored", true, obj ({ { "note", inf } }), -1, 0 },
        { "NaN note ignored", true, obj ({ { "note", nan } }), -1, 0 },
        { "NaN velocity ignored", true, obj ({ { "note", 64 }, { "vel", nan } }), -1, 0 },
        { "payload not an object", true, json ("[1]"), 60, 102 },
        { "null note reads 0", true, json (R"({"note":null})"), 0, 102 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts each case with no held notes and an empty queue, so the previous case's note
        // cannot appear among this case's events.
        proc.keyboardState.reset();
        drain (proc.keyboardState);

        editor->handleNoteOn (c.payload);
        const auto events = drain (proc.keyboardState);

        // A note of -1 in the table means the handler must send nothing.
        if (c.note < 0)
        {
            EXPECT_TRUE (events.empty());
            continue;
        }

        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].note, c.note);
        EXPECT_EQ (events[0].velocity, c.velocity);
    }
}

TEST_F (Bridge, NoteOffReleasesOnlyHeldNotes)
{
    auto& ks = proc.keyboardState;
    drain (ks);

    // A note-off with nothing held sends nothing.
    editor->handleNoteOff (json ("{}"));
    EXPECT_TRUE (drain (ks).empty());

    // Two empty note-ons both send note 60 at the default velocity.
    editor->handleNoteOn (json ("{}"));
    editor->handleNoteOn (json ("{}"));
    auto events = drain (ks);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].on && events[1].on);

    // One note-off releases note 60; a second finds it already up and sends nothing, so a note
    // held twice is released once.
    editor->handleNoteOff (json ("{}"));
    events = drain (ks);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_FALSE (events[0].on);
    EXPECT_EQ (events[0].note, 60);

    editor->handleNoteOff (json ("{}"));
    EXPECT_TRUE (drain (ks).empty());

    // Out-of-range and NaN notes are refused on note-off too.
    for (auto& bad : { json (R"({"note":200})"), obj ({ { "note", std::numeric_limits<double>::quiet_NaN() } }) })
    {
        editor->handleNoteOff (bad);
        EXPECT_TRUE (drain (ks).empty());
    }
}

TEST_F (Bridge, ResizeTable)
{
    // The payload and the editor size expected after it.
    struct Case { juce::var payload; int w, h; };
    // The size is 900 x 600 times the scale, clamped to 0.67..2: 0.5 and -4 give 603 x 402, and 3
    // gives 1800 x 1200. A missing scale reads as 1 (900 x 600), while null and unparsable text
    // land at the low end and NaN at the high end.
    const Case cases[] = {
        { json (R"({"scale":0.5})"), 603, 402 },
        { json (R"({"scale":3})"), 1800, 1200 },
        { json ("{}"), 900, 600 },
        { json (R"({"scale":0.67})"), 603, 402 },
        { json (R"({"scale":0.75})"), 675, 450 },
        { json (R"({"scale":1.25})"), 1125, 750 },
        { json (R"({"scale":1.5})"), 1350, 900 },
        { json (R"({"scale":2})"), 1800, 1200 },
        { json (R"({"scale":-4})"), 603, 402 },
        { json (R"({"scale":"1.25"})"), 1125, 750 },
        { json (R"({"scale":"big"})"), 603, 402 },
        { json (R"({"scale":null})"), 603, 402 },
        { obj ({ { "scale", std::numeric_limits<double>::quiet_NaN() } }), 1800, 1200 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.payload, true));
        editor->handleResizeTo (c.payload);
        EXPECT_EQ (editor->getWidth(), c.w);
        EXPECT_EQ (editor->getHeight(), c.h);
    }
}

TEST_F (Bridge, ResetAllKeepsTheNamingAndFoldingPreferences)
{
    // Every parameter is pushed to the end of its range opposite its default, so each one differs
    // from its default before the reset.
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.0f : 1.0f);

    const float stdNames = plain (proc, "stdNames"), foldRoot = plain (proc, "foldRoot");
    // The payload is not used.
    editor->handleResetAll ({});

    for (auto* p : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        if (ranged->paramID == "stdNames" || ranged->paramID == "foldRoot")
            continue;
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6f) << ranged->paramID;
    }

    EXPECT_EQ (plain (proc, "stdNames"), stdNames);
    EXPECT_EQ (plain (proc, "foldRoot"), foldRoot);
    // stdNames defaults to off and foldRoot to on, so the flip above left them at 1 and 0, and the
    // reset kept exactly those values.
    EXPECT_EQ (stdNames, 1.0f);
    EXPECT_EQ (foldRoot, 0.0f);
}

//==============================================================================
namespace
{
    // A 16-bit mono WAV at 48000 Hz holding a 440 Hz sine at half scale, 4800 frames (0.1 s) by
    // default.
    juce::MemoryBlock wavBytes (int frames = 4800)
    {
        juce::AudioBuffer<float> audio (1, frames);
        for (int i = 0; i < frames; ++i)
            audio.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));

        juce::MemoryBlock block;
        {
            juce::WavAudioFormat format;
            // The writer owns the memory stream; leaving the inner scope destroys both, so the WAV
            // header is complete before the block is returned.
            std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::MemoryOutputStream (block, false),
                                                                                  48000.0, 1, 16, {}, 0));
            w->writeFromAudioSampleBuffer (audio, 0, frames);
        }
        return block;
    }

    struct TempDir
    {
        TempDir() { dir.createDirectory(); }
        ~TempDir() { dir.deleteRecursively(); }
        // createTempFile names a file that does not exist yet; the constructor makes it a folder,
        // and the destructor removes it with everything in it.
        juce::File dir = juce::File::createTempFile ("tavrin-drop");
    };
}

TEST_F (Bridge, DropFileTable)
{
    // The same encoded WAV is reused for every case that carries data.
    const auto base64 = juce::Base64::toBase64 (wavBytes().getData(), wavBytes().getSize());

    struct Case { const char* name; juce::var payload; bool loads; const char* shownName; };
    // Suffixes match regardless of case, and a name with several suffixes still loads. A ".wave"
    // name, no suffix, no name, empty, missing or non-Base64 data, and a non-object payload all
    // leave the sample as it was.
    const Case cases[] = {
        { "upper-case suffix", obj ({ { "name", "Kick.WAV" }, { "data", base64 } }), true, "Kick.WAV" },
        { "every suffix is tried", obj ({ { "name", "x.m4a.flac.wav" }, { "data", base64 } }), true, "x.m4a.flac.wav" },
        { ".wave is not audio", obj ({ { "name", "kick.wave" }, { "data", base64 } }), false, nullptr },
        { "no suffix", obj ({ { "name", "kick" }, { "data", base64 } }), false, nullptr },
        { "no name", obj ({ { "data", base64 } }), false, nullptr },
        { "empty data", obj ({ { "name", "kick.wav" }, { "data", "" } }), false, nullptr },
        { "no data", obj ({ { "name", "kick.wav" } }), false, nullptr },
        { "not Base64", obj ({ { "name", "kick.wav" }, { "data", "@@@@not base64@@@@" } }), false, nullptr },
        { "payload not an object", juce::var ("kick.wav"), false, nullptr },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int seq = proc.sampleSeq;
        editor->handleDrop (c.payload);
        // A load shows as a change in sampleSeq; the name shown is the one from the payload.
        EXPECT_EQ (proc.sampleSeq.load() != seq, c.loads);
        if (c.loads)
        {
            EXPECT_EQ (proc.sampleName, juce::String (c.shownName));
        }
    }
}

namespace
{
    // Base64 of a mono 16-bit WAV whose data is `groups` repeats of the bytes 41 41 41 (a steady
    // non-silent signal): a 45-byte head, then "QUFB" per group, written straight into the text.
    juce::String wavAsBase64 (size_t groups)
    {
        // The head's 44 bytes plus one 0x41 make 45, a multiple of 3, so its Base64 is 60
        // characters with no padding, and each "QUFB" appended continues the same byte stream. The
        // data holds 1 + 3 * groups bytes; clearing the low bit makes the declared size even, a
        // whole number of 16-bit frames (30000 groups: 90001 bytes, declared 90000).
        const juce::uint32 dataBytes = (juce::uint32) ((1 + 3 * groups) & ~(size_t) 1);
        juce::MemoryOutputStream head;
        head.write ("RIFF", 4);
        // The RIFF size counts everything after the first eight bytes: 36 header bytes plus the
        // data.
        head.writeInt ((int) (36 + dataBytes));
        head.write ("WAVEfmt ", 8);
        head.writeInt (16);
        head.writeShort (1);
        head.writeShort (1);
        // 44100 frames a second, 88200 bytes a second, 2 bytes per frame and 16 bits per sample.
        head.writeInt (44100);
        head.writeInt (88200);
        head.writeShort (2);
        head.writeShort (16);
        head.write ("data", 4);
        head.writeInt ((int) dataBytes);
        head.writeByte (0x41);
        const auto headText = juce::Base64::toBase64 (head.getData(), head.getDataSize());

        // Filled in place: building hundreds of megabytes through the string functions is far slower.
        const size_t chars = (size_t) headText.length() + 4 * groups;
        juce::String text;
        // Room for every character plus the terminator written at raw[chars] below.
        text.preallocateBytes (chars + 1);
        auto* raw = const_cast<char*> (text.toRawUTF8());
        std::memcpy (raw, headText.toRawUTF8(), (size_t) headText.length());
        for (size_t g = 0, at = (size_t) headText.length(); g < groups; ++g, at += 4)
            std::memcpy (raw + at, "QUFB", 4);
        raw[chars] = 0;
        return text;
    }
}

TEST_F (Bridge, DropFileRefusesDataPastTheBoundBeforeDecoding)
{
    // The bound on the Base64 text the drop handler accepts.
    EXPECT_EQ (TavrinEditor::maxDropBase64Chars, 357913944u);

    // The same construction, small, is a file the loader takes.
    int seq = proc.sampleSeq;
    // 30000 groups give 60 + 120000 characters, well under the bound, and the file loads.
    editor->handleDrop (obj ({ { "name", "steady.wav" }, { "data", wavAsBase64 (30000) } }));
    ASSERT_EQ (proc.sampleSeq.load(), seq + 1);

    // One quantum past the bound: refused before a single byte is decoded.
    const auto big = wavAsBase64 ((TavrinEditor::maxDropBase64Chars - 60) / 4 + 1);
    ASSERT_EQ (std::strlen (big.toRawUTF8()), TavrinEditor::maxDropBase64Chars + 4);
    seq = proc.sampleSeq;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    editor->handleDrop (obj ({ { "name", "big.wav" }, { "data", big } }));
    // The time is printed for information only; nothing asserts on it.
    std::cout << "[ info ] oversized drop refused in " << juce::Time::getMillisecondCounterHiRes() - t0 << " ms\n";
    EXPECT_EQ (proc.sampleSeq.load(), seq);
}

TEST_F (Bridge, DropPathTable)
{
    // A file with a mixed-case suffix, a text file, a folder and a FIFO both named .wav, and a
    // symbolic link to the WAV.
    TempDir tmp;
    const auto wav = tmp.dir.getChildFile ("Snare.Wav");
    wav.replaceWithData (wavBytes().getData(), wavBytes().getSize());
    const auto text = tmp.dir.getChildFile ("notes.txt");
    text.replaceWithText ("hello");
    const auto folder = tmp.dir.getChildFile ("folder.wav");
    folder.createDirectory();
    const auto link = tmp.dir.getChildFile ("link.wav");
    wav.createSymbolicLink (link, true);
    const auto fifo = tmp.dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto relative = juce::String ("Snare.Wav");

    struct Case { const char* name; juce::var payload; bool loads; };
    // An absolute path to an audio file loads, directly or through a link. Non-audio, a folder, a
    // FIFO, a missing file, a relative path, network and UNC forms, a file URL, no path, and a
    // device all leave sampleSeq unchanged.
    const Case cases[] = {
        { "existing audio file", obj ({ { "path", wav.getFullPathName() } }), true },
        { "symbolic link to one", obj ({ { "path", link.getFullPathName() } }), true },
        { "not audio", obj ({ { "path", text.getFullPathName() } }), false },
        { "folder named .wav", obj ({ { "path", folder.getFullPathName() } }), false },
        { "FIFO named .wav", obj ({ { "path", fifo.getFullPathName() } }), false },
        { "missing file", obj ({ { "path", tmp.dir.getChildFile ("gone.wav").getFullPathName() } }), false },
        { "relative path", obj ({ { "path", relative } }), false },
        { "network path", obj ({ { "path", "//server/share/a.wav" } }), false },
        { "UNC path", obj ({ { "path", "\\\\server\\share\\a.wav" } }), false },
        { "file url", obj ({ { "path", "file://" + wav.getFullPathName() } }), false },
        { "empty", json ("{}"), false },
        { "device", obj ({ { "path", "/dev/zero" } }), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int seq = proc.sampleSeq;
        editor->handleDropPath (c.payload);
        EXPECT_EQ (proc.sampleSeq.load() != seq, c.loads);
    }
}

// "openFile" goes through the system's file dialog: a stand-in "zenity" early on PATH records
// how it was asked and answers with the path the case names (or cancels). A file whose name is not
// UTF-8 (a Latin-1 "é" as one byte) is not opened: the framework reads the dialog's answer as text
// in another encoding and names another file.
TEST_F (Bridge, OpenFileLoadsWhatTheSystemDialogReturns)
{
    TempDir tmp;
    const auto wav = tmp.dir.getChildFile ("Chosen Snare.wav");
    wav.replaceWithData (wavBytes().getData(), wavBytes().getSize());
    const auto text = tmp.dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto latin1 = tmp.dir.getFullPathName().toStdString() + "/caf\xe9.wav";
    ASSERT_TRUE (wav.copyFileTo (tmp.dir.getChildFile ("latin1.wav")));
    // Renamed through the C library with the raw bytes, since the name is not valid UTF-8 text.
    ASSERT_EQ (::rename (tmp.dir.getChildFile ("latin1.wav").getFullPathName().toRawUTF8(), latin1.c_str()), 0);
    // The framework could not delete it with the folder.
    struct Remove { std::string path; ~Remove() { ::unlink (path.c_str()); } } remove { latin1 };

    const auto bin = tmp.dir.getChildFile ("bin");
    bin.createDirectory();
    const auto argsFile = tmp.dir.getChildFile ("dialog-args.txt");
    const auto dialog = bin.getChildFile ("zenity");
    // The script writes each argument on its own line to the file named by
    // TAVRIN_FAKE_DIALOG_ARGS, exits with 1 (a cancel) when no pick is set, and otherwise prints
    // the pick.
    dialog.replaceWithText ("#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > \"$TAVRIN_FAKE_DIALOG_ARGS\"\n"
                            "[ -n \"$TAVRIN_FAKE_DIALOG_PICK\" ] || exit 1\n"
                            "printf '%s\\n' \"$TAVRIN_FAKE_DIALOG_PICK\"\n",
                            false, false, "\n");
    ASSERT_TRUE (dialog.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    ::setenv ("TAVRIN_FAKE_DIALOG_ARGS", argsFile.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (juce::FileChooser::isPlatformDialogAvailable());

    struct Case { const char* name; std::string pick; bool loads; };
    const Case cases[] = {
        { "an audio file", wav.getFullPathName().toStdString(), true },
        { "cancelled", {}, false },
        { "a file that does not decode", text.getFullPathName().toStdString(), false },
        { "a file that is gone", tmp.dir.getChildFile ("gone.wav").getFullPathName().toStdString(), false },
        { "a file whose name is not UTF-8", latin1, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removing the record first means its reappearance marks this case's dialog as started.
        argsFile.deleteFile();
        ::setenv ("TAVRIN_FAKE_DIALOG_PICK", c.pick.c_str(), 1);
        const int seq = proc.sampleSeq;
        const auto nameBefore = proc.sampleName;

        editor->handleOpenFile ({});
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return argsFile.existsAsFile(); }, 10000)) << "the dialog was never started";
        // The chooser polls its dialog every 100 ms; the answer has arrived well before this.
        testsupport::pumpUntil ([&] { return proc.sampleSeq.load() != seq; }, c.loads ? 10000 : 600);

        EXPECT_EQ (proc.sampleSeq.load() != seq, c.loads);
        // On failure, the previous name stays.
        EXPECT_EQ (proc.sampleName, c.loads ? juce::String ("Chosen Snare.wav") : nameBefore);

        juce::StringArray args;
        // The recorded arguments must ask for a single-file selection with the title and the audio
        // filter list.
        args.addLines (argsFile.loadFileAsString().trimEnd());
        EXPECT_TRUE (args.contains ("--file-selection"));
        EXPECT_TRUE (args.contains ("--title=Choose a sample"));
        EXPECT_TRUE (args.contains ("--file-filter=*.wav *.aif *.aiff *.mp3 *.flac *.ogg *.m4a")) << args.joinIntoString (" | ");
        EXPECT_FALSE (args.contains ("--multiple"));
    }

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    ::unsetenv ("TAVRIN_FAKE_DIALOG_PICK");
    ::unsetenv ("TAVRIN_FAKE_DIALOG_ARGS");
}

// A file whose name is not UTF-8 (a Latin-1 "é" as one byte) can be loaded through the framework's
// own file browser, which lists a folder byte for byte, but a saved project cannot name it again:
// the state keeps the path as text, and the byte does not survive it. This is why a drop of such
// a name is refused rather than loaded.
TEST_F (Bridge, AFileNameThatIsNotUtf8CannotBeKeptInAProject)
{
    TempDir tmp;
    const auto path = tmp.dir.getFullPathName().toStdString() + "/caf\xe9.wav";
    {
        const auto made = tmp.dir.getChildFile ("made.wav");
        made.replaceWithData (wavBytes().getData(), wavBytes().getSize());
        ASSERT_EQ (::rename (made.getFullPathName().toRawUTF8(), path.c_str()), 0);
    }
    struct Remove { std::string path; ~Remove() { ::unlink (path.c_str()); } } remove { path };

    juce::File listed;
    // The directory listing yields the name byte for byte, as the framework's file browser would.
    for (const auto& entry : juce::RangedDirectoryIterator (tmp.dir, false, "*.wav"))
        listed = entry.getFile();
    ASSERT_TRUE (listed.existsAsFile());
    ASSERT_TRUE (proc.loadSample (listed));

    juce::MemoryBlock state;
    // Saves the project state and restores it into a new processor, as reopening a project would.
    proc.getStateInformation (state);
    TavrinProcessor reopened;
    reopened.setStateInformation (state.getData(), (int) state.getSize());
    // A sampleSeq of 0 means the restored processor loaded nothing.
    EXPECT_EQ (reopened.sampleSeq.load(), 0) << "the project loaded the file again";
    EXPECT_FALSE (juce::File (reopened.samplePath).existsAsFile());
}

TEST_F (Bridge, DemoAndClearReachTheLoaders)
{
    // Each loader bumps sampleSeq by one: demo to 1, then clear to 2; clear ignores its payload.
    editor->handleDemo ({});
    EXPECT_EQ (proc.sampleSeq.load(), 1);
    EXPECT_EQ (proc.sampleName, juce::String ("demo-pluck.wav"));
    EXPECT_TRUE ((bool) sampleOf (editor->buildState())["loaded"]);

    editor->handleClear (json (R"({"ignored":true})"));
    EXPECT_EQ (proc.sampleSeq.load(), 2);
    EXPECT_FALSE ((bool) sampleOf (editor->buildState())["loaded"]);
}

TEST_F (Bridge, NewsEventsWithoutAViewOrItemAreHarmless)
{
    auto* feed = TavrinEditorProbe::feed (*editor);
    ASSERT_NE (feed, nullptr);

    // pick takes the page-style array of items and makes n1 the current item.
    feed->pick (json (R"([{"id":"n1","url":"https://q.example/n1"}])"));
    ASSERT_EQ (feed->currentItem.id, juce::String ("n1"));

    // Dismiss clears only the item whose id matches; another id, or none, leaves it.
    editor->handleNewsDismiss (json (R"({"id":"other"})"));
    EXPECT_EQ (feed->currentItem.id, juce::String ("n1"));
    editor->handleNewsDismiss (json ("{}"));
    EXPECT_EQ (feed->currentItem.id, juce::String ("n1"));
    editor->handleNewsDismiss (json (R"({"id":"n1"})"));
    EXPECT_TRUE (feed->currentItem.id.isEmpty());

    // No item, no view: nothing to open, nothing to send.
    editor->handleNewsOpen ({});
    editor->sendNews();
    editor->handleReady ({});
    // lastSampleSeq still at -1 shows that "ready" sent nothing without a web view.
    EXPECT_EQ (TavrinEditorProbe::lastSampleSeq (*editor), -1);
}

// The news item goes to the page when it asks ("ready") and when the feed answers. A web view that
// cannot take the event yet (here: never shown) leaves it owed, and every snapshot tick tries it
// again. Before the web view exists there is no page to owe it to: the page asks once it runs.
TEST_F (Bridge, NewsTheViewCannotTakeStaysOwed)
{
    auto* feed = TavrinEditorProbe::feed (*editor);
    ASSERT_NE (feed, nullptr);
    // Before the web view exists, picking an item leaves nothing owed.
    ASSERT_EQ (TavrinEditorProbe::webView (*editor), nullptr);
    feed->pick (json (R"([{"id":"n1"}])"));
    EXPECT_FALSE (TavrinEditorProbe::newsOwed (*editor));

    ASSERT_TRUE (testsupport::pumpUntil ([this] { return TavrinEditorProbe::webView (*editor) != nullptr; }, 2000));
    ASSERT_FALSE (TavrinEditorProbe::webView (*editor)->isPageVisible());

    // The view now exists but its page is not visible, so the item cannot be taken and stays owed;
    // the ticks retry without clearing it.
    editor->handleReady ({});
    EXPECT_TRUE (TavrinEditorProbe::newsOwed (*editor));
    for (int i = 0; i < 3; ++i)
        TavrinEditorProbe::tick (*editor);
    EXPECT_TRUE (TavrinEditorProbe::newsOwed (*editor));
}

TEST_F (Bridge, EventTableListsTheFourteenEventsInOrder)
{
    juce::StringArray names;
    // pageEvents pairs each event name with its handler, in this order.
    for (auto& [name, handler] : TavrinEditor::pageEvents())
        names.add (name);

    EXPECT_EQ (names, juce::StringArray ({ "param", "noteOn", "noteOff", "openFile", "dropFile", "dropPath", "demo",
                                           "resizeTo", "resetAll", "ready", "newsDismiss", "newsOpen", "openUrl", "clear" }));
}

namespace
{
    // An "xdg-open" first on the PATH that records its arguments, one per line.
    struct FakeSystemOpener
    {
        FakeSystemOpener()
        {
            dir.createDirectory();
            const auto script = dir.getChildFile ("xdg-open");
            // The log path is quoted into the script, and each argument is appended to it as a
            // line.
            script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                        + log.getFullPathName() + "'; done\n", false, false, "\n");
            script.setExecutePermission (true);
            oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
            setenv ("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }

        ~FakeSystemOpener()
        {
            setenv ("PATH", oldPath.toRawUTF8(), 1);
            // Only the folder is removed: log is a sibling of it, so the tests delete it
            // themselves.
            dir.deleteRecursively();
        }

        // The lines recorded once `count` have arrived (or after a second).
        juce::StringArray lines (int count) const
        {
            juce::StringArray out;
            // The opener runs as its own process, so the log is polled up to 100 times, 10 ms
            // apart, about a second in all.
            for (int i = 0; i < 100; ++i)
            {
                out = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
                out.removeEmptyStrings();
                if (out.size() >= count)
                    break;
                juce::Thread::sleep (10);
            }
            return out;
        }

        juce::File dir = juce::File::createTempFile ("tavrin-opener");
        // A sibling of dir rather than a child, named after it.
        juce::File log = dir.getSiblingFile (dir.getFileName() + "-args.txt");
        juce::String oldPath;
    };
}

TEST_F (Bridge, NewsOpenAndOpenUrlHandTheLinkToTheSystemOpener)
{
    FakeSystemOpener opener;
    auto* feed = TavrinEditorProbe::feed (*editor);

    // The payload is never read: it is always the current item that opens.
    feed->pick (json (R"([{"id":"n1","url":"https://q.example/n1?a=1&b=2"}])"));
    // The item's URL opens with its query intact as a single argument; the payload's url is
    // ignored.
    editor->handleNewsOpen (json (R"({"url":"https://elsewhere.example/"})"));
    EXPECT_EQ (opener.lines (1), juce::StringArray ({ "https://q.example/n1?a=1&b=2" }));

    editor->handleOpenUrl (json (R"({"url":"https://elsewhere.example/"})"));
    // openUrl likewise ignores its payload and opens TAVRIN_HOME_URL.
    EXPECT_EQ (opener.lines (2), juce::StringArray ({ "https://q.example/n1?a=1&b=2", TAVRIN_HOME_URL }));

    // An item without a link, or no item at all, opens nothing.
    feed->pick (json (R"j([{"id":"n2","url":"https://q.example/$(id)"}])j"));
    // An item whose URL carries "$(id)" opens nothing, and neither does opening after the item is
    // dismissed.
    ASSERT_EQ (feed->currentItem.id, juce::String ("n2"));
    editor->handleNewsOpen ({});
    feed->dismiss ("n2");
    editor->handleNewsOpen ({});
    // Gives a late opener call time to write before counting; lines (3) then waits its full second
    // and must still find only two.
    juce::Thread::sleep (100);
    EXPECT_EQ (opener.lines (3).size(), 2);

    opener.log.deleteFile();
}

// One setting feeds both: the address the served page shows is the one "openUrl" opens, and it
// is one the opener accepts (a build with an address it refuses would show a dead link).
TEST_F (Bridge, OpenUrlOpensTheAddressTheServedPageShows)
{
    const auto served = TavrinEditor::pageResource ("/");
    ASSERT_TRUE (served.has_value());
    const auto page = juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), (int) served->data.size());
    // The address is read from the page's meta tag and its HTML entities decoded, with &amp; last,
    // so an encoded "&lt;" text stays "&lt;" instead of becoming "<".
    const auto shown = page.fromFirstOccurrenceOf ("<meta name=\"tavrin-home-url\" content=\"", false, false)
                           .upToFirstOccurrenceOf ("\"", false, false)
                           .replace ("&quot;", "\"").replace ("&#39;", "'").replace ("&lt;", "<").replace ("&gt;", ">")
                           .replace ("&amp;", "&");
    ASSERT_TRUE (shown.isNotEmpty());
    // The address must also pass the link check the opener applies.
    EXPECT_TRUE (quendle::isSafeLinkUrl (shown)) << shown;

    FakeSystemOpener opener;
    // The opener must receive exactly the address the page shows.
    editor->handleOpenUrl ({});
    EXPECT_EQ (opener.lines (1), juce::StringArray ({ shown }));
    opener.log.deleteFile();
}
