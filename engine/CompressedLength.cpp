// Frame counts of FLAC and Ogg Vorbis streams through their system libraries, and MP3 decoding
// that holds only the frames it has decoded. Runs on the message thread during a load.
#include "engine/CompressedLength.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <FLAC/stream_decoder.h>

#include "engine/VorbisCallbacks.h"

namespace
{
const juce::String flacName ("FLAC file"), vorbisName ("Ogg-Vorbis file"), mp3Name ("MP3 file");

// A source of a format with no count of its own is held to the most frames its bytes could
// unpack to: a FLAC frame of digital silence at the largest block size stays under about 4000
// frames per byte, and nothing real comes close to this.
constexpr juce::int64 otherFramesPerByte = 8192;

// Frames a sample can have at most.
constexpr juce::int64 sampleFrameLimit = std::numeric_limits<int>::max();

// An MP3 reader holds a buffer of its input, 8 KB in the framework's: once its source has handed
// over every byte, what is left decodes to at most this many frames (24 frames a byte, at the
// lowest bit rate of the lowest sample rates, with room for the decoder's own delay).
constexpr juce::int64 mp3DrainFrames = 1 << 18;

// Frames an MP3 is decoded by at a time, each block kept as decoded until the end is found.
constexpr int mp3BlockFrames = 1 << 16;

bool plausible (juce::int64 bytes, juce::int64 length)
{
    return bytes > std::numeric_limits<juce::int64>::max() / CompressedLength::plausibleFramesPerByte
        || length <= bytes * CompressedLength::plausibleFramesPerByte;
}

// Puts a stream back where it was when the count began, whatever the count did to it.
struct PositionKeeper
{
    explicit PositionKeeper (juce::InputStream& s) : stream (s), resume (s.getPosition()) {}
    ~PositionKeeper() { stream.setPosition (resume); }
    juce::InputStream& stream;
    const juce::int64 resume;
};

FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

struct FlacCount
{
    juce::InputStream& input;
    bool sawStreamInfo = false;
};

// libFLAC over the count's framework stream, read from the start to the end; nothing is seeked.
FLAC__StreamDecoderReadStatus flacReadCount (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* count)
{
    const auto wanted = (int) std::min (*bytes, (size_t) std::numeric_limits<int>::max());
    const int got = wanted > 0 ? static_cast<FlacCount*> (count)->input.read (buffer, wanted) : 0;
    *bytes = got > 0 ? (size_t) got : 0;
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* count)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacCount*> (count)->sawStreamInfo = true;
}

// The frames up to and including the last one with a sample that is not exactly zero.
int heardFrames (const juce::AudioBuffer<float>& block, int frames)
{
    for (int i = frames; --i >= 0;)
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            if (block.getSample (ch, i) != 0.0f)
                return i + 1;
    return 0;
}
} // namespace

juce::int64 CompressedLength::countFlacFrames (juce::InputStream& input, juce::int64 limit)
{
    const PositionKeeper keeper (input);
    if (! input.setPosition (0))
        return -1;

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return -1;

    // Metadata blocks other than the stream info are stepped over unread, so none of their
    // declared sizes is allocated. Without a stream info (the framework's reader needs one too)
    // the library would take any bytes that look like a frame for a stream without a header.
    FLAC__stream_decoder_set_metadata_ignore_all (decoder);
    FLAC__stream_decoder_set_metadata_respond (decoder, FLAC__METADATA_TYPE_STREAMINFO);
    FlacCount count { input };
    juce::int64 frames = -1;
    if (FLAC__stream_decoder_init_stream (decoder, flacReadCount, nullptr, nullptr, nullptr, nullptr,
                                          flacWrite, flacMetadata, flacError, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK
        && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && count.sawStreamInfo)
    {
        // Each frame is parsed and checked as a decode would, without rebuilding its samples, and
        // counts its block size: the frames the framework's reader, which decodes every frame the
        // library finds (a damaged one as silence), delivers before the stream ends.
        frames = 0;
        while (frames < limit && FLAC__stream_decoder_skip_single_frame (decoder))
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME)
                break;
            frames += FLAC__stream_decoder_get_blocksize (decoder);
        }
    }

    FLAC__stream_decoder_delete (decoder);
    return frames;
}

