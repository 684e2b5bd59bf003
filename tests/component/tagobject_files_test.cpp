// The tag object on real files: the kind its name and content give, the
// description of the stream, and tags and markers read and written in each
// kind's tag format, checked against the tools that wrote or read the files.
#include "com_helpers.h"
#include "metadata/tagobject.h"
#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

using namespace vektest;

namespace {

using Tags = vek::AudioFileInformation3;

class TagObjectFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }
    void TearDown() override { ClearError(); }

    // GetAudioInformation / SetAudioInformation with their Result.
    bool Read(const std::string& path, vek::AudioFileInformation3* object = nullptr)
    {
        vek::Bstr name = Str(Wide(path));
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ((object ? object : tags.Get())->GetAudioInformation(name.Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    bool Write(const std::string& path)
    {
        vek::Bstr name = Str(Wide(path));
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(tags->SetAudioInformation(name.Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    void PutTitleArtist(std::u16string_view title, std::u16string_view artist)
    {
        vek::Bstr t = Str(title), a = Str(artist);
        ASSERT_EQ(tags->put_Title(t.Get()), S_OK);
        ASSERT_EQ(tags->put_Artist(a.Get()), S_OK);
        ASSERT_EQ(tags->put_Year(2001), S_OK);
    }
    std::u16string Title(vek::AudioFileInformation3* object)
    {
        BSTR text = nullptr;
        object->get_Title(&text);
        std::u16string value = vektest::Text(text);
        SysFreeString(text);
        return value;
    }
    std::u16string Artist(vek::AudioFileInformation3* object)
    {
        BSTR text = nullptr;
        object->get_Artist(&text);
        std::u16string value = vektest::Text(text);
        SysFreeString(text);
        return value;
    }
    // A fresh object's reading of the file.
    vekcom::ComPtr<Tags> Reread(const std::string& path)
    {
        vekcom::ComPtr<Tags> other;
        EXPECT_EQ(vekcom::CreateObject(other), S_OK);
        EXPECT_TRUE(Read(path, other.Get()));
        return other;
    }
    std::string Make(const std::string& name, const std::vector<std::string>& codec)
    {
        const std::string path = scratch.Path(name);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v",
                                      "error",  "-y",       "-f",
                                      "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100:duration=1",
                                      "-ac",    "2"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        return RunTool(args).Succeeded() ? path : std::string();
    }
    // ffprobe's reading of one container tag.
    std::string FormatTagsOf(const std::string& path, const std::string& key)
    {
        const ToolRun run = RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + key, "-of",
                                     "default=noprint_wrappers=1:nokey=1", path});
        std::string value = run.out;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    vekcom::ComPtr<Tags> tags;
    ScratchDir scratch{"vektagfiles"};
};

const std::u16string kCyrillic = u"\u0422\u0435\u0441\u0442";  // outside code page 1252

TEST_F(TagObjectFilesTest, WaveTagsAndMarkersRoundTrip)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string wav = Make("a.wav", {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(wav.empty());
    ASSERT_TRUE(Read(wav));
    LONG rate = 0;
    vekcom::ComPtr<IAudioInfo> info;
    ASSERT_EQ(tags->get_AudioInfo(info.Put()), S_OK);
    info->get_SampleRate(&rate);
    EXPECT_EQ(rate, 44100);
    Var samples;
    info->get_Samples(&samples.v);
    EXPECT_EQ(samples.v.llVal, 44100);

    PutTitleArtist(u"Caf\u00e9", u"Someone");
    vek::Bstr label = Str(u"Intro"), note = Str(u"first");
    ASSERT_EQ(tags->InsertMarker(4000, 400, label.Get(), note.Get()), S_OK);
    ASSERT_TRUE(Write(wav));

    vekcom::ComPtr<Tags> again = Reread(wav);
    EXPECT_EQ(Title(again.Get()), u"Caf\u00e9");
    EXPECT_EQ(Artist(again.Get()), u"Someone");
    LONG count = 0, position = 0;
    again->get_MarkerCount(&count);
    again->get_MarkerPosition(&position);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(position, 4000);
    // ffmpeg still reads the audio, and sees the artist in IART.
    EXPECT_EQ(FormatTagsOf(wav, "artist"), "Someone");
    EXPECT_EQ(DecodeToPcm(wav).pcm.size(), 44100u * 4);
}

TEST_F(TagObjectFilesTest, MpegTagsOfBothVersions)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string mp3 = Make("a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    ASSERT_FALSE(mp3.empty());
    ASSERT_TRUE(Read(mp3));
    PutTitleArtist(kCyrillic, u"Artist");
    ASSERT_TRUE(Write(mp3));  // ID3v2 by default
    EXPECT_EQ(FormatTagsOf(mp3, "title"), "\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82");
    vekcom::ComPtr<Tags> again = Reread(mp3);
    EXPECT_EQ(Title(again.Get()), kCyrillic);

    // A negative year is written as 0 and becomes 0 in the record too.
    ASSERT_EQ(tags->put_Year(-5), S_OK);
    ASSERT_TRUE(Write(mp3));
    LONG year = -1;
    tags->get_Year(&year);
    EXPECT_EQ(year, 0);

    ASSERT_EQ(tags->put_mp3TagInfoVersion(1), S_OK);
    vek::Bstr v1 = Str(u"Version one");
    ASSERT_EQ(tags->put_Title(v1.Get()), S_OK);
    ASSERT_TRUE(Write(mp3));
    vekcom::ComPtr<Tags> one;
    ASSERT_EQ(vekcom::CreateObject(one), S_OK);
    one->put_mp3TagInfoVersion(1);
    ASSERT_TRUE(Read(mp3, one.Get()));
    EXPECT_EQ(Title(one.Get()), u"Version one");
    // The ID3v2 tag is still there for readers of that version.
    EXPECT_EQ(Title(Reread(mp3).Get()), kCyrillic);
}

TEST_F(TagObjectFilesTest, OggCommentsInUtf8)
{
    VEKTEST_SKIP_WITHOUT("vorbiscomment");
    const std::string ogg = Make("a.ogg", {"-c:a", "libvorbis", "-q:a", "3"});
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(Read(ogg));
    PutTitleArtist(kCyrillic, u"Artist");
    ASSERT_TRUE(Write(ogg));
    const ToolRun listed = RunTool({"vorbiscomment", "-l", ogg});
    ASSERT_TRUE(listed.Succeeded());
    EXPECT_NE(listed.out.find("Title=\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82"), std::string::npos) << listed.out;
    EXPECT_EQ(Title(Reread(ogg).Get()), kCyrillic);
}

// A ".mp3" that is a RIFF WAVE file of MPEG audio is read as MPEG with ID3
// tags, but written with the RIFF chunks of any WAVE file.
TEST_F(TagObjectFilesTest, MpegInWaveReadAsMpegWrittenAsWave)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Make("wrapped.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "wav"});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(Read(path));
    vekcom::ComPtr<IAudioInfo> info;
    tags->get_AudioInfo(info.Put());
    LONG tag = 0;
    info->get_FormatTag(&tag);
    EXPECT_EQ(tag, 0x55);
    PutTitleArtist(u"T", u"Wrapped");
    ASSERT_TRUE(Write(path));
    const Bytes bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    EXPECT_EQ(FormatTagsOf(path, "artist"), "Wrapped");
}

TEST_F(TagObjectFilesTest, ResultByKind)
{
    const std::string vox = scratch.Path("a.vox");
    ASSERT_TRUE(WriteFileText(vox, std::string(800, 'x')));
    const std::string garbage = scratch.Path("garbage.wav");
    ASSERT_TRUE(WriteFileText(garbage, std::string(800, 'x')));  // no RIFF: kind 1 by name, nothing opens
    const std::string ac3 = scratch.Path("a.ac3");
    ASSERT_TRUE(WriteFileText(ac3, std::string(800, 'x')));
    struct Case {
        std::string path;
        bool read;
        bool write;
    } cases[] = {
        {vox, true, false},  // no reader: described as nothing, no tag format to write
        {garbage, false, false},
        {ac3, true, false},  // no AC-3 frame: described with zeros, no tags
        {scratch.Path("missing.mp3"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Read(c.path), c.read);
        EXPECT_EQ(Write(c.path), c.write);
    }
    // A described nothing: the format string of a cleared record.
    ASSERT_TRUE(Read(vox));
    vekcom::ComPtr<IAudioInfo> info;
    tags->get_AudioInfo(info.Put());
    BSTR format = nullptr;
    info->get_FormatString(&format);
    EXPECT_NE(format, nullptr);
    SysFreeString(format);
}

TEST_F(TagObjectFilesTest, ReadOnlyFilesAreWrittenAndStayReadOnly)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string mp3 = Make("locked.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"});
    ASSERT_FALSE(mp3.empty());
    ASSERT_EQ(::chmod(mp3.c_str(), 0444), 0);
    PutTitleArtist(u"Locked", u"A");
    EXPECT_TRUE(Write(mp3));
    struct stat status {};
    ASSERT_EQ(::stat(mp3.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0222, 0u);
    EXPECT_EQ(Title(Reread(mp3).Get()), u"Locked");
}

TEST_F(TagObjectFilesTest, ThroughDispatchByName)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string wav = Make("d.wav", {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(wav.empty());
    vek::Bstr name = Str(Wide(wav));
    Var result;
    ASSERT_EQ(Call(tags.Get(), u"GetAudioInformation", DISPATCH_METHOD, {BorrowedString(name.Get())}, &result.v), S_OK);
    EXPECT_EQ(result.v.vt, VT_BOOL);
    EXPECT_EQ(result.v.boolVal, VARIANT_TRUE);
}

}  // namespace
