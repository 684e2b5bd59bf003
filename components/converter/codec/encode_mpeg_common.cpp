#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"

#include <array>
#include <cstdio>

namespace vek::codec {

namespace mpeg {

namespace {

constexpr std::array<int32_t, 14> kLayer3Mpeg1{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int32_t, 14> kLowRateTable{8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<int32_t, 8> kLayer3Mpeg25{8, 16, 24, 32, 40, 48, 56, 64};
constexpr std::array<int32_t, 14> kLayer2Mpeg1{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::array<int32_t, 14> kLayer1Mpeg1{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr std::array<int32_t, 14> kLayer1LowRate{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};

// Header bitrate by index 1..14 for (MPEG-1 or not, layer).
int32_t HeaderBitrate(bool mpeg1, int layer, uint32_t index)
{
    if (index < 1 || index > 14) return 0;
    const size_t i = index - 1;
    if (mpeg1) {
        if (layer == 1) return kLayer1Mpeg1[i];
        if (layer == 2) return kLayer2Mpeg1[i];
        return kLayer3Mpeg1[i];
    }
    return layer == 1 ? kLayer1LowRate[i] : kLowRateTable[i];
}

}  // namespace

std::optional<Version> VersionOfRate(uint32_t rate)
{
    switch (rate) {
    case 32000: case 44100: case 48000: return Version::Mpeg1;
    case 16000: case 22050: case 24000: return Version::Mpeg2;
    case 8000: case 11025: case 12000: return Version::Mpeg25;
    default: return std::nullopt;
    }
}

const char* VersionName(Version v)
{
    switch (v) {
    case Version::Mpeg1: return "MPEG-1";
    case Version::Mpeg2: return "MPEG-2";
    case Version::Mpeg25: return "MPEG 2.5";
    }
    return "MPEG";
}

std::span<const int32_t> Layer3Bitrates(Version v)
{
    switch (v) {
    case Version::Mpeg1: return kLayer3Mpeg1;
    case Version::Mpeg2: return kLowRateTable;
    case Version::Mpeg25: return kLayer3Mpeg25;
    }
    return {};
}

std::span<const int32_t> Layer2Bitrates(Version v)
{
    switch (v) {
    case Version::Mpeg1: return kLayer2Mpeg1;
    case Version::Mpeg2: return kLowRateTable;
    case Version::Mpeg25: return {};  // layer II has no MPEG 2.5
    }
    return {};
}

bool Contains(std::span<const int32_t> table, int32_t value)
{
    for (int32_t v : table)
        if (v == value) return true;
    return false;
}

std::string JoinBitrates(std::span<const int32_t> table)
{
    std::string out;
    for (int32_t v : table) {
        if (!out.empty()) out += ", ";
        out += std::to_string(v);
    }
    return out;
}

uint32_t SamplesPerFrame(int layer, Version v)
{
    if (layer == 1) return 384;
    if (layer == 3 && v != Version::Mpeg1) return 576;
    return 1152;
}

void PcmInput::Take(std::span<const uint8_t> bytes, std::vector<int16_t>& samples)
{
    // The held bytes and the new ones form one run; its whole frames become
    // samples and its tail (less than a frame) is held.
    const size_t frameBytes = size_t(channels_) * 2;
    const size_t held = partial_.size();
    const size_t whole = (held + bytes.size()) / frameBytes * frameBytes;
    auto byteAt = [&](size_t i) { return i < held ? partial_[i] : bytes[i - held]; };
    samples.clear();
    samples.reserve(whole / 2);
    for (size_t i = 0; i < whole; i += 2)
        samples.push_back(int16_t(uint16_t(byteAt(i) | (uint16_t(byteAt(i + 1)) << 8))));
    if (whole == 0) {
        partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    } else {
        // whole >= held: a run with a whole frame covers the held bytes.
        partial_.assign(bytes.begin() + ptrdiff_t(whole - held), bytes.end());
    }
}

uint32_t FrameHeader::FrameBytes() const
{
    if (sampleRate == 0) return 0;
    const uint32_t pad = padding ? 1 : 0;
    if (layer == 1) return (12000u * uint32_t(bitrate) / sampleRate + pad) * 4;
    // Layer III below 32000 Hz codes 576 samples per frame, half the bytes.
    const uint32_t scale = (layer == 3 && version != Version::Mpeg1) ? 72000u : 144000u;
    return scale * uint32_t(bitrate) / sampleRate + pad;
}

uint32_t FrameHeader::SideInfoBytes() const
{
    const bool mono = channelMode == 3;
    if (version == Version::Mpeg1) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

std::optional<FrameHeader> ParseFrameHeader(const uint8_t* b)
{
    FrameHeader h;
    h.word = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    const uint32_t w = h.word;
    if ((w >> 21) != 0x7FF) return std::nullopt;
    const uint32_t version = (w >> 19) & 3, layer = (w >> 17) & 3, rateIndex = (w >> 10) & 3;
    const uint32_t bitrateIndex = (w >> 12) & 15, emphasis = w & 3;
    if (version == 1 || layer == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15 || emphasis == 2)
        return std::nullopt;
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    h.version = version == 3 ? Version::Mpeg1 : version == 2 ? Version::Mpeg2 : Version::Mpeg25;
    const uint32_t divisor = h.version == Version::Mpeg1 ? 1 : h.version == Version::Mpeg2 ? 2 : 4;
    h.sampleRate = kRates[rateIndex] / divisor;
    h.layer = int(4 - layer);
    h.bitrate = HeaderBitrate(h.version == Version::Mpeg1, h.layer, bitrateIndex);
    h.padding = (w >> 9) & 1;
    h.protection = ((w >> 16) & 1) == 0;
    h.channelMode = int((w >> 6) & 3);
    return h;
}

void Append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    Append16(out, uint16_t(v));
    Append16(out, uint16_t(v >> 16));
}

void SetError(std::string* error, std::string message)
{
    if (error) *error = std::move(message);
}

}  // namespace mpeg

std::string DescribeMpegOutput(const WaveFormat& format)
{
    std::string out;
    if (format.formatTag == formattag::MpegLayer3)
        out = format.sampleRate < 32000 ? "MPEG 2.0 layer-3: " : "MPEG 2.5 layer-3: ";
    else if (format.formatTag == formattag::Mpeg)
        out = "MPEG layer-1,2: ";
    char piece[64];
    if (format.sampleRate != 0) {
        std::snprintf(piece, sizeof piece, "%u Hz, ", unsigned(format.sampleRate));
        out += piece;
    }
    if (format.channels == 1)
        out += " Mono, ";
    else if (format.channels == 2)
        out += " Stereo, ";
    else
        out += " Channels " + std::to_string(format.channels) + " ( ), ";
    if (format.avgBytesPerSec != 0) {
        std::snprintf(piece, sizeof piece, "%.2f kbps; ", double(format.avgBytesPerSec) / 125.0);
        out += piece;
    }
    return out;
}

}  // namespace vek::codec
