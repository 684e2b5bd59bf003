// BinaryFile and FormatPrefixedFile: open modes, sizes and positions, seek
// rounding and refusals, share flags against a second opener, and the
// format record at the head of a format-prefixed file.
#include "containers/binaryfile.h"
#include "containers/formatprefixedfile.h"

#include "container_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace containers_test;

class BinaryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.Path("stream.bin");
        WriteFileBytes(path_, Ramp(64));
    }

    uint8_t NextByte()
    {
        uint8_t byte = 0xFF;
        EXPECT_EQ(file_.Read(&byte, 1), 1u);
        return byte;
    }

    ScratchDir dir_;
    std::string path_;
    vek::BinaryFile file_;
};

TEST_F(BinaryFileTest, OpenReadsTheSizeAndResetsTheStreamFields)
{
    ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0));
    EXPECT_EQ(file_.Size(), 64);
    EXPECT_EQ(file_.Mode(), 1);
    file_.SetDataOffset(10);
    file_.SetAlignmentUnit(4);
    Bytes buffer(100);
    EXPECT_EQ(file_.Read(buffer.data(), 100), 64u) << "the object itself does not stop at a stream end";
    EXPECT_EQ(file_.Position(), 64);
    EXPECT_EQ(file_.Read(buffer.data(), 1), 0u);
    EXPECT_EQ(file_.Write(buffer.data(), 4), 0u) << "read-only";

    file_.Close();
    EXPECT_EQ(file_.Size(), 0);
    EXPECT_EQ(file_.Position(), 0);
    EXPECT_EQ(file_.DataOffset(), 0);
    EXPECT_EQ(file_.Mode(), 0);
    EXPECT_EQ(file_.AlignmentUnit(), 4) << "kept until the next open";
    EXPECT_EQ(file_.Read(buffer.data(), 1), 0u);
    EXPECT_EQ(file_.Seek(0, 3), 0);

    ASSERT_TRUE(file_.Open(path_.c_str(), 2, 0));
    EXPECT_EQ(file_.AlignmentUnit(), 1);
    EXPECT_EQ(file_.DataOffset(), 0);
    EXPECT_FALSE(file_.Open(dir_.Path("missing.bin").c_str(), 1, 0));
    EXPECT_EQ(file_.Mode(), 0) << "the failed open closed the previous file first";
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("missing.bin")));
    for (int mode : {0, 4, -1})
        EXPECT_FALSE(file_.Open(path_.c_str(), mode, 0)) << mode;
    EXPECT_FALSE(file_.Open(nullptr, 1, 0));
    EXPECT_EQ(ReadFileBytes(path_), Ramp(64));
}

TEST_F(BinaryFileTest, SeeksRoundTowardZeroToTheAlignmentUnit)
{
    ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0));
    file_.SetDataOffset(10);
    file_.SetAlignmentUnit(4);
    EXPECT_EQ(file_.Seek(5, 3), 4);
    EXPECT_EQ(NextByte(), 14) << "data offset + 4";
    EXPECT_EQ(file_.Seek(8, 3), 8);
    EXPECT_EQ(file_.Seek(-5, 1), 4) << "-5 rounds to -4";
    EXPECT_EQ(NextByte(), 14);
    EXPECT_EQ(file_.Seek(-6, 2), 50) << "64 - 4 - data offset";
    EXPECT_EQ(NextByte(), 60);
    EXPECT_EQ(file_.Seek(6, 2), 58) << "past the end is allowed: 64 + 4 - data offset";
    uint8_t byte = 0;
    EXPECT_EQ(file_.Read(&byte, 1), 0u);

    file_.SetAlignmentUnit(0);
    EXPECT_EQ(file_.Seek(7, 3), 7);
    EXPECT_EQ(file_.AlignmentUnit(), 1) << "a unit below 1 is stored as 1";
    EXPECT_EQ(NextByte(), 17);
}

TEST_F(BinaryFileTest, SeeksBeforeTheDataStartOrFromUnknownOriginsAreRefused)
{
    ASSERT_TRUE(file_.Open(path_.c_str(), 1, 0));
    file_.SetDataOffset(10);
    ASSERT_EQ(file_.Seek(8, 3), 8);
    struct Case {
        int64_t offset;
        int32_t origin;
    };
    const Case refused[] = {{-1, 3}, {-9, 1}, {-60, 2}, {INT64_MIN, 3}, {4, 0}, {4, 4}};
    for (const Case& c : refused) {
        EXPECT_EQ(file_.Seek(c.offset, c.origin), 0) << c.offset << " from " << c.origin;
        EXPECT_EQ(file_.Position(), 8);
    }
    EXPECT_EQ(NextByte(), 18) << "a refused seek leaves the file where it was";
}

