// The Vorbis comment packet from memory: parse and build, hostile packets,
// and the mapping between comments and the TagRecord.
#include "metadata/vorbiscomment.h"

#include "support/byte_image.h"
#include "vorbis_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vek::vorbis;
using vorbistest::Put;
using vorbistest::Text;

using vektest::ByteImage;
using vektest::Bytes;

// A length-prefixed string of the header.
void AppendCounted(ByteImage& image, const std::string& text) { image.Le32(uint32_t(text.size())).Raw(text); }

// A comment header as the format lays it out, byte by byte.
Bytes Packet(const std::string& vendor, const std::vector<std::string>& comments, bool framing = true)
{
    ByteImage image;
    image.U8(3).Raw("vorbis");
    AppendCounted(image, vendor);
    image.Le32(uint32_t(comments.size()));
    for (const std::string& comment : comments)
        AppendCounted(image, comment);
    if (framing) image.U8(1);
    return image.bytes;
}

TEST(VorbisCommentPacket, ParsesTheLayoutAndBuildsTheSameBytes)
{
    const std::vector<std::string> comments{"TITLE=Song", "artist=Someone", "EMPTY=", "no equals sign", ""};
    const Bytes packet = Packet("Xiph.Org libVorbis I 20200704", comments);
    const ParsedComments parsed = ParseCommentPacket(packet);
    ASSERT_TRUE(parsed.Valid()) << FaultName(parsed.fault);
    EXPECT_EQ(parsed.header.vendor, "Xiph.Org libVorbis I 20200704");
    EXPECT_EQ(parsed.header.comments, comments);
    EXPECT_EQ(BuildCommentPacket(parsed.header), packet);

    // Bytes after the framing byte are ignored, as decoders do; any set bit 0 frames.
    Bytes padded = packet;
    padded.back() = 0xFF;
    padded.insert(padded.end(), {0, 0, 7});
    const ParsedComments tolerant = ParseCommentPacket(padded);
    ASSERT_TRUE(tolerant.Valid());
    EXPECT_EQ(tolerant.header.comments, comments);

    // Embedded NULs and bytes that are not UTF-8 are kept as they are.
    const std::string odd("A=\0\xff", 4);
    const ParsedComments raw = ParseCommentPacket(Packet("", {odd}));
    ASSERT_TRUE(raw.Valid());
    EXPECT_EQ(raw.header.comments.at(0), odd);
}

TEST(VorbisCommentPacket, RefusesHostilePackets)
{
    const Bytes good = Packet("vendor", {"A=1", "B=2"});
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + ptrdiff_t(size)); };
    auto patched32 = [&](size_t at, uint32_t value) { return ByteImage{good}.SetLe32(at, value).bytes; };
    const size_t vendorLength = 7, count = 7 + 4 + 6, firstLength = count + 4, secondLength = firstLength + 4 + 3;
    Bytes unframed = good;
    unframed.back() = 0xFE;
    Bytes wrongType = good;
    wrongType[0] = 1;
    Bytes wrongName = good;
    wrongName[1] = 'V';

    struct Case {
        const char* name;
        Bytes packet;
        CommentFault fault;
    };
    const Case cases[] = {
        {"empty", {}, CommentFault::NotCommentHeader},
        {"type byte only", cut(1), CommentFault::NotCommentHeader},
        {"identification header type", wrongType, CommentFault::NotCommentHeader},
        {"codec name differs", wrongName, CommentFault::NotCommentHeader},
        {"no vendor length", cut(9), CommentFault::VendorPastPacket},
        {"vendor longer than the packet", patched32(vendorLength, 1000), CommentFault::VendorPastPacket},
        {"vendor length near 4 GiB", patched32(vendorLength, 0xFFFFFFFF), CommentFault::VendorPastPacket},
        {"vendor cut", cut(vendorLength + 4 + 3), CommentFault::VendorPastPacket},
        {"no count", cut(count + 2), CommentFault::CountPastPacket},
        {"count larger than the packet", patched32(count, 1000), CommentFault::CountPastPacket},
        {"count near 4 GiB", patched32(count, 0xFFFFFFFF), CommentFault::CountPastPacket},
        {"comment longer than the packet", patched32(firstLength, 1000), CommentFault::CommentPastPacket},
        {"comment length near 4 GiB", patched32(secondLength, 0xFFFFFFFF), CommentFault::CommentPastPacket},
        // Three length fields fit in what is left, the third comment does not.
        {"count one more than there are", patched32(count, 3), CommentFault::CommentPastPacket},
        {"no framing byte", cut(good.size() - 1), CommentFault::NoFramingBit},
        {"framing bit clear", unframed, CommentFault::NoFramingBit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedComments parsed = ParseCommentPacket(c.packet);
        EXPECT_EQ(parsed.fault, c.fault) << FaultName(parsed.fault);
        EXPECT_FALSE(parsed.Valid());
        EXPECT_NE(FaultName(parsed.fault), nullptr);
    }
    // A count that fits the length fields but asks for many empty comments is
    // bounded by the bytes there are: 40 bytes of zero lengths hold 10.
    ByteImage zeros{Packet("v", {}, false)};
    zeros.bytes.resize(zeros.size() - 4);
    zeros.Le32(10).Fill(40, 0).U8(1);
    const ParsedComments empty = ParseCommentPacket(zeros.bytes);
    ASSERT_TRUE(empty.Valid()) << FaultName(empty.fault);
    EXPECT_EQ(empty.header.comments, std::vector<std::string>(10));
}

