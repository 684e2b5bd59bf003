// Multimedia file I/O: RIFF round trips, hostile chunk layouts, share modes
// against file handles, and the buffer's read/write/seek consistency.
#include "vekcom/fileapi.h"
#include "vekcom/mmsystem.h"

#include "support/byte_image.h"
#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ByteVector = std::vector<uint8_t>;

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');
constexpr FOURCC kName = mmioFOURCC('I', 'N', 'A', 'M');
constexpr FOURCC kComment = mmioFOURCC('I', 'C', 'M', 'T');

// Little-endian file images built by hand, independent of the code under test.
using Image = vektest::ByteImage;
using vektest::ReadLe32;

class MmioTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return dir_.Path(name); }

    std::string WriteImage(const std::string& name, const ByteVector& bytes) const
    {
        std::string path = PathOf(name);
        vektest::WriteFileBytes(path, bytes);
        return path;
    }

    static ByteVector ReadImage(const std::string& path) { return vektest::ReadFileBytes(path); }

    static HMMIO Open(const std::string& path, DWORD flags, MMIOINFO* info = nullptr)
    {
        std::string name = path;
        return mmioOpenA(name.data(), info, flags);
    }

    vektest::ScratchDir dir_{"vekmmio"};
};

LONG Tell(HMMIO h) { return mmioSeek(h, 0, SEEK_CUR); }

// ---------------------------------------------------------------- round trip

void WriteChunk(HMMIO h, FOURCC id, const std::string& payload)
{
    MMCKINFO ck{};
    ck.ckid = id;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioCreateChunk(h, &ck, 0));
    ASSERT_EQ(LONG(payload.size()), mmioWrite(h, payload.data(), LONG(payload.size())));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &ck, 0));
    EXPECT_EQ(payload.size(), ck.cksize);
}

std::string ReadPayload(HMMIO h, const MMCKINFO& ck)
{
    std::string payload(ck.cksize, '\0');
    EXPECT_EQ(LONG(ck.cksize), mmioRead(h, payload.data(), LONG(payload.size())));
    return payload;
}

TEST_F(MmioTest, WaveLikeFileRoundTripsWithPadBytesAndSearches)
{
    const std::string format(16, '\x01');
    const std::string title = "Song";                          // 4 bytes
    const std::string comment = "odd!x";                       // 5 bytes: padded
    const std::string audio = "\x10\x20\x30\x40\x50\x60\x70";  // 7 bytes: padded
    const std::string path = PathOf("round.wav");
    {
        HMMIO h = Open(path, MMIO_CREATE | MMIO_WRITE);
        ASSERT_NE(nullptr, h);
        MMCKINFO riff{};
        riff.fccType = kWave;
        ASSERT_EQ(MMSYSERR_NOERROR, mmioCreateChunk(h, &riff, MMIO_CREATERIFF));
        EXPECT_EQ(FOURCC_RIFF, riff.ckid);
        EXPECT_EQ(8u, riff.dwDataOffset);
        EXPECT_EQ(DWORD(MMIO_DIRTY), riff.dwFlags);
        WriteChunk(h, kFmt, format);
        MMCKINFO list{};
        list.fccType = kInfo;
        ASSERT_EQ(MMSYSERR_NOERROR, mmioCreateChunk(h, &list, MMIO_CREATELIST));
        WriteChunk(h, kName, title);
        WriteChunk(h, kComment, comment);
        ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &list, 0));
        WriteChunk(h, kData, audio);
        ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &riff, 0));
        EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    }

    // RIFF(12) fmt(8+16) LIST(12) INAM(8+4) ICMT(8+5+1) data(8+7+1)
    const ByteVector bytes = ReadImage(path);
    ASSERT_EQ(12u + 24 + 12 + 12 + 14 + 16, bytes.size());
    EXPECT_EQ(bytes.size() - 8, ReadLe32(bytes, 4));
    EXPECT_EQ(4u + 12 + 14, ReadLe32(bytes, 40));  // LIST size counts the inner pad byte
    EXPECT_EQ(5u, ReadLe32(bytes, 64));
    EXPECT_EQ(0, bytes[73]);  // pad after the comment
    EXPECT_EQ(7u, ReadLe32(bytes, 78));
    EXPECT_EQ(0, bytes.back());  // pad after the audio

    HMMIO h = Open(path, MMIO_READ);
    ASSERT_NE(nullptr, h);
    MMCKINFO riff{};
    riff.fccType = kWave;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF));
    EXPECT_EQ(8u, riff.dwDataOffset);
    EXPECT_EQ(12, Tell(h));  // after the form type

    MMCKINFO list{};
    list.fccType = kInfo;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &list, &riff, MMIO_FINDLIST));
    EXPECT_EQ(44u, list.dwDataOffset);
    MMCKINFO sub{};
    sub.ckid = kComment;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &sub, &list, MMIO_FINDCHUNK));
    EXPECT_EQ(comment, ReadPayload(h, sub));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &sub, 0));
    EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &sub, &list, 0));  // end of the list
    ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &list, 0));

    MMCKINFO chunk{};
    chunk.ckid = kData;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK));
    EXPECT_EQ(audio, ReadPayload(h, chunk));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &chunk, 0));
    EXPECT_EQ(LONG(bytes.size()), Tell(h));

    // A search starts at the current position: fmt lies behind it now.
    ASSERT_EQ(12, mmioSeek(h, 12, SEEK_SET));
    chunk.ckid = kFmt;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK));
    EXPECT_EQ(format, ReadPayload(h, chunk));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

