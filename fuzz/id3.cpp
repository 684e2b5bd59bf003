// ID3 tags: the ID3v1 record and the ID3v2 parser from memory, each with a
// build->parse round trip that must give the same fields; the frames a 2.4
// tag carries into a 2.3 one must be well-formed 2.3 frames; then the file
// side on the input as a file: the read must agree with the parse from
// memory, and (option bit 0) a rewrite must leave a tag that reads back
// followed by the input's own last bytes.
//
// Input: [0] options (bit 0: also rewrite the ID3v2 tag of the file); then
// the bytes (an ID3v2 tag at their start, an ID3v1 record in their last 128).
#include "fuzz_support.h"

#include "metadata/id3tags.h"
#include "metadata/id3v1.h"
#include "metadata/id3v2.h"
#include "metadata/tag_text.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace vek;

// Whether the text goes through the code page unchanged (bytes the page
// does not define are not).
bool SurvivesCodePage(std::u16string_view text)
{
    bool fits = true;
    return FromAnsi(ToAnsi(text, &fits)) == text && fits;
}

bool SameStrings(const TagRecord& a, const TagRecord& b)
{
    const Bstr* left[] = {&a.Copyright, &a.Title, &a.Artist,    &a.Album, &a.Comments,
                          &a.Composer,  &a.URL,   &a.EncodedBy, &a.Genre, &a.OriginalArtist};
    const Bstr* right[] = {&b.Copyright, &b.Title, &b.Artist,    &b.Album, &b.Comments,
                           &b.Composer,  &b.URL,   &b.EncodedBy, &b.Genre, &b.OriginalArtist};
    for (size_t i = 0; i < std::size(left); ++i)
        if (left[i]->View() != right[i]->View()) return false;
    return true;
}

std::u16string WithoutTrailingBlanks(std::u16string text)
{
    while (!text.empty() && text.back() == u' ')
        text.pop_back();
    return text;
}

void CheckRecord(std::span<const uint8_t> bytes)
{
    const std::optional<id3v1::Record> record = id3v1::ParseRecord(bytes);
    if (!record) return;
    vekfuzz::Require(record->title.size() <= 30 && record->comment.size() <= 30, "a field longer than the record");
    vekfuzz::Require(record->track >= 0 && record->track <= 127, "a track outside the record's byte");
    for (const std::u16string* text : {&record->title, &record->artist, &record->album, &record->comment})
        if (!SurvivesCodePage(*text)) return;
    TagRecord tags;
    if (!id3v1::StoreRecord(*record, tags)) return;
    const std::array<uint8_t, id3v1::kRecordSize> built = id3v1::BuildRecord(tags);
    const std::optional<id3v1::Record> again = id3v1::ParseRecord(built);
    vekfuzz::Require(again.has_value(), "a built record does not parse");
    // A text may end in blanks before a zero byte of its field; the writer
    // zeroes trailing blanks.
    vekfuzz::Require(again->title == WithoutTrailingBlanks(record->title) &&
                         again->artist == WithoutTrailingBlanks(record->artist) &&
                         again->album == WithoutTrailingBlanks(record->album),
                     "a record's texts change on a build/parse round trip");
    vekfuzz::Require(again->genre == record->genre, "the genre changes on a round trip");
    vekfuzz::Require(again->year == record->year && again->track == record->track, "year or track change");
    // The written comment keeps 28 bytes, trailing blanks dropped.
    vekfuzz::Require(again->comment == WithoutTrailingBlanks(record->comment.substr(0, 28)),
                     "the comment is not the record's first 28 bytes");
}

