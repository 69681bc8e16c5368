// SampleLoader on its own: trimming and view range, root detection, the demo sound, and decoding
// every supported format with its guards against lying headers and bad sample values.
#include <gtest/gtest.h>
#include <limits>
#include "engine/SampleLoader.h"
#include "SampleFixtures.h"

using namespace samplefix;

namespace
{
// A source that claims whatever length and rate it is given and delivers silence.
struct ClaimingReader : juce::AudioFormatReader
{
    ClaimingReader (juce::int64 length, double rate, int streamBytes)
        : AudioFormatReader (streamBytes >= 0 ? new juce::MemoryInputStream (juce::MemoryBlock ((size_t) streamBytes, true), true)
                                              : nullptr,
                             "Claiming")
    {
        lengthInSamples = length;
        sampleRate = rate;
        numChannels = 1;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
    {
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                std::fill (dest[ch] + offset, dest[ch] + offset + num, 0);
        return true;
    }
};

std::vector<float> channelOf (const juce::AudioBuffer<float>& b, int ch)
{
    return { b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples() };
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Trimming and view range

struct TrimCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> make;
    double rate;
    bool trim;
    int length, removed, viewStart, viewEnd, keptFrom;   // keptFrom: source frame of buffer frame 0
};

class Trimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P (Trimming, KeepsTheSoundAndMarksItsAudibleRegion)
{
    const auto& c = GetParam();
    const auto source = c.make();
    const auto data = SampleLoader::finish (source, c.rate, c.trim);

    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->buffer.getNumSamples(), c.length);
    EXPECT_EQ (data->buffer.getNumChannels(), source.getNumChannels());
    EXPECT_EQ (data->removedSamples, c.removed);
    EXPECT_EQ (data->viewStart, c.viewStart);
    EXPECT_EQ (data->viewEnd, c.viewEnd);
    EXPECT_DOUBLE_EQ (data->sampleRate, c.rate);

    // The kept frames are untouched copies of the source.
    for (int ch = 0; ch < data->buffer.getNumChannels(); ++ch)
        EXPECT_EQ (0, std::memcmp (data->buffer.getReadPointer (ch), source.getReadPointer (ch, c.keptFrom),
                                   sizeof (float) * (size_t) c.length)) << "channel " << ch;

