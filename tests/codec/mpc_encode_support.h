// Musepack SV7 streams made with the codec layer's encoder, with the header
// completed as a writer does at close (frame count, last frame's samples).
#pragma once

#include "codec/encoders_musepack.h"
#include "decode_fixtures.h"

#include <string>
#include <vector>

namespace vek::codec::testing {

struct MusepackStream {
    Bytes bytes;
    size_t frames = 0;  // input sample frames
};

// `pcm`: interleaved float samples of settings.channels channels, fed in
// pieces of `piece` bytes.
MusepackStream EncodeMusepack(const MusepackSettings& settings, const std::vector<float>& pcm, size_t piece = 10000);

// The interleaved samples of a 16-bit WAVE file, as floats.
std::vector<float> WavFloats(const std::string& path, int& channels);

}  // namespace vek::codec::testing
