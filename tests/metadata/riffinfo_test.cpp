// The RIFF tag chunk parsers and builders from memory: the byte layout the
// builders give, payloads built by hand read by the parsers, round trips,
// and hostile payloads that must be cut cleanly.
#include "metadata/riffinfo.h"

#include "riffinfo_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace riffsupport;
using vek::AdtlItem;
using vek::Marker;
using vek::MarkerList;
using vek::TagRecord;

TagRecord EmptyRecord()
{
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
    TagRecord tags;
    EXPECT_EQ(tags.Reset(), S_OK);
    return tags;
}

Marker MakeMarker(uint32_t position, std::u16string label, std::u16string note = u"")
{
    Marker marker;
    marker.position = position;
    marker.label = std::move(label);
    marker.note = std::move(note);
    return marker;
}

// Pins the INFO list byte by byte: the track comes before the year, and a value of zero or below
// leaves its item out.
TEST(RiffInfoBuild, NumbersAreDecimalItemsOnlyWhenPositive)
{
    TagRecord tags = EmptyRecord();
    // With nothing to write the list is still produced, as a bare head of size 4 that covers only
    // "INFO".
    EXPECT_EQ(vek::BuildInfoList(tags), Image().ChunkHeader("LIST", 4).FourCc("INFO").bytes);

    tags.Track = 3;
    tags.Year = 2006;
    const Bytes expected = List("INFO", {Chunk("ITRK", Terminated("3")), Chunk("ICRD", Terminated("2006"))});
    EXPECT_EQ(vek::BuildInfoList(tags), expected);
    // ITRK: size 2, no pad; ICRD: size 5 and a pad byte.
    EXPECT_EQ(ReadLe32(expected, 16), 2u);
    // The list head takes 12 bytes, so ITRK starts at 12 with its size at 16. Its 8 + 2 bytes put
    // ICRD at 22 and that size at 26.
    EXPECT_EQ(ReadLe32(expected, 26), 5u);
    // 12 for the list head, 8 + 2 for ITRK, and 8 + 5 + 1 for ICRD with its pad byte.
    EXPECT_EQ(expected.size(), 12u + 10u + 14u);

    // Both numbers were written above, so shrinking back to 12 bytes shows that the items vanish
    // rather than hold "-4" or "0".
    tags.Track = -4;
    tags.Year = 0;
    EXPECT_EQ(vek::BuildInfoList(tags).size(), 12u);
}

// OriginalArtist is set first but expected last, so the order comes from the builder and not from
// the assignments. Album is what goes into INAM; the title has no item in this list.
TEST(RiffInfoBuild, TextItemsInTheirOrderAndEmptyOnesLeftOut)
{
    TagRecord tags = EmptyRecord();
    SetText(tags.OriginalArtist, u"Orig");
    SetText(tags.Artist, u"Art");
    SetText(tags.Album, u"Alb");
    SetText(tags.Title, u"Not in INFO");
    tags.Comments.Reset();  // null is written like empty
    SetText(tags.URL, u"http://x");
    SetText(tags.Genre, u"");
    EXPECT_EQ(vek::BuildInfoList(tags),
              List("INFO", {Chunk("IART", Terminated("Art")), Chunk("INAM", Terminated("Alb")),
                            Chunk("IURL", Terminated("http://x")), Chunk("IOAR", Terminated("Orig"))}));
}

// The payload is a 32-bit little-endian 1 followed by the zero-terminated title. "Song" makes 4 +
// 5 = 9 bytes, so a pad byte follows. An empty title gives no chunk at all.
TEST(RiffInfoBuild, DispHoldsTheTitleAfterTypeOne)
{
    TagRecord tags = EmptyRecord();
    EXPECT_TRUE(vek::BuildDispChunk(tags).empty());
    SetText(tags.Title, u"Song");
    EXPECT_EQ(vek::BuildDispChunk(tags), Chunk("DISP", Concat({Bytes{1, 0, 0, 0}, Terminated("Song")})));
}