TEST(VorbisCommentRecord, TheFirstCommentOfANameWinsWithoutRegardToCase)
{
    vek::TagRecord tags;
    ASSERT_EQ(tags.Reset(), S_OK);
    Put(tags.Copyright, u"kept");  // no comment names it
    const std::vector<std::string> comments{"ALBUM=x",          "album=y",
                                            "Title=Name",       "ARTIST=Who",
                                            "COMMENT=Says",     "GENRE=Rock",
                                            "Composer=Writes",  "originalARTIST=First",
                                            "url=http://x",     "ENCODEDBY=Tool",
                                            "DATE=2003-05-01",  "date=1999",
                                            "TRACKNUMBER=4/12", "DESCRIPTION=not mapped",
                                            "comment2=no"};
    ASSERT_TRUE(StoreRecordFields(comments, tags));
    EXPECT_EQ(Text(tags.Album), u"x");
    EXPECT_EQ(Text(tags.Title), u"Name");
    EXPECT_EQ(Text(tags.Artist), u"Who");
    EXPECT_EQ(Text(tags.Comments), u"Says");
    EXPECT_EQ(Text(tags.Genre), u"Rock");
    EXPECT_EQ(Text(tags.Composer), u"Writes");
    EXPECT_EQ(Text(tags.OriginalArtist), u"First");
    EXPECT_EQ(Text(tags.URL), u"http://x");
    EXPECT_EQ(Text(tags.EncodedBy), u"Tool");
    EXPECT_EQ(Text(tags.Copyright), u"kept");
    EXPECT_EQ(tags.Year, 2003);
    EXPECT_EQ(tags.Track, 4);

    // UTF-8 by the format's definition; a value that is not UTF-8 is text in
    // the ANSI code page (code page 1252 here).
    ASSERT_TRUE(StoreRecordFields(
        {"TITLE=\xd0\xa2\xd0\xb5\xd1\x81\xd1\x82", "ARTIST=Caf\xe9", "ALBUM=\xf0\x9f\x8e\xb5"}, tags));
    EXPECT_EQ(Text(tags.Title), u"\u0422\u0435\u0441\u0442");
    EXPECT_EQ(Text(tags.Artist), u"Caf\u00e9");
    EXPECT_EQ(Text(tags.Album), u"\U0001F3B5");
    // A name without a value, or a comment without "=", is an empty value or none.
    ASSERT_TRUE(StoreRecordFields({"genre", "TRACKNUMBER=", "Date=none"}, tags));
    EXPECT_EQ(Text(tags.Genre), u"");
    EXPECT_EQ(tags.Track, 0);
    EXPECT_EQ(tags.Year, 0);
}

TEST(VorbisCommentRecord, LeadingNumbers)
{
    const struct {
        const char* value;
        int32_t number;
    } cases[] = {
        {"1999", 1999},
        {"2003-05-01", 2003},
        {"4/12", 4},
        {"  7", 7},
        {"+8", 8},
        {"-3", -3},
        {"", 0},
        {"x12", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"0012", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingNumber(c.value), c.number) << c.value;
}

TEST(VorbisCommentRecord, WrittenListInTheRecordOrderThenTheKeptComments)
{
    vek::TagRecord tags;
    ASSERT_EQ(tags.Reset(), S_OK);
    Put(tags.Genre, u"Rock");
    Put(tags.Title, u"\u6771\u4eac \U0001F3B5");
    tags.Artist.Reset();  // a null field is written like an empty one
    const std::vector<std::string> old{
        "TITLE=old",    "REPLAYGAIN_TRACK_GAIN=-3.2 dB", "date=1980", "tracknumber=9", "odd", "Description=kept",
        "EncodedBy=old"};
    const std::vector<std::string> ten{"Album=",     "Title=\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5",
                                       "Artist=",    "Comment=",
                                       "Copyright=", "Genre=Rock",
                                       "Composer=",  "OriginalArtist=",
                                       "URL=",       "EncodedBy="};
    std::vector<std::string> expected = ten;
    expected.insert(expected.end(), {"REPLAYGAIN_TRACK_GAIN=-3.2 dB", "odd", "Description=kept"});
    EXPECT_EQ(RecordComments(tags, old), expected);

    tags.Year = 1999;
    tags.Track = 3;
    expected = ten;
    expected.insert(expected.end(), {"Date=1999", "TrackNumber=3"});
    EXPECT_EQ(RecordComments(tags, {}), expected);
    tags.Track = -1;
    EXPECT_EQ(RecordComments(tags, {}).size(), 11u);
    EXPECT_EQ(RecordComments(tags, {})[10], "Date=1999");

    // What was written reads back as the record.
    vek::TagRecord back;
    ASSERT_EQ(back.Reset(), S_OK);
    const ParsedComments parsed = ParseCommentPacket(BuildCommentPacket({"v", RecordComments(tags, old)}));
    ASSERT_TRUE(parsed.Valid());
    ASSERT_TRUE(StoreRecordFields(parsed.header.comments, back));
    EXPECT_EQ(Text(back.Title), Text(tags.Title));
    EXPECT_EQ(Text(back.Genre), u"Rock");
    EXPECT_EQ(back.Year, 1999);
}

}  // namespace
