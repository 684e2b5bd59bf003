// Helpers of the perceptual encoder tests: float input, checking the stored
// streams with the ffmpeg tools, and an Ogg page reader.
#pragma once

#include "codec/codec.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace perceptual_test {

// 16-bit samples as the interleaved 32-bit float bytes the encoders take.
std::vector<uint8_t> FloatBytes(std::span<const int16_t> samples);

// The first audio stream of a file as ffprobe sees it (codec_name, profile,
// sample_rate, channels, channel_layout, bit_rate); empty when ffprobe fails.
std::map<std::string, std::string> Probe(const std::filesystem::path& file);

// The file decoded by ffmpeg to interleaved 16-bit PCM in the stream's own
// channel order. `errors` holds what ffmpeg reported (empty when the decode
// was clean); ok is false when ffmpeg failed.
struct Decoded {
    bool ok = false;
    std::string errors;
    std::vector<int16_t> samples;
};
Decoded Decode(const std::filesystem::path& file);

// The decoder delay (in frames, 0..maxLag) that best aligns `decoded` with
// `reference` (all channels: their different tones rule out delays of a
// whole period of one of them).
size_t FindLag(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels, size_t maxLag);

// Signal-to-noise ratio in dB of one channel of `decoded`, delayed by lag
// frames, against the same channel of `reference`.
double ChannelSnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, uint16_t channels,
                    uint16_t channel, size_t lag);

// The position of the LFE among the channels of a speaker mask, or -1.
int LfeIndex(uint32_t mask);

// One Ogg page: header fields and the packets that end on it (a packet
// continued from the previous page is joined).
struct OggPage {
    uint8_t flags = 0;  // 1 continued, 2 beginning of stream, 4 end of stream
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<std::vector<uint8_t>> packets;
};
// Reads the pages of a whole stream; fails the current test (and returns
// what it read) on a malformed page or a wrong checksum.
std::vector<OggPage> ReadOggPages(std::span<const uint8_t> bytes);

}  // namespace perceptual_test