TEST_F(MmioTest, AscendRewritesOnlyASizeThatDiffers)
{
    const std::string path = PathOf("sizes.bin");
    HMMIO h = Open(path, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    MMCKINFO ck{};
    ck.ckid = kData;
    ck.cksize = 0x12345678;  // a stale size must be corrected
    ASSERT_EQ(MMSYSERR_NOERROR, mmioCreateChunk(h, &ck, 0));
    ASSERT_EQ(3, mmioWrite(h, "abc", 3));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &ck, 0));
    EXPECT_EQ(3u, ck.cksize);
    EXPECT_EQ(0u, ck.dwFlags & MMIO_DIRTY);
    EXPECT_EQ(12, Tell(h));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    EXPECT_EQ((Image{}.TextChunk("data", "abc").bytes), ReadImage(path));
}

// A read/write handle sees the chunks it appends after it has walked the file.
TEST_F(MmioTest, ReadWriteHandleFindsChunksItAppended)
{
    const std::string path =
        WriteImage("grow.wav", Image{}.ChunkHeader("RIFF", 0xFFFFFFFF).Raw("WAVE").TextChunk("fmt ", "1234").bytes);
    HMMIO h = Open(path, MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    MMCKINFO riff{};
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &riff, nullptr, 0));
    MMCKINFO ck{};
    ck.ckid = kData;
    ASSERT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
    ASSERT_EQ(24, mmioSeek(h, 0, SEEK_END));
    WriteChunk(h, kData, "abc");
    ASSERT_EQ(12, mmioSeek(h, 12, SEEK_SET));
    riff.cksize = 0xFFFFFFF0;  // the declared size, not the one cut to the file at the first look
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
    EXPECT_EQ(32u, ck.dwDataOffset);
    EXPECT_EQ(3u, ck.cksize);
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// ---------------------------------------------------------------- hostile layouts

struct SeenChunk {
    std::string id;
    DWORD size;
    DWORD dataOffset;
    bool operator==(const SeenChunk&) const = default;
};

std::string NameOf(FOURCC code) { return std::string(reinterpret_cast<const char*>(&code), 4); }

void PrintTo(const SeenChunk& c, std::ostream* os) { *os << c.id << "/" << c.size << "@" << c.dataOffset; }

struct WalkResult {
    MMRESULT topResult = 0;
    DWORD topSize = 0;
    std::vector<SeenChunk> chunks;
    MMRESULT endResult = 0;
};

