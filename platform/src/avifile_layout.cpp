// The walk over an AVI file's chunks: only chunk headers, the header list
// and index chunks are read, through the source; their payloads go to the
// parsers of avifile_parse.cpp.
#include "avifile_internal.h"

#include "containers/byte_reader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace vekcom::avi {

namespace {

using vek::FourCc;

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kFormAvi = FourCc("AVI ");
constexpr uint32_t kFormAvix = FourCc("AVIX");
constexpr uint32_t kHeaderList = FourCc("hdrl");
constexpr uint32_t kMovieList = FourCc("movi");
constexpr uint32_t kRecordList = FourCc("rec ");
constexpr uint32_t kOldIndex = FourCc("idx1");
constexpr int64_t kChunkHeader = 8;
constexpr int64_t kFormHeader = 12;
// Bytes read at once while walking chunk headers and "idx1".
constexpr size_t kWindow = 64 * 1024;

// A chunk met in a walk: its id, where its payload starts and how much of
// it lies inside the file.
struct ChunkAt {
    uint32_t id = 0;
    int64_t data = 0;
    int64_t size = 0;
    uint32_t type = 0;  // the list type of "RIFF" and "LIST"; 0 when too short for one
    int64_t Next() const { return data + size + (size & 1); }
};

// Where chunks are read from: the source, with a window over recent bytes
// so that a walk over many small chunks reads in large pieces.
class Reader {
public:
    explicit Reader(Source& source) : source_(source), size_(source.Size()) {}

    int64_t Size() const { return size_; }

    // Exactly out.size() bytes at offset (which must lie inside the file).
    bool Read(int64_t offset, std::span<uint8_t> out)
    {
        if (offset < 0 || offset > size_ || int64_t(out.size()) > size_ - offset) return false;
        if (out.size() > kWindow) {
            failed_ = source_.ReadAt(offset, out) != out.size();
            return !failed_;
        }
        if (offset < windowStart_ || offset + int64_t(out.size()) > windowStart_ + int64_t(windowLength_)) {
            windowStart_ = offset;
            const size_t want = size_t(std::min<int64_t>(kWindow, size_ - offset));
            windowLength_ = source_.ReadAt(offset, std::span<uint8_t>(window_.data(), want));
            if (windowLength_ < out.size()) {
                failed_ = true;
                return false;
            }
        }
        std::copy_n(window_.begin() + (offset - windowStart_), out.size(), out.begin());
        return true;
    }

    // The chunk whose header is at `at` inside a parent ending at `end`,
    // its size held to the file. False when no header fits before the
    // parent's end, or the header cannot be read; *tooLarge when the chunk
    // still claims more than its parent holds.
    bool ChunkAtOffset(int64_t at, int64_t end, ChunkAt& chunk, bool& tooLarge)
    {
        tooLarge = false;
        std::array<uint8_t, kFormHeader> header{};
        if (at < 0 || end - at < kChunkHeader || !Read(at, std::span(header).first(kChunkHeader))) return false;
        chunk.id = *vek::Le32At(header, 0);
        chunk.data = at + kChunkHeader;
        chunk.size = std::min<int64_t>(*vek::Le32At(header, 4), size_ - chunk.data);
        chunk.type = 0;
        if (chunk.data + chunk.size > end) {
            tooLarge = true;
            return true;
        }
        if ((chunk.id == kRiff || chunk.id == kList) && chunk.size >= 4 && Read(chunk.data, std::span(header).first(4)))
            chunk.type = *vek::Le32At(header, 0);
        return true;
    }

