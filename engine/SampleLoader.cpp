// Decoding guard, sanitising, trimming and view range, YIN root detection and the demo pluck.
// Everything here runs on the message thread on data no other thread sees yet.
#include "engine/SampleLoader.h"
#include "engine/CompressedLength.h"
#include "engine/HugePages.h"
#include "engine/MpegAudioFormat.h"
#include "engine/SoundOnlyStream.h"
#include "engine/VorbisDecoding.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>


namespace
{
constexpr float silenceFloor = 1.0e-5f;
constexpr float onsetFactor = 0.05f;
constexpr float viewTailFactor = 0.01f;
constexpr float trimTailFactor = 0.003f;
constexpr double preRollSeconds = 0.002;
constexpr double postRollSeconds = 0.02;
constexpr double viewTailSeconds = 0.01;
constexpr double pitchSkipSeconds = 0.02;
constexpr double pitchWindowSeconds = 1.6;

constexpr int pitchMinFrames = 1536;
constexpr int pitchWindows = 16;
constexpr int pitchMaxWindowLength = 4096;
constexpr float yinThreshold = 0.15f;
constexpr float yinFallbackLimit = 0.35f;

// The framework's WAV and AIFF readers copy frames through a buffer of this many bytes, as many
// whole frames at a time as it holds: a frame of no bytes divides by zero there, and a frame
// larger than the buffer is never copied, so the read never ends.
constexpr juce::int64 uncompressedCopyBytes = 480 * 3 * 4;

// Truncates toward zero, clamped to [0, limit] so that absurd rates cannot overflow an int.
int truncatedFrames (double value, int limit)
{
    if (! (value > 0.0))
        return 0;
    if (value >= (double) limit)
        return limit;
    return (int) value;
}

int framesFor (double sampleRate, double seconds, int limit)
{
    return truncatedFrames (sampleRate * seconds, limit);
}

double midiFromFrequency (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

// What an uncompressed file's header says about its audio bytes: where they begin, and how many
// bytes its outer chunk (RIFF or FORM) declares it holds; -1 for what it does not say.
struct UncompressedLayout
{
    juce::int64 dataStart = -1;
    juce::int64 containerBytes = -1;
};

juce::uint32 readUint32 (const unsigned char* b, bool bigEndian)
{
    return bigEndian ? juce::ByteOrder::bigEndianInt (b) : juce::ByteOrder::littleEndianInt (b);
}

// Walks the chunks of a RIFF/RF64 WAV or a FORM AIFF from the start of the stream, as far as
// the chunk that holds the audio. Leaves the stream where it found it.
UncompressedLayout readLayout (juce::InputStream& input, bool aiff)
{
    UncompressedLayout layout;
    const auto total = input.getTotalLength();
    const auto resume = input.getPosition();
    unsigned char head[16];

    if (input.setPosition (0) && input.read (head, 12) == 12)
    {
        const bool rf64 = ! aiff && std::memcmp (head, "RF64", 4) == 0;
        const auto declared = readUint32 (head + 4, aiff);
        // RF64 keeps its sizes elsewhere; 0 and all ones are the placeholders of unfinished writers.
        if (! rf64 && declared != 0 && declared != 0xffffffffu)
            layout.containerBytes = declared;

        const char* audioChunk = aiff ? "SSND" : "data";
        for (juce::int64 pos = 12; pos + 8 <= total;)
        {
            if (! input.setPosition (pos) || input.read (head, 16) < 8)
                break;
            const juce::int64 size = readUint32 (head + 4, aiff);
            if (std::memcmp (head, audioChunk, 4) == 0)
            {
                // An AIFF sound chunk starts with an offset to the first frame and a block size.
                layout.dataStart = aiff ? pos + 16 + readUint32 (head + 8, true) : pos + 8;
                break;
            }
            pos += 8 + size + (size & 1);
        }
    }

    input.setPosition (resume);
    return layout;
}

// Holds a claimed length to the bytes the source really has; false when the claim is one no real
// source of that size can make. A WAV or AIFF (given with the bytes of its frame) stores every
// frame uncompressed, so its bytes give the frames it holds exactly: fewer than claimed is a file
// cut short (an interrupted copy or recording), which keeps the frames it has, unless its header
// claims more audio than its own outer chunk declares, which no writer does. One without a chunk
// of audio holds no frames (the framework's AIFF reader would read them from a position it never
// set). A compressed source's claim stands while its bytes can plausibly hold it; beyond that the
// frames it really holds are found (see CompressedLength).
bool boundBySource (const juce::AudioFormatReader& reader, juce::int64 bytesPerFrame, juce::int64& length)
{
    if (reader.input == nullptr)
        return true;
    const auto bytes = reader.input->getTotalLength();
    if (bytes < 0)
        return true;

    if (bytesPerFrame > 0)
    {
        const auto layout = readLayout (*reader.input, reader.getFormatName() == "AIFF file");
        const auto held = layout.dataStart < 0 ? 0 : std::max ((juce::int64) 0, bytes - layout.dataStart) / bytesPerFrame;
        if (length <= held)
            return true;
        if (layout.containerBytes >= 0 && length > layout.containerBytes / bytesPerFrame)
            return false;
        length = held;
        return true;
    }

    return CompressedLength::bound (reader, bytes, length);
}

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    return format == "WAV file" || format == "AIFF file";
}

// The bytes a WAV or AIFF reader steps by for each frame (channels times whole bytes a sample),
// or 0 when its frames are ones the framework cannot step through or convert. Its copy converts
// samples of 1 to 4 whole bytes only: any other width would be read as silence and reported as
// a loaded sound, and a width under a byte makes a frame of no bytes.
juce::int64 uncompressedFrameBytes (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return 0;
    const auto bytes = (juce::int64) reader.numChannels * (juce::int64) (bits / 8);
    return bytes <= uncompressedCopyBytes ? bytes : 0;
}

juce::AudioFormat* formatNamed (juce::AudioFormatManager& formats, const char* name)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->getFormatName() == name)
            return formats.getKnownFormat (i);
    return nullptr;
}
} // namespace

