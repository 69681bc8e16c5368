// One-pass Ogg Vorbis decoding through libvorbisfile. Runs on the message thread during a load.
#include "engine/VorbisDecoding.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

// Only the library's functions are wanted, not the stdio callbacks its header defines.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
 #define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

namespace
{
// Frames a sample can have at most.
constexpr juce::int64 sampleFrameLimit = std::numeric_limits<int>::max();

// The most frames a byte of Ogg Vorbis can decode to, as far as a claim is believed for storage.
constexpr juce::int64 framesPerByteCeiling = 1024;

// Frames kept per block beyond the claimed length.
constexpr int overflowBlockFrames = 1 << 16;

// The library reads through this alone: with no seek or tell it treats the stream as one to be
// read once from start to end, and never scans it for its links or its length.
size_t readStream (void* destination, size_t size, size_t count, void* source)
{
    if (size == 0)
        return 0;
    const auto wanted = std::min (size * count, (size_t) std::numeric_limits<int>::max());
    const int got = static_cast<juce::InputStream*> (source)->read (destination, (int) wanted);
    return got > 0 ? (size_t) got / size : 0;
}

struct OpenFile
{
    OggVorbis_File file;
    bool open = false;
    ~OpenFile()
    {
        if (open)
            ov_clear (&file);
    }
};
} // namespace

bool vorbisdecoding::decode (juce::InputStream& input, int numChannels, juce::int64 claimedFrames, juce::AudioBuffer<float>& decoded)
{
    decoded.setSize (std::max (numChannels, 0), 0);
    if (numChannels <= 0 || ! input.setPosition (0))
        return false;

    OpenFile vorbis;
    const ov_callbacks callbacks { readStream, nullptr, nullptr, nullptr };
    if (ov_open_callbacks (&input, &vorbis.file, nullptr, 0, callbacks) != 0)
        return false;
    vorbis.open = true;

    // Storage for what the stream claims is taken at once (only the pages written to become
    // resident), as far as its bytes could unpack to: Vorbis packs digital silence at a few
    // hundred frames a byte, and a packet of a byte or two can make no more than this.
    const auto bytes = std::max (input.getTotalLength(), (juce::int64) 1);
    const auto claimCeiling = std::min (sampleFrameLimit, bytes > sampleFrameLimit / framesPerByteCeiling ? sampleFrameLimit
                                                                                                        : bytes * framesPerByteCeiling);
    int reserved = (int) juce::jlimit ((juce::int64) 0, claimCeiling, claimedFrames);
    juce::AudioBuffer<float> head;
    try
    {
        head.setSize (numChannels, reserved);
    }
    catch (const std::bad_alloc&)
    {
        // A claim that cannot be held is no promise: decoding shows what there is.
        reserved = 0;
        head.setSize (numChannels, 0);
    }
    std::vector<juce::AudioBuffer<float>> overflow;
    juce::int64 total = 0;

    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float (&vorbis.file, &pcm, 4096, &link);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        if (total + got > sampleFrameLimit)
            return false;

        const auto* info = ov_info (&vorbis.file, -1);
        const int linkChannels = info != nullptr ? info->channels : 0;
        if (linkChannels <= 0)
            break;

        for (int done = 0; done < (int) got;)
        {
            juce::AudioBuffer<float>* target = &head;
            int offset = (int) total, room = reserved - (int) std::min (total, (juce::int64) reserved);
            if (room == 0)
            {
                const auto beyond = total - reserved;
                offset = (int) (beyond % overflowBlockFrames);
                if (offset == 0)
                    overflow.emplace_back (numChannels, overflowBlockFrames);
                target = &overflow.back();
                room = overflowBlockFrames - offset;
            }

            const int frames = std::min (room, (int) got - done);
            for (int ch = 0; ch < numChannels; ++ch)
                target->copyFrom (ch, offset, pcm[std::min (ch, linkChannels - 1)] + done, frames);
            done += frames;
            total += frames;
        }
    }

    // A stream that holds about what it claimed keeps the storage it was decoded into; one that
    // holds far less, or more, is copied into storage of its own length.
    if (overflow.empty() && total * 4 >= (juce::int64) reserved * 3)
    {
        head.setSize (numChannels, (int) total, true, false, true);
        decoded = std::move (head);
        return true;
    }

    decoded = juce::AudioBuffer<float> (numChannels, (int) total);
    const int fromHead = (int) std::min (total, (juce::int64) reserved);
    for (int ch = 0; ch < numChannels && fromHead > 0; ++ch)
        decoded.copyFrom (ch, 0, head, ch, 0, fromHead);
    head = juce::AudioBuffer<float>();

    juce::int64 at = fromHead;
    for (auto& block : overflow)
    {
        const int frames = (int) std::min ((juce::int64) overflowBlockFrames, total - at);
        for (int ch = 0; ch < numChannels; ++ch)
            decoded.copyFrom (ch, (int) at, block, ch, 0, frames);
        at += frames;
        block = juce::AudioBuffer<float>();
    }
    return true;
}
