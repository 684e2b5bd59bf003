// Seeking by bytes, sample frames and milliseconds, every origin, the
// VARIANT types of the answers, and reads after a seek.
#include "media.h"

using namespace audiotest;

namespace {

class SeekTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio = NewAudioFile();
        file = ReadFileBytes(Pcm16Stereo());
        data = ReadRiffLayout(file).dataOffset;
        ASSERT_EQ(audio->OpenFile(Name(Pcm16Stereo()).Get()), S_OK);
    }
    std::vector<uint8_t> StoredAudio(LONG size)
    {
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFile(size, &array), S_OK);
        std::vector<uint8_t> bytes = Take(array);
        return Slice(bytes, 18, bytes.size());
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
    std::vector<uint8_t> file;
    size_t data = 0;
};

TEST_F(SeekTest, SeekFileRoundsToTheBlockAndKeepsTheType)
{
    Var current;
    ASSERT_EQ(audio->SeekFile(I4(1001), 3, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I4);
    EXPECT_EQ(current.v.lVal, 1000);
    EXPECT_EQ(StoredAudio(8), Slice(file, data + 1000, 8));

    struct Case {
        VARIANT position;
        LONG origin;
        VARTYPE type;
        int64_t expected;
    };
    const Case cases[] = {
        {I8(4000), 3, VT_I8, 4000}, {I4(-8), 1, VT_I4, 3992}, {I8(-400), 2, VT_I8, 176000},
        {I4(0), 3, VT_I4, 0},       {I8(1), 3, VT_I8, 0},     {I4(400), 1, VT_I4, 400},
    };
    for (const Case& c : cases) {
        VARIANT position = c.position;
        ASSERT_EQ(audio->SeekFile(position, c.origin, &current.v), S_OK);
        EXPECT_EQ(current.v.vt, c.type);
        EXPECT_EQ(Quantity(current.v), c.expected);
        EXPECT_EQ(audio->Stream().Position, c.expected);
    }
    // A scripting host's double is read as the number it is.
    VARIANT real;
    VariantInit(&real);
    real.vt = VT_R8;
    real.dblVal = 803.0;
    ASSERT_EQ(audio->SeekFile(real, 3, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I8);
    EXPECT_EQ(current.v.llVal, 800);
    // An origin that means nothing is refused and moves nothing.
    EXPECT_EQ(audio->SeekFile(I4(0), 4, &current.v), HRESULT(0x80040308));
    EXPECT_EQ(audio->Stream().Position, 800);
}

TEST_F(SeekTest, SeekFileToSampleAndReadFromThere)
{
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I4(22050), 3, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I4);
    EXPECT_EQ(current.v.lVal, 22050);
    EXPECT_EQ(audio->Stream().Position, 88200);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFileSample(100, &array), S_OK);
    EXPECT_EQ(Slice(Take(array), 18, 400), Slice(file, data + 88200, 400));

    // Relative seeks answer the frame they arrive at.
    ASSERT_EQ(audio->SeekFileToSample(I8(-1000), 1, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I8);
    EXPECT_EQ(current.v.llVal, 22050 + 100 - 1000);
    ASSERT_EQ(audio->SeekFileToSample(I4(-100), 2, &current.v), S_OK);
    EXPECT_EQ(current.v.lVal, 44000);
}

TEST_F(SeekTest, SeekFileToMsTypesByRangeMode)
{
    Var current;
    ASSERT_EQ(audio->put_VariantTypeRangeMode(1), S_OK);
    ASSERT_EQ(audio->SeekFileToMs(I8(500), 3, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I4);
    EXPECT_EQ(current.v.lVal, 500);
    EXPECT_EQ(audio->Stream().Position, 88200);
    ASSERT_EQ(audio->put_VariantTypeRangeMode(2), S_OK);
    ASSERT_EQ(audio->SeekFileToMs(I4(250), 3, &current.v), S_OK);
    EXPECT_EQ(current.v.vt, VT_I8);
    EXPECT_EQ(current.v.llVal, 250);
    EXPECT_EQ(audio->Stream().Position, 44100);
}

// A block codec lands on a block boundary and decodes from there as ffmpeg
// does from the same block, also when nothing was read before the seek.
TEST(SeekBlocks, MsAdpcmSeeksWholeBlocks)
{
    auto audio = NewAudioFile();
    const std::string path = MsAdpcm();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    const std::vector<uint8_t> decoded = FfmpegPcm16(path);
    const RiffLayout layout = ReadRiffLayout(ReadFileBytes(path));
    const int64_t blockAlign = layout.fmt[12] | (layout.fmt[13] << 8);
    const int64_t samplesPerBlock = layout.fmt[18] | (layout.fmt[19] << 8);
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I4(LONG(samplesPerBlock * 3 + 10)), 3, &current.v), S_OK);
    // The codec manager covers the frame asked for with whole blocks, and
    // the answer is the first frame after them.
    const int64_t landed = current.v.lVal;
    EXPECT_EQ(audio->Stream().Position, blockAlign * 4);
    EXPECT_EQ(landed, samplesPerBlock * 4);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFileSample(300, &array), S_OK);
    const std::vector<uint8_t> pcm = Take(array);
    ASSERT_EQ(pcm.size(), 18u + 300u * 4);
    EXPECT_EQ(pcm[0] | (pcm[1] << 8), 1);  // decoded, not stored bytes
    EXPECT_EQ(Slice(pcm, 18, 1200), Slice(decoded, size_t(landed) * 4, 1200));

    // Back to the start: the first block again.
    ASSERT_EQ(audio->SeekFileToSample(I4(0), 3, &current.v), S_OK);
    ASSERT_EQ(audio->ReadFileSample(300, &array), S_OK);
    EXPECT_EQ(Slice(Take(array), 18, 1200), Slice(decoded, 0, 1200));
}

TEST(SeekBlocks, VoxSeeksBySamplesNotByItsPcmRate)
{
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(Vox()).Get()), S_OK);
    Var current;
    ASSERT_EQ(audio->SeekFileToMs(I4(500), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 500);
    // 4000 samples of 4-bit codes.
    EXPECT_EQ(audio->Stream().Position, 2000);
    const std::vector<uint8_t> rest = ReadAllPcm(audio.Get(), 1000);
    EXPECT_EQ(rest.size(), 4000u * 2);
}

}  // namespace

namespace {

// Ogg pages carry no byte rate of their own: the seek is sized by the
// nominal bitrate, and decoding goes on from the page it lands in.
TEST(SeekStreams, OggVorbisSeeksByItsNominalRate)
{
    auto audio = NewAudioFile();
    // Noise, so that the stream really runs at about its nominal rate.
    const std::string path = Media("noise.ogg", "sox -n -r 44100 -c 2 -b 16 -e signed -t wav - synth 2 whitenoise "
                                                "vol 0.5 | oggenc -Q -b 128 --managed -o OUT -");
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    Var current;
    ASSERT_EQ(audio->SeekFileToMs(I4(1000), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 1000);
    EXPECT_EQ(audio->Stream().Position, 16000);  // 128 kbit/s for a second
    // Decoding goes on from the next page, with the stream's headers.
    const std::vector<uint8_t> rest = ReadAllPcm(audio.Get(), 4410);
    EXPECT_GT(rest.size(), 44100u * 4 / 4);
    EXPECT_LT(rest.size(), 88200u * 4 * 3 / 4);
    // And from the start again, the whole stream.
    ASSERT_EQ(audio->SeekFile(I4(0), 3, &current.v), S_OK);
    EXPECT_EQ(ReadAllPcm(audio.Get(), 4410).size(), 88200u * 4);
}

}  // namespace
