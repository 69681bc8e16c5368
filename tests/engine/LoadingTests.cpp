// The processor's loaders: what a successful load publishes and resets, that a file cut short
// keeps the frames it has, and that a failed load (undecodable data, a lying header, exhausted
// memory) leaves every part of the state as it was.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include "EngineFixtures.h"
#include "SampleFixtures.h"

using fixtures::rawParam;
using fixtures::setParam;
using samplefix::TempFolder;

namespace
{
std::shared_ptr<SampleData const> published (TavrinProcessor& p)
{
    return p.sampler.publishedSampleForMessageThread();
}

void moveTheRange (TavrinProcessor& p)
{
    setParam (p, "sampleStart", 0.3f);
    setParam (p, "sampleEnd", 0.6f);
    setParam (p, "fadeIn", 100.0f);
    setParam (p, "fadeOut", 250.0f);
}

std::array<float, 4> rangeOf (TavrinProcessor& p)
{
    return { rawParam (p, "sampleStart"), rawParam (p, "sampleEnd"), rawParam (p, "fadeIn"), rawParam (p, "fadeOut") };
}

const std::array<float, 4> resetRange { 0.0f, 1.0f, 0.0f, 0.0f };

juce::MemoryBlock toneWav (int channels = 2, int frames = 22050, double rate = 44100.0)
{
    return samplefix::wav (samplefix::toneBuffer (channels, frames, 440.0, rate), rate);
}

// Everything a failed load must leave untouched.
struct Observed
{
    int seq;
    juce::String name, path;
    std::array<float, 4> range;
    const SampleData* sample;

    static Observed of (TavrinProcessor& p)
    {
        return { p.sampleSeq.load(), p.sampleName, p.samplePath, rangeOf (p), published (p).get() };
    }
    bool operator== (const Observed& o) const
    {
        return seq == o.seq && name == o.name && path == o.path && range == o.range && sample == o.sample;
    }
};
} // namespace

TEST (Loading, EachLoaderPublishesResetsTheRangeAndCountsOnce)
{
    TempFolder temp;
    const auto kick = temp.write ("kick.wav", toneWav());

    struct Case
    {
        const char* what;
        std::function<bool (TavrinProcessor&)> load;
        juce::String name, path, dataName;
    };
    const Case cases[] = {
        { "file", [&] (auto& p) { return p.loadSample (kick); }, "kick.wav", kick.getFullPathName(), "kick.wav" },
        { "bytes", [] (auto& p) { return p.loadSampleBytes (toneWav(), "my loop.aif"); }, "my loop.aif", "", "my loop.aif" },
        { "demo", [] (auto& p) { p.loadDemo(); return true; }, "demo-pluck.wav", "", "demo-pluck" },
    };

    for (const auto& c : cases)
    {
        TavrinProcessor p;
        p.samplePath = "/stale/path.wav";
        moveTheRange (p);
        ASSERT_TRUE (c.load (p)) << c.what;
        EXPECT_EQ (p.sampleSeq.load(), 1) << c.what;
        EXPECT_EQ (rangeOf (p), resetRange) << c.what;
        EXPECT_EQ (p.sampleName, c.name) << c.what;
        EXPECT_EQ (p.samplePath, c.path) << c.what;
        auto s = published (p);
        ASSERT_NE (s, nullptr) << c.what;
        EXPECT_EQ (s->name, c.dataName) << c.what;
        EXPECT_TRUE (s->hasPitch) << c.what;

        // A second load of the same kind is a new sample and one more count.
        ASSERT_TRUE (c.load (p)) << c.what;
        EXPECT_EQ (p.sampleSeq.load(), 2) << c.what;
        EXPECT_NE (published (p), s) << c.what;
    }
}

TEST (Loading, ClearKeepsTheRangeAndCountsEveryTime)
{
    TavrinProcessor p;
    p.loadDemo();
    moveTheRange (p);
    const auto moved = rangeOf (p);

    p.clearSample();
    p.clearSample();
    EXPECT_EQ (p.sampleSeq.load(), 3);
    EXPECT_EQ (published (p), nullptr);
    EXPECT_TRUE (p.sampleName.isEmpty());
    EXPECT_TRUE (p.samplePath.isEmpty());
    EXPECT_EQ (rangeOf (p), moved);
}

