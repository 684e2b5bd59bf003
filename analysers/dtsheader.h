// DTS Coherent Acoustics core frames (ETSI TS 102 114, section 5.3): the
// sync word and the frame header that every core frame begins with, in any
// of the four forms streams carry: 16-bit words big- or little-endian (raw
// .dts files), or 14 bits in every 16-bit word, either order (DTS audio CDs
// and WAVE files, where the words must look like 14-bit PCM). Pure
// functions over a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vek::dts {

// Bytes a frame header is decoded from in the 16-bit forms: the sync word
// and the fields up to the LFE flag (87 bits).
inline constexpr size_t kHeaderBytes = 11;
// The same 88 bits need seven 14-bit words, 14 stored bytes.
inline constexpr size_t kPackedHeaderBytes = 14;

// How a stream stores the core's bits.
enum class StreamForm : uint8_t { Be16, Le16, Be14, Le14 };

// Why bytes are no DTS core frame header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,      // fewer bytes than the form's header spans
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
    int32_t frameBytes = 0;       // FSIZE + 1: bytes of the core's bits
    int32_t storedBytes = 0;      // bytes the frame spans in the stream's form
    StreamForm form = StreamForm::Be16;
    int32_t amode = 0;  // channel arrangement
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

// The core frame header at the start of bytes, in whichever form its sync
// word shows.
DecodedHeader DecodeFrameHeader(std::span<const uint8_t> bytes);

}  // namespace vek::dts