    bool Failed() const { return failed_; }

private:
    Source& source_;
    int64_t size_;
    std::array<uint8_t, kWindow> window_{};
    int64_t windowStart_ = 0;
    size_t windowLength_ = 0;
    bool failed_ = false;
};

// A list's payload after its type.
struct Span {
    int64_t begin = 0;
    int64_t end = 0;
};

Span ListBody(const ChunkAt& list) { return {list.data + 4, list.data + list.size}; }

// What the walk of the file found.
struct FileParts {
    std::optional<ChunkAt> headerList;
    std::optional<Span> firstMovie;
    std::optional<ChunkAt> oldIndex;
    std::vector<Span> movies;  // every "movi" list: the first one and one per "AVIX" part
};

enum class Walk { Done, Refused, Failed };

// The chunks of a form's payload: the first "hdrl", "movi" and "idx1" of the
// "AVI " form, the first "movi" of an "AVIX" part.
Walk WalkForm(Reader& reader, Span body, bool first, FileParts& parts)
{
    bool movieSeen = false;
    for (int64_t at = body.begin; body.end - at >= kChunkHeader;) {
        ChunkAt chunk;
        bool tooLarge = false;
        if (!reader.ChunkAtOffset(at, body.end, chunk, tooLarge)) return reader.Failed() ? Walk::Failed : Walk::Done;
        if (tooLarge) return Walk::Refused;
        if (chunk.id == kList && chunk.type == kMovieList && !movieSeen) {
            movieSeen = true;
            parts.movies.push_back(ListBody(chunk));
            if (first) parts.firstMovie = ListBody(chunk);
        } else if (first && chunk.id == kList && chunk.type == kHeaderList && !parts.headerList) {
            parts.headerList = chunk;
        } else if (first && chunk.id == kOldIndex && !parts.oldIndex) {
            parts.oldIndex = chunk;
        }
        at = chunk.Next();
    }
    return Walk::Done;
}

Walk WalkFile(Reader& reader, FileParts& parts)
{
    ChunkAt riff;
    bool tooLarge = false;
    if (!reader.ChunkAtOffset(0, reader.Size(), riff, tooLarge)) return reader.Failed() ? Walk::Failed : Walk::Refused;
    if (riff.id != kRiff || riff.type != kFormAvi) return Walk::Refused;
    Walk walk = WalkForm(reader, ListBody(riff), true, parts);
    if (walk != Walk::Done) return walk;
    // OpenDML parts follow the first form at the top level of the file.
    for (int64_t at = riff.Next(); reader.Size() - at >= kFormHeader;) {
        ChunkAt part;
        if (!reader.ChunkAtOffset(at, reader.Size(), part, tooLarge) || part.id != kRiff || part.type != kFormAvix)
            break;
        if ((walk = WalkForm(reader, ListBody(part), false, parts)) != Walk::Done) return walk;
        at = part.Next();
    }
    return reader.Failed() ? Walk::Failed : Walk::Done;
}

// Chunks cut to the file (a chunk starting past it is dropped), counted
// against what the file can hold: an indexed chunk takes its 8-byte header
// and an index entry of 8 bytes or more, so a file of n bytes holds at most
// n / 16 of them, and their records never take more memory than the file.
class ChunkBudget {
public:
    explicit ChunkBudget(int64_t fileSize) : fileSize_(fileSize), left_(fileSize / 16 + 1) {}
    // False when the file cannot hold so many chunks.
    bool Add(Chunk chunk, std::vector<Chunk>& chunks)
    {
        if (chunk.offset < 0 || chunk.offset >= fileSize_) return true;
        if (left_-- <= 0) return false;
        chunk.size = uint32_t(std::min<int64_t>(chunk.size, fileSize_ - chunk.offset));
        chunks.push_back(chunk);
        return true;
    }

private:
    int64_t fileSize_;
    int64_t left_;
};

bool AddAll(const std::vector<Chunk>& found, ChunkBudget& budget, std::vector<Chunk>& chunks)
{
    for (const Chunk& chunk : found)
        if (!budget.Add(chunk, chunks)) return false;
    return true;
}

// The chunks of the "ix##" chunk whose header is at `at`, read a window of
// whole entries at a time. An offset that names no chunk index of this
// file adds nothing; false when the budget is exceeded or a read fails.
bool ReadChunkIndexAt(Reader& reader, int64_t at, ChunkBudget& budget, std::vector<Chunk>& chunks)
{
    ChunkAt chunk;
    bool tooLarge = false;
    std::array<uint8_t, kIndexHeaderSize> head{};
    if (!reader.ChunkAtOffset(at, reader.Size(), chunk, tooLarge) || chunk.size < int64_t(head.size()) ||
        !reader.Read(chunk.data, head))
        return !reader.Failed();
    const std::optional<IndexHeader> header = ParseIndexHeader(head);
    if (!header || !IsChunkIndex(*header)) return true;
    const int64_t stride = int64_t(header->longsPerEntry) * 4;
    const int64_t bytes =
        std::min<int64_t>(int64_t(header->entriesInUse), (chunk.size - int64_t(head.size())) / stride) * stride;
    const int64_t piece = std::max<int64_t>(1, int64_t(kWindow) / stride) * stride;
    std::vector<uint8_t> entries;
    for (int64_t done = 0; done < bytes; done += piece) {
        entries.resize(size_t(std::min(piece, bytes - done)));
        if (!reader.Read(chunk.data + int64_t(head.size()) + done, entries)) return false;
        if (!AddAll(ParseChunkIndexEntries(*header, entries), budget, chunks)) return false;
    }
    return true;
}

// The chunks an OpenDML "indx" names, directly or through its "ix##" chunks.
// False when the budget is exceeded or a read fails.
bool ReadOpenDmlIndex(Reader& reader, const std::vector<uint8_t>& index, ChunkBudget& budget,
                      std::vector<Chunk>& chunks)
{
    if (std::optional<std::vector<Chunk>> direct = ParseChunkIndex(index)) return AddAll(*direct, budget, chunks);
    const std::optional<std::vector<SuperIndexEntry>> entries = ParseSuperIndex(index);
    if (!entries) return true;
    for (const SuperIndexEntry& entry : *entries) {
        if (entry.offset >= uint64_t(reader.Size())) continue;
        if (!ReadChunkIndexAt(reader, int64_t(entry.offset), budget, chunks)) return false;
    }
    return true;
}

// Whether the chunk header at `at` carries `id`: how "idx1" offsets are
// told apart (from the "movi" list type, or from the file's start).
bool HeaderCarries(Reader& reader, int64_t at, uint32_t id)
{
    std::array<uint8_t, 4> bytes{};
    return at >= 0 && reader.Read(at, bytes) && *vek::Le32At(bytes, 0) == id;
}

int64_t OldIndexBase(Reader& reader, const OldIndexEntry& first, int64_t movieType)
{
    if (HeaderCarries(reader, movieType + first.offset, first.id)) return movieType;
    if (HeaderCarries(reader, first.offset, first.id)) return 0;
    return movieType;
}

// "idx1" entries of the streams that `wanted` marks; entries outside the
// first "movi" list are dropped, and chunks cut to its end.
bool ReadOldIndex(Reader& reader, const ChunkAt& oldIndex, Span movie, const std::vector<bool>& wanted,
                  ChunkBudget& budget, std::vector<StreamLayout>& streams)
{
    const int64_t movieType = movie.begin - 4;
    std::optional<int64_t> base;
    std::vector<uint8_t> piece;
    const int64_t whole = oldIndex.size / int64_t(kOldIndexEntrySize) * int64_t(kOldIndexEntrySize);
    for (int64_t done = 0; done < whole;) {
        const int64_t count =
            std::min<int64_t>(whole - done, int64_t(kWindow / kOldIndexEntrySize * kOldIndexEntrySize));
        piece.resize(size_t(count));
        if (!reader.Read(oldIndex.data + done, piece)) return false;
        done += count;
        for (const OldIndexEntry& entry : ParseOldIndexEntries(piece)) {
            if (entry.flags & 0x1) continue;  // AVIIF_LIST: a "rec " list, not a chunk
            const std::optional<uint32_t> stream = StreamOfChunkId(entry.id);
            if (!stream || *stream >= streams.size()) continue;
            if (!base) base = OldIndexBase(reader, entry, movieType);
            if (!wanted[*stream]) continue;
            const int64_t data = *base + int64_t(entry.offset) + kChunkHeader;
            if (data < movie.begin || data >= movie.end) continue;
            const Chunk chunk{data, uint32_t(std::min<int64_t>(entry.size, movie.end - data)),
                              (entry.flags & 0x10) != 0};
            if (!budget.Add(chunk, streams[*stream].chunks)) return false;
        }
    }
    return true;
}

// The stream chunks of the "movi" lists, in file order, for a file without
// an index: "rec " lists are looked into, other lists and "ix##", "JUNK"
// and unknown chunks skipped. A list's walk stops at a chunk that claims
// more than the list holds.
bool WalkMovies(Reader& reader, const std::vector<Span>& movies, const std::vector<bool>& wanted, ChunkBudget& budget,
                std::vector<StreamLayout>& streams)
{
    for (const Span& movie : movies) {
        for (int64_t at = movie.begin; movie.end - at >= kChunkHeader;) {
            ChunkAt chunk;
            bool tooLarge = false;
            if (!reader.ChunkAtOffset(at, movie.end, chunk, tooLarge)) {
                if (reader.Failed()) return false;
                break;
            }
            if (tooLarge) break;
            if (chunk.id == kList && chunk.type == kRecordList) {
                at = chunk.data + 4;
                continue;
            }
            const std::optional<uint32_t> stream = StreamOfChunkId(chunk.id);
            if (stream && *stream < streams.size() && wanted[*stream]) {
                if (!budget.Add(Chunk{chunk.data, uint32_t(chunk.size), true}, streams[*stream].chunks)) return false;
            }
            at = chunk.Next();
        }
    }
    return true;
}

LayoutResult ReadStreams(Reader& reader, const FileParts& parts, std::vector<StreamLayout>& streams)
{
    ChunkBudget budget(reader.Size());
    std::vector<bool> unindexed(streams.size(), false);
    for (size_t i = 0; i < streams.size(); ++i) {
        StreamLayout& stream = streams[i];
        if (!stream.list.index.empty() && ParseIndexHeader(stream.list.index)) {
            if (!ReadOpenDmlIndex(reader, stream.list.index, budget, stream.chunks))
                return reader.Failed() ? LayoutResult::ReadFailed : LayoutResult::NotAvi;
            if (!stream.chunks.empty()) continue;
        }
        unindexed[i] = true;
    }
    if (std::find(unindexed.begin(), unindexed.end(), true) == unindexed.end()) return LayoutResult::Read;
    bool read = true;
    if (parts.oldIndex) {
        if (parts.firstMovie)
            read = ReadOldIndex(reader, *parts.oldIndex, *parts.firstMovie, unindexed, budget, streams);
    } else {
        read = WalkMovies(reader, parts.movies, unindexed, budget, streams);
    }
    if (!read) return reader.Failed() ? LayoutResult::ReadFailed : LayoutResult::NotAvi;
    return LayoutResult::Read;
}

}  // namespace

