#include "metadata/riffinfo.h"

#include "metadata/tag_text.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace vek {

namespace {

constexpr uint32_t kDispTypeText = 1;
constexpr uint32_t kPurposeRegion = FourCc("rgn ");
constexpr uint32_t kChunkData = FourCc("data");
// A RIFF size field is 32 bits and counts everything after itself.
constexpr uint64_t kLargestRiffPayload = 0xFFFFFFFFu;

// The INFO items that hold text fields, in the order they are written.
struct InfoText {
    uint32_t id;
    Bstr TagRecord::*field;
};
constexpr InfoText kInfoTexts[] = {
    {FourCc("IART"), &TagRecord::Artist},    {FourCc("ICMT"), &TagRecord::Comments},
    {FourCc("ICOP"), &TagRecord::Copyright}, {FourCc("INAM"), &TagRecord::Album},
    {FourCc("IGNR"), &TagRecord::Genre},     {FourCc("ISFT"), &TagRecord::EncodedBy},
    {FourCc("ICMS"), &TagRecord::Composer},  {FourCc("IURL"), &TagRecord::URL},
    {FourCc("IOAR"), &TagRecord::OriginalArtist},
};
constexpr uint32_t kInfoTrack = FourCc("ITRK");
constexpr uint32_t kInfoYear = FourCc("ICRD");

// The bytes written for a text: the code page's, up to an embedded NUL
// (which would end the text for every reader anyway).
std::string StoredText(std::u16string_view text) { return ToAnsi(UpToNul(text)); }

void PutText(ByteWriter& writer, const std::string& bytes)
{
    writer.PutBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    writer.Put8(0);
}

// Head, payload and pad byte of one chunk.
void PutChunk(ByteWriter& writer, uint32_t id, std::span<const uint8_t> payload)
{
    writer.PutFourCc(id);
    writer.Put32(uint32_t(payload.size()));
    writer.PutBytes(payload);
    if (payload.size() % 2 != 0) writer.Put8(0);
}

void PutTextChunk(ByteWriter& writer, uint32_t id, const std::string& bytes)
{
    ByteWriter payload;
    PutText(payload, bytes);
    PutChunk(writer, id, payload.Bytes());
}

void PutList(ByteWriter& writer, uint32_t type, const ByteWriter& items)
{
    ByteWriter payload;
    payload.PutFourCc(type);
    payload.PutBytes(items.Bytes());
    PutChunk(writer, kChunkList, payload.Bytes());
}

bool StoreText(Bstr& field, std::span<const uint8_t> bytes) { return SUCCEEDED(field.Assign(ParseRiffText(bytes))); }

// The text after a cue point id.
std::u16string TextAfterId(std::span<const uint8_t> payload, size_t at)
{
    return at < payload.size() ? ParseRiffText(payload.subspan(at)) : std::u16string();
}

std::optional<AdtlItem> ParseCueText(uint32_t id, std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    AdtlItem item;
    item.id = id;
    if (!reader.Read32(item.cueId)) return std::nullopt;
    item.text = TextAfterId(payload, 4);
    return item;
}

std::optional<AdtlItem> ParseLabelledText(std::span<const uint8_t> payload)
{
    if (payload.size() < kLabelledTextFields) return std::nullopt;
    ByteReader reader(payload);
    AdtlItem item;
    item.id = kChunkLabelledText;
    uint32_t purpose = 0;
    reader.Read32(item.cueId);
    reader.ReadS32(item.length);
    reader.Read32(purpose);
    reader.Read16(item.country);
    reader.Read16(item.language);
    reader.Read16(item.dialect);
    reader.Read16(item.codePage);
    item.text = TextAfterId(payload, kLabelledTextHeader);
    return item;
}

}  // namespace

// ---------------------------------------------------------------- framing

bool IsChunkId(std::span<const uint8_t> four)
{
    return four.size() >= 4 && std::all_of(four.begin(), four.begin() + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

size_t PadAfter(uint32_t size, std::span<const uint8_t> after)
{
    if (size % 2 == 0) return 0;
    if (after.size() >= 5 && !IsChunkId(after.subspan(1)) && IsChunkId(after)) return 0;
    return 1;
}

std::vector<RiffSubChunk> SplitSubChunks(std::span<const uint8_t> bytes)
{
    std::vector<RiffSubChunk> chunks;
    ByteReader reader(bytes);
    for (;;) {
        uint32_t id = 0, size = 0;
        std::span<const uint8_t> payload;
        if (!reader.ReadFourCc(id) || !reader.Read32(size) || !reader.ReadBytes(size, payload)) break;
        chunks.push_back({id, payload});
        reader.Skip(std::min(PadAfter(size, reader.Rest()), reader.Remaining()));
    }
    return chunks;
}

// ---------------------------------------------------------------- parsing

std::u16string ParseRiffText(std::span<const uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return FromAnsi(std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(end - bytes.begin())));
}

int32_t ParseLeadingNumber(std::u16string_view text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - u'0'), int64_t(INT32_MAX) + 1);
    if (negative) return int32_t(std::max<int64_t>(-value, INT32_MIN));
    return int32_t(std::min<int64_t>(value, INT32_MAX));
}

bool ParseInfoList(std::span<const uint8_t> items, TagRecord& tags)
{
    for (const RiffSubChunk& item : SplitSubChunks(items)) {
        if (item.id == kInfoTrack) {
            tags.Track = ParseLeadingNumber(ParseRiffText(item.payload));
        } else if (item.id == kInfoYear) {
            tags.Year = ParseLeadingNumber(ParseRiffText(item.payload));
        } else {
            for (const InfoText& text : kInfoTexts)
                if (item.id == text.id && !StoreText(tags.*text.field, item.payload)) return false;
        }
    }
    return true;
}

