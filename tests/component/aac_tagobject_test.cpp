// The tag object's description of ADTS streams: the analyser's rate,
// channels and frames, the bytes from the first frame on as the size, and
// a refusal of files without a whole frame.
#include "com_helpers.h"
#include "metadata/tagobject.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vektest;

namespace {

bool Read(vek::AudioFileInformation3* tags, const std::string& path)
{
    vek::Bstr name = Str(Wide(path));
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
    return result == VARIANT_TRUE;
}

TEST(AacTagObject, DescribesTheFramesAfterAnyJunk)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    ScratchDir scratch{"vekaactags"};
    const std::string plain = scratch.Path("a.aac");
    ASSERT_TRUE(
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=32000:duration=1", "-ac", "1", "-c:a", "aac", "-f", "adts", plain})
            .Succeeded());
    const StreamProbe probe = ProbeStream(plain, {"nb_read_packets", "", {}, {"-count_packets"}});
    const int64_t frames = FieldNumber(probe.stream, "nb_read_packets");
    ASSERT_GT(frames, 30);
    Bytes stream = ReadFileBytes(plain);
    Bytes junk(300, 0x00);
    junk.insert(junk.end(), stream.begin(), stream.end());
    const std::string junkFirst = scratch.Path("junk.aac");
    ASSERT_TRUE(WriteFileBytes(junkFirst, junk));

    for (const std::string& path : {plain, junkFirst}) {
        SCOPED_TRACE(path);
        vekcom::ComPtr<vek::AudioFileInformation3> tags;
        ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
        ASSERT_TRUE(Read(tags.Get(), path));
        const vek::StreamInfo& info = tags->Stream();
        EXPECT_EQ(info.SampleRate, 32000);
        EXPECT_EQ(info.Channels, 1);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.BlockAlign, 1);
        EXPECT_EQ(info.FormatTag, 41222);
        EXPECT_EQ(info.Samples, frames * 1024);
        EXPECT_EQ(info.Size, int64_t(stream.size()));
        const double kbps = double(int64_t(stream.size()) * 32000 * 8 / (frames * 1024)) / 1000.0;
        EXPECT_DOUBLE_EQ(info.Bitrate, kbps);
        EXPECT_NEAR(info.CompressRate, (2.0 * 32000 / 125) / kbps, 1e-9);
        EXPECT_EQ(info.Duration, frames * 1024 * 1000 / 32000);
    }

    // Without a whole frame the file is not described.
    const std::string cut = scratch.Path("cut.aac");
    ASSERT_TRUE(WriteFileBytes(cut, Bytes(stream.begin(), stream.begin() + 20)));
    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
    EXPECT_FALSE(Read(tags.Get(), cut));
}

}  // namespace
