// ID3v1: the record's two layouts as read, the 1.1 record as written, the
// genre list both ways, and the file side: appended, rewritten in place,
// cut off, read by the tools and read from the tools' files; a write cut
// short leaves the file as it was.
#include "id3_support.h"

#include "metadata/id3tags.h"
#include "metadata/id3v1.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

using namespace id3test;
using namespace vek;

// A record image: "TAG", the fields at their offsets, the rest zero.
struct RecordImage {
    std::array<uint8_t, 128> bytes{};
    RecordImage() { std::memcpy(bytes.data(), "TAG", 3); }
    RecordImage& Put(size_t at, std::string_view text)
    {
        std::memcpy(bytes.data() + at, text.data(), text.size());
        return *this;
    }
    RecordImage& Byte(size_t at, uint8_t value)
    {
        bytes[at] = value;
        return *this;
    }
};

TEST(Id3v1Record, ReadsBothLayouts)
{
    struct Case {
        const char* name;
        RecordImage image;
        id3v1::Record expected;
    };
    const std::string comment30(30, 'c');
    const Case cases[] = {
        {"1.1: byte 125 zero, byte 126 the track, a 28-byte comment",
         RecordImage()
             .Put(3, "Title")
             .Put(33, "Artist")
             .Put(63, "Album")
             .Put(93, "1999")
             .Put(97, comment30)
             .Byte(125, 0)
             .Byte(126, 7)
             .Byte(127, 144),
         {u"Title", u"Artist", u"Album", std::u16string(28, u'c'), u"Thrash Metal", 1999, 7}},
        {"1.0: byte 125 a blank, no track, a 30-byte comment",
         RecordImage().Put(97, comment30).Byte(125, ' ').Byte(126, 7).Byte(127, 148),
         {u"", u"", u"", std::u16string(28, u'c') + u" \a", u"Other", 0, 0}},
        {"blanks and zeros cut from the end, the text to its first zero, the code page",
         RecordImage()
             .Put(3, "Caf\xe9  ")
             .Put(33, std::string("A\0B   ", 6))
             .Put(63, std::string(30, ' '))
             .Byte(127, 255),
         {u"Caf\u00e9", u"A", u"", u"", u"Other", 0, 0}},
        {"a year of blanks and a sign, digits to the first other character",
         RecordImage().Put(93, " -12").Byte(127, 0),
         {u"", u"", u"", u"", u"Blues", -12, 0}},
        {"a year that is not a number, a track byte read as signed",
         RecordImage().Put(93, "ab12").Byte(125, 0).Byte(126, 0x80).Byte(127, 147),
         {u"", u"", u"", u"", u"SynthPop", 0, 0}},
        {"a year cut by a non-digit", RecordImage().Put(93, "19x9"), {u"", u"", u"", u"", u"Blues", 19, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<id3v1::Record> record = id3v1::ParseRecord(c.image.bytes);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title, c.expected.title);
        EXPECT_EQ(record->artist, c.expected.artist);
        EXPECT_EQ(record->album, c.expected.album);
        EXPECT_EQ(record->comment, c.expected.comment);
        EXPECT_EQ(record->genre, c.expected.genre);
        EXPECT_EQ(record->year, c.expected.year);
        EXPECT_EQ(record->track, c.expected.track);
    }
    RecordImage notTag;
    notTag.Put(0, "TAg");
    EXPECT_FALSE(id3v1::ParseRecord(notTag.bytes));
    const RecordImage whole;
    EXPECT_FALSE(id3v1::ParseRecord(std::span(whole.bytes).first(127)));
}

TEST(Id3v1Record, GenreList)
{
    EXPECT_EQ(id3v1::GenreName(0), u"Blues");
    EXPECT_EQ(id3v1::GenreName(99), u"Acoustic ");
    EXPECT_EQ(id3v1::GenreName(147), u"SynthPop");
    EXPECT_EQ(id3v1::GenreName(148), u"");
    EXPECT_EQ(id3v1::GenreName(-1), u"");
    const std::pair<std::u16string_view, uint8_t> numbers[] = {
        {u"Thrash Metal", 144},
        {u"thrash metal", 12},
        {u"(8)", 8},
        {u"(8", 12},
        {u"Jazz ", 12},
        {u"Jazz", 8},
        {u"(17)", 17},
        {u"(255)", 148},
        {u"(17)Rock", 17},
        {u"(1234)", 12},
        {u"Acoustic ", 99},
        {u"", 12},
        {u"(x)", 0},
        {u"Blues", 0},
        {u"(-5)", 251},
    };
    for (const auto& [genre, number] : numbers)
        EXPECT_EQ(id3v1::GenreNumber(genre), number) << Utf8(genre);
}

TEST(Id3v1Record, WritesThe11Layout)
{
    TagRecord tags = EmptyRecord();
    Fill(tags, {.title = u"Title  ",
                .artist = std::u16string(40, u'a'),
                .album = u"\u0422\u0435\u0441\u0442",
                .comments = std::u16string(30, u'c'),
                .genre = u"Thrash Metal",
                .year = 20061,
                .track = 7});
    const std::array<uint8_t, 128> record = id3v1::BuildRecord(tags);
    const auto field = [&](size_t at, size_t size) {
        return std::string(record.begin() + at, record.begin() + at + size);
    };
    EXPECT_EQ(field(0, 3), "TAG");
    EXPECT_EQ(field(3, 30), std::string("Title") + std::string(25, '\0'));  // trailing blanks zeroed
    EXPECT_EQ(field(33, 30), std::string(30, 'a'));
    EXPECT_EQ(field(63, 30), std::string("????") + std::string(26, '\0'));  // the code page's default character
    EXPECT_EQ(field(93, 4), "2006");
    EXPECT_EQ(field(97, 28), std::string(28, 'c'));
    EXPECT_EQ(record[125], 0);
    EXPECT_EQ(record[126], 7);
    EXPECT_EQ(record[127], 144);

    tags.Year = 7;
    tags.Track = 300;
    tags.Title.Reset();  // null writes as empty
    const std::array<uint8_t, 128> again = id3v1::BuildRecord(tags);
    EXPECT_EQ(std::string(again.begin() + 93, again.begin() + 97), std::string("7\0\0\0", 4));
    EXPECT_EQ(again[126], 300 & 0xFF);
    EXPECT_EQ(std::string(again.begin() + 3, again.begin() + 33), std::string(30, '\0'));

    // What is written reads back.
    const id3v1::Record read = *id3v1::ParseRecord(record);
    EXPECT_EQ(read.title, u"Title");
    EXPECT_EQ(read.comment, std::u16string(28, u'c'));
    EXPECT_EQ(read.year, 2006);
    EXPECT_EQ(read.track, 7);
    EXPECT_EQ(read.genre, u"Thrash Metal");
}

TEST(Id3v1Record, RemovalNeedsEveryFieldEmpty)
{
    TagRecord tags = EmptyRecord();
    EXPECT_TRUE(id3v1::IsRemoval(tags));
    tags.Title.Reset();
    EXPECT_TRUE(id3v1::IsRemoval(tags));
    tags.Composer.Assign(std::u16string_view(u"not in the record"));
    EXPECT_TRUE(id3v1::IsRemoval(tags));
    tags.Track = 1;
    EXPECT_FALSE(id3v1::IsRemoval(tags));
    tags.Track = 0;
    tags.Genre.Assign(std::u16string_view(u"Pop"));
    EXPECT_FALSE(id3v1::IsRemoval(tags));
}

class Id3v1File : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (PlainMp3().empty()) GTEST_SKIP() << "ffmpeg is needed to make the MP3 files";
        original_ = ReadFileBytes(PlainMp3());
    }
    std::string Copy(const std::string& name) const { return CopyTo(PlainMp3(), scratch_, name); }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    static TagRecord Read(const std::string& path)
    {
        TagRecord tags = EmptyRecord();
        EXPECT_TRUE(ReadId3Tags(path, 1, tags));
        return tags;
    }
    Bytes original_;
    ScratchDir scratch_{"vek-id3-tests"};
};

