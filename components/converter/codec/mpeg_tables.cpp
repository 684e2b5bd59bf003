// The MPEG versions, rates and bitrates the encoders code, from the frame
// header tables of analysers/mpegheader.h; no codec library.
#include "codec/encode_mpeg_internal.h"

#include <array>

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

void SetError(std::string* error, std::string message)
{
    if (error) *error = std::move(message);
}

}  // namespace mpeg

}  // namespace vek::codec