    // Handing over the source's storage gives the same sample.
    auto handedOver = source;
    const auto moved = SampleLoader::finish (std::move (handedOver), c.rate, c.trim);
    ASSERT_EQ (moved->buffer.getNumSamples(), c.length);
    ASSERT_EQ (moved->buffer.getNumChannels(), data->buffer.getNumChannels());
    EXPECT_EQ (moved->removedSamples, c.removed);
    EXPECT_EQ (moved->viewStart, c.viewStart);
    EXPECT_EQ (moved->viewEnd, c.viewEnd);
    EXPECT_EQ (moved->hasPitch, data->hasPitch);
    EXPECT_EQ (moved->rootMidi, data->rootMidi);
    for (int ch = 0; ch < data->buffer.getNumChannels(); ++ch)
        EXPECT_EQ (0, std::memcmp (moved->buffer.getReadPointer (ch), source.getReadPointer (ch, c.keptFrom),
                                   sizeof (float) * (size_t) c.length)) << "channel " << ch;
}

namespace
{
// Silence, then a 440 Hz tone from `onset` on that decays linearly to nothing at `soundEnd`.
juce::AudioBuffer<float> decayingTone (int frames, int onset, int soundEnd)
{
    auto x = tone (frames, 440.0, 44100.0, 1.0f, onset);
    for (int i = onset; i < frames; ++i)
        x[(size_t) i] *= i < soundEnd ? 1.0f - (float) (i - onset) / (float) (soundEnd - onset) : 0.0f;
    return bufferOf ({ x });
}

juce::AudioBuffer<float> click (int frames, int at)
{
    std::vector<float> x ((size_t) frames, 0.0f);
    x[(size_t) at] = 1.0f;
    return bufferOf ({ x });
}

int lastAtOrAbove (const juce::AudioBuffer<float>& b, float level)
{
    const auto* x = b.getReadPointer (0);
    for (int i = b.getNumSamples() - 1; i >= 0; --i)
        if (std::abs (x[i]) >= level)
            return i;
    return -1;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Cases, Trimming, ::testing::Values (
    TrimCase { "AllZeros", [] { return bufferOf ({ std::vector<float> (5000, 0.0f) }); }, 44100, true, 5000, 0, 0, 0, 0 },
    TrimCase { "BelowTheFloor", [] { return bufferOf ({ tone (5000, 440, 44100, 9.0e-6f) }); }, 44100, true, 5000, 0, 0, 0, 0 },
    TrimCase { "CancellingStereo", [] { auto x = tone (5000, 440, 44100, 0.9f); auto y = x;
                                        for (auto& v : y) v = -v; return bufferOf ({ x, y }); }, 44100, true, 5000, 0, 0, 0, 0 },
    // One click: 88 frames of pre-roll, the click, 881 frames of post-roll; the view tail adds 441.
    TrimCase { "ClickTrimmed", [] { return click (44100, 20000); }, 44100, true, 970, 44100 - 970, 88, 529, 19912 },
    TrimCase { "ClickUntrimmed", [] { return click (44100, 20000); }, 44100, false, 44100, 0, 20000, 20441, 0 },
    // A sound starting within the first 2 ms keeps everything before it.
    TrimCase { "OnsetInPreRoll", [] { return click (44100, 50); }, 44100, true, 932, 44100 - 932, 50, 491, 0 },
    // A tail that never falls below 0.3 % of the peak is kept to the end.
    // The tone is 0 at frame 10000 and first reaches the onset level at 10001.
    TrimCase { "ShortStereoLead", [] { auto x = tone (30000, 440, 44100, 0.5f, 2000);
                                       auto y = x; for (auto& v : y) v *= 0.5f; return bufferOf ({ x, y }); }, 44100, true,
               28087, 1913, 88, 28087, 1913 },
    TrimCase { "TailToTheEnd", [] { return bufferOf ({ tone (30000, 440, 44100, 0.5f, 10000) }); }, 44100, true,
               20087, 9913, 88, 20087, 9913 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A tone starting near frame 10000 and decaying: its ends are measured on the source here.
TEST (TrimmingTails, FollowTheLastFramesAboveEachLevel)
{
    const auto source = decayingTone (60000, 10000, 40000);
    const float peak = source.getMagnitude (0, 0, source.getNumSamples());
    const auto* x = source.getReadPointer (0);
    int onset = 0;
    while (std::abs (x[onset]) < 0.05f * peak)
        ++onset;
    const int trimTail = lastAtOrAbove (source, 0.003f * peak);
    const int viewTail = lastAtOrAbove (source, 0.01f * peak);
    ASSERT_LT (trimTail + 882, 60000);

    const auto trimmed = SampleLoader::finish (source, 44100, true);
    const int start = onset - 88;
    EXPECT_EQ (trimmed->buffer.getNumSamples(), trimTail + 882 - start);
    EXPECT_EQ (trimmed->removedSamples, 60000 - trimmed->buffer.getNumSamples());
    EXPECT_EQ (trimmed->viewStart, 88);
    EXPECT_EQ (trimmed->viewEnd, viewTail + 441 - start);
    EXPECT_LT (trimmed->viewEnd, trimmed->buffer.getNumSamples());
    EXPECT_EQ (0, std::memcmp (trimmed->buffer.getReadPointer (0), x + start,
                               sizeof (float) * (size_t) trimmed->buffer.getNumSamples()));

    const auto whole = SampleLoader::finish (source, 44100, false);
    EXPECT_EQ (whole->buffer.getNumSamples(), 60000);
    EXPECT_EQ (whole->removedSamples, 0);
    EXPECT_EQ (whole->viewStart, onset);
    EXPECT_EQ (whole->viewEnd, viewTail + 441);

    // The pitch window starts at the same source frame either way; trimmed, it ends sooner.
    ASSERT_TRUE (trimmed->hasPitch);
    ASSERT_TRUE (whole->hasPitch);
    EXPECT_NEAR (trimmed->rootMidi, 69.0, 0.01);
    EXPECT_NEAR (whole->rootMidi, 69.0, 0.01);
}

TEST (TrimmingEmpty, GivesAnEmptySampleWithoutAnalysis)
{
    for (auto [channels, frames] : { std::pair { 0, 0 }, std::pair { 2, 0 }, std::pair { 0, 100 } })
    {
        const auto data = SampleLoader::finish (juce::AudioBuffer<float> (channels, frames), 48000, true);
        EXPECT_EQ (data->buffer.getNumSamples(), 0);
        EXPECT_EQ (data->buffer.getNumChannels(), 0);
        EXPECT_EQ (data->viewEnd, 0);
        EXPECT_FALSE (data->hasPitch);
        EXPECT_EQ (data->rootMidi, 60.0);
        EXPECT_DOUBLE_EQ (data->sampleRate, 48000.0);
    }
}

TEST (TrimmingRates, AbsurdRatesStayInsideTheBuffer)
{
    const auto source = click (5000, 2000);
    for (double rate : { 1.0e-3, 0.0, 4.0e9, 1.0e300 })
    {
        const auto data = SampleLoader::finish (source, rate, true);
        EXPECT_GE (data->buffer.getNumSamples(), 1) << rate;
        EXPECT_LE (data->buffer.getNumSamples(), 5000) << rate;
        EXPECT_LE (data->viewEnd, data->buffer.getNumSamples()) << rate;
        EXPECT_FALSE (data->hasPitch) << rate;
    }
}

// ---------------------------------------------------------------------------------------------
// Root pitch detection

struct PitchCase
{
    const char* name;
    std::function<std::vector<float>()> make;
    double rate;
    bool found;
    double root;
    float confidence;   // checked only when found
};

class Pitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P (Pitch, FindsTheRootOrNothing)
{
    const auto& c = GetParam();
    const auto x = c.make();
    double root = 60.0;
    float confidence = 0.0f;
    const bool found = SampleLoader::detectPitch (x.data(), (int) x.size(), c.rate, root, confidence);
    ASSERT_EQ (found, c.found) << "root " << root << " confidence " << confidence;
    if (c.found)
    {
        EXPECT_NEAR (root, c.root, 0.01);
        EXPECT_NEAR (confidence, c.confidence, 0.01f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, Pitch, ::testing::Values (
    PitchCase { "A440", [] { return tone (88200, 440, 44100); }, 44100, true, 69.0, 1.0f },
    PitchCase { "A440At48k", [] { return tone (96000, 440, 48000); }, 48000, true, 69.0, 1.0f },
    PitchCase { "Tone150Hz", [] { return tone (88200, 150, 44100); }, 44100, true, 50.3696, 1.0f },
    // Its period (17.6 frames) is shorter than the smallest lag, so every window settles an octave low.
    PitchCase { "Tone2500HzOctaveLow", [] { return tone (88200, 2500, 44100); }, 44100, true, 87.08, 1.0f },
    PitchCase { "Frames1535", [] { return tone (1535, 440, 44100); }, 44100, false, 0, 0 },
    PitchCase { "Frames1536", [] { return tone (1536, 440, 44100); }, 44100, true, 69.0, 1.0f },
    // 150 Hz needs a lag of 294 but 1536 frames allow only 256: the edge lag is no answer.
    PitchCase { "Frames1536At150Hz", [] { return tone (1536, 150, 44100); }, 44100, false, 0, 0 },
    PitchCase { "Frames1536At100Hz", [] { return tone (1536, 100, 44100); }, 44100, false, 0, 0 },
    PitchCase { "WhiteNoise", [] { return noise (88200, 1234); }, 44100, false, 0, 0 },
    PitchCase { "Silence", [] { return std::vector<float> (88200, 0.0f); }, 44100, false, 0, 0 },
    PitchCase { "BelowTheFloor", [] { return tone (88200, 440, 44100, 9.0e-6f); }, 44100, false, 0, 0 },
    // Only the first two of sixteen windows carry the tone: at most 2 x 1.5 / 16 = 0.1875.
    PitchCase { "TwoWindowsAgree", [] { auto x = tone (88200, 440, 44100);
                                        std::fill (x.begin() + 11018, x.end(), 0.0f); return x; }, 44100, false, 0, 0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (YinWindow, AnEdgeLagIsNoEstimate)
{
    // The descent from under the threshold runs to the largest lag: once reported as 52.77 at clarity 1.
    const auto x = tone (1536, 150, 44100);
    double hz = -1.0;
    float clarity = -1.0f;
    EXPECT_FALSE (SampleLoader::yinWindow (x.data(), 512, 44100, 20, 256, hz, clarity));
    EXPECT_EQ (hz, -1.0);
    EXPECT_EQ (clarity, -1.0f);

    // With room for the period the same tone is found, refined between lags.
    const auto y = tone (4096 + 1470, 150, 44100);
    ASSERT_TRUE (SampleLoader::yinWindow (y.data(), 4096, 44100, 20, 1470, hz, clarity));
    EXPECT_NEAR (hz, 150.0, 0.05);
    EXPECT_GT (clarity, 0.85f);
}

TEST (YinWindow, NoLagsToSearchFails)
{
    const auto x = tone (2048, 440, 44100);
    double hz = 0.0;
    float clarity = 0.0f;
    EXPECT_FALSE (SampleLoader::yinWindow (x.data(), 512, 44100, 30, 20, hz, clarity));
}

// ---------------------------------------------------------------------------------------------
// The demo sound

TEST (Demo, IsBitIdenticalEveryTimeWithItsFiguresTrimmed)
{
    const auto a = SampleLoader::demo (true);
    const auto b = SampleLoader::demo (true);
    ASSERT_EQ (a->buffer.getNumSamples(), b->buffer.getNumSamples());
    EXPECT_EQ (0, std::memcmp (a->buffer.getReadPointer (0), b->buffer.getReadPointer (0),
                               sizeof (float) * (size_t) a->buffer.getNumSamples()));

    EXPECT_EQ (a->name, juce::String ("demo-pluck"));
    EXPECT_DOUBLE_EQ (a->sampleRate, 48000.0);
    EXPECT_EQ (a->buffer.getNumChannels(), 1);
    EXPECT_EQ (a->buffer.getNumSamples(), 83593);
    EXPECT_EQ (a->removedSamples, 2807);
    EXPECT_EQ (a->viewStart, 96);
    EXPECT_EQ (a->viewEnd, 77672);
    EXPECT_TRUE (a->hasPitch);
    EXPECT_NEAR (a->rootMidi, 59.230, 0.005);
    EXPECT_NEAR (a->confidence, 0.750f, 0.01f);
}

TEST (Demo, UntrimmedKeepsTheLeadAndFindsTheSameRoot)
{
    const auto d = SampleLoader::demo (false);
    const auto t = SampleLoader::demo (true);
    ASSERT_EQ (d->buffer.getNumSamples(), 86400);
    EXPECT_EQ (d->removedSamples, 0);
    EXPECT_EQ (d->viewStart, 2903);
    EXPECT_EQ (d->viewEnd, 80479);
    EXPECT_TRUE (d->hasPitch);
    EXPECT_NEAR (d->rootMidi, t->rootMidi, 1.0e-9);
    EXPECT_NEAR (d->confidence, t->confidence, 1.0e-6f);

    const auto* x = d->buffer.getReadPointer (0);
    for (int i = 0; i <= 2880; ++i)
        ASSERT_EQ (x[i], 0.0f) << i;
    EXPECT_NE (x[2881], 0.0f);
    // The trimmed demo is the same sound, cut 2807 frames in.
    EXPECT_EQ (0, std::memcmp (t->buffer.getReadPointer (0), x + 2807, sizeof (float) * 83593));

    const float peak = d->buffer.getMagnitude (0, 0, 86400);
    EXPECT_GT (peak, 0.99f);
    EXPECT_LT (peak, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct FormatCase
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::AudioBuffer<float>&)> encode;
    bool exactLength;
    float tolerance;   // largest sample error after the round trip; negative: compare the root only
};

class FormatRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P (FormatRoundTrip, DecodesBothChannelsAndTheRoot)
{
    const auto& c = GetParam();
    const auto source = toneBuffer (2, 44100, 440.0, 44100.0);
    const auto bytes = c.encode (source);
    ASSERT_GT (bytes.getSize(), 0u);

    auto reader = readerFor (bytes);
    ASSERT_NE (reader, nullptr);
    const auto data = SampleLoader::fromReader (*reader, false, "tone");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->name, juce::String ("tone"));
    EXPECT_EQ (data->buffer.getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (data->sampleRate, 44100.0);
    if (c.exactLength)
    {
        EXPECT_EQ (data->buffer.getNumSamples(), 44100);
    }
    else
    {
        // Lossy codecs add their encoder delay and pad to whole frames.
        EXPECT_NEAR (data->buffer.getNumSamples(), 44100, 3000);
    }

    if (c.tolerance >= 0.0f)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 44100; ++i)
                ASSERT_NEAR (data->buffer.getSample (ch, i), source.getSample (ch, i), c.tolerance) << ch << ":" << i;
    }

    // The right channel is the left at half level, whatever the codec did to the waveform.
    EXPECT_NEAR (data->buffer.getMagnitude (1, 0, data->buffer.getNumSamples()) * 2.0f,
                 data->buffer.getMagnitude (0, 0, data->buffer.getNumSamples()), 0.05f);
    EXPECT_TRUE (data->hasPitch);
    EXPECT_NEAR (data->rootMidi, 69.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Formats, FormatRoundTrip, ::testing::Values (
    FormatCase { "Wav16", [] (auto& b) { return wav (b, 44100, 16); }, true, 1.0f / 32767.0f },
    FormatCase { "Wav24", [] (auto& b) { return wav (b, 44100, 24); }, true, 1.0e-6f },
    FormatCase { "WavFloat", [] (auto& b) { return wav (b, 44100, 32); }, true, 0.0f },
    FormatCase { "Aiff", [] (auto& b) { juce::AiffAudioFormat f; return encode (f, b, 44100, 16); }, true, 1.0f / 32767.0f },
    FormatCase { "Flac", [] (auto& b) { juce::FlacAudioFormat f; return encode (f, b, 44100, 24); }, true, 1.0e-6f },
    FormatCase { "OggVorbis", [] (auto& b) { juce::OggVorbisAudioFormat f; return encode (f, b, 44100, 16, 8); }, false, -1.0f },
    FormatCase { "Mp3", [] (auto& b) { return mp3 (b, 44100); }, false, -1.0f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (Decoding, KeepsTheFirstTwoOfSixChannelsAndOneOfMono)
{
    const auto six = toneBuffer (6, 4000, 440.0, 44100.0);
    auto reader = readerFor (wav (six, 44100, 24));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 6u);
    const auto data = SampleLoader::fromReader (*reader, false, "six");
    ASSERT_EQ (data->buffer.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4000; i += 7)
            ASSERT_NEAR (data->buffer.getSample (ch, i), six.getSample (ch, i), 1.0e-6f);

    auto monoReader = readerFor (wav (toneBuffer (1, 4000, 440.0, 44100.0), 44100));
    EXPECT_EQ (SampleLoader::fromReader (*monoReader, false, "mono")->buffer.getNumChannels(), 1);
}

TEST (Decoding, SanitisesNonFiniteAndOutOfRangeFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> written { 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f };
    const std::vector<float> patched { std::nanf (""), inf, -inf, 2.5f, -7.0f, 0.5f, -0.5f };
    const std::vector<float> expected { 0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f, -0.5f };

    auto bytes = wav (bufferOf ({ written }), 44100, 32);
    const int dataSize = riffChunkSizeOffset (bytes, "data");
    ASSERT_GT (dataSize, 0);
    std::memcpy (static_cast<char*> (bytes.getData()) + dataSize + 4, patched.data(), sizeof (float) * patched.size());

    auto reader = readerFor (bytes);
    ASSERT_NE (reader, nullptr);
    ASSERT_TRUE (reader->usesFloatingPointData);
    const auto data = SampleLoader::fromReader (*reader, false, "bad");
    ASSERT_EQ (data->buffer.getNumSamples(), 7);
    EXPECT_EQ (channelOf (data->buffer, 0), expected);
}

TEST (Decoding, AFileWithoutFramesGivesAnEmptySample)
{
    auto reader = readerFor (wav (juce::AudioBuffer<float> (2, 0), 44100));
    ASSERT_NE (reader, nullptr);
    const auto data = SampleLoader::fromReader (*reader, true, "empty.wav");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->buffer.getNumSamples(), 0);
    EXPECT_FALSE (data->hasPitch);
    EXPECT_EQ (data->rootMidi, 60.0);
    EXPECT_EQ (data->name, juce::String ("empty.wav"));
}

// JUCE's WAV reader believes the data chunk's size: four frames of audio can claim a billion. A
// claim that overruns the file's own RIFF chunk is a lie and is refused before anything is
// allocated; a header that agrees with itself but holds less than it claims is a file cut short,
// and keeps the frames it has.
TEST (DecodingGuard, RefusesAWavClaimingMoreThanItsHeaderHolds)
{
    for (int bits : { 16, 8 })
    {
        auto bytes = wav (bufferOf ({ tone (4, 440, 44100) }), 44100, bits);
        const int sizeField = riffChunkSizeOffset (bytes, "data");
        ASSERT_GT (sizeField, 0);
        putUint32 (bytes, sizeField, 0x7FFFFFF0u);

        auto reader = readerFor (bytes);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (0x7FFFFFF0u / (unsigned) (bits / 8))) << bits;
        EXPECT_EQ (SampleLoader::fromReader (*reader, true, "huge.wav"), nullptr) << bits;

        putUint32 (bytes, 4, 0x7FFFFFF0u + (juce::uint32) sizeField);
        auto cutReader = readerFor (bytes);
        ASSERT_NE (cutReader, nullptr);
        const auto cut = SampleLoader::fromReader (*cutReader, false, "cut.wav");
        ASSERT_NE (cut, nullptr) << bits;
        EXPECT_EQ (cut->buffer.getNumSamples(), 4) << bits;
    }
}

struct ClaimCase
{
    const char* name;
    juce::int64 length;
    double rate;
    int streamBytes;   // -1: a source of unknown size
    bool accepted;
};

class DecodingClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P (DecodingClaims, AcceptOnlyLengthsAndRatesARealSourceCanHave)
{
    const auto& c = GetParam();
    ClaimingReader reader (c.length, c.rate, c.streamBytes);
    const auto data = SampleLoader::fromReader (reader, false, "claim");
    EXPECT_EQ (data != nullptr, c.accepted);
    if (data != nullptr)
    {
        EXPECT_EQ (data->buffer.getNumSamples(), (int) c.length);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, DecodingClaims, ::testing::Values (
    ClaimCase { "Negative", -1, 44100, -1, false },
    ClaimCase { "BeyondAnInt", (juce::int64) std::numeric_limits<int>::max() + 1, 44100, -1, false },
    ClaimCase { "FarBeyondAnInt", (juce::int64) 1 << 40, 44100, -1, false },
    ClaimCase { "MoreThanTenBytesCanUnpack", 90000, 44100, 10, false },
    ClaimCase { "WhatTenBytesMayUnpack", 80000, 44100, 10, true },
    ClaimCase { "ZeroRate", 1000, 0.0, -1, false },
    ClaimCase { "NegativeRate", 1000, -44100.0, -1, false },
    ClaimCase { "NaNRate", 1000, std::numeric_limits<double>::quiet_NaN(), -1, false },
    ClaimCase { "InfiniteRate", 1000, std::numeric_limits<double>::infinity(), -1, false },
    ClaimCase { "Zero", 0, 44100, -1, true },
    ClaimCase { "Ordinary", 1000, 44100, -1, true }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// ---------------------------------------------------------------------------------------------
// Headers that the framework's readers divide, allocate or step by

namespace
{
constexpr int refused = -1;

struct HeaderCase
{
    std::string name;
    std::function<juce::MemoryBlock()> make;
    int frames;     // refused: no sample
    int channels;   // of the loaded sample
};

void PrintTo (const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Headers : public ::testing::TestWithParam<HeaderCase> {};

// An AIFF (an AIFC with a compression type) with one COMM chunk and, with sound bytes, an SSND.
juce::MemoryBlock aiff (int channels, int bits, juce::uint32 frames, int soundBytes, const char* compression = nullptr)
{
    ChunkFile f { true, {} };
    f.add ("COMM", commBody (channels, frames, bits, 44100, compression));
    if (soundBytes >= 0)
        f.add ("SSND", ssndBody ((size_t) soundBytes));
    return f.file (compression != nullptr ? "AIFC" : "AIFF");
}

// A WAV with one fmt chunk and a data chunk of `dataBytes`, then `after`.
juce::MemoryBlock wavOf (const juce::MemoryBlock& fmt, int dataBytes, std::function<void (ChunkFile&)> after = {})
{
    ChunkFile f { false, {} };
    f.add ("fmt ", fmt);
    f.add ("data", filled ((size_t) dataBytes));
    if (after)
        after (f);
    return f.file ("WAVE");
}

juce::MemoryBlock pcmFmt (int channels, int bits, juce::uint32 rate = 44100)
{
    const int align = channels * bits / 8;
    return fmtBody (1, channels, rate, rate * (juce::uint32) align, align, bits);
}

// The extension of a WAVE_FORMAT_EXTENSIBLE fmt chunk: valid bits, channel mask, sub-format.
juce::MemoryBlock extensible (int bits, juce::uint32 subFormat)
{
    juce::MemoryBlock ext;
    juce::MemoryOutputStream out (ext, false);
    out.writeShort (22);
    out.writeShort ((short) bits);
    out.writeInt (3);
    out.writeInt ((int) subFormat);
    const unsigned char tail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    out.write (tail, sizeof (tail));
    out.flush();
    return ext;
}

// An RF64 file: sizes in its ds64 chunk, the data chunk's own size field all ones.
juce::MemoryBlock rf64 (int dataBytes, std::function<void (ChunkFile&)> after = {})
{
    juce::MemoryBlock ds64;
    {
        juce::MemoryOutputStream out (ds64, false);
        out.writeInt64 (0);   // the RIFF size, written below
        out.writeInt64 (dataBytes);
        out.writeInt64 (dataBytes / 2);
        out.writeInt (0);
    }
    ChunkFile f { false, {} };
    f.add ("ds64", ds64);
    f.add ("fmt ", pcmFmt (1, 16));
    f.add ("data", filled ((size_t) dataBytes), 0xffffffff);
    if (after)
        after (f);
    auto bytes = f.file ("WAVE");
    std::memcpy (bytes.getData(), "RF64", 4);
    putUint32 (bytes, 4, 0xffffffffu);
    putUint32 (bytes, 20, (juce::uint32) bytes.getSize() - 8);
    return bytes;
}

juce::MemoryBlock withBytes (const char* text, size_t zeros = 0)
{
    juce::MemoryBlock b (text, std::strlen (text));
    b.append (juce::MemoryBlock (zeros, true).getData(), zeros);
    return b;
}

// A cue chunk of `count` markers and the labels chunk (LIST adtl) that names them, as audio
// editors write them after the sound.
juce::MemoryBlock cueBody (int count)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.writeInt (count);
    for (int i = 1; i <= count; ++i)
    {
        out.writeInt (i);
        out.writeInt (i * 10);
        out.write ("data", 4);
        out.writeInt (0);
        out.writeInt (0);
        out.writeInt (i * 10);
    }
    out.flush();
    return body;
}

// The labels list; `lastLength` replaces the declared length of the last label when not -1, and
// `padLast` says whether an odd last label gets its pad byte.
juce::MemoryBlock labelsBody (int count, juce::int64 lastLength = -1, bool padLast = true)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.write ("adtl", 4);
    for (int i = 1; i <= count; ++i)
    {
        const auto text = "Marker " + std::to_string (i);   // with its zero, 9 bytes: odd
        const bool last = i == count;
        out.write ("labl", 4);
        out.writeInt (last && lastLength >= 0 ? (int) (juce::uint32) lastLength : (int) (4 + text.size() + 1));
        out.writeInt (i);
        out.write (text.c_str(), text.size() + 1);
        if (! last || padLast)
            out.writeByte (0);
    }
    out.flush();
    return body;
}

// A WAV of 441 frames of mono tone with five markers and their labels after the sound.
juce::MemoryBlock markerWav (juce::int64 lastLabelLength = -1, bool padLastLabel = true)
{
    const auto tone = wav (toneBuffer (1, 441, 440.0, 44100.0), 44100);
    const int dataSize = riffChunkSizeOffset (tone, "data");
    ChunkFile f { false, {} };
    f.add ("fmt ", pcmFmt (1, 16));
    f.add ("data", juce::MemoryBlock (static_cast<const char*> (tone.getData()) + dataSize + 4, 882));
    f.add ("cue ", cueBody (5));
    const auto labels = labelsBody (5, lastLabelLength, padLastLabel);
    f.add ("LIST", labels, (juce::int64) labels.getSize());
    return f.file ("WAVE");
}

juce::MemoryBlock cut (juce::MemoryBlock bytes, size_t bytesOff)
{
    bytes.setSize (bytes.getSize() - bytesOff);
    return bytes;
}

juce::MemoryBlock withSizeAt (juce::MemoryBlock bytes, int offset, juce::uint32 size, bool bigEndian)
{
    if (bigEndian)
        size = juce::ByteOrder::swap (size);
    putUint32 (bytes, offset, size);
    return bytes;
}

// An AIFF of 100 mono frames whose MARK or COMT chunk counts 65535 entries and holds one.
juce::MemoryBlock aiffWithCount (const char* id)
{
    juce::MemoryBlock body;
    {
        juce::MemoryOutputStream out (body, false);
        out.writeShortBigEndian ((short) 0xffff);
        if (std::strcmp (id, "MARK") == 0)
        {
            out.writeShortBigEndian (1);
            out.writeIntBigEndian (10);
            out.writeByte (3);
            out.write ("one", 3);
        }
        else
        {
            out.writeIntBigEndian (0);
            out.writeShortBigEndian (1);
            out.writeShortBigEndian (4);
            out.write ("note", 4);
        }
    }
    ChunkFile f { true, {} };
    f.add ("COMM", commBody (1, 100, 16)).add (id, body).add ("SSND", ssndBody (200));
    return f.file ("AIFF");
}

std::vector<HeaderCase> aiffCases()
{
    std::vector<HeaderCase> cases {
        { "Stereo16", [] { return aiff (2, 16, 100, 400); }, 100, 2 },
        { "Mono8", [] { return aiff (1, 8, 100, 100); }, 100, 1 },
        { "Stereo24", [] { return aiff (2, 24, 100, 600); }, 100, 2 },
        { "Mono32", [] { return aiff (1, 32, 100, 400); }, 100, 1 },
        { "AifcLittleEndian", [] { return aiff (2, 16, 100, 400, "sowt"); }, 100, 2 },
        { "AifcFloat", [] { return aiff (1, 32, 100, 400, "fl32"); }, 100, 1 },
        { "AifcUnknownCompression", [] { return aiff (1, 16, 100, 200, "ima4"); }, refused, 0 },
        // A frame of one byte that the framework has no conversion for: read as silence.
        { "Bits2Channels4", [] { return aiff (4, 2, 100, 100); }, refused, 0 },
        { "Bits4Channels2NoSound", [] { return aiff (2, 4, 100, -1); }, refused, 0 },
        { "Bits12", [] { return aiff (1, 12, 100, 200); }, refused, 0 },
        { "NoChannels", [] { return aiff (0, 16, 100, 200); }, refused, 0 },
        // Without a sound chunk there is nowhere to read frames from.
        { "NoSoundChunk", [] { return aiff (1, 16, 5, -1); }, 0, 0 },
        { "NoBitsManyChannels", [] { return aiff (20992, 0, 309248, -1); }, refused, 0 },
        // The largest frame the framework's copy holds, and one channel more.
        { "Channels1440Bits32", [] { return aiff (1440, 32, 2, 2 * 5760); }, 2, 2 },
        { "Channels1441Bits32", [] { return aiff (1441, 32, 2, 2 * 5764); }, refused, 0 },
        { "Channels32767", [] { return aiff (32767, 16, 1, 65534); }, refused, 0 },
        // Channel and bit fields the reader widens from negative 16-bit values.
        { "ChannelsAllOnesBitsMinus8", [] { return aiff (0xffff, 0xfff8, 100, 400); }, refused, 0 },
        { "ChannelsAllOnesBits8", [] { return aiff (0xffff, 8, 100, 400); }, refused, 0 },
        { "FramesClaimingAnIntNoSound", [] { return aiff (2, 16, 0x7fffffff, -1); }, 0, 0 },
        { "FramesClaimingMoreThanTheSound", [] { return aiff (2, 16, 0x7fffffff, 400); }, 100, 2 },
        { "SecondCommWithoutBits", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("COMM", commBody (1, 100, 0)).add ("SSND", ssndBody (200));
              return f.file ("AIFF"); }, refused, 0 },
        // The COMM chunk that precedes the sound describes it; one after it is never read.
        { "SecondCommAfterTheSound", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200)).add ("COMM", commBody (1, 100, 2));
              return f.file ("AIFF"); }, 100, 1 },
        { "CommAfterTheSound", [] {
              ChunkFile f { true, {} };
              f.add ("SSND", ssndBody (200)).add ("COMM", commBody (1, 100, 16));
              return f.file ("AIFF"); }, 100, 1 },
        { "SecondCommDecides", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (2, 100, 16)).add ("COMM", commBody (1, 50, 16)).add ("SSND", ssndBody (100));
              return f.file ("AIFF"); }, 50, 1 },
        { "Instrument", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200)).add ("INST", juce::MemoryBlock (20, true));
              return f.file ("AIFF"); }, 100, 1 },
        // Metadata is never shown to the reader, whatever it declares.
        { "InstrumentClaiming4GB", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200)).add ("INST", juce::MemoryBlock (20, true), 0xfffffff0);
              return f.file ("AIFF"); }, 100, 1 },
        { "MarkersCountBeyondTheirChunk", [] { return aiffWithCount ("MARK"); }, 100, 1 },
        { "CommentsCountBeyondTheirChunk", [] { return aiffWithCount ("COMT"); }, 100, 1 },
        { "Category", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200)).add ("cate", withBytes ("\0\0\0\0Drums", 45));
              return f.file ("AIFF"); }, 100, 1 },
        { "CategoryEndingInATagStart", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200)).add ("cate", juce::MemoryBlock ("\0\0\0\0Ab", 6));
              return f.file ("AIFF"); }, 100, 1 },
        { "CategoryFullTagEndingInZ", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 100, 16)).add ("SSND", ssndBody (200))
               .add ("cate", withBytes ("\0\0\0\0abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyZ"));
              return f.file ("AIFF"); }, 100, 1 },
        // Sizes a recording's writer never filled in: the sound runs to the end of the file.
        { "FormSizeZero", [] { return withSizeAt (aiff (1, 16, 100, 200), 4, 0, true); }, 100, 1 },
        { "FormSizeAllOnes", [] { return withSizeAt (aiff (1, 16, 100, 200), 4, 0xffffffff, true); }, 100, 1 },
        { "SoundSizeAndFramesZero", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 0, 16)).add ("SSND", ssndBody (200), 0);
              return withSizeAt (f.file ("AIFF"), 4, 0, true); }, 100, 1 },
        { "EmptySoundThenMetadata", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", commBody (1, 0, 16)).add ("SSND", {}, 0).add ("NAME", withBytes ("take 1"));
              return f.file ("AIFF"); }, 0, 0 },
        { "SoundBeyondItsForm", [] { return withSizeAt (aiff (1, 16, 100, 200), 4, 40, true); }, refused, 0 },
        { "CommUnder18Bytes", [] {
              ChunkFile f { true, {} };
              f.add ("COMM", juce::MemoryBlock (commBody (1, 100, 16).getData(), 16)).add ("SSND", ssndBody (200));
              return f.file ("AIFF"); }, refused, 0 },
        { "CommCutByTheEnd", [] { return cut (aiff (1, 16, 100, -1), 4); }, refused, 0 },
        { "NoComm", [] {
              ChunkFile f { true, {} };
              f.add ("SSND", ssndBody (200));
              return f.file ("AIFF"); }, refused, 0 },
    };

    // Every frame under one byte, with and without a sound chunk: the framework divides by the
    // frame's bytes when nothing has cut the claimed length to 0.
    for (int bits : { 0, 1, 2, 4, 7 })
        for (int channels : { 1, 2, 3 })
            for (bool sound : { false, true })
            {
                if (channels * bits >= 8)
                    continue;
                cases.push_back ({ "Bits" + std::to_string (bits) + "Channels" + std::to_string (channels)
                                       + (sound ? "WithSound" : "NoSound"),
                                   [=] { return aiff (channels, bits, 1000, sound ? 100 : -1); }, refused, 0 });
                cases.push_back ({ "Aifc" + cases.back().name,
                                   [=] { return aiff (channels, bits, 1000, sound ? 100 : -1, "NONE"); }, refused, 0 });
            }
    return cases;
}