// Descends into the top chunk and walks its children with flags 0, reading
// each child's whole payload, as a reader of the format would.
WalkResult WalkTop(HMMIO h)
{
    WalkResult walk;
    MMCKINFO top{};
    walk.topResult = mmioDescend(h, &top, nullptr, 0);
    if (walk.topResult != MMSYSERR_NOERROR) return walk;
    walk.topSize = top.cksize;
    for (int guard = 0; guard < 100; ++guard) {
        const LONG before = Tell(h);
        MMCKINFO ck{};
        const MMRESULT r = mmioDescend(h, &ck, &top, 0);
        if (r != MMSYSERR_NOERROR) {
            EXPECT_EQ(before, Tell(h)) << "a failed search must leave the position";
            walk.endResult = r;
            return walk;
        }
        walk.chunks.push_back({NameOf(ck.ckid), ck.cksize, ck.dwDataOffset});
        const bool formRead = (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && ck.cksize >= 4;
        const LONG rest = LONG(ck.cksize) - (formRead ? 4 : 0);
        std::string payload(size_t(rest), '\0');
        EXPECT_EQ(rest, mmioRead(h, payload.data(), rest)) << "the reported size is held";
        EXPECT_EQ(MMSYSERR_NOERROR, mmioAscend(h, &ck, 0));
    }
    ADD_FAILURE() << "the walk did not end";
    return walk;
}

struct HostileCase {
    const char* name;
    ByteVector bytes;
    DWORD topSize;
    std::vector<SeenChunk> chunks;
    MMRESULT endResult;
};

std::vector<HostileCase> HostileCases()
{
    std::vector<HostileCase> cases;
    // The inner chunk claims 100 bytes of a RIFF that holds 8; the file goes
    // on well past both.
    cases.push_back(
        {"ChunkLargerThanParent",
         Image{}.ChunkHeader("RIFF", 12).Raw("WAVE").ChunkHeader("big ", 100).Raw(std::string(200, 'x')).bytes,
         12,
         {},
         MMIOERR_INVALIDFILE});
    // RIFF and data claim more than a truncated file holds: both are cut.
    cases.push_back({"ChunkPastEndOfTruncatedFile",
                     Image{}
                         .ChunkHeader("RIFF", 1000)
                         .Raw("WAVE")
                         .TextChunk("fmt ", "1234")
                         .ChunkHeader("data", 500)
                         .Raw("0123456789")
                         .bytes,
                     4 + 12 + 8 + 10,
                     {{"fmt ", 4, 20}, {"data", 10, 32}},
                     MMIOERR_CHUNKNOTFOUND});
    cases.push_back({"ZeroSizeChunksInARow",
                     Image{}
                         .ChunkHeader("RIFF", 4 + 8 * 3 + 10)
                         .Raw("WAVE")
                         .ChunkHeader("z1  ", 0)
                         .ChunkHeader("z2  ", 0)
                         .ChunkHeader("z3  ", 0)
                         .TextChunk("data", "ab")
                         .bytes,
                     4 + 34,
                     {{"z1  ", 0, 20}, {"z2  ", 0, 28}, {"z3  ", 0, 36}, {"data", 2, 44}},
                     MMIOERR_CHUNKNOTFOUND});
    cases.push_back({"OddSizesSkipTheirPadByte",
                     Image{}
                         .ChunkHeader("RIFF", 4 + 12 + 10 + 10)
                         .Raw("WAVE")
                         .TextChunk("odd3", "abc")
                         .TextChunk("odd1", "z")
                         .TextChunk("data", "ab")
                         .bytes,
                     36,
                     {{"odd3", 3, 20}, {"odd1", 1, 32}, {"data", 2, 42}},
                     MMIOERR_CHUNKNOTFOUND});
    // The last chunk of a file lacking its final pad byte is still whole.
    cases.push_back({"OddLastChunkWithoutPad",
                     Image{}.ChunkHeader("RIFF", 4 + 11).Raw("WAVE").ChunkHeader("data", 3).Raw("abc").bytes,
                     15,
                     {{"data", 3, 20}},
                     MMIOERR_CHUNKNOTFOUND});
    cases.push_back({"AllOnesSizes",
                     Image{}
                         .ChunkHeader("RIFF", 0xFFFFFFFF)
                         .Raw("WAVE")
                         .TextChunk("fmt ", "12")
                         .ChunkHeader("data", 0xFFFFFFFF)
                         .Raw("abcde")
                         .bytes,
                     4 + 10 + 8 + 5,
                     {{"fmt ", 2, 20}, {"data", 5, 30}},
                     MMIOERR_CHUNKNOTFOUND});
    // Fewer than 8 bytes after the last chunk: no chunk, no overrun.
    cases.push_back({"TruncatedHeaderAfterLastChunk",
                     Image{}.ChunkHeader("RIFF", 4 + 10 + 5).Raw("WAVE").TextChunk("data", "ab").Raw("LIST\x05").bytes,
                     19,
                     {{"data", 2, 20}},
                     MMIOERR_CHUNKNOTFOUND});
    cases.push_back({"TruncatedHeaderOnly", ByteVector{'R', 'I', 'F', 'F', 0x10, 0}, 0, {}, MMIOERR_CHUNKNOTFOUND});
    // A LIST too short for its form type: reported with type 0 and skipped
    // by its size, never read into the chunk after it.
    cases.push_back({"ListWithoutFormType",
                     Image{}
                         .ChunkHeader("RIFF", 4 + 8 + 10 + 10)
                         .Raw("WAVE")
                         .ChunkHeader("LIST", 0)
                         .TextChunk("LIST", "IN")
                         .TextChunk("data", "ab")
                         .bytes,
                     32,
                     {{"LIST", 0, 20}, {"LIST", 2, 28}, {"data", 2, 38}},
                     MMIOERR_CHUNKNOTFOUND});
    cases.push_back({"ListHeaderAtEndOfFile",
                     Image{}.ChunkHeader("RIFF", 4 + 12).Raw("WAVE").ChunkHeader("LIST", 4).bytes,
                     12,
                     {{"LIST", 0, 20}},
                     MMIOERR_CHUNKNOTFOUND});
    return cases;
}

TEST_F(MmioTest, HostileChunkLayoutsAreReadWithoutOverrun)
{
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        HMMIO h = Open(WriteImage(std::string(c.name) + ".wav", c.bytes), MMIO_READ);
        ASSERT_NE(nullptr, h);
        const WalkResult walk = WalkTop(h);
        if (c.bytes.size() < 8) {
            EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, walk.topResult);
        } else {
            EXPECT_EQ(MMSYSERR_NOERROR, walk.topResult);
            EXPECT_EQ(c.topSize, walk.topSize);
            EXPECT_EQ(c.chunks, walk.chunks);
            EXPECT_EQ(c.endResult, walk.endResult);
        }
        // A search skips what the walk stepped through, pad bytes included.
        if (!c.chunks.empty()) {
            const SeenChunk& last = c.chunks.back();
            MMCKINFO riff{};
            ASSERT_EQ(0, mmioSeek(h, 0, SEEK_SET));
            ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &riff, nullptr, 0));
            MMCKINFO ck{};
            ck.ckid = mmioStringToFOURCCA(last.id.c_str(), 0);
            if (last.id != "LIST") {
                ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
                EXPECT_EQ(last.dataOffset, ck.dwDataOffset);
            }
        }
        EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    }
}

