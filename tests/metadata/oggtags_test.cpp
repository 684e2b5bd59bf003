// Vorbis comments in Ogg Vorbis files: files tagged by oggenc, vorbiscomment
// and ffmpeg read by the reader; files rewritten by the writer checked by
// those tools, by ogginfo, by the reader, and by decoding their audio.
#include "metadata/oggtags.h"

#include "metadata/vorbiscomment.h"
#include "support/byte_image.h"
#include "vorbis_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace vorbistest;
using vek::TagRecord;
using vek::VorbisStreamFacts;

// Skips the test at the first tool that is not installed.
#define REQUIRE_TOOLS(...)                                                                                             \
    for (const char* tool : {__VA_ARGS__})                                                                             \
    VEKTEST_SKIP_WITHOUT(tool)

TagRecord EmptyRecord()
{
    TagRecord tags;
    EXPECT_EQ(tags.Reset(), S_OK);
    return tags;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What every rewrite must keep: a clean stream, the audio decoded to the
// same samples by two decoders, the audio pages' granule positions.
void ExpectSameStream(const std::string& before, const std::string& after)
{
    std::string report;
    EXPECT_TRUE(OggInfoClean(after, &report)) << report;
    EXPECT_EQ(OggdecPcm(after), OggdecPcm(before));
    EXPECT_EQ(FfmpegPcm(after), FfmpegPcm(before));
    const std::vector<int64_t> granules = AudioGranules(Pages(ReadFileBytes(before)));
    EXPECT_FALSE(granules.empty());
    EXPECT_EQ(AudioGranules(Pages(ReadFileBytes(after))), granules);
}

void ExpectNoTemporaryFiles(const std::vector<std::string>& before)
{
    std::vector<std::string> now = ScratchNames(), was = before;
    std::sort(now.begin(), now.end());
    std::sort(was.begin(), was.end());
    EXPECT_EQ(now, was);
}

TEST(OggVorbisTags, ReadsTagsOfIndependentWriters)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ffmpeg", "ffprobe", "ogginfo", "oggdec");
    const std::string oggenc = Encoded("oggenc.ogg", {"-b", "128",
                                                      "-t", "Caf\xc3\xa9 Song",
                                                      "-a", "Artist",
                                                      "-l", "Album",
                                                      "-d", "2003-05-01",
                                                      "-N", "7",
                                                      "-G", "Rock",
                                                      "-c", "COMMENT=Remark",
                                                      "-c", "COPYRIGHT=Mine",
                                                      "-c", "REPLAYGAIN_TRACK_GAIN=-3.2"});
    const std::string commented = CopyOf(Encoded("plain.ogg", {"-q", "3"}), "commented.ogg");
    ASSERT_TRUE(RunTool({"vorbiscomment", "-w", "-t", "ARTIST=\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82", "-t",
                         "TITLE=\xe6\x9d\xb1\xe4\xba\xac", "-t", "ALBUM=x", "-t", "album=y", "-t", "encodedby=Me", "-t",
                         "url=http://example.org", commented})
                    .Succeeded());
    std::vector<std::string> ffmpegCommand = vektest::SplitWords(
        "ffmpeg -v error -f lavfi -i sine=frequency=500:sample_rate=22050:duration=1.5 -ac 1 -c:a libvorbis -q:a 2");
    ffmpegCommand.insert(ffmpegCommand.end(),
                         {"-metadata", "title=F Title", "-metadata", "artist=F Artist", "-metadata", "date=1999",
                          "-metadata", "track=4/12", "-metadata", "genre=Jazz", "-metadata", "composer=Bach",
                          "-metadata", "comment=Described", "OUT"});
    const std::string ffmpeg = Made("ffmpeg.ogg", ffmpegCommand);

    struct Case {
        std::string name, path;
        std::u16string title, artist, album, comments, genre, copyright, composer, url, encodedBy;
        int32_t year, track, rate, channels;
    };
    const Case cases[] = {
        {"oggenc", oggenc, u"Caf\u00e9 Song", u"Artist", u"Album", u"Remark", u"Rock", u"Mine", u"-", u"-", u"-", 2003,
         7, 44100, 2},
        {"vorbiscomment", commented, u"\u6771\u4eac", u"\u0422\u0435\u0441\u0442", u"x", u"-", u"-", u"-", u"-",
         u"http://example.org", u"Me", -1, -1, 44100, 2},
        // ffmpeg writes the comment as DESCRIPTION, which the record does not hold.
        {"ffmpeg", ffmpeg, u"F Title", u"F Artist", u"-", u"-", u"Jazz", u"-", u"Bach", u"-", u"-", 1999, 4, 22050, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagRecord tags = EmptyRecord();
        // Fields without a comment keep what they held.
        for (vek::Bstr* field : {&tags.Title, &tags.Artist, &tags.Album, &tags.Comments, &tags.Genre, &tags.Copyright,
                                 &tags.Composer, &tags.URL, &tags.EncodedBy})
            Put(*field, u"-");
        tags.Year = tags.Track = -1;
        VorbisStreamFacts facts;
        ASSERT_TRUE(vek::ReadVorbisComments(c.path, facts, tags));
        EXPECT_EQ(Text(tags.Title), c.title);
        EXPECT_EQ(Text(tags.Artist), c.artist);
        EXPECT_EQ(Text(tags.Album), c.album);
        EXPECT_EQ(Text(tags.Comments), c.comments);
        EXPECT_EQ(Text(tags.Genre), c.genre);
        EXPECT_EQ(Text(tags.Copyright), c.copyright);
        EXPECT_EQ(Text(tags.Composer), c.composer);
        EXPECT_EQ(Text(tags.URL), c.url);
        EXPECT_EQ(Text(tags.EncodedBy), c.encodedBy);
        EXPECT_EQ(Text(tags.OriginalArtist), u"");
        EXPECT_EQ(tags.Year, c.year);
        EXPECT_EQ(tags.Track, c.track);

        EXPECT_EQ(facts.sampleRate, c.rate);
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(facts.fileLength, int64_t(ReadFileBytes(c.path).size()));
        // The sample count is the last page's granule position.
        const std::vector<int64_t> granules = AudioGranules(Pages(ReadFileBytes(c.path)));
        ASSERT_FALSE(granules.empty());
        EXPECT_EQ(facts.totalSamples, granules.back());
        const ToolRun probed =
            RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", c.path});
        ASSERT_TRUE(probed.Succeeded());
        EXPECT_EQ(facts.nominalBitrate, std::stoi(probed.out) / 1000);

        // Each writer's page layout survives a rewrite.
        const std::string rewritten = CopyOf(c.path, c.name + "-rewritten.ogg");
        Put(tags.Title, u"Rewritten");
        ASSERT_TRUE(vek::WriteVorbisComments(rewritten, tags));
        EXPECT_TRUE(Contains(ListedComments(rewritten), "Title=Rewritten"));
        ExpectSameStream(c.path, rewritten);
    }
}

TEST(OggVorbisTags, ARewriteIsReadBackByTheToolsAndKeepsTheAudio)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ffmpeg", "ffprobe", "ogginfo", "oggdec");
    const std::string source =
        Encoded("source.ogg", {"-q", "4", "-t", "Old", "-c", "REPLAYGAIN_TRACK_GAIN=-3.2", "-c", "tracknumber=9"});
    const std::string path = CopyOf(source, "rewritten.ogg");
    const std::string vendor = OggInfoVendor(source);
    ASSERT_FALSE(vendor.empty());

    TagRecord tags = EmptyRecord();
    Put(tags.Album, u"The Album");
    Put(tags.Title, u"The Title");
    Put(tags.Artist, u"The Artist");
    Put(tags.Comments, u"A comment");
    Put(tags.Copyright, u"(c) 2024");
    Put(tags.Genre, u"Rock");
    Put(tags.Composer, u"Composer");
    Put(tags.OriginalArtist, u"Original");
    Put(tags.URL, u"http://example.org/");
    Put(tags.EncodedBy, u"Encoder");
    tags.Year = 1999;
    tags.Track = 5;
    const std::vector<std::string> before = ScratchNames();
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    ExpectNoTemporaryFiles(before);

    EXPECT_EQ(ListedComments(path),
              (std::vector<std::string>{"Album=The Album", "Title=The Title", "Artist=The Artist", "Comment=A comment",
                                        "Copyright=(c) 2024", "Genre=Rock", "Composer=Composer",
                                        "OriginalArtist=Original", "URL=http://example.org/", "EncodedBy=Encoder",
                                        "Date=1999", "TrackNumber=5", "REPLAYGAIN_TRACK_GAIN=-3.2"}));
    const std::vector<std::string> probed = ProbedTags(path);
    for (const char* tag : {"Album=The Album", "Title=The Title", "Artist=The Artist", "Genre=Rock", "Date=1999"})
        EXPECT_TRUE(Contains(probed, tag)) << tag;
    EXPECT_EQ(OggInfoVendor(path), vendor);
    ExpectSameStream(source, path);

    TagRecord back = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, back));
    for (auto field :
         {&TagRecord::Album, &TagRecord::Title, &TagRecord::Artist, &TagRecord::Comments, &TagRecord::Copyright,
          &TagRecord::Genre, &TagRecord::Composer, &TagRecord::OriginalArtist, &TagRecord::URL, &TagRecord::EncodedBy})
        EXPECT_EQ(Text(back.*field), Text(tags.*field));
    EXPECT_EQ(back.Year, 1999);
    EXPECT_EQ(back.Track, 5);

    // Year and Track 0: the ten text comments only, empty ones as "Name=".
    TagRecord cleared = EmptyRecord();
    Put(cleared.Genre, u"Jazz");
    ASSERT_TRUE(vek::WriteVorbisComments(path, cleared));
    EXPECT_EQ(
        ListedComments(path),
        (std::vector<std::string>{"Album=", "Title=", "Artist=", "Comment=", "Copyright=", "Genre=Jazz",
                                  "Composer=", "OriginalArtist=", "URL=", "EncodedBy=", "REPLAYGAIN_TRACK_GAIN=-3.2"}));
    ExpectSameStream(source, path);
}

