// RIFF INFO tags and markers: the "LIST"/"INFO", "DISP", "cue " and
// "LIST"/"adtl" parsers from memory, then what they found built into chunks
// again and parsed back (the same fields must come out). With option bit 0
// the input is also a file: ReadRiffTags, then WriteRiffTags of those tags,
// after which the audio bytes must be the same, the RIFF size the length
// - 8, and a second read must give what was written.
//
// Input: [0] options (bit 0: also read and write the bytes as a file); then
// the bytes (each parser's payload, and the file).
#include "fuzz_support.h"

#include "metadata/riffinfo.h"
#include "metadata/rifftags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace vek;

using Field = Bstr TagRecord::*;
constexpr Field kTextFields[] = {&TagRecord::Title,    &TagRecord::Artist,    &TagRecord::Album,
                                 &TagRecord::Comments, &TagRecord::Copyright, &TagRecord::Composer,
                                 &TagRecord::URL,      &TagRecord::EncodedBy, &TagRecord::Genre,
                                 &TagRecord::OriginalArtist};

TagRecord EmptyRecord()
{
    TagRecord tags;
    vekfuzz::Require(SUCCEEDED(tags.Reset()), "an empty record could not be made");
    return tags;
}

bool HasNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

// Parses tag chunks as the file reader does, from a run of chunks in memory.
void ParseChunks(std::span<const uint8_t> chunks, TagRecord& tags, MarkerList& markers)
{
    std::vector<AdtlItem> pending;
    for (const RiffSubChunk& chunk : SplitSubChunks(chunks)) {
        if (chunk.id == kChunkDisp) {
            if (auto title = ParseDispChunk(chunk.payload)) vekfuzz::Require(SUCCEEDED(tags.Title.Assign(*title)), "no memory");
        } else if (chunk.id == kChunkCue) {
            ImportCuePoints(ParseCueChunk(chunk.payload), markers);
        } else if (chunk.id == kChunkList && chunk.payload.size() >= 4) {
            const uint32_t type = *Le32At(chunk.payload, 0);
            if (type == kListInfo) vekfuzz::Require(ParseInfoList(chunk.payload.subspan(4), tags), "no memory");
            if (type == kListAdtl) {
                std::vector<AdtlItem> items = ParseAdtlList(chunk.payload.subspan(4));
                pending.insert(pending.end(), items.begin(), items.end());
            }
        }
    }
    for (const AdtlItem& item : pending) ApplyAdtlItem(item, markers);
    markers.Sort();
}

void RequireSameTags(const TagRecord& written, const TagRecord& read, const char* what)
{
    for (Field field : kTextFields) vekfuzz::Require((written.*field).View() == (read.*field).View(), what);
    vekfuzz::Require(read.Track == std::max(written.Track, 0) && read.Year == std::max(written.Year, 0), what);
}

void RequireSameMarkers(const MarkerList& written, const MarkerList& read, const char* what)
{
    vekfuzz::Require(written.Count() == read.Count(), what);
    auto other = read.begin();
    for (const Marker& marker : written) {
        vekfuzz::Require(marker.position == other->position && marker.length == other->length &&
                             marker.language == other->language && marker.country == other->country &&
                             marker.dialect == other->dialect && marker.codePage == other->codePage &&
                             marker.label == other->label && marker.note == other->note && marker.text == other->text,
                         what);
        ++other;
    }
}

