// AC-3 elementary streams through the audio file object: files of ffmpeg's
// encoder from mono to 5.1 at the three rates, described by their frames as
// ffprobe describes them, decoded as ffmpeg decodes them, seeks, files the
// library writes opened again, and files without a frame.
#include "media.h"
#include "support.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

struct Layout {
    const char* name;  // ffmpeg's channel layout
    int channels;
    int32_t mask;  // the coding mode's speakers
};

// ffmpeg's ac3 encoder over `seconds` of distinct tones in `layout`.
std::string FfmpegAc3(const Layout& layout, int rate, int kbps, double seconds = 1.0)
{
    static const char* const kTones[] = {"sin(440*2*PI*t)",     "0.5*sin(660*2*PI*t)", "0.3*sin(550*2*PI*t)",
                                         "0.2*sin(110*2*PI*t)", "0.4*sin(880*2*PI*t)", "0.6*sin(330*2*PI*t)"};
    std::string expression;
    for (int i = 0; i < layout.channels; ++i)
        expression += std::string(i ? "|" : "") + kTones[i];
    const std::string name = std::string("ac3-") + layout.name + "-" + std::to_string(rate) + "-" +
                             std::to_string(kbps) + "-" + std::to_string(int(seconds * 10)) + ".ac3";
    return Media(name, "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=" + expression +
                           ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + ":c=" + layout.name +
                           "' -c:a ac3 -b:a " + std::to_string(kbps) + "k -f ac3 OUT");
}

struct Ac3Case {
    Layout layout;
    int rate;
    int kbps;
};

const Ac3Case kCases[] = {
    {{"mono", 1, 0x1}, 32000, 96},     // 1/0
    {{"stereo", 2, 0x3}, 44100, 192},  // 2/0
    {{"3.0", 3, 0x7}, 48000, 256},     // 3/0
    {{"4.0", 4, 0x107}, 32000, 320},   // 3/1
    {{"quad", 4, 0x33}, 44100, 320},   // 2/2
    {{"5.1", 6, 0x3F}, 48000, 448},    // 3/2 with LFE
};

TEST(Ac3Open, FfmpegFilesAreDescribedAsFfprobeSeesThem)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    for (const Ac3Case& c : kCases) {
        SCOPED_TRACE(std::string(c.layout.name) + " " + std::to_string(c.rate));
        const std::string path = FfmpegAc3(c.layout, c.rate, c.kbps);
        const std::vector<uint8_t> file = ReadFileBytes(path);
        const vektest::StreamProbe probe =
            vektest::ProbeStream(path, {"sample_rate,channels,bit_rate,nb_read_frames", "", {}, {"-count_frames"}});
        ASSERT_TRUE(probe.ran);
        const int64_t frames = vektest::FieldNumber(probe.stream, "nb_read_frames");
        ASSERT_GT(frames, 0);

        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
        EXPECT_EQ(info.Channels, vektest::FieldNumber(probe.stream, "channels"));
        EXPECT_EQ(info.Channels, c.layout.channels);
        EXPECT_EQ(info.ChannelsMask, c.layout.mask);
        EXPECT_DOUBLE_EQ(info.Bitrate, vektest::FieldNumber(probe.stream, "bit_rate") / 1000.0);
        EXPECT_DOUBLE_EQ(info.MaxBitrate, c.kbps);
        EXPECT_DOUBLE_EQ(info.AverageBitrate, 0.0);
        EXPECT_NEAR(info.CompressRate, 2.0 * c.rate * c.layout.channels / 125.0 / c.kbps, 1e-9);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 1);
        EXPECT_EQ(info.FormatTag, 0x0092);
        EXPECT_EQ(info.Samples, frames * 1536);
        EXPECT_EQ(info.Duration, frames * 1536 * 1000 / c.rate);
        EXPECT_EQ(info.Size, int64_t(file.size()));
        EXPECT_EQ(audio->OutputFamily(), vek::family::Ac3);
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_EQ(f.FormatTag(), 0x0092);
        EXPECT_EQ(f.AvgBytesPerSec(), uint32_t(c.kbps * 125));
        EXPECT_EQ(f.StoredExtraSize(), 2);
        const std::u16string text(info.FormatString.Get());
        const std::string head = "DOLBY AC3: " + std::to_string(c.rate) + " Hz,";
        EXPECT_EQ(std::string(text.begin(), text.begin() + std::min(text.size(), head.size())), head);
        EXPECT_NE(text.find(u"kbps"), std::u16string::npos);
    }
}

TEST(Ac3Open, DecodesAsFfmpegDoes)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    for (const Ac3Case& c : {kCases[1], kCases[3], kCases[5]}) {
        SCOPED_TRACE(std::string(c.layout.name) + " " + std::to_string(c.rate));
        const std::string path = FfmpegAc3(c.layout, c.rate, c.kbps);
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(path);
        EXPECT_EQ(int64_t(pcm.size()), audio->Stream().Samples * 2 * c.layout.channels);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
    }
}

TEST(Ac3Open, SeeksLandInTheStreamAndReadOn)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const Ac3Case& c = kCases[5];
    const std::string path = FfmpegAc3(c.layout, c.rate, c.kbps, 3.0);
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    const int64_t samples = audio->Stream().Samples;
    Var current;
    ASSERT_EQ(audio->SeekFileToMs(I4(1000), 3, &current.v), S_OK);
    EXPECT_NEAR(double(Quantity(current.v)), 1000.0, 32.0);
    const std::vector<uint8_t> rest = ReadAllPcm(audio.Get(), 4000);
    const int64_t restFrames = int64_t(rest.size()) / (2 * c.layout.channels);
    EXPECT_NEAR(double(restFrames), double(samples - 48000), 2 * 1536.0);
    ASSERT_EQ(audio->SeekFileToSample(I8(0), 3, &current.v), S_OK);
    EXPECT_EQ(Quantity(current.v), 0);
    EXPECT_EQ(int64_t(ReadAllPcm(audio.Get(), 4000).size()), samples * 2 * c.layout.channels);
}