std::vector<HeaderCase> wavCases()
{
    return {
        { "Pcm16Stereo", [] { return wavOf (pcmFmt (2, 16), 400); }, 100, 2 },
        { "Pcm8", [] { return wavOf (pcmFmt (1, 8), 100); }, 100, 1 },
        { "Float32", [] { return wavOf (fmtBody (3, 1, 44100, 176400, 4, 32), 400); }, 100, 1 },
        { "Float64", [] { return wavOf (fmtBody (3, 1, 44100, 352800, 8, 64), 800); }, refused, 0 },
        { "ExtensiblePcm", [] { return wavOf (fmtBody (0xfffe, 2, 44100, 176400, 4, 16, extensible (16, 1)), 400); }, 100, 2 },
        { "ExtensibleFloat", [] { return wavOf (fmtBody (0xfffe, 1, 44100, 176400, 4, 32, extensible (32, 3)), 400); }, 100, 1 },
        { "ExtensibleUnknown", [] { return wavOf (fmtBody (0xfffe, 1, 44100, 88200, 2, 16, extensible (16, 2)), 400); }, refused, 0 },
        { "ExtensibleTooShort", [] { return wavOf (fmtBody (0xfffe, 1, 44100, 88200, 2, 16), 400); }, refused, 0 },
        { "Adpcm", [] { return wavOf (fmtBody (2, 1, 44100, 22050, 512, 4), 400); }, refused, 0 },
        { "ALaw", [] { return wavOf (fmtBody (6, 1, 44100, 44100, 1, 8), 400); }, refused, 0 },
        { "MuLaw", [] { return wavOf (fmtBody (7, 1, 44100, 44100, 1, 8), 400); }, refused, 0 },
        { "Pcm12", [] { return wavOf (fmtBody (1, 1, 44100, 88200, 2, 12), 400); }, refused, 0 },
        { "NoBits", [] { return wavOf (fmtBody (1, 1, 44100, 0, 0, 0), 400); }, refused, 0 },
        { "Channels1440Bits32", [] { return wavOf (pcmFmt (1440, 32), 2 * 5760); }, 2, 2 },
        { "Channels1441Bits32", [] { return wavOf (pcmFmt (1441, 32), 2 * 5764); }, refused, 0 },
        { "Channels32768", [] { return wavOf (fmtBody (1, 0x8000, 44100, 0, 0, 16), 400); }, refused, 0 },
        // Sample widths over 64 bits: the reader takes the frame as the byte rate over the rate.
        { "WideBitsFrameOf4", [] { return wavOf (fmtBody (1, 1, 1, 4, 0, 0xffff), 400); }, 100, 1 },
        { "WideBitsRateMinus1", [] { return wavOf (fmtBody (1, 1, 0xffffffff, 0x80000000, 2, 0xffff), 200); }, refused, 0 },
        { "WideBitsNoRate", [] { return wavOf (fmtBody (1, 1, 0, 4, 2, 0xffff), 200); }, refused, 0 },
        { "WideBitsFrameBeyondTheCopy", [] { return wavOf (fmtBody (1, 1440, 1, 5800, 0, 0xffff), 2 * 5800); }, refused, 0 },
        { "WideBitsChannelsAllOnes", [] { return wavOf (fmtBody (1, 0xffff, 1, 4, 4, 0xffff), 400); }, refused, 0 },
        // The format chunk that precedes the sound describes it; one after it is never read.
        { "SecondFmtAfterTheData", [] { return wavOf (pcmFmt (1, 16), 200, [] (auto& f) {
              f.add ("fmt ", fmtBody (2, 1, 44100, 88200, 2, 16)); }); }, 100, 1 },
        { "FmtAfterTheData", [] {
              ChunkFile f { false, {} };
              f.add ("data", filled (200)).add ("fmt ", pcmFmt (1, 16));
              return f.file ("WAVE"); }, 100, 1 },
        { "FmtAfterDataOfUnknownSize", [] {
              ChunkFile f { false, {} };
              f.add ("data", filled (200), 0).add ("fmt ", pcmFmt (1, 16));
              return f.file ("WAVE"); }, refused, 0 },
        { "NoFmt", [] {
              ChunkFile f { false, {} };
              f.add ("data", filled (200));
              return f.file ("WAVE"); }, refused, 0 },
        { "FmtUnder16Bytes", [] {
              ChunkFile f { false, {} };
              f.add ("fmt ", juce::MemoryBlock (pcmFmt (1, 16).getData(), 14)).add ("data", filled (200));
              return f.file ("WAVE"); }, refused, 0 },
        { "FmtCutByTheEnd", [] {
              ChunkFile f { false, {} };
              f.add ("fmt ", pcmFmt (1, 16));
              return cut (f.file ("WAVE"), 4); }, refused, 0 },
        { "Broadcast", [] { return wavOf (pcmFmt (1, 16), 200, [] (auto& f) {
              f.add ("bext", juce::MemoryBlock (602, true)); }); }, 100, 1 },
        { "BroadcastClaiming4GB", [] {
              ChunkFile f { false, {} };
              f.add ("fmt ", pcmFmt (1, 16)).add ("bext", juce::MemoryBlock (16, true), 0xfffffff0);
              return f.file ("WAVE"); }, refused, 0 },
        // Metadata after the sound is never shown to the reader, whatever it declares.
        { "SamplerClaiming2GB", [] { return wavOf (pcmFmt (1, 16), 200, [] (auto& f) {
              f.add ("smpl", juce::MemoryBlock (36, true), 0x7ffffff0); }); }, 100, 1 },
        { "CueClaiming4GB", [] { return wavOf (pcmFmt (1, 16), 200, [] (auto& f) {
              f.add ("cue ", juce::MemoryBlock (4, true), 0xfffffff0); }); }, 100, 1 },
        { "Markers", [] { return markerWav(); }, 441, 1 },
        // Markers cut short by an interrupted copy, anywhere in their last few hundred bytes.
        { "MarkersCutShort3", [] { return cut (markerWav(), 3); }, 441, 1 },
        { "MarkersCutShort40", [] { return cut (markerWav(), 40); }, 441, 1 },
        { "MarkersCutShort200", [] { return cut (markerWav(), 200); }, 441, 1 },
        { "LabelsWithoutTheirPadByte", [] { return markerWav (-1, false); }, 441, 1 },
        { "LabelLengthAllOnes", [] { return markerWav (0xffffffff); }, 441, 1 },
        // Sizes an interrupted recording never filled in: the sound runs to the end of the file.
        { "RiffAndDataSizesZero", [] {
              return withSizeAt (withSizeAt (wavOf (pcmFmt (1, 16), 400), 4, 0, false), 40, 0, false); }, 200, 1 },
        { "DataSizeAllOnes", [] { return withSizeAt (wavOf (pcmFmt (2, 16), 400), 40, 0xffffffff, false); }, 100, 2 },
        { "DataSizeZeroThenMetadata", [] { return wavOf (pcmFmt (1, 16), 0, [] (auto& f) {
              f.add ("LIST", withBytes ("INFOINAM\x06\0\0\0take 1")); }); }, 0, 0 },
        { "DataBeyondItsRiff", [] { return withSizeAt (wavOf (pcmFmt (1, 16), 400), 40, 0x7ffffff0, false); }, refused, 0 },
        { "DataCutShort", [] { return withSizeAt (withSizeAt (wavOf (pcmFmt (1, 16), 400), 40, 800, false), 4, 836, false); }, 200, 1 },
        // A file cut short inside a sampler chunk after its audio keeps its frames.
        { "SamplerCutShort", [] { return wavOf (pcmFmt (1, 16), 200, [] (auto& f) {
              f.add ("smpl", juce::MemoryBlock (20, true), 60); }); }, 100, 1 },
        { "Rf64", [] { return rf64 (200); }, 100, 1 },
        // The reader steps over an RF64 data chunk by the size in ds64, to the chunk after it.
        { "Rf64InstrumentClaiming4GB", [] { return rf64 (200, [] (auto& f) {
              f.add ("inst", juce::MemoryBlock (8, true), 0xfffffff0); }); }, 100, 1 },
        // As a pipe's writer leaves it: no sizes in ds64, the data chunk's all ones.
        { "Rf64SizesUnknown", [] {
              auto bytes = rf64 (200);
              for (int offset : { 20, 24, 28, 32 })
                  putUint32 (bytes, offset, 0);
              return bytes; }, 100, 1 },
        { "Rf64SizesAllOnes", [] {
              auto bytes = rf64 (200);
              for (int offset : { 20, 24, 28, 32 })
                  putUint32 (bytes, offset, 0xffffffff);
              return bytes; }, 100, 1 },
        { "Rf64DataOf2To63BeyondItsRiff", [] {
              auto bytes = rf64 (200);
              putUint32 (bytes, 28, 0);
              putUint32 (bytes, 32, 0x80000000);
              return bytes; }, refused, 0 },
    };
}

