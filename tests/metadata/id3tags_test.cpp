// ID3v2 on files: tags written by mutagen (2.3 and 2.4), id3lib's id3v2,
// ffmpeg and lame read by ours; ours read by mutagen and ffprobe; the MPEG
// frames after every write byte for byte the original's; a 2.4 tag replaced
// by one 2.3 tag that keeps what it can; a tag of another version left
// behind; saves that fail leave the file whole and nothing beside it.
#include "id3_support.h"

#include "metadata/id3tags.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace id3test;
using namespace vek;
using nlohmann::json;

const std::u16string kCyrillic = u"\u0422\u0435\u0441\u0442";
const std::u16string kTokyo = u"\u6771\u4eac";
const std::u16string kEmoji = u"\U0001F3B5 music";

// A tool's value for a key, "<missing>" when it has none.
std::string ValueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? "<missing>" : found->second;
}

class Id3v2File : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (PlainMp3().empty()) GTEST_SKIP() << "ffmpeg is needed to make the MP3 files";
    }
    std::string Copy(const std::string& name) const { return CopyTo(PlainMp3(), scratch_, name); }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }
    static Fields Read(const std::string& path)
    {
        TagRecord tags = EmptyRecord();
        EXPECT_TRUE(ReadId3Tags(path, 2, tags)) << path;
        return FieldsOf(tags);
    }
    static void Write(const std::string& path, const Fields& fields)
    {
        TagRecord tags = EmptyRecord();
        Fill(tags, fields);
        ASSERT_TRUE(WriteId3Tags(path, 2, tags)) << path;
    }
    // The MPEG frames (and anything after them) are the original's, byte
    // for byte, behind exactly one ID3v2 tag.
    static void ExpectAudioKept(const Bytes& before, const std::string& path)
    {
        const Bytes after = ReadFileBytes(path);
        ASSERT_GT(TagLength(after), 0u);
        const Bytes audio = AfterTag(after);
        EXPECT_TRUE(audio == AfterTag(before)) << "the audio changed (" << audio.size() << " bytes now)";
        EXPECT_EQ(TagLength(audio), 0u) << "a second tag is left";
    }

    ScratchDir scratch_{"vek-id3-tests"};
};

struct ToolCase {
    const char* name;
    const char* tool;                             // skipped when missing
    std::function<bool(const std::string&)> tag;  // tags the copy of the plain file
    Fields expected;
};

