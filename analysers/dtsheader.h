// DTS Coherent Acoustics core frames (ETSI TS 102 114, section 5.3): the
// sync word and the frame header that every core frame begins with, in the
// 16-bit big-endian form raw .dts files carry. Pure functions over a
// bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vek::dts {

// Bytes a frame header is decoded from: the sync word and the fields up to
// the LFE flag (87 bits).
inline constexpr size_t kHeaderBytes = 11;

// Why bytes are no DTS core frame header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,      // fewer than kHeaderBytes bytes
    NoSync,         // not the sync word 0x7FFE8001
    BadBlocks,      // fewer than 6 blocks of 32 samples
    BadFrameSize,   // FSIZE below 95 (frames are 96 to 16384 bytes)
    BadChannels,    // AMODE above 9: arrangements a core decoder does not take
    BadSampleRate,  // a reserved SFREQ
    BadLfe,         // LFF 3 (reserved)
};

const char* FaultName(HeaderFault fault);

struct FrameHeader {
    int32_t samplesPerFrame = 0;  // (NBLKS + 1) x 32
    int32_t frameBytes = 0;       // FSIZE + 1
    int32_t amode = 0;            // channel arrangement
    bool lfe = false;
    int32_t sampleRate = 0;     // Hz
    double nominalBitrate = 0;  // kbit/s of the RATE field; 0 for open, variable and lossless
    int32_t channels = 0;       // of the arrangement and the LFE channel
    uint32_t channelMask = 0;
};

struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    FrameHeader header;
    bool Valid() const { return fault == HeaderFault::None; }
};

// The core frame header at the start of bytes.
DecodedHeader DecodeFrameHeader(std::span<const uint8_t> bytes);

}  // namespace vek::dts
