// Test helpers of the MPEG encoder tests: an independent frame walker, the
// info frame's fields, and the reference tools (ffprobe, ffmpeg).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mpeg_test {

// One frame of an MPEG audio stream as its header states it.
struct Frame {
    size_t offset = 0;  // in the walked bytes
    size_t bytes = 0;
    int layer = 0;
    int versionBits = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
    uint32_t sampleRate = 0;
    int bitrate = 0;  // kbit/s
    int channelMode = 0;
    int emphasis = 0;
    bool crc = false;
    uint32_t mainDataBegin = 0;  // layer III: the bit reservoir back-pointer
};

// Walks frames from `start` while headers are valid and whole; stops at the
// first byte that does not start a frame.
std::vector<Frame> WalkFrames(std::span<const uint8_t> bytes, size_t start = 0);

uint32_t SamplesPerFrame(const Frame& f);

// The "Xing"/"Info" frame's fields and the delay/padding of its extension.
struct InfoTag {
    std::string marker;  // "Xing" or "Info"
    uint32_t flags = 0;
    uint32_t frames = 0;
    uint32_t bytes = 0;
    std::vector<uint8_t> toc;  // 100 entries when flagged
    std::string encoder;       // the extension's 9-byte version text
    uint32_t delay = 0;
    uint32_t padding = 0;
};

// Reads the tag of the frame at the start of `frame`; nothing when it has none.
std::optional<InfoTag> ReadInfoTag(std::span<const uint8_t> frame);

// ffprobe's first audio stream: codec_name, sample_rate, channels, bit_rate.
std::map<std::string, std::string> Probe(const std::filesystem::path& path);

// Decodes the file with ffmpeg to 16-bit PCM at its own channel count.
struct Decoded {
    bool ran = false;
    size_t frames = 0;   // sample frames
    std::string errors;  // what ffmpeg reported at level "error"
};
Decoded DecodeWithFfmpeg(const std::filesystem::path& path, uint16_t channels);

}  // namespace mpeg_test