TEST(OggVorbisTags, CommentHeadersGrowAcrossPagesAndShrinkBack)
{
    REQUIRE_TOOLS("sox", "oggenc", "ffmpeg", "ogginfo", "oggdec", "vorbiscomment");
    const std::string source = Encoded("grow.ogg", {"-q", "2", "-t", "Small"});
    const std::string path = CopyOf(source, "growing.ogg");
    const std::u16string large(150000, u'x');  // more than two pages can hold
    TagRecord tags = EmptyRecord();
    Put(tags.Comments, large);
    Put(tags.Title, u"Big");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const std::vector<Page> pages = Pages(ReadFileBytes(path));
    const auto spans = PacketPages(pages, 3);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_GE(spans[1].second - spans[1].first, 2u);  // the comment header spans three pages or more
    EXPECT_TRUE(Contains(ListedComments(path), "Comment=" + std::string(large.size(), 'x')));
    ExpectSameStream(source, path);
    TagRecord back = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, back));
    EXPECT_EQ(Text(back.Comments), large);

    Put(tags.Comments, u"short");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const auto shrunk = PacketPages(Pages(ReadFileBytes(path)), 3);
    ASSERT_EQ(shrunk.size(), 3u);
    EXPECT_EQ(shrunk[1].first, shrunk[2].second);  // comment and setup on one page again
    EXPECT_TRUE(Contains(ListedComments(path), "Comment=short"));
    ExpectSameStream(source, path);
    EXPECT_LT(ReadFileBytes(path).size(), ReadFileBytes(source).size() + 1000);
}

