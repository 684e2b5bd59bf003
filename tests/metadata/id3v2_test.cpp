// ID3v2 from memory: the header, frames of 2.3 and 2.4 in every encoding,
// comment and URL frames by their layout, extended headers, frame flags;
// hostile images that claim more than they hold; the written 2.3 layout
// byte by byte; write/read round trips; what of a 2.4 tag a 2.3 tag keeps.
#include "id3_support.h"

#include "metadata/id3v2.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace id3test;
using namespace vek;
using id3v2::Slot;

// All the bytes of a literal, zero bytes inside it included.
template <size_t N>
Bytes Raw(const char (&text)[N])
{
    return Bytes(text, text + N - 1);
}
template <size_t N>
std::string Str(const char (&text)[N])
{
    return std::string(text, N - 1);
}
// An encoding byte, then the bytes.
template <size_t N>
Bytes Latin1(uint8_t encoding, const char (&text)[N])
{
    return Cat({{encoding}, Raw(text)});
}
Bytes Latin1(uint8_t encoding, const std::string& text) { return Cat({{encoding}, Ascii(text)}); }

Bytes Utf16Units(std::u16string_view text, bool big)
{
    Bytes out;
    for (char16_t unit : text) {
        const uint8_t high = uint8_t(unit >> 8), low = uint8_t(unit);
        out.push_back(big ? high : low);
        out.push_back(big ? low : high);
    }
    return out;
}
// Encoding 1 with a byte-order mark in either order.
Bytes Utf16Text(std::u16string_view text, bool big)
{
    return Cat({{1}, big ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE}, Utf16Units(text, big)});
}

using Expected = std::map<Slot, std::u16string>;

// The slots a parse gave, empty ones left out.
Expected Filled(const id3v2::Texts& texts)
{
    Expected filled;
    for (size_t slot = 0; slot < id3v2::kSlotCount; ++slot)
        if (!texts.slots[slot].empty()) filled[Slot(slot)] = texts.slots[slot];
    return filled;
}

// "TIT2=Title; TPE1=..." for comparing slots with readable failures.
std::string Described(const Expected& slots)
{
    std::string text;
    for (const auto& [slot, value] : slots)
        text += std::string(id3v2::SlotFrameId(slot)) + "=" + Utf8(value) + "; ";
    return text;
}

TEST(Id3v2Header, ParsesOnlyWellFormedHeaders)
{
    const Bytes good = {'I', 'D', '3', 3, 0, 0x40, 0x00, 0x00, 0x02, 0x01};
    const std::optional<id3v2::Header> header = id3v2::ParseHeader(good);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->major, 3);
    EXPECT_EQ(header->flags, 0x40);
    EXPECT_EQ(header->size, 257u);
    EXPECT_EQ(header->TotalSize(), 267u);
    Bytes footer = good;
    footer[3] = 4;
    footer[5] = 0x10;
    EXPECT_EQ(id3v2::ParseHeader(footer)->TotalSize(), 277u);  // 2.4 footer
    const Bytes bad[] = {
        {'I', 'D', '3', 3, 0, 0, 0, 0, 2},        // short
        {'I', 'D', '4', 3, 0, 0, 0, 0, 2, 1},     // not ID3
        {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 2, 1},  // version FF
        {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 2, 1},  // revision FF
        {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 1},  // size not syncsafe
    };
    for (const Bytes& bytes : bad)
        EXPECT_FALSE(id3v2::ParseHeader(bytes));
}

struct ReadCase {
    const char* name;
    Bytes tag;
    Expected expected;
    std::u16string recordingTime = {};
};

void CheckReads(const ReadCase& c)
{
    SCOPED_TRACE(c.name);
    const std::optional<id3v2::Texts> texts = id3v2::ParseTag(c.tag);
    ASSERT_TRUE(texts);
    EXPECT_EQ(Described(Filled(*texts)), Described(c.expected));
    EXPECT_EQ(texts->recordingTime, c.recordingTime);
}