TEST_F(BinaryFileTest, CreatedFilesGrowAndCannotSeek)
{
    const std::string created = dir_.Path("created.bin");
    ASSERT_TRUE(file_.Open(created.c_str(), 3, 0));
    EXPECT_EQ(file_.Size(), 0);
    const Bytes bytes = Ramp(30);
    EXPECT_EQ(file_.Write(bytes.data(), 20), 20u);
    EXPECT_EQ(file_.Write(bytes.data() + 20, 10), 10u);
    EXPECT_EQ(file_.Size(), 30);
    EXPECT_EQ(file_.Position(), 30);
    EXPECT_EQ(file_.Seek(0, 3), 0);
    EXPECT_EQ(file_.Seek(0, 1), 0);
    EXPECT_EQ(file_.Position(), 30);
    EXPECT_EQ(file_.Write(bytes.data(), 2), 2u) << "still appending after the refused seek";
    file_.Close();
    Bytes expected = bytes;
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + 2);
    EXPECT_EQ(ReadFileBytes(created), expected);

    ASSERT_TRUE(file_.Open(created.c_str(), 3, 0)) << "mode 3 truncates an existing file";
    EXPECT_EQ(file_.Size(), 0);
    file_.Close();
    EXPECT_EQ(std::filesystem::file_size(created), 0u);
}

TEST_F(BinaryFileTest, ShareFlagsDecideWhetherOthersMayWrite)
{
    struct Case {
        uint32_t share;
        bool othersWrite;
    };
    const Case cases[] = {{0, false}, {0x10, true}, {0x20, true}, {0x40, true}, {0x80, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        ASSERT_TRUE(file_.Open(path_.c_str(), 1, c.share));
        FileHandleProbe reader(path_, GENERIC_READ);
        FileHandleProbe writer(path_, GENERIC_WRITE);
        EXPECT_TRUE(reader.opened) << "others may always read";
        EXPECT_EQ(writer.opened, c.othersWrite);
        file_.Close();
    }
}

TEST(FormatPrefixedFileTest, HeaderLengthFollowsTheFormat)
{
    struct Case {
        const char* name;
        vek::WaveFormat format;
        uint32_t headerLength;
    };
    auto record = [](const Bytes& fmt) {
        vek::WaveFormat format;
        std::copy(fmt.begin(), fmt.end(), format.Bytes().begin());
        return format;
    };
    vek::WaveFormat pcmWithStrayExtra = vek::MakePcmFormat(44100, 2, 16);
    pcmWithStrayExtra.SetStoredExtraSize(6);
    vek::WaveFormat overfull = record(FmtPayload(0x1234, 1, 8000, 100, 1, 0, 162, Ramp(162)));
    overfull.SetStoredExtraSize(400);
    const Case cases[] = {
        {"PCM", vek::MakePcmFormat(44100, 2, 16), 18},
        {"PCM with a stray extra size", pcmWithStrayExtra, 18},
        {"extensible", record(FmtPayload(0xFFFE, 6, 48000, 576000, 12, 16, 22, Ramp(22))), 40},
        {"MS ADPCM", record(FmtPayload(2, 1, 22050, 11155, 1024, 4, 32, Ramp(32))), 50},
        {"extra size beyond the record", overfull, 180},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("out.tmp");
        vek::FormatPrefixedFile file;
        ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
        EXPECT_EQ(file.HeaderLength(), 0u);
        EXPECT_EQ(file.Format().FormatTag(), 0);
        file.Format() = c.format;
        ASSERT_TRUE(file.WriteHeader());
        EXPECT_EQ(file.HeaderLength(), c.headerLength);
        EXPECT_TRUE(file.WriteHeader()) << "written once; later calls change nothing";
        const Bytes audio = Ramp(25, 9);
        EXPECT_EQ(file.Write(audio.data(), int64_t(audio.size())), 25);
        EXPECT_EQ(file.Position(), 25);
        EXPECT_EQ(file.Size(), int64_t(c.headerLength) + 25);
        file.Close();
        EXPECT_EQ(file.HeaderLength(), 0u);

        const Bytes image = ReadFileBytes(path);
        ASSERT_EQ(image.size(), c.headerLength + 25);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 16, c.format.Bytes().begin()));
        EXPECT_EQ(ReadLe16(image, 16), c.headerLength - 18) << "the record says what follows it";
        EXPECT_TRUE(std::equal(image.begin() + 18, image.begin() + c.headerLength, c.format.Bytes().begin() + 18));
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), image.begin() + c.headerLength));
    }
}

TEST(FormatPrefixedFileTest, RefusesHeadersItCannotPutFirst)
{
    ScratchDir dir;
    const std::string path = dir.Path("late.tmp");
    vek::FormatPrefixedFile file;
    EXPECT_FALSE(file.WriteHeader()) << "closed";
    ASSERT_TRUE(file.Open(path.c_str(), 3, 0));
    EXPECT_FALSE(file.WriteHeader()) << "format tag 0";
    const Bytes audio = Ramp(8);
    EXPECT_EQ(file.Write(audio.data(), -1), 0);
    EXPECT_EQ(file.Write(audio.data(), 8), 8);
    file.Format() = vek::MakePcmFormat(8000, 1, 8);
    EXPECT_FALSE(file.WriteHeader()) << "audio already sits at the file's start";
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), audio);

    ASSERT_TRUE(file.Open(path.c_str(), 1, 0));
    file.Format() = vek::MakePcmFormat(8000, 1, 8);
    EXPECT_FALSE(file.WriteHeader());
    EXPECT_EQ(file.Write(audio.data(), 8), 0);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), audio);
}

}  // namespace
