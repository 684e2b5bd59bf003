// MPEG audio frame headers (MPEG-1, MPEG-2 and MPEG 2.5, layers I to III):
// decoding of the 32-bit header word and the frame arithmetic built on it.
// Pure functions over values or a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek::mpeg {

// Why four bytes are not a usable frame header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,           // fewer than 4 bytes left in the buffer
    NoSync,              // the top 11 bits are not all ones
    ReservedVersion,     // version field 1
    ReservedLayer,       // layer field 0
    FreeFormat,          // bitrate index 0: frame length not given by the header
    BadBitrate,          // bitrate index 15
    ReservedSampleRate,  // sample-rate index 3
    ReservedEmphasis,    // emphasis 2
};

const char* FaultName(HeaderFault fault);

// Version codes as the rest of the module counts them.
inline constexpr int kMpeg1 = 1;
inline constexpr int kMpeg2 = 2;
inline constexpr int kMpeg25 = 3;

// Channel codes: the channel count, except joint stereo, which keeps a code
// of its own (3) so that callers can tell it apart; consumers clamp to 2.
inline constexpr int kChannelsMono = 1;
inline constexpr int kChannelsStereo = 2;
inline constexpr int kChannelsJointStereo = 3;

// The fields of one valid header.
struct FrameHeader {
    uint32_t word = 0;     // the four bytes, first byte most significant
    int versionCode = 0;   // kMpeg1, kMpeg2 or kMpeg25
    int layer = 0;         // 1, 2 or 3
    int bitrate = 0;       // kbit/s
    int sampleRate = 0;    // Hz
    int channelMode = 0;   // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int channelCode = 0;   // see kChannels...
    bool padding = false;  // one extra slot in this frame
    bool protectedByCrc = false;
    int emphasis = 0;
};

// A header, or the reason there is none.
struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    FrameHeader header;
    bool Valid() const { return fault == HeaderFault::None; }
};

// The header word of the four bytes at `offset`, big-endian; nothing when
// fewer than four bytes are left.
std::optional<uint32_t> HeaderWordAt(std::span<const uint8_t> bytes, size_t offset);

DecodedHeader DecodeHeader(uint32_t word);
DecodedHeader DecodeHeaderAt(std::span<const uint8_t> bytes, size_t offset);

// Table look-ups by raw header fields; 0 for reserved or free-format entries.
// `mpeg1` is header bit 19 (the low-sampling-frequency tables serve MPEG-2
// and MPEG 2.5); `layer` is 1 to 3.
int BitrateKbps(bool mpeg1, int layer, int bitrateIndex);
int SampleRateHz(int versionField, int sampleRateIndex);
int VersionCode(int versionField);  // 0 for the reserved field value

// PCM sample frames one frame carries: 384 for layer I, 1152 for layer II,
// 1152 (MPEG-1) or 576 (MPEG-2, MPEG 2.5) for layer III.
int SamplesPerFrame(int layer, int versionCode);

// The unit in which the module counts nominal frames: 1152 sample frames for
// MPEG-1, 576 otherwise, whatever the layer.
int NominalSamplesPerFrame(int versionCode);

// The byte length of a frame at this bitrate without padding, as if every
// layer carried 1152 samples (576 for MPEG-2 and 2.5): the yardstick of the
// fast estimate. 0 when the sample rate is 0.
int32_t NominalFrameLength(int bitrate, int sampleRate, int versionCode);

// The real byte length of the frame the header describes, padding included.
int32_t FrameLength(const FrameHeader& header);

// The byte length of an ID3v2 tag whose header starts the buffer (header,
// body and footer), or nothing when the buffer does not start with a
// well-formed ID3v2 header.
std::optional<int64_t> Id3v2TagLength(std::span<const uint8_t> bytes);

}  // namespace vek::mpeg
