// The tag object on movies: the first sound track described by its format
// record, its sample frames and its stored bytes, whatever the name says.
#include "interfaces/bstr.h"
#include "metadata/tagobject.h"

#include "support/files.h"
#include "support/media_tools.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MovieDescribeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vekcom::CreateObject(tags), S_OK); }

    bool Read(const std::string& path)
    {
        BSTR out = nullptr;
        vek::Bstr::Allocate(std::u16string(path.begin(), path.end()), &out);
        vek::Bstr name(out);
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(tags->GetAudioInformation(name.Get(), &result), S_OK);
        return result == VARIANT_TRUE;
    }
    std::string Made(const std::string& name, const std::string& input, const std::string& codec)
    {
        const std::string path = scratch.Path(name);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        for (const std::string& word : vektest::SplitWords(input + " " + codec))
            args.push_back(word);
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
    vektest::ScratchDir scratch{"vekmovietags"};
};

TEST_F(MovieDescribeTest, DescribesTheFirstSoundTrackOfEveryMovieKind)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2";
    const std::string video =
        "-f lavfi -i testsrc=size=64x48:rate=5:duration=2 " + sine + " -map 0:v -map 1:a -c:v mpeg4";
    struct Case {
        const char* name;
        std::string input;
        const char* codec;
        int32_t tag;
    };
    const Case cases[] = {
        {"pcm.mov", sine, "-c:a pcm_s16le", 1},
        {"video-first.mov", video, "-c:a pcm_s16be", 1},
        {"aac.m4a", sine, "-c:a aac -b:a 48k", 0xA106},
        {"aac.3gp", sine, "-c:a aac -b:a 48k", 0xA106},
        {"aac-named.wav.mp4", sine, "-c:a aac -b:a 48k -f mp4", 0xA106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Made(c.name, c.input, c.codec);
        ASSERT_TRUE(Read(path));
        const vek::StreamInfo& info = tags->Stream();
        EXPECT_EQ(info.SampleRate, 22050);
        EXPECT_EQ(info.Channels, 1);
        EXPECT_EQ(info.FormatTag, c.tag);
        EXPECT_EQ(info.SampleSize, 16);
        EXPECT_EQ(info.Size, PacketBytes(path));
        EXPECT_GT(info.Bitrate, 0);
        if (c.tag == 1) {
            EXPECT_EQ(info.Samples, 44100);
            EXPECT_EQ(info.Duration, 2000);
        } else {
            // Every packet's frames, the encoder's priming included.
            EXPECT_NEAR(double(info.Samples), 44100, 2048);
        }
    }
}

// The text items ffmpeg writes (udta/meta/ilst in MP4 kinds, fewer udta
// items in QuickTime) reach the tag record through the tag object: every
// field ffprobe reads back from the file, with the value it reads.
TEST_F(MovieDescribeTest, ReadsTheTextItemsFfmpegWrites)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1";
    const std::string metadata = " -metadata title=Tune -metadata artist=Player -metadata album=Record"
                                 " -metadata date=2004 -metadata track=7 -metadata comment=Notes"
                                 " -metadata genre=Jazz -metadata composer=Writer";
    // ASCII texts, one char per UTF-16 unit.
    auto text = [](const vek::Bstr& field) {
        std::string out;
        for (const char16_t* p = field.Get(); p && *p; ++p)
            out += char(*p);
        return out;
    };
    for (const char* name : {"tagged.m4a", "tagged.mov", "tagged.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = Made(name, sine, "-c:a aac -b:a 48k" + metadata);
        const vektest::ToolRun probe =
            vektest::RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "flat", path});
        ASSERT_TRUE(probe.Succeeded());
        auto probed = [&](const std::string& key) {
            const std::string line = "format.tags." + key + "=\"";
            const size_t at = probe.out.find(line);
            if (at == std::string::npos) return std::string();
            const size_t from = at + line.size();
            return probe.out.substr(from, probe.out.find('"', from) - from);
        };
        ASSERT_EQ(probed("title"), "Tune");  // every writer keeps the title
        ASSERT_TRUE(Read(path));
        const vek::TagRecord& record = tags->Tags();
        const struct {
            const char* key;
            std::string value;
        } fields[] = {{"title", text(record.Title)},        {"artist", text(record.Artist)},
                      {"album", text(record.Album)},        {"comment", text(record.Comments)},
                      {"genre", text(record.Genre)},        {"composer", text(record.Composer)},
                      {"date", std::to_string(record.Year)}};
        for (const auto& f : fields) {
            const std::string expected = probed(f.key);
            EXPECT_EQ(f.value, expected.empty() && std::string(f.key) == "date" ? "0" : expected) << f.key;
        }
        const std::string track = probed("track");
        EXPECT_EQ(record.Track, track.empty() ? 0 : std::stoi(track));
    }
    // 3GPP files carry 3GPP asset items, which ffprobe does not read back.
    const std::string phone = Made("tagged.3gp", sine, "-c:a aac -b:a 48k" + metadata);
    ASSERT_TRUE(Read(phone));
    EXPECT_EQ(text(tags->Tags().Title), "Tune");
    EXPECT_EQ(text(tags->Tags().Artist), "Player");
    EXPECT_EQ(text(tags->Tags().Album), "Record");
}

TEST_F(MovieDescribeTest, AMovieWithoutASoundTrackIsNotDescribed)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    const std::string path = Made("video.mov", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1", "-c:v mpeg4");
    EXPECT_FALSE(Read(path));
}

}  // namespace
