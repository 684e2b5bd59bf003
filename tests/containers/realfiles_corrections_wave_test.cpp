// Compressed WAVE files from ffmpeg, which stores 16000 bytes per second
// whatever the rate: opened with RiffWaveFile and described with its "fact"
// count, their sample frames are what ffprobe counts (and, for a file cut
// short, what ffmpeg decodes), not the data size over the stored byte rate.
#include "containers/riffwavefile.h"
#include "description/stream_description.h"

#include "container_fixtures.h"

#include "support/media_tools.h"
#include "support/run_tool.h"

#include <gtest/gtest.h>

namespace {

using namespace containers_test;

struct Made {
    const char* name;
    const char* codec;
    int rate;
    int channels;
};

// 3 s of a tone made by ffmpeg into `path`.
bool Make(const Made& m, const std::string& path)
{
    return vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=f=440:d=3:r=" + std::to_string(m.rate), "-ac", std::to_string(m.channels), "-c:a",
                             m.codec, path})
        .Succeeded();
}

// The description of an opened file, from its data size and fact count.
vek::StreamInfo Describe(vek::RiffWaveFile& file)
{
    vek::WaveFormat format = file.Format();
    vek::StreamInfo info;
    info.Samples = file.DataSize();
    vek::DescribeContainerStream(format, info, file.FactSamples());
    return info;
}

class FfmpegWave : public ::testing::TestWithParam<Made> {};

TEST_P(FfmpegWave, CountsTheFramesFfprobeCounts)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    VEKTEST_SKIP_WITHOUT("ffprobe");
    const Made& m = GetParam();
    ScratchDir scratch("vekfact");
    const std::string path = scratch.Path(std::string(m.name) + ".wav");
    ASSERT_TRUE(Make(m, path));
    const vektest::StreamProbe probe = vektest::ProbeStream(path, {"sample_rate,duration_ts", "", {}, {}});
    ASSERT_TRUE(probe.ran);

    vek::RiffWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, vek::ShareFlags(0)));
    EXPECT_EQ(file.Format().AvgBytesPerSec(), 16000u) << "the writer's fixed byte rate";
    const auto chunks = ListChunks(ReadFileBytes(path));
    const ChunkView* fact = FindChunk(chunks, "fact");
    ASSERT_NE(fact, nullptr);
    ASSERT_TRUE(file.FactSamples());
    EXPECT_EQ(*file.FactSamples(), ReadLe32(ReadFileBytes(path), fact->payloadOffset));

    const vek::StreamInfo info = Describe(file);
    EXPECT_EQ(info.SampleRate, vektest::FieldNumber(probe.stream, "sample_rate"));
    EXPECT_EQ(info.Samples, vektest::FieldNumber(probe.stream, "duration_ts"));
    // Without the fact count, blocks of a known size are counted alike.
    vek::WaveFormat format = file.Format();
    vek::StreamInfo bytesOnly;
    bytesOnly.Samples = file.DataSize();
    vek::DescribeContainerStream(format, bytesOnly);
    const uint16_t tag = format.FormatTag();
    if (tag == 0x0002 || tag == 0x0011) {
        EXPECT_EQ(bytesOnly.Samples, info.Samples);
        EXPECT_EQ(bytesOnly.Bitrate, info.Bitrate);
        // The byte rate the blocks give: rate x block align / samples per block.
        EXPECT_EQ(info.Bitrate, double(uint32_t(uint64_t(m.rate) * format.BlockAlign() / format.Extra16(0))) / 125.0);
    } else {
        EXPECT_EQ(info.Bitrate, 128.0) << "only blocks tell a byte rate of their own";
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegWave,
                         ::testing::Values(Made{"MsStereo44k", "adpcm_ms", 44100, 2},
                                           Made{"MsMono8k", "adpcm_ms", 8000, 1},
                                           Made{"ImaMono8k", "adpcm_ima_wav", 8000, 1},
                                           Made{"ImaStereo48k", "adpcm_ima_wav", 48000, 2},
                                           Made{"Yamaha22k", "adpcm_yamaha", 22050, 1}, Made{"G722", "g722", 16000, 1}),
                         [](const ::testing::TestParamInfo<Made>& info) { return std::string(info.param.name); });

// A file cut short keeps the fact count of the whole stream: the blocks the
// data still holds are counted instead, as ffmpeg decodes them.
TEST(FfmpegWaveCut, CountsTheBlocksLeft)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    ScratchDir scratch("vekfact");
    for (const Made& m : {Made{"ms", "adpcm_ms", 44100, 2}, Made{"ima", "adpcm_ima_wav", 22050, 2}}) {
        SCOPED_TRACE(m.name);
        const std::string whole = scratch.Path(std::string(m.name) + ".wav");
        ASSERT_TRUE(Make(m, whole));
        Bytes bytes = ReadFileBytes(whole);
        bytes.resize(30000);  // within a block
        const std::string cut = scratch.Path(std::string(m.name) + "-cut.wav");
        WriteFileBytes(cut, bytes);
        vek::RiffWaveFile file;
        ASSERT_TRUE(file.Open(cut.c_str(), vek::openmode::Read, vek::ShareFlags(0)));
        ASSERT_TRUE(file.FactSamples());
        const vektest::PcmDecode decoded = vektest::DecodeToPcm(cut);
        ASSERT_TRUE(decoded.ran) << decoded.errors;
        const vek::StreamInfo info = Describe(file);
        EXPECT_LT(info.Samples, int64_t(*file.FactSamples()));
        EXPECT_EQ(info.Samples, int64_t(decoded.pcm.size() / (2 * m.channels)));
    }
}

// The fact count as the chunk walk finds it: none without a chunk or with
// one of under 4 bytes, the first of two, none after Close.
TEST(RiffFact, IsTheFirstChunksCount)
{
    ScratchDir scratch("vekfact");
    const Bytes fmt = FmtPayload(0x11, 1, 8000, 4055, 256, 4, 2, {0xF9, 0x01});
    const Bytes data(512, 0x11);
    struct Case {
        const char* name;
        Image image;
        std::optional<uint32_t> fact;
    };
    auto riff = [&](std::initializer_list<std::pair<const char*, Bytes>> chunks) {
        Image image = Image::Riff();
        for (const auto& [id, payload] : chunks)
            image.Chunk(id, payload);
        return image.FixRiffSize();
    };
    const Case cases[] = {
        {"none", riff({{"fmt ", fmt}, {"data", data}}), std::nullopt},
        {"short", riff({{"fmt ", fmt}, {"fact", {1, 2}}, {"data", data}}), std::nullopt},
        {"first of two", riff({{"fmt ", fmt}, {"fact", {0x10, 0x27, 0, 0}}, {"fact", {1, 0, 0, 0}}, {"data", data}}),
         10000},
        {"after data", riff({{"fmt ", fmt}, {"data", data}, {"fact", {0xF2, 0x03, 0, 0, 0xFF}}}), 1010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.Path(std::string(c.name) + ".wav");
        WriteFileBytes(path, c.image.bytes);
        vek::RiffWaveFile file;
        ASSERT_TRUE(file.Open(path.c_str(), vek::openmode::Read, vek::ShareFlags(0)));
        EXPECT_EQ(file.FactSamples(), c.fact);
        file.Close(0);
        EXPECT_EQ(file.FactSamples(), std::nullopt);
    }
}

}  // namespace
