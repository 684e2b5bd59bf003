// Ogg Vorbis stream information, from memory. Input: the file itself (no
// option bytes). ReadVorbisInfo runs over the input as it is, then over a
// copy in which every page whose segment table and body fit in the input
// gets its checksum recomputed, so that mutations inside pages reach the
// Vorbis header parsers instead of ending at the page checksum. Checked:
// when it answers, the rate and channel count are positive, the file length
// is the input's, the header bytes lie within the input, and the totals and
// bitrate are not negative; the same bytes give the same answer twice.
// Leaks of memory allocated inside libvorbisfile and libvorbis are left out
// of the leak check: libvorbisfile 1.3.7 loses its serial number list, and
// the headers it parsed of a link, when a later link of a chained file fails
// to open (crashes/vorbis/chained-open-fails-leaks-*). Leaks of our own
// allocations are still findings.
#include "fuzz_support.h"

#include "analysers/vorbisinfo.h"
#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace {

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, most
// significant bit first, no reflection, initial value and final xor 0.
std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

uint32_t PageCrc(std::span<const uint8_t> page)
{
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t crc = 0;
    for (uint8_t b : page)
        crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

// Page layout: "OggS", version, flags, granule (8), serial (4), sequence (4),
// checksum (4, little-endian, at 22), segment count (at 26), the segment
// table, then the body of as many bytes as the table adds up to.
constexpr size_t kChecksumAt = 22;
constexpr size_t kSegmentCountAt = 26;
constexpr size_t kPageHeaderSize = 27;
constexpr uint32_t kCapture = 0x5367674F;  // "OggS" read little-endian

// The length of the page at `at`, or nothing when no whole page starts there.
std::optional<size_t> PageLengthAt(std::span<const uint8_t> bytes, size_t at)
{
    if (vek::Le32At(bytes, at) != kCapture || bytes.size() - at < kPageHeaderSize) return std::nullopt;
    vek::ByteReader reader(bytes.subspan(at + kSegmentCountAt));
    uint8_t segments = 0;
    std::span<const uint8_t> table;
    if (!reader.Read8(segments) || !reader.ReadBytes(segments, table)) return std::nullopt;
    size_t body = 0;
    for (uint8_t lacing : table)
        body += lacing;
    if (!reader.Skip(body)) return std::nullopt;
    return kPageHeaderSize + segments + body;
}

std::vector<uint8_t> WithPageChecksums(std::span<const uint8_t> input)
{
    std::vector<uint8_t> bytes(input.begin(), input.end());
    for (size_t at = 0; at + kPageHeaderSize <= bytes.size();) {
        const std::optional<size_t> length = PageLengthAt(bytes, at);
        if (!length) {
            ++at;
            continue;
        }
        const std::span<uint8_t> page(bytes.data() + at, *length);
        vek::StoreLe32At(page, kChecksumAt, 0);
        vek::StoreLe32At(page, kChecksumAt, PageCrc(page));
        at += *length;
    }
    return bytes;
}

bool Same(const vek::VorbisInfo& a, const vek::VorbisInfo& b)
{
    return a.sampleRate == b.sampleRate && a.channels == b.channels && a.nominalBitrate == b.nominalBitrate &&
           a.fileLength == b.fileLength && a.totalSamples == b.totalSamples && a.headerBytes == b.headerBytes;
}

void CheckInfo(std::span<const uint8_t> bytes)
{
    vek::MemorySource source(bytes);
    const std::optional<vek::VorbisInfo> info = vek::ReadVorbisInfo(source);
    vek::MemorySource again(bytes);
    const std::optional<vek::VorbisInfo> repeated = vek::ReadVorbisInfo(again);
    vekfuzz::Require(info.has_value() == repeated.has_value() && (!info || Same(*info, *repeated)),
                     "the same bytes read twice give different answers");
    if (!info) return;
    vekfuzz::Require(info->sampleRate > 0 && info->channels > 0, "an answer without a rate or channels");
    vekfuzz::Require(info->fileLength == int64_t(bytes.size()), "a file length other than the input's");
    vekfuzz::Require(info->headerBytes >= 0 && info->headerBytes <= int64_t(bytes.size()),
                     "header bytes beyond the input");
    vekfuzz::Require(info->totalSamples >= 0 && info->nominalBitrate >= 0, "a negative total or bitrate");
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    CheckInfo(bytes);
    const std::vector<uint8_t> fixed = WithPageChecksums(bytes);
    if (fixed != std::vector<uint8_t>(bytes.begin(), bytes.end())) CheckInfo(fixed);
    return 0;
}
