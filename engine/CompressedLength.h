// How many frames a compressed source really holds, when the length its header claims is more
// than its bytes could plausibly hold. A FLAC stream's info is written by the file and can claim
// anything; the framework's reader believes it and delivers silence for every frame it cannot
// decode. (An MP3 counts its frames as it opens, and an Ogg Vorbis is decoded to its end.)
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
    // have. A claim those bytes can plausibly hold stands, and so does an MP3's, which is counted.
    // Beyond that, a FLAC source has its frames counted and keeps as many as it really holds; a
    // source of any other format keeps a claim only up to the most frames its bytes could unpack
    // to. False when the claim must be refused. Leaves the reader's stream where it found it.
    static bool bound (const juce::AudioFormatReader& reader, juce::int64 bytes, juce::int64& length);

    // The frames a FLAC stream decodes to, counted from the stream's start without decoding the
    // samples, stopping once `limit` is reached; -1 when it is no FLAC stream. Time grows with the
    // stream's bytes. Leaves the stream where it found it.
    static juce::int64 countFlacFrames (juce::InputStream& input, juce::int64 limit);

};