TEST_F(Id3v1File, AppendsRewritesInPlaceAndCutsOff)
{
    const std::string path = Copy("v1-cycle.mp3");
    TagRecord tags = EmptyRecord();
    EXPECT_FALSE(ReadId3Tags(path, 1, tags));  // no record
    Fill(tags, {.title = u"First", .genre = u"Rock", .year = 1999, .track = 3});
    ASSERT_TRUE(WriteId3Tags(path, 1, tags));
    Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), original_.size() + 128);
    EXPECT_TRUE(std::equal(original_.begin(), original_.end(), file.begin()));
    EXPECT_EQ(FieldsOf(Read(path)), (Fields{.title = u"First", .genre = u"Rock", .year = 1999, .track = 3}));

    Fill(tags, {.title = u"Second", .artist = u"Someone", .comments = u"note", .genre = u"(8)"});
    ASSERT_TRUE(WriteId3Tags(path, 1, tags));
    file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), original_.size() + 128);  // over the old record, not a second one
    EXPECT_EQ(FieldsOf(Read(path)),
              (Fields{.title = u"Second", .artist = u"Someone", .comments = u"note", .genre = u"Jazz"}));

    // Other fields are not the record's: they stay as the reader found them.
    TagRecord kept = EmptyRecord();
    kept.Composer.Assign(std::u16string_view(u"kept"));
    ASSERT_TRUE(ReadId3Tags(path, 1, kept));
    EXPECT_EQ(kept.Composer.View(), u"kept");

    ASSERT_TRUE(WriteId3Tags(path, 1, EmptyRecord()));
    EXPECT_EQ(ReadFileBytes(path), original_);
    ASSERT_TRUE(WriteId3Tags(path, 1, EmptyRecord()));  // nothing to cut: unchanged
    EXPECT_EQ(ReadFileBytes(path), original_);
}

