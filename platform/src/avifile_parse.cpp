// AVI chunk payloads: the header list and its stream lists, the chunk ids,
// "idx1" entries and the OpenDML indexes, each read field by field through
// the bounded byte reader.
#include "avifile_internal.h"

#include "containers/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vekcom::avi {

namespace {

using vek::ByteReader;
using vek::FourCc;

constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kStreamList = FourCc("strl");
constexpr uint32_t kStreamHeader = FourCc("strh");
constexpr uint32_t kStreamFormat = FourCc("strf");
constexpr uint32_t kStreamName = FourCc("strn");
constexpr uint32_t kStreamIndex = FourCc("indx");
constexpr size_t kShortStreamHeader = 48;
constexpr size_t kMaxName = 63;
// Bit 31 of a chunk index entry's size: the chunk is no key frame.
constexpr uint32_t kDeltaFrame = 0x80000000u;

// The next chunk of reader: its id and a reader over its payload; the pad
// byte after an odd payload is skipped when the parent holds it. False when
// the chunk claims more than the parent holds.
bool NextChunk(ByteReader& reader, uint32_t& id, ByteReader& body)
{
    uint32_t size = 0;
    if (!reader.ReadFourCc(id) || !reader.Read32(size)) return false;
    if (!reader.Child(size, body)) return false;
    if ((size & 1) && !reader.AtEnd()) reader.Skip(1);
    return true;
}

std::vector<uint8_t> CopyOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Text up to its first NUL, at most kMaxName characters.
std::string NameOf(std::span<const uint8_t> bytes)
{
    const size_t length =
        std::min(std::find(bytes.begin(), bytes.end(), uint8_t(0)) - bytes.begin(), ptrdiff_t(kMaxName));
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(length));
}

std::optional<StreamList> ParseStreamList(ByteReader reader)
{
    StreamList list;
    bool haveHeader = false;
    while (reader.Remaining() >= 8) {
        uint32_t id = 0;
        ByteReader body;
        if (!NextChunk(reader, id, body)) return std::nullopt;
        if (id == kStreamHeader && !haveHeader) {
            std::optional<StreamHeader> header = ParseStreamHeader(body.Rest());
            if (!header) return std::nullopt;
            list.header = *header;
            haveHeader = true;
        } else if (id == kStreamFormat && !list.hasFormat) {
            list.format = CopyOf(body.Rest());
            list.hasFormat = true;
        } else if (id == kStreamName && list.name.empty()) {
            list.name = NameOf(body.Rest());
        } else if (id == kStreamIndex && list.index.empty()) {
            list.index = CopyOf(body.Rest());
        }
    }
    if (!haveHeader) return std::nullopt;
    return list;
}

// The entries an index header says are in use, cut to those the payload
// holds whole.
uint32_t EntriesHeld(const IndexHeader& header, const ByteReader& entries)
{
    const uint64_t stride = uint64_t(header.longsPerEntry) * 4;
    return uint32_t(std::min<uint64_t>(header.entriesInUse, entries.Remaining() / stride));
}

}  // namespace

