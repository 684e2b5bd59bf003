#include "analysers/mpegheader.h"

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

std::optional<uint32_t> HeaderWordAt(std::span<const uint8_t> bytes, size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    const uint8_t* b = bytes.data() + offset;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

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
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::nullopt;
    if (bytes[3] == 0xFF || bytes[4] == 0xFF) return std::nullopt;
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (bytes[i] & 0x80) return std::nullopt;  // the size is 4 x 7 bits
        size = (size << 7) | bytes[i];
    }
    const bool footer = bytes[3] >= 4 && (bytes[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace vek::mpeg
