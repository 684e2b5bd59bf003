// Shared parts of the MPEG audio encoders: the versions and bitrates they
// code, the checks of their settings and their records (mpeg_tables.cpp,
// plan_mpeg.cpp: no codec library) and the PCM input buffering. Frame
// headers are read with analysers/mpegheader.h.
#pragma once

#include "analysers/mpegheader.h"
#include "codec/codec.h"
#include "codec/encoders_mpeg.h"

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

// The first reason the layer II settings cannot be coded, or empty.
std::string Mp2SettingsProblem(const Mp2Settings& s);
// The mode a layer II stream is coded in: one input channel is always mono;
// Auto with two is stereo (twolame's own choice, made explicit so the
// record is known).
MpegChannelMode Mp2CodedMode(const Mp2Settings& s);
// The 0x0050 record of checked layer II settings.
WaveFormat Mp2Record(const Mp2Settings& s);

// The first reason the layer III settings cannot be coded, or empty.
std::string Mp3SettingsProblem(const Mp3Settings& s);
// The 0x0055 record of a layer III stream of `kbps` nominal kbit/s.
WaveFormat Layer3Record(uint32_t rate, uint16_t channels, uint32_t kbps);
// The record of checked constant-bitrate settings without a preset, which
// lame codes as asked (one channel when the input or the mode is mono);
// nothing for the other settings, whose bitrate and mode lame chooses.
std::optional<WaveFormat> Mp3ConstantBitrateRecord(const Mp3Settings& s);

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
