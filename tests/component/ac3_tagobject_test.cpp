// The tag object on an AC-3 file of ffmpeg's encoder: described from the
// analyser's walk (no tags to read or write).
#include "com_helpers.h"
#include "metadata/tagobject.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

using namespace vektest;

namespace {

TEST(Ac3TagObject, DescribesTheStreamByItsFrames)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    ScratchDir scratch{"vekac3tags"};
    const std::string path = scratch.Path("surround.ac3");
    ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=1", "-af",
                         "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "ac3", "-b:a", "384k", path})
                    .Succeeded());
    const StreamProbe probe = ProbeStream(path, {"nb_read_frames", "", {}, {"-count_frames"}});
    const int64_t frames = FieldNumber(probe.stream, "nb_read_frames");
    ASSERT_GT(frames, 0);

    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    ASSERT_EQ(vekcom::CreateObject(tags), S_OK);
    vek::Bstr name = Str(Wide(path));
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    const vek::StreamInfo& info = tags->Stream();
    EXPECT_EQ(info.SampleRate, 48000);
    EXPECT_EQ(info.Channels, 6);
    EXPECT_EQ(info.ChannelsMask, 0);
    EXPECT_DOUBLE_EQ(info.Bitrate, 384);
    EXPECT_DOUBLE_EQ(info.MaxBitrate, 384);
    EXPECT_DOUBLE_EQ(info.AverageBitrate, 0);
    EXPECT_NEAR(info.CompressRate, 2.0 * 48000 * 6 / 125 / 384, 1e-9);
    EXPECT_EQ(info.Samples, frames * 1536);
    EXPECT_EQ(info.Duration, frames * 1536 * 1000 / 48000);
    EXPECT_EQ(info.Size, int64_t(ReadFileBytes(path).size()));
    EXPECT_EQ(info.FormatTag, 146);
    // AC-3 files carry no tag format of their own.
    result = VARIANT_TRUE;
    ASSERT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    ClearError();
}

}  // namespace
