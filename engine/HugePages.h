// Large sample buffers on huge pages. A long file otherwise faults in thousands of small pages
// as it is decoded, which on a virtual machine can take longer than decoding it.
#pragma once

#include <cstdint>
#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace hugepages
{
// Asks for huge pages on the aligned middle of a large fresh buffer before it is first touched.
inline void advise (juce::AudioBuffer<float>& buffer)
{
   #if JUCE_LINUX
    constexpr size_t hugePage = (size_t) 2 << 20;
    const int channels = buffer.getNumChannels();
    if (channels == 0 || buffer.getNumSamples() == 0)
        return;

    const auto begin = reinterpret_cast<std::uintptr_t> (buffer.getWritePointer (0));
    const auto end = reinterpret_cast<std::uintptr_t> (buffer.getWritePointer (channels - 1) + buffer.getNumSamples());
    const auto alignedBegin = (begin + hugePage - 1) & ~(std::uintptr_t) (hugePage - 1);
    const auto alignedEnd = end & ~(std::uintptr_t) (hugePage - 1);
    if (alignedEnd > alignedBegin)
        madvise (reinterpret_cast<void*> (alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
   #else
    juce::ignoreUnused (buffer);
   #endif
}
} // namespace hugepages
