// Reading: stored bytes with the source head, PCM through the read
// converter against ffmpeg's decode of the same file, exact frame counts,
// the pending array, the AudioArray format and the end of the stream.
#include "media.h"
#include "support/run_tool.h"

using namespace audiotest;

namespace {

// The largest difference between two 16-bit PCM buffers of equal length.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        const int x = int16_t(a[i] | (a[i + 1] << 8)), y = int16_t(b[i] | (b[i + 1] << 8));
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

class ReadTest : public ::testing::Test {
protected:
    void SetUp() override { audio = NewAudioFile(); }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    std::vector<uint8_t> Sample(LONG frames)
    {
        SAFEARRAY* array = nullptr;
        EXPECT_EQ(audio->ReadFileSample(frames, &array), S_OK);
        return Take(array);
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// PCM passes through untouched; every codec of this build decodes to the
// same samples as ffmpeg's decoder of the same file.
TEST_F(ReadTest, DecodedPcmMatchesFfmpeg)
{
    const std::string sine8k =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 ";
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> inputArgs;  // how ffmpeg reads a headerless file
        bool passThrough;
    };
    const Case cases[] = {
        {"s16", Pcm16Stereo(), {}, true},
        {"u8", Generated("u8.wav", 22050, 1, 0.5, "-c:a pcm_u8"), {}, true},
        {"s24", Generated("s24.wav", 48000, 2, 0.5, "-c:a pcm_s24le"), {}, true},
        {"5.1", Generated("surround.wav", 48000, 6, 0.5, "-c:a pcm_s16le"), {}, true},
        {"alaw", Generated("alaw.wav", 8000, 1, 1.0, "-c:a pcm_alaw"), {}, false},
        {"mulaw", Generated("mulaw.wav", 8000, 1, 1.0, "-c:a pcm_mulaw"), {}, false},
        {"msadpcm", MsAdpcm(), {}, false},
        {"ima", Generated("ima.wav", 22050, 1, 1.0, "-c:a adpcm_ima_wav"), {}, false},
        {"g721",
         Media("tone.g721", sine8k + "-c:a g726 -code_size 4 -f g726 OUT"),
         {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"},
         false},
        {"g723",
         Media("tone.g723", sine8k + "-c:a g726 -code_size 3 -f g726 OUT"),
         {"-f", "g726", "-code_size", "3", "-sample_rate", "8000"},
         false},
        {"g726",
         Media("tone.g726", sine8k + "-c:a g726 -code_size 3 -f g726 OUT"),
         {"-f", "g726", "-code_size", "3", "-sample_rate", "8000"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        std::vector<uint8_t> head;
        // An odd request size, so that blocks split across calls.
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 777, &head);
        ASSERT_GE(head.size(), 18u);
        if (c.passThrough) {
            const std::vector<uint8_t> file = ReadFileBytes(c.path);
            const RiffLayout layout = ReadRiffLayout(file);
            EXPECT_EQ(pcm, Slice(file, layout.dataOffset, layout.dataSize));
            EXPECT_EQ(head, std::vector<uint8_t>(audio->SourceFormat().Bytes().begin(),
                                                 audio->SourceFormat().Bytes().begin() + ptrdiff_t(head.size())));
        } else {
            EXPECT_EQ(head[0] | (head[1] << 8), 1);  // PCM
            EXPECT_EQ(head[14], 16);
            const std::vector<uint8_t> expected = FfmpegPcm16(c.path, c.inputArgs);
            EXPECT_EQ(pcm.size(), expected.size());
            EXPECT_TRUE(pcm == expected) << "largest difference " << MaxDifference(pcm, expected);
        }
        LONG status = 0;
        audio->get_Status(&status);
        EXPECT_EQ(status, 1);
    }
}

// Codecs whose decoders may round differently, or carry a delay: the whole
// stream comes out (the end-of-stream drain included) and sounds the same.
TEST_F(ReadTest, LossyCodecsDecodeTheWholeStream)
{
    struct Case {
        const char* name;
        std::string path;
        int64_t frames;
        int tolerance;
    };
    const Case cases[] = {
        {"gsm", Generated("gsm.wav", 8000, 1, 1.0, "-c:a libgsm_ms"), 8000, 2},
        {"float", Media("float.wav", "sox -n -r 44100 -c 2 -e floating-point -b 32 OUT synth 0.5 sine 440"), 22050, 1},
        {"vorbis",
         Media("tone.ogg",
               "sox -n -r 44100 -c 2 -b 16 -e signed -t wav - synth 1 sine 440 sine 660 | oggenc -Q -b 128 -o OUT -"),
         44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.path), S_OK);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 1000);
        std::vector<uint8_t> expected;
        if (std::string(c.name) == "vorbis") {
            // The reference decoder of the format, raw 16-bit little-endian.
            const std::string reference = Scratch() + "/vorbis-reference.raw";
            EXPECT_TRUE(vektest::RunTool({"oggdec", "-Q", "-R", "-o", reference, c.path}).Succeeded());
            expected = ReadFileBytes(reference);
        } else {
            expected = FfmpegPcm16(c.path);
        }
        const size_t frameBytes = size_t(audio->Stream().Channels) * 2;
        EXPECT_EQ(pcm.size(), size_t(c.frames) * frameBytes);
        EXPECT_EQ(pcm.size(), expected.size());
        EXPECT_LE(MaxDifference(pcm, expected), c.tolerance);
    }
}

TEST_F(ReadTest, Mp3InWaveDecodesThroughTheGenericSetup)
{
    ASSERT_EQ(Open(Generated("mp3.wav", 44100, 2, 1.0, "-c:a libmp3lame -b:a 128k")), S_OK);
    EXPECT_EQ(audio->Stream().FormatTag, 0x55);
    std::vector<uint8_t> head;
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4410, &head);
    ASSERT_GE(head.size(), 18u);
    EXPECT_EQ(head[0] | (head[1] << 8), 1);
    // One second, give or take the encoder's padding.
    EXPECT_GE(pcm.size(), size_t(44100 - 1152) * 4);
    EXPECT_LE(pcm.size(), size_t(44100 + 2 * 1152) * 4);
    EXPECT_GT(MaxDifference(pcm, std::vector<uint8_t>(pcm.size(), 0)), 1000);  // not silence
}

TEST_F(ReadTest, OneSecondInOneRead)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    const std::vector<uint8_t> array = Sample(44100);
    ASSERT_EQ(array.size(), 18u + 176400u);
    const std::vector<uint8_t> file = ReadFileBytes(Pcm16Stereo());
    const RiffLayout layout = ReadRiffLayout(file);
    // The source's head: its 16-byte record and an extra-data size of 0.
    EXPECT_EQ(Slice(array, 0, 16), Slice(layout.fmt, 0, 16));
    EXPECT_EQ(array[16] | array[17], 0);
    EXPECT_EQ(Slice(array, 18, 176400), Slice(file, layout.dataOffset, 176400));
    // The stream is over: no array at all, and still success.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(audio->ReadFileSample(10, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ReadTest, ConsecutiveReadsAndThePendingArray)
{
    // PCM: consecutive frames.
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    const std::vector<uint8_t> first = Sample(1000), second = Sample(1000);
    const std::vector<uint8_t> file = ReadFileBytes(Pcm16Stereo());
    const size_t data = ReadRiffLayout(file).dataOffset;
    EXPECT_EQ(Slice(first, 18, 4000), Slice(file, data, 4000));
    EXPECT_EQ(Slice(second, 18, 4000), Slice(file, data + 4000, 4000));

    // A block codec: the first call decodes a whole block, the second is
    // served from what it left over without reading again.
    ASSERT_EQ(Open(MsAdpcm()), S_OK);
    const std::vector<uint8_t> a = Sample(100);
    const int64_t position = audio->Stream().Position;
    EXPECT_GT(position, 0);
    const std::vector<uint8_t> b = Sample(100);
    EXPECT_EQ(audio->Stream().Position, position);
    ASSERT_EQ(a.size(), 18u + 400u);
    ASSERT_EQ(b.size(), 18u + 400u);
    const std::vector<uint8_t> expected = FfmpegPcm16(MsAdpcm());
    EXPECT_EQ(Slice(a, 18, 400), Slice(expected, 0, 400));
    EXPECT_EQ(Slice(b, 18, 400), Slice(expected, 400, 400));
}

TEST_F(ReadTest, ReadFileMsCountsFramesAtTheStreamsRate)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFileMs(1000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), 18u + 44100u * 4);
    ASSERT_EQ(Open(Vox()), S_OK);
    ASSERT_EQ(audio->ReadFileMs(1000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), 18u + 8000u * 2);
    ASSERT_EQ(audio->ReadFileMs(1000, &array), S_OK);
    EXPECT_EQ(array, nullptr);
}