TEST_F(Id3v2File, ReadsWhatTheToolsWrite)
{
    const auto mutagen = [](int major, json frames) {
        return [major, frames](const std::string& path) { return MutagenWrite(path, major, frames); };
    };
    // The tool's arguments, then the file's path.
    const auto tool = [](std::vector<std::string> args) {
        return [args](const std::string& path) {
            std::vector<std::string> run = args;
            run.push_back(path);
            return RunTool(run).Succeeded();
        };
    };
    // lame takes its tag texts in the locale's encoding: UTF-8 through env.
    const auto encoder = [](std::vector<std::string> options) {
        return [options](const std::string& path) {
            std::vector<std::string> run = {"env", "LC_ALL=C.UTF-8", "lame", "--quiet"};
            run.insert(run.end(), options.begin(), options.end());
            run.insert(run.end(), {PlainWav(), path});
            return !PlainWav().empty() && RunTool(run).Succeeded();
        };
    };
    const auto ffmpeg = [](std::vector<std::string> options) {
        return [options](const std::string& path) {
            const std::string out = path + ".out.mp3";
            std::vector<std::string> run = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", PlainMp3(), "-c", "copy"};
            run.insert(run.end(), options.begin(), options.end());
            run.push_back(out);
            if (!RunTool(run).Succeeded()) return false;
            std::error_code error;
            fs::rename(out, path, error);
            return !error;
        };
    };
    const Fields full = {.copyright = u"(c) Label",
                         .title = kCyrillic,
                         .artist = u"Artist",
                         .album = kTokyo,
                         .comments = u"\u041a\u043e\u043c\u043c\u0435\u043d\u0442",
                         .composer = u"Stra\u00df",
                         .url = u"http://example.org/",
                         .encodedBy = u"Encoder",
                         .genre = u"(13)",
                         .originalArtist = u"Original",
                         .year = 1999,
                         .track = 5};
    json fullFrames = json::array({
        {"TIT2", 1, Utf8(kCyrillic)},
        {"TPE1", 0, "Artist"},
        {"TALB", 1, Utf8(kTokyo)},
        {"TRCK", 0, "5/12"},
        {"TDRC", 0, "1999-02-03"},
        {"TCON", 0, "(13)"},
        {"COMM", 0, "eng", "iTunNORM", " 00000A"},  // a described comment is not the comment
        {"COMM", 1, "eng", "", Utf8(full.comments)},
        {"TCOM", 1, Utf8(full.composer)},
        {"WXXX", 0, "", "http://example.org/"},
        {"TENC", 0, "Encoder"},
        {"TCOP", 0, "(c) Label"},
        {"TOPE", 0, "Original"},
    });
    json utf8Frames = fullFrames;
    for (json& frame : utf8Frames)
        frame[1] = 3;  // mutagen turns UTF-8 into UTF-16 for 2.3
    Fields v24 = full;
    v24.title = kEmoji;
    utf8Frames[0][2] = Utf8(kEmoji);

    const ToolCase cases[] = {
        {"mutagen 2.3", "mutagen", mutagen(3, utf8Frames), v24},
        {"mutagen 2.3, code page and UTF-16 frames", "mutagen", mutagen(3, fullFrames), full},
        {"mutagen 2.4 (UTF-8, TDRC)", "mutagen", mutagen(4, utf8Frames), v24},
        {"id3v2 (id3lib, 2.3)",
         "id3v2",
         tool({"id3v2",  "-2",   "-t",     "Caf\xc3\xa9", "-a",     "Artist", "-A",     "Album",
               "-y",     "2006", "-T",     "5/12",        "-g",     "17",     "-c",     ":Note:eng",
               "--TCOM", "Comp", "--TENC", "Enc",         "--TCOP", "Copy",   "--TOPE", "Orig"}),
         {.copyright = u"Copy",
          .title = u"Caf\u00e9",
          .artist = u"Artist",
          .album = u"Album",
          .comments = u"Note",
          .composer = u"Comp",
          .encodedBy = u"Enc",
          .genre = u"(17)",
          .originalArtist = u"Orig",
          .year = 2006,
          .track = 5}},
        {"ffmpeg -metadata (2.4)",
         "ffmpeg",
         ffmpeg({"-metadata", "title=" + Utf8(kTokyo), "-metadata", "artist=" + Utf8(kCyrillic), "-metadata",
                 "album=Album", "-metadata", "date=2001", "-metadata", "track=3/9", "-metadata", "genre=Pop",
                 "-metadata", "composer=C", "-metadata", "copyright=Cp", "-metadata", "encoded_by=E"}),
         {.copyright = u"Cp",
          .title = kTokyo,
          .artist = kCyrillic,
          .album = u"Album",
          .composer = u"C",
          .encodedBy = u"E",
          .genre = u"Pop",
          .year = 2001,
          .track = 3}},
        {"ffmpeg -id3v2_version 3",
         "ffmpeg",
         ffmpeg({"-id3v2_version", "3", "-metadata", "title=" + Utf8(kCyrillic), "-metadata", "date=2002", "-metadata",
                 "track=4"}),
         {.title = kCyrillic, .year = 2002, .track = 4}},
        {"lame --tt/--ta (2.3, UTF-16 for every text)",
         "lame",
         encoder({"--add-id3v2", "--id3v2-only", "--tt", "Lame Title", "--ta", "Lame Artist", "--tl", "Album", "--ty",
                  "2004", "--tn", "7/9", "--tg", "Jazz", "--tc", "Comment"}),
         {.title = u"Lame Title",
          .artist = u"Lame Artist",
          .album = u"Album",
          .comments = u"Comment",
          .genre = u"Jazz",
          .year = 2004,
          .track = 7}},
        {"lame --id3v2-utf16",
         "lame",
         encoder(
             {"--id3v2-only", "--id3v2-utf16", "--tt", Utf8(kCyrillic), "--ta", "Caf\xc3\xa9", "--tc", Utf8(kTokyo)}),
         {.title = kCyrillic, .artist = u"Caf\u00e9", .comments = kTokyo}},
    };
    int index = 0;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool present = std::string_view(c.tool) == "mutagen" ? HaveMutagen() : HaveTool(c.tool);
        if (!present) {
            std::printf("skipped \"%s\": %s is missing\n", c.name, c.tool);
            continue;
        }
        const std::string path = Copy("tool-" + std::to_string(index++) + ".mp3");
        ASSERT_TRUE(c.tag(path));
        EXPECT_EQ(Read(path), c.expected);
    }
}

