// The chunk walk of WAV and AIFF files, and the stream that shows the framework's readers only a
// format chunk and the sound bytes.
#include "engine/SoundOnlyStream.h"
#include "engine/MpegAudioFormat.h"

#include <algorithm>
#include <cstring>

namespace soundfile
{
namespace
{
// The framework's WAV and AIFF readers copy frames through a buffer of this many bytes.
constexpr juce::int64 copyBufferBytes = 480 * 3 * 4;

// A format chunk is copied up to its longest layout the readers look at: a WAV extensible format
// (40 bytes), an AIFC COMM with its compression type (22 bytes).
constexpr juce::uint32 wavFormatBytes = 40;
constexpr juce::uint32 aiffCommBytes = 18, aifcCommBytes = 22;

// Chunks after an empty sound chunk that are looked at before its size of 0 is believed.
constexpr int trailingChunksLooked = 64;

bool readAt (juce::InputStream& input, juce::int64 offset, void* destination, int size)
{
    return input.setPosition (offset) && input.read (destination, size) == size;
}

juce::uint32 uint32At (const unsigned char* b, bool bigEndian)
{
    return bigEndian ? juce::ByteOrder::bigEndianInt (b) : juce::ByteOrder::littleEndianInt (b);
}

bool is (const void* id, const char* name)
{
    return std::memcmp (id, name, 4) == 0;
}

bool isPrintableId (const unsigned char* id)
{
    return std::all_of (id, id + 4, [] (unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// True when the bytes from `from` to the end are whole chunks with readable names: what follows
// a sound chunk of no bytes in a finished file (its metadata), as opposed to the audio that an
// interrupted recording wrote after a size it never filled in. A missing final pad byte counts
// as whole.
bool chunksFillTheRest (juce::InputStream& input, juce::int64 from, juce::int64 total, bool bigEndian)
{
    juce::int64 pos = from;
    for (int n = 0; n < trailingChunksLooked; ++n)
    {
        if (pos >= total)
            return pos <= total + 1;
        unsigned char head[8];
        if (pos + 8 > total || ! readAt (input, pos, head, 8) || ! isPrintableId (head))
            return false;
        const juce::int64 size = uint32At (head + 4, bigEndian);
        pos += 8 + size + (size & 1);
    }
    return false;
}

// Where a walk found the format chunk and the sound bytes; -1 for what it did not find.
struct Layout
{
    juce::int64 formatStart = -1;
    juce::uint32 formatSize = 0;
    juce::int64 soundStart = -1, soundEnd = -1;
    bool soundSizeUnknown = false;   // a sound chunk size the writer never filled in
    bool ranPastTheEnd = false;      // a chunk before any sound declared more than the file holds
    bool soundBeyondItsForm = false; // the sound chunk declares more than its outer chunk does
};

// The end of the outer chunk (RIFF, RF64 or FORM) as it declares it, or -1 for a size never
// filled in.
juce::int64 declaredEnd (juce::int64 sizeField)
{
    return sizeField == 0 || sizeField == 0xffffffffLL ? -1 : 8 + sizeField;
}

// Where a sound chunk's bytes end: its declared size as far as the file holds it, or, for a size
// never filled in, the end of the file (or nothing, for a size of 0 that real chunks follow).
juce::int64 soundEndOf (juce::InputStream& input, juce::int64 body, juce::int64 declared, bool unknown,
                        juce::uint32 sizeField, juce::int64 total, bool bigEndian)
{
    if (! unknown)
        return std::min (body + declared, total);
    if (sizeField == 0 && chunksFillTheRest (input, body, total, bigEndian))
        return body;
    return total;
}

Layout walkWav (juce::InputStream& input, juce::int64 total, bool rf64)
{
    Layout layout;
    unsigned char head[8];

    // RF64 keeps its own and the sound chunk's sizes in its ds64 chunk, which must come first.
    juce::int64 rf64SoundBytes = 0, formEnd = -1;
    if (rf64)
    {
        unsigned char sizes[16];
        if (readAt (input, 12, head, 8) && is (head, "ds64") && uint32At (head + 4, false) >= 28 && readAt (input, 20, sizes, 16))
        {
            // All ones is the 64-bit placeholder; anything else is held to 2^62, more than any
            // file has, so that no sum of sizes and positions can overflow.
            const auto size64 = [] (const unsigned char* b) -> juce::int64 {
                const auto v = juce::ByteOrder::littleEndianInt64 (b);
                return v == ~(juce::uint64) 0 ? 0 : (juce::int64) std::min (v, (juce::uint64) 1 << 62);
            };
            formEnd = declaredEnd (size64 (sizes));
            rf64SoundBytes = size64 (sizes + 8);
        }
    }
    else if (readAt (input, 4, head, 4))
    {
        formEnd = declaredEnd (uint32At (head, false));
    }

    juce::int64 pos = 12;
    while (pos + 8 <= total)
    {
        if (! readAt (input, pos, head, 8))
            break;
        const auto sizeField = uint32At (head + 4, false);
        const juce::int64 body = pos + 8;
        juce::int64 step = sizeField;

        if (is (head, "fmt "))
        {
            // A later format chunk before the sound replaces an earlier one, as in the framework.
            layout.formatStart = body;
            layout.formatSize = sizeField;
        }
        else if (is (head, "data"))
        {
            const bool fromDs64 = rf64 && rf64SoundBytes > 0;
            const bool unknown = ! fromDs64 && (sizeField == 0 || sizeField == 0xffffffffu);
            const juce::int64 declared = fromDs64 ? rf64SoundBytes : (juce::int64) sizeField;
            layout.soundStart = body;
            layout.soundEnd = soundEndOf (input, body, declared, unknown, sizeField, total, false);
            layout.soundSizeUnknown = unknown;
            layout.soundBeyondItsForm = ! unknown && formEnd >= 0 && body + declared > formEnd + 1;
            // Nothing after a sound chunk of unknown size can be found; a format chunk after a
            // sound of known size (an unusual order) still can.
            if (layout.formatStart >= 0 || unknown)
                return layout;
            step = declared;
        }

        pos = body + step + (step & 1);
    }

    layout.ranPastTheEnd = pos > total + 1;
    return layout;
}

Layout walkAiff (juce::InputStream& input, juce::int64 total)
{
    Layout layout;
    unsigned char head[8];
    const auto formEnd = readAt (input, 4, head, 4) ? declaredEnd (uint32At (head, true)) : -1;

    juce::int64 pos = 12;
    while (pos + 8 <= total)
    {
        if (! readAt (input, pos, head, 8))
            break;
        const auto sizeField = uint32At (head + 4, true);
        const juce::int64 body = pos + 8;

        if (is (head, "COMM"))
        {
            layout.formatStart = body;
            layout.formatSize = sizeField;
        }
        else if (is (head, "SSND"))
        {
            // The sound chunk starts with the offset of the first frame and a block size.
            const bool unknown = sizeField == 0 || sizeField == 0xffffffffu;
            const auto end = soundEndOf (input, body, sizeField, unknown, sizeField, total, true);
            unsigned char offset[4];
            const juce::int64 first = body + 8 < end && readAt (input, body, offset, 4) ? body + 8 + uint32At (offset, true) : end;
            layout.soundStart = std::min (first, end);
            layout.soundEnd = end;
            layout.soundSizeUnknown = unknown;
            layout.soundBeyondItsForm = ! unknown && formEnd >= 0 && body + sizeField > formEnd + 1;
            if (layout.formatStart >= 0 || unknown)
                return layout;
        }

        pos = body + sizeField + (sizeField & 1);
    }

    layout.ranPastTheEnd = pos > total + 1;
    return layout;
}

// A stream of a header made here followed by a stretch of the source: what the reader is given.
class HeaderAndSound final : public juce::InputStream
{
public:
    HeaderAndSound (juce::MemoryBlock headerToUse, std::unique_ptr<juce::InputStream> sourceToUse,
                    juce::int64 soundStartInSource, juce::int64 soundByteCount)
        : header (std::move (headerToUse)), source (std::move (sourceToUse)),
          soundStart (soundStartInSource), soundBytes (soundByteCount)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + soundBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;

        auto* out = static_cast<char*> (destination);
        const auto headerSize = (juce::int64) header.getSize();
        int done = 0;

        if (position < headerSize)
        {
            const auto n = (int) std::min ((juce::int64) maxBytes, headerSize - position);
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) n);
            done += n;
            position += n;
        }

        const auto wanted = std::min ((juce::int64) (maxBytes - done), getTotalLength() - position);
        if (wanted > 0)
        {
            const auto at = soundStart + (position - headerSize);
            if (sourceAt != at && ! source->setPosition (at))
                return done;
            const int got = source->read (out + done, (int) wanted);
            sourceAt = got > 0 ? at + got : -1;
            if (got > 0)
            {
                done += got;
                position += got;
            }
        }
        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    juce::int64 soundStart, soundBytes;
    juce::int64 position = 0, sourceAt = -1;
};

// The header a WAV reader is given: the file's format chunk (up to the fields the reader looks
// at) and a sound chunk of exactly the bytes that follow. RF64 only where the sizes need it.
juce::MemoryBlock wavHeader (const juce::MemoryBlock& format, juce::int64 soundBytes)
{
    const auto formatPadded = (juce::int64) format.getSize() + (juce::int64) (format.getSize() & 1);
    const juce::int64 plainSize = 4 + 8 + formatPadded + 8 + soundBytes;
    const bool large = plainSize > 0xffffffffLL;

    juce::MemoryBlock header;
    juce::MemoryOutputStream out (header, false);
    if (large)
    {
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (plainSize + 8 + 28);
        out.writeInt64 (soundBytes);
        out.writeInt64 (0);
        out.writeInt (0);
    }
    else
    {
        out.write ("RIFF", 4);
        out.writeInt ((int) (juce::uint32) plainSize);
        out.write ("WAVE", 4);
    }
    out.write ("fmt ", 4);
    out.writeInt ((int) format.getSize());
    out << format;
    if ((format.getSize() & 1) != 0)
        out.writeByte (0);
    out.write ("data", 4);
    out.writeInt (large ? -1 : (int) (juce::uint32) soundBytes);
    out.flush();
    return header;
}

std::unique_ptr<juce::InputStream> wavSound (std::unique_ptr<juce::InputStream> source, juce::InputStream& walker,
                                             juce::int64 total, bool rf64)
{
    const auto layout = walkWav (walker, total, rf64);
    if (layout.formatStart < 0 || layout.formatSize < 16 || (layout.soundStart < 0 && layout.ranPastTheEnd)
        || layout.soundBeyondItsForm)
        return nullptr;

    // The format chunk must hold the fields the reader takes from it.
    const auto copied = std::min (layout.formatSize, wavFormatBytes);
    juce::MemoryBlock format ((size_t) copied);
    if (! readAt (walker, layout.formatStart, format.getData(), (int) copied))
        return nullptr;

    // A sample width over 64 bits (or negative, as the reader takes the field) makes the reader
    // take its frame as the byte rate over the sample rate: a rate of -1 with the smallest byte
    // rate traps in that division, and a quotient larger than the copy's buffer makes a reader
    // whose reads never end. Only a positive rate and a quotient of at least a byte make a frame.
    const auto* f = static_cast<const unsigned char*> (format.getData());
    const auto bits = (juce::int16) juce::ByteOrder::littleEndianShort (f + 14);
    if (bits < 0 || bits > 64)
    {
        const auto rate = (juce::int32) juce::ByteOrder::littleEndianInt (f + 4);
        const auto byteRate = (juce::int32) juce::ByteOrder::littleEndianInt (f + 8);
        if (rate <= 0 || byteRate / rate < 1 || byteRate / rate > copyBufferBytes)
            return nullptr;
    }

    const auto soundStart = std::max (layout.soundStart, (juce::int64) 0);
    const auto soundBytes = std::max (layout.soundEnd - soundStart, (juce::int64) 0);
    return std::make_unique<HeaderAndSound> (wavHeader (format, soundBytes), std::move (source), soundStart, soundBytes);
}

// The header an AIFF reader is given: the form type, the file's COMM chunk with its frame count
// cut to the frames the sound bytes hold, and a sound chunk of exactly those bytes.
std::unique_ptr<juce::InputStream> aiffSound (std::unique_ptr<juce::InputStream> source, juce::InputStream& walker,
                                              juce::int64 total, const char* form)
{
    const auto layout = walkAiff (walker, total);
    if (layout.formatStart < 0 || layout.formatSize < aiffCommBytes || (layout.soundStart < 0 && layout.ranPastTheEnd)
        || layout.soundBeyondItsForm)
        return nullptr;

    const auto copied = layout.formatSize >= aifcCommBytes ? aifcCommBytes : aiffCommBytes;
    juce::MemoryBlock comm ((size_t) copied);
    if (! readAt (walker, layout.formatStart, comm.getData(), (int) copied))
        return nullptr;

    // Only frames the reader can step through and convert: 1 to 32767 channels of 8, 16, 24 or
    // 32 bits, a frame no larger than the reader's copy buffer. Anything else would divide by a
    // frame of no bytes, read as silence, or never finish a read.
    auto* c = static_cast<unsigned char*> (comm.getData());
    const auto channels = (juce::int16) juce::ByteOrder::bigEndianShort (c);
    const auto bits = (juce::int16) juce::ByteOrder::bigEndianShort (c + 6);
    if (channels <= 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return nullptr;
    const juce::int64 frameBytes = (juce::int64) channels * (bits / 8);
    if (frameBytes > copyBufferBytes)
        return nullptr;

    const auto soundStart = std::max (layout.soundStart, (juce::int64) 0);
    const auto soundBytes = std::max (layout.soundEnd - soundStart, (juce::int64) 0);
    const juce::int64 formSize = 4 + 8 + copied + 8 + 8 + soundBytes;
    if (formSize > 0xffffffffLL)
        return nullptr;

    // A recording that ended before its writer filled in the sound chunk's size has no frame count
    // either: its frames are the ones it holds.
    const juce::int64 claimed = juce::ByteOrder::bigEndianInt (c + 2);
    const auto held = soundBytes / frameBytes;
    const auto frames = layout.soundSizeUnknown && claimed == 0 ? held : std::min (claimed, held);
    for (int i = 0; i < 4; ++i)
        c[2 + i] = (unsigned char) (frames >> (24 - 8 * i));

    juce::MemoryBlock header;
    {
        juce::MemoryOutputStream out (header, false);
        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) (juce::uint32) formSize);
        out.write (form, 4);
        out.write ("COMM", 4);
        out.writeIntBigEndian ((int) copied);
        out << comm;
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) (juce::uint32) (8 + soundBytes));
        out.writeInt64 (0);
    }
    return std::make_unique<HeaderAndSound> (std::move (header), std::move (source), soundStart, soundBytes);
}

} // namespace

