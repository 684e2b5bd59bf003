// The tag object on Musepack files built by hand: the stream described from
// its SV7 header (at the header's rate), the ID3v1 tag at the end read and
// written, and files without an SV7 stream not described.
#include "analysers/mpcanalyzer.h"
#include "metadata/tagobject.h"

#include "support/byte_image.h"
#include "support/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vektest::ByteImage;

std::vector<uint8_t> Sv7File(uint32_t frames, uint32_t rateIndex)
{
    ByteImage image;
    image.Raw("MP+").U8(0x17).Le32(frames);
    image.Le32(27u << 24 | 10u << 20 | rateIndex << 16).Le32(0).Le32(0).Le32(0).Le32(0x71u << 24);
    return image.Fill(3000, 0x5A).bytes;
}

// A 128-byte ID3v1 tag with the title and artist given.
std::vector<uint8_t> Id3v1(const std::string& title, const std::string& artist)
{
    ByteImage tag;
    tag.Raw("TAG").Raw(title).Fill(30 - title.size(), 0).Raw(artist).Fill(30 - artist.size(), 0);
    tag.Fill(30, 0).Raw("2001").Fill(30, 0).U8(255);
    return tag.bytes;
}

std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

class MpcTagsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = scratch.Path(name);
        EXPECT_TRUE(vektest::WriteFileBytes(path, bytes));
        return path;
    }
    static vek::Bstr Name(const std::string& path)
    {
        return vek::Bstr(SysAllocStringLen(std::u16string(path.begin(), path.end()).c_str(), UINT(path.size())));
    }
    bool Read(const std::string& path)
    {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(tags->GetAudioInformation(Name(path).Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    bool Save(const std::string& path)
    {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(tags->SetAudioInformation(Name(path).Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    std::u16string Title()
    {
        BSTR title = nullptr;
        tags->get_Title(&title);
        const std::u16string text = Text(title);
        SysFreeString(title);
        return text;
    }

    vekcom::ComPtr<vek::AudioFileInformation3> tags;
    vektest::ScratchDir scratch{"mpctags"};
};

TEST_F(MpcTagsTest, DescribesTheStreamAndReadsItsId3v1Tag)
{
    std::vector<uint8_t> file = Sv7File(200, 1);
    const std::vector<uint8_t> tag = Id3v1("Hand built", "Nobody");
    file.insert(file.end(), tag.begin(), tag.end());
    const std::string path = Write("tagged.mpc", file);
    ASSERT_TRUE(Read(path));
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(tags->get_AudioInfo(info.Put()), S_OK);
    LONG rate = 0, channels = 0, sampleSize = 0, formatTag = 0, bitrate = 0;
    info->get_SampleRate(&rate);
    info->get_Channels(&channels);
    info->get_SampleSize(&sampleSize);
    info->get_FormatTag(&formatTag);
    info->get_Bitrate(&bitrate);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(sampleSize, 16);
    EXPECT_EQ(formatTag, 0x0888);
    EXPECT_EQ(bitrate, int32_t(48.0 / 1152 * 8 * double(file.size()) / 200));
    VARIANT samples, size, duration;
    VariantInit(&samples);
    VariantInit(&size);
    VariantInit(&duration);
    info->get_Samples(&samples);
    info->get_Size(&size);
    info->get_Duration(&duration);
    EXPECT_EQ(samples.llVal, 200 * 1152);
    EXPECT_EQ(size.llVal, int64_t(file.size()));
    EXPECT_EQ(duration.llVal, 200 * 1152 * 1000 / 48000);
    EXPECT_EQ(Title(), u"Hand built");
    BSTR artist = nullptr;
    tags->get_Artist(&artist);
    EXPECT_EQ(Text(artist), u"Nobody");
    SysFreeString(artist);
}

TEST_F(MpcTagsTest, WritesAnId3v1TagThatReadsBack)
{
    const std::vector<uint8_t> stream = Sv7File(10, 0);
    const std::string path = Write("plain.mpc", stream);
    ASSERT_TRUE(Read(path));
    EXPECT_EQ(Title(), u"");
    vek::Bstr title(SysAllocString(u"Written"));
    ASSERT_EQ(tags->put_Title(title.Get()), S_OK);
    ASSERT_TRUE(Save(path));
    const std::vector<uint8_t> after = vektest::ReadFileBytes(path);
    ASSERT_EQ(after.size(), stream.size() + 128);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + long(stream.size())), stream);
    EXPECT_EQ(std::string(after.end() - 128, after.end() - 118), std::string("TAGWritten"));

    vekcom::ComPtr<vek::AudioFileInformation3> again;
    ASSERT_EQ(vekcom::CreateObject(again), S_OK);
    tags = again;
    ASSERT_TRUE(Read(path));
    EXPECT_EQ(Title(), u"Written");
    vek::MpcAnalyzer analyzer;
    ASSERT_TRUE(analyzer.Analyze(path));
    EXPECT_EQ(analyzer.Frames(), 10);
}

TEST_F(MpcTagsTest, FilesWithoutAnSv7StreamAreNotDescribed)
{
    std::vector<uint8_t> version = Sv7File(10, 0);
    version[3] = 0x08;
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>(500, 0x41), version, Id3v1("Only a tag", "")}) {
        EXPECT_FALSE(Read(Write("broken.mpc", bytes)));
    }
}

}  // namespace