TEST_F(ReadTest, VoxMatchesSoxsDecode)
{
    ASSERT_EQ(Open(Vox()), S_OK);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 1234);
    const std::string reference = Scratch() + "/vox-reference.raw";
    ASSERT_TRUE(vektest::RunTool({"sox", "-t", "vox", "-r", "8000", "-c", "1", Vox(), "-t", "raw", "-e", "signed", "-b",
                                  "16", "-L", reference})
                    .Succeeded());
    const std::vector<uint8_t> expected = ReadFileBytes(reference);
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_LE(MaxDifference(pcm, expected), 16);  // 12-bit samples widened to 16 bits
}

TEST_F(ReadTest, AudioArrayFormatResamplesPcm)
{
    ASSERT_EQ(Open(Pcm16Stereo()), S_OK);
    audio->SetAudioArrayFormat(true, 22050, 2, 16, 3);
    const std::vector<uint8_t> array = Sample(22050);
    ASSERT_EQ(array.size(), 18u + 22050u * 4);
    EXPECT_EQ(array[0] | (array[1] << 8), 1);
    EXPECT_EQ(uint32_t(array[4] | (array[5] << 8) | (array[6] << 16)), 22050u);
    // The rest of the second, in the same format.
    const std::vector<uint8_t> rest = ReadAllPcm(audio.Get(), 5000);
    EXPECT_NEAR(double(rest.size() + 22050 * 4), 44100.0 * 2, 64 * 4);
}