// Cue ids follow the position order and not the order of insertion: the marker at 50 goes in
// second but gets id 1. The same ids must appear in both the cue chunk and the adtl items, as they
// are the only link between the two.
TEST(RiffInfoBuild, TwoLabelledMarkersWithoutNotes)
{
    MarkerList markers;
    markers.Insert(MakeMarker(100, u"first"));
    markers.Insert(MakeMarker(50, u"second"));
    // Insert leaves the new marker current, so these fields belong to the one at 50.
    markers.Current()->length = 7;
    markers.Current()->language = 9;
    markers.Current()->codePage = 1252;

    Image cue;
    cue.Le32(2);
    for (uint32_t id : {1u, 2u}) {
        const uint32_t position = id == 1 ? 50 : 100;
        cue.Le32(id).Le32(position).FourCc("data").Le32(0).Le32(0).Le32(position);
    }
    EXPECT_EQ(vek::BuildCueChunk(markers), Chunk("cue ", cue.bytes));

    LabelledText first{1, 7, 0, 9, 0, 1252, std::string(), 24};
    LabelledText second{2, 0, 0, 0, 0, 0, std::string(), 24};
    // Items are grouped by kind across the markers: first each ltxt, then each note, then each
    // labl. Empty notes are written too, as a cue id and a lone zero byte.
    const Bytes expected =
        List("adtl", {Chunk("ltxt", LtxtPayload(first)), Chunk("ltxt", LtxtPayload(second)),
                      Chunk("note", CueTextPayload(1, "")), Chunk("note", CueTextPayload(2, "")),
                      Chunk("labl", CueTextPayload(1, "second")), Chunk("labl", CueTextPayload(2, "first"))});
    EXPECT_EQ(vek::BuildAdtlList(markers), expected);
    // The purpose is "rgn " and the text starts after 24 header bytes.
    EXPECT_EQ(std::string(expected.begin() + 28, expected.begin() + 32), "rgn ");
    // The first ltxt starts at 12, so its size is at 16, its payload at 20 and the purpose at 20 +
    // 8 = 28. The size is 24 header bytes plus the zero byte of the empty text.
    EXPECT_EQ(ReadLe32(expected, 16), 25u);

    // Without markers there is no chunk at all, unlike the INFO list, which keeps its bare head.
    MarkerList none;
    EXPECT_TRUE(vek::BuildCueChunk(none).empty());
    EXPECT_TRUE(vek::BuildAdtlList(none).empty());
}

TEST(RiffInfoBuild, TextOutsideTheCodePageIsReplaced)
{
    TagRecord tags = EmptyRecord();
    SetText(tags.Artist, u"Café Müller");
    SetText(tags.Comments, u"Тест 東京 \U0001F600");  // the emoji is two UTF-16 units
    // The explicit length of 6 + 1 + 5 = 12 carries the text past its embedded zero; built from
    // the bare literal, the view would end there and the test would show nothing.
    SetText(tags.Genre, std::u16string_view(u"before\0after", 12));
    const Bytes list = vek::BuildInfoList(tags);
    // Characters the code page has become single bytes, here 0xE9 and 0xFC. Others become one '?'
    // per UTF-16 unit, so the emoji gives two. The genre stops at its embedded zero.
    EXPECT_EQ(list, List("INFO", {Chunk("IART", Terminated("Caf\xE9 M\xFCller")),
                                  Chunk("ICMT", Terminated("???? ?? ??")), Chunk("IGNR", Terminated("before"))}));
}