TEST_F(Id3v1File, VersionsNeitherMixNorReachOtherTags)
{
    const std::string path = Copy("v1-v2.mp3");
    TagRecord tags = EmptyRecord();
    Fill(tags, {.title = u"Two"});
    ASSERT_TRUE(WriteId3Tags(path, 2, tags));
    const Bytes withV2 = ReadFileBytes(path);
    Fill(tags, {.title = u"One"});
    ASSERT_TRUE(WriteId3Tags(path, 1, tags));
    const Bytes both = ReadFileBytes(path);
    ASSERT_EQ(both.size(), withV2.size() + 128);
    EXPECT_TRUE(std::equal(withV2.begin(), withV2.end(), both.begin()));  // the ID3v2 tag untouched
    EXPECT_EQ(Read(path).Title.View(), u"One");
    TagRecord two = EmptyRecord();
    ASSERT_TRUE(ReadId3Tags(path, 2, two));
    EXPECT_EQ(two.Title.View(), u"Two");

    // Versions other than 1 and 2 read and write nothing.
    TagRecord untouched = EmptyRecord();
    EXPECT_FALSE(ReadId3Tags(path, 3, untouched));
    EXPECT_TRUE(WriteId3Tags(path, 0, tags));
    EXPECT_EQ(ReadFileBytes(path), both);
    EXPECT_FALSE(ReadId3Tags(Path("missing.mp3"), 1, untouched));
    EXPECT_FALSE(WriteId3Tags(Path("missing.mp3"), 1, tags));  // never created
    EXPECT_FALSE(std::filesystem::exists(Path("missing.mp3")));
}