TEST(Id3v2Read, TextFramesInEveryEncoding)
{
    const std::u16string cyrillic = u"\u0422\u0435\u0441\u0442";
    const std::u16string emoji = u"\U0001F600 \u6771\u4eac";
    const ReadCase cases[] = {
        {"the twelve frames of 2.3 in the code page",
         Tag(3,
             Cat({Frame23("TIT2", Latin1(0, "Title")), Frame23("TPE1", Latin1(0, "Caf\xe9")),
                  Frame23("TALB", Latin1(0, "Album")), Frame23("TRCK", Latin1(0, "5/12")),
                  Frame23("TYER", Latin1(0, "1999")), Frame23("TCON", Latin1(0, "(13)")),
                  Frame23("COMM", Latin1(0, "eng\0Note")), Frame23("TCOM", Latin1(0, "Composer")),
                  Frame23("WXXX", Latin1(0, "\0http://x/")), Frame23("TENC", Latin1(0, "Enc")),
                  Frame23("TCOP", Latin1(0, "(c)")), Frame23("TOPE", Latin1(0, "Original"))}),
             0, 100),
         {{id3v2::kTitle, u"Title"},
          {id3v2::kArtist, u"Caf\u00e9"},
          {id3v2::kAlbum, u"Album"},
          {id3v2::kTrack, u"5/12"},
          {id3v2::kYear, u"1999"},
          {id3v2::kGenre, u"(13)"},
          {id3v2::kComments, u"Note"},
          {id3v2::kComposer, u"Composer"},
          {id3v2::kUrl, u"http://x/"},
          {id3v2::kEncodedBy, u"Enc"},
          {id3v2::kCopyright, u"(c)"},
          {id3v2::kOriginalArtist, u"Original"}}},
        {"UTF-16 with its byte-order mark in both orders, cut at a zero unit",
         Tag(3, Cat({Frame23("TIT2", Utf16Text(cyrillic, false)), Frame23("TPE1", Utf16Text(emoji, true)),
                     Frame23("TALB", Cat({Utf16Text(u"Disc", false), {0, 0}, Utf16Units(u"more", false)}))})),
         {{id3v2::kTitle, cyrillic}, {id3v2::kArtist, emoji}, {id3v2::kAlbum, u"Disc"}}},
        {"UTF-16 without a mark is little-endian; an odd last byte is dropped",
         Tag(3, Cat({Frame23("TIT2", Cat({{1}, Utf16Units(u"No mark", false)})),
                     Frame23("TPE1", Cat({{1}, Utf16Units(u"Odd", false), {'x'}}))})),
         {{id3v2::kTitle, u"No mark"}, {id3v2::kArtist, u"Odd"}}},
        {"UTF-16BE and UTF-8, the encodings of 2.4; UTF-8 that is not falls back to the code page",
         Tag(4, Cat({Frame24("TIT2", Cat({{2}, Utf16Units(cyrillic, true)})),
                     Frame24("TPE1", Latin1(3, "\xe6\x9d\xb1\xe4\xba\xac")), Frame24("TALB", Latin1(3, "Caf\xe9"))})),
         {{id3v2::kTitle, cyrillic}, {id3v2::kArtist, u"\u6771\u4eac"}, {id3v2::kAlbum, u"Caf\u00e9"}}},
        {"an unknown encoding byte is the code page",
         Tag(3, Frame23("TIT2", Latin1(9, "Caf\xe9"))),
         {{id3v2::kTitle, u"Caf\u00e9"}}},
        {"the last of a repeated frame counts; unknown frames are skipped by their size",
         Tag(3, Cat({Frame23("TIT2", Latin1(0, "First")), Frame23("XXXX", Raw("TIT2\0\0\0\x05\0\0junk")),
                     Frame23("TIT2", Latin1(0, "Second"))})),
         {{id3v2::kTitle, u"Second"}}},
        {"a 2.4 date, the year when TYER is absent",
         Tag(4, Frame24("TDRC", Latin1(3, "2006-05-01"))),
         {},
         u"2006-05-01"},
    };
    for (const ReadCase& c : cases)
        CheckReads(c);
}

