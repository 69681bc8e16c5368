// Frame counts of FLAC streams through libFLAC. Runs on the message thread during a load.
#include "engine/CompressedLength.h"

#include <algorithm>
#include <limits>

#include <FLAC/stream_decoder.h>

namespace
{
const juce::String flacName ("FLAC file"), mp3Name ("MP3 file");

// A source of a format with no count of its own is held to the most frames its bytes could
// unpack to: a FLAC frame of digital silence at the largest block size stays under about 4000
// frames per byte, and nothing real comes close to this.
constexpr juce::int64 otherFramesPerByte = 8192;

// Frames a sample can have at most.
constexpr juce::int64 sampleFrameLimit = std::numeric_limits<int>::max();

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

bool CompressedLength::bound (const juce::AudioFormatReader& reader, juce::int64 bytes, juce::int64& length)
{
    if (plausible (bytes, length))
        return true;

    const auto format = reader.getFormatName();
    if (format == flacName)
    {
        if (reader.input == nullptr)
            return false;
        // The count stops just past the most a sample can have, so a real but too long source is
        // still refused, without decoding all of it.
        const auto held = countFlacFrames (*reader.input, std::min (length, sampleFrameLimit + 1));
        if (held < 0)
            return false;
        length = std::min (length, held);
        return true;
    }

    // An MP3's length is counted from its frames as it opens (see MpegAudioFormat).
    if (format == mp3Name)
        return true;

    return bytes <= std::numeric_limits<juce::int64>::max() / otherFramesPerByte
        && length <= bytes * otherFramesPerByte;
}
