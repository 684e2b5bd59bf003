#include "support/qcp_image.h"

#include <array>
#include <string_view>

namespace vektest {

namespace {

constexpr std::array<uint8_t, 16> kQcelp13kGuid = {0x41, 0x6d, 0x7f, 0x5e, 0x15, 0xb1, 0xd0, 0x11,
                                                   0xba, 0x91, 0x00, 0x80, 0x5f, 0xb4, 0xb9, 0x7e};
constexpr std::array<uint8_t, 16> kEvrcGuid = {0x8d, 0xd4, 0x89, 0xe6, 0x76, 0x90, 0xb5, 0x46,
                                               0x91, 0xef, 0x73, 0x6a, 0x51, 0x00, 0xce, 0xb4};
// Payload bytes after the rate byte, blank to full.
constexpr std::array<uint8_t, 5> kQcelpPayload = {0, 3, 7, 16, 34};

}  // namespace

std::vector<uint8_t> QcpFmtPayload(const QcpFmtFields& f)
{
    ByteImage image;
    image.U8(1).U8(0).Raw(f.evrc ? kEvrcGuid : kQcelp13kGuid).Le16(2);
    const std::string_view name =
        f.evrc ? "TIA IS-127 Enhanced Variable Rate Codec, Speech Service Option 3" : "Qcelp 13K";
    image.Raw(name).Fill(80 - name.size(), 0);
    image.Le16(f.averageBitrate).Le16(f.packetSize).Le16(f.blockSize).Le16(f.sampleRate).Le16(f.sampleSize);
    image.Le32(uint32_t(f.rates.size()));
    for (size_t i = 0; i < 8; ++i)
        image.U8(i < f.rates.size() ? f.rates[i].first : 0).U8(i < f.rates.size() ? f.rates[i].second : 0);
    return image.Fill(20, 0).bytes;
}

std::vector<uint8_t> QcelpPackets(size_t count, const std::vector<uint8_t>& rates, uint32_t seed)
{
    std::vector<uint8_t> packets;
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t rate = rates[i % rates.size()];
        packets.push_back(rate);
        for (uint8_t b = 0; b < kQcelpPayload[rate]; ++b) {
            state = state * 1103515245u + 12345u;
            packets.push_back(uint8_t(state >> 16));
        }
    }
    return packets;
}

std::vector<uint8_t> QcpFile(const std::vector<uint8_t>& packets, bool variable, const QcpFmtFields& fields)
{
    ByteImage vrat;
    vrat.Le32(variable ? 1 : 0).Le32(0);
    return ByteImage::Riff("QLCM")
        .Chunk("fmt ", QcpFmtPayload(fields))
        .Chunk("vrat", vrat.bytes)
        .Chunk("data", packets)
        .FixRiffSize()
        .bytes;
}

}  // namespace vektest
