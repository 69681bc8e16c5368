// MP3 files of every kind load the sound their frames hold, as long as ffmpeg decodes them, on
// both load paths: MPEG-1, 2 and 2.5 at every rate, constant, variable and average bit rates,
// with and without an Info or VBRI header, behind and before tags, with silence anywhere in
// them. The fixtures are encoded here with LAME, which always writes the same bytes for the
// same sound and settings, so the lengths ffmpeg decoded from them once are kept in the table.
//
// To measure them again (after changing a fixture): run this binary with TAVRIN_WRITE_FIXTURES
// set to a folder, which gets every row's file, then for each file
//   ffmpeg -i NAME.mp3 -f f32le - | wc -c
// divided by 4 and by its channels is the row's frames.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "engine/MpegAudioFormat.h"
#include "engine/SampleLoader.h"
#include "SampleFixtures.h"

using namespace samplefix;
using Mode = Mp3Encoding::Mode;

namespace
{
// LAME's encoder delay and the decoder's: where the sound starts in a stream with no LAME header,
// which an Info frame of a low bit rate has no room for.
constexpr int unmarkedLead = 576 + 529;

struct Mp3Case
{
    std::string name;
    int rate, channels;
    Mp3Encoding how;
    std::vector<Stretch> plan;
    double fadeOut;
    std::function<juce::MemoryBlock (const juce::MemoryBlock&)> wrap;   // tags, cuts
    const char* fileName;
    int frames;   // what ffmpeg decodes, measured once (see above), but where a row says otherwise
    int lead;     // frames before the sound starts: the delays, in a stream with no LAME header
};

void PrintTo (const Mp3Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Stretch> aSecondOfTone { { 0.05, 0.0 }, { 1.0, 330.0 }, { 0.05, 0.0 } };

juce::AudioBuffer<float> soundOf (const Mp3Case& c)
{
    return stretches (c.plan, c.rate, c.channels, c.fadeOut);
}

juce::MemoryBlock bytesOf (const Mp3Case& c)
{
    const auto stream = mp3 (soundOf (c), c.rate, c.how);
    return c.wrap ? c.wrap (stream) : stream;
}

int samplesPerFrame (int rate) { return rate >= 32000 ? 1152 : 576; }

double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / n);
}

juce::MemoryBlock same (const juce::MemoryBlock& b) { return b; }

std::vector<Mp3Case> mp3Cases()
{
    Mp3Encoding cbr128Info { Mode::constant, 128, 4, true };
    return {
        { "Mpeg1_44k_StereoConstantInfo", 44100, 2, cbr128Info, aSecondOfTone, 0.005, same, "tone.mp3", 48510, 0 },
        { "Mpeg1_48k_MonoConstant", 48000, 1, { Mode::constant, 64, 4, false }, aSecondOfTone, 0.005, same, "tone.mp3", 54144, unmarkedLead },
        { "Mpeg1_32k_StereoVariableInfo", 32000, 2, { Mode::variable, 0, 4, true }, aSecondOfTone, 0.005, same, "tone.mp3", 35200, 0 },
        { "Mpeg1_44k_MonoAverageInfo", 44100, 1, { Mode::average, 96, 4, true }, aSecondOfTone, 0.005, same, "tone.mp3", 48510, 0 },
        { "Mpeg1_48k_StereoVariable", 48000, 2, { Mode::variable, 0, 2, false }, aSecondOfTone, 0.005, same, "tone.mp3", 54144, unmarkedLead },
        { "Mpeg2_22k_StereoConstant", 22050, 2, { Mode::constant, 64, 4, false }, aSecondOfTone, 0.005, same, "tone.mp3", 25920, unmarkedLead },
        { "Mpeg2_16k_StereoConstantInfo", 16000, 2, { Mode::constant, 32, 4, true }, aSecondOfTone, 0.005, same, "tone.mp3", 19008, unmarkedLead },
        { "Mpeg2_24k_MonoVariableInfo", 24000, 1, { Mode::variable, 0, 9, true }, aSecondOfTone, 0.005, same, "tone.mp3", 26400, 0 },
        { "Mpeg2_22k_MonoAverage", 22050, 1, { Mode::average, 32, 4, false }, aSecondOfTone, 0.005, same, "tone.mp3", 25920, unmarkedLead },
        { "Mpeg25_8k_MonoConstant", 8000, 1, { Mode::constant, 8, 4, false }, aSecondOfTone, 0.005, same, "tone.mp3", 10368, unmarkedLead },
        { "Mpeg25_11k_StereoVariableInfo", 11025, 2, { Mode::variable, 0, 6, true }, aSecondOfTone, 0.005, same, "tone.mp3", 12127, 0 },
        { "Mpeg25_12k_MonoAverageInfo", 12000, 1, { Mode::average, 16, 4, true }, aSecondOfTone, 0.005, same, "tone.mp3", 13200, 0 },
        { "VbriHeader", 44100, 2, { Mode::constant, 128, 4, false }, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return withVbriFrame (b, 417, (int) std::lround ((double) b.getSize() / 417.96)); },
          "tone.mp3", 50688, unmarkedLead },
        { "Id3v2WithPadding", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return joined ({ id3v2Tag (4096), b }); }, "tone.mp3", 48510, 0 },
        { "Id3v1", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return joined ({ b, id3v1Tag() }); }, "tone.mp3", 48510, 0 },
        // ffmpeg keeps the encoder's padding, 1,073 frames of silence, where an APE tag ends the
        // stream (here and in the next row).
        { "Ape", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return joined ({ b, apeTag() }); }, "tone.mp3", 48510, 0 },
        { "Id3v2ApeAndId3v1", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return joined ({ id3v2Tag (100), b, apeTag(), id3v1Tag() }); }, "tone.mp3", 48510, 0 },
        { "SilenceAtTheStart", 44100, 2, { Mode::variable, 0, 4, true }, { { 2.0, 0.0 }, { 1.0, 330.0 } }, 0.005, same, "tone.mp3", 132300, 0 },
        { "SilenceInTheMiddle", 44100, 2, { Mode::variable, 0, 4, true }, { { 0.5, 330.0 }, { 3.0, 0.0 }, { 0.5, 330.0 } }, 0.005,
          same, "tone.mp3", 176400, 0 },
        { "SilenceInTheLastTenSeconds", 44100, 1, { Mode::variable, 0, 5, true },
          { { 0.5, 330.0 }, { 10.0, 0.0 }, { 0.5, 330.0 }, { 0.2, 0.0 } }, 0.005, same, "tone.mp3", 493920, 0 },
        // Low-rate variable bit rate, its last sound after seconds of digital silence.
        { "LateSoundAfterAPause", 22050, 1, { Mode::variable, 0, 9, true },
          { { 15.0, 0.0 }, { 0.5, 220.0 }, { 6.0, 0.0 }, { 0.5, 220.0 }, { 0.3, 0.0 } }, 0.25, same, "late.mp3", 491715, 0 },
        { "EndsMidFrame", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { auto cut = b; cut.setSize (b.getSize() - 200); return cut; }, "tone.mp3", 48510, 0 },
        // ffmpeg, finding no Info frame after the zeros, decodes that frame as sound and keeps the
        // delays and padding: 51,840 frames.
        { "BehindAKilobyteOfZerosNamedWav", 44100, 2, cbr128Info, aSecondOfTone, 0.005,
          [] (const juce::MemoryBlock& b) { return joined ({ juce::MemoryBlock (1024, true), b }); }, "tone.wav", 48510, 0 },
        { "NamedOgg", 22050, 1, { Mode::constant, 32, 4, true }, aSecondOfTone, 0.005, same, "tone.ogg", 25920, unmarkedLead },
        { "NamedFlac", 22050, 1, { Mode::constant, 32, 4, true }, aSecondOfTone, 0.005, same, "tone.flac", 25920, unmarkedLead },
        { "WithoutAName", 22050, 1, { Mode::constant, 32, 4, true }, aSecondOfTone, 0.005, same, "tone", 25920, unmarkedLead },
    };
}

