// What a file's own bytes say it is, and a WAV or AIFF file presented to the framework's
// readers as nothing but its format chunk and its sound bytes.
//
// The framework's WAV and AIFF readers parse every metadata chunk they meet while they open a
// file (labels, cues, markers, comments, instrument, broadcast, XML, categories), and trust the
// counts and sizes those chunks declare: a file cut short inside its metadata, or a count larger
// than its chunk, hangs or stalls them. The loader uses none of that metadata, so the readers are
// never shown it: the file's chunks are walked here, and the reader gets a small header of our own
// (the format chunk as the file has it, a sound chunk sized to the bytes the file really holds)
// followed by the file's sound bytes, read from the file as the reader asks for them.
#pragma once

#include <memory>
#include <juce_core/juce_core.h>

namespace soundfile
{
enum class Container
{
    unknown,     // nothing this loader reads
    wav,         // RIFF or RF64, form WAVE
    aiff,        // FORM, form AIFF or AIFC
    flac,        // "fLaC"
    oggVorbis,   // "OggS"
    mpeg,        // a run of MPEG audio frames (see MpegAudioFormat)
    otherForm,   // a RIFF, RF64 or FORM file of another form (video, other sound formats)
};

// What a stream holds and where it begins: a format's magic right after any ID3v2 tags (which
// taggers also put before FLAC files), or else frames of MPEG audio, which the MPEG reader finds
// for itself from the stream's start.
struct Contents
{
    Container container = Container::unknown;
    juce::int64 start = 0;
};

// Leaves the stream where it found it.
Contents contentsOf (juce::InputStream& input);

// The WAV or AIFF file in `source` as a stream of its format chunk and sound bytes alone, or null
// when the file has no usable format chunk, when a chunk before its sound runs past the file's
// end, when its sound chunk declares more than its own outer chunk (which no writer does), or when
// the format chunk holds values the framework's reader divides by to a crash or cannot step through.
// The sound chunk's length is what the file holds of it: a size the writer never filled in
// (0 or all ones, as an interrupted recording or a stream written to a pipe leaves it) runs to
// the end of the file, and a sound chunk cut short keeps what it has.
std::unique_ptr<juce::InputStream> soundOnly (std::unique_ptr<juce::InputStream> source, Container container);
} // namespace soundfile