// The carried frames read as 2.3 frames: valid ids, sizes of at least 1,
// exactly filling the bytes.
void CheckCarried(std::span<const uint8_t> frames)
{
    size_t at = 0;
    while (at < frames.size()) {
        vekfuzz::Require(frames.size() - at >= id3v2::kFrameHeaderSize, "a carried frame header is cut");
        for (size_t i = 0; i < 4; ++i) {
            const uint8_t c = frames[at + i];
            vekfuzz::Require((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "a carried frame id is not valid");
        }
        const uint32_t size = uint32_t(frames[at + 4]) << 24 | uint32_t(frames[at + 5]) << 16 |
                              uint32_t(frames[at + 6]) << 8 | frames[at + 7];
        vekfuzz::Require(size >= 1 && size <= frames.size() - at - id3v2::kFrameHeaderSize,
                         "a carried frame's size does not fit");
        vekfuzz::Require(frames[at + 9] == 0, "a carried frame has format flags");
        at += id3v2::kFrameHeaderSize + size;
    }
}

// Parses a tag, writes the fields it gave and parses that: the same fields
// (negative numbers are written as 0).
std::optional<TagRecord> CheckTag(std::span<const uint8_t> bytes)
{
    const std::optional<id3v2::Texts> texts = id3v2::ParseTag(bytes);
    const std::vector<uint8_t> carried = id3v2::CarriedFrames(bytes);
    if (!texts) {
        vekfuzz::Require(carried.empty(), "frames carried from a tag that does not parse");
        return std::nullopt;
    }
    CheckCarried(carried);
    TagRecord tags;
    if (!id3v2::StoreTexts(*texts, tags)) return std::nullopt;
    const std::optional<std::vector<uint8_t>> built = id3v2::BuildTag(id3v2::WrittenTexts(tags), carried);
    vekfuzz::Require(built.has_value(), "a small tag could not be built");
    const std::optional<id3v2::Header> header = id3v2::ParseHeader(*built);
    vekfuzz::Require(header && header->major == 3 && header->TotalSize() == built->size(),
                     "a built tag's size field is wrong");
    const std::optional<id3v2::Texts> again = id3v2::ParseTag(*built);
    vekfuzz::Require(again.has_value(), "a built tag does not parse");
    TagRecord reread;
    if (!id3v2::StoreTexts(*again, reread)) return tags;
    vekfuzz::Require(reread.Year == std::max(tags.Year, 0) && reread.Track == std::max(tags.Track, 0),
                     "year or track change on a build/parse round trip");
    // A URL keeps its text where the code page holds it, else it is
    // percent-encoded.
    TagRecord expected;
    id3v2::StoreTexts(*texts, expected);
    const std::string url = id3v2::UrlBytes(tags.URL.View());
    expected.URL.Assign(std::u16string_view(FromAnsi(url.substr(0, url.find('\0')))));
    vekfuzz::Require(SameStrings(reread, expected), "a tag's texts change on a build/parse round trip");
    return tags;
}

void CheckFile(const vekfuzz::ScratchFile& scratch, std::span<const uint8_t> bytes,
               const std::optional<TagRecord>& parsed, bool rewrite)
{
    TagRecord read;
    read.Reset();
    const bool v2 = ReadId3Tags(scratch.path(), 2, read);
    vekfuzz::Require(v2 == parsed.has_value(), "the file read and the parse from memory disagree on the tag");
    if (parsed)
        vekfuzz::Require(SameStrings(read, *parsed) && read.Year == parsed->Year && read.Track == parsed->Track,
                         "the file read differs from the parse from memory");
    TagRecord v1;
    ReadId3Tags(scratch.path(), 1, v1);
    if (!rewrite) return;
    TagRecord tags;
    tags.Reset();
    tags.Title.Assign(std::u16string_view(u"fuzz \u6771"));
    vekfuzz::Require(WriteId3Tags(scratch.path(), 2, tags), "a rewrite failed");
    FILE* file = std::fopen(scratch.path().c_str(), "rb");
    vekfuzz::Require(file != nullptr, "the rewritten file is gone");
    std::vector<uint8_t> written;
    uint8_t block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        written.insert(written.end(), block, block + n);
    std::fclose(file);
    const std::optional<id3v2::Header> header = id3v2::ParseHeader(written);
    vekfuzz::Require(header && header->TotalSize() <= written.size(), "the rewritten file has no tag in front");
    const size_t rest = written.size() - size_t(header->TotalSize());
    vekfuzz::Require(rest <= bytes.size() && std::memcmp(written.data() + header->TotalSize(),
                                                         bytes.data() + bytes.size() - rest, rest) == 0,
                     "the bytes after the new tag are not the file's own");
    TagRecord again;
    vekfuzz::Require(ReadId3Tags(scratch.path(), 2, again) && again.Title.View() == tags.Title.View(),
                     "the rewritten tag does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static vekfuzz::ScratchFile scratch;
    if (size < 1) return 0;
    const bool rewrite = (data[0] & 1) != 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);

    if (bytes.size() >= id3v1::kRecordSize) {
        CheckRecord(bytes.last(id3v1::kRecordSize));
        CheckRecord(bytes.first(id3v1::kRecordSize));
    }
    id3v2::ParseHeader(bytes);
    const std::optional<TagRecord> parsed = CheckTag(bytes);
    if (scratch.Write(bytes.data(), bytes.size())) CheckFile(scratch, bytes, parsed, rewrite);
    return 0;
}
