#include "codec/encode_mpeg_internal.h"
#include "codec/encoders_mpeg.h"

#include <array>
#include <cstdio>

namespace vek::codec {

namespace mpeg {

namespace {

// The frame header's version field of each version.
int VersionField(Version v)
{
    switch (v) {
    case Version::Mpeg1: return 3;
    case Version::Mpeg2: return 2;
    case Version::Mpeg25: return 0;
    }
    return 1;  // reserved
}

// The bitrates of the header's bitrate indexes 1 to `count` (at most 14:
// index 0 is free format, 15 forbidden).
struct BitrateTable {
    std::array<int32_t, 14> values{};
    size_t count = 0;
    std::span<const int32_t> View() const { return std::span<const int32_t>(values).first(count); }
};

BitrateTable HeaderBitrates(Version v, int layer, size_t count)
{
    BitrateTable table;
    table.count = count;
    for (size_t i = 0; i < count; ++i)
        table.values[i] = vek::mpeg::BitrateKbps(v == Version::Mpeg1, layer, int(i + 1));
    return table;
}

}  // namespace

std::optional<Version> VersionOfRate(uint32_t rate)
{
    for (Version v : {Version::Mpeg1, Version::Mpeg2, Version::Mpeg25})
        for (int index = 0; index < 3; ++index)
            if (uint32_t(vek::mpeg::SampleRateHz(VersionField(v), index)) == rate) return v;
    return std::nullopt;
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
    static const BitrateTable kMpeg1 = HeaderBitrates(Version::Mpeg1, 3, 14);
    static const BitrateTable kMpeg2 = HeaderBitrates(Version::Mpeg2, 3, 14);
    static const BitrateTable kMpeg25 = HeaderBitrates(Version::Mpeg25, 3, 8);  // up to 64
    switch (v) {
    case Version::Mpeg1: return kMpeg1.View();
    case Version::Mpeg2: return kMpeg2.View();
    case Version::Mpeg25: return kMpeg25.View();
    }
    return {};
}

std::span<const int32_t> Layer2Bitrates(Version v)
{
    static const BitrateTable kMpeg1 = HeaderBitrates(Version::Mpeg1, 2, 14);
    static const BitrateTable kMpeg2 = HeaderBitrates(Version::Mpeg2, 2, 14);
    switch (v) {
    case Version::Mpeg1: return kMpeg1.View();
    case Version::Mpeg2: return kMpeg2.View();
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
