// How many frames a compressed source really holds, when the length its header claims is more
// than its bytes could plausibly hold. A FLAC stream's info, an Ogg Vorbis stream's last granule
// position and an MP3's Xing/Info frame count are written by the file and can claim anything;
// the framework's readers believe them and deliver silence for every frame they cannot decode.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class CompressedLength
{
public:
    CompressedLength() = delete;

    // The most frames per byte a compressed claim is believed without looking at the audio. Sound
    // that is not silence stays far below 16 frames per byte in FLAC, Ogg Vorbis and MP3, and no
    // MP3 frame can hold more than 24 frames per byte; a FLAC of digital silence reaches about
    // 4000, so a claim above this is checked, not refused.
    static constexpr juce::int64 plausibleFramesPerByte = 32;

    // Holds a compressed reader's claimed length to the frames its source of `bytes` bytes can
    // have. A claim those bytes can plausibly hold stands. Beyond that, a FLAC or Ogg Vorbis
    // source has its frames counted and keeps as many as it really holds, and an MP3 keeps its
    // claim for decodeToTheEnd to check. A source of any other format keeps a claim only up to
    // the most frames its bytes could unpack to. False when the claim must be refused. Leaves
    // the reader's stream where it found it.
    static bool bound (const juce::AudioFormatReader& reader, juce::int64 bytes, juce::int64& length);

    // True for an MP3 whose claim is more than its bytes can plausibly hold: only decoding it
    // finds where its sound ends, as its reader never reports the end of the stream.
    static bool needsDecodingToTheEnd (const juce::AudioFormatReader& reader, juce::int64 claimed);

    // Decodes the first `numChannels` channels of the reader from its start until its decoder
    // runs dry, or `claimed` frames, into `decoded`, holding only the frames decoded so far while
    // it reads. A few frames of silence may follow the sound. False when the source really holds
    // more frames than a sample can have. Throws std::bad_alloc when the frames cannot be held.
    static bool decodeToTheEnd (juce::AudioFormatReader& reader, int numChannels, juce::int64 claimed,
                                juce::AudioBuffer<float>& decoded);

    // The frames a FLAC stream decodes to, counted from the stream's start without decoding the
    // samples, stopping once `limit` is reached; -1 when it is no FLAC stream. Time grows with the
    // stream's bytes. Leaves the stream where it found it.
    static juce::int64 countFlacFrames (juce::InputStream& input, juce::int64 limit);

    // The same for an Ogg Vorbis stream, decoded with every link's frames; a missing page is
    // stepped over, as the framework's reader does, and the first error ends the count.
    static juce::int64 countVorbisFrames (juce::InputStream& input, juce::int64 limit);
};
