// The stream parameters of an Ogg Vorbis file, read with libvorbisfile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek {

struct VorbisInfo {
    int32_t sampleRate = 0;      // Hz
    int16_t channels = 0;
    int32_t nominalBitrate = 0;  // kbit/s (bit/s / 1000, truncated)
    int64_t fileLength = 0;      // bytes
    int64_t totalSamples = 0;    // PCM sample frames of all logical streams
    // Bytes from the file's start to the first audio page: the pages that
    // carry the identification, comment and setup headers, which a decoder
    // needs before it can decode from any later page.
    int64_t headerBytes = 0;
};

// The parameters of the Ogg Vorbis file at path (a narrow name), or nothing
// when it is not one. A stream that declares no nominal bitrate gets the
// average bitrate of the whole file instead, so that the description and the
// read sizes derived from it are never zero for a playable file.
std::optional<VorbisInfo> ReadVorbisInfo(const std::string& path);

}  // namespace vek
