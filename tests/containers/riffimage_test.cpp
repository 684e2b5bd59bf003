// RIFF files opened from memory (RiffFormFile::TryOpenImage) against the
// same bytes opened as a file: result, format record, chunk records, data
// offset and size, and every byte read and seek must agree.
#include "containers/qcpfile.h"
#include "containers/riffwavefile.h"

#include "container_fixtures.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace containers_test;
using OpenResult = vek::RiffFormFile::OpenResult;

const Bytes kPcmFmt = FmtPayload(1, 1, 8000, 16000, 2, 16);

struct ImageCase {
    const char* name;
    Bytes image;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::vector<ImageCase> ImageCases()
{
    const Bytes audio = Ramp(37, 100);
    const Bytes valid = Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", audio).FixRiffSize().bytes;
    const Bytes adpcmFmt = FmtPayload(2, 1, 8000, 4096, 256, 4, 32, Ramp(32));
    return {
        {"PlainPcm", valid},
        {"TruncatedInTheData", Bytes(valid.begin(), valid.end() - 9)},
        {"TruncatedInTheFmt", Bytes(valid.begin(), valid.begin() + 30)},
        {"TruncatedInTheDataHeader", Bytes(valid.begin(), valid.begin() + 40)},
        {"DataSizePastTheFile",
         Image::Riff().Chunk("fmt ", kPcmFmt).ChunkHeader("data", 5000).Raw(audio).FixRiffSize().bytes},
        {"PlaceholderSizes", Image()
                                 .ChunkHeader("RIFF", 0xFFFFFFFF)
                                 .Raw("WAVE")
                                 .Chunk("fmt ", kPcmFmt)
                                 .ChunkHeader("data", 0xFFFFFFFF)
                                 .Raw(Ramp(300))
                                 .bytes},
        {"FmtAfterData", Image::Riff()
                             .Chunk("data", audio)
                             .Chunk("LIST", Image().Raw("INFO").Chunk("INAM", Bytes{'x'}).bytes)
                             .Chunk("fmt ", adpcmFmt)
                             .FixRiffSize()
                             .bytes},
        {"LaterFmtReplacesEarlier",
         Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("fmt ", adpcmFmt).Chunk("data", audio).FixRiffSize().bytes},
        {"TwoDataChunksReadTheFirst",
         Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", Ramp(3)).Chunk("data", audio).FixRiffSize().bytes},
        {"OddChunksBeforeData", Image::Riff()
                                    .Chunk("junk", Ramp(5))
                                    .Chunk("fmt ", kPcmFmt)
                                    .Chunk("odd ", Ramp(1))
                                    .Chunk("data", audio)
                                    .FixRiffSize()
                                    .bytes},
        {"ChunkOverrunningTheRiff", Image()
                                        .ChunkHeader("RIFF", 4 + 8 + 4)
                                        .Raw("WAVE")
                                        .ChunkHeader("junk", 200)
                                        .Raw(Ramp(4))
                                        .Chunk("fmt ", kPcmFmt)
                                        .Chunk("data", audio)
                                        .Raw(Ramp(200))
                                        .bytes},
        {"DataOutsideTheRiff",
         Image().ChunkHeader("RIFF", 4 + 8 + 16).Raw("WAVE").Chunk("fmt ", kPcmFmt).Chunk("data", audio).bytes},
        {"MissingFmt", Image::Riff().Chunk("data", audio).FixRiffSize().bytes},
        {"MissingData", Image::Riff().Chunk("fmt ", kPcmFmt).FixRiffSize().bytes},
        {"RefusedFmt", Image::Riff().Chunk("fmt ", Bytes(13, 1)).Chunk("data", audio).FixRiffSize().bytes},
        {"OtherFormFirst", Image::Riff("AVI ").Chunk("junk", Ramp(2)).FixRiffSize().Raw(valid).bytes},
        {"QlcmForm", Image::Riff("QLCM").Chunk("fmt ", Ramp(150)).Chunk("data", audio).FixRiffSize().bytes},
        {"HeaderOnly", Bytes{'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'A'}},
        {"Empty", Bytes{}},
    };
}

std::string ResultName(OpenResult r)
{
    return r == OpenResult::Opened ? "opened" : r == OpenResult::NotOpened ? "not opened" : "wrong layout";
}

std::string Describe(const MMCKINFO& ck)
{
    std::ostringstream text;
    text << ck.ckid << "/" << ck.cksize << "/" << ck.fccType << "@" << ck.dwDataOffset;
    return text.str();
}

// What an open object shows and reads, as text: equal text, equal behaviour.
std::string Observe(vek::RiffFormFile& file, OpenResult result)
{
    std::ostringstream seen;
    seen << ResultName(result) << " mode " << file.Mode() << " offset " << file.DataOffset() << " size "
         << file.DataSize() << " riff " << Describe(file.RiffChunk()) << " data " << Describe(file.SubChunk())
         << "\nformat";
    for (uint8_t b : file.Format().Bytes())
        seen << ' ' << int(b);
    seen << "\nread";
    uint8_t piece[5];
    for (int guard = 0; guard < 1000; ++guard) {
        const int32_t got = file.Read(piece, sizeof piece);
        seen << ' ' << got << ':';
        for (int32_t i = 0; i < got; ++i)
            seen << int(piece[i]) << ',';
        if (got == 0) break;
    }
    seen << " after " << file.Read(piece, 1);
    seen << "\nposition " << file.Position();
    auto readSome = [&](int32_t count) {
        const int32_t got = file.Read(piece, count);
        seen << " read " << got << ':';
        for (int32_t i = 0; i < got; ++i)
            seen << int(piece[i]) << ',';
    };
    seen << "\nseek end " << file.Seek(-4, vek::seekorigin::End) << " at " << file.Position();
    readSome(3);
    seen << "\nseek start " << file.Seek(2, vek::seekorigin::DataStart) << " at " << file.Position();
    readSome(2);
    seen << "\nseek before " << file.Seek(-4, vek::seekorigin::Current) << " at " << file.Position();
    return seen.str();
}

class RiffImageTest : public ::testing::TestWithParam<ImageCase> {
protected:
    ScratchDir dir_;
};

template <class Form>
void ExpectImageAgreesWithFile(const ImageCase& c, const std::string& path)
{
    Form fromFile;
    const OpenResult fileResult = fromFile.TryOpen(path.c_str(), vek::openmode::Read, 0);
    const std::string expected = Observe(fromFile, fileResult);
    const Bytes image = c.image;  // the caller's copy; the open reads it in place
    Form fromMemory;
    const OpenResult memoryResult = fromMemory.TryOpenImage(image);
    EXPECT_EQ(expected, Observe(fromMemory, memoryResult));
    if (memoryResult != OpenResult::Opened) {
        EXPECT_EQ(nullptr, fromMemory.Handle());
        EXPECT_EQ(0, fromMemory.Format().FormatTag());
    }
    fromMemory.Close(0);
    EXPECT_EQ(c.image, image) << "the open wrote into the image";
}

TEST_P(RiffImageTest, MemoryOpenAgreesWithTheFileOpen)
{
    const ImageCase& c = GetParam();
    const std::string path = dir_.Path("case.bin");
    WriteFileBytes(path, c.image);
    {
        SCOPED_TRACE("WAVE");
        ExpectImageAgreesWithFile<vek::RiffWaveFile>(c, path);
    }
    {
        SCOPED_TRACE("QLCM");
        ExpectImageAgreesWithFile<vek::QcpFile>(c, path);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RiffImageTest, ::testing::ValuesIn(ImageCases()),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// The cases above must include real opens, or agreement says little.
TEST(RiffImage, ValidImagesOpenWithTheirRecord)
{
    const Bytes image = ImageCases().front().image;
    vek::RiffWaveFile file;
    ASSERT_EQ(OpenResult::Opened, file.TryOpenImage(image));
    EXPECT_EQ(1, file.Mode());
    EXPECT_EQ(1, file.Format().FormatTag());
    EXPECT_EQ(44, file.DataOffset());
    EXPECT_EQ(37, file.DataSize());
    EXPECT_EQ(0, file.Write(image.data(), 4)) << "an image is read only";
}

// Real files made by ffmpeg and sox open alike from memory and from disk.
TEST(RiffImage, FilesOfTheReferenceToolsAgree)
{
    ScratchDir dir;
    const std::string commands[] = {
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.2:r=22050 -ac 2 -c:a adpcm_ms %OUT%",
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.2:r=48000 -ac 2 -c:a pcm_s24le %OUT%",
        "sox -n -r 8000 -c 1 -e u-law %OUT% synth 0.2 sine 440",
    };
    int made = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string path = dir.Path("made" + std::to_string(made) + ".wav");
        std::vector<std::string> words = vektest::SplitWords(command);
        for (std::string& word : words)
            if (word == "%OUT%") word = path;
        if (!vektest::RunTool(words).Succeeded()) continue;
        ++made;
        vek::RiffWaveFile file;
        ASSERT_EQ(OpenResult::Opened, file.TryOpen(path.c_str(), vek::openmode::Read, 0));
        ExpectImageAgreesWithFile<vek::RiffWaveFile>({"made", ReadFileBytes(path)}, path);
    }
    if (made == 0) GTEST_SKIP() << "neither ffmpeg nor sox could make a file";
}

// An image open closes what was open before, and a file open after it
// replaces the image.
TEST(RiffImage, ReopensReplaceWhatWasOpen)
{
    ScratchDir dir;
    const Bytes first = ImageCases().front().image;
    const Bytes second = Image::Riff().Chunk("fmt ", kPcmFmt).Chunk("data", Ramp(6)).FixRiffSize().bytes;
    const std::string path = dir.Path("first.wav");
    WriteFileBytes(path, first);
    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
    ASSERT_EQ(OpenResult::Opened, file.TryOpenImage(second));
    EXPECT_EQ(6, file.DataSize());
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, 0));
    EXPECT_EQ(37, file.DataSize());
    uint8_t byte = 0;
    EXPECT_EQ(1, file.Read(&byte, 1));
    EXPECT_EQ(100, byte);
}

}  // namespace