size_t MemorySource::ReadAt(int64_t offset, std::span<uint8_t> out)
{
    if (offset < 0 || offset >= Size()) return 0;
    const size_t count = std::min(out.size(), size_t(Size() - offset));
    if (count) std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

std::optional<StreamHeader> ParseStreamHeader(std::span<const uint8_t> payload)
{
    if (payload.size() < kShortStreamHeader) return std::nullopt;
    ByteReader reader(payload);
    StreamHeader h;
    reader.ReadFourCc(h.type);
    reader.ReadFourCc(h.handler);
    reader.Read32(h.flags);
    reader.Read16(h.priority);
    reader.Read16(h.language);
    reader.Read32(h.initialFrames);
    reader.Read32(h.scale);
    reader.Read32(h.rate);
    reader.Read32(h.start);
    reader.Read32(h.length);
    reader.Read32(h.suggestedBufferSize);
    reader.Read32(h.quality);
    reader.Read32(h.sampleSize);
    for (int16_t& side : h.frame)
        if (!reader.ReadS16(side)) break;
    return h;
}

std::optional<std::vector<StreamList>> ParseHeaderList(std::span<const uint8_t> payload)
{
    std::vector<StreamList> streams;
    ByteReader reader(payload);
    while (reader.Remaining() >= 8) {
        uint32_t id = 0;
        ByteReader body;
        if (!NextChunk(reader, id, body)) return std::nullopt;
        uint32_t type = 0;
        if (id != kList || !body.ReadFourCc(type) || type != kStreamList) continue;
        std::optional<StreamList> list = ParseStreamList(body);
        if (!list) return std::nullopt;
        streams.push_back(std::move(*list));
    }
    return streams;
}

std::optional<uint32_t> StreamOfChunkId(uint32_t id)
{
    const uint8_t tens = uint8_t(id), units = uint8_t(id >> 8);
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return std::nullopt;
    return uint32_t(tens - '0') * 10 + uint32_t(units - '0');
}

std::vector<OldIndexEntry> ParseOldIndexEntries(std::span<const uint8_t> bytes)
{
    std::vector<OldIndexEntry> entries;
    entries.reserve(bytes.size() / kOldIndexEntrySize);
    ByteReader reader(bytes);
    OldIndexEntry e;
    while (reader.ReadFourCc(e.id) && reader.Read32(e.flags) && reader.Read32(e.offset) && reader.Read32(e.size))
        entries.push_back(e);
    return entries;
}

std::optional<IndexHeader> ParseIndexHeader(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    IndexHeader h;
    if (!reader.Read16(h.longsPerEntry) || !reader.Read8(h.subType) || !reader.Read8(h.type) ||
        !reader.Read32(h.entriesInUse) || !reader.ReadFourCc(h.chunkId) || !reader.Read64(h.baseOffset) ||
        !reader.Skip(4))
        return std::nullopt;
    return h;
}

std::optional<std::vector<SuperIndexEntry>> ParseSuperIndex(std::span<const uint8_t> payload)
{
    const std::optional<IndexHeader> header = ParseIndexHeader(payload);
    if (!header || header->type != kIndexOfIndexes || header->longsPerEntry < 4) return std::nullopt;
    ByteReader reader(payload.subspan(kIndexHeaderSize));
    const uint32_t count = EntriesHeld(*header, reader);
    const size_t skip = size_t(header->longsPerEntry) * 4 - 16;
    std::vector<SuperIndexEntry> entries(count);
    for (SuperIndexEntry& e : entries) {
        reader.Read64(e.offset);
        reader.Read32(e.size);
        reader.Read32(e.duration);
        reader.Skip(skip);
    }
    return entries;
}

bool IsChunkIndex(const IndexHeader& header) { return header.type == kIndexOfChunks && header.longsPerEntry >= 2; }

std::vector<Chunk> ParseChunkIndexEntries(const IndexHeader& header, std::span<const uint8_t> entries)
{
    std::vector<Chunk> chunks;
    if (!IsChunkIndex(header)) return chunks;
    const size_t stride = size_t(header.longsPerEntry) * 4;
    chunks.reserve(entries.size() / stride);
    ByteReader reader(entries);
    while (reader.Remaining() >= stride) {
        uint32_t offset = 0, size = 0;
        reader.Read32(offset);
        reader.Read32(size);
        reader.Skip(stride - 8);
        const uint64_t at = header.baseOffset + offset;
        // An offset beyond any file is no chunk of this one.
        if (at < header.baseOffset || at > uint64_t(std::numeric_limits<int64_t>::max())) continue;
        chunks.push_back(Chunk{int64_t(at), size & ~kDeltaFrame, (size & kDeltaFrame) == 0});
    }
    return chunks;
}

std::optional<std::vector<Chunk>> ParseChunkIndex(std::span<const uint8_t> payload)
{
    const std::optional<IndexHeader> header = ParseIndexHeader(payload);
    if (!header || !IsChunkIndex(*header)) return std::nullopt;
    ByteReader reader(payload.subspan(kIndexHeaderSize));
    const size_t held = size_t(EntriesHeld(*header, reader)) * header->longsPerEntry * 4;
    return ParseChunkIndexEntries(*header, reader.Rest().first(held));
}

}  // namespace vekcom::avi