TEST_F(ReadTest, ReadFileGivesStoredBytesAndEnds)
{
    const std::string path = MsAdpcm();
    ASSERT_EQ(Open(path), S_OK);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const RiffLayout layout = ReadRiffLayout(file);
    const size_t head = audio->SourceFormat().HeadSize();
    EXPECT_EQ(head, 18u + 32u);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(audio->ReadFile(1000, &array), S_OK);
    std::vector<uint8_t> bytes = Take(array);
    ASSERT_EQ(bytes.size(), head + 1000);
    EXPECT_EQ(Slice(bytes, 0, head), Slice(layout.fmt, 0, head));
    EXPECT_EQ(Slice(bytes, head, 1000), Slice(file, layout.dataOffset, 1000));
    EXPECT_EQ(audio->Stream().Position, 1000);
    // More than what is left: the rest; then the head alone.
    ASSERT_EQ(audio->ReadFile(10000000, &array), S_OK);
    EXPECT_EQ(Take(array).size(), head + layout.dataSize - 1000);
    ASSERT_EQ(audio->ReadFile(100, &array), S_OK);
    EXPECT_EQ(Take(array).size(), head);
    // A negative size reads nothing.
    ASSERT_EQ(audio->ReadFile(-5, &array), S_OK);
    EXPECT_EQ(Take(array).size(), head);
    ASSERT_EQ(audio->ReadFileSample(-5, &array), S_OK);
    EXPECT_EQ(array, nullptr);
}

}  // namespace
