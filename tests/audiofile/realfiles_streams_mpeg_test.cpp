// MP3 files of lame and ffmpeg opened in the default fast mode: the length
// the information frame declares (its frames less the encoder's delay and
// padding), the label of the stream's MPEG version, and a decode that is
// mpg123's, also for ffmpeg's files, whose information frame is marked
// stereo before joint-stereo audio.
#include "media.h"
#include "probe.h"

#include "support/run_tool.h"

#include <algorithm>
#include <cstdlib>

using namespace audiotest;

namespace {

struct Reference {
    int64_t frames = 0;
    std::vector<int16_t> pcm;
};

// mpg123's gapless decode as 16-bit samples.
Reference Mpg123(const std::string& path, int channels)
{
    const vektest::ToolRun run = vektest::RunTool({"mpg123", "-q", "-s", path});
    EXPECT_TRUE(run.Succeeded()) << run.err;
    Reference r;
    r.pcm.resize(run.out.size() / 2);
    for (size_t i = 0; i < r.pcm.size(); ++i)
        r.pcm[i] = int16_t(uint8_t(run.out[2 * i]) | (uint8_t(run.out[2 * i + 1]) << 8));
    r.frames = int64_t(r.pcm.size()) / channels;
    return r;
}

int MaxDifference(const std::vector<uint8_t>& ours, const std::vector<int16_t>& reference)
{
    int most = 0;
    for (size_t i = 0; i < reference.size() && 2 * i + 1 < ours.size(); ++i) {
        const int16_t sample = int16_t(ours[2 * i] | (ours[2 * i + 1] << 8));
        most = std::max(most, std::abs(int(sample) - int(reference[i])));
    }
    return most;
}

struct Fixture {
    std::string path;
    int rate, channels;
    const char16_t* label;
};

std::vector<Fixture> Fixtures()
{
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i '" + SweepWave() + "' -c:a libmp3lame ";
    return {
        {Media("lame-cbr.mp3", "lame --quiet -b 128 '" + SweepWave() + "' OUT"), 44100, 2, u"MPEG 1.0 layer-3: "},
        {Media("lame-vbr.mp3", "lame --quiet -V 2 '" + SweepWave() + "' OUT"), 44100, 2, u"MPEG 1.0 layer-3: "},
        // lame resamples to 32000 Hz for this bitrate.
        {Media("lame-abr.mp3", "lame --quiet --abr 96 '" + SweepWave() + "' OUT"), 32000, 2, u"MPEG 1.0 layer-3: "},
        {Media("lame-22050.mp3", "lame --quiet -V 5 --resample 22.05 '" + SweepWave() + "' OUT"), 22050, 2,
         u"MPEG 2.0 layer-3: "},
        {Media("lame-11025-mono.mp3", "lame --quiet -m m -V 6 --resample 11.025 '" + SweepWave() + "' OUT"), 11025, 1,
         u"MPEG 2.5 layer-3: "},
        {Media("ffmpeg-cbr.mp3", ffmpeg + "-b:a 128k OUT"), 44100, 2, u"MPEG 1.0 layer-3: "},
        {Media("ffmpeg-vbr.mp3", ffmpeg + "-q:a 3 OUT"), 44100, 2, u"MPEG 1.0 layer-3: "},
        {Media("ffmpeg-48000.mp3", ffmpeg + "-ar 48000 -b:a 192k OUT"), 48000, 2, u"MPEG 1.0 layer-3: "},
        {Media("ffmpeg-24000.mp3", ffmpeg + "-ar 24000 -q:a 5 OUT"), 24000, 2, u"MPEG 2.0 layer-3: "},
        {Media("ffmpeg-8000-mono.mp3", ffmpeg + "-ar 8000 -ac 1 -b:a 16k OUT"), 8000, 1, u"MPEG 2.5 layer-3: "},
    };
}

class RealMpegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEKTEST_SKIP_WITHOUT("lame");
        VEKTEST_SKIP_WITHOUT("ffmpeg");
        VEKTEST_SKIP_WITHOUT("mpg123");
        audio = NewAudioFile();
    }
    HRESULT Open(const std::string& path) { return audio->OpenFile(Name(path).Get()); }
    void SetExact(bool exact)
    {
        VARIANT flag;
        VariantInit(&flag);
        flag.vt = VT_BOOL;
        flag.boolVal = exact ? VARIANT_TRUE : VARIANT_FALSE;
        vek::Bstr name(SysAllocString(u"MpegAnalyzingExact"));
        ASSERT_EQ(audio->SetAdditionalParam(name.Get(), flag), S_OK);
    }
    vekcom::ComPtr<vek::RorizIzud3> audio;
};

TEST_F(RealMpegTest, FastModeLengthIsTheDecodedLength)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.path);
        ASSERT_EQ(Open(f.path), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, f.rate);
        EXPECT_EQ(info.Channels, f.channels);
        const Reference reference = Mpg123(f.path, f.channels);
        ASSERT_GT(reference.frames, f.rate);
        EXPECT_EQ(info.Samples, reference.frames);
        EXPECT_EQ(info.Duration, reference.frames * 1000 / f.rate);
        EXPECT_TRUE(info.FormatString.View().starts_with(f.label))
            << std::string(info.FormatString.View().begin(), info.FormatString.View().end());
    }
}

// The decode starts and ends where mpg123's does, in either analysis mode.
TEST_F(RealMpegTest, DecodeIsMpg123sGaplessDecode)
{
    for (const bool exact : {false, true}) {
        SetExact(exact);
        for (const Fixture& f : Fixtures()) {
            SCOPED_TRACE(f.path + (exact ? " (exact)" : " (fast)"));
            ASSERT_EQ(Open(f.path), S_OK);
            const std::vector<uint8_t> ours = ReadAllPcm(audio.Get(), 20000);
            const Reference reference = Mpg123(f.path, f.channels);
            EXPECT_EQ(int64_t(ours.size()) / (2 * f.channels), reference.frames);
            EXPECT_LE(MaxDifference(ours, reference.pcm), 1);
        }
    }
}

}  // namespace