TEST_F(MmioTest, SearchesEndAtTheParentAndSkipBrokenLists)
{
    // Zero-size chunks, then a LIST without form type, then a chunk outside
    // the RIFF that a search must not reach.
    Image image;
    image.ChunkHeader("RIFF", 4 + 8 * 50 + 8).Raw("WAVE");
    for (int i = 0; i < 50; ++i)
        image.ChunkHeader("zero", 0);
    image.ChunkHeader("LIST", 0).TextChunk("data", "outside");
    HMMIO h = Open(WriteImage("search.wav", image.bytes), MMIO_READ);
    ASSERT_NE(nullptr, h);
    MMCKINFO riff{};
    riff.fccType = kWave;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF));
    MMCKINFO ck{};
    ck.ckid = kData;
    EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
    ck.fccType = kInfo;
    EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &ck, &riff, MMIO_FINDLIST));
    ck.ckid = FOURCC_LIST;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
    EXPECT_EQ(0u, ck.fccType);
    EXPECT_EQ(LONG(ck.dwDataOffset), Tell(h));

    // A parent record claiming more than the file holds is cut to the file.
    MMCKINFO wide = riff;
    wide.cksize = 0xFFFFFFF0;
    ASSERT_EQ(12, mmioSeek(h, 12, SEEK_SET));
    ck.ckid = kData;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &ck, &wide, MMIO_FINDCHUNK));
    EXPECT_EQ(7u, ck.cksize);
    ASSERT_EQ(12, mmioSeek(h, 12, SEEK_SET));
    ck.ckid = kFmt;
    EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &ck, &wide, MMIO_FINDCHUNK));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// ---------------------------------------------------------------- share modes

struct ShareCase {
    const char* name;
    DWORD mmioFlags;
    DWORD otherAccess;
    DWORD otherShare;
    bool mmioFirst;
    bool bothOpen;
};