TEST(OggVorbisTags, ASetupHeaderAcrossPagesIsCarriedOver)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ffmpeg", "ogginfo", "oggdec");
    // A comment filling most of a page pushes the setup header over the page
    // boundary when vorbiscomment writes the file.
    const std::string source = CopyOf(Encoded("setup.ogg", {"-q", "6"}), "split-setup.ogg");
    const std::string filler = ScratchFile("filler.txt", "FILLER=" + std::string(64000, 'f') + "\nTITLE=Before\n");
    ASSERT_TRUE(RunTool({"vorbiscomment", "-w", "-c", filler, source}).Succeeded());
    const auto sourceSpans = PacketPages(Pages(ReadFileBytes(source)), 3);
    ASSERT_EQ(sourceSpans.size(), 3u);
    ASSERT_LT(sourceSpans[2].first, sourceSpans[2].second) << "the setup header fits one page; the fixture is void";

    const std::string path = CopyOf(source, "split-setup-rewritten.ogg");
    TagRecord tags = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, tags));
    EXPECT_EQ(Text(tags.Title), u"Before");
    Put(tags.Title, u"After");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const std::vector<std::string> listed = ListedComments(path);
    EXPECT_TRUE(Contains(listed, "Title=After"));
    EXPECT_TRUE(Contains(listed, "FILLER=" + std::string(64000, 'f')));
    ExpectSameStream(source, path);
}