std::string caseName (const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; }
} // namespace

// Every row through the byte loader and from a file of the same bytes: the two give one answer.
TEST_P (Headers, AreRefusedOrLoadedWholeNeverCrashing)
{
    const auto& c = GetParam();
    const auto bytes = c.make();
    const juce::String name = std::memcmp (bytes.getData(), "FORM", 4) == 0 ? "header.aif" : "header.wav";
    const auto fromBytes = loadBytes (bytes, name);
    const auto fromFile = loadAsFile (bytes, name);
    for (const auto& [path, data] : { std::pair { "bytes", fromBytes }, std::pair { "file", fromFile } })
    {
        SCOPED_TRACE (path);
        if (c.frames == refused)
        {
            EXPECT_EQ (data, nullptr);
            continue;
        }
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->buffer.getNumSamples(), c.frames);
        EXPECT_EQ (data->buffer.getNumChannels(), c.channels);
    }

    if (fromBytes != nullptr && fromFile != nullptr)
    {
        for (int ch = 0; ch < fromBytes->buffer.getNumChannels(); ++ch)
            EXPECT_EQ (channelOf (fromBytes->buffer, ch), channelOf (fromFile->buffer, ch));
    }
}

INSTANTIATE_TEST_SUITE_P (Aiff, Headers, ::testing::ValuesIn (aiffCases()), caseName);
INSTANTIATE_TEST_SUITE_P (Wav, Headers, ::testing::ValuesIn (wavCases()), caseName);