TEST_F(MmioTest, ShareModesMeetFileHandles)
{
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    const ShareCase cases[] = {
        {"DenyWriteLetsReadersIn", MMIO_READ | MMIO_DENYWRITE, R, SR | SW, true, true},
        {"DenyWriteKeepsWritersOut", MMIO_READ | MMIO_DENYWRITE, W, SR | SW, true, false},
        {"ExclusiveKeepsReadersOut", MMIO_READ | MMIO_EXCLUSIVE, R, SR | SW, true, false},
        {"DenyNoneLetsWritersIn", MMIO_READ | MMIO_DENYNONE, R | W, SR | SW, true, true},
        {"CompatLetsWritersIn", MMIO_READ | MMIO_COMPAT, R | W, SR | SW, true, true},
        {"DenyReadKeepsReadersOut", MMIO_READ | MMIO_DENYREAD, R, SR | SW, true, false},
        {"DenyReadLetsWritersIn", MMIO_READ | MMIO_DENYREAD, W, SR | SW, true, true},
        {"ReaderNextToAWriterThatSharesReading", MMIO_READ | MMIO_DENYNONE, W, SR, false, true},
        {"DenyWriteRefusedBesideAWriter", MMIO_READ | MMIO_DENYWRITE, W, SR, false, false},
        {"WriterRefusedWhereOnlyReadingIsShared", MMIO_READWRITE | MMIO_DENYNONE, R, SR, false, false},
        {"WriterBesideAReaderSharingAll", MMIO_READWRITE | MMIO_DENYNONE, R, SR | SW, false, true},
    };
    const std::string path = WriteImage("shared.bin", ByteVector(16, 7));
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        HMMIO h = nullptr;
        HANDLE other = INVALID_HANDLE_VALUE;
        MMIOINFO info{};
        info.wErrorRet = 0xBAD;
        auto openOther = [&] {
            other = CreateFileA(path.c_str(), c.otherAccess, c.otherShare, nullptr, OPEN_EXISTING, 0, nullptr);
        };
        if (c.mmioFirst) {
            h = Open(path, c.mmioFlags, &info);
            ASSERT_NE(nullptr, h);
            EXPECT_EQ(MMSYSERR_NOERROR, info.wErrorRet);
            openOther();
            EXPECT_EQ(c.bothOpen, other != INVALID_HANDLE_VALUE);
            if (!c.bothOpen) {
                EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
            }
        } else {
            openOther();
            ASSERT_NE(INVALID_HANDLE_VALUE, other);
            h = Open(path, c.mmioFlags, &info);
            EXPECT_EQ(c.bothOpen, h != nullptr);
            if (!c.bothOpen) {
                EXPECT_EQ(UINT(MMIOERR_CANNOTOPEN), info.wErrorRet);
                EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
            }
        }
        if (h) {
            EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
        }
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
    EXPECT_EQ(ByteVector(16, 7), ReadImage(path));
}

TEST_F(MmioTest, CreateRefusedBySharingLeavesTheFileIntact)
{
    const std::string path = WriteImage("keep.wav", ByteVector(40, 9));
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    MMIOINFO info{};
    EXPECT_EQ(nullptr, Open(path, MMIO_CREATE | MMIO_WRITE, &info));
    EXPECT_EQ(UINT(MMIOERR_CANNOTOPEN), info.wErrorRet);
    CloseHandle(other);
    EXPECT_EQ(ByteVector(40, 9), ReadImage(path));
}

// ---------------------------------------------------------------- buffering

// Random reads, writes and seeks through a handle against a model of the
// file; small buffers make every path cross buffer edges.
void CheckAgainstModel(HMMIO h, uint32_t seed, std::vector<char>& model)
{
    std::mt19937 random(seed);
    std::vector<char> scratch;
    LONG position = 0;
    for (int step = 0; step < 400; ++step) {
        const int op = int(random() % 3);
        const LONG size = (random() % 4 == 0) ? LONG(random() % 3000) : LONG(random() % 40);
        if (op == 0) {
            scratch.resize(size_t(size));
            for (char& c : scratch)
                c = char(random());
            ASSERT_EQ(size, mmioWrite(h, scratch.data(), size));
            if (model.size() < size_t(position + size)) model.resize(size_t(position + size), 0);
            std::copy(scratch.begin(), scratch.end(), model.begin() + position);
            position += size;
        } else if (op == 1) {
            scratch.assign(size_t(size), 0);
            const LONG expected = std::max<LONG>(0, std::min<LONG>(size, LONG(model.size()) - position));
            ASSERT_EQ(expected, mmioRead(h, scratch.data(), size)) << "step " << step;
            ASSERT_TRUE(std::equal(scratch.begin(), scratch.begin() + expected, model.begin() + position))
                << "step " << step;
            position += expected;
        } else {
            const int origin = int(random() % 3);
            const LONG base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? position : LONG(model.size());
            const LONG target = LONG(random() % (model.size() + 20));
            ASSERT_EQ(target, mmioSeek(h, target - base, origin)) << "step " << step;
            position = target;
        }
        ASSERT_EQ(position, Tell(h));
    }
}