TEST_F(Id3v1File, ReadsWhatTheToolsWrite)
{
    if (!HaveTool("id3v2") || !HaveTool("lame")) GTEST_SKIP() << "id3v2 and lame are needed";
    const std::string byId3lib = Copy("v1-id3lib.mp3");
    ASSERT_TRUE(RunTool({"id3v2", "-1", "-t", "Id3lib Title", "-a", "Artist", "-A", "Album", "-y", "1987", "-T", "9",
                         "-g", "144", "-c", "short note", byId3lib})
                    .Succeeded());
    EXPECT_EQ(FieldsOf(Read(byId3lib)), (Fields{.title = u"Id3lib Title",
                                                .artist = u"Artist",
                                                .album = u"Album",
                                                .comments = u"short note",
                                                .genre = u"Thrash Metal",
                                                .year = 1987,
                                                .track = 9}));

    // lame pads its fields with blanks when asked to.
    const std::string wav = PlainWav();
    ASSERT_FALSE(wav.empty());
    const std::string byLame = Path("v1-lame.mp3");
    ASSERT_TRUE(RunTool({"lame",        "--quiet", "--id3v1-only", "--space-id3v1", "--tt", "Lame Title", "--ta",
                         "Lame Artist", "--tl",    "Disc",         "--ty",          "2004", "--tn",       "12",
                         "--tg",        "Jazz",    "--tc",         "a comment",     wav,    byLame})
                    .Succeeded());
    EXPECT_EQ(FieldsOf(Read(byLame)), (Fields{.title = u"Lame Title",
                                              .artist = u"Lame Artist",
                                              .album = u"Disc",
                                              .comments = u"a comment",
                                              .genre = u"Jazz",
                                              .year = 2004,
                                              .track = 12}));
}

TEST_F(Id3v1File, ToolsReadWhatItWrites)
{
    if (!HaveMutagen() || !HaveTool("ffprobe")) GTEST_SKIP() << "python3-mutagen and ffprobe are needed";
    const std::string path = Copy("v1-written.mp3");
    TagRecord tags = EmptyRecord();
    // ffprobe takes ID3v1 text as UTF-8, mutagen as Latin-1: the accent is
    // for mutagen only.
    Fill(tags, {.title = u"Plain Title",
                .artist = u"Caf\u00e9",
                .album = u"Album",
                .comments = u"Comment",
                .genre = u"Thrash Metal",
                .year = 2006,
                .track = 11});
    ASSERT_TRUE(WriteId3Tags(path, 1, tags));
    const auto probe = FfprobeTags(path);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe).at("title"), "Plain Title");
    EXPECT_EQ((*probe).at("album"), "Album");
    EXPECT_EQ((*probe).at("comment"), "Comment");
    EXPECT_EQ((*probe).at("genre"), "Thrash Metal");
    EXPECT_EQ((*probe).at("date"), "2006");
    EXPECT_EQ((*probe).at("track"), "11");
    const auto frames = MutagenFrames(path);
    ASSERT_TRUE(frames);
    EXPECT_EQ((*frames).at("version"), "1.1");
    EXPECT_EQ((*frames).at("TIT2"), "Plain Title");
    EXPECT_EQ((*frames).at("TPE1"), "Caf\u00e9");
    EXPECT_EQ((*frames).at("TCON"), "144");  // mutagen gives the genre byte as its number
    EXPECT_EQ((*frames).at("TRCK"), "11");
}

// A size limit stops the append part way, as a full disk would: the file
// keeps its old length and bytes.
TEST_F(Id3v1File, AWriteCutShortLeavesTheFile)
{
    const std::string path = Copy("v1-limit.mp3");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(original_.size() + 50);
        struct rlimit cap {
            limit, limit
        };
        setrlimit(RLIMIT_FSIZE, &cap);
        TagRecord tags;
        tags.Title.Assign(std::u16string_view(u"never"));
        _exit(WriteId3Tags(path, 1, tags) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_EQ(ReadFileBytes(path), original_);

    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        TagRecord tags = EmptyRecord();
        tags.Title.Assign(std::u16string_view(u"read-only"));
        EXPECT_FALSE(WriteId3Tags(path, 1, tags));
        EXPECT_EQ(ReadFileBytes(path), original_);
    }
}

}  // namespace
