// The ADTS header that frames every AAC frame of an elementary stream
// (ISO/IEC 13818-7 and 14496-3): a 12-bit sync word, the fixed fields that
// stay alike from frame to frame, and the variable fields with the frame's
// length. Pure functions over a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vek::adts {

// Bytes of a header without and with its CRC.
constexpr int32_t kHeaderBytes = 7;
constexpr int32_t kProtectedHeaderBytes = 9;
// The 13-bit frame length field's largest value.
constexpr int32_t kMaxFrameBytes = (1 << 13) - 1;
// Sample frames one AAC frame decodes to (one raw data block).
constexpr int32_t kSamplesPerBlock = 1024;

// Why the bytes at a position are no usable ADTS header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,   // the buffer ends inside the header
    NoSync,      // the first 12 bits are not all ones
    BadLayer,    // the layer field is not 0
    ShortFrame,  // the frame length does not reach past the header (0 included)
};

const char* FaultName(HeaderFault fault);

struct Header {
    int32_t id = 0;                // 0 MPEG-4, 1 MPEG-2
    bool protectionAbsent = true;  // false: a 16-bit CRC follows the header
    int32_t profile = 0;           // the object type minus 1: 0 Main, 1 LC, 2 SSR, 3 LTP
    int32_t rateIndex = 0;         // sampling-frequency index
    int32_t sampleRate = 0;        // Hz; 0 for the reserved indexes 12 to 15
    int32_t channelConfig = 0;     // 0 to 7; 0: the layout is in the stream
    int32_t frameLength = 0;       // bytes, the header included
    int32_t bufferFullness = 0;    // 0x7FF: variable bitrate
    int32_t rawBlocks = 1;         // raw data blocks in the frame (the field plus 1)
    int32_t headerBytes = kHeaderBytes;
};

struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    Header header;
    bool Valid() const { return fault == HeaderFault::None; }
};

// The sample rate of a sampling-frequency index; 0 for 12 to 15.
int32_t SampleRateOfIndex(uint32_t index);

// Whether the bytes start with the 12-bit sync word (false when shorter
// than two bytes).
bool StartsWithSync(std::span<const uint8_t> bytes);

// The header at the start of bytes.
DecodedHeader DecodeHeader(std::span<const uint8_t> bytes);

}  // namespace vek::adts
