// Shared parts of the MPEG audio encoders: the rate and bitrate tables, the
// PCM input buffering and the frame-header arithmetic.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek::codec::mpeg {

enum class Version { Mpeg1, Mpeg2, Mpeg25 };

// The MPEG version that codes `rate`, or nothing for a rate no version has.
std::optional<Version> VersionOfRate(uint32_t rate);
const char* VersionName(Version v);

// Legal bitrates in kbit/s, ascending. Layer III of MPEG 2.5 stops at 64,
// where lame stops.
std::span<const int32_t> Layer3Bitrates(Version v);
std::span<const int32_t> Layer2Bitrates(Version v);

bool Contains(std::span<const int32_t> table, int32_t value);
// "8, 16, 24" for error messages.
std::string JoinBitrates(std::span<const int32_t> table);

// Sample frames of one frame: 1152, or 576 for layer III below 32000 Hz.
uint32_t SamplesPerFrame(int layer, Version v);

// Collects 16-bit little-endian interleaved input into whole sample frames.
class PcmInput {
public:
    explicit PcmInput(uint16_t channels) : channels_(channels) {}
    // Appends the bytes; `samples` receives every whole frame held so far
    // (interleaved), the rest stays for the next call.
    void Take(std::span<const uint8_t> bytes, std::vector<int16_t>& samples);
    // Forgets a partial frame (end of stream).
    void Clear() { partial_.clear(); }

private:
    uint16_t channels_;
    std::vector<uint8_t> partial_;  // fewer bytes than one frame
};

// The fields of a four-byte MPEG audio frame header.
struct FrameHeader {
    uint32_t word = 0;
    int layer = 0;  // 1..3
    Version version = Version::Mpeg1;
    uint32_t sampleRate = 0;
    int32_t bitrate = 0;  // kbit/s
    bool padding = false;
    bool protection = false;  // a 16-bit CRC follows the header
    int channelMode = 0;      // 0 stereo, 1 joint, 2 dual, 3 mono
    uint32_t FrameBytes() const;
    // Bytes of layer III side information after the header (and CRC).
    uint32_t SideInfoBytes() const;
};

// Decodes a header; nothing for a word that is not a valid, non-free-format
// header.
std::optional<FrameHeader> ParseFrameHeader(const uint8_t* bytes);

void Append16(std::vector<uint8_t>& out, uint16_t v);
void Append32(std::vector<uint8_t>& out, uint32_t v);
void SetError(std::string* error, std::string message);

}  // namespace vek::codec::mpeg
