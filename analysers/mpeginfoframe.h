// MPEG layer III information frames: the first frame of a stream that holds
// stream totals instead of audio. A "Xing" (variable bitrate) or "Info"
// (constant bitrate) tag sits where the frame's main data would start, with
// an optional LAME extension that gives the encoder's delay and padding; a
// "VBRI" tag sits 32 bytes after the header. Pure functions over a bounded
// buffer; no I/O.
#pragma once

#include "analysers/mpegheader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek::mpeg {

enum class InfoTag : uint8_t { Xing, Info, Vbri };

// Why a frame is not an information frame.
enum class InfoFault : uint8_t {
    None,
    NoHeader,   // the bytes do not start with a valid frame header
    NotLayer3,  // only layer III frames carry these tags
    NoTag,      // no tag where one belongs
    Truncated,  // the tag's fields run past the frame or the buffer
};

const char* InfoFaultName(InfoFault fault);

// Sample frames the encoder put before the signal and after it.
struct EncoderGap {
    int32_t delay = 0;    // 0 to 4095
    int32_t padding = 0;  // 0 to 4095
};

struct InfoFrame {
    InfoTag tag = InfoTag::Xing;
    std::optional<uint32_t> frames;  // audio frames after this one
    std::optional<uint32_t> bytes;   // bytes of the stream
    // From a LAME extension written by LAME or libavcodec ("LAME", "Lavc",
    // "Lavf"); other extensions are not trusted with these fields.
    std::optional<EncoderGap> gap;
};

// An information frame, or the reason there is none.
struct DecodedInfoFrame {
    InfoFault fault = InfoFault::NoTag;
    FrameHeader header;
    InfoFrame info;
    bool Valid() const { return fault == InfoFault::None; }
};

// The information frame whose header starts `bytes`. The buffer may end
// before the frame does; what lies beyond it or beyond the frame's length is
// never read.
DecodedInfoFrame DecodeInfoFrame(std::span<const uint8_t> bytes);

// The decoded length the frame declares for its stream: the frame count
// times the samples of a frame, less the encoder's delay and padding when
// they fit in it. Nothing without a frame count.
std::optional<int64_t> DeclaredSamples(const DecodedInfoFrame& frame);

}  // namespace vek::mpeg