// Ogg Vorbis files joined end to end are one chained stream, decoded link after link with the
// channels of the first: a link with fewer has its last channel repeated, one with more keeps
// its first ones.
TEST (Decoding, AChainedOggPlaysEveryLinkWithTheChannelsOfTheFirst)
{
    juce::OggVorbisAudioFormat ogg;
    // Each encoding is a stream of its own serial number, as the links of a chain must be. The
    // second link's tone is an octave up, so where it starts can be heard.
    auto link = [&ogg] (int channels, double hz) { return encode (ogg, toneBuffer (channels, 8000, hz, 44100.0), 44100, 16, 5); };
    auto joined = [] (juce::MemoryBlock a, const juce::MemoryBlock& b) { a.append (b.getData(), b.getSize()); return a; };
    // The frames of a link lie within a block of its length; its middle is its sound.
    auto rootOf = [] (const juce::AudioBuffer<float>& b, int ch, int from)
    {
        double root = 0.0;
        float confidence = 0.0f;
        return SampleLoader::detectPitch (b.getReadPointer (ch, from), 4000, 44100.0, root, confidence) ? root : 0.0;
    };

    struct Case { const char* what; int first, second, channels; };
    for (const auto& c : { Case { "stereo, mono", 2, 1, 2 }, Case { "stereo, stereo", 2, 2, 2 }, Case { "mono, stereo", 1, 2, 1 } })
    {
        SCOPED_TRACE (c.what);
        const auto bytes = joined (link (c.first, 440.0), link (c.second, 880.0));
        for (const auto& data : { loadBytes (bytes), loadAsFile (bytes, "chain.ogg") })
        {
            ASSERT_NE (data, nullptr);
            ASSERT_EQ (data->buffer.getNumChannels(), c.channels);
            EXPECT_NEAR (data->buffer.getNumSamples(), 16000, 100);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                EXPECT_NEAR (rootOf (data->buffer, ch, 2000), 69.0, 0.1) << ch;
                EXPECT_NEAR (rootOf (data->buffer, ch, 10000), 81.0, 0.1) << ch;
            }
        }
    }
}