TEST_F(MmioTest, BufferedReadWriteSeekMatchAModel)
{
    // Default buffer, allocated small buffers, and a buffer the caller lends.
    std::vector<char> lent(24);
    const struct {
        LONG size;
        char* buffer;
    } buffers[] = {{0, nullptr}, {16, nullptr}, {100, nullptr}, {24, lent.data()}};
    for (uint32_t i = 0; i < std::size(buffers); ++i) {
        SCOPED_TRACE(i);
        const std::string path = PathOf("model" + std::to_string(i) + ".bin");
        MMIOINFO info{};
        info.cchBuffer = buffers[i].size;
        info.pchBuffer = buffers[i].buffer;
        HMMIO h = Open(path, MMIO_CREATE | MMIO_READWRITE | (buffers[i].buffer ? 0 : MMIO_ALLOCBUF), &info);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
        EXPECT_EQ(buffers[i].size ? buffers[i].size : 64 * 1024, info.cchBuffer);
        if (buffers[i].buffer) {
            EXPECT_EQ(buffers[i].buffer, info.pchBuffer);
        }
        std::vector<char> model;
        CheckAgainstModel(h, 1234 + i, model);
        ASSERT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
        const ByteVector onDisk = ReadImage(path);
        EXPECT_EQ(ByteVector(model.begin(), model.end()), onDisk);
    }
}

TEST_F(MmioTest, SeekAndFlushPutBufferedBytesOnDisk)
{
    const std::string path = PathOf("flush.bin");
    HMMIO h = Open(path, MMIO_CREATE | MMIO_WRITE);
    ASSERT_NE(nullptr, h);
    auto diskSize = [&] {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(f, &size));
        CloseHandle(f);
        return size.QuadPart;
    };
    ASSERT_EQ(10, mmioWrite(h, "0123456789", 10));
    EXPECT_EQ(0, diskSize()) << "small writes stay in the buffer";
    EXPECT_EQ(10, mmioSeek(h, 0, SEEK_END));
    EXPECT_EQ(10, diskSize());
    ASSERT_EQ(4, mmioWrite(h, "abcd", 4));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioFlush(h, 0));
    EXPECT_EQ(14, diskSize());
    char c;
    EXPECT_EQ(-1, mmioRead(h, &c, 1)) << "reading a write-only handle is refused";
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));

    h = Open(path, MMIO_READ);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(-1, mmioWrite(h, "x", 1));
    MMCKINFO ck{};
    EXPECT_EQ(UINT(MMIOERR_CANNOTWRITE), mmioCreateChunk(h, &ck, 0));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// A full disk is reported where the bytes reach it, never taken for success.
TEST_F(MmioTest, WriteFailuresAreReported)
{
    char name[] = "/dev/full";
    auto open = [&] { return mmioOpenA(name, nullptr, MMIO_WRITE); };
    HMMIO h = open();
    if (!h) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(3, mmioWrite(h, "abc", 3)) << "buffered";
    EXPECT_EQ(UINT(MMIOERR_CANNOTWRITE), mmioFlush(h, 0));
    EXPECT_EQ(-1, mmioSeek(h, 0, SEEK_SET)) << "the dirty bytes could not be written";
    EXPECT_EQ(UINT(MMIOERR_CANNOTWRITE), mmioClose(h, 0));

    h = open();
    ASSERT_NE(nullptr, h);
    const std::vector<char> large(200000, 'x');
    EXPECT_EQ(-1, mmioWrite(h, large.data(), LONG(large.size()))) << "too large for the buffer";
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0)) << "nothing was left to write";

    h = open();
    ASSERT_NE(nullptr, h);
    MMCKINFO ck{};
    ck.ckid = kData;
    EXPECT_EQ(MMSYSERR_NOERROR, mmioCreateChunk(h, &ck, 0)) << "buffered";
    EXPECT_EQ(UINT(MMIOERR_CANNOTWRITE), mmioAscend(h, &ck, 0));
    EXPECT_EQ(UINT(MMIOERR_CANNOTWRITE), mmioClose(h, 0));
}

