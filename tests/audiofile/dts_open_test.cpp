// DTS elementary streams through the audio file object: files of ffmpeg's
// dca encoder (48 kHz 5.1 and 44.1 kHz stereo) described from their core
// frame headers as ffprobe describes them, decoded with all their channels
// at their own rate as ffmpeg decodes them, and files without a frame.
#include "media.h"
#include "support.h"

#include "support/dts_forms.h"
#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audiotest;

constexpr HRESULT kFileFormatError = HRESULT(0x80040304);

std::string FfmpegDts(int rate, int channels)
{
    return Media("dca-" + std::to_string(rate) + "-" + std::to_string(channels) + ".dts",
                 "ffmpeg -hide_banner -loglevel error -y -i " +
                     Generated("dca-source-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav", rate,
                               channels, 1.0, "-c:a pcm_s16le") +
                     " -c:a dca -strict -2 -f dts OUT");
}

TEST(DtsOpen, FfmpegFilesAreDescribedAndDecodedWithAllTheirChannels)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        int rate, channels;
        int32_t mask;
    };
    const Case cases[] = {{48000, 6, 0x60F}, {44100, 2, 0x3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels));
        const std::string path = FfmpegDts(c.rate, c.channels);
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
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.ChannelsMask, c.mask);
        EXPECT_NEAR(info.Bitrate, vektest::FieldNumber(probe.stream, "bit_rate") / 1000.0, 1e-9);
        EXPECT_EQ(info.FormatTag, 8);
        EXPECT_EQ(info.Size, int64_t(file.size()));
        EXPECT_EQ(audio->OutputFamily(), vek::family::Dts);
        const vek::WaveFormat& f = audio->SourceFormat();
        EXPECT_EQ(f.Channels(), c.channels);
        EXPECT_EQ(f.SampleRate(), uint32_t(c.rate));

        const std::vector<uint8_t> ffmpeg = FfmpegPcm16(path);
        EXPECT_EQ(info.Samples * 2 * c.channels, int64_t(ffmpeg.size()));
        EXPECT_EQ(info.Samples % 512, 0);
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
    }
}

// The same stream stored little-endian or 14 bits to the word (as DTS audio
// CDs carry it) is described alike and decodes to the same PCM as ffmpeg
// gives for the big-endian original.
TEST(DtsOpen, EveryStoredFormOpensAndDecodes)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string original = FfmpegDts(48000, 6);
    const std::vector<uint8_t> ffmpeg = FfmpegPcm16(original);
    auto reference = NewAudioFile();
    ASSERT_EQ(reference->OpenFile(Name(original).Get()), S_OK);
    const vek::StreamInfo& expected = reference->Stream();
    const struct {
        const char* name;
        vektest::DtsForm form;
    } forms[] = {{"le16.dts", vektest::DtsForm::Le16},
                 {"be14.dts", vektest::DtsForm::Be14},
                 {"le14.dts", vektest::DtsForm::Le14}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> stored = vektest::RepackDtsStream(ReadFileBytes(original), f.form);
        ASSERT_FALSE(stored.empty());
        const std::string path = WriteFileBytes(f.name, stored);
        ASSERT_EQ(FfmpegPcm16(path), ffmpeg);  // the repacking is what ffmpeg reads
        auto audio = NewAudioFile();
        ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
        const vek::StreamInfo& info = audio->Stream();
        EXPECT_EQ(info.SampleRate, expected.SampleRate);
        EXPECT_EQ(info.Channels, expected.Channels);
        EXPECT_EQ(info.ChannelsMask, expected.ChannelsMask);
        EXPECT_EQ(info.Samples, expected.Samples);
        EXPECT_EQ(info.Size, int64_t(stored.size()));
        const std::vector<uint8_t> pcm = ReadAllPcm(audio.Get(), 4000);
        EXPECT_EQ(pcm.size(), ffmpeg.size());
        EXPECT_GT(SnrDb(pcm, ffmpeg), 60.0);
    }
}

TEST(DtsOpen, SeeksLandInTheStreamAndReadOn)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = FfmpegDts(48000, 6);
    auto audio = NewAudioFile();
    ASSERT_EQ(audio->OpenFile(Name(path).Get()), S_OK);
    const int64_t samples = audio->Stream().Samples;
    Var current;
    ASSERT_EQ(audio->SeekFileToMs(I4(500), 3, &current.v), S_OK);
    EXPECT_NEAR(double(Quantity(current.v)), 500.0, 11.0);
    const int64_t rest = int64_t(ReadAllPcm(audio.Get(), 4000).size()) / (2 * 6);
    EXPECT_NEAR(double(rest), double(samples - 24000), 2 * 512.0);
    ASSERT_EQ(audio->SeekFileToSample(I8(0), 3, &current.v), S_OK);
    EXPECT_EQ(int64_t(ReadAllPcm(audio.Get(), 4000).size()), samples * 2 * 6);
}

TEST(DtsOpen, FilesWithoutAWholeCoreFrameFailWithAFormatError)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::vector<uint8_t> real = ReadFileBytes(FfmpegDts(44100, 2));
    ASSERT_GT(real.size(), 4000u);
    std::vector<uint8_t> syncAtEnd(3000, 0x55);
    syncAtEnd.insert(syncAtEnd.end(), real.begin(), real.begin() + 10);
    std::vector<uint8_t> zeroSize = Slice(real, 0, 3000);
    zeroSize[5] &= 0xFC;  // FSIZE 0 in every field bit that byte 5 and 6 hold
    zeroSize[6] = 0;
    zeroSize[7] &= 0x0F;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"empty.dts", {}},
        {"noise.dts", std::vector<uint8_t>(5000, 0x33)},
        {"sync-at-end.dts", syncAtEnd},
        {"zero-size.dts", std::vector<uint8_t>(zeroSize.begin(), zeroSize.begin() + 900)},
        {"cut.dts", Slice(real, 0, 200)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto audio = NewAudioFile();
        EXPECT_EQ(audio->OpenFile(Name(WriteFileBytes(f.name, f.bytes)).Get()), kFileFormatError);
        LONG status = -1;
        audio->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
