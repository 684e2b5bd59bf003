#include "metadata/rifftags.h"

#include "containers/byte_reader.h"
#include "metadata/descriptor.h"
#include "metadata/riffinfo.h"
#include "metadata/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace vek {

namespace {

constexpr uint32_t kFormWave = FourCc("WAVE");
constexpr uint32_t kChunkData = FourCc("data");
// "RIFF", its size and the form type.
constexpr size_t kRiffHeadSize = 12;
constexpr uint64_t kRiffSizeOffset = 4;
constexpr uint64_t kLargestRiffPayload = 0xFFFFFFFFu;
// A chunk id and the first four bytes after it: enough to tell a missing pad.
constexpr size_t kPadPeek = 5;
// More chunks than this in one file are refused: no real file comes near,
// and the chunk list stays small whatever a file claims.
constexpr size_t kMaxChunks = size_t(1) << 16;

bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(size_t(n));
        offset += uint64_t(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(size_t(n));
        offset += uint64_t(n);
    }
    return true;
}

bool WriteRiffSize(int fd, uint64_t size)
{
    uint8_t field[4];
    StoreLittle32(field, uint32_t(size));
    return WriteAt(fd, kRiffSizeOffset, field);
}

bool Truncate(int fd, uint64_t length) { return ::ftruncate(fd, off_t(length)) == 0; }

uint64_t Padded(uint64_t size) { return size + size % 2; }

// One chunk of the "RIFF" payload as the walk found it.
struct ChunkEntry {
    uint32_t id = 0;
    uint32_t listType = 0;  // the type of a "LIST" chunk
    uint64_t offset = 0;    // of its head
    uint32_t size = 0;      // payload bytes (for a cut "data" chunk, those the file holds)
    uint64_t end = 0;       // where the next chunk starts

    uint64_t PayloadOffset() const { return offset + kChunkHeadSize; }
    bool IsTag() const
    {
        return id == kChunkDisp || id == kChunkCue ||
               (id == kChunkList && (listType == kListInfo || listType == kListAdtl));
    }
};

struct RiffLayout {
    uint64_t fileLength = 0;
    uint32_t riffSize = 0;  // as the file declares it
    uint64_t walkEnd = 0;   // where the walk stopped: the end of the last whole chunk
    std::vector<ChunkEntry> chunks;
    bool dataCut = false;  // the "data" chunk claims more bytes than the file holds
};

// Walks the chunks of the "RIFF"/"WAVE" chunk at the file's start, up to
// its declared end or the file's, whichever comes first. A "data" chunk
// that reaches past the file (a recording cut short) is taken with the
// bytes there; any other chunk that does not fit ends the walk. False when
// the file is no RIFF WAVE file, holds too many chunks, or a read fails.
bool ReadLayout(int fd, RiffLayout& layout)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < off_t(kRiffHeadSize)) return false;
    layout.fileLength = uint64_t(status.st_size);
    uint8_t head[kRiffHeadSize];
    if (!ReadAt(fd, 0, head)) return false;
    if (Le32At(head, 0) != kChunkRiff || Le32At(head, 8) != kFormWave) return false;
    layout.riffSize = *Le32At(head, 4);
    if (layout.riffSize < 4) return false;
    const uint64_t bound = std::min<uint64_t>(kChunkHeadSize + layout.riffSize, layout.fileLength);

    uint64_t offset = kRiffHeadSize;
    bool seenData = false;
    while (offset + kChunkHeadSize <= bound) {
        if (layout.chunks.size() == kMaxChunks) return false;
        uint8_t bytes[kChunkHeadSize + 4] = {};
        const size_t headBytes = size_t(std::min<uint64_t>(sizeof bytes, bound - offset));
        if (!ReadAt(fd, offset, std::span(bytes, headBytes))) return false;
        ChunkEntry chunk;
        chunk.id = *Le32At(bytes, 0);
        chunk.size = *Le32At(bytes, 4);
        chunk.offset = offset;
        const uint64_t payloadEnd = chunk.PayloadOffset() + chunk.size;
        if (chunk.id == kChunkList && chunk.size >= 4 && headBytes == sizeof bytes) chunk.listType = *Le32At(bytes, 8);
        if (payloadEnd > bound) {
            if (chunk.id != kChunkData || seenData || bound != layout.fileLength) break;
            chunk.size = uint32_t(bound - chunk.PayloadOffset());
            chunk.end = bound;
            layout.dataCut = true;
            layout.chunks.push_back(chunk);
            offset = bound;
            break;
        }
        size_t pad = 0;
        if (chunk.size % 2 != 0 && payloadEnd < bound) {
            uint8_t after[kPadPeek] = {};
            const size_t peek = size_t(std::min<uint64_t>(kPadPeek, bound - payloadEnd));
            if (!ReadAt(fd, payloadEnd, std::span(after, peek))) return false;
            pad = PadAfter(chunk.size, std::span(after, peek));
        }
        chunk.end = std::min(payloadEnd + pad, bound);
        seenData = seenData || chunk.id == kChunkData;
        layout.chunks.push_back(chunk);
        offset = chunk.end;
    }
    layout.walkEnd = offset;
    return true;
}

