#include "analysers/mpegheader.h"

#include "containers/byte_reader.h"

namespace vek::mpeg {

namespace {

// Bitrates in kbit/s by table row and bitrate index; index 0 (free format)
// and 15 (forbidden) are 0.
constexpr int kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 layers II, III
};

// Sample rates by version field (0 MPEG 2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1).
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

constexpr uint32_t Field(uint32_t word, int shift, uint32_t mask) { return (word >> shift) & mask; }

// A tag size of four 7-bit groups, most significant first; nothing when a
// byte has its top bit set.
std::optional<uint32_t> SyncSafe(uint32_t field)
{
    if (field & 0x80808080u) return std::nullopt;
    uint32_t value = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        value = (value << 7) | Field(field, shift, 0x7F);
    return value;
}

int ChannelCodeOf(int channelMode)
{
    switch (channelMode) {
    case 0: return kChannelsStereo;
    case 1: return kChannelsJointStereo;
    case 2: return kChannelsStereo;  // dual channel: two independent channels
    default: return kChannelsMono;
    }
}

HeaderFault FaultOf(uint32_t word)
{
    if (Field(word, 21, 0x7FF) != 0x7FF) return HeaderFault::NoSync;
    if (Field(word, 19, 3) == 1) return HeaderFault::ReservedVersion;
    if (Field(word, 17, 3) == 0) return HeaderFault::ReservedLayer;
    const uint32_t bitrateIndex = Field(word, 12, 0xF);
    if (bitrateIndex == 0) return HeaderFault::FreeFormat;
    if (bitrateIndex == 15) return HeaderFault::BadBitrate;
    if (Field(word, 10, 3) == 3) return HeaderFault::ReservedSampleRate;
    if (Field(word, 0, 3) == 2) return HeaderFault::ReservedEmphasis;
    return HeaderFault::None;
}

}  // namespace

const char* FaultName(HeaderFault fault)
{
    switch (fault) {
    case HeaderFault::None: return "valid";
    case HeaderFault::Truncated: return "truncated";
    case HeaderFault::NoSync: return "no sync";
    case HeaderFault::ReservedVersion: return "reserved version";
    case HeaderFault::ReservedLayer: return "reserved layer";
    case HeaderFault::FreeFormat: return "free format";
    case HeaderFault::BadBitrate: return "bad bitrate";
    case HeaderFault::ReservedSampleRate: return "reserved sample rate";
    case HeaderFault::ReservedEmphasis: return "reserved emphasis";
    }
    return "unknown";
}

std::optional<uint32_t> HeaderWordAt(std::span<const uint8_t> bytes, size_t offset) { return Be32At(bytes, offset); }

int VersionCode(int versionField)
{
    switch (versionField) {
    case 3: return kMpeg1;
    case 2: return kMpeg2;
    case 0: return kMpeg25;
    default: return 0;
    }
}

int BitrateKbps(bool mpeg1, int layer, int bitrateIndex)
{
    if (layer < 1 || layer > 3 || bitrateIndex < 0 || bitrateIndex > 15) return 0;
    const int row = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    return kBitrates[row][bitrateIndex];
}

int SampleRateHz(int versionField, int sampleRateIndex)
{
    if (versionField < 0 || versionField > 3 || sampleRateIndex < 0 || sampleRateIndex > 2) return 0;
    return kSampleRates[versionField][sampleRateIndex];
}

DecodedHeader DecodeHeader(uint32_t word)
{
    DecodedHeader decoded;
    decoded.fault = FaultOf(word);
    if (!decoded.Valid()) return decoded;
    FrameHeader& h = decoded.header;
    const int versionField = int(Field(word, 19, 3));
    h.word = word;
    h.versionCode = VersionCode(versionField);
    h.layer = 4 - int(Field(word, 17, 3));
    h.protectedByCrc = Field(word, 16, 1) == 0;
    h.bitrate = BitrateKbps(versionField == 3, h.layer, int(Field(word, 12, 0xF)));
    h.sampleRate = SampleRateHz(versionField, int(Field(word, 10, 3)));
    h.padding = Field(word, 9, 1) != 0;
    h.channelMode = int(Field(word, 6, 3));
    h.channelCode = ChannelCodeOf(h.channelMode);
    h.emphasis = int(Field(word, 0, 3));
    return decoded;
}

DecodedHeader DecodeHeaderAt(std::span<const uint8_t> bytes, size_t offset)
{
    const std::optional<uint32_t> word = HeaderWordAt(bytes, offset);
    if (!word) return DecodedHeader{};
    return DecodeHeader(*word);
}

int SamplesPerFrame(int layer, int versionCode)
{
    switch (layer) {
    case 1: return 384;
    case 2: return 1152;
    case 3: return versionCode == kMpeg1 ? 1152 : 576;
    default: return 0;
    }
}

int NominalSamplesPerFrame(int versionCode) { return versionCode == kMpeg1 ? 1152 : 576; }

int32_t NominalFrameLength(int bitrate, int sampleRate, int versionCode)
{
    if (sampleRate <= 0 || bitrate <= 0) return 0;
    const int64_t length = int64_t(bitrate) * 144000 / sampleRate;
    return int32_t(versionCode == kMpeg2 || versionCode == kMpeg25 ? length / 2 : length);
}

int32_t FrameLength(const FrameHeader& header)
{
    if (header.sampleRate <= 0) return 0;
    const int64_t bitsPerSecond = int64_t(header.bitrate) * 1000;
    const int pad = header.padding ? 1 : 0;
    // A layer I slot is 4 bytes, a layer II or III slot 1 byte; a frame holds
    // samples-per-frame / 8 bytes per bit/s of bitrate, divided by the rate.
    if (header.layer == 1) return int32_t((12 * bitsPerSecond / header.sampleRate + pad) * 4);
    const int64_t bytesPerBitrate = SamplesPerFrame(header.layer, header.versionCode) / 8;
    return int32_t(bytesPerBitrate * bitsPerSecond / header.sampleRate + pad);
}

std::optional<int64_t> Id3v2TagLength(std::span<const uint8_t> bytes)
{
    constexpr uint32_t kId3 = 0x494433;  // "ID3"
    ByteReader reader(bytes);
    uint32_t magic = 0, sizeField = 0;
    uint8_t major = 0, revision = 0, flags = 0;
    if (!reader.Read24Be(magic) || !reader.Read8(major) || !reader.Read8(revision) || !reader.Read8(flags) ||
        !reader.Read32Be(sizeField) || magic != kId3)
        return std::nullopt;
    if (major == 0xFF || revision == 0xFF) return std::nullopt;
    const std::optional<uint32_t> size = SyncSafe(sizeField);
    if (!size) return std::nullopt;
    const bool footer = major >= 4 && (flags & 0x10) != 0;
    return 10 + int64_t(*size) + (footer ? 10 : 0);
}

}  // namespace vek::mpeg