// An Ogg Vorbis is decoded once, from its start to its end: one whose granule positions jump
// back and forth (found by the fuzzer) keeps every frame ffmpeg and oggdec decode from it, and
// one whose last granule position claims far fewer frames than it holds keeps them all too.
TEST (Decoding, AnOggDecodesToItsEndWhateverItsGranulePositionsSay)
{
    juce::MemoryBlock jumps;
    ASSERT_TRUE (juce::File (TAVRIN_FUZZ_CORPUS).getChildFile ("ogg-granule-jumps.ogg").loadFileAsData (jumps));
    for (const auto& data : { loadBytes (jumps), loadAsFile (jumps, "jumps.ogg") })
    {
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->buffer.getNumChannels(), 2);
        EXPECT_EQ (data->buffer.getNumSamples(), 11924400);
    }

    juce::OggVorbisAudioFormat ogg;
    const auto honest = encode (ogg, toneBuffer (2, 10 * 44100, 440.0, 44100.0), 44100, 16, 5);
    auto low = honest;
    ASSERT_TRUE (setOggLastGranule (low, 1000));
    const auto whole = loadBytes (honest);
    ASSERT_NE (whole, nullptr);
    for (const auto& data : { loadBytes (low), loadAsFile (low, "low.ogg") })
    {
        ASSERT_NE (data, nullptr);
        EXPECT_NEAR (data->buffer.getNumSamples(), whole->buffer.getNumSamples(), 2048);
        EXPECT_TRUE (data->hasPitch);
        EXPECT_NEAR (data->rootMidi, 69.0, 0.02);
    }
}

