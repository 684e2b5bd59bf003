// The tag object on AVI files: the first audio stream described by its
// format record and its stored bytes, no tags read or written, and files
// that are no usable AVI described as nothing.
#include "interfaces/bstr.h"
#include "metadata/tagobject.h"

#include "support/avi_image.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

class AviTagsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }

    static vek::Bstr Name(const std::string& path)
    {
        BSTR out = nullptr;
        vek::Bstr::Allocate(std::u16string(path.begin(), path.end()), &out);
        return vek::Bstr(out);
    }
    bool Read(const std::string& path)
    {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(tags->GetAudioInformation(Name(path).Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    bool Write(const std::string& path)
    {
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(tags->SetAudioInformation(Name(path).Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    std::string Made(const std::string& name, const std::string& audio)
    {
        const std::string path = scratch.Path(name);
        std::vector<std::string> args{"ffmpeg",
                                      "-nostdin",
                                      "-v",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc=size=64x48:rate=5",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=440:sample_rate=22050:duration=2",
                                      "-t",
                                      "2",
                                      "-c:v",
                                      "mjpeg"};
        const std::vector<std::string> codec = vektest::SplitWords(audio);
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        EXPECT_TRUE(vektest::RunTool(args).Succeeded()) << name;
        return path;
    }
    static int64_t PacketBytes(const std::string& path)
    {
        int64_t total = 0;
        for (const vektest::Packet& p : vektest::ProbePackets(path).value_or(std::vector<vektest::Packet>{}))
            total += p.size;
        return total;
    }

    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    vektest::ScratchDir scratch{"vekavitags"};
};

TEST_F(AviTagsTest, DescribesTheFirstAudioStream)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        const char* name;
        std::string codec;
        int32_t tag;
        int32_t sampleSize;
    };
    const Case cases[] = {
        {"pcm.avi", "-c:a pcm_s16le", 1, 16},
        {"msadpcm.avi", "-c:a adpcm_ms", 2, 16},
        {"mp3.avi", "-c:a libmp3lame -b:a 64k", 0x55, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Made(c.name, c.codec);
        ASSERT_TRUE(Read(path));
        const vek::StreamInfo& info = tags->Stream();
        EXPECT_EQ(info.SampleRate, 22050);
        EXPECT_EQ(info.Channels, 1);
        EXPECT_EQ(info.FormatTag, c.tag);
        EXPECT_EQ(info.SampleSize, c.sampleSize);
        // Size is the stored bytes, as the audio file object counts them.
        EXPECT_EQ(info.Size, PacketBytes(path));
        EXPECT_GT(info.Bitrate, 0);
        EXPECT_FALSE(info.FormatString.View().empty());
        if (c.tag == 1) {
            EXPECT_EQ(info.Samples, 44100);
            EXPECT_EQ(info.Duration, 2000);
        } else if (c.tag == 2) {
            // The same record and bytes in a WAVE file are described alike.
            const int64_t samples = info.Samples, duration = info.Duration;
            const std::string wave = scratch.Path("copy.wav");
            ASSERT_TRUE(vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a", "-c:a",
                                          "copy", wave})
                            .Succeeded());
            ASSERT_TRUE(Read(wave));
            EXPECT_EQ(tags->Stream().Samples, samples);
            EXPECT_EQ(tags->Stream().Duration, duration);
            ASSERT_TRUE(Read(path));
        } else {
            // MP3 of a constant bitrate: the stream's length, give or take a frame.
            const vektest::StreamProbe probe = vektest::ProbeStream(path, {.streamEntries = "duration"});
            EXPECT_NEAR(double(info.Samples), std::stod(probe.stream.at("duration")) * 22050, 1152);
        }
        EXPECT_TRUE(tags->Tags().Title.View().empty());
        // No tag format of AVI files is written; the file stays as it was.
        const Bytes before = vektest::ReadFileBytes(path);
        EXPECT_FALSE(Write(path));
        EXPECT_EQ(vektest::ReadFileBytes(path), before);
    }
}

TEST_F(AviTagsTest, FilesThatAreNoUsableAviAreNotDescribed)
{
    vektest::AviImage videoOnly;
    videoOnly.streams = {vektest::VideoStream()};
    videoOnly.chunks = {{0, "dc", vektest::Ramp(10), 0}};
    vektest::AviImage noBlockAlign;
    noBlockAlign.streams = {vektest::PcmStream(2, 8000)};
    noBlockAlign.streams[0].format = vektest::WaveRecord(1, 2, 8000, 32000, 0, 16);
    noBlockAlign.chunks = {{0, "wb", vektest::Ramp(40), 0}};
    for (const Bytes& bytes : {videoOnly.Build(), noBlockAlign.Build(), vektest::Ramp(500)}) {
        const std::string path = scratch.Path("bad.avi");
        ASSERT_TRUE(vektest::WriteFileBytes(path, bytes));
        EXPECT_FALSE(Read(path));
        EXPECT_EQ(tags->Stream().SampleRate, 0);
    }
    // A small hand-built file: its bytes, counted in sample frames.
    vektest::AviImage good;
    good.streams = {vektest::PcmStream(2, 8000)};
    good.chunks = {{0, "wb", vektest::Ramp(40), 0}};
    const std::string avi = scratch.Path("good.avi");
    ASSERT_TRUE(vektest::WriteFileBytes(avi, good.Build()));
    ASSERT_TRUE(Read(avi));
    EXPECT_EQ(tags->Stream().Size, 40);
    EXPECT_EQ(tags->Stream().Samples, 10);
}

}  // namespace
