// The tag object on AIFF, AIFC and AU files: the content probe finds them
// whatever their name, GetAudioInformation describes their stream (and reads
// no tags), SetAudioInformation writes nothing into them.
#include "metadata/tagkinds.h"
#include "metadata/tagobject.h"

#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using vektest::ReadFileBytes;

class AiffTagsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }

    // ffmpeg's sine, 1 s at `rate`, in the codec and container given.
    std::string Make(const std::string& name, int rate, int channels, const std::string& codec)
    {
        const std::string path = scratch.Path(name);
        const std::string muxer = name.find(".au") != std::string::npos ? "au" : "aiff";
        const bool ok = vektest::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=f=440:d=1:r=" + std::to_string(rate), "-ac", std::to_string(channels),
                                          "-c:a", codec, "-f", muxer, path})
                            .Succeeded();
        EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
        return path;
    }
    // A copy of `path` under another name.
    std::string Renamed(const std::string& path, const std::string& name)
    {
        const std::string copy = scratch.Path(name);
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }
    bool Read(const std::string& path)
    {
        vek::Bstr name(SysAllocStringLen(std::u16string(path.begin(), path.end()).c_str(), UINT(path.size())));
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    bool Write(const std::string& path)
    {
        vek::Bstr name(SysAllocStringLen(std::u16string(path.begin(), path.end()).c_str(), UINT(path.size())));
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }

    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    vektest::ScratchDir scratch{"aifftags"};
};

TEST_F(AiffTagsTest, TheProbeFindsThemWhateverTheName)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string aiff = Make("a.aiff", 22050, 1, "pcm_s16be");
    const std::string au = Make("a.au", 8000, 1, "pcm_mulaw");
    for (const std::string& path :
         {aiff, au, Renamed(aiff, "aiff.mp3"), Renamed(au, "au.wav"), Renamed(au, "au.dat"), Renamed(aiff, "aiff")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(vek::ProbeTagKind(path, vek::TagKindOfName(path, false), false), vek::filekind::Aiff);
        EXPECT_EQ(vek::ProbeTagKind(path, vek::TagKindOfName(path, false), true), vek::filekind::Aiff);
    }
}

TEST_F(AiffTagsTest, StreamsAreDescribedFromTheirRecords)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        std::string path;
        LONG rate, channels, sampleSize, tag, align, bitrate;
        int64_t samples, size;
        const char16_t* format;
    };
    const Case cases[] = {
        {Make("s16.aiff", 44100, 2, "pcm_s16be"), 44100, 2, 16, 1, 4, 1411, 44100, 176400,
         u"PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, "},
        {Make("s24.aifc", 48000, 1, "pcm_s24be"), 48000, 1, 24, 1, 3, 1152, 48000, 144000,
         u"PCM: 48000 Hz,  Mono, 1152.00 kbps; 24 bits, "},
        {Make("sowt.aifc", 22050, 2, "pcm_s16le"), 22050, 2, 16, 1, 4, 705, 22050, 88200,
         u"PCM: 22050 Hz,  Stereo, 705.60 kbps; 16 bits, "},
        {Make("ulaw.au", 8000, 1, "pcm_mulaw"), 8000, 1, 16, 7, 1, 64, 8000, 8000,
         u"CCITT u-law 2:1 8000 Hz,  Mono, 64.00 kbps; "},
        {Make("f32.au", 16000, 2, "pcm_f32be"), 16000, 2, 16, 3, 8, 1024, 16000, 128000,
         u"16000 Hz,  Stereo, 1024.00 kbps; "},
        // Named as something else, found by content.
        {Renamed(Make("alaw.aifc", 8000, 2, "pcm_alaw"), "alaw.wav"), 8000, 2, 16, 6, 2, 128, 8000, 16000,
         u"CCITT A-law 2:1 8000 Hz,  Stereo, 128.00 kbps; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(Read(c.path));
        vekcom::ComPtr<IAudioInfo> info;
        ASSERT_EQ(tags->get_AudioInfo(info.Put()), S_OK);
        LONG rate = 0, channels = 0, sampleSize = 0, tag = 0, align = 0, bitrate = 0;
        info->get_SampleRate(&rate);
        info->get_Channels(&channels);
        info->get_SampleSize(&sampleSize);
        info->get_FormatTag(&tag);
        info->get_BlockAlign(&align);
        info->get_Bitrate(&bitrate);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(sampleSize, c.sampleSize);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(align, c.align);
        EXPECT_EQ(bitrate, c.bitrate);
        VARIANT samples, size, duration;
        VariantInit(&samples);
        VariantInit(&size);
        VariantInit(&duration);
        info->get_Samples(&samples);
        info->get_Size(&size);
        info->get_Duration(&duration);
        EXPECT_EQ(samples.llVal, c.samples);
        EXPECT_EQ(size.llVal, c.size);
        EXPECT_EQ(duration.llVal, 1000);
        BSTR text = nullptr;
        info->get_FormatString(&text);
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.format);
        SysFreeString(text);
        // No tags in these files.
        BSTR title = nullptr;
        tags->get_Title(&title);
        EXPECT_EQ(SysStringLen(title), 0u);
        SysFreeString(title);
    }
}

TEST_F(AiffTagsTest, BrokenFilesAreNotDescribedAndNothingIsWritten)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Make("w.aiff", 44100, 2, "pcm_s16be");
    const std::vector<uint8_t> before = ReadFileBytes(path);
    vek::Bstr title(SysAllocString(u"A title"));
    ASSERT_EQ(tags->put_Title(title.Get()), S_OK);
    EXPECT_FALSE(Write(path));
    EXPECT_EQ(ReadFileBytes(path), before);

    std::vector<uint8_t> broken = before;
    broken[20] = broken[21] = 0;  // no channel
    const std::string brokenPath = scratch.Path("broken.aiff");
    ASSERT_TRUE(vektest::WriteFileBytes(brokenPath, broken));
    EXPECT_FALSE(Read(brokenPath));
    EXPECT_EQ(vek::ProbeTagKind(brokenPath, vek::filekind::Raw, false), vek::filekind::Raw);
}

}  // namespace