// The library's own AC-3 files: ffprobe reads them and the library opens
// them again with the layout and bitrate they were written with.
TEST(Ac3Open, WrittenFilesOpenAgain)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        int rate, channels, kbps;
        int32_t mask;
    };
    const Case cases[] = {{48000, 2, 192, 0x3}, {44100, 6, 384, 0x3F}, {32000, 1, 64, 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels));
        const std::string source =
            Generated("ac3-source-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".wav", c.rate,
                      c.channels, 1.0, "-c:a pcm_s16le");
        const std::string out = Scratch() + "/written-" + std::to_string(c.rate) + ".ac3";
        auto reader = NewAudioFile();
        auto writer = NewAudioFile();
        ASSERT_EQ(reader->OpenFile(Name(source).Get()), S_OK);
        ASSERT_EQ(writer->SetFormatAC3(c.rate, c.kbps, c.channels, 0), S_OK);
        ASSERT_EQ(writer->CreateFile(Name(out).Get(), 1000), S_OK);
        for (int guard = 0; guard < 1000; ++guard) {
            SAFEARRAY* array = nullptr;
            ASSERT_EQ(reader->ReadFileSample(3000, &array), S_OK);
            if (!array) break;
            ASSERT_EQ(writer->WriteFile(array), S_OK);
            SafeArrayDestroy(array);
        }
        ASSERT_EQ(writer->CloseFile(), S_OK);

        const vektest::StreamProbe probe =
            vektest::ProbeStream(out, {"codec_name,sample_rate,channels,nb_read_frames", "", {}, {"-count_frames"}});
        EXPECT_EQ(probe.stream.count("codec_name") ? probe.stream.at("codec_name") : "", "ac3");
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(out).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.ChannelsMask, c.mask);
        EXPECT_DOUBLE_EQ(info.Bitrate, c.kbps);
        EXPECT_EQ(info.Samples, vektest::FieldNumber(probe.stream, "nb_read_frames") * 1536);
        EXPECT_GE(info.Samples, c.rate);
        // The source's own format is selected for a following write.
        EXPECT_EQ(audio->OutputFamily(), vek::family::Ac3);
        EXPECT_EQ(int64_t(ReadAllPcm(audio.Get(), 4000).size()), info.Samples * 2 * c.channels);
    }
}

// Frames of bsid 10 (a quarter of the rate) are described at their own
// rate although the encoder cannot write such a stream: the open does not
// fail on the write converter's refusal.
TEST(Ac3Open, HalfRateFramesOpenAtTheirOwnRate)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    std::vector<uint8_t> file = ReadFileBytes(FfmpegAc3(kCases[2].layout, 48000, 256));  // 1024-byte frames
    ASSERT_EQ(file.size() % 1024, 0u);
    for (size_t at = 0; at < file.size(); at += 1024)
        file[at + 5] = uint8_t(10 << 3 | (file[at + 5] & 7));
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(WriteFileBytes("quarter-rate.ac3", file)).Get()), S_OK);
    const vek::StreamInfo& info = audio->Stream();
    EXPECT_EQ(info.SampleRate, 12000);
    EXPECT_DOUBLE_EQ(info.Bitrate, 64);
    EXPECT_EQ(info.Channels, 3);
    EXPECT_EQ(info.Samples, int64_t(file.size() / 1024) * 1536);
}

// Nothing that holds a whole frame opens: no sync, a sync in the last bytes,
// only invalid frame-size codes, one frame cut short.
TEST(Ac3Open, FilesWithoutAFrameFailWithAFormatError)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::vector<uint8_t> real = ReadFileBytes(FfmpegAc3(kCases[1].layout, 44100, 192));
    ASSERT_GT(real.size(), 1000u);
    std::vector<uint8_t> syncAtEnd(3000, 0x55);
    syncAtEnd.insert(syncAtEnd.end(), real.begin(), real.begin() + 6);
    std::vector<uint8_t> badCode(real.begin(), real.begin() + 2000);
    badCode[4] = uint8_t((badCode[4] & 0xC0) | 40);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"empty.ac3", {}},
        {"noise.ac3", std::vector<uint8_t>(5000, 0x33)},
        {"sync-at-end.ac3", syncAtEnd},
        {"bad-code.ac3", std::vector<uint8_t>(badCode.begin(), badCode.begin() + 500)},
        {"cut.ac3", Slice(real, 0, 300)},
        // E-AC-3 (bsid 16) frames are another syntax and are not taken as AC-3.
        {"enhanced.ac3", ReadFileBytes(Media("eac3.eac3", "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                                          "'sine=f=440:r=48000:d=0.5' -c:a eac3 -f eac3 OUT"))},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes(f.name, f.bytes)).Get()), kFileFormatError);
        EXPECT_EQ(TakeErrorText(), u"File format error.");
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
    auto audio = NewAudioFile();
    EXPECT_EQ(audio->OpenFile(Name(Scratch() + "/missing.ac3").Get()), kFileFormatError);
}

}  // namespace
