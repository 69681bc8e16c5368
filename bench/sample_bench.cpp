// Load-to-publish time of stereo 48 kHz WAV files, root detection on its longest window, the demo,
// the extra resident memory (and the time) of a first 60 s load into fresh pages, the time of
// damaged files beside intact ones of the same size, a short FLAC whose stream info claims
// 39 minutes beside the same FLAC with its true length, and compressed files that used to load
// wrongly or slowly beside plain ones of their size or length: an MP3 whose last sound follows
// a pause, a FLAC behind an ID3v2 tag, an Ogg Vorbis whose granule positions jump.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <cstring>
#include <malloc.h>
#include "engine/PluginProcessor.h"
#include "engine/SampleLoader.h"
#include "tests/engine/SampleFixtures.h"

namespace
{
constexpr double rate = 48000.0;

// A sustained tone with a little noise: every pitch window passes the gate, the most work detection can get.
juce::AudioBuffer<float> sustainedTone (int frames, int channels)
{
    juce::AudioBuffer<float> b (channels, frames);
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
    {
        const float v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate)
                        + 0.01f * (random.nextFloat() - 0.5f);
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, v);
    }
    return b;
}

juce::File stereoWav (int seconds)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("tavrin-bench-" + juce::String (seconds) + "s.wav");
    if (! file.existsAsFile())
    {
        const auto audio = sustainedTone (seconds * (int) rate, 2);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return file;
}

juce::int64 procStatusKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (key));
    return -1;
}

// Resets the kernel's resident high-water mark, so VmHWM afterwards is the peak of what follows.
bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// The extra resident memory of what runs between start and megabytes. Freed memory is given back
// first, so the work has to fault in fresh pages as a first load does.
struct PeakResident
{
    bool canMeasure = false;
    juce::int64 before = 0;

    void start()
    {
        malloc_trim (0);
        canMeasure = resetPeakResident();
        before = procStatusKb ("VmRSS:");
    }

    double megabytes() const { return canMeasure ? (double) (procStatusKb ("VmHWM:") - before) / 1024.0 : -1.0; }
};

void peakMemoryOf60sLoad (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto file = stereoWav (60);
    double peakMB = -1.0, sampleMB = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<TavrinProcessor>();
        PeakResident peak;
        peak.start();
        const auto t0 = std::chrono::steady_clock::now();
        state.ResumeTiming();

        processor->loadSample (file);

        state.PauseTiming();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        peakMB = std::max (peakMB, peak.megabytes());
        if (auto s = processor->sampler.publishedSampleForMessageThread())
            sampleMB = (double) s->buffer.getNumChannels() * s->buffer.getNumSamples() * sizeof (float) / 1048576.0;
        processor.reset();
        state.ResumeTiming();
    }
    // Extra resident memory at the load's peak (the largest of the runs), and the size of the sample it leaves behind.
    state.counters["peak_MB"] = peakMB;
    state.counters["sample_MB"] = sampleMB;
}
BENCHMARK (peakMemoryOf60sLoad)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
void loadToPublish (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto file = stereoWav ((int) state.range (0));
    TavrinProcessor processor;
    for (auto _ : state)
    {
        const bool loaded = processor.loadSample (file);
        benchmark::DoNotOptimize (loaded);
    }
    state.counters["frames"] = (double) state.range (0) * rate;
}
BENCHMARK (loadToPublish)->Arg (10)->Arg (60)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Damaged files and intact ones of about the same size, through the byte loader: a damaged file
// is loaded or refused in about the time the intact one takes. "loaded" is 1 when it loaded.
juce::MemoryBlock seedFile (const char* name)
{
    juce::MemoryBlock bytes;
    juce::File (TAVRIN_FUZZ_CORPUS).getChildFile (name).loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, int bits, juce::AudioFormat&& format)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}

// 60 s of stereo digital silence as an interrupted recording leaves it: its sizes never filled in.
juce::MemoryBlock silence60s (bool finished)
{
    auto bytes = wavBytes (juce::AudioBuffer<float> (2, 60 * (int) rate), 16, juce::WavAudioFormat());
    if (! finished)
        for (int offset : { 4, 40 })
            std::memset (static_cast<char*> (bytes.getData()) + offset, 0, 4);
    return bytes;
}

void loadBytesOf (benchmark::State& state, juce::MemoryBlock (*make)(), const char* name)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto bytes = make();
    TavrinProcessor processor;
    bool loaded = false;
    for (auto _ : state)
    {
        loaded = processor.loadSampleBytes (bytes, name);
        benchmark::DoNotOptimize (loaded);
    }
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
    state.counters["bytes"] = (double) bytes.getSize();
    if (auto sample = processor.sampler.publishedSampleForMessageThread(); sample != nullptr && loaded)
        state.counters["frames"] = (double) sample->buffer.getNumSamples();
}
BENCHMARK_CAPTURE (loadBytesOf, wavMarkersCutShort, [] { return seedFile ("wav-markers-cut-short.wav"); }, "cut.wav")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, wavIntactOfThatSize, [] { return wavBytes (sustainedTone (44200, 1), 16, juce::WavAudioFormat()); }, "good.wav")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, wavLabelsChunkPastEnd, [] { return seedFile ("wav-labels-chunk-past-end.wav"); }, "cut.wav")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, aiffMarkersCountBeyondChunk, [] { return seedFile ("aiff-markers-count-beyond-chunk.aif"); }, "cut.aif")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, aiffCommentsCountBeyondChunk, [] { return seedFile ("aiff-comments-count-beyond-chunk.aif"); }, "cut.aif")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, aiffIntactOfThatSize, [] { return wavBytes (sustainedTone (100, 1), 16, juce::AiffAudioFormat()); }, "good.aif")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, silence60sSizesNeverFilledIn, [] { return silence60s (false); }, "take.wav")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, silence60sFinished, [] { return silence60s (true); }, "take.wav")
    ->Unit (benchmark::kMillisecond);

