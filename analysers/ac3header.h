// AC-3 sync frames (ATSC A/52, section 5.3): the synchronisation
// information and the start of the bit-stream information that every frame
// begins with. Pure functions over a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek::ac3 {

// Bytes a frame header is decoded from: syncinfo (5), bsid and bsmod (1),
// and acmod with the fields up to lfeon (at most 2).
inline constexpr size_t kHeaderBytes = 8;
// The longest frame: 640 kbit/s at 32000 Hz.
inline constexpr int32_t kMaxFrameBytes = 3840;
inline constexpr int32_t kSamplesPerFrame = 1536;

// Why bytes are no AC-3 frame header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,      // fewer than kHeaderBytes bytes
    NoSync,         // not the sync word 0x0B77
    BadVersion,     // bsid 12 or above (E-AC-3 and later are another syntax)
    BadFrameSize,   // frmsizecod 38 or above
    BadSampleRate,  // fscod 3 (reserved)
};

const char* FaultName(HeaderFault fault);

struct FrameHeader {
    int32_t sampleRateCode = 0;  // fscod
    int32_t frameSizeCode = 0;   // frmsizecod
    int32_t bsid = 0;
    int32_t acmod = 0;  // audio coding mode: channels in front and behind
    bool lfe = false;
    int32_t sampleRate = 0;  // Hz, lowered by the half-rate shift of bsid 9 to 11
    int32_t bitrate = 0;     // bit/s, lowered by the same shift
    int32_t frameBytes = 0;
    int32_t channels = 0;  // full-bandwidth channels and the LFE channel
    uint32_t channelMask = 0;
};

struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    FrameHeader header;
    bool Valid() const { return fault == HeaderFault::None; }
};

// The frame header at the start of bytes.
DecodedHeader DecodeFrameHeader(std::span<const uint8_t> bytes);

// Bytes of a frame by fscod and frmsizecod; nothing for codes out of range.
std::optional<int32_t> FrameBytes(int32_t sampleRateCode, int32_t frameSizeCode);
// kbit/s a frame-size code stands for (before any half-rate shift); 0 out of range.
int32_t NominalKbps(int32_t frameSizeCode);

}  // namespace vek::ac3
