// One-pass Ogg Vorbis decoding through libvorbisfile. Runs on the message thread during a load.
#include "engine/VorbisDecoding.h"
#include "engine/HugePages.h"

#include <algorithm>
#include <limits>
#include <new>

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

// Storage for `frames` frames, not yet written: the pages become resident as they are.
juce::AudioBuffer<float> fresh (int numChannels, juce::int64 frames)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) frames);
    hugepages::advise (buffer);
    return buffer;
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
    const auto claimCeiling = bytes > sampleFrameLimit / framesPerByteCeiling ? sampleFrameLimit : bytes * framesPerByteCeiling;
    juce::AudioBuffer<float> storage;
    try
    {
        storage = fresh (numChannels, juce::jlimit ((juce::int64) 0, claimCeiling, claimedFrames));
    }
    catch (const std::bad_alloc&)
    {
        // A claim that cannot be held is no promise: decoding shows what there is.
    }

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

        if (total + got > storage.getNumSamples())
        {
            // More than claimed: the rest of the stream is taken to decode at the pace of what
            // was read so far, with a margin, so that storage grows by one copy, seldom two.
            const auto read = std::max (input.getPosition(), (juce::int64) 1);
            const auto atThisPace = bytes > std::numeric_limits<juce::int64>::max() / std::max (total, (juce::int64) 1)
                                      ? sampleFrameLimit : total * bytes / read;
            const auto wanted = std::min (sampleFrameLimit, std::max ({ total + got, total + total / 2, atThisPace + atThisPace / 8 }));
            auto grown = fresh (numChannels, wanted);
            for (int ch = 0; ch < numChannels && total > 0; ++ch)
                grown.copyFrom (ch, 0, storage, ch, 0, (int) total);
            storage = std::move (grown);
        }

        for (int ch = 0; ch < numChannels; ++ch)
            storage.copyFrom (ch, (int) total, pcm[std::min (ch, linkChannels - 1)], (int) got);
        total += got;
    }

    // Storage much larger than the sound (a claim far beyond it) is given back by a copy.
    if (total * 4 >= (juce::int64) storage.getNumSamples() * 3)
    {
        storage.setSize (numChannels, (int) total, true, false, true);
        decoded = std::move (storage);
        return true;
    }

    decoded = fresh (numChannels, total);
    for (int ch = 0; ch < numChannels && total > 0; ++ch)
        decoded.copyFrom (ch, 0, storage, ch, 0, (int) total);
    return true;
}
