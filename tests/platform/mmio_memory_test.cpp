// Memory files (FOURCC_MEM): the same chunk walks, searches and end-of-file
// reads as over a disk file of the same bytes, writes held inside the
// caller's memory, and the opens that are refused.
#include "vekcom/mmsystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ByteVector = std::vector<uint8_t>;

// Little-endian file images built by hand.
struct Image {
    ByteVector bytes;
    Image& Raw(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Image& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Image& Header(const std::string& id, uint32_t size) { return Raw(id).U32(size); }
    Image& Chunk(const std::string& id, const std::string& payload)
    {
        Header(id, uint32_t(payload.size())).Raw(payload);
        if (payload.size() & 1) bytes.push_back(0);
        return *this;
    }
};

LONG Tell(HMMIO h) { return mmioSeek(h, 0, SEEK_CUR); }

HMMIO OpenMemory(void* memory, LONG size, DWORD flags, MMIOINFO* out = nullptr)
{
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<HPSTR>(memory);
    info.cchBuffer = size;
    HMMIO h = mmioOpenA(nullptr, &info, flags);
    if (out) *out = info;
    return h;
}

class MmioMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vekmmiomem-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string WriteImage(const std::string& name, const ByteVector& bytes) const
    {
        std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    static ByteVector ReadImage(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return ByteVector(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- one trace for both kinds of file

// Everything the calls report while a reader walks, searches and reads past
// the end, as text: two files agree when their traces are equal.
class Tracer {
public:
    Tracer(HMMIO h, bool direct) : h_(h), direct_(direct) {}

    std::string Run(const ByteVector& bytes)
    {
        Walk(nullptr, 0);
        Search(bytes);
        ReadPastTheEnd();
        return out_.str();
    }

private:
    void Chunk(const char* what, MMRESULT r, const MMCKINFO& ck)
    {
        out_ << what << " " << r << " id=" << Hex(ck.ckid) << " size=" << ck.cksize << " type=" << Hex(ck.fccType)
             << " at=" << ck.dwDataOffset << " pos=" << Tell(h_) << "\n";
    }
    static std::string Hex(FOURCC code)
    {
        std::ostringstream text;
        text << std::hex << code;
        return text.str();
    }
    static std::string Hex(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned char c : bytes) {
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        return text;
    }

    // Up to `count` bytes in pieces of 7, through mmioRead or the buffer.
    std::string Read(LONG count)
    {
        std::string got;
        if (!direct_) {
            char piece[7];
            while (LONG(got.size()) < count) {
                const LONG n = mmioRead(h_, piece, std::min<LONG>(7, count - LONG(got.size())));
                if (n <= 0) break;
                got.append(piece, size_t(n));
            }
            return got;
        }
        MMIOINFO info;
        if (mmioGetInfo(h_, &info, 0) != MMSYSERR_NOERROR) return "no info";
        while (LONG(got.size()) < count) {
            if (info.pchNext == info.pchEndRead &&
                (mmioAdvance(h_, &info, MMIO_READ) != MMSYSERR_NOERROR || info.pchNext == info.pchEndRead))
                break;
            const LONG take = std::min<LONG>({LONG(info.pchEndRead - info.pchNext), count - LONG(got.size()), 7});
            got.append(info.pchNext, size_t(take));
            info.pchNext += take;
        }
        EXPECT_EQ(MMSYSERR_NOERROR, mmioSetInfo(h_, &info, 0));
        return got;
    }

    void Walk(const MMCKINFO* parent, int depth)
    {
        for (int guard = 0; guard < 64; ++guard) {
            MMCKINFO ck{};
            const MMRESULT r = mmioDescend(h_, &ck, parent, 0);
            Chunk("descend", r, ck);
            if (r != MMSYSERR_NOERROR) return;
            const bool form = (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && ck.cksize >= 4;
            if (form && depth < 4) {
                Walk(&ck, depth + 1);
            } else {
                const LONG rest = LONG(ck.cksize) - (form ? 4 : 0);
                out_ << "payload " << Hex(Read(rest)) << "\n";
            }
            Chunk("ascend", mmioAscend(h_, &ck, 0), ck);
        }
    }

    void Search(const ByteVector& bytes)
    {
        const FOURCC form = bytes.size() >= 12 ? mmioFOURCC(bytes[8], bytes[9], bytes[10], bytes[11]) : 0;
        out_ << "seek " << mmioSeek(h_, 0, SEEK_SET) << "\n";
        MMCKINFO riff{};
        riff.fccType = form;
        Chunk("findriff", mmioDescend(h_, &riff, nullptr, MMIO_FINDRIFF), riff);
        MMCKINFO list{};
        list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
        Chunk("findlist", mmioDescend(h_, &list, &riff, MMIO_FINDLIST), list);
        out_ << "seek " << mmioSeek(h_, 12, SEEK_SET) << "\n";
        MMCKINFO data{};
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        Chunk("finddata", mmioDescend(h_, &data, &riff, MMIO_FINDCHUNK), data);
        out_ << "payload " << Hex(Read(LONG(data.cksize))) << "\n";
    }

    void ReadPastTheEnd()
    {
        const LONG end = mmioSeek(h_, 0, SEEK_END);
        out_ << "end " << end << " back " << mmioSeek(h_, -3, SEEK_CUR) << "\n";
        out_ << "tail " << Hex(Read(10)) << " then " << Read(10).size() << " pos " << Tell(h_) << "\n";
        char byte = 0;
        out_ << "beyond " << mmioSeek(h_, 5, SEEK_END) << " read " << mmioRead(h_, &byte, 1) << " " << Read(4).size()
             << "\n";
        out_ << "before start " << mmioSeek(h_, -1, SEEK_SET) << " pos " << Tell(h_) << "\n";
    }

    HMMIO h_;
    bool direct_;
    std::ostringstream out_;
};

struct Case {
    const char* name;
    ByteVector bytes;
};

std::vector<Case> Cases()
{
    const ByteVector wave = Image{}
                                .Header("RIFF", 4 + 24 + 34 + 14)
                                .Raw("WAVE")
                                .Chunk("fmt ", std::string(16, '\x01'))
                                .Header("LIST", 4 + 12 + 10)
                                .Raw("INFO")
                                .Chunk("INAM", "Son")
                                .Chunk("ICMT", "x")
                                .Chunk("data", "\x10\x20\x30\x40\x50")
                                .bytes;
    std::vector<Case> cases;
    cases.push_back({"WaveWithList", wave});
    cases.push_back({"TruncatedInTheData", ByteVector(wave.begin(), wave.end() - 3)});
    cases.push_back({"TruncatedInAHeader", ByteVector(wave.begin(), wave.begin() + 15)});
    cases.push_back({"ChunkLargerThanParent",
                     Image{}.Header("RIFF", 12).Raw("WAVE").Header("big ", 100).Raw(std::string(120, 'x')).bytes});
    cases.push_back({"PlaceholderSizes", Image{}
                                             .Header("RIFF", 0xFFFFFFFF)
                                             .Raw("WAVE")
                                             .Chunk("fmt ", "12")
                                             .Header("data", 0xFFFFFFFF)
                                             .Raw("abcdefghijk")
                                             .bytes});
    cases.push_back({"RiffWithoutFormType", Image{}.Header("RIFF", 2).Raw("WA").bytes});
    cases.push_back({"TwoForms", Image{}
                                     .Header("RIFF", 4 + 10)
                                     .Raw("AVI ")
                                     .Chunk("junk", "ab")
                                     .Header("RIFF", 4 + 10)
                                     .Raw("WAVE")
                                     .Chunk("data", "cd")
                                     .bytes});
    cases.push_back({"Empty", {}});
    return cases;
}

TEST_F(MmioMemoryTest, WalksSearchesAndEndReadsMatchADiskFileOfTheSameBytes)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteImage(std::string(c.name) + ".bin", c.bytes);
        for (bool direct : {false, true}) {
            SCOPED_TRACE(direct ? "direct buffer access" : "mmioRead");
            ByteVector memory = c.bytes;
            HMMIO onMemory = OpenMemory(memory.data(), LONG(memory.size()), MMIO_READ);
            ASSERT_NE(nullptr, onMemory);
            const std::string fromMemory = Tracer(onMemory, direct).Run(c.bytes);
            EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(onMemory, 0));
            EXPECT_EQ(c.bytes, memory) << "a read-only handle wrote into the memory";

            // Disk files with the default and with a tiny buffer.
            for (LONG bufferSize : {0, 16}) {
                MMIOINFO info{};
                info.cchBuffer = bufferSize;
                std::string name = path;
                HMMIO onDisk = mmioOpenA(name.data(), &info, MMIO_READ | (bufferSize ? MMIO_ALLOCBUF : 0));
                ASSERT_NE(nullptr, onDisk);
                EXPECT_EQ(Tracer(onDisk, direct).Run(c.bytes), fromMemory) << "disk buffer " << bufferSize;
                EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(onDisk, 0));
            }
        }
    }
}

// ---------------------------------------------------------------- the memory is the buffer

TEST_F(MmioMemoryTest, InfoShowsTheCallersMemoryAsTheWholeBuffer)
{
    ByteVector memory = Image{}.Chunk("data", "abcdef").bytes;
    MMIOINFO opened{};
    HMMIO h = OpenMemory(memory.data(), LONG(memory.size()), MMIO_READ, &opened);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(MMSYSERR_NOERROR, opened.wErrorRet);
    ASSERT_EQ(5, mmioSeek(h, 5, SEEK_SET));
    MMIOINFO info{};
    ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
    EXPECT_EQ(FOURCC_MEM, info.fccIOProc);
    const HPSTR start = reinterpret_cast<HPSTR>(memory.data());
    EXPECT_EQ(start, info.pchBuffer);
    EXPECT_EQ(LONG(memory.size()), info.cchBuffer);
    EXPECT_EQ(start + 5, info.pchNext);
    EXPECT_EQ(start + memory.size(), info.pchEndRead);
    EXPECT_EQ(start, info.pchEndWrite) << "nothing may be written through a read-only handle";
    EXPECT_EQ(0, info.lBufOffset);
    EXPECT_EQ(MMIOERR_CANNOTWRITE, mmioAdvance(h, &info, MMIO_WRITE));
    info.dwFlags |= MMIO_DIRTY;
    EXPECT_EQ(MMIOERR_CANNOTWRITE, mmioSetInfo(h, &info, 0));
    EXPECT_EQ(-1, mmioWrite(h, "x", 1));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

// A RIFF file written into memory of exactly its length holds the bytes a
// disk file gets; one byte less and the last step is refused.
TEST_F(MmioMemoryTest, ChunksWrittenIntoMemoryMatchADiskFile)
{
    auto writeRiff = [](HMMIO h) {
        MMCKINFO riff{};
        riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
        if (mmioCreateChunk(h, &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return MMRESULT(1000);
        MMCKINFO data{};
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        if (mmioCreateChunk(h, &data, 0) != MMSYSERR_NOERROR || mmioWrite(h, "abc", 3) != 3) return MMRESULT(1001);
        if (MMRESULT r = mmioAscend(h, &data, 0); r != MMSYSERR_NOERROR) return r;  // the pad byte of the odd data
        return mmioAscend(h, &riff, 0);
    };
    std::string path = (dir_ / "written.wav").string();
    HMMIO disk = mmioOpenA(path.data(), nullptr, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(nullptr, disk);
    ASSERT_EQ(MMSYSERR_NOERROR, writeRiff(disk));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioClose(disk, 0));
    const ByteVector expected = ReadImage(path);
    ASSERT_EQ(24u, expected.size());

    ByteVector memory(expected.size(), 0xEE);
    HMMIO h = OpenMemory(memory.data(), LONG(memory.size()), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(MMSYSERR_NOERROR, writeRiff(h));
    EXPECT_EQ(24, mmioSeek(h, 0, SEEK_END));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    EXPECT_EQ(expected, memory);

    ByteVector shorter(expected.size() - 1, 0xEE);
    h = OpenMemory(shorter.data(), LONG(shorter.size()), MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(MMIOERR_CANNOTWRITE, writeRiff(h)) << "the pad byte lies past the memory";
    EXPECT_EQ(23, mmioSeek(h, 0, SEEK_END));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    // Everything up to the pad byte is written; the RIFF size never was.
    ByteVector unfinished(expected.begin(), expected.end() - 1);
    std::fill(unfinished.begin() + 4, unfinished.begin() + 8, 0);
    EXPECT_EQ(unfinished, shorter);
}

TEST_F(MmioMemoryTest, WritesPastTheMemoryAreRefusedWhole)
{
    ByteVector memory(10, '.');
    HMMIO h = OpenMemory(memory.data(), LONG(memory.size()), MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(7, mmioSeek(h, 7, SEEK_SET));
    EXPECT_EQ(-1, mmioWrite(h, "abcd", 4));
    EXPECT_EQ(7, Tell(h));
    EXPECT_EQ(3, mmioWrite(h, "xyz", 3));
    EXPECT_EQ(-1, mmioWrite(h, "!", 1));
    EXPECT_EQ(0, mmioWrite(h, "", 0));
    EXPECT_EQ(12, mmioSeek(h, 2, SEEK_CUR));
    EXPECT_EQ(-1, mmioWrite(h, "!", 1));
    MMCKINFO ck{};
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(4, mmioSeek(h, 4, SEEK_SET));
    EXPECT_EQ(MMIOERR_CANNOTWRITE, mmioCreateChunk(h, &ck, 0));
    EXPECT_EQ(10, mmioSeek(h, 0, SEEK_END)) << "a memory file never grows";
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    EXPECT_EQ(std::string(".......xyz"), std::string(memory.begin(), memory.end()));
}

// Direct buffer writes land in the caller's memory and read back.
TEST_F(MmioMemoryTest, DirectBufferWritesLandInTheMemory)
{
    ByteVector memory(8, '.');
    HMMIO h = OpenMemory(memory.data(), LONG(memory.size()), MMIO_READWRITE);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(2, mmioSeek(h, 2, SEEK_SET));
    MMIOINFO info{};
    ASSERT_EQ(MMSYSERR_NOERROR, mmioGetInfo(h, &info, 0));
    EXPECT_EQ(reinterpret_cast<HPSTR>(memory.data()) + memory.size(), info.pchEndWrite);
    for (char c : std::string("wxyz"))
        *info.pchNext++ = c;
    info.dwFlags |= MMIO_DIRTY;
    ASSERT_EQ(MMSYSERR_NOERROR, mmioSetInfo(h, &info, 0));
    EXPECT_EQ(6, Tell(h));
    ASSERT_EQ(MMSYSERR_NOERROR, mmioFlush(h, MMIO_EMPTYBUF));
    ASSERT_EQ(0, mmioSeek(h, 0, SEEK_SET));
    char all[9] = {};
    EXPECT_EQ(8, mmioRead(h, all, 9));
    EXPECT_EQ(std::string("..wxyz.."), all);
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
    EXPECT_EQ(std::string("..wxyz.."), std::string(memory.begin(), memory.end()));
}

TEST_F(MmioMemoryTest, RefusedOpens)
{
    char memory[16] = {};
    struct Refusal {
        const char* name;
        HPSTR buffer;
        LONG size;
        DWORD expansion;
        DWORD flags;
        UINT error;
    };
    const Refusal refusals[] = {
        {"GrowingMemory", memory, 16, 1024, MMIO_READWRITE, MMSYSERR_NOTSUPPORTED},
        {"MemoryTheLayerWouldOwn", nullptr, 16, 0, MMIO_READWRITE | MMIO_ALLOCBUF, MMSYSERR_NOTSUPPORTED},
        {"NegativeSize", memory, -1, 0, MMIO_READ, MMSYSERR_INVALPARAM},
        {"BothAccessBits", memory, 16, 0, MMIO_RWMODE, MMSYSERR_INVALFLAG},
        {"UnknownShareMode", memory, 16, 0, MMIO_READ | MMIO_SHAREMODE, MMSYSERR_INVALFLAG},
        {"NameAction", memory, 16, 0, MMIO_EXIST, MMSYSERR_INVALFLAG},
        {"TempName", memory, 16, 0, MMIO_GETTEMP, MMSYSERR_INVALFLAG},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        MMIOINFO info{};
        info.fccIOProc = FOURCC_MEM;
        info.pchBuffer = r.buffer;
        info.cchBuffer = r.size;
        info.adwInfo[0] = r.expansion;
        EXPECT_EQ(nullptr, mmioOpenA(nullptr, &info, r.flags));
        EXPECT_EQ(r.error, info.wErrorRet);
    }

    // No memory at all is an empty file.
    HMMIO h = OpenMemory(nullptr, 0, MMIO_READ);
    ASSERT_NE(nullptr, h);
    char byte = 0;
    EXPECT_EQ(0, mmioRead(h, &byte, 1));
    MMCKINFO ck{};
    EXPECT_EQ(MMIOERR_CHUNKNOTFOUND, mmioDescend(h, &ck, nullptr, 0));
    EXPECT_EQ(MMSYSERR_NOERROR, mmioClose(h, 0));
}

}  // namespace