bool ReadPayload(int fd, const ChunkEntry& chunk, std::vector<uint8_t>& payload)
{
    payload.assign(chunk.size, 0);
    return ReadAt(fd, chunk.PayloadOffset(), payload);
}

// Stores one tag chunk's contents; "adtl" items wait until every cue point
// is in. False when memory runs out.
bool StoreTagChunk(const ChunkEntry& chunk, std::span<const uint8_t> payload, TagRecord& tags, MarkerList& markers,
                   std::vector<AdtlItem>& pending)
{
    if (chunk.id == kChunkDisp) {
        const std::optional<std::u16string> title = ParseDispChunk(payload);
        return !title || SUCCEEDED(tags.Title.Assign(*title));
    }
    if (chunk.id == kChunkCue) {
        ImportCuePoints(ParseCueChunk(payload), markers);
        return true;
    }
    if (chunk.listType == kListInfo) return ParseInfoList(payload.subspan(4), tags);
    std::vector<AdtlItem> items = ParseAdtlList(payload.subspan(4));
    pending.insert(pending.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
}

// ---------------------------------------------------------------- writing

std::optional<size_t> FindData(const RiffLayout& layout)
{
    for (size_t i = 0; i < layout.chunks.size(); ++i)
        if (layout.chunks[i].id == kChunkData) return i;
    return std::nullopt;
}

// An in-place change of the bytes from `start` on, and how far it got, so
// that a failure can be put back.
struct TailChange {
    uint64_t start = 0;              // where the new bytes begin
    std::span<const uint8_t> bytes;  // the new bytes
    std::vector<uint8_t> original;   // what stood at start .. min(new end, old length)
    bool grown = false;              // bytes were written past the old end
    bool resized = false;            // the "RIFF" size was written
    bool overwritten = false;        // bytes inside the old length were written
    bool cut = false;                // the surplus was cut: the new contents are complete
};

// Undoes a failed in-place change as far as the platform lets it, keeping
// the file valid on the way: the "RIFF" chunk ends before the changed
// bytes while they are put back.
void PutBack(int fd, const RiffLayout& layout, const TailChange& change)
{
    if (change.cut) return;
    if (change.overwritten) {
        if (!WriteRiffSize(fd, change.start - kChunkHeadSize) || !SyncFile(fd)) return;
        if (!WriteAt(fd, change.start, change.original) || !SyncFile(fd)) return;
    }
    if (change.grown && (!Truncate(fd, layout.fileLength) || !SyncFile(fd))) return;
    if (change.resized || change.overwritten) {
        if (WriteRiffSize(fd, layout.riffSize)) SyncFile(fd);
    }
}

// Carries out the steps, each synced before the next, noting how far it
// got. Once the surplus is cut the old bytes past the new end are gone, so
// a failing sync after that leaves the new contents (complete and valid).
bool ApplyTailChange(int fd, const RiffLayout& layout, TailChange& change)
{
    for (const TailStep& step : PlanTailRewrite(change.start, change.bytes, layout.fileLength, layout.riffSize)) {
        bool done = false;
        switch (step.kind) {
        case TailStep::Kind::Write:
            (step.at >= layout.fileLength ? change.grown : change.overwritten) = true;
            done = WriteAt(fd, step.at, step.bytes);
            break;
        case TailStep::Kind::SetRiffSize:
            change.resized = true;
            done = WriteRiffSize(fd, step.at);
            break;
        case TailStep::Kind::Cut:
            done = Truncate(fd, step.at);
            change.cut = done;
            break;
        }
        if (!done || !SyncFile(fd)) return false;
    }
    return true;
}

bool ReplaceTail(int fd, const RiffLayout& layout, TailChange& change)
{
    const uint64_t newEnd = change.start + change.bytes.size();
    change.original.assign(size_t(std::min(newEnd, layout.fileLength) - change.start), 0);
    if (!ReadAt(fd, change.start, change.original)) return false;
    // Nothing to change: no write, no sync.
    if (newEnd == layout.fileLength && kChunkHeadSize + uint64_t(layout.riffSize) == newEnd &&
        std::equal(change.original.begin(), change.original.end(), change.bytes.begin()))
        return true;
    if (ApplyTailChange(fd, layout, change)) return true;
    PutBack(fd, layout, change);
    return false;
}

// Every old tag chunk follows "data": the chunks up to the first of them
// stay where they are; from there on come the other chunks that followed
// (moved up), then the new tag chunks.
bool RewriteTail(int fd, const RiffLayout& layout, size_t data, std::span<const uint8_t> tagChunks)
{
    const auto& chunks = layout.chunks;
    size_t first = data + 1;
    while (first < chunks.size() && !chunks[first].IsTag())
        ++first;
    const uint64_t start = first < chunks.size() ? chunks[first].offset : layout.walkEnd;

    ByteWriter tail;
    // The chunk before, when its odd payload had no pad byte, gets it now.
    const ChunkEntry& before = chunks[first - 1];
    if (before.size % 2 != 0 && before.PayloadOffset() + before.size == start) tail.Put8(0);
    for (size_t i = first; i < chunks.size(); ++i) {
        if (chunks[i].IsTag()) continue;
        std::vector<uint8_t> bytes(kChunkHeadSize + size_t(chunks[i].size));
        if (!ReadAt(fd, chunks[i].offset, bytes)) return false;
        tail.PutBytes(bytes);
        if (chunks[i].size % 2 != 0) tail.Put8(0);
    }
    tail.PutBytes(tagChunks);
    if (start + tail.Size() - kChunkHeadSize > kLargestRiffPayload) return false;
    TailChange change;
    change.start = start;
    change.bytes = tail.Bytes();
    return ReplaceTail(fd, layout, change);
}

// A new file in place of the old: its chunks but the tag chunks, byte for
// byte (the audio copied by the kernel), a cut "data" chunk with the size
// of the bytes it has, then the new tag chunks.
bool RewriteWhole(const std::string& path, int fd, const RiffLayout& layout, std::span<const uint8_t> tagChunks)
{
    uint64_t length = kRiffHeadSize + tagChunks.size();
    for (const ChunkEntry& chunk : layout.chunks)
        if (!chunk.IsTag()) length += kChunkHeadSize + Padded(chunk.size);
    if (length - kChunkHeadSize > kLargestRiffPayload) return false;

    std::unique_ptr<SafeReplacement> save = SafeReplacement::Begin(path);
    if (!save) return false;
    ByteWriter head;
    head.PutFourCc(kChunkRiff);
    head.Put32(uint32_t(length - kChunkHeadSize));
    head.PutFourCc(kFormWave);
    if (!save->Write(head.Bytes())) return false;
    static constexpr uint8_t kPad[1] = {0};
    for (const ChunkEntry& chunk : layout.chunks) {
        if (chunk.IsTag()) continue;
        bool copied = false;
        if (chunk.id == kChunkData) {
            ByteWriter dataHead;
            dataHead.PutFourCc(kChunkData);
            dataHead.Put32(chunk.size);
            copied = save->Write(dataHead.Bytes()) && save->CopyFrom(fd, int64_t(chunk.PayloadOffset()), chunk.size);
        } else {
            copied = save->CopyFrom(fd, int64_t(chunk.offset), int64_t(kChunkHeadSize + chunk.size));
        }
        if (!copied || (chunk.size % 2 != 0 && !save->Write(kPad))) return false;
    }
    return save->Write(tagChunks) && save->Size() == int64_t(length) && save->Commit();
}

}  // namespace