juce::int64 CompressedLength::countVorbisFrames (juce::InputStream& input, juce::int64 limit)
{
    const PositionKeeper keeper (input);
    if (! input.setPosition (0))
        return -1;

    OggVorbis_File file;
    const auto callbacks = vorbisstream::callbacks();
    if (ov_open_callbacks (&input, &file, nullptr, 0, callbacks) != 0)
        return -1;

    juce::int64 frames = 0;
    while (frames < limit)
    {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float (&file, &pcm, 4096, &link);
        if (got > 0)
            frames += got;
        else if (got != OV_HOLE)
            break;
    }

    ov_clear (&file);
    return frames;
}

bool CompressedLength::bound (const juce::AudioFormatReader& reader, juce::int64 bytes, juce::int64& length)
{
    if (plausible (bytes, length))
        return true;

    const auto format = reader.getFormatName();
    const bool flac = format == flacName;
    if (flac || format == vorbisName)
    {
        if (reader.input == nullptr)
            return false;
        // The count stops just past the most a sample can have, so a real but too long source is
        // still refused, without decoding all of it.
        const auto limit = std::min (length, sampleFrameLimit + 1);
        const auto held = flac ? countFlacFrames (*reader.input, limit) : countVorbisFrames (*reader.input, limit);
        if (held < 0)
            return false;
        length = std::min (length, held);
        return true;
    }

    if (format == mp3Name)
        return true;

    return bytes <= std::numeric_limits<juce::int64>::max() / otherFramesPerByte
        && length <= bytes * otherFramesPerByte;
}

bool CompressedLength::needsDecodingToTheEnd (const juce::AudioFormatReader& reader, juce::int64 claimed)
{
    if (reader.input == nullptr || reader.getFormatName() != mp3Name)
        return false;
    const auto bytes = reader.input->getTotalLength();
    return bytes >= 0 && ! plausible (bytes, claimed);
}

bool CompressedLength::decodeToTheEnd (juce::AudioFormatReader& reader, int numChannels, juce::int64 claimed,
                                       juce::AudioBuffer<float>& decoded)
{
    decoded.setSize (numChannels, 0);
    if (numChannels <= 0 || claimed <= 0 || reader.input == nullptr)
        return true;

    // The framework's MP3 reader fills what it cannot decode with silence, and once its input is
    // used up it may go on delivering silence without reporting an end. So the blocks are kept as
    // decoded, and reading stops when the reader reports its end, or when a whole block read after
    // the source handed over its last byte is silent, or when the drained decoder has delivered all
    // it could have held. The sound ends at its last frame that is not exactly silent; the frames
    // decoded while the source still had bytes are all kept.
    const auto limit = std::min (claimed, sampleFrameLimit);
    std::vector<juce::AudioBuffer<float>> blocks;
    juce::int64 total = 0, kept = 0, dryAt = -1;
    bool ended = false;

    while (! ended && total < limit)
    {
        const int frames = (int) std::min ((juce::int64) mp3BlockFrames, limit - total);
        blocks.emplace_back (numChannels, frames);
        auto& block = blocks.back();
        block.clear();

        const bool wasDry = dryAt >= 0;
        const bool more = reader.read (block.getArrayOfWritePointers(), numChannels, total, frames);
        const int heard = heardFrames (block, frames);
        if (heard > 0)
            kept = total + heard;
        if (! wasDry)
            kept = std::max (kept, total);

        total += frames;
        if (! wasDry && reader.input->isExhausted())
            dryAt = total;

        ended = ! more || (wasDry && heard == 0) || (dryAt >= 0 && total - dryAt >= mp3DrainFrames);
    }

    // Decoding up to the most a sample can have, with more claimed, is a source too long to load.
    if (! ended && total < claimed)
        return false;

    decoded.setSize (numChannels, (int) kept);
    juce::int64 at = 0;
    for (auto& block : blocks)
    {
        const auto frames = (int) std::min ((juce::int64) block.getNumSamples(), kept - at);
        for (int ch = 0; ch < numChannels && frames > 0; ++ch)
            decoded.copyFrom (ch, (int) at, block, ch, 0, frames);
        at += std::max (frames, 0);
        block = juce::AudioBuffer<float>();
    }
    return true;
}
