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

    // Registers the formats a sample is read from: the framework's WAV, AIFF, FLAC and Ogg
    // Vorbis, and MP3 through libmpg123 (see MpegAudioFormat.h).
    static void registerFormats (juce::AudioFormatManager& formats);

    // A reader for the stream in the format its own bytes announce, whatever its name says, or
    // null: WAV, AIFF, FLAC or Ogg Vorbis by their magic (after any ID3v2 tags), or else MP3 when
    // its frames prove it. A WAV or AIFF is read from its format chunk and its sound bytes alone,
    // none of its metadata (see SoundOnlyStream.h). A RIFF or FORM file of another form is never
    // read as anything else.
    static std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats,
                                                                std::unique_ptr<juce::InputStream> stream);
    // The same for a file, so that a file and its bytes get the same answer.
    static std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file);

    // Decodes the whole source (at most its first two channels), sanitises it and analyses it. A
    // WAV or AIFF cut short keeps the frames it has, and so does a FLAC whose header claims more
    // frames than it holds; an Ogg Vorbis is decoded in one pass to its end, whatever it claims.
    // Returns null when the reader's length or rate is one no real source of its size can have,
    // or when its frames are ones the framework would step through wrongly (a WAV or AIFF frame
    // of no bytes, or too large, or of samples it has no conversion for); throws std::bad_alloc
    // when the decoded audio cannot be held in memory.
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