// Granule positions that do not start from 0 are the source's to keep, not
// recounted from the packets.
TEST(OggVorbisTags, AStreamThatStartsLateKeepsItsGranulePositions)
{
    REQUIRE_TOOLS("sox", "oggenc", "ffmpeg", "ogginfo", "oggdec");
    const std::vector<uint8_t> late = WithShiftedGranules(ReadFileBytes(Encoded("late-src.ogg", {"-q", "3"})), 441000);
    const std::string source = ScratchFile("late.ogg", late);
    std::string report;
    ASSERT_TRUE(OggInfoClean(source, &report)) << report;
    const std::string path = CopyOf(source, "late-rewritten.ogg");
    TagRecord tags = EmptyRecord();
    Put(tags.Title, u"Late");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    EXPECT_GT(AudioGranules(Pages(ReadFileBytes(path))).front(), 441000);
    ExpectSameStream(source, path);
}

TEST(OggVorbisTags, TextOutsideTheCodePageRoundTrips)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ffprobe");
    const std::string path = CopyOf(Encoded("text-src.ogg", {"-q", "1"}), "text.ogg");
    const std::u16string latin = u"Caf\u00e9 M\u00fcller", cyrillic = u"\u0422\u0435\u0441\u0442",
                         cjk = u"\u6771\u4eac", emoji = u"\U0001F3B5 \U0001F600";
    TagRecord tags = EmptyRecord();
    Put(tags.Title, latin);
    Put(tags.Artist, cyrillic);
    Put(tags.Album, cjk);
    Put(tags.Comments, emoji);
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const std::vector<std::string> listed = ListedComments(path);
    EXPECT_TRUE(Contains(listed, "Title=" + Utf8(latin)));
    EXPECT_TRUE(Contains(listed, "Artist=" + Utf8(cyrillic)));
    EXPECT_TRUE(Contains(listed, "Album=" + Utf8(cjk)));
    EXPECT_TRUE(Contains(listed, "Comment=" + Utf8(emoji)));
    EXPECT_TRUE(Contains(ProbedTags(path), "Artist=" + Utf8(cyrillic)));
    TagRecord back = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, back));
    EXPECT_EQ(Text(back.Title), latin);
    EXPECT_EQ(Text(back.Artist), cyrillic);
    EXPECT_EQ(Text(back.Album), cjk);
    EXPECT_EQ(Text(back.Comments), emoji);
}

TEST(OggVorbisTags, ALegacyCodePageValueIsReadAndRewrittenAsUtf8)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment");
    const std::vector<uint8_t> packet =
        vek::vorbis::BuildCommentPacket({"legacy writer", {"TITLE=Caf\xe9", "X-OWN=\xff\xfe kept"}});
    const std::string path =
        ScratchFile("legacy.ogg", WithCommentPacket(ReadFileBytes(Encoded("legacy-src.ogg")), packet));
    TagRecord tags = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, tags));
    EXPECT_EQ(Text(tags.Title), u"Caf\u00e9");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const ToolRun listed = RunTool({"vorbiscomment", "-l", "-R", path});
    ASSERT_TRUE(listed.Succeeded());
    EXPECT_NE(listed.out.find("Title=Caf\xc3\xa9\n"), std::string::npos);
    // A comment the record does not hold keeps its bytes, UTF-8 or not.
    EXPECT_NE(listed.out.find("X-OWN=\xff\xfe kept"), std::string::npos) << listed.out;
}

TEST(OggVorbisTags, AChainedStreamAfterTheFirstIsKeptByteForByte)
{
    REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ogginfo", "oggdec", "ffmpeg");
    const std::string first = Encoded("first.ogg", {"-q", "2", "-t", "First"});
    const std::string secondTone = Made("second.wav", {"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "-e",
                                                       "signed", "-t", "wav", "OUT", "synth", "1", "sine", "300"});
    const std::string second = Made("second.ogg", {"oggenc", "-Q", "-t", "Second", "-o", "OUT", secondTone});
    std::vector<uint8_t> chained = ReadFileBytes(first);
    const std::vector<uint8_t> tail = ReadFileBytes(second);
    chained.insert(chained.end(), tail.begin(), tail.end());
    const std::string path = ScratchFile("chained.ogg", chained);

    TagRecord tags = EmptyRecord();
    VorbisStreamFacts facts;
    ASSERT_TRUE(vek::ReadVorbisComments(path, facts, tags));
    EXPECT_EQ(Text(tags.Title), u"First");
    const int64_t firstSamples = AudioGranules(Pages(ReadFileBytes(first))).back();
    const int64_t secondSamples = AudioGranules(Pages(tail)).back();
    EXPECT_EQ(facts.totalSamples, firstSamples + secondSamples);  // every logical stream counts

    Put(tags.Title, u"Changed first with a longer title");
    ASSERT_TRUE(vek::WriteVorbisComments(path, tags));
    const std::vector<uint8_t> after = ReadFileBytes(path);
    ASSERT_GT(after.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - ptrdiff_t(tail.size())));
    EXPECT_TRUE(Contains(ListedComments(path), "Title=Changed first with a longer title"));
    std::string report;
    EXPECT_TRUE(OggInfoClean(path, &report)) << report;
    EXPECT_EQ(OggdecPcm(path), OggdecPcm(ScratchFile("chained-original.ogg", chained)));
}

