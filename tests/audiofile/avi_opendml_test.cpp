// OpenDML AVI files past 1 GB, built by hand as sparse files (the bytes
// nobody reads are a hole): the audio of the first form and of the "AVIX"
// part after it, found through the "indx" and "ix##" indexes, read and
// seeked through the audio file object and decoded by ffmpeg the same.
#include "media.h"

#include "support/avi_image.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <filesystem>

using namespace audiotest;

namespace {

using vektest::AviChunk;
using Bytes = std::vector<uint8_t>;

class AviOpenDmlTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    Bytes ReadStored(LONG size)
    {
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFile(size, &array), S_OK);
        const Bytes bytes = Take(array);
        return Slice(bytes, vek::HeadSizeOf(bytes), bytes.size());
    }
    int64_t Seek(int64_t position)
    {
        Var current;
        EXPECT_EQ(audio->SeekFile(I8(position), 3, &current.v), S_OK);
        return Quantity(current.v);
    }
    // Video and 16-bit stereo PCM at 44100 Hz, audio chunks of distinct bytes.
    static vektest::AviImage TwoParts()
    {
        vektest::AviImage image;
        image.index = vektest::AviIndex::OpenDml;
        image.streams = {vektest::VideoStream(), vektest::PcmStream(2, 44100)};
        for (int i = 0; i < 4; ++i)
            image.chunks.push_back(AviChunk{1, "wb", vektest::Ramp(4000, uint8_t(i * 50)), i / 2});
        image.chunks.insert(image.chunks.begin() + 3, AviChunk{0, "dc", vektest::Ramp(100), 1});
        return image;
    }
    static Bytes AudioOf(const vektest::AviImage& image)
    {
        Bytes audio;
        for (const AviChunk& c : image.chunks) {
            if (c.stream != 1) continue;
            audio.insert(audio.end(), c.payload.begin(), c.payload.end());
            audio.insert(audio.end(), c.holeSize, 0);
        }
        return audio;
    }

    vekcom::ComPtr<vek::RorizIzud3> audio;
    vektest::ScratchDir scratch{"vekavi"};
};

// A "JUNK" hole of 1.1 GB in the first form puts the "AVIX" part past 1 GB.
TEST_F(AviOpenDmlTest, AudioOfBothPartsPastOneGigabyte)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    vektest::AviImage image = TwoParts();
    image.chunks.insert(image.chunks.begin() + 1, AviChunk{-1, "", {}, 0, 0x46000000});
    const std::string path = scratch.Path("past-1gb.avi");
    const vektest::AviPieces pieces = image.BuildPieces();
    ASSERT_TRUE(pieces.WriteSparse(path));
    ASSERT_GT(std::filesystem::file_size(path), uint64_t(1) << 30);

    ASSERT_EQ(Open(path), S_OK);
    const Bytes expected = AudioOf(image);
    EXPECT_EQ(audio->Stream().Size, 16000);
    EXPECT_EQ(audio->Stream().Samples, 4000);
    EXPECT_EQ(ReadStored(100000), expected);
    // Into the second part and across into it.
    EXPECT_EQ(Seek(10000), 10000);
    EXPECT_EQ(ReadStored(1000), Slice(expected, 10000, 1000));
    EXPECT_EQ(Seek(7000), 7000);
    EXPECT_EQ(ReadStored(2000), Slice(expected, 7000, 2000));
    // ffmpeg finds the same audio in the same file.
    EXPECT_EQ(FfmpegPcm16(path), expected);
}

// Audio past 2 GB: a sparse audio chunk of nearly 2 GiB, then the audio of
// the second part; 64-bit positions on every side.
TEST_F(AviOpenDmlTest, PositionsPastTwoGigabytes)
{
    vektest::AviImage image = TwoParts();
    constexpr uint32_t kHole = 0x7FFFFFF0;
    image.chunks.insert(image.chunks.begin() + 2, AviChunk{1, "wb", {}, 0, kHole});
    const std::string path = scratch.Path("past-2gb.avi");
    ASSERT_TRUE(image.BuildPieces().WriteSparse(path));

    ASSERT_EQ(Open(path), S_OK);
    const int64_t size = 16000 + int64_t(kHole);
    EXPECT_EQ(audio->Stream().Size, size);
    EXPECT_EQ(audio->Stream().Samples, size / 4);
    const Bytes last(image.chunks.back().payload);
    EXPECT_EQ(Seek(size - 4000), size - 4000);
    EXPECT_EQ(ReadStored(100000), last);
    // The end of the hole and the start of what follows it.
    const int64_t holeEnd = 8000 + int64_t(kHole);
    EXPECT_EQ(Seek(holeEnd - 8), holeEnd - 8);
    Bytes across(8, 0);
    const Bytes third = image.chunks[3].payload;
    across.insert(across.end(), third.begin(), third.begin() + 8);
    EXPECT_EQ(ReadStored(16), across);
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I8(size / 4 - 1000), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), size / 4 - 1000);
    EXPECT_EQ(audio->Stream().Position, size - 4000);
}

}  // namespace