// ParseInfoList takes the items alone, without the list head and "INFO". Unknown ids are passed
// over, and a repeated id overwrites the earlier value, so the second IART wins.
TEST(RiffInfoParse, ItemsOfTheTable)
{
    const Bytes items = Concat(
        {Chunk("IART", Terminated("Artist")), Chunk("ICMT", Terminated("Comment")), Chunk("ICOP", Terminated("Copy")),
         Chunk("INAM", Terminated("Album")), Chunk("IGNR", Terminated("Genre")), Chunk("ISFT", Terminated("Tool")),
         Chunk("ICMS", Terminated("Composer")), Chunk("IURL", Terminated("Url")), Chunk("IOAR", Terminated("Orig")),
         Chunk("ITRK", Terminated("12/14")), Chunk("ICRD", Terminated("2006-05-01")),
         Chunk("IPRD", Terminated("unknown id")), Chunk("IART", Terminated("Later artist"))});
    TagRecord tags = EmptyRecord();
    ASSERT_TRUE(vek::ParseInfoList(items, tags));
    EXPECT_EQ(Text(tags.Artist), u"Later artist");
    EXPECT_EQ(Text(tags.Comments), u"Comment");
    EXPECT_EQ(Text(tags.Copyright), u"Copy");
    EXPECT_EQ(Text(tags.Album), u"Album");
    EXPECT_EQ(Text(tags.Genre), u"Genre");
    EXPECT_EQ(Text(tags.EncodedBy), u"Tool");
    EXPECT_EQ(Text(tags.Composer), u"Composer");
    EXPECT_EQ(Text(tags.URL), u"Url");
    EXPECT_EQ(Text(tags.OriginalArtist), u"Orig");
    // No item of this list feeds the title; it travels in the DISP chunk.
    EXPECT_EQ(Text(tags.Title), u"");
    // Numbers are read from the front of the text up to the first character that is no digit, so
    // "12/14" gives 12 and the date gives its year.
    EXPECT_EQ(tags.Track, 12);
    EXPECT_EQ(tags.Year, 2006);
}

// Leading white space and one sign are accepted, and parsing ends at the first other character.
// Without digits the result is 0, and values outside 32 bits are held at the nearest limit instead
// of wrapping.
TEST(RiffInfoParse, LeadingNumbers)
{
    const std::pair<std::u16string, int32_t> cases[] = {
        {u"7", 7},
        {u"  +42 tracks", 42},
        {u"-3", -3},
        {u"x12", 0},
        {u"", 0},
        {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},
        {u"\t\n2006", 2006},
    };
    // The message narrows each UTF-16 unit to a char, which keeps the text intact as long as the
    // cases stay ASCII.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(vek::ParseLeadingNumber(text), value) << std::string(text.begin(), text.end());
}

// The type value is not checked, so type 8 gives its text as well, here without a zero byte at the
// end. Four bytes hold a type and an empty title; fewer cannot hold the type and give no value,
// which callers can tell from an empty title.
TEST(RiffInfoParse, DispTitleWhateverItsType)
{
    EXPECT_EQ(vek::ParseDispChunk(Concat({Bytes{1, 0, 0, 0}, Terminated("Title")})), u"Title");
    EXPECT_EQ(vek::ParseDispChunk(Image().Le32(8).Raw("Bitmap?").bytes), u"Bitmap?");
    EXPECT_EQ(vek::ParseDispChunk(Bytes{1, 0, 0, 0}), u"");
    EXPECT_FALSE(vek::ParseDispChunk(Bytes{1, 0, 0}).has_value());
}

