// What the audio file object describes of files and arrays: Microsoft and
// IMA ADPCM WAVE files from ffmpeg (which stores 16000 bytes per second
// whatever the rate) last what ffprobe says; a fresh object's format string
// describes its PCM choice; arrays written without conversion add their
// own durations by their own byte rates.
#include "media.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <vekcom/stringapiset.h>

using namespace audiotest;

namespace {

std::vector<uint8_t> PcmBlock(uint32_t rate, uint16_t channels, size_t frames)
{
    const vek::WaveFormat format = vek::MakePcmFormat(rate, channels, 16);
    std::vector<uint8_t> block(format.Bytes().begin(), format.Bytes().begin() + 18);
    for (size_t i = 0; i < frames * channels * 2; ++i)
        block.push_back(uint8_t(i * 7));
    return block;
}

HRESULT Write(vek::RorizIzud3* audio, const std::vector<uint8_t>& block)
{
    SAFEARRAY* array = vek::NewByteArray(block).release();
    const HRESULT hr = audio->WriteFile(array);
    SafeArrayDestroy(array);
    return hr;
}

TEST(RealFilesDescribe, FfmpegAdpcmLastsWhatFfprobeSays)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const std::string files[] = {
        Generated("corr-ms44.wav", 44100, 2, 3.0, "-c:a adpcm_ms"),
        Generated("corr-ms8.wav", 8000, 1, 3.0, "-c:a adpcm_ms"),
        Generated("corr-ima48.wav", 48000, 2, 3.0, "-c:a adpcm_ima_wav"),
        Generated("corr-ima11.wav", 11025, 1, 3.0, "-c:a adpcm_ima_wav"),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const vektest::StreamProbe probe = vektest::ProbeStream(path, {"sample_rate,duration_ts", "duration", {}, {}});
        ASSERT_TRUE(probe.ran);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        EXPECT_EQ(audio->SourceFormat().AvgBytesPerSec(), 16000u) << "the writer's fixed byte rate";
        const int64_t frames = vektest::FieldNumber(probe.stream, "duration_ts");
        EXPECT_EQ(audio->Stream().Samples, frames);
        EXPECT_EQ(audio->Stream().Duration, frames * 1000 / audio->Stream().SampleRate);
        // The byte rate the blocks give, not the stored one.
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_DOUBLE_EQ(audio->Stream().Bitrate,
                         double(uint64_t(f.SampleRate()) * f.BlockAlign() / f.Extra16(0)) / 125.0);
        // What reading gives is what the description counts.
        EXPECT_EQ(int64_t(ReadAllPcm(audio.Get(), 4096).size() / (2 * f.Channels())), frames);
    }
}

TEST(RealFilesDescribe, FreshObjectDescribesItsPcmChoice)
{
    auto audio = NewAudioFile();
    BSTR converter = nullptr;
    ASSERT_EQ(audio->WriteConverter()->GetFormatString(&converter), S_OK);
    vek::Bstr expected(converter);
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(audio->get_AudioInfo(info.Put()), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(info->get_FormatString(&text), S_OK);
    vek::Bstr shown(text);
    EXPECT_EQ(shown.View(), u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, ");
    EXPECT_EQ(shown.View(), expected.View());
    const vek::StreamInfo& s = audio->Stream();
    EXPECT_EQ(s.SampleRate, 0);
    EXPECT_EQ(s.Channels, 0);
    EXPECT_EQ(s.FormatTag, 0);
    EXPECT_EQ(s.Samples, 0);
    EXPECT_EQ(s.Duration, 0);
    // Closing clears the description, format string included.
    ASSERT_EQ(audio->CloseFile(), S_OK);
    EXPECT_TRUE(audio->Stream().FormatString.View().empty());
}

// Each array adds its own milliseconds, rounded as MulDiv rounds: a 4.5 ms
// array counts 5, and an array of another rate leaves the earlier shares.
TEST(RealFilesDescribe, UnconvertedArraysAddTheirOwnDurations)
{
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->CreateFile(Name(Scratch() + "/corr-arrays.wav").Get(), 0), S_OK);
    ASSERT_EQ(Write(audio.Get(), PcmBlock(8000, 1, 36)), S_OK);
    EXPECT_EQ(audio->Stream().Duration, MulDiv(72, 1000, 16000));
    EXPECT_EQ(audio->Stream().Duration, 5);
    ASSERT_EQ(Write(audio.Get(), PcmBlock(8000, 1, 36)), S_OK);
    EXPECT_EQ(audio->Stream().Duration, 10);
    ASSERT_EQ(Write(audio.Get(), PcmBlock(44100, 2, 441)), S_OK);
    EXPECT_EQ(audio->Stream().Duration, 20);
    EXPECT_EQ(audio->Stream().Samples, 36 + 36 + 441);
    // A head alone adds nothing.
    ASSERT_EQ(Write(audio.Get(), PcmBlock(8000, 1, 0)), S_OK);
    EXPECT_EQ(audio->Stream().Duration, 20);
    ASSERT_EQ(audio->CloseFile(), S_OK);
}

// A file from ffmpeg read in arrays of 4.5 ms and written as it comes: the
// duration is the sum of the arrays' own, and the frames are the file's.
TEST(RealFilesDescribe, CopiedArraysKeepTheirShares)
{
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const std::string source = Generated("corr-8k.wav", 8000, 1, 1.0, "-c:a pcm_s16le");
    const vektest::StreamProbe probe = vektest::ProbeStream(source, {"duration_ts", "", {}, {}});
    auto reader = NewAudioFile();
    ASSERT_EQ(reader->OpenFile(Name(source).Get()), S_OK);
    auto writer = NewAudioFile();
    ASSERT_EQ(writer->CreateFile(Name(Scratch() + "/corr-copy.wav").Get(), 0), S_OK);
    int64_t expected = 0;
    for (;;) {
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(reader->ReadFileSample(36, &array), S_OK);
        const size_t bytes = vek::BytesOf(array).size();
        ASSERT_EQ(writer->WriteFile(array), S_OK);
        SafeArrayDestroy(array);
        if (bytes <= 18) break;
        expected += MulDiv(int(bytes - 18), 1000, 16000);
    }
    EXPECT_EQ(writer->Stream().Samples, vektest::FieldNumber(probe.stream, "duration_ts"));
    EXPECT_EQ(writer->Stream().Duration, expected);
    EXPECT_EQ(expected, 222 * 5 + 1) << "222 arrays of 36 frames and one of 8";
    ASSERT_EQ(writer->CloseFile(), S_OK);
}

}  // namespace