TEST_F(MmioTest, DirectBufferAccessWritesAndReads)
{
    const std::string path = PathOf("direct.bin");
    MMIOINFO info{};
    info.cchBuffer = 32;
    HMMIO h = Open(path, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF, &info);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
    ASSERT_EQ(32, info.cchBuffer);
    // 80 bytes through the buffer: two full buffers and a part.
    for (int i = 0; i < 80; ++i) {
        if (info.pchNext == info.pchEndWrite) {
            info.dwFlags |= MMIO_DIRTY;
            ASSERT_EQ(MMSYSERR_NOERROR, mmioAdvance(h, &info, MMIO_WRITE));
        }
        *info.pchNext++ = char(i);
    }
    info.dwFlags |= MMIO_DIRTY;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioSetInfo(h, &info, 0));
    EXPECT_EQ(80, Tell(h));
    info.pchNext = info.pchBuffer + 100;  // past the buffer
    EXPECT_EQ(UINT(MMSYSERR_INVALPARAM), mmioSetInfo(h, &info, 0));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    const ByteVector bytes = ReadImage(path);
    ASSERT_EQ(80u, bytes.size());
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(i, bytes[size_t(i)]);

    info = MMIOINFO{};
    h = Open(path, MMIO_READ, &info);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(5, mmioSeek(h, 5, SEEK_SET));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
    int expected = 5;
    for (;;) {
        if (info.pchNext == info.pchEndRead) {
            ASSERT_EQ(MMSYSERR_NOERROR, mmioAdvance(h, &info, MMIO_READ));
            if (info.pchNext == info.pchEndRead) break;  // end of file
        }
        ASSERT_EQ(expected++, *info.pchNext++);
    }
    EXPECT_EQ(80, expected);
    ASSERT_EQ(MMSYSERR_NOERROR, mmioSetInfo(h, &info, 0));
    EXPECT_EQ(80, Tell(h));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// Files beyond what a 32-bit position can address fail cleanly instead of
// wrapping.
TEST_F(MmioTest, PositionsStopAtTheThirtyTwoBitLimit)
{
    const std::string path = PathOf("large.wav");
    {
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        const ByteVector head =
            Image{}.ChunkHeader("RIFF", 0xFFFFFFF0).Raw("WAVE").ChunkHeader("pad ", 0x7FFFFFF0).bytes;
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, head.data(), DWORD(head.size()), &written, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = 3LL << 30;
        ASSERT_TRUE(SetFilePointerEx(f, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(f));
        CloseHandle(f);
    }
    HMMIO h = Open(path, MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(-1, mmioSeek(h, 0, SEEK_END));
    EXPECT_EQ(0, Tell(h));
    ASSERT_EQ(0x7FFFFFF0, mmioSeek(h, 0x7FFFFFF0, SEEK_SET));
    EXPECT_EQ(-1, mmioSeek(h, 0x10, SEEK_CUR));
    char bytes[32];
    EXPECT_EQ(-1, mmioWrite(h, bytes, 32)) << "a write crossing the limit is refused whole";
    EXPECT_EQ(15, mmioRead(h, bytes, 32));
    MMIOINFO info{};
    ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
    EXPECT_EQ(0x7FFFFFFF, info.lBufOffset + (info.pchEndRead - info.pchBuffer)) << "nothing buffered past the limit";
    EXPECT_EQ(0x7FFFFFFF, info.lDiskOffset);
    EXPECT_EQ(-1, mmioRead(h, bytes, 32)) << "the file goes on: not an end of file";

    ASSERT_EQ(0, mmioSeek(h, 0, SEEK_SET));
    MMCKINFO riff{};
    riff.fccType = kWave;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF));
    MMCKINFO ck{};
    ck.ckid = kData;
    EXPECT_EQ(UINT(MMIOERR_CANNOTSEEK), mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK));
    EXPECT_EQ(12, Tell(h));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// ---------------------------------------------------------------- handles and names