TEST_F(Id3v2File, ToolsReadWhatItWrites)
{
    if (!HaveMutagen() || !HaveTool("ffprobe")) GTEST_SKIP() << "python3-mutagen and ffprobe are needed";
    const Fields fields = {.copyright = u"\u00a9 2024",
                           .title = kCyrillic,
                           .artist = kEmoji,
                           .album = kTokyo,
                           .comments = u"Caf\u00e9 cr\u00e8me",
                           .composer = u"Composer",
                           .url = u"http://example.org/a",
                           .encodedBy = u"Encoder",
                           .genre = u"Rock",
                           .originalArtist = u"\u00c5sa",
                           .year = 2024,
                           .track = 9};
    const std::string path = Copy("written.mp3");
    Write(path, fields);
    EXPECT_EQ(Read(path), fields);

    const auto frames = MutagenFrames(path);
    ASSERT_TRUE(frames);
    const std::map<std::string, std::string> expected = {
        {"version", "2.3"},     {"TIT2", Utf8(kCyrillic)},
        {"TPE1", Utf8(kEmoji)}, {"TALB", Utf8(kTokyo)},
        {"TRCK", "9"},          {"TYER", "2024"},
        {"TCON", "Rock"},       {"COMM:", "Caf\u00e9 cr\u00e8me"},
        {"TCOM", "Composer"},   {"WXXX:", "http://example.org/a"},
        {"TENC", "Encoder"},    {"TCOP", "\u00a9 2024"},
        {"TOPE", "\u00c5sa"},
    };
    EXPECT_EQ(*frames, expected);

    const auto probe = FfprobeTags(path);
    ASSERT_TRUE(probe);
    EXPECT_EQ(ValueOf(*probe, "title"), Utf8(kCyrillic));
    EXPECT_EQ(ValueOf(*probe, "artist"), Utf8(kEmoji));
    EXPECT_EQ(ValueOf(*probe, "album"), Utf8(kTokyo));
    EXPECT_EQ(ValueOf(*probe, "track"), "9");
    EXPECT_EQ(ValueOf(*probe, "date"), "2024");
    EXPECT_EQ(ValueOf(*probe, "genre"), "Rock");
    EXPECT_EQ(ValueOf(*probe, "comment"), "Caf\u00e9 cr\u00e8me");
    EXPECT_EQ(ValueOf(*probe, "composer"), "Composer");
    EXPECT_EQ(ValueOf(*probe, "encoded_by"), "Encoder");
    EXPECT_EQ(ValueOf(*probe, "copyright"), "\u00a9 2024");

    // An empty record still gives a tag the tools accept.
    Write(path, {});
    const auto empty = MutagenFrames(path);
    ASSERT_TRUE(empty);
    EXPECT_EQ(ValueOf(*empty, "TYER"), "0");
    EXPECT_EQ(ValueOf(*empty, "TIT2"), "<missing>");  // mutagen drops frames without text
    EXPECT_TRUE(FfprobeTags(path));
}

TEST_F(Id3v2File, MpegFramesAreKeptByteForByte)
{
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> starts = {
        {"untagged", [](const std::string&) { return true; }},
        {"with an ID3v1 record at the end",
         [](const std::string& path) {
             TagRecord v1 = EmptyRecord();
             v1.Title.Assign(std::u16string_view(u"v1"));
             return WriteId3Tags(path, 1, v1);
         }},
        {"with a large tag of ours",
         [](const std::string& path) {
             TagRecord big = EmptyRecord();
             big.Comments.Assign(std::u16string(70000, u'\u0416'));
             return WriteId3Tags(path, 2, big);
         }},
    };
    if (HaveMutagen()) {
        starts.push_back({"mutagen 2.3", [](const std::string& p) { return MutagenWrite(p, 3, {{"TIT2", 0, "m"}}); }});
        starts.push_back({"mutagen 2.4", [](const std::string& p) { return MutagenWrite(p, 4, {{"TIT2", 3, "m"}}); }});
    }
    int index = 0;
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        const std::string path = Copy("kept-" + std::to_string(index++) + ".mp3");
        ASSERT_TRUE(start(path));
        const Bytes before = ReadFileBytes(path);
        Write(path, {.title = kCyrillic, .comments = u"x", .year = 1, .track = 2});
        ExpectAudioKept(before, path);
        Write(path, {.title = u"again"});  // over our own tag
        ExpectAudioKept(before, path);
        EXPECT_EQ(Read(path).title, u"again");
    }
}

