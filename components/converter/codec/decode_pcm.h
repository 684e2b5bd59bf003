// The sample decoder behind the PCM and G.711 families, shared with the
// QuickTime sound formats.
#pragma once

#include "codec/decode_families.h"

#include <cstddef>
#include <cstdint>

namespace vek::codec::detail {

// How stored samples become output samples; chosen once per stream so the
// per-sample loop has no branches on format.
enum class PcmLayout { Copy, Signed8, Swap16, Swap24, Swap32, Swap64, ALaw, MuLaw };

// Whole sample frames of `inSampleBytes` stored bytes per sample, turned
// into `out` by `layout`; a trailing partial frame is dropped.
DecoderPtr CreateSampleDecoder(const PcmFormat& out, size_t inSampleBytes, PcmLayout layout);
// G.711 A-law or mu-law to 16-bit linear.
DecoderPtr CreateG711Decoder(const WaveFormat& f, bool aLaw, uint32_t mask);

// The output format of a record's rate and channels in sample format `s`.
PcmFormat PcmOutputOf(const WaveFormat& f, SampleFormat s, uint32_t mask);
// The integer sample format that holds `bytes` stored bytes (1 to 4).
SampleFormat IntegerSampleFormat(size_t bytes);

}  // namespace vek::codec::detail