TEST(OggVorbisTags, FilesThatAreNotOggVorbisAreRefusedAndLeftAlone)
{
    REQUIRE_TOOLS("sox", "oggenc", "ffmpeg");
    const std::vector<uint8_t> ogg = ReadFileBytes(Encoded("refused-src.ogg"));
    std::vector<uint8_t> junkFirst(9000, 'j');  // the first page begins past the first 8500 bytes
    junkFirst.insert(junkFirst.end(), ogg.begin(), ogg.end());
    auto framed = [](std::string vendor, uint32_t count) {
        vektest::ByteImage packet{vek::vorbis::BuildCommentPacket({vendor, {"A=1"}})};
        return packet.SetLe32(7 + 4 + vendor.size(), count).bytes;
    };
    std::vector<uint8_t> unframed = vek::vorbis::BuildCommentPacket({"v", {"A=1"}});
    unframed.back() = 0;
    std::vector<uint8_t> longComment = vek::vorbis::BuildCommentPacket({"v", {"A=1"}});
    longComment[7 + 4 + 1 + 4] = 200;
    const std::string grouped =
        Made("grouped.ogg", {"ffmpeg", "-v", "error", "-i", Encoded("refused-src.ogg"), "-i",
                             Encoded("refused-other.ogg", {"-q", "1"}), "-map", "0", "-map", "1", "-c", "copy", "OUT"});

    struct Case {
        const char* name;
        std::string path;
        bool readable;
    };
    const Case cases[] = {
        {"text", ScratchFile("text.txt", std::string("not an Ogg stream at all\n")), false},
        {"empty", ScratchFile("empty.ogg", std::string()), false},
        {"junk before the first page", ScratchFile("junk.ogg", junkFirst), true},
        {"only the first page", ScratchFile("cut.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 58)), false},
        {"comment count larger than the packet", ScratchFile("count.ogg", WithCommentPacket(ogg, framed("v", 1000))),
         false},
        {"comment length past the packet", ScratchFile("length.ogg", WithCommentPacket(ogg, longComment)), false},
        {"no framing bit", ScratchFile("unframed.ogg", WithCommentPacket(ogg, unframed)), false},
        // vorbisfile reads the Vorbis stream of a grouped file; the editor
        // does not interleave streams and refuses to write.
        {"two streams grouped", grouped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = ReadFileBytes(c.path);
        TagRecord tags = EmptyRecord();
        VorbisStreamFacts facts;
        EXPECT_EQ(vek::ReadVorbisComments(c.path, facts, tags), c.readable);
        Put(tags.Title, u"never written");
        const std::vector<std::string> before = ScratchNames();
        EXPECT_FALSE(vek::WriteVorbisComments(c.path, tags));
        EXPECT_EQ(ReadFileBytes(c.path), original);
        ExpectNoTemporaryFiles(before);
    }
    TagRecord tags = EmptyRecord();
    VorbisStreamFacts facts;
    EXPECT_FALSE(vek::ReadVorbisComments(Scratch().Path("missing.ogg"), facts, tags));
    EXPECT_FALSE(vek::WriteVorbisComments(Scratch().Path("missing.ogg"), tags));
}

// A file-size limit stops the save part way, in a child as a full disk
// would: the original stays whole and no temporary file is left.
TEST(OggVorbisTags, ASaveCutShortLeavesTheOriginal)
{
    REQUIRE_TOOLS("sox", "oggenc");
    const std::string path = CopyOf(Encoded("limited-src.ogg", {"-q", "5"}), "limited.ogg");
    const std::vector<uint8_t> original = ReadFileBytes(path);
    ASSERT_GT(original.size(), 8000u);
    const std::vector<std::string> before = ScratchNames();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t cap = rlim_t(original.size() / 2);
        struct rlimit limit {
            cap, cap
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        TagRecord tags;
        tags.Reset();
        tags.Title.Assign(std::u16string_view(u"cut short"));
        _exit(vek::WriteVorbisComments(path, tags) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer reported success";
    EXPECT_EQ(ReadFileBytes(path), original);
    ExpectNoTemporaryFiles(before);
}

}  // namespace
