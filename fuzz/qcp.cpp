// QCP files, from memory: the "fmt " parser with its build round trip, then
// the input as a RIFF image opened by QcpFile (RiffFormFile::TryOpenImage),
// its packets counted, seeks by bytes and samples, and reads. Input: [0]
// options (bit 0: the rest is the "data" chunk of an image with a QCELP-13K
// "fmt " whose rate map is byte 1's low 3 bits of entries, so that the
// packet walk gets the mutations; otherwise the rest is the image and also
// the "fmt " payload). Checked: what parses builds to a payload that parses
// to the same fields; an open image's audio lies inside it, its samples are
// its packets times the block size, byte seeks land on packet places and
// sample seeks on whole packets, and reads give the image's own bytes.
#include "fuzz_support.h"

#include "containers/qcp_chunks.h"
#include "containers/qcpfile.h"
#include "containers/riff_chunks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace vek;

void CheckFmt(std::span<const uint8_t> payload)
{
    const std::optional<QcpCodecInfo> info = ParseQcpFmt(payload);
    if (!info) return;
    vekfuzz::Require(info->rateMap.size() <= kQcpRateMapEntries, "more rate-map entries than the map holds");
    const std::optional<QcpCodecInfo> again = ParseQcpFmt(BuildQcpFmt(*info));
    vekfuzz::Require(again.has_value(), "a built \"fmt \" payload is refused");
    vekfuzz::Require(again->guid == info->guid && again->blockSize == info->blockSize &&
                         again->sampleRate == info->sampleRate && again->averageBitrate == info->averageBitrate &&
                         again->packetSize == info->packetSize && again->rateMap.size() == info->rateMap.size(),
                     "a \"fmt \" payload changes on a build/parse round trip");
}

std::vector<uint8_t> Chunk(uint32_t id, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> chunk(8);
    StoreLittle32(chunk.data(), id);
    StoreLittle32(chunk.data() + 4, uint32_t(payload.size()));
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    if (payload.size() & 1) chunk.push_back(0);
    return chunk;
}

std::vector<uint8_t> ImageOfPackets(std::span<const uint8_t> packets, uint8_t mapEntries)
{
    QcpCodecInfo info;
    info.guid = kQcelpGuid;
    info.averageBitrate = 13000;
    info.packetSize = 35;
    info.blockSize = 160;
    info.sampleRate = 8000;
    info.sampleSize = 16;
    const QcpRate rates[] = {{34, 4}, {16, 3}, {7, 2}, {3, 1}, {0, 0}, {9, 7}, {1, 0}};
    info.rateMap.assign(rates, rates + std::min<size_t>(mapEntries & 7, 7));
    info.rateCount = uint32_t(info.rateMap.size());
    std::vector<uint8_t> body(4);
    StoreLittle32(body.data(), kFormQlcm);
    for (const auto& chunk : {Chunk(kChunkFmt, BuildQcpFmt(info)), Chunk(kChunkData, packets)})
        body.insert(body.end(), chunk.begin(), chunk.end());
    return Chunk(mmioFOURCC('R', 'I', 'F', 'F'), body);
}

void CheckOpen(QcpFile& qcp, const std::vector<uint8_t>& image)
{
    const int64_t offset = qcp.DataOffset(), total = qcp.DataSize();
    vekfuzz::Require(offset > 0 && total >= 0 && offset + total <= int64_t(image.size()),
                     "the packets are said to reach past the image");
    vekfuzz::Require(qcp.Format().FormatTag() == formattag::Qcelp && qcp.Format().StoredExtraSize() <= kQcpFmtKept,
                     "the format record is not a QCELP record of the kept payload");
    const FrameMap& packets = qcp.Packets();
    vekfuzz::Require(packets.End() <= total, "the packets end past the data");
    vekfuzz::Require(qcp.TotalSamples() == packets.Frames() * qcp.BlockSize(), "samples are not packets x block");
    MemorySource source(image);
    for (int32_t target = -3; target <= total + 3; target += 1 + int32_t(total / 40)) {
        qcp.SeekPacket(target, seekorigin::DataStart);
        const int64_t at = qcp.Position();
        vekfuzz::Require(at >= 0 && at <= total, "a byte seek left the data");
        const FramePlace place = packets.PlaceAtOrBefore(at, source);
        vekfuzz::Require(place.byte == at || target < 0, "a byte seek did not land on a packet");
    }
    for (int64_t sample : {int64_t(0), int64_t(161), qcp.TotalSamples() / 2, qcp.TotalSamples() + 9}) {
        const std::optional<int64_t> landed = qcp.SeekSample(sample, seekorigin::DataStart);
        vekfuzz::Require(landed && *landed % std::max(1, qcp.BlockSize()) == 0 && *landed <= sample,
                         "a sample seek did not land on a whole packet at or before the target");
    }
    qcp.SeekPacket(0, seekorigin::DataStart);
    std::vector<uint8_t> buffer(97);
    int64_t read = 0;
    for (;;) {
        const int32_t got = qcp.Read(buffer.data(), int32_t(buffer.size()));
        if (got <= 0) break;
        vekfuzz::Require(read + got <= total, "a read went past the data chunk");
        vekfuzz::Require(std::memcmp(buffer.data(), image.data() + offset + read, size_t(got)) == 0,
                         "the bytes read are not the image's");
        read += got;
    }
    vekfuzz::Require(read == total, "the reads did not give the whole data chunk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> image;
    if (data[0] & 1) {
        image = ImageOfPackets(rest.subspan(1), rest[0]);
    } else {
        CheckFmt(rest);
        image.assign(rest.begin(), rest.end());
    }
    QcpFile qcp;
    if (qcp.TryOpenImage(image) == RiffFormFile::OpenResult::Opened)
        CheckOpen(qcp, image);
    else
        vekfuzz::Require(qcp.Mode() == 0 && qcp.TotalSamples() == 0, "a refused image left the object open");
    return 0;
}
