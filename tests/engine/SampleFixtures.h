// Small audio fixtures for the loading tests: tones, noise and encoded files made in memory
// with the framework's writers (and LAME for MP3), so no audio file is kept in the repository.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <lame/lame.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "engine/SampleLoader.h"

namespace samplefix
{
inline std::vector<float> tone (int frames, double hz, double rate, float amplitude = 0.5f, int silentLead = 0)
{
    std::vector<float> x ((size_t) frames, 0.0f);
    for (int i = silentLead; i < frames; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (i - silentLead) / rate);
    return x;
}

inline std::vector<float> noise (int frames, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) frames);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

inline juce::AudioBuffer<float> bufferOf (std::initializer_list<std::vector<float>> channels)
{
    juce::AudioBuffer<float> b ((int) channels.size(), (int) channels.begin()->size());
    int ch = 0;
    for (auto& c : channels)
        b.copyFrom (ch++, 0, c.data(), (int) c.size());
    return b;
}

// A buffer whose every channel is the same tone, channel k scaled by 1 / (k + 1) so channels can be told apart.
inline juce::AudioBuffer<float> toneBuffer (int channels, int frames, double hz, double rate, int silentLead = 0)
{
    auto x = tone (frames, hz, rate, 0.5f, silentLead);
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        b.copyFrom (ch, 0, x.data(), frames);
        b.applyGain (ch, 0, frames, 1.0f / (float) (ch + 1));
    }
    return b;
}

inline juce::MemoryBlock encode (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate,
                                 int bits, int quality = 0)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), rate,
                                    (unsigned int) audio.getNumChannels(), bits, {}, quality));
        if (writer == nullptr)
            return {};
        if (audio.getNumSamples() > 0)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}

inline juce::MemoryBlock wav (const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::WavAudioFormat format;
    return encode (format, audio, rate, bits);
}

// Byte offset of a RIFF chunk's size field, or -1.
inline int riffChunkSizeOffset (const juce::MemoryBlock& block, const char* id)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    for (size_t i = 12; i + 8 <= block.getSize();)
    {
        juce::uint32 size = 0;
        std::memcpy (&size, bytes + i + 4, 4);
        if (std::memcmp (bytes + i, id, 4) == 0)
            return (int) i + 4;
        i += 8 + size + (size & 1);
    }
    return -1;
}

inline void putUint32 (juce::MemoryBlock& block, int offset, juce::uint32 value)
{
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, 4);
}

// The formats the processor registers.
inline juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        SampleLoader::registerFormats (manager);
    return manager;
}

// The framework's own reader for the bytes, from the first format that takes them.
inline std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::MemoryBlock& bytes)
{
    return std::unique_ptr<juce::AudioFormatReader> (
        formats().createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, true)));
}

// Hand-made chunk files, for headers no writer produces. Sizes are little-endian in a RIFF file
// and big-endian in a FORM file; a chunk's declared size may differ from the body it carries.
struct ChunkFile
{
    bool bigEndian;
    juce::MemoryBlock bytes;

    ChunkFile& add (const char* id, const juce::MemoryBlock& body, juce::int64 declaredSize = -1)
    {
        juce::MemoryOutputStream out (bytes, true);
        out.write (id, 4);
        const auto size = (juce::uint32) (declaredSize >= 0 ? declaredSize : (juce::int64) body.getSize());
        bigEndian ? out.writeIntBigEndian ((int) size) : out.writeInt ((int) size);
        out.write (body.getData(), body.getSize());
        if ((body.getSize() & 1) != 0 && declaredSize < 0)
            out.writeByte (0);
        return *this;
    }

    // The file: the outer chunk (RIFF or FORM) around everything added, with its own size.
    juce::MemoryBlock file (const char* form) const
    {
        juce::MemoryBlock whole;
        juce::MemoryOutputStream out (whole, false);
        out.write (bigEndian ? "FORM" : "RIFF", 4);
        const auto size = (int) bytes.getSize() + 4;
        bigEndian ? out.writeIntBigEndian (size) : out.writeInt (size);
        out.write (form, 4);
        out << bytes;
        out.flush();
        return whole;
    }
};

// An AIFF COMM chunk body: channels, frames, bits and rate (an integer, as an 80-bit float),
// then for an AIFC the compression type.
inline juce::MemoryBlock commBody (int channels, juce::uint32 frames, int bits, juce::uint32 rate = 44100,
                                   const char* compression = nullptr)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian ((int) frames);
    out.writeShortBigEndian ((short) bits);
    int exponent = 0;
    while ((rate >> exponent) > 1)
        ++exponent;
    out.writeShortBigEndian ((short) (rate == 0 ? 0 : 16383 + exponent));
    out.writeInt64BigEndian ((juce::int64) ((juce::uint64) rate << (63 - exponent)));
    if (compression != nullptr)
    {
        out.write (compression, 4);
        out.writeShort (0);   // an empty name
    }
    out.flush();
    return body;
}

