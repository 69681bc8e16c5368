// Compressed files whose headers claim more frames than they hold: a FLAC stream's total sample
// count, an Ogg Vorbis stream's last granule position and an MP3's Xing/Info frame count load
// with the sound they hold, not the claim; long files of real silence still load whole.
// (The MP3 reader counts its frames as it opens, so its length never is the claim.)
#include <gtest/gtest.h>
#include <functional>
#include "engine/CompressedLength.h"
#include "engine/PluginProcessor.h"
#include "engine/SampleLoader.h"
#include "SampleFixtures.h"

using namespace samplefix;

namespace
{
std::shared_ptr<SampleData> decoded (const juce::MemoryBlock& bytes)
{
    auto reader = readerFor (bytes);
    return reader == nullptr ? nullptr : SampleLoader::fromReader (*reader, false, "claim");
}

juce::AudioBuffer<float> secondsOfTone (int seconds)
{
    return toneBuffer (2, 44100 * seconds, 440.0, 44100.0);
}

juce::MemoryBlock flacTone()
{
    juce::FlacAudioFormat format;
    return encode (format, secondsOfTone (1), 44100, 16);
}

// Long enough for its last page not to be its first page of audio: a stream's first granule
// position tells where its audio begins, so a lie there is taken as an offset, not a length.
juce::MemoryBlock oggTone()
{
    juce::OggVorbisAudioFormat format;
    return encode (format, secondsOfTone (3), 44100, 16, 5);
}

juce::MemoryBlock mp3Tone()
{
    return mp3 (secondsOfTone (1), 44100, true);
}

// A claim of 4000 frames a byte is one the loader used to believe, allocating that much silence;
// one beyond an int is one it used to refuse.
enum class Claim { manyPerByte, beyondAnInt };

juce::int64 claimedFrames (Claim claim, const juce::MemoryBlock& bytes)
{
    return claim == Claim::manyPerByte ? (juce::int64) bytes.getSize() * 4000 : (juce::int64) 0xF0000000u;
}

struct LyingCase
{
    const char* name;
    std::function<juce::MemoryBlock()> encode;
    // Patches the bytes to claim about `frames` frames; returns the length the framework's reader
    // then takes from them.
    std::function<juce::int64 (juce::MemoryBlock&, juce::int64 frames)> claim;
    Claim size;
    const char* fileName;
    int lengthTolerance;   // frames the decoded length may differ from the honest file's
    bool readerCounts;     // the reader's length is what it counted, not the claim
};

juce::int64 claimFlac (juce::MemoryBlock& bytes, juce::int64 frames)
{
    setFlacTotalSamples (bytes, (juce::uint64) frames);
    return frames;
}

juce::int64 claimOgg (juce::MemoryBlock& bytes, juce::int64 frames)
{
    return setOggLastGranule (bytes, (juce::uint64) frames) ? frames : -1;
}

juce::int64 claimMp3 (juce::MemoryBlock& bytes, juce::int64 frames)
{
    const int offset = mp3InfoFrameCountOffset (bytes);
    if (offset < 0)
        return -1;
    const auto mp3Frames = (juce::uint32) std::min (frames / 1152, (juce::int64) 0x7fffffff);
    putUint32BigEndian (bytes, offset, mp3Frames);
    return (juce::int64) mp3Frames * 1152;
}

class LyingCompressedFiles : public ::testing::TestWithParam<LyingCase> {};

TEST_P (LyingCompressedFiles, LoadWhatTheyHoldNotWhatTheyClaim)
{
    const auto& c = GetParam();
    const auto honestBytes = c.encode();
    ASSERT_GT (honestBytes.getSize(), 0u);
    const auto honest = decoded (honestBytes);
    ASSERT_NE (honest, nullptr);
    const int held = honest->buffer.getNumSamples();

    auto lyingBytes = honestBytes;
    const auto claim = c.claim (lyingBytes, claimedFrames (c.size, honestBytes));
    ASSERT_GT (claim, (juce::int64) held * 100);
    auto reader = readerFor (lyingBytes);
    ASSERT_NE (reader, nullptr);
    if (c.readerCounts)
        EXPECT_NEAR (reader->lengthInSamples, held, c.lengthTolerance) << "the reader counts the frames";
    else
        ASSERT_EQ (reader->lengthInSamples, claim) << "the patched header is what the framework reads";

    const auto lying = SampleLoader::fromReader (*reader, false, "claim");
    ASSERT_NE (lying, nullptr);
    ASSERT_EQ (lying->buffer.getNumChannels(), 2);
    EXPECT_NEAR (lying->buffer.getNumSamples(), held, c.lengthTolerance);

    // The frames both decode are the same sound.
    const int common = std::min (held, lying->buffer.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < common; ++i)
            ASSERT_EQ (lying->buffer.getSample (ch, i), honest->buffer.getSample (ch, i)) << ch << ":" << i;
    EXPECT_TRUE (lying->hasPitch);
    EXPECT_NEAR (lying->rootMidi, 69.0, 0.02);

    // The processor's byte loader takes it too, trimmed or not.
    TavrinProcessor processor;
    ASSERT_TRUE (processor.loadSampleBytes (lyingBytes, c.fileName));
    const auto published = processor.sampler.publishedSampleForMessageThread();
    ASSERT_NE (published, nullptr);
    EXPECT_LE (published->buffer.getNumSamples(), held + c.lengthTolerance);
}

// A FLAC decodes to exactly the frames it holds. A Vorbis stream's last granule position also
// cuts its last block short, so without the true one up to a block of the decoder's padding
// follows the sound. An MP3 whose Info frame claims more frames than it has keeps its encoder's
// padding, less than a frame, at its end.
INSTANTIATE_TEST_SUITE_P (Formats, LyingCompressedFiles, ::testing::Values (
    LyingCase { "FlacManyPerByte", flacTone, claimFlac, Claim::manyPerByte, "x.flac", 0, false },
    LyingCase { "FlacBeyondAnInt", flacTone, claimFlac, Claim::beyondAnInt, "x.flac", 0, false },
    LyingCase { "OggManyPerByte", oggTone, claimOgg, Claim::manyPerByte, "x.ogg", 2048, false },
    LyingCase { "OggBeyondAnInt", oggTone, claimOgg, Claim::beyondAnInt, "x.ogg", 2048, false },
    LyingCase { "Mp3ManyPerByte", mp3Tone, claimMp3, Claim::manyPerByte, "x.mp3", 1152, true },
    LyingCase { "Mp3BeyondAnInt", mp3Tone, claimMp3, Claim::beyondAnInt, "x.mp3", 1152, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Digital silence packs into a few bytes a FLAC frame: ten minutes of it is far more frames per
// byte than any sound, and all of them are real.
TEST (CompressedLength, LongFlacOfSilenceLoadsWhole)
{
    constexpr int rate = 44100, seconds = 600;
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> second (1, rate);
        second.clear();
        for (int s = 0; s < seconds; ++s)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (second, 0, rate));
    }
    constexpr juce::int64 frames = (juce::int64) rate * seconds;
    ASSERT_GT (frames, (juce::int64) bytes.getSize() * CompressedLength::plausibleFramesPerByte)
        << "a claim this far beyond its bytes is checked by counting";

    const auto data = decoded (bytes);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->buffer.getNumSamples(), frames);
    EXPECT_EQ (data->buffer.getMagnitude (0, 0, data->buffer.getNumSamples()), 0.0f);
}

// The FLAC count on its own: what an honest stream holds, from wherever its stream was left, and
// the stream put back; a stream of another format is no count at all.
TEST (CompressedLength, CountsFlacFramesAndLeavesTheStreamWhereItWas)
{
    const auto bytes = flacTone();
    auto reader = readerFor (bytes);
    ASSERT_NE (reader, nullptr);
    const auto held = reader->lengthInSamples;
    ASSERT_GT (held, 0);

    juce::MemoryInputStream stream (bytes, false);
    stream.setPosition (123);
    EXPECT_EQ (CompressedLength::countFlacFrames (stream, std::numeric_limits<juce::int64>::max()), held);
    EXPECT_EQ (stream.getPosition(), 123);

    // A count stops soon after its limit.
    const auto limited = CompressedLength::countFlacFrames (stream, 1000);
    EXPECT_GE (limited, 1000);
    EXPECT_LT (limited, 1000 + 8192);

    const auto other = wav (secondsOfTone (1), 44100);
    juce::MemoryInputStream otherStream (other, false);
    EXPECT_EQ (CompressedLength::countFlacFrames (otherStream, 1 << 30), -1);
}

// A file that decodes to nothing at all, whatever it claims, holds no frames to allocate: a FLAC
// stream info followed by no frame loads as an empty sample.
TEST (CompressedLength, AFlacWithNoFramesClaimingManyIsEmpty)
{
    auto bytes = flacTone();
    // "fLaC", the stream info's header and body: the first frame starts after the metadata,
    // which a writer of this framework ends with the stream info alone or a padding block.
    bytes.setSize (8 + 34);
    static_cast<unsigned char*> (bytes.getData())[4] |= 0x80;   // the stream info is the last block
    setFlacTotalSamples (bytes, 50000000);

    const auto data = decoded (bytes);
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->buffer.getNumSamples(), 0);
}
} // namespace