void SampleLoader::registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
    formats.registerFormat (new MpegAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> SampleLoader::openReader (juce::AudioFormatManager& formats,
                                                                   std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    using soundfile::Container;
    const auto contents = soundfile::contentsOf (*stream);
    if (contents.start > 0 && contents.container != Container::mpeg)
        stream = std::make_unique<juce::SubregionStream> (stream.release(), contents.start, -1, true);

    juce::AudioFormat* format = nullptr;
    switch (contents.container)
    {
        case Container::wav:
        case Container::aiff:
            stream = soundfile::soundOnly (std::move (stream), contents.container);
            format = formatNamed (formats, contents.container == Container::wav ? "WAV file" : "AIFF file");
            break;
        case Container::flac:      format = formatNamed (formats, "FLAC file"); break;
        case Container::oggVorbis: format = formatNamed (formats, "Ogg-Vorbis file"); break;
        case Container::mpeg:      format = formatNamed (formats, "MP3 file"); break;
        case Container::otherForm:
        case Container::unknown:   break;
    }

    if (format == nullptr || stream == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}

std::unique_ptr<juce::AudioFormatReader> SampleLoader::openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    return openReader (formats, file.createInputStream());
}

std::shared_ptr<SampleData> SampleLoader::fromReader (juce::AudioFormatReader& reader, bool trim, const juce::String& name)
{
    // The framework steps through a WAV or AIFF by the bytes of one frame; refused before
    // anything is read.
    const bool uncompressed = isUncompressed (reader);
    const auto bytesPerFrame = uncompressed ? uncompressedFrameBytes (reader) : 0;
    if (uncompressed && bytesPerFrame == 0)
        return nullptr;

    // The voices step through the sample at its rate over the device's; zero or NaN would stall them.
    if (! std::isfinite (reader.sampleRate) || reader.sampleRate <= 0.0)
        return nullptr;

    const int numChannels = (int) std::min (reader.numChannels, 2u);
    juce::AudioBuffer<float> decoded;

    if (reader.getFormatName() == "Ogg-Vorbis file")
    {
        // Decoded once from start to end; its claimed length only sizes the first allocation.
        if (reader.input == nullptr || ! vorbisdecoding::decode (*reader.input, numChannels, reader.lengthInSamples, decoded))
            return nullptr;
    }
    else
    {
        // A header can claim any length; a tiny file must not make us allocate gigabytes of silence.
        auto length = reader.lengthInSamples;
        if (length < 0 || ! boundBySource (reader, bytesPerFrame, length) || length > std::numeric_limits<int>::max())
            return nullptr;

        decoded.setSize (numChannels, (int) length);
        hugepages::advise (decoded);
        decoded.clear();

        // Frames the decoder cannot deliver stay silent; its result says nothing more useful.
        if (numChannels > 0 && length > 0)
            reader.read (decoded.getArrayOfWritePointers(), numChannels, 0, (int) length);
    }

    const int numFrames = decoded.getNumSamples();
    for (int ch = 0; ch < numChannels && numFrames > 0; ++ch)
    {
        auto* samples = decoded.getWritePointer (ch);
        for (int i = 0; i < numFrames; ++i)
        {
            const float v = samples[i];
            samples[i] = std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f;
        }
    }

    auto result = finish (std::move (decoded), reader.sampleRate, trim);
    result->name = name;
    return result;
}

namespace
{
// The analysis and trim shared by both forms of finish. With `reusable` (the source itself) the kept
// frames are moved to its front and its storage becomes the sample's, unless trimming cut so much
// that holding on to the whole allocation would waste more than it saves.
std::shared_ptr<SampleData> finishSample (const juce::AudioBuffer<float>& source, double sampleRate, bool trim,
                                          juce::AudioBuffer<float>* reusable)
{
    auto data = std::make_shared<SampleData>();
    data->sampleRate = sampleRate;

    const int n = source.getNumSamples();
    const int c = source.getNumChannels();
    if (n == 0 || c == 0)
        return data;

    // Level tests use the channel average, so a stereo image that cancels counts as silence. It is
    // computed where it is needed rather than stored whole, which for a long file saves a third of
    // the memory a load touches; the sums are the same, added channel by channel from 0.
    const float* channels[2] = { source.getReadPointer (0), source.getReadPointer (std::min (1, c - 1)) };
    auto monoAt = [&source, c, &channels] (int i)
    {
        float m = 0.0f;
        if (c <= 2)
        {
            for (int ch = 0; ch < c; ++ch)
                m += channels[ch][i] / (float) c;
        }
        else
        {
            for (int ch = 0; ch < c; ++ch)
                m += source.getReadPointer (ch)[i] / (float) c;
        }
        return m;
    };

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (monoAt (i)));

    if (peak < silenceFloor)
    {
        if (reusable != nullptr)
            data->buffer = std::move (*reusable);
        else
            data->buffer.makeCopyOf (source);
        return data;
    }

    const float onsetLevel = onsetFactor * peak;
    const float viewTailLevel = viewTailFactor * peak;
    const float trimTailLevel = trimTailFactor * peak;

    int onset = 0;
    while (std::abs (monoAt (onset)) < onsetLevel)
        ++onset;

    auto lastAtOrAbove = [&] (float level)
    {
        for (int i = n - 1; i > onset; --i)
            if (std::abs (monoAt (i)) >= level)
                return i;
        return onset;
    };
    const int viewTailFrame = lastAtOrAbove (viewTailLevel);
    const int trimTailFrame = lastAtOrAbove (trimTailLevel);

    int start = 0, end = n;
    if (trim)
    {
        start = std::max (onset - framesFor (sampleRate, preRollSeconds, n), 0);
        end = (int) std::min ((juce::int64) trimTailFrame + framesFor (sampleRate, postRollSeconds, n), (juce::int64) n);
    }

    const int keptLength = std::max (end - start, 1);
    data->removedSamples = n - keptLength;
    data->viewStart = std::max (onset - start, 0);
    data->viewEnd = (int) std::min ((juce::int64) viewTailFrame + framesFor (sampleRate, viewTailSeconds, n) - start,
                                    (juce::int64) keptLength);

    // The pitch window is taken before the source may be handed over below.
    const int windowStart = (int) std::min ((juce::int64) data->viewStart + framesFor (sampleRate, pitchSkipSeconds, n),
                                            (juce::int64) keptLength - 1);
    const int windowLength = std::min (keptLength - windowStart, framesFor (sampleRate, pitchWindowSeconds, n));
    std::vector<float> pitchWindow ((size_t) std::max (windowLength, 0));
    for (int i = 0; i < windowLength; ++i)
        pitchWindow[(size_t) i] = monoAt (start + windowStart + i);

    if (reusable != nullptr && (juce::int64) keptLength * 4 >= (juce::int64) n * 3)
    {
        if (start > 0)
            for (int ch = 0; ch < c; ++ch)
            {
                auto* samples = reusable->getWritePointer (ch);
                std::memmove (samples, samples + start, sizeof (float) * (size_t) keptLength);
            }
        reusable->setSize (c, keptLength, true, false, true);
        data->buffer = std::move (*reusable);
    }
    else
    {
        data->buffer.setSize (c, keptLength);
        for (int ch = 0; ch < c; ++ch)
            data->buffer.copyFrom (ch, 0, source, ch, start, keptLength);
    }

    if (windowLength > 0)
    {
        double root = 60.0;
        float confidence = 0.0f;
        if (SampleLoader::detectPitch (pitchWindow.data(), windowLength, sampleRate, root, confidence))
        {
            data->hasPitch = true;
            data->rootMidi = root;
            data->confidence = confidence;
        }
    }

    return data;
}

} // namespace