TEST (Loading, EveryFormatLoadsFromBytes)
{
    const auto audio = samplefix::toneBuffer (2, 44100, 440.0, 44100.0);
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "a.wav", samplefix::wav (audio, 44100) },
        { "a.aiff", samplefix::encode (aiff, audio, 44100, 16) },
        { "a.flac", samplefix::encode (flac, audio, 44100, 16) },
        { "a.ogg", samplefix::encode (ogg, audio, 44100, 16, 5) },
        { "a.mp3", samplefix::mp3 (audio, 44100) },
    };

    TavrinProcessor p;
    int seq = 0;
    for (const auto& [name, bytes] : files)
    {
        ASSERT_TRUE (p.loadSampleBytes (bytes, name)) << name;
        EXPECT_EQ (p.sampleSeq.load(), ++seq) << name;
        const auto s = published (p);
        EXPECT_EQ (s->buffer.getNumChannels(), 2) << name;
        EXPECT_NEAR (s->rootMidi, 69.0, 0.02) << name;
    }
}

namespace
{
juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// An Ogg page carrying an Opus identification header: Ogg's container, a codec we cannot decode.
juce::MemoryBlock opusLike()
{
    juce::MemoryBlock b;
    b.append ("OggS\0\x02", 6);
    b.append (juce::MemoryBlock (20, true).getData(), 20);
    b.append ("\x01\x13OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0", 21);
    return b;
}

// The opening boxes of an MPEG-4 audio file.
juce::MemoryBlock m4aLike()
{
    juce::MemoryBlock b;
    b.append ("\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0", 32);
    b.append ("\0\0\0\x08" "mdat", 8);
    return b;
}

juce::MemoryBlock wavClaimingABillionFrames()
{
    auto bytes = samplefix::wav (samplefix::bufferOf ({ samplefix::tone (4, 440, 44100) }), 44100, 16);
    samplefix::putUint32 (bytes, samplefix::riffChunkSizeOffset (bytes, "data"), 0x7FFFFFF0u);
    return bytes;
}

juce::MemoryBlock truncatedHeader()
{
    auto bytes = toneWav();
    bytes.setSize (30);
    return bytes;
}

juce::MemoryBlock noise (size_t size)
{
    juce::MemoryBlock b (size);
    juce::Random random (99);
    for (size_t i = 0; i < size; ++i)
        b[i] = (char) random.nextInt (256);
    return b;
}

// One channel of 2 bits: a frame of no bytes, and no sound chunk to cut the claimed length to 0.
juce::MemoryBlock aiffFrameUnderAByte()
{
    samplefix::ChunkFile f { true, {} };
    f.add ("COMM", samplefix::commBody (1, 1000, 2));
    return f.file ("AIFF");
}

// A sample width over 64 bits has the WAV reader divide the byte rate by the rate, here -1.
juce::MemoryBlock wavDividingByMinusOne()
{
    samplefix::ChunkFile f { false, {} };
    f.add ("fmt ", samplefix::fmtBody (1, 1, 0xffffffff, 0x80000000, 2, 0xffff)).add ("data", samplefix::filled (200));
    return f.file ("WAVE");
}

} // namespace

TEST (Loading, AFailedLoadChangesNothing)
{
    TempFolder temp;
    const auto good = temp.write ("good.wav", toneWav());

    // A file's extension chooses the formats that may read it; bytes are offered to every format.
    const std::pair<const char*, juce::MemoryBlock> bad[] = {
        { "empty.wav", {} },
        { "text.wav", bytesOf ("this is not audio at all") },
        { "noise.wav", noise (4096) },
        { "truncated header.wav", truncatedHeader() },
        { "opus.wav", opusLike() },
        { "m4a.wav", m4aLike() },
        { "billion frames.wav", wavClaimingABillionFrames() },
        { "frame under a byte.aif", aiffFrameUnderAByte() },
        { "dividing by minus one.wav", wavDividingByMinusOne() },
    };

    TavrinProcessor p;
    ASSERT_TRUE (p.loadSample (good));
    moveTheRange (p);
    const auto before = Observed::of (p);

    for (const auto& [what, bytes] : bad)
    {
        EXPECT_FALSE (p.loadSampleBytes (bytes, what)) << what;
        EXPECT_TRUE (Observed::of (p) == before) << what;

        const auto file = temp.write (juce::String (what).replaceCharacter (' ', '-'), bytes);
        EXPECT_FALSE (p.loadSample (file)) << what;
        EXPECT_TRUE (Observed::of (p) == before) << what;
    }

    EXPECT_FALSE (p.loadSample (temp.folder.getFile().getChildFile ("missing.wav")));
    EXPECT_FALSE (p.loadSample (temp.folder.getFile()));
    EXPECT_TRUE (Observed::of (p) == before);
}

