// The Musepack stream-version-7 header ("MP+"): the fields a describer
// needs, decoded from a bounded buffer that starts at the header. The header
// is a run of little-endian 32-bit words whose fields run from each word's
// top bit down. Pure functions; no I/O.
#pragma once

#include <cstdint>
#include <span>

namespace vek::mpc {

// Sample frames each frame decodes to.
inline constexpr int64_t kFrameSamples = 1152;
// Bytes the header must hold for its fields to be read.
inline constexpr size_t kHeaderBytes = 30;
// Where a writer completes the header once the stream is known: the frame
// count (32 bits) and the word half holding the gapless flag and the valid
// samples of the last frame.
inline constexpr int64_t kFrameCountOffset = 4;
inline constexpr int64_t kLastFrameOffset = 22;

// Why the bytes are no stream-version-7 header.
enum class HeaderFault : uint8_t {
    None,
    Truncated,  // fewer bytes than the header's fields
    NoMagic,    // not "MP+"
    Version,    // a version byte other than 0x07, 0x17 and 0xF7
};

const char* FaultName(HeaderFault fault);

struct StreamHeader {
    int32_t version = 0;  // the byte after "MP+"
    uint32_t frames = 0;
    bool midSide = false;
    int32_t maxBand = 0;
    int32_t profile = 0;  // quality + 6
    int32_t sampleRateIndex = 0;
    int32_t sampleRate = 0;  // 44100, 48000, 37800 or 32000
    bool gapless = false;
    int32_t lastFrameSamples = 0;  // valid samples of the last frame when gapless
    int32_t encoderVersion = 0;
    float Quality() const { return float(profile - 6); }
};

struct DecodedHeader {
    HeaderFault fault = HeaderFault::Truncated;
    StreamHeader header;
    bool Valid() const { return fault == HeaderFault::None; }
};

DecodedHeader DecodeStreamHeader(std::span<const uint8_t> bytes);

// The 16 bits a writer stores at kLastFrameOffset (little-endian): the
// gapless flag and the valid samples of the last frame (1 to 1152).
uint16_t LastFrameField(int64_t lastFrameSamples);

// The frame count and last-frame samples of a stream of totalSamples
// sample frames: a part-filled last frame counts as a frame.
int64_t FramesForSamples(int64_t totalSamples);
int64_t LastFrameSamples(int64_t totalSamples);

}  // namespace vek::mpc