std::shared_ptr<SampleData> SampleLoader::finish (const juce::AudioBuffer<float>& source, double sampleRate, bool trim)
{
    return finishSample (source, sampleRate, trim, nullptr);
}

std::shared_ptr<SampleData> SampleLoader::finish (juce::AudioBuffer<float>&& source, double sampleRate, bool trim)
{
    return finishSample (source, sampleRate, trim, &source);
}

bool SampleLoader::detectPitch (const float* mono, int n, double sampleRate, double& rootMidi, float& confidence)
{
    if (n < pitchMinFrames)
        return false;

    const int windowLength = std::min (n / 3, pitchMaxWindowLength);
    const int minLag = std::max (2, truncatedFrames (sampleRate / 2200.0, std::numeric_limits<int>::max()));
    const int maxLag = std::min (windowLength / 2, truncatedFrames (sampleRate / 30.0, std::numeric_limits<int>::max()));
    const int span = n - windowLength - maxLag;
    if (span <= 0)
        return false;

    int offsets[pitchWindows];
    float rms[pitchWindows];
    float maxRms = 0.0f;
    for (int e = 0; e < pitchWindows; ++e)
    {
        offsets[e] = (int) ((double) e * (double) span / 15.0);
        double sum = 0.0;
        for (int j = 0; j < windowLength; ++j)
        {
            const double v = mono[offsets[e] + j];
            sum += v * v;
        }
        rms[e] = (float) std::sqrt (sum / windowLength);
        maxRms = std::max (maxRms, rms[e]);
    }

    if (maxRms < silenceFloor)
        return false;

    // Quiet windows (a fast decay's late ones) would only add octave errors and noise.
    const float gate = 0.15f * maxRms;
    std::vector<double> estimates;
    std::vector<float> clarities;
    estimates.reserve (pitchWindows);
    clarities.reserve (pitchWindows);

    for (int e = 0; e < pitchWindows; ++e)
    {
        if (rms[e] < gate)
            continue;

        double hz = 0.0;
        float clarity = 0.0f;
        if (yinWindow (mono + offsets[e], windowLength, sampleRate, minLag, maxLag, hz, clarity) && hz > 20.0)
        {
            estimates.push_back (midiFromFrequency (hz));
            clarities.push_back (clarity);
        }
    }

    if (estimates.empty())
        return false;

    auto sorted = estimates;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];

    int agreeing = 0;
    float claritySum = 0.0f;
    for (size_t i = 0; i < estimates.size(); ++i)
    {
        if (std::abs (estimates[i] - median) < 0.5)
        {
            ++agreeing;
            claritySum += clarities[i];
        }
    }

    // The median agrees with itself, so agreeing is at least 1. Windows that were skipped or failed
    // still count in the 16 and lower the confidence.
    confidence = std::min (1.0f, (float) agreeing * 0.0625f * (claritySum / (float) agreeing) * 1.5f);
    rootMidi = median;
    return confidence > 0.2f;
}