// A project naming a file that cannot be read keeps the loaded sample, or with none loaded keeps
// the path for its next save.
TEST (Loading, ARestoreNamingALyingFileKeepsTheLoadedSample)
{
    TempFolder temp;
    const juce::File liars[] = { temp.write ("liar.wav", wavClaimingABillionFrames()),
                                 temp.write ("under-a-byte.aif", aiffFrameUnderAByte()),
                                 temp.write ("minus-one.wav", wavDividingByMinusOne()) };

    for (const auto& liar : liars)
    {
        TavrinProcessor donor;
        donor.samplePath = liar.getFullPathName();
        juce::MemoryBlock state;
        donor.getStateInformation (state);

        TavrinProcessor p;
        p.loadDemo();
        const auto demo = published (p);
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (published (p), demo) << liar.getFileName();
        EXPECT_EQ (p.sampleSeq.load(), 1) << liar.getFileName();
        EXPECT_EQ (p.sampleName, juce::String ("demo-pluck.wav")) << liar.getFileName();

        TavrinProcessor empty;
        empty.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (published (empty), nullptr) << liar.getFileName();
        EXPECT_EQ (empty.sampleSeq.load(), 0) << liar.getFileName();
        EXPECT_EQ (empty.samplePath, liar.getFullPathName());
    }
}

TEST (Loading, AFileWithoutFramesIsASilentSample)
{
    TavrinProcessor p;
    ASSERT_TRUE (p.loadSampleBytes (samplefix::wav (juce::AudioBuffer<float> (1, 0), 44100), "empty.wav"));
    const auto s = published (p);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->buffer.getNumSamples(), 0);
    EXPECT_FALSE (s->hasPitch);
    EXPECT_EQ (s->rootMidi, 60.0);
    EXPECT_EQ (p.sampleSeq.load(), 1);

    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> out (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (out, midi);
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
}

TEST (Loading, TheTrimSwitchCountsAtLoadTimeOnly)
{
    TavrinProcessor p;
    setParam (p, "autoTrim", 0.0f);
    p.loadDemo();
    const auto untrimmed = published (p);
    EXPECT_EQ (untrimmed->buffer.getNumSamples(), 86400);

    setParam (p, "autoTrim", 1.0f);
    EXPECT_EQ (published (p), untrimmed);
    EXPECT_EQ (p.sampleSeq.load(), 1);

    p.loadDemo();
    EXPECT_EQ (published (p)->buffer.getNumSamples(), 83593);
    EXPECT_EQ (published (p)->removedSamples, 2807);
}

TEST (Loading, ALoadSilencesWhatWasSounding)
{
    TavrinProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.loadDemo();

    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (out, midi);
    ASSERT_GT (out.getMagnitude (0, 512), 0.01f);

    // The key is still held, but only a new strike plays the new sample.
    p.loadDemo();
    midi.clear();
    p.processBlock (out, midi);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
}

namespace
{
// Renders `seconds` of note 69 through the whole processor at 48 kHz.
juce::AudioBuffer<float> playNote69 (TavrinProcessor& p, double seconds)
{
    p.prepareToPlay (48000.0, 512);
    const int blocks = (int) (seconds * 48000.0) / 512;
    juce::AudioBuffer<float> all (2, blocks * 512), block (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, b * 512, block, ch, 0, 512);
    }
    return all;
}
} // namespace