// An AIFF sound chunk body: no offset, no block size, then the frames' bytes.
inline juce::MemoryBlock ssndBody (size_t frameBytes, char value = 0x10)
{
    juce::MemoryBlock body (8 + frameBytes, true);
    std::memset (static_cast<char*> (body.getData()) + 8, value, frameBytes);
    return body;
}

// A WAV fmt chunk body; `extension` follows the 16 bytes every format chunk has.
inline juce::MemoryBlock fmtBody (int format, int channels, juce::uint32 rate, juce::uint32 byteRate, int blockAlign,
                                  int bits, const juce::MemoryBlock& extension = {})
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) byteRate);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out << extension;
    out.flush();
    return body;
}

inline juce::MemoryBlock filled (size_t size, char value = 0x10)
{
    juce::MemoryBlock b (size);
    b.fillWith ((juce::uint8) value);
    return b;
}

inline void putUint32BigEndian (juce::MemoryBlock& block, int offset, juce::uint32 value)
{
    auto* b = static_cast<unsigned char*> (block.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        b[i] = (unsigned char) (value >> (24 - 8 * i));
}

// How LAME encodes an MP3 fixture. The rate is the stream's (and the audio's): 32 to 48 kHz
// make MPEG-1, 16 to 24 kHz MPEG-2 and 8 to 12 kHz MPEG-2.5.
struct Mp3Encoding
{
    enum class Mode { constant, variable, average };
    Mode mode = Mode::constant;
    int kbps = 192;         // constant and average bit rate
    int quality = 4;        // variable bit rate: 0 best to 9 smallest
    bool infoFrame = false; // a Xing/Info frame first, with LAME's delay and padding in it
};

// MP3 through LAME, stereo or mono, whole frames. With an Info frame, that frame (written as a
// placeholder first) carries the stream's frame count and the encoder's delay and padding.
inline juce::MemoryBlock mp3 (const juce::AudioBuffer<float>& audio, int rate, const Mp3Encoding& how)
{
    juce::MemoryBlock out;
    lame_t lame = lame_init();
    lame_set_num_channels (lame, audio.getNumChannels());
    lame_set_in_samplerate (lame, rate);
    lame_set_out_samplerate (lame, rate);
    lame_set_mode (lame, audio.getNumChannels() == 1 ? MONO : STEREO);
    lame_set_bWriteVbrTag (lame, how.infoFrame ? 1 : 0);
    switch (how.mode)
    {
        case Mp3Encoding::Mode::constant:
            lame_set_brate (lame, how.kbps);
            break;
        case Mp3Encoding::Mode::variable:
            lame_set_VBR (lame, vbr_default);
            lame_set_VBR_q (lame, how.quality);
            break;
        case Mp3Encoding::Mode::average:
            lame_set_VBR (lame, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps (lame, how.kbps);
            break;
    }
    if (lame_init_params (lame) < 0)
    {
        lame_close (lame);
        return out;
    }

    const int frames = audio.getNumSamples();
    std::vector<unsigned char> buffer ((size_t) (frames * 5 / 4 + 7200) * 2);
    const float* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    int n = lame_encode_buffer_ieee_float (lame, audio.getReadPointer (0), right, frames, buffer.data(), (int) buffer.size());
    if (n > 0)
        out.append (buffer.data(), (size_t) n);
    n = lame_encode_flush (lame, buffer.data(), (int) buffer.size());
    if (n > 0)
        out.append (buffer.data(), (size_t) n);

    if (how.infoFrame)
    {
        const auto tagBytes = lame_get_lametag_frame (lame, buffer.data(), buffer.size());
        if (tagBytes > 0 && tagBytes <= out.getSize())
            std::memcpy (out.getData(), buffer.data(), tagBytes);
    }
    lame_close (lame);
    return out;
}

// At 192 kbit/s, constant; with `infoFrame`, the Xing/Info frame first.
inline juce::MemoryBlock mp3 (const juce::AudioBuffer<float>& audio, int rate, bool infoFrame = false)
{
    Mp3Encoding how;
    how.infoFrame = infoFrame;
    return mp3 (audio, rate, how);
}

// A sound made of stretches of silence (hz 0) and of tone, each tone fading in over 5 ms and out
// over `fadeOut` seconds; the second channel, if any, is the first at half level.
struct Stretch
{
    double seconds, hz;
};

inline juce::AudioBuffer<float> stretches (const std::vector<Stretch>& plan, double rate, int channels, double fadeOut = 0.005)
{
    int total = 0;
    for (const auto& s : plan)
        total += (int) std::lround (s.seconds * rate);
    juce::AudioBuffer<float> b (channels, total);
    b.clear();
    int at = 0;
    for (const auto& s : plan)
    {
        const int frames = (int) std::lround (s.seconds * rate);
        for (int i = 0; s.hz > 0.0 && i < frames; ++i)
        {
            const double t = i / rate, left = (frames - i) / rate;
            const double gain = std::min ({ 1.0, t / 0.005, left / fadeOut });
            const auto v = (float) (0.5 * gain * std::sin (2.0 * juce::MathConstants<double>::pi * s.hz * t));
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, at + i, v / (float) (ch + 1));
        }
        at += frames;
    }
    return b;
}

// Tags as taggers write them: an ID3v2.3 tag with a title frame and `padding` zero bytes after
// it, an ID3v1 tag of 128 bytes, and an APEv2 tag with a header, a footer, a text item and a
// binary one (cover art: JPEG bytes, full of 0xff, which a frame search could take for a header).
inline juce::MemoryBlock id3v2Tag (size_t padding = 0)
{
    juce::MemoryBlock frame;
    frame.append ("TIT2\0\0\0\x06\0\0\0Tone!", 16);
    const auto size = (juce::uint32) (frame.getSize() + padding);
    const unsigned char head[10] = { 'I', 'D', '3', 3, 0, 0, (unsigned char) ((size >> 21) & 0x7f), (unsigned char) ((size >> 14) & 0x7f),
                                     (unsigned char) ((size >> 7) & 0x7f), (unsigned char) (size & 0x7f) };
    juce::MemoryBlock tag (head, 10);
    tag.append (frame.getData(), frame.getSize());
    tag.append (juce::MemoryBlock (padding, true).getData(), padding);
    return tag;
}

inline juce::MemoryBlock id3v1Tag()
{
    juce::MemoryBlock tag (128, true);
    std::memcpy (tag.getData(), "TAGTone", 7);
    return tag;
}

inline juce::MemoryBlock apeTag()
{
    juce::MemoryBlock items;
    auto item = [&items] (const char* key, const juce::MemoryBlock& value, juce::uint32 flags)
    {
        const juce::uint32 head[2] = { juce::ByteOrder::swapIfBigEndian ((juce::uint32) value.getSize()), juce::ByteOrder::swapIfBigEndian (flags) };
        items.append (head, 8);
        items.append (key, std::strlen (key) + 1);
        items.append (value.getData(), value.getSize());
    };
    item ("Title", juce::MemoryBlock ("Tone", 4), 0);
    juce::MemoryBlock art;
    for (int i = 0; i < 600; ++i)
    {
        const unsigned char jpeg[4] = { 0xff, (unsigned char) (0xd8 + i % 8), 0xff, (unsigned char) (0xe0 + i % 16) };
        art.append (jpeg, 4);
    }
    item ("Cover Art (Front)", art, 2);   // binary

    auto headerOrFooter = [&items] (bool header)
    {
        juce::MemoryBlock b (32, true);
        std::memcpy (b.getData(), "APETAGEX", 8);
        const juce::uint32 fields[4] = { 2000, (juce::uint32) items.getSize() + 32, 2, 0x80000000u | (header ? 0x20000000u : 0u) };
        for (int i = 0; i < 4; ++i)
        {
            const auto v = juce::ByteOrder::swapIfBigEndian (fields[i]);
            std::memcpy (static_cast<char*> (b.getData()) + 8 + 4 * i, &v, 4);
        }
        return b;
    };
    auto tag = headerOrFooter (true);
    tag.append (items.getData(), items.getSize());
    const auto footer = headerOrFooter (false);
    tag.append (footer.getData(), footer.getSize());
    return tag;
}

inline juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());
    return all;
}