bool SampleLoader::yinWindow (const float* x, int windowLength, double sampleRate, int minLag, int maxLag,
                              double& frequency, float& clarity)
{
    if (maxLag < minLag || minLag < 1)
        return false;

    std::vector<float> diff ((size_t) maxLag + 1, 0.0f);
    std::vector<float> cmnd ((size_t) maxLag + 1, 1.0f);

    for (int tau = 1; tau <= maxLag; ++tau)
    {
        // Four partial sums keep the additions independent, so the loop is not bound by their latency.
        const float* y = x + tau;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int j = 0;
        for (; j + 4 <= windowLength; j += 4)
        {
            const double d0 = (double) x[j] - (double) y[j];
            const double d1 = (double) x[j + 1] - (double) y[j + 1];
            const double d2 = (double) x[j + 2] - (double) y[j + 2];
            const double d3 = (double) x[j + 3] - (double) y[j + 3];
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s3 += d3 * d3;
        }
        for (; j < windowLength; ++j)
        {
            const double d = (double) x[j] - (double) y[j];
            s0 += d * d;
        }
        diff[(size_t) tau] = (float) ((s0 + s1) + (s2 + s3));
    }

    double running = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        running += diff[(size_t) tau];
        cmnd[(size_t) tau] = running > 0.0 ? (float) ((double) (diff[(size_t) tau] * (float) tau) / running) : 1.0f;
    }

    int lag = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (cmnd[(size_t) tau] < yinThreshold)
        {
            lag = tau;
            while (lag < maxLag && cmnd[(size_t) lag + 1] < cmnd[(size_t) lag])
                ++lag;
            break;
        }
    }

    if (lag < 0)
    {
        lag = minLag;
        for (int tau = minLag + 1; tau <= maxLag; ++tau)
            if (cmnd[(size_t) tau] < cmnd[(size_t) lag])
                lag = tau;

        if (cmnd[(size_t) lag] > yinFallbackLimit)
            return false;
    }

    // A best lag at the search's edge means the period lies beyond it: the edge is no estimate,
    // and taking it would report a wrong pitch with full confidence.
    if (lag >= maxLag)
        return false;

    double refined = lag;
    if (lag >= 2)
    {
        const double a = cmnd[(size_t) lag - 1], b = cmnd[(size_t) lag], c = cmnd[(size_t) lag + 1];
        const double den = a - 2.0 * b + c;
        if (den > 0.0)
            refined = lag + 0.5 * (a - c) / den;
    }

    frequency = sampleRate / refined;
    clarity = 1.0f - cmnd[(size_t) lag];
    return true;
}

std::shared_ptr<SampleData> SampleLoader::demo (bool trim)
{
    constexpr double rate = 48000.0;
    constexpr int length = 86400;
    constexpr int soundStart = 2880;
    constexpr double omega0 = 1572.3309264066977;   // 250.2442 Hz, MIDI note 59.23

    juce::AudioBuffer<float> buffer (1, length);
    buffer.clear();
    auto* out = buffer.getWritePointer (0);

    // A fresh generator at every call makes every demo bit-identical.
    juce::Random random (7);

    for (int f = soundStart; f < length; ++f)
    {
        const double t = (double) (f - soundStart) / rate;

        double partials = 0.0;
        for (int k = 1; k <= 8; ++k)
            partials += std::sin (k * omega0 * t + k) * std::exp (-(2.5 + 0.9 * (k - 1)) * t) / k;

        const double r = random.nextFloat();
        const double noise = (2.0 * r - 1.0) * std::exp (-60.0 * t) * 0.25;
        out[f] = (float) (std::min (t / 0.004, 1.0) * (0.55 * partials + noise));
    }

    auto data = finish (buffer, rate, trim);
    data->name = "demo-pluck";
    return data;
}
