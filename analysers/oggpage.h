// Ogg pages: the page header, its segment table and checksum, as pure
// functions over a bounded buffer; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vek::ogg {

// "OggS", version, flags, granule position (8), serial number (4), page
// sequence (4), checksum (4), segment count, then the segment table.
inline constexpr size_t kPageHeaderSize = 27;
inline constexpr size_t kChecksumAt = 22;
// 27 header bytes, 255 table entries and 255 segments of 255 bytes.
inline constexpr size_t kLongestPage = kPageHeaderSize + 255 + 255 * 255;

// Header flags.
inline constexpr uint8_t kContinued = 0x01;  // the first packet began on an earlier page
inline constexpr uint8_t kFirstPage = 0x02;  // beginning of a logical stream
inline constexpr uint8_t kLastPage = 0x04;   // end of a logical stream

struct Page {
    uint8_t flags = 0;
    int64_t granule = -1;  // -1: no packet ends on this page
    uint32_t serial = 0;
    uint32_t sequence = 0;
    uint32_t checksum = 0;
    std::span<const uint8_t> segments;  // the segment table (lacing values)
    size_t headerSize = 0;              // 27 plus the table
    size_t bodySize = 0;                // the sum of the lacing values

    size_t Size() const { return headerSize + bodySize; }
    // Packets that end on this page: lacing values below 255.
    int EndedPackets() const;
};

// The page whose header starts `bytes`: capture pattern, version 0 and a
// whole segment table; the body need not be in the buffer. Nothing otherwise.
std::optional<Page> ParsePageHeader(std::span<const uint8_t> bytes);

// The checksum of a whole page as its checksum field should hold it (the
// field itself counted as zero).
uint32_t PageChecksum(std::span<const uint8_t> page);

// A whole page at the start of `bytes` whose checksum matches; nothing when
// the buffer holds no such page.
std::optional<Page> ParseCheckedPage(std::span<const uint8_t> bytes);

}  // namespace vek::ogg
