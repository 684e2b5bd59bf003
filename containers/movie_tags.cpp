// Movie text items. Atoms are walked with hard bounds: a size of 0 runs to
// the end of the parent, 1 announces a 64-bit size, 2 to 7 (or a size that
// does not fit the parent) ends the walk of that parent; nesting deeper
// than 64 levels or more than 100,000 atoms ends the walk.
#include "containers/movie_tags.h"

#include "containers/byte_reader.h"
#include "containers/byte_source.h"

#include <zlib.h>

#include <array>
#include <functional>
#include <string_view>
#include <vector>

namespace vek {

namespace {

constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxAtoms = 100000;
// The "moov" read for its tags; larger ones are not movies anyone tags.
constexpr uint64_t kMaxMoovPayload = uint64_t(64) << 20;
// QuickTime text items are read up to this many bytes (the rest ignored).
constexpr size_t kMaxTextItem = 4095;
// Language codes from 0x400 up are packed ISO 639 codes, whose text is UTF-8;
// below are the numbered language codes of the old items.
constexpr uint16_t kFirstPackedLanguage = 0x400;
constexpr uint32_t kUtf8DataType = 1;
// A compressed movie header inflates to at most this many bytes.
constexpr uint32_t kMaxInflatedMoov = uint32_t(64) << 20;
// Compressed headers inside compressed headers are not followed further.
constexpr int kMaxCompressedNesting = 2;

struct WalkBudget {
    uint32_t atoms = 0;
};

using AtomVisitor = std::function<void(uint32_t type, std::span<const uint8_t> payload, int depth)>;

// Visits the atoms directly inside bytes, in order.
void WalkAtoms(std::span<const uint8_t> bytes, int depth, WalkBudget& budget, const AtomVisitor& visit)
{
    if (depth > kMaxDepth) return;
    ByteReader r(bytes);
    while (r.Remaining() >= 8) {
        if (++budget.atoms > kMaxAtoms) return;
        const size_t start = r.Offset();
        uint32_t size32 = 0, type = 0;
        r.Read32Be(size32);
        r.ReadFourCc(type);
        uint64_t size = size32, header = 8;
        if (size32 == 1) {
            if (!r.Read64Be(size)) return;
            header = 16;
        } else if (size32 == 0) {
            size = bytes.size() - start;
        }
        if (size < header || size - header > r.Remaining()) return;
        std::span<const uint8_t> payload;
        r.ReadBytes(size_t(size - header), payload);
        visit(type, payload, depth);
    }
}

constexpr uint32_t Code(char a, char b, char c, char d) { return FourCc(a, b, c, d); }
constexpr uint32_t Copyright(char b, char c, char d) { return FourCc(char(0xA9), b, c, d); }

std::string TextUpToNul(std::span<const uint8_t> bytes)
{
    std::string text(bytes.begin(), bytes.end());
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

// The leading decimal number of a text ("2021-05-01" -> 2021); 0 when none.
int32_t LeadingNumber(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return int32_t(value);
}

void Fill(MovieTagText& field, std::string text, MovieTagText::Encoding encoding, bool onlyIfEmpty)
{
    if (onlyIfEmpty && !field.Empty()) return;
    field.bytes = std::move(text);
    field.encoding = encoding;
}

MovieTagText* TextFieldOf(MovieTags& tags, uint32_t type)
{
    switch (type) {
    case Copyright('n', 'a', 'm'): return &tags.title;
    case Copyright('A', 'R', 'T'): return &tags.artist;
    case Copyright('a', 'l', 'b'): return &tags.album;
    case Copyright('c', 'm', 't'): return &tags.comments;
    case Copyright('c', 'o', 'm'): return &tags.composer;
    case Copyright('u', 'r', 'l'): return &tags.url;
    case Copyright('e', 'n', 'c'): return &tags.encodedBy;
    case Copyright('c', 'p', 'y'): return &tags.copyright;
    case Copyright('g', 'e', 'n'): return &tags.genre;
    case Copyright('o', 'p', 'e'): return &tags.originalArtist;
    default: return nullptr;
    }
}

// A QuickTime text item: 16-bit length, 16-bit language, the text.
void ReadTextItem(uint32_t type, std::span<const uint8_t> payload, MovieTags& tags)
{
    ByteReader r(payload.first(std::min(payload.size(), kMaxTextItem)));
    uint16_t length = 0, language = 0;
    if (!r.Read16Be(length) || !r.Read16Be(language)) return;
    std::span<const uint8_t> text;
    r.ReadBytes(std::min<size_t>(length, r.Remaining()), text);
    const MovieTagText::Encoding encoding =
        language >= kFirstPackedLanguage ? MovieTagText::Encoding::Utf8 : MovieTagText::Encoding::Ansi;
    std::string value = TextUpToNul(text);
    if (type == Copyright('d', 'a', 'y')) {
        tags.year = LeadingNumber(value);
    } else if (type == Copyright('t', 'r', 'k')) {
        tags.track = LeadingNumber(value);
    } else if (type == Code('n', 'a', 'm', 'e')) {
        Fill(tags.title, std::move(value), encoding, true);
    } else if (MovieTagText* field = TextFieldOf(tags, type)) {
        Fill(*field, std::move(value), encoding, false);
    }
}

// A 3GPP asset item: version/flags, a packed language, UTF-8 text (UTF-16
// texts, which start with a byte-order mark, are left alone).
struct AssetText {
    bool found = false;
    std::string text;
};
AssetText ReadAssetText(std::span<const uint8_t> payload)
{
    ByteReader r(payload);
    if (!r.Skip(6)) return {};
    const std::span<const uint8_t> rest = r.Rest();
    if (rest.size() >= 2 && rest[0] == 0xFE && rest[1] == 0xFF) return {};
    return {true, TextUpToNul(rest)};
}

void ReadAssetItem(uint32_t type, std::span<const uint8_t> payload, MovieTags& tags)
{
    constexpr auto kUtf8 = MovieTagText::Encoding::Utf8;
    if (type == Code('y', 'r', 'r', 'c')) {
        uint16_t year = 0;
        ByteReader r(payload);
        if (!tags.year && r.Skip(4) && r.Read16Be(year)) tags.year = year;
        return;
    }
    MovieTagText* field = nullptr;
    switch (type) {
    case Code('t', 'i', 't', 'l'): field = &tags.title; break;
    case Code('p', 'e', 'r', 'f'): field = &tags.artist; break;
    case Code('a', 'l', 'b', 'm'): field = &tags.album; break;
    case Code('g', 'n', 'r', 'e'): field = &tags.genre; break;
    case Code('d', 's', 'c', 'p'): field = &tags.comments; break;
    case Code('c', 'p', 'r', 't'): field = &tags.copyright; break;
    default: return;
    }
    AssetText asset = ReadAssetText(payload);
    if (!asset.found) return;
    if (type == Code('a', 'l', 'b', 'm') && !tags.track) {
        // The album text may be followed by its track number byte.
        const size_t end = 6 + asset.text.size() + 1;
        if (end < payload.size() && payload[end] > 0) tags.track = payload[end];
    }
    Fill(*field, std::move(asset.text), kUtf8, true);
}

// The value of an item-list item: its first "data" child's type and bytes.
struct ItemData {
    bool found = false;
    uint32_t dataType = 0;
    std::span<const uint8_t> value;
};
ItemData ReadItemData(std::span<const uint8_t> item, int depth, WalkBudget& budget)
{
    ItemData data;
    WalkAtoms(item, depth, budget, [&](uint32_t type, std::span<const uint8_t> payload, int) {
        if (data.found || type != Code('d', 'a', 't', 'a')) return;
        ByteReader r(payload);
        uint32_t typeField = 0;
        if (!r.Read32Be(typeField) || !r.Skip(4)) return;
        data = {true, typeField & 0x00FFFFFF, r.Rest()};
    });
    return data;
}

void ReadListItem(uint32_t type, std::span<const uint8_t> item, int depth, WalkBudget& budget, MovieTags& tags)
{
    constexpr auto kUtf8 = MovieTagText::Encoding::Utf8;
    const ItemData data = ReadItemData(item, depth + 1, budget);
    if (!data.found) return;
    if (type == Code('t', 'r', 'k', 'n')) {
        if (!tags.track && data.value.size() >= 4) tags.track = Be16At(data.value, 2).value_or(0);
        return;
    }
    if (type == Code('g', 'n', 'r', 'e')) {
        const uint16_t number = Be16At(data.value, 0).value_or(0);
        if (number > 0 && !tags.genreIndex) tags.genreIndex = number - 1;
        return;
    }
    if (data.dataType != kUtf8DataType) return;
    std::string text = TextUpToNul(data.value);
    switch (type) {
    case Copyright('n', 'a', 'm'): Fill(tags.title, std::move(text), kUtf8, true); break;
    case Copyright('A', 'R', 'T'): Fill(tags.artist, std::move(text), kUtf8, true); break;
    case Copyright('a', 'l', 'b'): Fill(tags.album, std::move(text), kUtf8, true); break;
    case Copyright('c', 'm', 't'): Fill(tags.comments, std::move(text), kUtf8, true); break;
    case Copyright('g', 'e', 'n'): Fill(tags.genre, std::move(text), kUtf8, true); break;
    case Copyright('w', 'r', 't'): Fill(tags.composer, std::move(text), kUtf8, true); break;
    case Copyright('d', 'a', 'y'):
        if (!tags.year) tags.year = LeadingNumber(text);
        break;
    default: break;
    }
}

// "meta" is a full atom in MP4 (4 bytes of version and flags before its
// children) and a plain one in QuickTime files: the children start where
// an atom of a known type does.
std::span<const uint8_t> MetaChildren(std::span<const uint8_t> meta)
{
    const uint32_t typeAtFour = Le32At(meta, 4).value_or(0);
    if (typeAtFour == Code('h', 'd', 'l', 'r') || typeAtFour == Code('i', 'l', 's', 't')) return meta;
    return meta.size() >= 4 ? meta.subspan(4) : std::span<const uint8_t>();
}

void ReadItemList(std::span<const uint8_t> meta, int depth, WalkBudget& budget, MovieTags& tags)
{
    WalkAtoms(MetaChildren(meta), depth + 1, budget, [&](uint32_t type, std::span<const uint8_t> payload, int d) {
        if (type != Code('i', 'l', 's', 't')) return;
        WalkAtoms(payload, d + 1, budget, [&](uint32_t item, std::span<const uint8_t> itemPayload, int itemDepth) {
            ReadListItem(item, itemPayload, itemDepth, budget, tags);
        });
    });
}

// The inflated "moov" of a "cmov": "dcom" names the compression ("zlib"),
// "cmvd" holds the 32-bit inflated size and the zlib stream. Nothing for
// another compression, a size above the bound or a stream that does not
// inflate to exactly that size.
std::optional<std::vector<uint8_t>> InflateMovieHeader(std::span<const uint8_t> cmov, WalkBudget& budget)
{
    uint32_t compression = 0;
    std::span<const uint8_t> packed;
    WalkAtoms(cmov, 2, budget, [&](uint32_t type, std::span<const uint8_t> payload, int) {
        if (type == Code('d', 'c', 'o', 'm')) compression = Le32At(payload, 0).value_or(0);
        if (type == Code('c', 'm', 'v', 'd') && compression == Code('z', 'l', 'i', 'b')) packed = payload;
    });
    const uint32_t size = Be32At(packed, 0).value_or(0);
    if (packed.size() <= 4 || size == 0 || size > kMaxInflatedMoov) return std::nullopt;
    std::vector<uint8_t> inflated(size);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(packed.data() + 4);
    stream.avail_in = uInt(packed.size() - 4);
    stream.next_out = inflated.data();
    stream.avail_out = size;
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != size) return std::nullopt;
    return inflated;
}

void ParseTagsWithin(std::span<const uint8_t> moovPayload, MovieTags& tags, WalkBudget& budget, int nesting);

// An inflated header is a whole "moov" atom: its payload is parsed in turn.
void ParseCompressedHeader(std::span<const uint8_t> cmov, MovieTags& tags, WalkBudget& budget, int nesting)
{
    if (nesting >= kMaxCompressedNesting) return;
    const std::optional<std::vector<uint8_t>> inflated = InflateMovieHeader(cmov, budget);
    if (!inflated) return;
    WalkAtoms(*inflated, 1, budget, [&](uint32_t type, std::span<const uint8_t> payload, int) {
        if (type == Code('m', 'o', 'o', 'v')) ParseTagsWithin(payload, tags, budget, nesting + 1);
    });
}

void ParseTagsWithin(std::span<const uint8_t> moovPayload, MovieTags& tags, WalkBudget& budget, int nesting)
{
    // The item lists are read after every text item of "udta".
    std::vector<std::span<const uint8_t>> metas;
    std::vector<int> metaDepths;
    WalkAtoms(moovPayload, 1, budget, [&](uint32_t type, std::span<const uint8_t> payload, int depth) {
        if (type == Code('c', 'm', 'o', 'v')) ParseCompressedHeader(payload, tags, budget, nesting);
        if (type != Code('u', 'd', 't', 'a')) return;
        WalkAtoms(payload, depth + 1, budget, [&](uint32_t child, std::span<const uint8_t> item, int itemDepth) {
            if (child == Code('m', 'e', 't', 'a')) {
                metas.push_back(item);
                metaDepths.push_back(itemDepth);
            } else if ((child & 0xFF) == 0xA9 || child == Code('n', 'a', 'm', 'e')) {
                ReadTextItem(child, item, tags);
            }
        });
        WalkAtoms(payload, depth + 1, budget,
                  [&](uint32_t child, std::span<const uint8_t> item, int) { ReadAssetItem(child, item, tags); });
    });
    for (size_t i = 0; i < metas.size(); ++i)
        ReadItemList(metas[i], metaDepths[i], budget, tags);
}

}  // namespace

void ParseMovieTags(std::span<const uint8_t> moovPayload, MovieTags& tags)
{
    WalkBudget budget;
    ParseTagsWithin(moovPayload, tags, budget, 0);
}

bool ReadMovieTags(const std::string& path, MovieTags& tags)
{
    FileSource file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (!file.IsOpen()) return false;
    const int64_t fileSize = file.Size();
    if (fileSize <= 0) return false;
    uint64_t at = 0;
    for (uint32_t count = 0; count < kMaxAtoms && uint64_t(fileSize) - at >= 8; ++count) {
        std::array<uint8_t, 16> head{};
        const size_t got = file.ReadAt(int64_t(at), head);
        if (got < 8) return false;
        uint64_t size = Be32At(head, 0).value_or(0), header = 8;
        if (size == 1) {
            if (got < 16) return false;
            size = Be64At(head, 8).value_or(0);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(fileSize) - at;
        }
        if (size < header || size > uint64_t(fileSize) - at) return false;
        if (Le32At(head, 4).value_or(0) == Code('m', 'o', 'o', 'v')) {
            const uint64_t payloadSize = size - header;
            if (payloadSize > kMaxMoovPayload) return false;
            std::vector<uint8_t> payload(static_cast<size_t>(payloadSize));
            if (file.ReadAt(int64_t(at + header), payload) != payload.size()) return false;
            ParseMovieTags(payload, tags);
            return true;
        }
        at += size;
    }
    return false;
}

}  // namespace vek
