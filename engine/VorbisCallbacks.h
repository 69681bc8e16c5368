// libvorbisfile's stream callbacks over a framework stream that stays open: the library reads,
// seeks and tells through them and never closes the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <juce_core/juce_core.h>

// Only the library's functions are wanted, not the stdio callbacks its header defines.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
 #define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

namespace vorbisstream
{
inline size_t read (void* destination, size_t size, size_t count, void* source)
{
    if (size == 0)
        return 0;
    const auto wanted = std::min (size * count, (size_t) std::numeric_limits<int>::max());
    const int got = static_cast<juce::InputStream*> (source)->read (destination, (int) wanted);
    return got > 0 ? (size_t) got / size : 0;
}

inline int seek (void* source, ogg_int64_t offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*> (source);
    if (whence == SEEK_CUR)
        offset += input.getPosition();
    else if (whence == SEEK_END)
        offset += input.getTotalLength();
    return input.setPosition (offset) ? 0 : -1;
}

inline long tell (void* source)
{
    return (long) static_cast<juce::InputStream*> (source)->getPosition();
}

inline ov_callbacks callbacks()
{
    return { read, seek, nullptr, tell };
}
} // namespace vorbisstream