TEST(Id3v2Read, CommentAndUrlFramesByTheirLayout)
{
    const ReadCase cases[] = {
        {"a comment's language and description come before its text",
         Tag(3, Frame23("COMM", Latin1(0, "deuShort\0Long text"))),
         {{id3v2::kComments, u"Long text"}}},
        {"a UTF-16 description ends at a zero unit, each string with its own mark",
         Tag(3, Frame23("COMM", Cat({{1},
                                     Ascii("eng"),
                                     Utf16Units(u"\uFEFFdesc", false),
                                     {0, 0},
                                     Utf16Units(u"\uFEFF\u0422\u0435\u043a\u0441\u0442", false)}))),
         {{id3v2::kComments, u"\u0422\u0435\u043a\u0441\u0442"}}},
        {"big-endian UTF-16 strings in a comment",
         Tag(3, Frame23("COMM", Cat({{1}, Ascii("eng"), {0xFE, 0xFF, 0, 0}, Utf16Units(u"\uFEFFBig", true)}))),
         {{id3v2::kComments, u"Big"}}},
        {"the comment without a description wins, wherever it is",
         Tag(3, Cat({Frame23("COMM", Latin1(0, "eng\0Mine")), Frame23("COMM", Latin1(0, "engiTunNORM\0 0000"))})),
         {{id3v2::kComments, u"Mine"}}},
        {"a comment with a description when there is no other",
         Tag(3, Frame23("COMM", Latin1(0, "engiTunNORM\0 0000"))),
         {{id3v2::kComments, u" 0000"}}},
        {"a URL after its description is always in the code page",
         Tag(3, Frame23("WXXX", Cat({Utf16Text(u"Home", false), {0, 0}, Ascii("http://example.org/caf\xe9")}))),
         {{id3v2::kUrl, u"http://example.org/caf\u00e9"}}},
        {"2.4: a UTF-8 comment and URL description",
         Tag(4, Cat({Frame24("COMM", Latin1(3, "eng\xc3\xa9\0\xc3\xa9t\xc3\xa9")),
                     Frame24("WXXX", Latin1(3, "\0http://a/"))})),
         {{id3v2::kComments, u"\u00e9t\u00e9"}, {id3v2::kUrl, u"http://a/"}}},
    };
    for (const ReadCase& c : cases)
        CheckReads(c);
}