// The stream with a VBRI header frame put first, as Fraunhofer's encoders write it: a frame with
// the first frame's header, "VBRI" 32 bytes after that header, and the stream's byte and frame
// counts. The stream is one LAME wrote at a constant bit rate, so its frames are counted by size.
inline juce::MemoryBlock withVbriFrame (const juce::MemoryBlock& stream, int frameBytes, int frames)
{
    const auto* first = static_cast<const unsigned char*> (stream.getData());
    juce::MemoryBlock frame ((size_t) frameBytes, true);
    auto* b = static_cast<unsigned char*> (frame.getData());
    std::memcpy (b, first, 4);
    b[2] &= 0xfd;   // no padding byte
    std::memcpy (b + 36, "VBRI", 4);
    const unsigned char fields[] = { 0, 1,                                    // version
                                     0x02, 0x40,                              // delay, 576
                                     0, 75,                                   // quality
                                     0, 0, 0, 0,                              // bytes, below
                                     0, 0, 0, 0,                              // frames, below
                                     0, 0, 0, 1, 0, 2, 0, 1 };                // no table of contents
    std::memcpy (b + 40, fields, sizeof (fields));
    putUint32BigEndian (frame, 46, (juce::uint32) (stream.getSize() + (size_t) frameBytes));
    putUint32BigEndian (frame, 50, (juce::uint32) frames);
    return joined ({ frame, stream });
}

