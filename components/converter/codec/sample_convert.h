// Sample-format conversion alone (same rate, same speakers), for the
// encoders' inputs and the decoders' outputs: integer PCM to 16-bit or float
// samples and float to 16-bit, computed as libswresample computes it, so
// that a host that encodes PCM to MP3 or Ogg Vorbis, or decodes them to
// 16-bit PCM, needs neither the codec plugin nor the resampling library.
#pragma once

#include "codec/codec.h"

#include <vector>

namespace vek::codec::detail {

// Whether ConvertSamples turns PCM of `format` into what a converter to
// `target` gives: rate and channels equal, the speakers the same (or the
// target names none), and an 8-, 16-, 24- or 32-bit integer input with a
// 16-bit or float target of another sample format, or a float input with a
// 16-bit target.
bool IsSampleConversion(const PcmFormat& format, const PcmFormat& target);

// Appends the whole frames of `in` in the sample format `to`.
void ConvertSamples(const AudioChunk& in, SampleFormat to, std::vector<uint8_t>& out);

}  // namespace vek::codec::detail
