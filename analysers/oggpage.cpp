#include "analysers/oggpage.h"

#include "containers/byte_reader.h"

#include <algorithm>
#include <array>

namespace vek::ogg {

namespace {

constexpr uint32_t kCapture = FourCc("OggS");

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, no
// reflection, initial value and final xor 0.
constexpr std::array<uint32_t, 256> MakeCrcTable()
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

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

int Page::EndedPackets() const
{
    return int(std::count_if(segments.begin(), segments.end(), [](uint8_t lacing) { return lacing < 255; }));
}

std::optional<Page> ParsePageHeader(std::span<const uint8_t> bytes)
{
    ByteReader reader(bytes);
    uint32_t capture = 0, serial = 0, sequence = 0, checksum = 0;
    uint8_t version = 0, flags = 0, count = 0;
    uint64_t granule = 0;
    std::span<const uint8_t> segments;
    if (!reader.ReadFourCc(capture) || capture != kCapture || !reader.Read8(version) || version != 0 ||
        !reader.Read8(flags) || !reader.Read64(granule) || !reader.Read32(serial) || !reader.Read32(sequence) ||
        !reader.Read32(checksum) || !reader.Read8(count) || !reader.ReadBytes(count, segments))
        return std::nullopt;
    Page page;
    page.flags = flags;
    page.granule = int64_t(granule);
    page.serial = serial;
    page.sequence = sequence;
    page.checksum = checksum;
    page.segments = segments;
    page.headerSize = kPageHeaderSize + count;
    for (uint8_t lacing : segments)
        page.bodySize += lacing;
    return page;
}

uint32_t PageChecksum(std::span<const uint8_t> page)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        const uint8_t b = (i >= kChecksumAt && i < kChecksumAt + 4) ? 0 : page[i];
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

std::optional<Page> ParseCheckedPage(std::span<const uint8_t> bytes)
{
    const std::optional<Page> page = ParsePageHeader(bytes);
    if (!page || page->Size() > bytes.size() || PageChecksum(bytes.first(page->Size())) != page->checksum)
        return std::nullopt;
    return page;
}

}  // namespace vek::ogg