TEST(RiffInfoParse, AdtlItemsSelectMarkersByIndex)
{
    MarkerList markers;
    // Import keeps the file order and leaves the last point current. Indices count from 1, hence
    // 3.
    vek::ImportCuePoints(std::vector<uint32_t>{30, 10, 20}, markers);
    ASSERT_EQ(markers.Count(), 3);
    EXPECT_EQ(markers.CurrentIndex(), 3);
    LabelledText ltxt{2, 44, 1, 2, 3, 850, std::string("region"), 24};
    const Bytes list = Concat({Chunk("labl", CueTextPayload(5, "five")), Chunk("labl", CueTextPayload(0, "zero")),
                               Chunk("note", CueTextPayload(2, "a note")), Chunk("ltxt", LtxtPayload(ltxt))});
    for (const AdtlItem& item : vek::ParseAdtlList(list))
        vek::ApplyAdtlItem(item, markers);
    // Sorting has to wait until the items are applied, because their ids count in file order.
    // Sorted first, id 2 would pick the marker at 20 instead of the one at 10.
    markers.Sort();

    std::vector<Marker> got(markers.begin(), markers.end());
    ASSERT_EQ(got.size(), 3u);
    // Imported in file order 30, 10, 20: id 5 is limited to marker 3 (20),
    // id 0 to marker 1 (30), id 2 is the one at 10.
    EXPECT_EQ(got[0].position, 10u);
    EXPECT_EQ(got[0].note, u"a note");
    EXPECT_EQ(got[0].length, 44);
    EXPECT_EQ(got[0].country, 1);
    EXPECT_EQ(got[0].language, 2);
    EXPECT_EQ(got[0].dialect, 3);
    EXPECT_EQ(got[0].codePage, 850);
    EXPECT_EQ(got[0].text, u"region");
    EXPECT_EQ(got[1].position, 20u);
    EXPECT_EQ(got[1].label, u"five");
    EXPECT_EQ(got[2].position, 30u);
    EXPECT_EQ(got[2].label, u"zero");

    // Items never create markers: with no cue points there is nothing to select, and the list
    // stays empty.
    MarkerList empty;
    for (const AdtlItem& item : vek::ParseAdtlList(list))
        vek::ApplyAdtlItem(item, empty);
    EXPECT_TRUE(empty.Empty());
}

TEST(RiffInfoParse, LabelledTextHeaderSizes)
{
    // Exactly the 24-byte header: an empty text. The usual 20-byte header
    // without text: the fields, an empty text. Under 20: skipped.
    LabelledText exact{1, 5, 0, 0, 0, 437, std::nullopt, 24};
    LabelledText usual{1, 6, 0, 0, 0, 850, std::nullopt, 20};
    // One byte short of the 20-byte header. Chunk writes 19 as the size and adds a pad byte, so
    // the payload is short but the chunk around it is well formed, and the walk reaches the labl
    // after it.
    Bytes shortPayload = LtxtPayload(usual);
    shortPayload.resize(19);
    const auto items = vek::ParseAdtlList(Concat({Chunk("ltxt", LtxtPayload(exact)), Chunk("ltxt", LtxtPayload(usual)),
                                                  Chunk("ltxt", shortPayload), Chunk("labl", Bytes{1, 0, 0})}));
    // Four chunks give two items: the short ltxt is dropped, and so is the labl, whose three bytes
    // cannot hold a cue id.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].length, 5);
    EXPECT_EQ(items[0].codePage, 437);
    EXPECT_EQ(items[0].text, u"");
    EXPECT_EQ(items[1].length, 6);
    EXPECT_EQ(items[1].codePage, 850);
    EXPECT_EQ(items[1].text, u"");
}

