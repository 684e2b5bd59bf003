// The stream parameters of an Ogg Vorbis file, read with libvorbisfile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vek {

class ByteSource;

struct VorbisInfo {
    int32_t sampleRate = 0;  // Hz
    int16_t channels = 0;
    int32_t nominalBitrate = 0;  // kbit/s (bit/s / 1000, truncated)
    int64_t fileLength = 0;      // bytes (0 when the source cannot tell its size)
    // Sample frames of all links at the first link's rate: a chained file
    // whose links change rate counts each link by its duration.
    int64_t totalSamples = 0;
    // Bytes from the file's start to the first audio page: the pages that
    // carry the identification, comment and setup headers, which a decoder
    // needs before it can decode from any later page.
    int64_t headerBytes = 0;
};

// The parameters of the Ogg Vorbis file in `source`, read from its start, or
// nothing when it is not one. When it answers, the rate and channel count
// are positive and the header bytes lie within the source. A stream that
// declares no nominal bitrate gets the average bitrate of the whole file
// instead, so that the description and the read sizes derived from it are
// never zero for a playable file. A source of unknown size is read in order
// as a stream that cannot seek (no totals then).
std::optional<VorbisInfo> ReadVorbisInfo(ByteSource& source);
// The same for the file at `path`, opened as fopen(path, "rb") opens it;
// nothing as well when it does not open.
std::optional<VorbisInfo> ReadVorbisInfo(const std::string& path);

}  // namespace vek