std::vector<TailStep> PlanTailRewrite(uint64_t start, std::span<const uint8_t> bytes, uint64_t length,
                                      uint32_t riffSize)
{
    const uint64_t newEnd = start + bytes.size();
    const uint64_t overlapEnd = std::min(newEnd, length);
    const uint64_t declaredEnd = kChunkHeadSize + uint64_t(riffSize);
    std::vector<TailStep> steps;
    const TailStep shorten{TailStep::Kind::SetRiffSize, start - kChunkHeadSize, {}};
    // The "RIFF" chunk must not take in bytes while they are written. When
    // it claims more than the file holds, even appended bytes would land in
    // it, so it is shortened before them.
    const bool mustShorten = declaredEnd > start;
    const bool shortenFirst = mustShorten && declaredEnd > length;
    if (shortenFirst) steps.push_back(shorten);
    if (newEnd > length) steps.push_back({TailStep::Kind::Write, length, bytes.subspan(size_t(length - start))});
    if (mustShorten && !shortenFirst) steps.push_back(shorten);
    if (overlapEnd > start) steps.push_back({TailStep::Kind::Write, start, bytes.first(size_t(overlapEnd - start))});
    steps.push_back({TailStep::Kind::SetRiffSize, newEnd - kChunkHeadSize, {}});
    if (newEnd < length) steps.push_back({TailStep::Kind::Cut, newEnd, {}});
    return steps;
}

