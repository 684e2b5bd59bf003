// RiffWaveFile reading: hand-built files for the RIFF layouts that break
// naive readers, the read/seek mechanics, and real files made by ffmpeg and
// sox compared with what ffprobe and ffmpeg make of them.
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"

#include "container_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace containers_test;

const Bytes kPcmFmt = FmtPayload(1, 1, 8000, 16000, 2, 16);

struct LayoutCase {
    const char* name;
    Bytes image;
    bool opens;
    uint16_t tag = 0;
    int32_t dataSize = 0;
    int32_t dataOffset = 0;
    size_t extraSize = 0;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::vector<LayoutCase> LayoutCases()
{
    const Bytes audio = Ramp(10, 100);
    const Bytes list = Image().Raw("INFO").Chunk("INAM", Bytes{'a', 'b', 0}).bytes;
    const Bytes adpcmFmt = FmtPayload(2, 1, 8000, 4096, 256, 4, 32, Ramp(32));
    std::vector<LayoutCase> cases;
    cases.push_back(
        {"PlainPcm", Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", audio).FixRiffSize().bytes, true, 1, 10, 44});
    cases.push_back(
        {"OddChunkBeforeFmtKeepsItsPadByte",
         Image::Riff().Chunk("junk", Bytes{1, 2, 3}).Chunk("fmt ", kPcmFmt).Chunk("data", audio).FixRiffSize().bytes,
         true, 1, 10, 56});
    cases.push_back(
        {"OddDataIsFollowedByPadAndList",
         Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", Ramp(3)).Chunk("LIST", list).FixRiffSize().bytes, true, 1,
         3, 44});
    cases.push_back({"MissingFmtFails", Image::Riff().Chunk("data", audio).FixRiffSize().bytes, false});
    cases.push_back({"MissingDataFails", Image::Riff().Chunk("fmt ", kPcmFmt).FixRiffSize().bytes, false});
    cases.push_back({"FactWithoutDataFails",
                     Image::Riff().Chunk("fmt ", adpcmFmt).Chunk("fact", Bytes{0x10, 0, 0, 0}).FixRiffSize().bytes,
                     false});
    cases.push_back({"DataLargerThanTheFileIsCutToTheFile",
                     Image::Riff().Chunk("fmt ", kPcmFmt).ChunkHeader("data", 1000).Raw(audio).FixRiffSize().bytes,
                     true, 1, 10, 44});
    cases.push_back({"StreamingSizesReadToTheEnd",
                     Image()
                         .ChunkHeader("RIFF", 0xFFFFFFFF)
                         .Raw("WAVE")
                         .Chunk("fmt ", kPcmFmt)
                         .ChunkHeader("data", 0xFFFFFFFF)
                         .Raw(Ramp(1000))
                         .bytes,
                     true, 1, 1000, 44});
    cases.push_back({"FmtWithOversizedExtraIsCutTo162",
                     Image::Riff()
                         .Chunk("fmt ", FmtPayload(0x1234, 1, 8000, 1000, 1, 0, 400, Ramp(400)))
                         .Chunk("data", audio)
                         .FixRiffSize()
                         .bytes,
                     true, 0x1234, 10, 12 + 8 + 418 + 8, 162});
    cases.push_back({"FmtExtraSizeIsCutToTheChunk",
                     Image::Riff()
                         .Chunk("fmt ", FmtPayload(2, 1, 8000, 4096, 256, 4, 60, Ramp(2)))
                         .Chunk("data", audio)
                         .FixRiffSize()
                         .bytes,
                     true, 2, 10, 12 + 8 + 20 + 8, 2});
    cases.push_back(
        {"Fmt16CompressedTakesNoNextChunk",
         Image::Riff().Chunk("fmt ", FmtPayload(0x11, 1, 8000, 4055, 256, 4)).Chunk("data", audio).FixRiffSize().bytes,
         true, 0x11, 10, 44, 0});
    cases.push_back({"ExtensibleKeepsItsExtraData",
                     Image::Riff()
                         .Chunk("fmt ", FmtPayload(0xFFFE, 6, 48000, 576000, 12, 16, 22, Ramp(22)))
                         .Chunk("data", audio)
                         .FixRiffSize()
                         .bytes,
                     true, 0xFFFE, 10, 68, 22});
    cases.push_back({"UnknownChunksBeforeFmtAreSkipped",
                     Image::Riff()
                         .Chunk("bext", Ramp(40))
                         .Chunk("JUNK", Ramp(28))
                         .Chunk("fmt ", kPcmFmt)
                         .Chunk("data", audio)
                         .FixRiffSize()
                         .bytes,
                     true, 1, 10, 44 + 48 + 36});
    cases.push_back({"ListBeforeDataIsSkipped",
                     Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("LIST", list).Chunk("data", audio).FixRiffSize().bytes,
                     true, 1, 10, 44 + 8 + 16});
    cases.push_back({"ZeroSizeDataOpensEmpty",
                     Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", {}).FixRiffSize().bytes, true, 1, 0, 44});
    // A "data" chunk of size 0 followed by a chunk is empty indeed.
    cases.push_back({"ZeroSizeDataBeforeAListStaysEmpty",
                     Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", {}).Chunk("LIST", list).FixRiffSize().bytes,
                     true, 1, 0, 44});
    cases.push_back({"ZeroSizeUnknownChunkIsSkipped",
                     Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("zero", {}).Chunk("data", audio).FixRiffSize().bytes,
                     true, 1, 10, 52});
    cases.push_back(
        {"ZeroSizeFmtFails", Image::Riff().Chunk("fmt ", {}).Chunk("data", audio).FixRiffSize().bytes, false});
    cases.push_back({"ThirteenByteFmtFails",
                     Image::Riff()
                         .Chunk("fmt ", Bytes(kPcmFmt.begin(), kPcmFmt.begin() + 13))
                         .Chunk("data", audio)
                         .FixRiffSize()
                         .bytes,
                     false});
    cases.push_back(
        {"WrongPcmRatesAreRecomputed",
         Image::Riff().Chunk("fmt ", FmtPayload(1, 2, 44100, 1234, 7, 16)).Chunk("data", audio).FixRiffSize().bytes,
         true, 1, 10, 44});
    // The RIFF size covers only "fmt " (a writer that never set it again):
    // the chunks are read on to the end of the file.
    cases.push_back(
        {"DataOutsideTheRiffChunkIsFound",
         Image().ChunkHeader("RIFF", 4 + 8 + 16).Raw("WAVE").Chunk("fmt ", kPcmFmt).Chunk("data", audio).bytes, true, 1,
         10, 44});
    // A chunk that claims more than the RIFF chunk holds ends the walk; the
    // "fmt " after it is never reached.
    cases.push_back({"RiffOverrunHidesWhatFollows",
                     Image()
                         .ChunkHeader("RIFF", 4 + 8 + 4)
                         .Raw("WAVE")
                         .ChunkHeader("junk", 200)
                         .Raw(Ramp(4))
                         .Chunk("fmt ", kPcmFmt)
                         .Chunk("data", audio)
                         .Raw(Ramp(200))
                         .bytes,
                     false});
    cases.push_back({"OtherFormTypeFails",
                     Image::Riff("AVI ").Chunk("fmt ", kPcmFmt).Chunk("data", audio).FixRiffSize().bytes, false});
    cases.push_back({"TruncatedHeaderFails", Bytes{'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'A'}, false});
    cases.push_back({"EmptyFileFails", Bytes{}, false});
    return cases;
}

class RiffLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    ScratchDir dir_;
};

TEST_P(RiffLayoutTest, OpensWithTheRightRecordOrFails)
{
    const LayoutCase& c = GetParam();
    const std::string path = dir_.Path("case.wav");
    WriteFileBytes(path, c.image);
    vek::RiffWaveFile file;
    ASSERT_EQ(file.Open(path.c_str(), 1, 0), c.opens);
    if (!c.opens) {
        EXPECT_EQ(file.Mode(), 0);
        EXPECT_EQ(file.Handle(), nullptr);
        EXPECT_EQ(file.Format().FormatTag(), 0) << "a failed open leaves no half-read record";
        return;
    }
    EXPECT_EQ(file.Mode(), 1);
    EXPECT_EQ(file.Format().FormatTag(), c.tag);
    EXPECT_EQ(file.Format().StoredExtraSize(), c.extraSize);
    EXPECT_EQ(file.DataSize(), c.dataSize);
    EXPECT_EQ(file.DataOffset(), c.dataOffset);
    EXPECT_EQ(file.Position(), 0);
    if (c.tag == 1) {
        const auto& format = file.Format();
        EXPECT_EQ(format.BlockAlign(), format.Channels() * format.BitsPerSample() / 8);
        EXPECT_EQ(format.AvgBytesPerSec(), format.BlockAlign() * format.SampleRate());
    }
    // The whole stream reads back as the bytes at the data offset.
    Bytes got(size_t(c.dataSize) + 16);
    const int32_t read = file.Read(got.data(), int32_t(got.size()));
    ASSERT_EQ(read, c.dataSize);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + read, c.image.begin() + c.dataOffset));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RiffLayoutTest, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 4-byte-block stream with a LIST chunk after it.
class RiffReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = Image::Riff()
                     .Chunk("fmt ", FmtPayload(1, 2, 8000, 32000, 4, 16))
                     .Chunk("data", Ramp(40))
                     .Chunk("LIST", Image().Raw("INFO").Chunk("ICMT", Bytes(8, 'x')).bytes)
                     .FixRiffSize()
                     .bytes;
        path_ = dir_.Path("list.wav");
        WriteFileBytes(path_, image_);
        ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0));
    }

    Bytes ReadAll(int32_t chunk)
    {
        Bytes all;
        Bytes buffer(size_t(chunk), 0);
        while (int32_t got = file_.Read(buffer.data(), chunk))
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        return all;
    }

    ScratchDir dir_;
    std::string path_;
    Bytes image_;
    vek::RiffWaveFile file_;
};

TEST_F(RiffReadTest, ReadsStopAtTheEndOfTheDataChunk)
{
    EXPECT_EQ(ReadAll(7), Ramp(40)) << "the LIST chunk after the data is no audio";
    EXPECT_EQ(file_.Position(), 40);
    uint8_t byte = 0;
    EXPECT_EQ(file_.Read(&byte, 1), 0);
    EXPECT_EQ(file_.Position(), 40);
    EXPECT_EQ(file_.Read(&byte, 0), 0);
    EXPECT_EQ(file_.Read(&byte, -5), 0);
}

TEST_F(RiffReadTest, SeeksRoundToTheBlockAndCountFromEachOrigin)
{
    uint8_t byte = 0;
    EXPECT_EQ(file_.Seek(6, 3), 4) << "6 rounds down to the 4-byte block";
    EXPECT_EQ(file_.Position(), 4);
    ASSERT_EQ(file_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 4);
    EXPECT_EQ(file_.Seek(8, 1), 8);
    EXPECT_EQ(file_.Position(), 13);
    EXPECT_EQ(file_.Seek(-7, 1), -4) << "negative offsets round toward zero";
    EXPECT_EQ(file_.Position(), 9);
    // From the end of the file: the LIST chunk (8 + 4 + 8 + 8 bytes) lies
    // between the data's end and the file's end.
    EXPECT_EQ(file_.Seek(-28, 2), -28);
    EXPECT_EQ(file_.Position(), 40);
    EXPECT_EQ(file_.Seek(-40, 2), -40);
    EXPECT_EQ(file_.Position(), 28);
    ASSERT_EQ(file_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 28);
}

TEST_F(RiffReadTest, SeeksThatLeaveTheStreamAreRefused)
{
    ASSERT_EQ(file_.Seek(8, 3), 8);
    struct Case {
        int32_t offset;
        int32_t origin;
    };
    const Case refused[] = {{-4, 3}, {-12, 1}, {-1000, 2}, {0x7FFFFFF0, 3}, {4, 0}, {4, 4}};
    for (const Case& c : refused) {
        EXPECT_EQ(file_.Seek(c.offset, c.origin), 0) << c.offset << " from " << c.origin;
        EXPECT_EQ(file_.Position(), 8);
    }
    uint8_t byte = 0;
    ASSERT_EQ(file_.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 8) << "a refused seek leaves the file where it was";
}

TEST_F(RiffReadTest, CloseKeepsTheRecordAndReopenClosesFirst)
{
    file_.Close(0);
    EXPECT_EQ(file_.Mode(), 0);
    EXPECT_EQ(file_.Handle(), nullptr);
    EXPECT_EQ(file_.DataSize(), 0);
    EXPECT_EQ(file_.DataOffset(), 0);
    EXPECT_EQ(file_.Format().FormatTag(), 1);
    uint8_t byte = 0;
    EXPECT_EQ(file_.Read(&byte, 1), 0);
    EXPECT_EQ(file_.Seek(4, 3), 0);

    ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0));
    ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0)) << "an open object is closed before the next open";
    EXPECT_EQ(file_.DataSize(), 40);
    EXPECT_FALSE(file_.Open(dir_.Path("missing.wav").c_str(), 1, 0));
    EXPECT_EQ(file_.Mode(), 0);
    EXPECT_EQ(file_.Handle(), nullptr);
    for (int mode : {0, 4, -1})
        EXPECT_FALSE(file_.Open(path_.c_str(), mode, 0)) << mode;
    EXPECT_FALSE(file_.Open(nullptr, 1, 0));
    // Nothing above wrote to the file.
    EXPECT_EQ(ReadFileBytes(path_), image_);
}

