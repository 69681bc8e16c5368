// Turns decoded or synthesised audio into a SampleData: decoding guard, sanitising, trimming,
// view range and root pitch detection. Stateless; every function is pure apart from the reader it reads.
#pragma once

#include <memory>
#include <juce_audio_formats/juce_audio_formats.h>
#include "engine/EngineRecords.h"

class SampleLoader
{
public:
    SampleLoader() = delete;

    // A reader for the stream in the format its own first bytes announce (WAV, AIFF, FLAC, Ogg
    // Vorbis), or else the one its name's extension names, or null. A WAV or AIFF is read from
    // its format chunk and its sound bytes alone, none of its metadata (see SoundOnlyStream.h).
    // A RIFF or FORM file is never read as anything else, and bytes that announce nothing are
    // read as MP3 only when the name says so or they begin with an MPEG header.
    static std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats,
                                                                std::unique_ptr<juce::InputStream> stream,
                                                                const juce::String& name);
    // The same for a file and its name, so that a file and its bytes get the same answer.
    static std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file);

    // Decodes the whole source (at most its first two channels), sanitises it and analyses it. A
    // WAV or AIFF cut short keeps the frames it has, and so does a FLAC, Ogg Vorbis or MP3 whose
    // header claims more frames than it holds. Returns null when the reader's length or rate
    // is one no real source of its size can have, or when its frames are ones the framework would
    // step through wrongly (a WAV or AIFF frame of no bytes, or too large, or of samples it has no
    // conversion for; a chained Ogg Vorbis link with fewer channels than the first); throws
    // std::bad_alloc when the decoded audio cannot be held in memory.
    static std::shared_ptr<SampleData> fromReader (juce::AudioFormatReader& reader, bool trim, const juce::String& name);

    // The synthesised plucked tone offered when the user asks for the demo.
    static std::shared_ptr<SampleData> demo (bool trim);

    // Finds the onset and tails, keeps the sound (or everything when trim is off) and detects the root.
    static std::shared_ptr<SampleData> finish (const juce::AudioBuffer<float>& source, double sampleRate, bool trim);
    // The same, taking over the source's storage for the kept frames instead of copying them.
    static std::shared_ptr<SampleData> finish (juce::AudioBuffer<float>&& source, double sampleRate, bool trim);

    // Root as a fractional MIDI note from a mono stretch; true when found with confidence above 0.2.
    static bool detectPitch (const float* mono, int numFrames, double sampleRate, double& rootMidi, float& confidence);

    // One YIN estimate over a window of `windowLength` frames that may look ahead by up to maxLag.
    static bool yinWindow (const float* x, int windowLength, double sampleRate, int minLag, int maxLag,
                           double& frequency, float& clarity);
};