std::optional<std::u16string> ParseDispChunk(std::span<const uint8_t> payload)
{
    if (payload.size() < 4) return std::nullopt;
    return ParseRiffText(payload.subspan(4));
}

std::vector<uint32_t> ParseCueChunk(std::span<const uint8_t> payload)
{
    ByteReader reader(payload);
    uint32_t count = 0;
    if (!reader.Read32(count)) return {};
    if (!reader.HasItems(count, kCuePointSize)) count = uint32_t(reader.Remaining() / kCuePointSize);
    std::vector<uint32_t> positions;
    positions.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0, position = 0;
        reader.Read32(id);
        reader.Read32(position);
        reader.Skip(kCuePointSize - 8);
        positions.push_back(position);
    }
    return positions;
}

std::vector<AdtlItem> ParseAdtlList(std::span<const uint8_t> items)
{
    std::vector<AdtlItem> parsed;
    for (const RiffSubChunk& chunk : SplitSubChunks(items)) {
        std::optional<AdtlItem> item;
        if (chunk.id == kChunkLabel || chunk.id == kChunkNote) item = ParseCueText(chunk.id, chunk.payload);
        else if (chunk.id == kChunkLabelledText) item = ParseLabelledText(chunk.payload);
        if (item) parsed.push_back(std::move(*item));
    }
    return parsed;
}

void ImportCuePoints(std::span<const uint32_t> positions, MarkerList& markers)
{
    for (uint32_t position : positions) {
        Marker marker;
        marker.position = position;
        markers.InsertAfterCurrent(std::move(marker));
    }
}

void ApplyAdtlItem(const AdtlItem& item, MarkerList& markers)
{
    if (markers.Empty()) return;
    markers.Select(int32_t(std::min<uint32_t>(item.cueId, uint32_t(INT32_MAX))));
    Marker& marker = *markers.Current();
    if (item.id == kChunkLabel) {
        marker.label = item.text;
    } else if (item.id == kChunkNote) {
        marker.note = item.text;
    } else if (item.id == kChunkLabelledText) {
        marker.length = item.length;
        marker.country = item.country;
        marker.language = item.language;
        marker.dialect = item.dialect;
        marker.codePage = item.codePage;
        marker.text = item.text;
    }
}

// ---------------------------------------------------------------- building

std::vector<uint8_t> BuildDispChunk(const TagRecord& tags)
{
    const std::string title = StoredText(tags.Title.View());
    if (title.empty()) return {};
    ByteWriter payload;
    payload.Put32(kDispTypeText);
    PutText(payload, title);
    ByteWriter chunk;
    PutChunk(chunk, kChunkDisp, payload.Bytes());
    return chunk.Take();
}

std::vector<uint8_t> BuildInfoList(const TagRecord& tags)
{
    ByteWriter items;
    for (const InfoText& text : kInfoTexts) {
        const std::string bytes = StoredText((tags.*text.field).View());
        if (!bytes.empty()) PutTextChunk(items, text.id, bytes);
    }
    if (tags.Track > 0) PutTextChunk(items, kInfoTrack, std::to_string(tags.Track));
    if (tags.Year > 0) PutTextChunk(items, kInfoYear, std::to_string(tags.Year));
    ByteWriter list;
    PutList(list, kListInfo, items);
    return list.Take();
}

std::vector<uint8_t> BuildCueChunk(const MarkerList& markers)
{
    if (markers.Empty()) return {};
    ByteWriter payload;
    payload.Put32(uint32_t(markers.Count()));
    uint32_t id = 0;
    for (const Marker& marker : markers) {
        payload.Put32(++id);
        payload.Put32(marker.position);
        payload.PutFourCc(kChunkData);
        payload.Put32(0);  // chunk start
        payload.Put32(0);  // block start
        payload.Put32(marker.position);
    }
    ByteWriter chunk;
    PutChunk(chunk, kChunkCue, payload.Bytes());
    return chunk.Take();
}

std::vector<uint8_t> BuildAdtlList(const MarkerList& markers)
{
    if (markers.Empty()) return {};
    ByteWriter items;
    uint32_t id = 0;
    for (const Marker& marker : markers) {
        ByteWriter payload;
        payload.Put32(++id);
        payload.Put32(uint32_t(marker.length));
        payload.PutFourCc(kPurposeRegion);
        payload.Put16(marker.country);
        payload.Put16(marker.language);
        payload.Put16(marker.dialect);
        payload.Put16(marker.codePage);
        payload.Put32(0);  // reserved
        PutText(payload, StoredText(marker.text));
        PutChunk(items, kChunkLabelledText, payload.Bytes());
    }
    for (auto field : {&Marker::note, &Marker::label}) {
        id = 0;
        for (const Marker& marker : markers) {
            ByteWriter payload;
            payload.Put32(++id);
            PutText(payload, StoredText(marker.*field));
            PutChunk(items, field == &Marker::note ? kChunkNote : kChunkLabel, payload.Bytes());
        }
    }
    ByteWriter list;
    PutList(list, kListAdtl, items);
    return list.Take();
}

std::optional<std::vector<uint8_t>> BuildRiffTagChunks(const TagRecord& tags, const MarkerList& markers)
{
    std::vector<uint8_t> chunks = BuildDispChunk(tags);
    for (const std::vector<uint8_t>& more : {BuildInfoList(tags), BuildCueChunk(markers), BuildAdtlList(markers)}) {
        if (chunks.size() + more.size() > kLargestRiffPayload) return std::nullopt;
        chunks.insert(chunks.end(), more.begin(), more.end());
    }
    return chunks;
}

}  // namespace vek