// A file is read as the format its own bytes announce, whatever its name says: WAV, AIFF, FLAC
// and Ogg Vorbis by their magic, also behind an ID3v2 tag, and MP3 only when a run of its frames
// proves it. Bytes that prove nothing are refused by any name: the MP3 decoder finds frames in
// nearly anything and would play them as full-scale noise.
TEST (Decoding, AFileIsReadAsItsBytesSayWhateverItsName)
{
    const auto source = toneBuffer (1, 4410, 440.0, 44100.0);
    const auto wavBytes = wav (source, 44100, 16);
    juce::FlacAudioFormat flacFormat;
    const auto flacBytes = encode (flacFormat, source, 44100, 16);
    juce::OggVorbisAudioFormat oggFormat;
    const auto oggBytes = encode (oggFormat, toneBuffer (1, 44100, 440.0, 44100.0), 44100, 16, 5);
    const auto mp3Bytes = mp3 (toneBuffer (1, 44100, 440.0, 44100.0), 44100);
    const auto tag = id3v2Tag (300);
    const auto noiseBytes = [] (size_t size) {
        juce::MemoryBlock b (size);
        juce::Random random (3);
        random.fillBitsRandomly (b.getData(), b.getSize());
        return b;
    };
    const unsigned char frameHeader[4] = { 0xff, 0xfb, 0x90, 0x64 };   // MPEG-1 layer III, 128 kbit/s, 44.1 kHz

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* name;
        int frames;   // refused, the frames read, or an MP3's or Ogg's tone of a second
    };
    constexpr int aSecond = -2;
    const auto riffOf = [] (const char* form) {
        ChunkFile f { false, {} };
        f.add ("fmt ", pcmFmt (1, 16)).add ("data", filled (400));
        return f.file (form);
    };
    const Case cases[] = {
        { "WavNamedMp3", wavBytes, "tone.mp3", 4410 },
        { "WavNamedFlac", wavBytes, "tone.flac", 4410 },
        { "WavWithoutAName", wavBytes, "tone", 4410 },
        { "FlacNamedWav", flacBytes, "tone.wav", 4410 },
        { "FlacBehindId3NamedWav", joined ({ tag, flacBytes }), "tone.wav", 4410 },
        { "FlacBehindId3NamedMp3", joined ({ tag, flacBytes }), "tone.mp3", 4410 },
        { "FlacBehindId3WithoutAName", joined ({ tag, flacBytes }), "tone", 4410 },
        { "OggBehindId3NamedMp3", joined ({ tag, oggBytes }), "tone.mp3", aSecond },
        { "WavBehindId3", joined ({ tag, wavBytes }), "tone.mp3", 4410 },
        { "AiffBehindId3", joined ({ tag, aiff (1, 16, 100, 200) }), "tone.aif", 100 },
        { "Mp3NamedWav", mp3Bytes, "tone.wav", aSecond },
        { "Mp3NamedMp3", mp3Bytes, "tone.mp3", aSecond },
        { "Mp3NamedOgg", mp3Bytes, "tone.ogg", aSecond },
        { "Mp3NamedFlac", mp3Bytes, "tone.flac", aSecond },
        { "Mp3WithoutAName", mp3Bytes, "tone", aSecond },
        { "UnfinishedWavNamedMp3", withSizeAt (withSizeAt (wavBytes, 4, 0, false), 40, 0, false), "take.mp3", 4410 },
        { "UnfinishedAiffNamedMp3", withSizeAt (aiff (1, 16, 100, 200), 4, 0, true), "take.mp3", 100 },
        { "RiffAviNamedMp3", riffOf ("AVI "), "clip.mp3", refused },
        { "RiffWithoutFmtNamedMp3", [] { ChunkFile f { false, {} }; f.add ("data", filled (4000)); return f.file ("WAVE"); }(),
          "x.mp3", refused },
        { "Form8svxNamedMp3", [] { ChunkFile f { true, {} }; f.add ("BODY", filled (4000)); return f.file ("8SVX"); }(),
          "x.mp3", refused },
        { "TextNamedWav", withBytes ("not a sound at all, only a few words"), "x.wav", refused },
        { "TextNamedAiff", withBytes ("not a sound at all, only a few words"), "x.aif", refused },
        { "TextNamedFlac", withBytes ("not a sound at all, only a few words"), "x.flac", refused },
        { "TextNamedOgg", withBytes ("not a sound at all, only a few words"), "x.ogg", refused },
        { "NoiseNamedMp3", noiseBytes (64 * 1024), "x.mp3", refused },
        { "Id3ThenNoiseNamedMp3", joined ({ tag, noiseBytes (16 * 1024) }), "x.mp3", refused },
        { "OneFrameHeaderThenNoiseNamedMp3", joined ({ juce::MemoryBlock (frameHeader, 4), noiseBytes (4096) }), "x.mp3", refused },
        { "OggMagicThenNoiseNamedOgg", joined ({ juce::MemoryBlock ("OggS", 4), noiseBytes (4096) }), "x.ogg", refused },
    };

    for (const auto& c : cases)
    {
        for (const auto& [path, data] : { std::pair { "bytes", loadBytes (c.bytes, c.name) },
                                          std::pair { "file", loadAsFile (c.bytes, c.name) } })
        {
            SCOPED_TRACE (std::string (c.what) + " as " + path);
            if (c.frames == refused)
            {
                EXPECT_EQ (data, nullptr);
                continue;
            }
            ASSERT_NE (data, nullptr);
            if (c.frames >= 0)
            {
                EXPECT_EQ (data->buffer.getNumSamples(), c.frames);
            }
            else
            {
                // An MP3 or Ogg Vorbis decodes to its tone, with the codec's delay and padding.
                EXPECT_NEAR (data->buffer.getNumSamples(), 44100, 3000);
                EXPECT_TRUE (data->hasPitch);
                EXPECT_NEAR (data->rootMidi, 69.0, 0.05);
            }
            // Never noise: every one of these sounds peaks at half scale.
            EXPECT_LT (data->buffer.getMagnitude (0, 0, data->buffer.getNumSamples()), 0.6f);
        }
    }
}
