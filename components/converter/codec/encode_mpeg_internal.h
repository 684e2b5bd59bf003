// Shared parts of the MPEG audio encoders: the versions and bitrates they
// code and the PCM input buffering. Frame headers are read with
// analysers/mpegheader.h.
#pragma once

#include "analysers/mpegheader.h"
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

// Legal bitrates in kbit/s, ascending: the frame header's bitrates of the
// layer and version. Layer III of MPEG 2.5 stops at 64, where lame stops.
std::span<const int32_t> Layer3Bitrates(Version v);
std::span<const int32_t> Layer2Bitrates(Version v);

bool Contains(std::span<const int32_t> table, int32_t value);
// "8, 16, 24" for error messages.
std::string JoinBitrates(std::span<const int32_t> table);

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

void SetError(std::string* error, std::string message);

}  // namespace vek::codec::mpeg