LayoutResult ReadLayout(Source& source, std::vector<StreamLayout>& streams)
{
    streams.clear();
    try {
        auto reader = std::make_unique<Reader>(source);
        FileParts parts;
        switch (WalkFile(*reader, parts)) {
        case Walk::Refused: return LayoutResult::NotAvi;
        case Walk::Failed: return LayoutResult::ReadFailed;
        case Walk::Done: break;
        }
        if (!parts.headerList) return LayoutResult::NotAvi;
        const Span header = ListBody(*parts.headerList);
        if (header.end - header.begin > kMaxHeaderList) return LayoutResult::NotAvi;
        std::vector<uint8_t> payload(size_t(header.end - header.begin));
        if (!reader->Read(header.begin, payload)) return LayoutResult::ReadFailed;
        std::optional<std::vector<StreamList>> lists = ParseHeaderList(payload);
        if (!lists) return LayoutResult::NotAvi;
        for (StreamList& list : *lists)
            streams.push_back(StreamLayout{std::move(list), {}});
        const LayoutResult result = ReadStreams(*reader, parts, streams);
        if (result != LayoutResult::Read) streams.clear();
        return result;
    } catch (const std::bad_alloc&) {
        streams.clear();
        return LayoutResult::OutOfMemory;
    }
}

}  // namespace vekcom::avi
