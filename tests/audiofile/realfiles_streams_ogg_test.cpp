// Ogg Vorbis files of other writers: settings the Vorbis encoder has no mode
// for (high rates, ffmpeg's own encoder) and chained files whose links change
// rate, each checked against oggdec's decode.
#include "media.h"
#include "probe.h"

#include "support/run_tool.h"

using namespace audiotest;

namespace {

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

// oggdec's decode of path as raw 16-bit PCM, in sample frames.
int64_t OggdecFrames(const std::string& path, int channels)
{
    const vektest::ToolRun run = vektest::RunTool({"oggdec", "-Q", "-R", "-o", "-", path});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    return int64_t(run.out.size()) / (2 * channels);
}

std::string Tone(const std::string& name, int rate, int channels, double seconds)
{
    const std::string tones = channels == 2 ? "sine 440 sine 660" : "sine 440";
    return Media(name, "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 OUT synth " +
                           std::to_string(seconds) + " " + tones);
}

class RealOggTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEKTEST_SKIP_WITHOUT("oggenc");
        VEKTEST_SKIP_WITHOUT("oggdec");
        audio = NewAudioFile();
    }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// libvorbis has no encoder mode for these settings; reading needs none, so
// they open, describe and decode as oggdec decodes them. Only a create in
// the source's own format fails.
TEST_F(RealOggTest, FilesTheVorbisEncoderCannotWriteOpen)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        std::string path;
        int rate, channels;
    };
    const Case cases[] = {
        {Media("q10-96k.ogg", "oggenc -Q -q 10 -o OUT '" + Tone("96k.wav", 96000, 2, 1.5) + "'"), 96000, 2},
        {Media("q4-192k-mono.ogg", "oggenc -Q -q 4 -o OUT '" + Tone("192k.wav", 192000, 1, 1.5) + "'"), 192000, 1},
        {Media("ffmpeg-native.ogg", "ffmpeg -nostdin -v error -y -i '" + SweepWave() + "' -c:a vorbis -strict -2 OUT"),
         44100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TakeErrorText();
        ASSERT_EQ(Open(c.path), S_OK);
        EXPECT_EQ(TakeErrorText(), u"");
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.FormatTag, 0x674F);
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_GT(info.Bitrate, 0);
        const int64_t reference = OggdecFrames(c.path, c.channels);
        ASSERT_GT(reference, 0);
        EXPECT_EQ(info.Samples, reference);
        EXPECT_EQ(info.Duration, reference * 1000 / c.rate);
        EXPECT_EQ(audio->OutputFamily(), vek::family::OggVorbis);

        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 8192);
        EXPECT_EQ(int64_t(pcm.size()) / (2 * c.channels), reference);

        const std::string copy = Scratch() + "/copy-of-" + c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(audio->CreateFile(Name(copy).Get(), 1000), kFileFormatError);
        EXPECT_EQ(FileSize(copy), -1);
        TakeErrorText();
    }
}

// A chained file of a 44100 Hz link and a 22050 Hz link lasts as long as
// both links: the second counts at the first one's rate, and the decode
// (resampled to that rate) is as long.
TEST_F(RealOggTest, ChainedLinksAtOtherRatesCountByDuration)
{
    const std::string first = Media("link-44k.ogg", "oggenc -Q -o OUT '" + Tone("link-44k.wav", 44100, 2, 2) + "'");
    const std::string second = Media("link-22k.ogg", "oggenc -Q -o OUT '" + Tone("link-22k.wav", 22050, 2, 3) + "'");
    const std::string chained = Media("chained-rates.ogg", "cat '" + first + "' '" + second + "' > OUT");
    const int64_t firstFrames = OggdecFrames(first, 2);
    const int64_t secondFrames = OggdecFrames(second, 2);
    ASSERT_EQ(firstFrames, 88200);
    ASSERT_EQ(secondFrames, 66150);

    ASSERT_EQ(Open(chained), S_OK);
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.Samples, firstFrames + secondFrames * 2);
    EXPECT_EQ(info.Duration, 5000);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 8192);
    EXPECT_NEAR(double(pcm.size() / 4), double(info.Samples), 2.0);
}

}  // namespace
