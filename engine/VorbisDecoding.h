// An Ogg Vorbis stream decoded in one pass, from its start to its end, by libvorbisfile's own
// reading. The framework's reader seeks before every block it delivers, and on a stream whose
// granule positions jump about each of those seeks decodes again from a page boundary; a
// stream's last granule position is no promise of its length either.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vorbisdecoding
{
// Decodes every link of the Ogg Vorbis stream in `input` into `decoded`: its first `numChannels`
// channels, a link with fewer channels having its last one repeated. Storage for the frames the
// stream claims (as far as its bytes could hold them) is taken at once, and grown if the stream
// holds more. A missing page is stepped over, and the first other error ends the sound. False
// when the stream is no Ogg Vorbis, or holds more frames than a sample can have. Throws
// std::bad_alloc when the frames cannot be held. Leaves the stream at its end.
bool decode (juce::InputStream& input, int numChannels, juce::int64 claimedFrames, juce::AudioBuffer<float>& decoded);
} // namespace vorbisdecoding