TEST_F(Id3v2File, ReplacesA24TagAndKeepsWhatA23TagCanHold)
{
    if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is needed";
    const std::string path = Copy("replace-24.mp3");
    ASSERT_TRUE(MutagenWrite(path, 4,
                             json::array({
                                 {"TIT2", 3, "Old title"},
                                 {"TDRC", 3, "2001-05-06"},
                                 {"TPE2", 3, Utf8(u"Band " + kCyrillic)},
                                 {"TXXX", 3, "key", "value"},
                                 {"APIC", 3, "image/png", 3, "cover", "89504e470d0a1a0a00ff"},
                                 {"COMM", 3, "eng", "", "old comment"},
                             })));
    const Bytes before = ReadFileBytes(path);
    EXPECT_EQ(Read(path), (Fields{.title = u"Old title", .comments = u"old comment", .year = 2001}));
    Write(path, {.title = u"New title", .year = 2001});
    ExpectAudioKept(before, path);
    const auto frames = MutagenFrames(path);
    ASSERT_TRUE(frames);
    EXPECT_EQ(ValueOf(*frames, "version"), "2.3");
    EXPECT_EQ(ValueOf(*frames, "TIT2"), "New title");
    EXPECT_EQ(ValueOf(*frames, "COMM:"), "<missing>");  // emptied: the old comment is gone
    EXPECT_EQ(ValueOf(*frames, "TPE2"), Utf8(u"Band " + kCyrillic));
    EXPECT_EQ(ValueOf(*frames, "TXXX:key"), "value");
    EXPECT_EQ(ValueOf(*frames, "APIC:cover"), "image/png|3|89504e470d0a1a0a00ff");
    EXPECT_EQ(frames->count("TDRC"), 0u);  // 2.4's date: the year is in TYER
    EXPECT_EQ(ValueOf(*frames, "TYER"), "2001");

    // A file an older writer left with a 2.3 tag in front of a 2.4 one.
    const std::string stacked = Copy("stacked.mp3");
    ASSERT_TRUE(MutagenWrite(stacked, 4, {{"TPE2", 3, "Band"}}));
    const Bytes withV24 = ReadFileBytes(stacked);
    const Bytes front = Tag(3, Frame23("TIT2", {0, 'f'}), 0, 50);
    WriteFileBytes(stacked, Cat({front, withV24}));
    Write(stacked, {.title = u"one tag"});
    ExpectAudioKept(withV24, stacked);
    const auto one = MutagenFrames(stacked);
    ASSERT_TRUE(one);
    EXPECT_EQ(ValueOf(*one, "TPE2"), "Band");
    EXPECT_EQ(ValueOf(*one, "TIT2"), "one tag");
}