bool ReadRiffTags(const std::string& path, TagRecord& tags, MarkerList& markers)
{
    std::vector<AdtlItem> pending;
    bool ok = false;
    try {
        Descriptor file(path, O_RDONLY);
        RiffLayout layout;
        ok = file.IsOpen() && ReadLayout(file.Get(), layout);
        std::vector<uint8_t> payload;
        for (size_t i = 0; ok && i < layout.chunks.size(); ++i) {
            const ChunkEntry& chunk = layout.chunks[i];
            if (!chunk.IsTag()) continue;
            ok = ReadPayload(file.Get(), chunk, payload) && StoreTagChunk(chunk, payload, tags, markers, pending);
        }
        ok = file.Close() && ok;
        for (const AdtlItem& item : pending)
            ApplyAdtlItem(item, markers);
        markers.Sort();
    } catch (const std::bad_alloc&) {
        ok = false;
        try {
            markers.Sort();
        } catch (const std::bad_alloc&) {
        }
    }
    return ok;
}

bool WriteRiffTags(const std::string& path, const TagRecord& tags, MarkerList& markers)
{
    try {
        Descriptor file(path, O_RDWR);
        RiffLayout layout;
        if (!file.IsOpen() || !ReadLayout(file.Get(), layout)) return false;
        const std::optional<size_t> data = FindData(layout);
        if (!data) return false;
        const std::optional<std::vector<uint8_t>> tagChunks = BuildRiffTagChunks(tags, markers);
        if (!tagChunks) return false;
        markers.Select(markers.Count());

        bool tagBeforeData = false;
        for (size_t i = 0; i < *data; ++i)
            tagBeforeData = tagBeforeData || layout.chunks[i].IsTag();
        const bool written = tagBeforeData || layout.dataCut ? RewriteWhole(path, file.Get(), layout, *tagChunks)
                                                             : RewriteTail(file.Get(), layout, *data, *tagChunks);
        return file.Close() && written;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vek