// Sends one record and three markers through the builders and back through the parsers. The texts
// here exist in the code page, as replaced characters would not compare equal afterwards.
TEST(RiffInfoRoundTrip, BuiltChunksParseToTheSameFields)
{
    TagRecord tags = EmptyRecord();
    SetText(tags.Title, u"Titre été");
    SetText(tags.Artist, u"Ärtist");
    SetText(tags.Album, u"Album");
    SetText(tags.Comments, u"odd");  // odd payloads get pad bytes
    SetText(tags.Copyright, u"© 2006");
    SetText(tags.Composer, u"Composer");
    SetText(tags.URL, u"http://example.org/");
    SetText(tags.EncodedBy, u"vek");
    SetText(tags.Genre, u"Jazz");
    SetText(tags.OriginalArtist, u"Orig");
    tags.Track = 12;
    tags.Year = 1999;
    MarkerList markers;
    markers.Insert(MakeMarker(4000, u"b label", u"b note"));
    markers.Insert(MakeMarker(10, u"a label"));
    markers.Current()->text = u"ß text";
    markers.Current()->length = 77;
    markers.Current()->country = 49;
    markers.Current()->language = 7;
    markers.Current()->dialect = 1;
    markers.Current()->codePage = 1252;
    // The largest 32-bit position has to survive unsigned and sort last, and a marker with neither
    // label nor note must still come back.
    markers.Insert(MakeMarker(0xFFFFFFFFu, u"", u""));

    const std::optional<Bytes> chunks = vek::BuildRiffTagChunks(tags, markers);
    ASSERT_TRUE(chunks.has_value());
    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    std::vector<AdtlItem> pending;
    // The payloads are views into chunks, which therefore has to outlive the loop.
    for (const vek::RiffSubChunk& chunk : vek::SplitSubChunks(*chunks)) {
        if (chunk.id == vek::kChunkDisp) {
            // The dereference relies on the builder always writing the four type bytes; a shorter
            // payload would give an empty optional.
            ASSERT_EQ(read.Title.Assign(*vek::ParseDispChunk(chunk.payload)), S_OK);
        }
        if (chunk.id == vek::kChunkCue) vek::ImportCuePoints(vek::ParseCueChunk(chunk.payload), readMarkers);
        if (chunk.id != vek::kChunkList) continue;
        // A LIST payload opens with its four-byte type, and the item parsers expect what follows
        // it.
        const auto items = chunk.payload.subspan(4);
        if (vek::Le32At(chunk.payload, 0) == vek::kListInfo) {
            ASSERT_TRUE(vek::ParseInfoList(items, read));
        } else {
            // Kept back until the loop is over, since the items can only be applied once the cue
            // points are imported. This way the test does not depend on which of the two chunks
            // comes first.
            pending = vek::ParseAdtlList(items);
        }
    }
    for (const AdtlItem& item : pending)
        vek::ApplyAdtlItem(item, readMarkers);
    readMarkers.Sort();

    ExpectSameTexts(read, tags);
    EXPECT_EQ(read.Track, 12);
    EXPECT_EQ(read.Year, 1999);
    ASSERT_EQ(readMarkers.Count(), 3);
    ExpectSameMarkers(readMarkers, markers);
}

// Hostile payloads: each is cut at the first thing that does not fit,
// and what came before it stays.
TEST(RiffInfoParse, HostilePayloads)
{
    struct Case {
        const char* name;
        Bytes items;
        std::u16string artist;
        std::u16string comments;
    };
    // The text and its zero byte make 8 bytes. Raising the low byte of the size field, at offset
    // 4, turns the claim into 255.
    Bytes oversized = Chunk("ICMT", Terminated("comment"));
    oversized[4] = 0xFF;  // claims far more than the list holds
    // Without pad bytes, "ab" and its zero make three bytes and the next id follows at once; the
    // parser must see that its letter is no padding. The cut head has 5 of its 8 bytes. An item
    // that claims too much is dropped whole, so its field stays empty, while a zero-size item is
    // an empty text and parsing goes on behind it.
    const Case cases[] = {
        {"item larger than its list", Concat({Chunk("IART", Terminated("a")), oversized}), u"a", u""},
        {"odd sizes without pad bytes",
         Concat({Chunk("IART", Terminated("ab"), false), Chunk("ICMT", Terminated("cd"), false)}), u"ab", u"cd"},
        {"odd sizes with pad bytes", Concat({Chunk("IART", Terminated("ab")), Chunk("ICMT", Terminated("cd"))}), u"ab",
         u"cd"},
        {"text without its zero byte",
         Concat({Chunk("IART", Image().Raw("abcd").bytes), Chunk("ICMT", Terminated("x"))}), u"abcd", u"x"},
        {"text with bytes after its zero byte", Chunk("IART", Image().Raw(std::string_view("ab\0zz", 5)).bytes), u"ab",
         u""},
        {"head cut short", Concat({Chunk("IART", Terminated("a")), Image().Raw("ICMT\x05").bytes}), u"a", u""},
        {"zero-size item", Concat({Chunk("IART", {}), Chunk("ICMT", Terminated("c"))}), u"", u"c"},
        {"nothing", {}, u"", u""},
    };
    for (const Case& c : cases) {
        TagRecord tags = EmptyRecord();
        // The result is true for the damaged lists as well, so it does not tell a cut list from a
        // complete one; only the fields show what was kept.
        EXPECT_TRUE(vek::ParseInfoList(c.items, tags)) << c.name;
        EXPECT_EQ(Text(tags.Artist), c.artist) << c.name;
        EXPECT_EQ(Text(tags.Comments), c.comments) << c.name;
    }
}

