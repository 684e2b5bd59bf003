// The AVI parser behind the AVIFile functions: chunk payloads as pure
// functions over bytes, and the walk that finds the header list, the
// indexes and the "movi" lists of a file through a random-access source (a
// file or memory), so that the parsing never touches the file system itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vekcom::avi {

// ---------------------------------------------------------------- bytes of a file

// Random access to the bytes of one file.
class Source {
public:
    virtual ~Source() = default;
    virtual int64_t Size() const = 0;
    // Up to out.size() bytes from offset; the count read, fewer only at the
    // end of the file or when the read fails.
    virtual size_t ReadAt(int64_t offset, std::span<uint8_t> out) = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int64_t Size() const override { return int64_t(bytes_.size()); }
    size_t ReadAt(int64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

// ---------------------------------------------------------------- chunk payloads

// "strh": the stream header. 48 bytes at least; the frame rectangle (four
// 16-bit values) follows in 56-byte headers.
struct StreamHeader {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0;
    int16_t frame[4] = {0, 0, 0, 0};  // left, top, right, bottom
};
std::optional<StreamHeader> ParseStreamHeader(std::span<const uint8_t> payload);

// One "strl" list: its header, the "strf" format as stored, the "strn" name
// and the OpenDML "indx" payload (empty when there is none).
struct StreamList {
    StreamHeader header;
    bool hasFormat = false;
    std::vector<uint8_t> format;
    std::string name;
    std::vector<uint8_t> index;
};

// The "hdrl" payload after its list type: the "strl" lists in order.
// Nothing when a chunk claims more than its parent holds, or a "strl" has
// no usable "strh".
std::optional<std::vector<StreamList>> ParseHeaderList(std::span<const uint8_t> payload);

// The stream a chunk id "NNxx" belongs to (two decimal digits); nothing for
// other ids ("ix##", "JUNK", ...).
std::optional<uint32_t> StreamOfChunkId(uint32_t id);

// A stored chunk of a stream: where its payload lies in the file.
struct Chunk {
    int64_t offset = 0;
    uint32_t size = 0;
    bool key = true;
};

// An "idx1" entry: chunk id, AVIIF_* flags, the offset of the chunk's
// header (from the "movi" list type, or from the file's start) and the
// payload size.
struct OldIndexEntry {
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};
inline constexpr size_t kOldIndexEntrySize = 16;
// The whole entries of bytes (a trailing part entry is not one).
std::vector<OldIndexEntry> ParseOldIndexEntries(std::span<const uint8_t> bytes);

// OpenDML indexes: "indx" in a "strl" (a super index of "ix##" chunks, or
// itself a chunk index) and the "ix##" chunk indexes.
inline constexpr uint8_t kIndexOfIndexes = 0x00;
inline constexpr uint8_t kIndexOfChunks = 0x01;
inline constexpr size_t kIndexHeaderSize = 24;

struct IndexHeader {
    uint16_t longsPerEntry = 0;
    uint8_t subType = 0;
    uint8_t type = 0;
    uint32_t entriesInUse = 0;
    uint32_t chunkId = 0;
    uint64_t baseOffset = 0;  // chunk indexes only
};
std::optional<IndexHeader> ParseIndexHeader(std::span<const uint8_t> payload);

// A super index entry: the file offset of an "ix##" chunk's header and its size.
struct SuperIndexEntry {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
};
// The entries of an index of indexes; nothing for another index type or an
// entry too short to hold one. Entries in use beyond the payload are not
// there and are not reported.
std::optional<std::vector<SuperIndexEntry>> ParseSuperIndex(std::span<const uint8_t> payload);
// The chunks of an index of chunks (offsets made absolute from the base,
// bit 31 of a size marking a chunk that is no key frame), with the same
// rules.
std::optional<std::vector<Chunk>> ParseChunkIndex(std::span<const uint8_t> payload);
// Whether a header is that of an index of chunks with entries of at least
// two 32-bit values.
bool IsChunkIndex(const IndexHeader& header);
// The chunks of whole entries of a chunk index (entries follow its header;
// a trailing part entry is not one).
std::vector<Chunk> ParseChunkIndexEntries(const IndexHeader& header, std::span<const uint8_t> entries);

// ---------------------------------------------------------------- the file

struct StreamLayout {
    StreamList list;
    std::vector<Chunk> chunks;  // in stream order, each inside the file
};

enum class LayoutResult { Read, NotAvi, ReadFailed, OutOfMemory };

// Walks the file: the first "RIFF" "AVI " chunk with its "hdrl", "movi" and
// "idx1", then every "RIFF" "AVIX" part that follows it. Each stream's
// chunks come from its OpenDML index, else from "idx1", else from walking
// the "movi" lists. Refused (NotAvi): no "RIFF" "AVI " at the start, no
// "hdrl" list, a header list larger than kMaxHeaderList, a chunk claiming
// more than its parent holds, or more index entries than the file has room
// for chunks.
LayoutResult ReadLayout(Source& source, std::vector<StreamLayout>& streams);

// The largest "hdrl" list read (its lists are a few kilobytes in practice).
inline constexpr int64_t kMaxHeaderList = int64_t(16) << 20;

}  // namespace vekcom::avi
