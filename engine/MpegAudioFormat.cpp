// MPEG audio through libmpg123: finding the frames, counting them, decoding them to floats.
// Runs on the message thread during a load.
#include "engine/MpegAudioFormat.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <mpg123.h>

namespace
{
const char* const mpegFormatName = "MP3 file";

// The longest frame any header can announce: layer II at 160 kbit/s and 8 kHz (MPEG-2.5).
constexpr int longestFrameBytes = 2881;

// An MPEG audio frame header, as far as finding frames needs it.
struct FrameHeader
{
    int version = 0;    // the header's two version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;      // 1, 2 or 3
    int rateIndex = 0;  // the header's two sample-rate bits
    int bytes = 0;      // the whole frame, header included

    bool sameStreamAs (const FrameHeader& other) const
    {
        return version == other.version && layer == other.layer && rateIndex == other.rateIndex;
    }
};

// Reads a frame header; false for bytes that are none, and for a free-format frame, whose length
// only the next header tells.
bool readHeader (const unsigned char* b, FrameHeader& header)
{
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return false;

    const int version = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    const int padding = (b[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (b[3] & 3) == 2)
        return false;

    static constexpr int kbits[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };
    static constexpr int mpeg1Rates[3] = { 44100, 48000, 32000 };

    const bool mpeg1 = version == 3;
    const int layer = 4 - layerBits;
    const int rate = mpeg1Rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = kbits[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;

    header.version = version;
    header.layer = layer;
    header.rateIndex = rateIndex;
    if (layer == 1)
        header.bytes = (12 * bitrate / rate + padding) * 4;
    else
        header.bytes = (layer == 3 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding;
    return header.bytes >= 4;
}

bool readAt (juce::InputStream& input, juce::int64 offset, void* destination, int size)
{
    return input.setPosition (offset) && input.read (destination, size) == size;
}

// Where the frames end: before an ID3v1 tag (the last 128 bytes, from "TAG") and an APEv2 tag
// (with a 32-byte footer from "APETAGEX"), which taggers put after the audio in either order.
juce::int64 endBeforeTags (juce::InputStream& input, juce::int64 from, juce::int64 end)
{
    bool stripped = true;
    for (int tags = 0; stripped && tags < 4; ++tags)
    {
        stripped = false;
        unsigned char tail[32];
        if (end - from >= 128 && readAt (input, end - 128, tail, 3) && std::memcmp (tail, "TAG", 3) == 0)
        {
            end -= 128;
            stripped = true;
        }
        else if (end - from >= 32 && readAt (input, end - 32, tail, 32) && std::memcmp (tail, "APETAGEX", 8) == 0)
        {
            // The size counts the items and the footer; a header of 32 more bytes may precede them.
            const juce::int64 size = juce::ByteOrder::littleEndianInt (tail + 12);
            const bool hasHeader = (juce::ByteOrder::littleEndianInt (tail + 20) & 0x80000000u) != 0;
            const auto start = end - size - (hasHeader ? 32 : 0);
            if (size >= 32 && start >= from)
            {
                end = start;
                stripped = true;
            }
        }
    }
    return end;
}

// libmpg123 reads and seeks through these, over the frames' part of the source.
ssize_t readFrames (void* handle, void* destination, size_t bytes)
{
    const auto wanted = (int) std::min (bytes, (size_t) std::numeric_limits<int>::max());
    const int got = static_cast<juce::InputStream*> (handle)->read (destination, wanted);
    return got >= 0 ? (ssize_t) got : -1;
}

off_t seekFrames (void* handle, off_t offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*> (handle);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += input.getPosition();
    else if (whence == SEEK_END)
        target += input.getTotalLength();
    if (target < 0 || target > input.getTotalLength() || ! input.setPosition (target))
        return -1;
    return (off_t) target;
}

class MpegReader : public juce::AudioFormatReader
{
public:
    // Takes over `source` (as the reader's input) and decodes the frames between `start` and `end`.
    MpegReader (juce::InputStream* source, MpegAudioFormat::Frames frames)
        : AudioFormatReader (source, mpegFormatName),
          region (source, frames.start, frames.end - frames.start, false)
    {
        static std::once_flag initialised;
        std::call_once (initialised, [] { mpg123_init(); });

        handle = mpg123_new (nullptr, nullptr);
        if (handle == nullptr)
            return;

        // Quiet; gapless, so the encoder's delay and padding are taken off; resynchronising past a
        // damaged stretch of any length, so the frames after it still play.
        mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_param (handle, MPG123_RESYNC_LIMIT, -1, 0);
        allowFloatAt (0, MPG123_MONO | MPG123_STEREO);

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_replace_reader_handle (handle, readFrames, seekFrames, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, &region) != MPG123_OK
            || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || rate <= 0 || channels < 1 || channels > 2)
            return;

        // The first frame's format holds for the whole stream: a later frame of another channel
        // count or rate is converted to it, never heard at the wrong speed or width.
        allowFloatAt (rate, channels);

        // Every frame is parsed, not decoded, so the length is what the frames hold, whatever a
        // Xing or VBRI header claims; it also fills the index that a seek uses.
        const auto claimedFrames = mpg123_framelength (handle);
        if (mpg123_scan (handle) != MPG123_OK)
            return;
        const auto heldFrames = mpg123_framelength (handle);
        auto length = mpg123_length (handle);
        if (length < 0)
            return;

        // A stream with fewer frames than its Info header counts (one cut short, say) has the
        // library give up the header's gapless data altogether. Its start is still the encoder's
        // and decoder's delay, which is skipped here; its end is wherever the frames end.
        long encoderDelay = -1, decoderDelay = -1;
        if (claimedFrames > heldFrames
            && mpg123_getstate (handle, MPG123_ENC_DELAY, &encoderDelay, nullptr) == MPG123_OK
            && mpg123_getstate (handle, MPG123_DEC_DELAY, &decoderDelay, nullptr) == MPG123_OK
            && encoderDelay >= 0 && decoderDelay >= 0)
        {
            lead = std::min ((juce::int64) (encoderDelay + decoderDelay), (juce::int64) length);
            length -= (off_t) lead;
        }
        position = -lead;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = length;
        interleaved.resize ((size_t) (blockFrames * channels));
        opened = true;
    }

    ~MpegReader() override
    {
        if (handle != nullptr)
            mpg123_delete (handle);
    }

    bool isOpen() const { return opened; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        bool ok = true;
        if (startSampleInFile != position)
        {
            const auto at = mpg123_seek (handle, (off_t) (startSampleInFile + lead), SEEK_SET);
            position = at - lead;
            ok = position == startSampleInFile;
        }

        const int channels = (int) numChannels;
        int idleCalls = 0;
        while (ok && numSamples > 0 && idleCalls < 4)
        {
            size_t done = 0;
            const int wanted = std::min (numSamples, blockFrames);
            const int result = mpg123_read (handle, interleaved.data(), (size_t) (wanted * channels) * sizeof (float), &done);
            const int got = (int) (done / (sizeof (float) * (size_t) channels));

            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = reinterpret_cast<float*> (destSamples[ch]))
                    for (int i = 0; i < got; ++i)
                        dest[startOffsetInDestBuffer + i] = ch < channels ? interleaved[(size_t) (i * channels + ch)] : 0.0f;

            startOffsetInDestBuffer += got;
            numSamples -= got;
            position += got;
            idleCalls = got > 0 ? 0 : idleCalls + 1;
            if (got == 0 && result != MPG123_NEW_FORMAT && result != MPG123_OK)
                break;
        }

        // What the decoder does not deliver (past the end, or after it gives up) is silence.
        for (int ch = 0; ch < numDestChannels && numSamples > 0; ++ch)
            if (destSamples[ch] != nullptr)
                std::fill_n (reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer, numSamples, 0.0f);
        return ok;
    }

private:
    // Allows 32-bit float output at one rate (or, for 0, every rate the library decodes) with
    // the given channel counts, and nothing else.
    void allowFloatAt (long rate, int channels)
    {
        mpg123_format_none (handle);
        if (rate > 0)
        {
            mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32);
            return;
        }
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates (&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format (handle, rates[i], channels, MPG123_ENC_FLOAT_32);
    }

    static constexpr int blockFrames = 4096;

    juce::SubregionStream region;
    mpg123_handle* handle = nullptr;
    std::vector<float> interleaved;
    juce::int64 lead = 0;       // frames decoded before the sound's first
    juce::int64 position = 0;   // where the next decoded frame is, in the sound's frames
    bool opened = false;
};
} // namespace

MpegAudioFormat::MpegAudioFormat() : juce::AudioFormat (mpegFormatName, ".mp3") {}

juce::int64 MpegAudioFormat::afterId3v2Tags (juce::InputStream& input)
{
    const auto resume = input.getPosition();
    const auto total = input.getTotalLength();
    juce::int64 at = 0;
    unsigned char tag[10];

    // "ID3", a version and revision other than 0xff, flags, and a size of four 7-bit bytes; a
    // footer of 10 more bytes when the flags say so. Taggers sometimes write more than one.
    while (at + 10 <= total && readAt (input, at, tag, 10) && std::memcmp (tag, "ID3", 3) == 0
           && tag[3] != 0xff && tag[4] != 0xff && (tag[6] | tag[7] | tag[8] | tag[9]) < 0x80)
    {
        const juce::int64 size = ((juce::int64) tag[6] << 21) | (tag[7] << 14) | (tag[8] << 7) | tag[9];
        at += 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }

    input.setPosition (resume);
    return std::min (at, std::max (total, (juce::int64) 0));
}

MpegAudioFormat::Frames MpegAudioFormat::findFrames (juce::InputStream& input)
{
    const auto resume = input.getPosition();
    const auto from = afterId3v2Tags (input);
    const auto total = input.getTotalLength();
    Frames frames;
    if (total <= from)
        return frames;

    const auto end = endBeforeTags (input, from, total);
    const auto span = std::min (end - from, searchBytes + provingFrames * (juce::int64) longestFrameBytes);
    std::vector<unsigned char> bytes ((size_t) std::max (span, (juce::int64) 0));
    if (span < 4 || ! readAt (input, from, bytes.data(), (int) span))
    {
        input.setPosition (resume);
        return frames;
    }

    // A run ends at the end of the frames, or at the end of what was read (which holds the
    // longest run of proving frames from any place searched).
    const auto endInBytes = end - from;
    for (juce::int64 first = 0; first <= searchBytes && first + 4 <= span; ++first)
    {
        FrameHeader head;
        if (! readHeader (&bytes[(size_t) first], head))
            continue;

        int run = 1;
        juce::int64 next = first + head.bytes;
        FrameHeader following;
        while (run < provingFrames && next + 4 <= span && readHeader (&bytes[(size_t) next], following)
               && following.sameStreamAs (head))
        {
            ++run;
            next += following.bytes;
        }

        if (run >= provingFrames || (run >= 2 && next == endInBytes))
        {
            // A first frame that holds a VBRI header (32 bytes after the frame header, where
            // Fraunhofer's encoders put it) holds no sound, and the library would decode it as a
            // frame of silence.
            const bool vbri = head.bytes >= 40 && first + 40 <= span && std::memcmp (&bytes[(size_t) first + 36], "VBRI", 4) == 0;
            frames.start = from + first + (vbri ? head.bytes : 0);
            frames.end = end;
            break;
        }
    }

    input.setPosition (resume);
    return frames;
}

juce::Array<int> MpegAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> MpegAudioFormat::getPossibleBitDepths() { return { 32 }; }
bool MpegAudioFormat::canDoStereo() { return true; }
bool MpegAudioFormat::canDoMono() { return true; }
bool MpegAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* MpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream != nullptr)
    {
        const auto frames = findFrames (*sourceStream);
        if (frames.found())
        {
            auto reader = std::make_unique<MpegReader> (sourceStream, frames);
            if (reader->isOpen())
                return reader.release();
            // The reader owns its input, so a failed open takes it down with the reader.
            if (! deleteStreamIfOpeningFails)
                reader->input = nullptr;
            return nullptr;
        }
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}

juce::AudioFormatWriter* MpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}
