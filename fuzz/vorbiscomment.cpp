// Vorbis comments from memory: the comment header parser, a build -> parse
// round trip of what it accepted, the TagRecord mapping written and read
// back, and (for input that starts as an Ogg page) the Ogg stream editor
// over the input.
//
// Input: the bytes, taken as a comment header packet and, when they begin
// with "OggS", also as an Ogg file. Checked: an accepted packet is rebuilt
// to the bytes it was parsed from (framing byte 1), and parses again to the
// same header; the record read from its comments survives being written and
// read again; an edited stream is made of whole pages with valid checksums,
// and editing it again gives the same bytes.
#include "fuzz_support.h"

#include "metadata/oggtags.h"
#include "metadata/vorbiscomment.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace vek;
using vek::vorbis::ParsedComments;

constexpr Bstr TagRecord::*kTextFields[] = {
    &TagRecord::Copyright, &TagRecord::Title, &TagRecord::Artist,    &TagRecord::Album, &TagRecord::Comments,
    &TagRecord::Composer,  &TagRecord::URL,   &TagRecord::EncodedBy, &TagRecord::Genre, &TagRecord::OriginalArtist};

void CheckRecordRoundTrip(const std::vector<std::string>& comments)
{
    TagRecord read;
    if (FAILED(read.Reset()) || !vorbis::StoreRecordFields(comments, read)) return;
    const std::vector<uint8_t> packet = vorbis::BuildCommentPacket({"", vorbis::RecordComments(read, comments)});
    vekfuzz::Require(!packet.empty(), "the written comments could not be built");
    const ParsedComments again = vorbis::ParseCommentPacket(packet);
    vekfuzz::Require(again.Valid(), "the written comments do not parse");
    TagRecord back;
    if (FAILED(back.Reset()) || !vorbis::StoreRecordFields(again.header.comments, back)) return;
    for (auto field : kTextFields)
        vekfuzz::Require((read.*field).View() == (back.*field).View(), "a text field changed");
    vekfuzz::Require(back.Year == std::max(read.Year, 0) && back.Track == std::max(read.Track, 0),
                     "Year or Track changed");
}

void CheckPacket(std::span<const uint8_t> bytes)
{
    const ParsedComments parsed = vorbis::ParseCommentPacket(bytes);
    vekfuzz::Require(vorbis::FaultName(parsed.fault) != nullptr, "a fault without a name");
    if (!parsed.Valid()) return;
    const std::vector<uint8_t> built = vorbis::BuildCommentPacket(parsed.header);
    vekfuzz::Require(!built.empty() && built.size() <= bytes.size(),
                     "the rebuilt packet is longer than the parsed one");
    vekfuzz::Require(std::equal(built.begin(), built.end() - 1, bytes.begin()) && built.back() == 1 &&
                         (bytes[built.size() - 1] & 1) != 0,
                     "the rebuilt packet differs from the parsed bytes");
    const ParsedComments again = vorbis::ParseCommentPacket(built);
    vekfuzz::Require(again.Valid() && again.header.vendor == parsed.header.vendor &&
                         again.header.comments == parsed.header.comments,
                     "the rebuilt packet parses to another header");
    CheckRecordRoundTrip(parsed.header.comments);
}

// The editor over bytes in memory; nothing when it refuses them.
std::optional<std::vector<uint8_t>> Edit(std::span<const uint8_t> source, const TagRecord& tags)
{
    size_t at = 0;
    const OggReadFunction read = [&](uint8_t* into, size_t size) {
        const size_t count = std::min(size, source.size() - at);
        std::memcpy(into, source.data() + at, count);
        at += count;
        return long(count);
    };
    std::vector<uint8_t> out;
    const OggWriteFunction write = [&](std::span<const uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    };
    if (!RewriteVorbisComments(read, write, tags)) return std::nullopt;
    return out;
}

bool WholeValidPages(std::vector<uint8_t>& bytes)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, long(bytes.size()));
    ogg_page page;
    size_t consumed = 0;
    long got = 0;
    while ((got = ogg_sync_pageseek(&sync, &page)) > 0)
        consumed += size_t(got);
    ogg_sync_clear(&sync);
    return got == 0 && consumed == bytes.size();
}

void CheckEditor(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0) return;
    TagRecord tags;
    if (FAILED(tags.Reset()) || FAILED(tags.Title.Assign(std::u16string_view(u"Fuzz \u6771\u4eac")))) return;
    tags.Year = 2024;
    std::optional<std::vector<uint8_t>> edited = Edit(bytes, tags);
    if (!edited) return;
    vekfuzz::Require(WholeValidPages(*edited), "the edited stream is not whole pages with valid checksums");
    const std::optional<std::vector<uint8_t>> twice = Edit(*edited, tags);
    vekfuzz::Require(twice.has_value(), "the edited stream cannot be edited again");
    vekfuzz::Require(*twice == *edited, "editing an edited stream with the same tags changed it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    CheckPacket(bytes);
    CheckEditor(bytes);
    return 0;
}