// Each parser on the bytes as its payload; then the fields found, built and
// parsed back.
void CheckParsers(std::span<const uint8_t> bytes)
{
    TagRecord tags = EmptyRecord();
    vekfuzz::Require(ParseInfoList(bytes, tags), "no memory");
    for (Field field : kTextFields) vekfuzz::Require(!HasNul((tags.*field).View()), "a text item kept its zero byte");
    if (auto title = ParseDispChunk(bytes)) {
        vekfuzz::Require(bytes.size() >= 4 && !HasNul(*title), "a DISP title out of its payload");
        vekfuzz::Require(SUCCEEDED(tags.Title.Assign(*title)), "no memory");
    }
    const std::vector<uint32_t> positions = ParseCueChunk(bytes);
    vekfuzz::Require(positions.size() * kCuePointSize + 4 <= std::max<size_t>(bytes.size(), 4),
                     "more cue points than the payload holds");
    const std::vector<AdtlItem> items = ParseAdtlList(bytes);
    vekfuzz::Require(items.size() * 12 <= bytes.size(), "more adtl items than the payload holds");
    for (const RiffSubChunk& chunk : SplitSubChunks(bytes))
        vekfuzz::Require(chunk.payload.data() >= bytes.data() &&
                             chunk.payload.data() + chunk.payload.size() <= bytes.data() + bytes.size(),
                         "a sub-chunk outside its list");

    MarkerList markers;
    ImportCuePoints(positions, markers);
    for (const AdtlItem& item : items) {
        vekfuzz::Require(!HasNul(item.text), "an adtl text kept its zero byte");
        ApplyAdtlItem(item, markers);
    }
    markers.Sort();

    const std::optional<std::vector<uint8_t>> built = BuildRiffTagChunks(tags, markers);
    vekfuzz::Require(built.has_value(), "small tags did not fit");
    TagRecord again = EmptyRecord();
    MarkerList againMarkers;
    ParseChunks(*built, again, againMarkers);
    RequireSameTags(tags, again, "tags changed on a build/parse round trip");
    RequireSameMarkers(markers, againMarkers, "markers changed on a build/parse round trip");
}

// The first "data" payload of a file image, framed as the writer frames it.
std::optional<std::vector<uint8_t>> DataOf(std::span<const uint8_t> file)
{
    if (file.size() < 12) return std::nullopt;
    const uint64_t bound = std::min<uint64_t>(uint64_t(*Le32At(file, 4)) + 8, file.size());
    uint64_t at = 12;
    while (at + 8 <= bound) {
        const uint32_t id = *Le32At(file, size_t(at));
        const uint32_t size = *Le32At(file, size_t(at + 4));
        const uint64_t end = at + 8 + size;
        if (id == FourCc("data")) {
            const auto payload = file.subspan(size_t(at + 8), size_t(std::min(end, bound) - (at + 8)));
            return std::vector<uint8_t>(payload.begin(), payload.end());
        }
        if (end > bound) return std::nullopt;
        at = end + PadAfter(size, file.subspan(size_t(std::min<uint64_t>(end, file.size()))));
    }
    return std::nullopt;
}

std::vector<uint8_t> ReadBack(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    uint8_t block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(in);
    return bytes;
}

void CheckFile(const vekfuzz::ScratchFile& scratch, std::span<const uint8_t> bytes)
{
    if (!scratch.Write(bytes.data(), bytes.size())) return;
    TagRecord tags = EmptyRecord();
    MarkerList markers;
    ReadRiffTags(scratch.path(), tags, markers);
    if (!WriteRiffTags(scratch.path(), tags, markers)) {
        vekfuzz::Require(ReadBack(scratch.path()) == std::vector<uint8_t>(bytes.begin(), bytes.end()),
                         "a failed write changed the file");
        return;
    }
    const std::vector<uint8_t> written = ReadBack(scratch.path());
    vekfuzz::Require(written.size() >= 12 && *Le32At(written, 4) == written.size() - 8, "the RIFF size is not the length - 8");
    vekfuzz::Require(DataOf(bytes) == DataOf(written), "the audio bytes changed");
    TagRecord read = EmptyRecord();
    MarkerList readMarkers;
    vekfuzz::Require(ReadRiffTags(scratch.path(), read, readMarkers), "a written file does not read");
    RequireSameTags(tags, read, "a written file reads back other tags");
    RequireSameMarkers(markers, readMarkers, "a written file reads back other markers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static vekfuzz::ScratchFile scratch;
    if (size < 1) return 0;
    const bool asFile = (data[0] & 1) != 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    CheckParsers(bytes);
    if (asFile) CheckFile(scratch, bytes);
    return 0;
}