// A WAV or AIFF cut short after its header (an interrupted copy or recording) loads with the
// frames that arrived: the same sound, found at its root and played at its pitch.
TEST (Loading, AFileCutShortKeepsTheFramesItHas)
{
    const double rate = 44100.0;
    const int frames = 3 * 44100;
    const auto audio = samplefix::toneBuffer (2, frames, 440.0, rate);
    juce::AiffAudioFormat aiff;
    struct Format
    {
        const char* name;
        juce::MemoryBlock bytes;
        int bytesPerFrame;
        float tolerance;
    };
    const Format formats[] = {
        { "wav16", samplefix::wav (audio, rate, 16), 4, 1.0f / 32767.0f },
        { "wav24", samplefix::wav (audio, rate, 24), 6, 1.0e-6f },
        { "wavFloat", samplefix::wav (audio, rate, 32), 8, 0.0f },
        { "aiff16", samplefix::encode (aiff, audio, rate, 16), 4, 1.0f / 32767.0f },
        { "aiff24", samplefix::encode (aiff, audio, rate, 24), 6, 1.0e-6f },
    };

    for (const auto& format : formats)
    {
        // The writers put the audio last, so it starts where the file's size says.
        const auto dataStart = (int) format.bytes.getSize() - frames * format.bytesPerFrame;
        ASSERT_GT (dataStart, 0) << format.name;

        for (const double share : { 0.5, 0.75, 0.9, 0.9999 })
        {
            SCOPED_TRACE (juce::String (format.name) + " cut to " + juce::String (share));
            auto cut = format.bytes;
            cut.setSize ((size_t) (share * (double) format.bytes.getSize()));
            const int held = ((int) cut.getSize() - dataStart) / format.bytesPerFrame;

            TavrinProcessor p;
            setParam (p, "autoTrim", 0.0f);
            setParam (p, "foldRoot", 0.0f);
            ASSERT_TRUE (p.loadSampleBytes (cut, "cut"));
            const auto s = published (p);
            ASSERT_EQ (s->buffer.getNumSamples(), held);
            ASSERT_EQ (s->buffer.getNumChannels(), 2);
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < held; ++i)
                    worst = std::max (worst, std::abs (s->buffer.getSample (ch, i) - audio.getSample (ch, i)));
            EXPECT_LE (worst, format.tolerance);
            EXPECT_NEAR (s->rootMidi, 69.0, 0.02);

            const auto out = playNote69 (p, 0.5);
            EXPECT_GT (out.getRMSLevel (0, 4800, 14400), 0.05f);
            EXPECT_NEAR (fixtures::frequencyOf (out.getReadPointer (0, 4800), 14400, 48000.0), 440.0, 2.0);
        }

        // Cut where the audio begins: a valid header and no frames, which is a silent sample.
        auto bare = format.bytes;
        bare.setSize ((size_t) dataStart);
        TavrinProcessor p;
        ASSERT_TRUE (p.loadSampleBytes (bare, "bare")) << format.name;
        EXPECT_EQ (published (p)->buffer.getNumSamples(), 0) << format.name;
    }
}

// The fuzzer's seed files, whole and cut at several points, through the byte loader and one
// played block: every whole file loads but those kept for a header the loader refuses, and
// nothing crashes or sounds wrong.
TEST (Loading, TheFuzzSeedFilesLoadWholeAndCut)
{
    const auto files = juce::File (TAVRIN_FUZZ_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GE (files.size(), 35);
    const juce::StringArray refusedWhole {
        "billion.wav",      // claims more frames than its RIFF chunk holds
        "twobits.aiff",     // a frame of no bytes, no sound chunk (found by the fuzzer)
        "secondcomm.aiff",  // a second COMM chunk with no bits (found by the fuzzer)
        "wideframe.aiff",   // a frame larger than the framework copies at a time
        "wideframe.wav",
        "widebits.wav",     // the same through a width over 64 bits
        "minusone.wav",     // a width over 64 bits with a rate of -1
        "allones.wav",      // a channel field the reader widens to 4 billion
        "bext4g.wav",       // a chunk before the sound declaring 4 GB: the sound is never reached
        "chainleak.ogg",    // an Ogg stream the Vorbis library cannot open (no other format may guess)
        "wav-labels-chunk-past-end.wav",         // no usable format, a labels chunk running past the end
        "aiff-markers-count-beyond-chunk.aif",   // no COMM before a chunk that runs past the end
        "aiff-comments-count-beyond-chunk.aif",
    };

    for (const auto& file : files)
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (file.loadFileAsData (whole));
        for (const double share : { 1.0, 0.9, 0.6, 0.3 })
        {
            SCOPED_TRACE (file.getFileName() + " cut to " + juce::String (share));
            auto bytes = whole;
            bytes.setSize ((size_t) (share * (double) whole.getSize()));

            TavrinProcessor p;
            const bool loaded = p.loadSampleBytes (bytes, file.getFileName());
            if (share == 1.0)
            {
                EXPECT_EQ (loaded, ! refusedWhole.contains (file.getFileName()));
            }

            const auto out = playNote69 (p, 0.05);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (out.getSample (ch, i)) && std::abs (out.getSample (ch, i)) <= 1.0f);
        }
    }
}

