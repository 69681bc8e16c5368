// MP3 (MPEG audio layers I to III) read through libmpg123, registered with the format manager in
// place of the framework's own MP3 reader. A stream is taken for MPEG audio only when its bytes
// prove it: a run of frame headers, each starting where the one before ends. Its length is the
// sound its frames hold, counted frame by frame before anything is decoded, less the encoder's
// delay and padding where a Xing/Info/LAME header gives them.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class MpegAudioFormat : public juce::AudioFormat
{
public:
    MpegAudioFormat();

    // The bytes of a stream that hold MPEG audio frames: from the first frame of a proven run to
    // the end of the stream or the start of the tags that end it (ID3v1, APEv2).
    struct Frames
    {
        juce::int64 start = -1, end = -1;
        bool found() const { return start >= 0; }
    };

    // Where the frames of `input` are, looked for past any ID3v2 tags over at most searchBytes
    // of other bytes (junk, padding, a partial frame). Leaves the stream where it found it.
    static Frames findFrames (juce::InputStream& input);
    static constexpr juce::int64 searchBytes = 64 * 1024;

    // Where the bytes after the ID3v2 tags at the start of `input` begin (0 when it has none).
    // Taggers put them before FLAC and other formats too. Leaves the stream where it found it.
    static juce::int64 afterId3v2Tags (juce::InputStream& input);

    // Frame headers in a row, each where the one before ends, that prove a stream is MPEG audio;
    // a shorter run proves it only when it ends exactly where the frames end.
    static constexpr int provingFrames = 4;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    // The reader reads from the stream's first proven frame, past any ID3v2 tag; null (and the
    // stream deleted if asked) when the stream holds no MPEG audio.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // Reading only.
    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
};