TEST_F(RiffReadTest, ShareFlagsDecideWhatASecondOpenerMay)
{
    file_.Close(0);
    struct Case {
        uint32_t share;
        bool secondReads;
        bool secondWrites;
    };
    // 0x10 and 0x20 leave others writing only; 0x40 (also together with
    // them) leaves them everything; 0, and bits that mean nothing, leave
    // them reading only.
    const Case cases[] = {{0, true, false},   {0x10, false, true}, {0x20, false, true},
                          {0x40, true, true}, {0x60, true, true},  {0x80, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        ASSERT_TRUE(file_.Open(path_.c_str(), 1, c.share));
        FileHandleProbe reader(path_, GENERIC_READ);
        FileHandleProbe writer(path_, GENERIC_WRITE);
        EXPECT_EQ(reader.opened, c.secondReads);
        EXPECT_EQ(writer.opened, c.secondWrites);
        file_.Close(0);
    }
}

TEST(RiffSizeLimit, FilesPastTwoGigabytesReadToTheirLastByte)
{
    ScratchDir dir;
    const std::string path = dir.Path("huge.wav");
    // A sparse file: a proper header whose data chunk runs to 2.5 GB, and
    // ten bytes that matter at its end.
    const uint64_t length = 2500ull * 1000 * 1000;
    Bytes header = Image()
                       .ChunkHeader("RIFF", uint32_t(length - 8))
                       .Raw("WAVE")
                       .Chunk("fmt ", kPcmFmt)
                       .ChunkHeader("data", uint32_t(length - 44))
                       .bytes;
    WriteFileBytes(path, header);
    ASSERT_EQ(truncate(path.c_str(), off_t(length - 10)), 0);
    {
        const Bytes tail = Ramp(10, 1);
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, tail.data(), tail.size()), 10);
        close(fd);
    }
    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
    EXPECT_EQ(file.DataSize(), int64_t(length - 44));
    EXPECT_EQ(file.Seek(-10, 2), -10);
    EXPECT_EQ(file.Position(), int64_t(length - 44 - 10));
    Bytes got(16);
    EXPECT_EQ(file.Read(got.data(), 16), 10);
    got.resize(10);
    EXPECT_EQ(got, Ramp(10, 1));
    EXPECT_EQ(file.Seek(int64_t(length), 3), 0) << "past the end of the file";
    EXPECT_EQ(file.Position(), int64_t(length - 44));
}

TEST(QcpFileOpen, RefusesOtherFormsAndCreation)
{
    ScratchDir dir;
    const std::string wave = dir.Path("a.wav");
    WriteFileBytes(wave, Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", Ramp(10)).FixRiffSize().bytes);
    vek::QcpFile qcp;
    EXPECT_FALSE(qcp.Open(wave.c_str(), 1, 0)) << "a WAVE form is no QCP file";
    EXPECT_FALSE(qcp.Open(dir.Path("new.qcp").c_str(), 3, 0)) << "QCP files are never written";
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.qcp")));
    EXPECT_FALSE(qcp.Open(dir.Path("missing.qcp").c_str(), 1, 0));
    EXPECT_EQ(qcp.Mode(), 0);
    EXPECT_EQ(qcp.TotalSamples(), 0);
}

}  // namespace