namespace
{
// Caps the process's address space `headroom` bytes above what it uses now.
void capAddressSpace (rlim_t headroom)
{
    // Large blocks must come from fresh mappings, not from memory the heap already holds.
    mallopt (M_MMAP_THRESHOLD, 64 * 1024);
    malloc_trim (0);
    long pages = 0;
    std::ifstream ("/proc/self/statm") >> pages;
    const rlim_t used = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE);
    const rlimit cap { used + headroom, RLIM_INFINITY };
    setrlimit (RLIMIT_AS, &cap);
}
} // namespace

// Running out of memory while decoding is a failed load like any other. The child process caps its
// address space just above what it uses, so the 48 MB the decode needs cannot be had.
TEST (LoadingDeathTest, RunningOutOfMemoryIsAFailedLoad)
{
   #if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator aborts instead of failing an allocation";
   #endif
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder temp;
    const auto big = temp.write ("big.wav", samplefix::wav (samplefix::toneBuffer (2, 6000000, 440.0, 48000.0), 48000));

    auto loadUnderACap = [&big] (bool demo)
    {
        TavrinProcessor p;
        p.loadDemo();
        moveTheRange (p);
        const auto before = Observed::of (p);

        capAddressSpace ((demo ? 256 : 16 * 1024) * 1024);

        bool failed = true;
        if (demo)
            p.loadDemo();
        else
            failed = ! p.loadSample (big);
        _exit (failed && Observed::of (p) == before ? 0 : 1);
    };

    EXPECT_EXIT (loadUnderACap (false), ::testing::ExitedWithCode (0), "");
    EXPECT_EXIT (loadUnderACap (true), ::testing::ExitedWithCode (0), "");
}

// The framework's WAV and AIFF readers allocate some metadata chunks whole at their declared size.
// Where the address space is limited (a 32-bit or sandboxed host) a declared 4 GB cannot be had,
// and the readers went on with no memory and crashed. They are never shown such a chunk: the
// file loads its sound and nothing of the 4 GB is asked for.
TEST (LoadingDeathTest, AChunkDeclaring4GBIsNeverAllocatedWhereMemoryIsLimited)
{
   #if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator aborts instead of failing an allocation";
   #endif
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    samplefix::ChunkFile wav { false, {} };
    wav.add ("fmt ", samplefix::fmtBody (1, 1, 44100, 88200, 2, 16)).add ("data", samplefix::filled (200))
       .add ("bext", juce::MemoryBlock (16, true), 0xfffffff0);
    samplefix::ChunkFile aiff { true, {} };
    aiff.add ("COMM", samplefix::commBody (1, 100, 16)).add ("SSND", samplefix::ssndBody (200))
        .add ("INST", juce::MemoryBlock (20, true), 0xfffffff0);
    const std::pair<const char*, juce::MemoryBlock> files[] = { { "bext.wav", wav.file ("WAVE") },
                                                               { "inst.aif", aiff.file ("AIFF") } };
    TempFolder temp;

    for (const auto& entry : files)
    {
        const auto& name = entry.first;
        const auto& bytes = entry.second;
        const auto file = temp.write (name, bytes);
        auto loadUnderACap = [&]
        {
            TavrinProcessor p;
            p.loadDemo();
            capAddressSpace (256 * 1024 * 1024);
            const bool loaded = p.loadSampleBytes (bytes, name) && published (p)->buffer.getNumSamples() == 100
                                && p.loadSample (file) && published (p)->buffer.getNumSamples() == 100;
            _exit (loaded ? 0 : 1);
        };
        EXPECT_EXIT (loadUnderACap(), ::testing::ExitedWithCode (0), "") << name;
    }
}