// The count field is only an upper limit, and the points returned are those whose 24 bytes are
// complete. Three points make 4 + 3 * 24 = 76 bytes.
TEST(RiffInfoParse, CueCountsLargerThanTheChunkAreCut)
{
    const Bytes three = CuePayload({5, 1000000, 0xFFFFFFF0u});
    EXPECT_EQ(vek::ParseCueChunk(three), (std::vector<uint32_t>{5, 1000000, 0xFFFFFFF0u}));
    Bytes claims = three;
    claims[0] = 0xFF;
    claims[3] = 0xFF;  // 0xFF0000FF points
    EXPECT_EQ(vek::ParseCueChunk(claims), (std::vector<uint32_t>{5, 1000000, 0xFFFFFFF0u}));
    Bytes partial = three;
    // 75 bytes leave the third point with 23, so it is dropped although its position field is
    // still there.
    partial.resize(partial.size() - 1);
    EXPECT_EQ(vek::ParseCueChunk(partial), (std::vector<uint32_t>{5, 1000000}));
    // Two bytes cannot hold the count, and the next payload holds a huge count with no point
    // behind it; both give an empty list.
    EXPECT_TRUE(vek::ParseCueChunk(Bytes{1, 0}).empty());
    EXPECT_TRUE(vek::ParseCueChunk(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).empty());
}

// Every prefix of a valid list parses without reading past it (the
// sanitizer build would stop on a stray read) and gives a prefix of the
// whole list's items.
TEST(RiffInfoParse, EveryPrefixOfAnAdtlListGivesAPrefixOfItsItems)
{
    LabelledText ltxt{1, 3, 0, 0, 0, 0, std::string("text"), 24};
    // The chunks take 8 + 29 + 1, 8 + 6 and 8 + 10 bytes, 70 in total, so the loop below tries 71
    // prefixes from empty to whole.
    const Bytes list = Concat({Chunk("ltxt", LtxtPayload(ltxt)), Chunk("note", CueTextPayload(1, "n")),
                               Chunk("labl", CueTextPayload(1, "label"))});
    const std::vector<AdtlItem> whole = vek::ParseAdtlList(list);
    ASSERT_EQ(whole.size(), 3u);
    for (size_t size = 0; size <= list.size(); ++size) {
        // A copy of just these bytes, so that a stray read leaves the allocation instead of
        // landing in the rest of the list unnoticed.
        const Bytes prefix(list.begin(), list.begin() + long(size));
        const std::vector<AdtlItem> items = vek::ParseAdtlList(prefix);
        // Guards the indexing of whole below, so it has to be an ASSERT.
        ASSERT_LE(items.size(), whole.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].id, whole[i].id) << size;
            EXPECT_EQ(items[i].cueId, whole[i].cueId) << size;
        }
        // Checks the splitter directly: each payload view must lie inside the prefix, and may end
        // exactly at its end.
        for (const vek::RiffSubChunk& chunk : vek::SplitSubChunks(prefix)) {
            EXPECT_GE(chunk.payload.data(), prefix.data());
            EXPECT_LE(chunk.payload.data() + chunk.payload.size(), prefix.data() + prefix.size());
        }
    }
}

}  // namespace
