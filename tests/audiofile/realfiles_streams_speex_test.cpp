// Ogg Speex files of speexenc and ffmpeg: described from the Speex header and
// the last page, and decoded as speexdec and ffmpeg decode them.
#include "media.h"
#include "probe.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <algorithm>

using namespace audiotest;

namespace {

std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// Where `part` lies in `whole` sample for sample, at most `within` samples
// in; -1 when nowhere.
int64_t OffsetOf(const std::vector<int16_t>& part, const std::vector<int16_t>& whole, size_t within)
{
    for (size_t at = 0; at <= within && at + part.size() <= whole.size(); ++at)
        if (std::equal(part.begin(), part.end(), whole.begin() + ptrdiff_t(at))) return int64_t(at);
    return -1;
}

std::string Voice(const std::string& name, int rate, int channels, double seconds)
{
    const std::string tones = channels == 2 ? "sine 300 sine 500" : "sine 300";
    return Media(name, "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 OUT synth " +
                           std::to_string(seconds) + " " + tones + " vol 0.5");
}

struct Fixture {
    std::string path;
    int rate, channels, frameSize;
    int64_t samples;  // the input's length, which speexenc's last granule states
};

class RealSpeexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEKTEST_SKIP_WITHOUT("speexenc");
        VEKTEST_SKIP_WITHOUT("speexdec");
        VEKTEST_SKIP_WITHOUT("ffmpeg");
        audio = NewAudioFile();
    }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }

    std::vector<Fixture> Fixtures()
    {
        return {
            {Media("narrow.spx", "speexenc -n '" + Voice("voice8k.wav", 8000, 1, 2.5) + "' OUT"), 8000, 1, 160, 20000},
            {Media("narrow-vbr4.spx", "speexenc -n --vbr --nframes 4 '" + Voice("voice8k.wav", 8000, 1, 2.5) + "' OUT"),
             8000, 1, 160, 20000},
            {Media("wide.spx", "speexenc -w '" + Voice("voice16k.wav", 16000, 1, 3) + "' OUT"), 16000, 1, 320, 48000},
            {Media("ultra-stereo.spx", "speexenc -u --stereo '" + Voice("voice32k.wav", 32000, 2, 2) + "' OUT"), 32000,
             2, 640, 64000},
        };
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

// The header gives rate and channels, the last page's granule the length;
// the decode is ffmpeg's in length (every frame of every packet) and holds
// speexdec's decode of a mono stream sample for sample.
TEST_F(RealSpeexTest, SpeexencFilesAreDescribedAndDecoded)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.path);
        ASSERT_EQ(Open(f.path), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.FormatTag, 0xA109);
        EXPECT_EQ(info.SampleRate, f.rate);
        EXPECT_EQ(info.Channels, f.channels);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.Samples, f.samples);
        EXPECT_EQ(info.Duration, f.samples * 1000 / f.rate);
        EXPECT_GT(info.Bitrate, 2.0);
        EXPECT_LT(info.Bitrate, 64.0);
        EXPECT_EQ(info.Size, FileSize(f.path));
        const std::string rate = std::to_string(f.rate);
        const std::u16string prefix = u"Ogg Speex: " + std::u16string(rate.begin(), rate.end()) + u" Hz, ";
        EXPECT_TRUE(info.FormatString.View().starts_with(prefix));

        const std::vector<int16_t> ours = Samples16(ReadAllPcm(audio.Get(), 4000));
        const int64_t frames = int64_t(ours.size()) / f.channels;
        EXPECT_NEAR(double(frames), double(info.Samples), double(f.frameSize));
        const vektest::PcmDecode ffmpeg = vektest::DecodeToPcm(f.path);
        ASSERT_TRUE(ffmpeg.ran) << ffmpeg.errors;
        // ffmpeg gives up on the last packet of the four-frame stream.
        EXPECT_NEAR(double(frames), double(ffmpeg.pcm.size()) / (2.0 * f.channels), double(2 * f.frameSize));

        if (f.channels == 1) {
            const std::string wav = Scratch() + "/speexdec-" + f.path.substr(f.path.rfind('/') + 1) + ".wav";
            ASSERT_TRUE(vektest::RunTool({"speexdec", f.path, wav}).Succeeded());
            const std::vector<int16_t> reference = Samples16(WaveAudio(wav));
            ASSERT_GT(reference.size(), size_t(f.rate));
            EXPECT_GE(OffsetOf(reference, ours, 2 * size_t(f.frameSize)), 0) << "speexdec's decode is not in ours";
        }
    }
}

// ffmpeg's Speex writer states its own last granule; the description follows
// it, within a frame of the decode.
TEST_F(RealSpeexTest, FfmpegFilesAreDescribedAndDecoded)
{
    const std::string path =
        Media("ffmpeg-wide.spx",
              "ffmpeg -nostdin -v error -y -i '" + Voice("voice16k.wav", 16000, 1, 3) + "' -c:a libspeex -f ogg OUT");
    ASSERT_EQ(Open(path), S_OK);
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.SampleRate, 16000);
    EXPECT_EQ(info.Channels, 1);
    const int64_t probed = ProbeNumber(Ffprobe(path), "duration_ts");
    ASSERT_GT(probed, 0);
    EXPECT_NEAR(double(info.Samples), double(probed), 320.0);
    const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
    EXPECT_EQ(pcm.size(), vektest::DecodeToPcm(path).pcm.size());
    EXPECT_NEAR(double(pcm.size() / 2), double(info.Samples), 320.0);
}

// After a seek into the middle the decoder is handed the header pages
// first, so reading goes on from the next whole page to the end (without
// them it would wait for a stream start and give nothing).
TEST_F(RealSpeexTest, ReadingResumesAfterASeek)
{
    const Fixture f = Fixtures()[2];
    ASSERT_EQ(Open(f.path), S_OK);
    const size_t whole = ReadAllPcm(audio.Get(), 4000).size() / 2;
    Var current;
    ASSERT_EQ(audio->SeekFileToSample(I4(LONG(f.samples / 2)), 3, &current.v), S_OK);
    const size_t rest = ReadAllPcm(audio.Get(), 4000).size() / 2;
    EXPECT_GT(rest, 0u);
    EXPECT_LT(rest, whole);
    EXPECT_EQ(rest % size_t(f.frameSize), 0u);
}

}  // namespace
