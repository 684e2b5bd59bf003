// The codec manager's byte counts for stored formats, from the layout of
// each block codec, so that reads and seeks by sample count land on whole
// blocks and know exactly how many frames those blocks hold.
//
// The PCM side is 16-bit PCM of the stored stream's channels, except for
// plain PCM sources (tag 1), whose PCM side has their own sample size: the
// sizes the audio file object asks with (extensible and floating-point
// sources count as 16-bit on the PCM side, like every other format).
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vekconv {

// How the stored stream is cut: `storedBytes` bytes hold `frames` sample
// frames of `channels` channels, and only whole blocks decode.
struct BlockLayout {
    uint32_t storedBytes = 0;
    uint32_t frames = 0;
    uint32_t pcmFrameBytes = 0;  // bytes of one frame on the PCM side
};

// The layout of format, or nothing with the reason: an unknown tag, a
// format whose frames vary in size (MPEG, AAC, Vorbis, AC-3, AMR, ...), or a
// record whose block fields contradict the format.
std::optional<BlockLayout> LayoutOf(const vek::codec::WaveFormat& format, std::string& reason);

enum class ByteQuery : int32_t {
    StoredForPcm = 1,  // stored bytes (whole blocks) needed for that many PCM bytes
    PcmForStored = 2,  // PCM bytes that that many stored bytes decode to (whole blocks)
};

// The count, or nothing when it does not fit 32 bits (signed).
std::optional<int64_t> CountBytes(const BlockLayout& layout, ByteQuery query, int64_t bytes);

}  // namespace vekconv