TEST(Id3v2Read, ExtendedHeadersAndFrameFlags)
{
    const Bytes title = Frame23("TIT2", Latin1(0, "Title"));
    const ReadCase cases[] = {
        {"2.3 extended header of 6 bytes, skipped by its size field",
         Tag(3, Cat({{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, title}), 0x40),
         {{id3v2::kTitle, u"Title"}}},
        {"2.3 extended header of 10 bytes (with a CRC)",
         Tag(3, Cat({{0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4}, title}), 0x40),
         {{id3v2::kTitle, u"Title"}}},
        {"2.3 extended header larger than the tag: no frames", Tag(3, Cat({{0, 0, 0x10, 0, 0, 0}, title}), 0x40), {}},
        {"2.4 extended header, syncsafe, counting itself",
         Tag(4, Cat({{0, 0, 0, 6, 1, 0}, Frame24("TIT2", Latin1(0, "Title"))}), 0x40),
         {{id3v2::kTitle, u"Title"}}},
        {"2.4 frame sizes are syncsafe: 200 bytes is 00 00 01 48",
         Tag(4, Cat({Frame24("TIT2", Latin1(0, std::string(199, 't'))), Frame24("TPE1", Latin1(0, "A"))})),
         {{id3v2::kTitle, std::u16string(199, u't')}, {id3v2::kArtist, u"A"}}},
        {"2.4 frame unsynchronisation undone, and a data length skipped",
         Tag(4, Cat({Frame24("TIT2",
                             Latin1(0, "A\xff\x00"
                                       "B"),
                             0x0002),
                     Frame24("TPE1", Cat({{0, 0, 0, 2}, Latin1(0, "C")}), 0x0001)})),
         {{id3v2::kTitle, u"A\u00ffB"}, {id3v2::kArtist, u"C"}}},
        {"2.4 tag unsynchronisation applies to every frame",
         Tag(4,
             Frame24("TIT2", Latin1(0, "A\xff\x00"
                                       "B")),
             0x80),
         {{id3v2::kTitle, u"A\u00ffB"}}},
        {"2.3 unsynchronisation is not undone: the zero byte ends the text",
         Tag(3,
             Frame23("TIT2", Latin1(0, "A\xff\x00"
                                       "B")),
             0x80),
         {{id3v2::kTitle, u"A\u00ff"}}},
        {"compressed and encrypted frames have no text; a group byte is skipped",
         Tag(3, Cat({Frame23("TIT2", Latin1(0, "zlib"), 0x0080), Frame23("TPE1", Latin1(0, "crypt"), 0x0040),
                     Frame23("TALB", Cat({{7}, Latin1(0, "Grouped")}), 0x0020), Frame23("TCOM", Latin1(0, "x"))})),
         {{id3v2::kAlbum, u"Grouped"}, {id3v2::kComposer, u"x"}}},
        {"2.4 compressed frame skipped, grouped frame read",
         Tag(4, Cat({Frame24("TIT2", Latin1(0, "zlib"), 0x0008), Frame24("TALB", Cat({{7}, Latin1(0, "G")}), 0x0040)})),
         {{id3v2::kAlbum, u"G"}}},
    };
    for (const ReadCase& c : cases)
        CheckReads(c);
}

// Images that claim more than they hold, or hold nonsense: never read past
// the tag, keep what came before the fault.
TEST(Id3v2Read, HostileImages)
{
    const Bytes title = Frame23("TIT2", Latin1(0, "Kept"));
    Bytes bigFrame = Frame23("TPE1", Latin1(0, "Artist"));
    bigFrame[7] = 0xFF;  // the frame claims more than the tag holds
    Bytes hugeFrame = Frame23("TPE1", Latin1(0, "Artist"));
    for (int i = 4; i < 8; ++i)
        hugeFrame[i] = 0xFF;
    Bytes zero = Frame23("TPE1", {});
    const ReadCase cases[] = {
        {"a frame larger than its tag ends the walk",
         Tag(3, Cat({title, bigFrame}), 0, 20),
         {{id3v2::kTitle, u"Kept"}}},
        {"a frame of size 0xFFFFFFFF", Tag(3, Cat({title, hugeFrame})), {{id3v2::kTitle, u"Kept"}}},
        {"a zero-size frame ends the walk",
         Tag(3, Cat({title, zero, Frame23("TALB", Latin1(0, "Lost"))})),
         {{id3v2::kTitle, u"Kept"}}},
        {"padding ends the walk",
         Tag(3, Cat({title, Bytes(20, 0), Frame23("TALB", Latin1(0, "Lost"))})),
         {{id3v2::kTitle, u"Kept"}}},
        {"a frame header cut by the end of the tag", Tag(3, Cat({title, Raw("TALB\0\0")})), {{id3v2::kTitle, u"Kept"}}},
        {"a comment shorter than its prefix has no text, the next frame is read",
         Tag(3, Cat({Frame23("COMM", {0, 'e'}), Frame23("WXXX", {0}), title})),
         {{id3v2::kTitle, u"Kept"}}},
        {"a comment without a terminated description has no text",
         Tag(3, Frame23("COMM", Latin1(0, "engno terminator"))),
         {}},
        {"a UTF-16 frame of one byte", Tag(3, Cat({Frame23("TPE1", {1, 0xFF}), title})), {{id3v2::kTitle, u"Kept"}}},
        {"an encoding byte and nothing else", Tag(3, Cat({Frame23("TPE1", {3}), title})), {{id3v2::kTitle, u"Kept"}}},
        {"a frame id of nonsense is skipped by its size",
         Tag(3, Cat({Frame23(std::string_view("\x01\xff\0t", 4), {1, 2, 3}), title})),
         {{id3v2::kTitle, u"Kept"}}},
        {"a 2.4 data length flag on a frame too short for it", Tag(4, Frame24("TIT2", {0, 0}, 0x0001)), {}},
        {"an empty tag", Tag(3, {}), {}},
    };
    for (const ReadCase& c : cases)
        CheckReads(c);

    // Not read at all: sizes past the bytes, other versions.
    Bytes pastEnd = Tag(3, title);
    pastEnd.pop_back();
    EXPECT_FALSE(id3v2::ParseTag(pastEnd));
    EXPECT_FALSE(id3v2::ParseTag(Tag(2, Raw("TT2\0\0\x05\0Title"))));
    EXPECT_FALSE(id3v2::ParseTag(Tag(5, title)));
    EXPECT_FALSE(id3v2::ParseTag(Bytes(9, 0)));
}

TEST(Id3v2Read, StoresTheFieldsWithTheirNumbers)
{
    id3v2::Texts texts;
    texts.slots[id3v2::kTitle] = u"T";
    texts.slots[id3v2::kTrack] = u" 5/12";
    texts.slots[id3v2::kYear] = u"";
    texts.slots[id3v2::kGenre] = u"(13)";
    texts.slots[id3v2::kOriginalArtist] = u"O";
    texts.recordingTime = u"2006-05-01";
    TagRecord tags = EmptyRecord();
    Fill(tags, {.copyright = u"replaced", .composer = u"replaced"});
    ASSERT_TRUE(id3v2::StoreTexts(texts, tags));
    EXPECT_EQ(FieldsOf(tags),
              (Fields{.title = u"T", .genre = u"(13)", .originalArtist = u"O", .year = 2006, .track = 5}));
    texts.slots[id3v2::kYear] = u"1999";
    ASSERT_TRUE(id3v2::StoreTexts(texts, tags));
    EXPECT_EQ(tags.Year, 1999);  // TYER before TDRC
}

// The frame sizes of a written tag, in order.
std::vector<uint32_t> FrameSizes(const Bytes& tag)
{
    std::vector<uint32_t> sizes;
    for (size_t at = 10; at + 10 <= tag.size() && tag[at] != 0;) {
        const uint32_t size =
            uint32_t(tag[at + 4]) << 24 | uint32_t(tag[at + 5]) << 16 | uint32_t(tag[at + 6]) << 8 | tag[at + 7];
        sizes.push_back(size);
        at += 10 + size;
    }
    return sizes;
}

TEST(Id3v2Write, AnEmptyRecordGivesTwelveFramesAndTheFixedPadding)
{
    const std::optional<Bytes> tag = id3v2::BuildTag(id3v2::WrittenTexts(EmptyRecord()));
    ASSERT_TRUE(tag);
    ASSERT_EQ(tag->size(), 1115u);
    EXPECT_EQ(Bytes(tag->begin(), tag->begin() + 10), (Bytes{'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x08, 0x51}));
    EXPECT_EQ(FrameSizes(*tag), (std::vector<uint32_t>{1, 1, 1, 2, 2, 1, 5, 1, 2, 1, 1, 1}));
    EXPECT_EQ(Bytes(tag->begin() + 10, tag->begin() + 21), Cat({Ascii("TIT2"), {0, 0, 0, 1, 0, 0, 0}}));
    EXPECT_EQ(Bytes(tag->end() - 966, tag->end()), Bytes(966, 0));
    // TRCK and TYER hold "0"; COMM its five-byte prefix.
    const std::string text(tag->begin(), tag->end());
    EXPECT_NE(text.find(Str("TRCK\0\0\0\x02\0\0\0"
                            "0")),
              std::string::npos);
    EXPECT_NE(text.find(Str("TYER\0\0\0\x02\0\0\0"
                            "0")),
              std::string::npos);
    EXPECT_NE(text.find(Str("COMM\0\0\0\x05\0\0\0eng\0")), std::string::npos);
    EXPECT_NE(text.find(Str("WXXX\0\0\0\x02\0\0\0\0")), std::string::npos);
}

TEST(Id3v2Write, TextOutsideTheCodePageGoesAsUtf16)
{
    TagRecord tags = EmptyRecord();
    Fill(tags, {.title = u"Caf\u00e9",
                .artist = u"\u0422\u0435\u0441\u0442",
                .comments = u"\u6771\u4eac",
                .url = u"http://example.org/\u0422/\U0001F600?caf\u00e9",
                .year = -5,
                .track = -1});
    const id3v2::SlotTexts slots = id3v2::WrittenTexts(tags);
    EXPECT_EQ(slots[id3v2::kYear], u"0");
    EXPECT_EQ(slots[id3v2::kTrack], u"0");
    const std::optional<Bytes> tag = id3v2::BuildTag(slots);
    ASSERT_TRUE(tag);
    const std::string text(tag->begin(), tag->end());
    EXPECT_NE(text.find(Str("TIT2\0\0\0\x05\0\0\0Caf\xe9")), std::string::npos);
    EXPECT_NE(text.find(Str("TPE1\0\0\0\x0b\0\0\x01\xff\xfe\x22\x04\x35\x04\x41\x04\x42\x04")), std::string::npos);
    EXPECT_NE(text.find(Str("COMM\0\0\0\x0e\0\0\x01"
                            "eng\xff\xfe\0\0\xff\xfe\x71\x67\xac\x4e")),
              std::string::npos);
    EXPECT_NE(text.find(Str("\0\0http://example.org/%D0%A2/%F0%9F%98%80?caf\xe9")), std::string::npos);
    EXPECT_EQ(id3v2::UrlBytes(u"http://plain/"), "http://plain/");

    const std::optional<id3v2::Texts> read = id3v2::ParseTag(*tag);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->slots[id3v2::kTitle], u"Caf\u00e9");
    EXPECT_EQ(read->slots[id3v2::kArtist], u"\u0422\u0435\u0441\u0442");
    EXPECT_EQ(read->slots[id3v2::kComments], u"\u6771\u4eac");
    EXPECT_EQ(read->slots[id3v2::kUrl], u"http://example.org/%D0%A2/%F0%9F%98%80?caf\u00e9");
}

TEST(Id3v2Write, RoundTripsAndLargeSizesStaySyncsafe)
{
    const Fields fields = {.copyright = u"\u00a9 Someone",
                           .title = u"\U0001F3B5 \u6771\u4eac",
                           .artist = u"\u0422\u0435\u0441\u0442",
                           .album = u"Caf\u00e9 Noir",
                           .comments = std::u16string(20000, u'\u00e9'),
                           .composer = u"Composer",
                           .url = u"http://example.org/",
                           .encodedBy = u"Encoder",
                           .genre = u"(13)",
                           .originalArtist = u"\u00c5ngstr\u00f6m",
                           .year = 2024,
                           .track = 12};
    TagRecord tags = EmptyRecord();
    Fill(tags, fields);
    const std::optional<Bytes> tag = id3v2::BuildTag(id3v2::WrittenTexts(tags));
    ASSERT_TRUE(tag);
    ASSERT_GT(tag->size(), 16384u);
    for (int i = 6; i < 10; ++i)
        EXPECT_LT((*tag)[i], 0x80) << "size byte " << i;
    EXPECT_EQ(TagLength(*tag), tag->size());
    TagRecord read = EmptyRecord();
    const std::optional<id3v2::Texts> texts = id3v2::ParseTag(*tag);
    ASSERT_TRUE(texts && id3v2::StoreTexts(*texts, read));
    EXPECT_EQ(FieldsOf(read), fields);
}

TEST(Id3v2Write, CarriesWhatA23TagCanHoldOfA24Tag)
{
    const Bytes apicData = {0x89, 'P', 'N', 'G', 0, 0xFF};
    const Bytes tag24 =
        Tag(4, Cat({
                   Frame24("TIT2", Latin1(3, "replaced by the slot")), Frame24("TDRC", Latin1(3, "2001")),  // 2.4 only
                   Frame24("TPE2", Latin1(3, "\xc3\x85"
                                             "A\0B")),  // UTF-8, two values
                   Frame24("TXXX", Cat({{2}, Utf16Units(u"key", true), {0, 0}, Utf16Units(u"v", true)})),
                   Frame24("APIC", Cat({Latin1(3, "image/png\0\x03\xc3\xa9\0"), apicData})),
                   Frame24("PRIV", Raw("owner\0\x01\x02"), 0x1000),  // read only: kept, flag moved
                   Frame24("USLT", Latin1(0, "engd\0words")),        // already 2.3's: unchanged
                   Frame24("TSSE", Latin1(1, "\xff\xfeL\0")),
                   Frame24("TBPM", Latin1(0, "120"), 0x4000),  // dropped when the tag changes
                   Frame24("TKEY", Latin1(0, "zz"), 0x0008),   // compressed
                   Frame24("SYLT", Latin1(3, "engxx")),        // UTF-8 with no conversion here
                   Frame24("TLAN", Latin1(7, "bad")),          // no such encoding
               }));
    const Bytes carried = id3v2::CarriedFrames(tag24);
    const Bytes expected = Cat({
        Frame23("TPE2",
                Cat({{1, 0xFF, 0xFE}, Utf16Units(u"\u00c5A", false), {0, 0, 0xFF, 0xFE}, Utf16Units(u"B", false)})),
        Frame23("TXXX", Cat({{1, 0xFF, 0xFE}, Utf16Units(u"key", false), {0, 0, 0xFF, 0xFE}, Utf16Units(u"v", false)})),
        Frame23("APIC", Cat({Raw("\x01image/png\0\x03\xff\xfe\xe9\0\0\0"), apicData})),
        Frame23("PRIV", Raw("owner\0\x01\x02"), 0x2000),
        Frame23("USLT", Latin1(0, "engd\0words")),
        Frame23("TSSE", Latin1(1, "\xff\xfeL\0")),
    });
    EXPECT_EQ(carried, expected);
    // Of a 2.3 tag its frames beyond the twelve, unchanged, but those marked
    // to be dropped on alteration, compressed ones, and every frame of a tag
    // unsynchronised as a whole.
    const Bytes tpe2 = Frame23("TPE2", Latin1(0, "x"));
    EXPECT_EQ(
        id3v2::CarriedFrames(Tag(3, Cat({Frame23("TIT2", Latin1(0, "t")), tpe2, Frame23("TCOP", Latin1(0, "d"), 0x8000),
                                         Frame23("TKEY", Latin1(0, "zz"), 0x0080)}))),
        tpe2);
    EXPECT_TRUE(id3v2::CarriedFrames(Tag(3, tpe2, 0x80)).empty());

    // The carried frames follow the twelve and read back.
    const std::optional<Bytes> tag = id3v2::BuildTag(id3v2::WrittenTexts(EmptyRecord()), carried);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->size(), 1115u + carried.size());
    EXPECT_EQ(Bytes(tag->end() - 966 - std::ptrdiff_t(carried.size()), tag->end() - 966), carried);
}

}  // namespace