Contents contentsOf (juce::InputStream& input)
{
    const auto resume = input.getPosition();
    Contents contents;
    contents.start = MpegAudioFormat::afterId3v2Tags (input);
    unsigned char head[12] = {};
    const bool got = input.setPosition (contents.start) && input.read (head, 12) == 12;
    input.setPosition (resume);

    if (got)
    {
        if (is (head, "RIFF") || is (head, "RF64"))
            contents.container = is (head + 8, "WAVE") ? Container::wav : Container::otherForm;
        else if (is (head, "FORM"))
            contents.container = is (head + 8, "AIFF") || is (head + 8, "AIFC") ? Container::aiff : Container::otherForm;
        else if (is (head, "fLaC"))
            contents.container = Container::flac;
        else if (is (head, "OggS"))
            contents.container = Container::oggVorbis;
    }

    // MPEG audio has no magic of its own: its frames must show themselves.
    if (contents.container == Container::unknown && MpegAudioFormat::findFrames (input).found())
        contents = { Container::mpeg, 0 };
    return contents;
}

std::unique_ptr<juce::InputStream> soundOnly (std::unique_ptr<juce::InputStream> source, Container container)
{
    if (source == nullptr || (container != Container::wav && container != Container::aiff))
        return nullptr;
    const auto total = source->getTotalLength();
    unsigned char head[12];
    if (total < 12 || ! readAt (*source, 0, head, 12))
        return nullptr;

    // The walk reads small headers at many places; a buffer keeps that cheap on a file.
    std::unique_ptr<juce::InputStream> result;
    {
        juce::BufferedInputStream walker (source.get(), 1 << 14, false);
        if (container == Container::wav)
            result = wavSound (std::move (source), walker, total, is (head, "RF64"));
        else
            result = aiffSound (std::move (source), walker, total, is (head + 8, "AIFC") ? "AIFC" : "AIFF");
    }
    return result;
}
} // namespace soundfile
