#include "containers/qcp_chunks.h"

#include "containers/byte_reader.h"
#include "description/formattags.h"

#include <algorithm>

namespace vek {

namespace {

constexpr size_t kRateCountOffset = 110;
constexpr size_t kReservedBytes = 20;

// Payload bytes after the rate byte, by rate (blank to full).
constexpr std::array<uint8_t, kQcpRates> kQcelpSizes = {0, 3, 7, 16, 34};
constexpr std::array<uint8_t, kQcpRates> kEvrcSizes = {0, 2, 5, 10, 22};

bool ReadArray(ByteReader& reader, std::span<uint8_t> into)
{
    std::span<const uint8_t> view;
    if (!reader.ReadBytes(into.size(), view)) return false;
    std::copy(view.begin(), view.end(), into.begin());
    return true;
}

}  // namespace

std::optional<QcpCodecInfo> ParseQcpFmt(std::span<const uint8_t> payload)
{
    if (payload.size() < kQcpFmtMinimum) return std::nullopt;
    ByteReader r(payload);
    QcpCodecInfo info;
    r.Read8(info.major);
    r.Read8(info.minor);
    ReadArray(r, info.guid);
    r.Read16(info.version);
    ReadArray(r, info.name);
    r.Read16(info.averageBitrate);
    r.Read16(info.packetSize);
    r.Read16(info.blockSize);
    r.Read16(info.sampleRate);
    r.Read16(info.sampleSize);
    if (info.sampleRate == 0 || info.blockSize == 0) return std::nullopt;
    if (!r.Read32(info.rateCount) || info.rateCount == 0) return info;
    const size_t entries = std::min<size_t>(info.rateCount, kQcpRateMapEntries);
    if (!r.HasItems(entries, 2)) return info;
    info.rateMap.resize(entries);
    for (QcpRate& entry : info.rateMap) {
        r.Read8(entry.size);
        r.Read8(entry.rate);
    }
    return info;
}

std::vector<uint8_t> BuildQcpFmt(const QcpCodecInfo& info)
{
    ByteWriter w;
    w.Put8(info.major);
    w.Put8(info.minor);
    w.PutBytes(info.guid);
    w.Put16(info.version);
    w.PutBytes(info.name);
    w.Put16(info.averageBitrate);
    w.Put16(info.packetSize);
    w.Put16(info.blockSize);
    w.Put16(info.sampleRate);
    w.Put16(info.sampleSize);
    const size_t entries = std::min(info.rateMap.size(), kQcpRateMapEntries);
    w.Put32(uint32_t(entries));
    for (size_t i = 0; i < kQcpRateMapEntries; ++i) {
        w.Put8(i < entries ? info.rateMap[i].size : 0);
        w.Put8(i < entries ? info.rateMap[i].rate : 0);
    }
    w.PutZeros(kReservedBytes);
    return w.Take();
}

std::optional<QcpVariableRate> ParseQcpVrat(std::span<const uint8_t> payload)
{
    ByteReader r(payload);
    QcpVariableRate rate;
    if (!r.Read32(rate.flag) || !r.Read32(rate.packets)) return std::nullopt;
    return rate;
}

std::vector<uint8_t> BuildQcpVrat(const QcpVariableRate& rate)
{
    ByteWriter w;
    w.Put32(rate.flag);
    w.Put32(rate.packets);
    return w.Take();
}

FrameLengths QcpPacketLengths(const QcpCodecInfo& info)
{
    // -1: no packet of that rate.
    std::array<int, kQcpRates> sizes{};
    if (!info.rateMap.empty()) {
        sizes.fill(-1);
        sizes[0] = 0;
        for (const QcpRate& entry : info.rateMap)
            if (entry.rate < kQcpRates) sizes[entry.rate] = entry.size;
    } else {
        const auto& standard = info.guid == kEvrcGuid ? kEvrcSizes : kQcelpSizes;
        std::copy(standard.begin(), standard.end(), sizes.begin());
    }
    FrameLengths lengths{};
    for (size_t rate = 0; rate < kQcpRates; ++rate)
        if (sizes[rate] >= 0) lengths[rate] = uint16_t(1 + sizes[rate]);
    return lengths;
}

WaveFormat QcpFormatRecord(std::span<const uint8_t> payload, const QcpCodecInfo& info, uint16_t blockAlign)
{
    const std::span<const uint8_t> kept = payload.first(std::min(payload.size(), kQcpFmtKept));
    WaveFormat format;
    format.SetFormatTag(formattag::Qcelp);
    format.SetChannels(1);
    format.SetSampleRate(info.sampleRate);
    format.SetAvgBytesPerSec(info.averageBitrate / 8u);
    format.SetBlockAlign(blockAlign);
    format.SetBitsPerSample(info.sampleSize);
    format.SetStoredExtraSize(uint16_t(kept.size()));
    std::copy(kept.begin(), kept.end(), format.Bytes().begin() + WaveFormat::kHeaderSize);
    return format;
}

}  // namespace vek