class Mp3Files : public ::testing::TestWithParam<Mp3Case> {};

TEST_P (Mp3Files, LoadTheirFramesSoundOnBothPaths)
{
    const auto& c = GetParam();
    const auto bytes = bytesOf (c);
    ASSERT_GT (bytes.getSize(), 0u);
    if (const char* folder = std::getenv ("TAVRIN_WRITE_FIXTURES"))
        juce::File (folder).getChildFile (c.name + ".mp3").replaceWithData (bytes.getData(), bytes.getSize());

    const auto source = soundOf (c);
    const int lead = c.lead;
    const double toneRms = 0.5 / std::sqrt (2.0);

    const auto fromBytes = loadBytes (bytes, c.fileName);
    const auto fromFile = loadAsFile (bytes, c.fileName);
    for (const auto& [path, data] : { std::pair { "bytes", fromBytes }, std::pair { "file", fromFile } })
    {
        SCOPED_TRACE (path);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->buffer.getNumChannels(), c.channels);
        EXPECT_DOUBLE_EQ (data->sampleRate, c.rate);
        EXPECT_NEAR (data->buffer.getNumSamples(), c.frames, samplesPerFrame (c.rate));

        // Ten-millisecond windows away from the edges of each stretch: the source's level where it
        // has tone, silence where it is silent.
        const int window = c.rate / 100, margin = c.rate / 20;
        int at = 0;
        for (const auto& s : c.plan)
        {
            const int frames = (int) std::lround (s.seconds * c.rate);
            for (int w = at + margin; w + window <= at + frames - margin && lead + w + window <= data->buffer.getNumSamples(); w += window)
            {
                const double level = rms (data->buffer.getReadPointer (0, lead + w), window);
                if (s.hz > 0.0)
                    ASSERT_NEAR (level, rms (source.getReadPointer (0, w), window), 0.25 * toneRms) << "tone at " << (double) w / c.rate << " s";
                else
                    ASSERT_LT (level, 0.01 * toneRms) << "silence at " << (double) w / c.rate << " s";
            }
            at += frames;
        }

        EXPECT_TRUE (data->hasPitch);
        const double hz = c.plan[1].hz > 0.0 ? c.plan[1].hz : c.plan[0].hz;
        EXPECT_NEAR (data->rootMidi, 69.0 + 12.0 * std::log2 (hz / 440.0), 0.1);
    }

    if (fromBytes != nullptr && fromFile != nullptr)
    {
        ASSERT_EQ (fromBytes->buffer.getNumSamples(), fromFile->buffer.getNumSamples());
        for (int ch = 0; ch < fromBytes->buffer.getNumChannels(); ++ch)
            EXPECT_EQ (0, std::memcmp (fromBytes->buffer.getReadPointer (ch), fromFile->buffer.getReadPointer (ch),
                                       sizeof (float) * (size_t) fromBytes->buffer.getNumSamples()));
    }
}

INSTANTIATE_TEST_SUITE_P (Kinds, Mp3Files, ::testing::ValuesIn (mp3Cases()),
                          [] (const auto& testCase) { return testCase.param.name; });
} // namespace