// A rewrite keeps what it does not edit: pictures, user texts, lyrics of a
// 2.3 tag stay as they were.
TEST_F(Id3v2File, KeepsTheFramesOfA23TagItDoesNotEdit)
{
    if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is needed";
    const std::string path = Copy("keep-23.mp3");
    ASSERT_TRUE(MutagenWrite(path, 3,
                             json::array({
                                 {"TIT2", 1, "Old title"},
                                 {"TXXX", 1, "replaygain_track_gain", "-6.5 dB"},
                                 {"APIC", 0, "image/jpeg", 3, "front", "ffd8ffe000104a464946"},
                                 {"TPE2", 1, Utf8(u"Band " + kCyrillic)},
                             })));
    const Bytes before = ReadFileBytes(path);
    Write(path, {.title = u"New title"});
    ExpectAudioKept(before, path);
    const auto frames = MutagenFrames(path);
    ASSERT_TRUE(frames);
    EXPECT_EQ(ValueOf(*frames, "TIT2"), "New title");
    EXPECT_EQ(ValueOf(*frames, "TXXX:replaygain_track_gain"), "-6.5 dB");
    EXPECT_EQ(ValueOf(*frames, "APIC:front"), "image/jpeg|3|ffd8ffe000104a464946");
    EXPECT_EQ(ValueOf(*frames, "TPE2"), Utf8(u"Band " + kCyrillic));
    // A second rewrite carries them once, not twice.
    Write(path, {.title = u"Again"});
    const auto again = MutagenFrames(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(ValueOf(*again, "TIT2"), "Again");
    EXPECT_EQ(ValueOf(*again, "APIC:front"), "image/jpeg|3|ffd8ffe000104a464946");
}

TEST_F(Id3v2File, LeavesWhatIsNotAReadableTag)
{
    const Bytes plain = ReadFileBytes(PlainMp3());
    // A 2.2 tag stays behind the new one, unread and unchanged.
    const Bytes v22 = Tag(2, Cat({Ascii("TT2"), {0, 0, 6, 0}, Ascii("Title")}), 0, 30);
    const std::string path22 = Path("v22.mp3");
    WriteFileBytes(path22, Cat({v22, plain}));
    TagRecord tags = EmptyRecord();
    EXPECT_FALSE(ReadId3Tags(path22, 2, tags));
    Write(path22, {.title = u"new"});
    const Bytes after22 = ReadFileBytes(path22);
    EXPECT_EQ(AfterTag(after22), Cat({v22, plain}));
    EXPECT_EQ(Read(path22).title, u"new");

    // A tag that claims more bytes than the file has is not read, and not skipped.
    Bytes claims = Tag(3, Frame23("TIT2", {0, 'X'}));
    claims[6] = 0x7F;
    const std::string pathBig = Path("claims.mp3");
    WriteFileBytes(pathBig, Cat({claims, plain}));
    EXPECT_FALSE(ReadId3Tags(pathBig, 2, tags));
    EXPECT_EQ(FieldsOf(tags), FieldsOf(EmptyRecord()));
    Write(pathBig, {.artist = u"a"});
    EXPECT_EQ(AfterTag(ReadFileBytes(pathBig)), Cat({claims, plain}));

    // A file shorter than a header, and an empty one.
    const std::string tiny = Path("tiny.mp3");
    WriteFileBytes(tiny, Ascii("ID3"));
    EXPECT_FALSE(ReadId3Tags(tiny, 2, tags));
    Write(tiny, {.title = u"t"});
    EXPECT_EQ(AfterTag(ReadFileBytes(tiny)), Ascii("ID3"));
    EXPECT_FALSE(ReadId3Tags(Path("no-such.mp3"), 2, tags));
    EXPECT_FALSE(WriteId3Tags(Path("no-such.mp3"), 2, tags));
    EXPECT_FALSE(fs::exists(Path("no-such.mp3")));
}

// A size limit stops the new file part way, in a child process as a full
// disk would: the original stays whole, no temporary file is left, and the
// mode of a saved file is the original's.
TEST_F(Id3v2File, AFailedSaveLeavesTheOriginal)
{
    const fs::path folder = Path("save-folder");
    fs::create_directories(folder);
    const std::string path = (folder / "song.mp3").string();
    fs::copy_file(PlainMp3(), path);
    const std::string neighbour = (folder / "song.mp3~").string();
    WriteFileBytes(neighbour, Ascii("the user's own file"));
    const Bytes original = ReadFileBytes(path);
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> expected = {"song.mp3", "song.mp3~"};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(original.size() / 2);
        struct rlimit cap {
            limit, limit
        };
        setrlimit(RLIMIT_FSIZE, &cap);
        TagRecord tags;
        tags.Title.Assign(std::u16string_view(u"never"));
        _exit(WriteId3Tags(path, 2, tags) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(listing(), expected);

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Write(path, {.title = u"saved"});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(ReadFileBytes(neighbour), Ascii("the user's own file"));

    if (::geteuid() != 0) {  // a folder the process may not write in
        const Bytes saved = ReadFileBytes(path);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        TagRecord tags = EmptyRecord();
        EXPECT_FALSE(WriteId3Tags(path, 2, tags));
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(ReadFileBytes(path), saved);
    }
}

}  // namespace