// Half a second of stereo tone as a 16-bit FLAC, ~12 KB. With `lying` its stream info claims
// 103.6 million frames (39 minutes) instead of the 22050 it holds.
juce::MemoryBlock shortFlac (bool lying)
{
    juce::MemoryBlock bytes;
    {
        const auto audio = sustainedTone ((int) rate / 2, 2);
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    if (lying)
    {
        // The 36-bit count ends the 8 bytes at offset 18 ("fLaC", the block header, 10 bytes of sizes).
        constexpr juce::uint64 claim = 103600000;
        auto* b = static_cast<unsigned char*> (bytes.getData()) + 18;
        juce::uint64 field = 0;
        for (int i = 0; i < 8; ++i)
            field = (field << 8) | b[i];
        field = (field & ~((((juce::uint64) 1) << 36) - 1)) | claim;
        for (int i = 7; i >= 0; --i, field >>= 8)
            b[i] = (unsigned char) field;
    }
    return bytes;
}

// Arg 0: the FLAC as written; arg 1: the same bytes claiming 39 minutes.
void loadShortFlac (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto bytes = shortFlac (state.range (0) != 0);
    double peakMB = -1.0, frames = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<TavrinProcessor>();
        PeakResident peak;
        peak.start();
        state.ResumeTiming();

        processor->loadSampleBytes (bytes, "short.flac");

        state.PauseTiming();
        peakMB = std::max (peakMB, peak.megabytes());
        if (auto s = processor->sampler.publishedSampleForMessageThread())
            frames = (double) s->buffer.getNumSamples();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["bytes"] = (double) bytes.getSize();
    state.counters["frames"] = frames;
    state.counters["peak_MB"] = peakMB;
}
BENCHMARK (loadShortFlac)->ArgName ("lying")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// 22.3 s of mono MP3 at 22.05 kHz and the lowest variable bit rate, with its two short tones
// after 15 s and 21.5 s of digital silence, beside the same length of tone throughout.
juce::MemoryBlock lowRateMp3 (bool late)
{
    const std::vector<samplefix::Stretch> plan = late
        ? std::vector<samplefix::Stretch> { { 15.0, 0.0 }, { 0.5, 220.0 }, { 6.0, 0.0 }, { 0.5, 220.0 }, { 0.3, 0.0 } }
        : std::vector<samplefix::Stretch> { { 22.3, 220.0 } };
    return samplefix::mp3 (samplefix::stretches (plan, 22050.0, 1, 0.25), 22050,
                           { samplefix::Mp3Encoding::Mode::variable, 0, 9, true });
}

juce::MemoryBlock flacOfASecond (bool tagged)
{
    const auto flac = wavBytes (sustainedTone ((int) rate, 2), 16, juce::FlacAudioFormat());
    return tagged ? samplefix::joined ({ samplefix::id3v2Tag (4096), flac }) : flac;
}

// 270 s of stereo tone at 44.1 kHz, the length of the fuzzer's Ogg Vorbis with jumping granule
// positions (31 KB that decode to 11,924,400 frames).
juce::MemoryBlock oggOf270s()
{
    juce::MemoryBlock block;
    {
        juce::OggVorbisAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 2, 16, {}, 0));
        const auto second = sustainedTone (44100, 2);
        for (int s = 0; s < 270; ++s)
            writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());
    }
    return block;
}

BENCHMARK_CAPTURE (loadBytesOf, mp3LateSoundAfterAPause, [] { return lowRateMp3 (true); }, "late.mp3")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, mp3ToneOfThatLength, [] { return lowRateMp3 (false); }, "tone.mp3")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, flacBehindAnId3Tag, [] { return flacOfASecond (true); }, "tagged.wav")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, flacPlain, [] { return flacOfASecond (false); }, "plain.flac")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, oggGranuleJumps, [] { return seedFile ("ogg-granule-jumps.ogg"); }, "jumps.ogg")
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadBytesOf, oggToneOfThatLength, [] { return oggOf270s(); }, "tone.ogg")
    ->Unit (benchmark::kMillisecond);

void rootDetection (benchmark::State& state)
{
    // The longest stretch detection is given: 1.6 s at 48 kHz.
    const auto audio = sustainedTone (76800, 1);
    double root = 0.0;
    float confidence = 0.0f;
    for (auto _ : state)
    {
        const bool found = SampleLoader::detectPitch (audio.getReadPointer (0), 76800, rate, root, confidence);
        benchmark::DoNotOptimize (found);
    }
    state.counters["root"] = root;
}
BENCHMARK (rootDetection)->Unit (benchmark::kMillisecond);

void demoSound (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (SampleLoader::demo (true));
}
BENCHMARK (demoSound)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