// Offset of the frame count in an MP3's Xing/Info frame, or -1 when it has none.
inline int mp3InfoFrameCountOffset (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    for (size_t i = 0; i + 12 <= bytes.getSize() && i < 512; ++i)
        if (std::memcmp (b + i, "Xing", 4) == 0 || std::memcmp (b + i, "Info", 4) == 0)
            return (b[i + 7] & 1) != 0 ? (int) i + 8 : -1;
    return -1;
}

// Sets the 36-bit total sample count of a FLAC stream's STREAMINFO block, which follows "fLaC" and
// the block's 4-byte header: the 8 bytes at offset 18 hold the rate (20 bits), the channels
// (3), the bits a sample (5) and the count (36).
inline void setFlacTotalSamples (juce::MemoryBlock& flac, juce::uint64 total)
{
    auto* b = static_cast<unsigned char*> (flac.getData()) + 18;
    juce::uint64 field = 0;
    for (int i = 0; i < 8; ++i)
        field = (field << 8) | b[i];
    field = (field & ~(((juce::uint64) 1 << 36) - 1)) | (total & (((juce::uint64) 1 << 36) - 1));
    for (int i = 7; i >= 0; --i, field >>= 8)
        b[i] = (unsigned char) field;
}

// The CRC of an Ogg page: polynomial 0x04c11db7, not reflected, starting at 0, over the page with
// its own CRC field taken as zero.
inline juce::uint32 oggPageCrc (const unsigned char* page, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc ^= (juce::uint32) byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Sets the granule position (the count of frames up to its end) of the last page of a
// single-stream Ogg file and recomputes the page's CRC. False when no page is found.
inline bool setOggLastGranule (juce::MemoryBlock& ogg, juce::uint64 granule)
{
    auto* b = static_cast<unsigned char*> (ogg.getData());
    const auto size = ogg.getSize();
    size_t last = size;
    for (size_t i = 0; i + 27 <= size; ++i)
        if (std::memcmp (b + i, "OggS", 4) == 0)
            last = i;
    if (last == size)
        return false;

    for (int i = 0; i < 8; ++i)
        b[last + 6 + (size_t) i] = (unsigned char) (granule >> (8 * i));
    const auto crc = oggPageCrc (b + last, size - last);
    for (int i = 0; i < 4; ++i)
        b[last + 22 + (size_t) i] = (unsigned char) (crc >> (8 * i));
    return true;
}

// The byte loader's path: the stream offered to the formats through the loader, then decoded.
// Null when it is refused at either step.
inline std::shared_ptr<SampleData> loadBytes (const juce::MemoryBlock& bytes, const juce::String& name = "header.wav")
{
    auto reader = SampleLoader::openReader (formats(), std::make_unique<juce::MemoryInputStream> (bytes, true));
    return reader == nullptr ? nullptr : SampleLoader::fromReader (*reader, false, name);
}

// The file loader's path: the same bytes written to a file of that name, opened from the file.
inline std::shared_ptr<SampleData> loadAsFile (const juce::MemoryBlock& bytes, const juce::String& name)
{
    // A folder of its own: the test cases run in parallel processes.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavrin-load-" + juce::Uuid().toString());
    const auto file = folder.getChildFile (name);
    if (! folder.createDirectory().wasOk() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return nullptr;
    auto reader = SampleLoader::openReader (formats(), file);
    auto data = reader == nullptr ? nullptr : SampleLoader::fromReader (*reader, false, name);
    reader.reset();
    folder.deleteRecursively();
    return data;
}

// A folder of files written by a test, removed with everything in it.
struct TempFolder
{
    juce::TemporaryFile folder;
    TempFolder() { folder.getFile().createDirectory(); }
    ~TempFolder() { folder.getFile().deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getFile().getChildFile (name); }
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        auto f = file (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }
};
} // namespace samplefix