TEST_F(MmioTest, BadHandlesAreRefused)
{
    int notAHandle = 0;
    const HMMIO bogus[] = {nullptr, reinterpret_cast<HMMIO>(&notAHandle), reinterpret_cast<HMMIO>(uintptr_t(1))};
    MMCKINFO ck{};
    MMIOINFO info{};
    char byte = 0;
    for (HMMIO h : bogus) {
        EXPECT_EQ(-1, mmioRead(h, &byte, 1));
        EXPECT_EQ(-1, mmioWrite(h, &byte, 1));
        EXPECT_EQ(-1, mmioSeek(h, 0, SEEK_SET));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioDescend(h, &ck, nullptr, 0));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioAscend(h, &ck, 0));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioCreateChunk(h, &ck, 0));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioGetInfo(h, &info, 0));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioFlush(h, 0));
        EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioClose(h, 0));
    }
    HMMIO h = Open(PathOf("closed.bin"), MMIO_CREATE | MMIO_WRITE);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    EXPECT_EQ(UINT(MMSYSERR_INVALHANDLE), mmioClose(h, 0));
    EXPECT_EQ(-1, mmioWrite(h, &byte, 1));
}

TEST_F(MmioTest, OpenFailuresAndNameActions)
{
    MMIOINFO info{};
    const std::string missing = PathOf("missing.wav");
    EXPECT_EQ(nullptr, Open(missing, MMIO_READ, &info));
    EXPECT_EQ(UINT(MMIOERR_CANNOTOPEN), info.wErrorRet);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, Open(missing, MMIO_READ | MMIO_EXIST, &info));
    EXPECT_EQ(nullptr, Open(missing, 3, &info));
    EXPECT_EQ(UINT(MMSYSERR_INVALFLAG), info.wErrorRet);
    EXPECT_EQ(nullptr, Open(missing, MMIO_READ | 0x70, &info)) << "no share mode has this value";
    EXPECT_EQ(UINT(MMSYSERR_INVALFLAG), info.wErrorRet);
    info.pIOProc = [](LPSTR, UINT, LPARAM, LPARAM) -> LRESULT { return 0; };
    EXPECT_EQ(nullptr, Open(missing, MMIO_READ, &info));
    EXPECT_EQ(UINT(MMSYSERR_NOTSUPPORTED), info.wErrorRet);

    // UTF-8 names open like any other.
    const std::string present = WriteImage("G\xC3\xA4nsebl\xC3\xBCmchen.wav", ByteVector(4, 1));
    EXPECT_NE(nullptr, Open(present, MMIO_EXIST));
    EXPECT_NE(nullptr, Open(present, MMIO_DELETE));
    EXPECT_FALSE(fs::exists(present));
    EXPECT_EQ(nullptr, Open(present, MMIO_DELETE));

    char name[128] = "sub/../x.wav";
    ASSERT_NE(nullptr, mmioOpenA(name, nullptr, MMIO_PARSE));
    EXPECT_EQ((fs::current_path() / "x.wav").string(), std::string(name));
    std::string tooLong(200, 'a');
    EXPECT_EQ(nullptr, mmioOpenA(tooLong.data(), nullptr, MMIO_PARSE));
    EXPECT_EQ(std::string(200, 'a'), tooLong) << "nothing written on failure";

    char temp[128] = "C:mmi";
    ASSERT_NE(nullptr, mmioOpenA(temp, nullptr, MMIO_GETTEMP));
    EXPECT_TRUE(fs::exists(temp)) << temp;
    EXPECT_EQ(0u, fs::path(temp).filename().string().find("mmi"));
    fs::remove(temp);
}

TEST(MmioFourcc, StringsBecomeCodes)
{
    const struct {
        const char* text;
        UINT flags;
        FOURCC code;
    } cases[] = {
        {"WAVE", 0, mmioFOURCC('W', 'A', 'V', 'E')},
        {"wave", MMIO_TOUPPER, mmioFOURCC('W', 'A', 'V', 'E')},
        {"fmt", 0, mmioFOURCC('f', 'm', 't', ' ')},
        {"", 0, mmioFOURCC(' ', ' ', ' ', ' ')},
        {"RIFFLIST", 0, FOURCC_RIFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, mmioStringToFOURCCA(c.text, c.flags)) << c.text;
}

}  // namespace
