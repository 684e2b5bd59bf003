// Movie text items: files tagged by ffmpeg (QuickTime user data in .mov,
// item lists in .m4a/.mp4, 3GPP asset items in .3gp) and by AtomicParsley,
// and hand-built movies for the order of the sources and the walk's bounds.
#include "containers/movie_tags.h"

#include "support/byte_image.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using vek::MovieTags;
using vek::MovieTagText;
using Bytes = std::vector<uint8_t>;

// An atom of the type with the payload; a 64-bit header when wide.
Bytes Atom(std::string_view type, const Bytes& payload, bool wide = false)
{
    Bytes b;
    // Writes four bytes, highest first. The parameter has 64 bits, but each cast keeps only one
    // byte, so anything above 32 bits is dropped; the wide header below writes the upper half
    // separately.
    auto put32 = [&](uint64_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    // An atom's size counts its own header: 8 bytes, or 16 when a 64-bit size follows the type. A
    // 32-bit size of 1 is the mark for that longer form.
    const uint64_t size = payload.size() + (wide ? 16 : 8);
    put32(wide ? 1 : size);
    b.insert(b.end(), type.begin(), type.end());
    if (wide) {
        put32(size >> 32);
        put32(size & 0xFFFFFFFF);
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Keeps 0xA9 in a literal of its own. Written as one literal, "\xA9" followed by "ART" or "day"
// would go wrong, because A, d and a are hex digits and would be taken into the escape.
std::string C(std::string_view three) { return std::string("\xA9") + std::string(three); }
// A QuickTime text item (length, language, text).
Bytes TextItem(std::string_view type, std::string_view text, uint16_t language = 0x55C4)
{
    // The length counts the text alone, not the four bytes of length and language. The language
    // also decides how the text is read: tests that pass 0 use an old numbered code, whose text is
    // expected as ANSI.
    Bytes p{uint8_t(text.size() >> 8), uint8_t(text.size()), uint8_t(language >> 8), uint8_t(language)};
    const Bytes t = Text(text);
    p.insert(p.end(), t.begin(), t.end());
    return Atom(type, p);
}
// An item-list item holding one "data" atom.
Bytes ListItem(std::string_view type, uint32_t dataType, const Bytes& value)
{
    // A zero byte and the 24-bit data type, then four zero bytes before the value. The tests use
    // type 1 for text and type 0 for binary values such as "trkn" and "gnre".
    Bytes data{0, uint8_t(dataType >> 16), uint8_t(dataType >> 8), uint8_t(dataType), 0, 0, 0, 0};
    data.insert(data.end(), value.begin(), value.end());
    return Atom(type, Atom("data", data));
}
Bytes Meta(const Bytes& items)
{
    // "meta" has four bytes of version and flags before its first child. A walk that began right
    // after the atom header would take those zeros for a size.
    return Atom("meta", Cat({{0, 0, 0, 0}, Atom("hdlr", Bytes(25, 0)), Atom("ilst", items)}));
}

// The tag values as plain types, so that a whole set can be compared in one EXPECT_EQ. The text
// encoding and the genre index are not part of it and need checks of their own.
struct Fields {
    std::string title, artist, album, comments, genre, composer;
    int32_t year = 0, track = 0;
};
Fields FieldsOf(const MovieTags& t)
{
    // A missing year or track becomes 0, so this comparison cannot tell it from a stored 0. The
    // ".mov" row below expects its missing track that way.
    return {t.title.bytes, t.artist.bytes,   t.album.bytes,      t.comments.bytes,
            t.genre.bytes, t.composer.bytes, t.year.value_or(0), t.track.value_or(0)};
}
// Needed by EXPECT_EQ, as the operator below is for readable failure messages. A field added to
// Fields must be added in both and in FieldsOf, or a difference in it goes unnoticed.
bool operator==(const Fields& a, const Fields& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.comments == b.comments &&
           a.genre == b.genre && a.composer == b.composer && a.year == b.year && a.track == b.track;
}
std::ostream& operator<<(std::ostream& o, const Fields& f)
{
    return o << "{" << f.title << "|" << f.artist << "|" << f.album << "|" << f.comments << "|" << f.genre << "|"
             << f.composer << "|" << f.year << "|" << f.track << "}";
}

// GoogleTest makes a new fixture object for each test, so each has a scratch directory object of
// its own and file names need to differ only within one test.
class MovieTagsTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = scratch.Path(name);
        // A failed write is reported but does not stop the test, since ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(vektest::WriteFileBytes(path, bytes));
        return path;
    }
    vektest::ScratchDir scratch{"movietags"};
};

// ffmpeg's -metadata in each kind: the fields as ffmpeg stored them (a
// .mov holds no track or composer, a .3gp no composer; its track follows
// the album text).
TEST_F(MovieTagsTest, FilesTaggedByFfmpeg)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    struct Case {
        const char* extension;
        Fields expected;
    };
    const std::string title = "T\xC3\xAFtle";  // UTF-8
    // The input is the same for each kind of file, so a difference between rows comes from what
    // the container stores. "track=7/12" is expected as 7, the total being dropped.
    const Case cases[] = {
        {".m4a", {title, "Art", "Alb", "Cmt", "Rock", "Comp", 2021, 7}},
        {".mp4", {title, "Art", "Alb", "Cmt", "Rock", "Comp", 2021, 7}},
        {".mov", {title, "Art", "Alb", "Cmt", "Rock", "", 2021, 0}},
        {".3gp", {title, "Art", "Alb", "Cmt", "Rock", "", 2021, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string path = scratch.Path(std::string("tagged") + c.extension);
        const vektest::ToolRun made = vektest::RunTool({"ffmpeg",
                                                        "-nostdin",
                                                        "-v",
                                                        "error",
                                                        "-y",
                                                        "-f",
                                                        "lavfi",
                                                        "-i",
                                                        "sine=d=0.2",
                                                        "-c:a",
                                                        "aac",
                                                        "-metadata",
                                                        "title=" + title,
                                                        "-metadata",
                                                        "artist=Art",
                                                        "-metadata",
                                                        "album=Alb",
                                                        "-metadata",
                                                        "date=2021",
                                                        "-metadata",
                                                        "track=7/12",
                                                        "-metadata",
                                                        "comment=Cmt",
                                                        "-metadata",
                                                        "genre=Rock",
                                                        "-metadata",
                                                        "composer=Comp",
                                                        path});
        // Stops here if the tool failed, with its error output in the message. Otherwise the
        // reader would be blamed for a file that was not made.
        ASSERT_EQ(made.status, 0) << made.err;
        MovieTags tags;
        ASSERT_TRUE(vek::ReadMovieTags(path, tags));
        EXPECT_EQ(FieldsOf(tags), c.expected);
        // The title holds a two-byte character, so a wrong conversion would also show in the bytes
        // compared above.
        EXPECT_EQ(tags.title.encoding, MovieTagText::Encoding::Utf8);
    }
}

// AtomicParsley writes the item list; its genre of the ID3v1 list is
// stored as a number ("gnre"), other genres as text.
TEST_F(MovieTagsTest, FilesTaggedByAtomicParsley)
{
    VEKTEST_SKIP_WITHOUT("ffmpeg");
    VEKTEST_SKIP_WITHOUT("AtomicParsley");
    const std::string source = scratch.Path("plain.m4a");
    // The untagged file is made once and serves as the source for both genres. The tagged copy
    // goes to a separate path that the second round reuses.
    ASSERT_EQ(vektest::RunTool(
                  {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "aac", source})
                  .status,
              0);
    struct Case {
        const char* genre;
        std::string genreText;
        std::optional<int32_t> genreIndex;
    };
    // "Rock" is number 17 in the ID3v1 list and comes back as an index with no text. "Chiptune
    // Wave" is not in the list, so it comes back as text with no index. A caller has to look at
    // both fields.
    for (const Case& c : {Case{"Rock", "", 17}, Case{"Chiptune Wave", "Chiptune Wave", std::nullopt}}) {
        SCOPED_TRACE(c.genre);
        const std::string out = scratch.Path("parsley.m4a");
        const vektest::ToolRun tagged =
            vektest::RunTool({"AtomicParsley", source,   "--title",    "Song",       "--artist", "Band",      "--album",
                              "Record",        "--year", "1999",       "--tracknum", "3/9",      "--comment", "Note",
                              "--genre",       c.genre,  "--composer", "Writer",     "-o",       out});
        ASSERT_EQ(tagged.status, 0) << tagged.out << tagged.err;
        MovieTags tags;
        ASSERT_TRUE(vek::ReadMovieTags(out, tags));
        EXPECT_EQ(FieldsOf(tags), (Fields{"Song", "Band", "Record", "Note", c.genreText, "Writer", 1999, 3}));
        EXPECT_EQ(tags.genreIndex, c.genreIndex);
    }
}

// QuickTime text items win over the item list; "name" gives the title only
// while no 0xA9 "nam" has; an old item of a numbered language code is ANSI.
TEST_F(MovieTagsTest, TextItemsWinOverTheItemList)
{
    // The binary "trkn" value holds track 4 of 9, of which the 4 is expected. "gnre" counts from
    // 1, so the stored 18 is genre 17. Title and year also occur as text items below, while the
    // artist is found here alone.
    const Bytes items = Cat({ListItem(C("nam"), 1, Text("From list")), ListItem(C("ART"), 1, Text("List artist")),
                             ListItem(C("day"), 1, Text("1990-01-01")), ListItem("trkn", 0, {0, 0, 0, 4, 0, 9, 0, 0}),
                             ListItem("gnre", 0, {0, 18})});
    // "name" stands before the 0xA9 item and the list after it, yet the title must be "From text".
    // The winner therefore depends on the kind of item and not on being first or last.
    const Bytes udta = Atom("udta", Cat({TextItem("name", "Old name"), TextItem(C("nam"), "From text"),
                                         TextItem(C("day"), "2003", 0), Meta(items)}));
    MovieTags tags;
    // ParseMovieTags is given the payload of "moov", without that atom's header. ReadMovieTags
    // takes a path and finds the "moov" in the file itself.
    vek::ParseMovieTags(Cat({Atom("mvhd", Bytes(100, 0)), udta}), tags);
    EXPECT_EQ(tags.title.bytes, "From text");
    EXPECT_EQ(tags.artist.bytes, "List artist");
    EXPECT_EQ(tags.year, 2003);
    EXPECT_EQ(tags.track, 4);
    EXPECT_EQ(tags.genreIndex, 17);

    MovieTags named;
    // The reverse order of the two titles: a "name" that comes later must not replace the title
    // already set.
    vek::ParseMovieTags(Atom("udta", Cat({TextItem(C("nam"), "First"), TextItem("name", "Second", 0)})), named);
    EXPECT_EQ(named.title.bytes, "First");
    MovieTags old;
    // A lone 0x8E is not valid UTF-8, so text like this would be damaged if the language code were
    // ignored.
    vek::ParseMovieTags(Atom("udta", TextItem(C("ART"), "Caf\x8E", 0)), old);
    EXPECT_EQ(old.artist.encoding, MovieTagText::Encoding::Ansi);
}

// A compressed movie header ("cmov": "dcom" zlib, "cmvd" with the inflated
// size and the stream) is inflated and its "moov" read; another compression,
// a wrong size or a broken stream give nothing.
TEST_F(MovieTagsTest, CompressedHeadersAreInflated)
{
    // The stream holds a complete "moov" atom with its header, and the file wraps the "cmov" in
    // another "moov". The walk thus meets the type twice, once outside and once in the inflated
    // data.
    const Bytes inner = Atom("moov", Atom("udta", Cat({TextItem(C("nam"), "Packed"), TextItem(C("day"), "1998")})));
    Bytes packed(compressBound(uLong(inner.size())));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedSize, inner.data(), uLong(inner.size()), 9), Z_OK);
    // Cuts the buffer from the upper bound to the bytes compress2 wrote, so that "cmvd" ends with
    // the stream.
    packed.resize(packedSize);
    auto cmov = [&](std::string_view compression, uint32_t size, const Bytes& stream) {
        const Bytes sizeField{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        return Atom("cmov", Cat({Atom("dcom", Text(compression)), Atom("cmvd", Cat({sizeField, stream}))}));
    };
    Bytes broken = packed;
    // One changed byte in the middle keeps the length and the declared size right, so the damage
    // shows only when the stream is inflated.
    broken[broken.size() / 2] ^= 0xFF;
    struct Case {
        const char* name;
        Bytes moov;
        std::string title;
    };
    const uint32_t size = uint32_t(inner.size());
    // "wrongSize" promises one byte more than the stream gives, and "tooLarge" promises almost 2
    // GiB for a tiny stream. No title may be taken from either.
    const Case cases[] = {
        {"zlib", cmov("zlib", size, packed), "Packed"},     {"otherCompression", cmov("lzw ", size, packed), ""},
        {"wrongSize", cmov("zlib", size + 1, packed), ""},  {"brokenStream", cmov("zlib", size, broken), ""},
        {"tooLarge", cmov("zlib", 0x7FFFFFFF, packed), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieTags tags;
        // True even for the rows that give no title: the result says that a "moov" was found and
        // read, not that it held tags.
        ASSERT_TRUE(vek::ReadMovieTags(Write(std::string(c.name) + ".mov", Atom("moov", c.moov)), tags));
        EXPECT_EQ(tags.title.bytes, c.title);
    }
    MovieTags tags;
    // The same header without a file. The "cmov" is passed directly, because the payload of the
    // outer "moov" is what this function expects.
    vek::ParseMovieTags(cmov("zlib", size, packed), tags);
    EXPECT_EQ(tags.year, 1998);
}

// The file walk finds "moov" behind atoms of 64-bit size; broken sizes end
// a walk without reading past its parent.
TEST_F(MovieTagsTest, WalkIsBounded)
{
    const Bytes moov = Atom("moov", Atom("udta", TextItem(C("nam"), "Found")));
    MovieTags wide;
    // The walk must use the 64-bit sizes to skip 56 and 25 bytes. Taking the 1 in the 32-bit field
    // as the size would keep it from reaching "moov".
    ASSERT_TRUE(vek::ReadMovieTags(
        Write("wide.mov", Cat({Atom("free", Bytes(40, 0), true), Atom("mdat", Bytes(9, 1), true), moov})), wide));
    EXPECT_EQ(wide.title.bytes, "Found");

    struct Case {
        const char* name;
        Bytes file;
        bool read;
        std::string title;
    };
    Bytes tiny = Atom("free", {});
    // Sizes are big-endian, so index 3 is the lowest byte, here changed from 8 to 3.
    tiny[3] = 3;  // a size below the header
    Bytes past = Atom("udta", TextItem(C("nam"), "Never"));
    // The atom is 25 bytes long and now claims 65, past the end of the "moov" it is put into.
    past[3] = uint8_t(past[3] + 40);  // runs past its parent
    Bytes longText = TextItem(C("nam"), "Cut");
    // Index 9 is the low byte of the text length, right behind the 8-byte header. The item now
    // claims 200 bytes and holds 3, and the reader is expected to give the 3 that exist.
    longText[9] = 200;  // a text length past the item
    // A broken atom before "moov" makes the file unreadable, as the walk ends there. One inside
    // "moov" leaves the read successful and only its own tags are missing. A size of 0 means that
    // the atom reaches to the end of the file; that header is written by hand, since Atom would
    // fill in the real size.
    const Case cases[] = {
        {"tinyAtom", Cat({tiny, moov}), false, ""},
        {"childPastParent", Atom("moov", Cat({Atom("udta", TextItem(C("ART"), "A")), past})), true, ""},
        {"textPastItem", Atom("moov", Atom("udta", longText)), true, "Cut"},
        {"noMoov", Atom("mdat", Bytes(16, 0)), false, ""},
        {"zeroSizeRunsToEnd", Cat({Bytes{0, 0, 0, 0, 'm', 'o', 'o', 'v'}, Atom("udta", TextItem(C("nam"), "End"))}),
         true, "End"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieTags tags;
        EXPECT_EQ(vek::ReadMovieTags(Write(std::string(c.name) + ".mov", c.file), tags), c.read);
        EXPECT_EQ(tags.title.bytes, c.title);
    }
    MovieTags none;
    // A file that cannot be opened gives false, the same result as one without a "moov".
    EXPECT_FALSE(vek::ReadMovieTags(scratch.Path("missing.mov"), none));
}

}  // namespace
