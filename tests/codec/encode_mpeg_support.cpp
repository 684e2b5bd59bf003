#include "encode_mpeg_support.h"

#include "support/media_tools.h"

namespace mpeg_test {

namespace {

constexpr int kLayer3V1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kLayer2V1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kLowRate[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kRatesV1[3] = {44100, 48000, 32000};

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

std::vector<Frame> WalkFrames(std::span<const uint8_t> bytes, size_t start)
{
    std::vector<Frame> frames;
    size_t at = start;
    while (at + 4 <= bytes.size()) {
        const uint32_t w = Be32(bytes.data() + at);
        if ((w >> 21) != 0x7FF) break;
        Frame f;
        f.offset = at;
        f.versionBits = int((w >> 19) & 3);
        const int layerBits = int((w >> 17) & 3);
        const int rateIndex = int((w >> 10) & 3);
        const int bitrateIndex = int((w >> 12) & 15);
        if (f.versionBits == 1 || layerBits == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) break;
        f.layer = 4 - layerBits;
        if (f.layer == 1) break;  // not made here
        const bool v1 = f.versionBits == 3;
        f.sampleRate = kRatesV1[rateIndex] / (v1 ? 1 : f.versionBits == 2 ? 2 : 4);
        f.bitrate = v1 ? (f.layer == 3 ? kLayer3V1 : kLayer2V1)[bitrateIndex] : kLowRate[bitrateIndex];
        f.crc = ((w >> 16) & 1) == 0;
        f.channelMode = int((w >> 6) & 3);
        f.emphasis = int(w & 3);
        const bool half = f.layer == 3 && !v1;
        f.bytes = size_t((half ? 72000 : 144000) * f.bitrate / int(f.sampleRate)) + ((w >> 9) & 1);
        if (at + f.bytes > bytes.size()) break;
        const size_t side = at + 4 + (f.crc ? 2 : 0);
        if (f.layer == 3 && side + 2 <= bytes.size()) {
            const uint32_t v = (uint32_t(bytes[side]) << 8) | bytes[side + 1];
            f.mainDataBegin = v1 ? v >> 7 : v >> 8;  // 9 bits in MPEG-1, 8 below
        }
        frames.push_back(f);
        at += f.bytes;
    }
    return frames;
}

uint32_t SamplesPerFrame(const Frame& f) { return (f.layer == 3 && f.versionBits != 3) ? 576 : 1152; }

std::optional<InfoTag> ReadInfoTag(std::span<const uint8_t> frame)
{
    const auto frames = WalkFrames(frame);
    if (frames.empty() || frames[0].layer != 3) return std::nullopt;
    const Frame& f = frames[0];
    const bool mono = f.channelMode == 3;
    const size_t side = f.versionBits == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    size_t at = 4 + (f.crc ? 2 : 0) + side;
    if (at + 8 > f.bytes) return std::nullopt;
    InfoTag tag;
    tag.marker.assign(reinterpret_cast<const char*>(frame.data() + at), 4);
    if (tag.marker != "Xing" && tag.marker != "Info") return std::nullopt;
    tag.flags = Be32(frame.data() + at + 4);
    at += 8;
    if (tag.flags & 1) {
        tag.frames = Be32(frame.data() + at);
        at += 4;
    }
    if (tag.flags & 2) {
        tag.bytes = Be32(frame.data() + at);
        at += 4;
    }
    if (tag.flags & 4) {
        tag.toc.assign(frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(at + 100));
        at += 100;
    }
    if (tag.flags & 8) at += 4;  // quality
    // The extension: 9 bytes of encoder version, then 12 bytes of levels
    // and gains, then delay and padding as two 12-bit numbers.
    if (at + 24 <= f.bytes) {
        tag.encoder.assign(reinterpret_cast<const char*>(frame.data() + at), 9);
        const uint8_t* dp = frame.data() + at + 21;
        tag.delay = (uint32_t(dp[0]) << 4) | (dp[1] >> 4);
        tag.padding = (uint32_t(dp[1] & 0x0F) << 8) | dp[2];
    }
    return tag;
}

std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    return vektest::ProbeStream(path.string(), {.streamEntries = "codec_name,sample_rate,channels,bit_rate"}).stream;
}

Decoded DecodeWithFfmpeg(const std::filesystem::path& path, uint16_t channels)
{
    const vektest::PcmDecode pcm = vektest::DecodeToPcm(path.string(), {.format = "s16le", .codec = "pcm_s16le"});
    Decoded d;
    d.ran = pcm.ran;
    d.frames = channels ? pcm.pcm.size() / (2u * channels) : 0;
    d.errors = pcm.errors;
    return d;
}

}  // namespace mpeg_test
