#include "metadata/id3v2.h"

#include "containers/byte_reader.h"
#include "metadata/id3v1.h"
#include "metadata/tag_text.h"

#include <algorithm>
#include <cstring>

namespace vek::id3v2 {

namespace {

constexpr std::string_view kSlotIds[kSlotCount] = {"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON",
                                                   "COMM", "TCOM", "WXXX", "TENC", "TCOP", "TOPE"};

// Header flags.
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedHeader = 0x40;
constexpr uint8_t kFooter = 0x10;  // 2.4

// Text encodings: the code page (ISO-8859-1 by the format's word), UTF-16
// with a byte-order mark, and the two that 2.4 added.
constexpr uint8_t kLatin1 = 0;
constexpr uint8_t kUtf16 = 1;
constexpr uint8_t kUtf16Be = 2;
constexpr uint8_t kUtf8 = 3;

// Frames that 2.4 introduced: a 2.3 tag has no place for them.
constexpr std::string_view kNewIn24[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDOR", "TDRC", "TDRL",
                                         "TDTG", "TIPL", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT", "TSST"};
// Frames whose content starts with a text encoding byte.
constexpr std::string_view kEncoded[] = {"COMM", "USLT", "WXXX", "APIC", "GEOB",
                                         "SYLT", "USER", "OWNE", "COMR", "IPLS"};

std::string_view SlotId(size_t slot) { return kSlotIds[slot]; }

template <size_t N>
bool Holds(const std::string_view (&ids)[N], std::string_view id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool IsSlotId(std::string_view id)
{
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        if (SlotId(slot) == id) return true;
    return false;
}

bool IsValidId(std::string_view id)
{
    return id.size() == 4 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

uint32_t Syncsafe(uint32_t value)
{
    return ((value >> 21) & 0x7F) << 24 | ((value >> 14) & 0x7F) << 16 | ((value >> 7) & 0x7F) << 8 | (value & 0x7F);
}

// A syncsafe field's value, nothing when a byte has its top bit set.
std::optional<uint32_t> FromSyncsafe(uint32_t field)
{
    if (field & 0x80808080u) return std::nullopt;
    return (field >> 24) << 21 | ((field >> 16) & 0x7F) << 14 | ((field >> 8) & 0x7F) << 7 | (field & 0x7F);
}

std::string_view AsChars(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---------------------------------------------------------------- strings

size_t TerminatorWidth(uint8_t encoding) { return encoding == kUtf16 || encoding == kUtf16Be ? 2 : 1; }

// Where the string at the start of bytes ends: its terminator (a zero byte,
// or a zero unit on a unit boundary in UTF-16), or the end of the bytes.
size_t StringEnd(uint8_t encoding, std::span<const uint8_t> bytes)
{
    if (bytes.empty()) return 0;
    if (TerminatorWidth(encoding) == 1) {
        const void* zero = std::memchr(bytes.data(), 0, bytes.size());
        return zero ? size_t(static_cast<const uint8_t*>(zero) - bytes.data()) : bytes.size();
    }
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        if (bytes[at] == 0 && bytes[at + 1] == 0) return at;
    return bytes.size();
}

// The string at the start of bytes; `rest` gets what follows its terminator.
std::span<const uint8_t> TakeString(uint8_t encoding, std::span<const uint8_t> bytes, std::span<const uint8_t>* rest)
{
    const size_t end = StringEnd(encoding, bytes);
    if (rest) *rest = bytes.subspan(std::min(bytes.size(), end + TerminatorWidth(encoding)));
    return bytes.first(end);
}

std::u16string Decode(uint8_t encoding, std::span<const uint8_t> bytes)
{
    switch (encoding) {
    case kUtf16: return FromUtf16(bytes, false);
    case kUtf16Be: return FromUtf16(bytes, true);
    case kUtf8: return FromUtf8OrAnsi(AsChars(bytes));
    default: return FromAnsi(AsChars(bytes));
    }
}

// The first string of bytes in an encoding, as a text frame's value is read.
std::u16string DecodeFirst(uint8_t encoding, std::span<const uint8_t> bytes)
{
    return Decode(encoding, TakeString(encoding, bytes, nullptr));
}

// ---------------------------------------------------------------- frames

struct Frame {
    std::string_view id;
    uint8_t status = 0;   // the first flag byte as stored
    bool opaque = false;  // compressed or encrypted: no text to read
    bool grouped = false;
    std::span<const uint8_t> content;  // group byte and data length taken off, unsynchronisation undone (2.4)
};

// The frames of a tag in order. Sizes are checked against the tag: a frame
// that would pass its end, or of size 0 (padding), ends the walk.
class FrameWalk {
public:
    FrameWalk(std::span<const uint8_t> bytes, const Header& header) : header_(header)
    {
        ByteReader tag(bytes);
        if (!tag.Skip(kHeaderSize) || !tag.Child(header.size, frames_)) return;
        if (header.flags & kExtendedHeader) SkipExtendedHeader();
    }

    bool Next(Frame& frame)
    {
        std::span<const uint8_t> id;
        uint32_t sizeField = 0;
        uint8_t status = 0, format = 0;
        if (!frames_.ReadBytes(4, id) || !frames_.Read32Be(sizeField) || !frames_.Read8(status) ||
            !frames_.Read8(format))
            return false;
        const uint32_t size = header_.major >= 4 ? FromSyncsafe(sizeField).value_or(sizeField) : sizeField;
        ByteReader content;
        if (size == 0 || !frames_.Child(size, content)) {
            frames_.Seek(frames_.Size());
            return false;
        }
        frame = Frame{AsChars(id), status};
        if (header_.major >= 4)
            Take24Flags(format, content, frame);
        else
            Take23Flags(format, content, frame);
        return true;
    }

private:
    // 2.3: a size field counting the bytes after it (6 or 10); 2.4: a
    // syncsafe size counting the whole extended header.
    void SkipExtendedHeader()
    {
        uint32_t field = 0;
        if (!frames_.Read32Be(field)) return;
        if (header_.major >= 4) {
            const std::optional<uint32_t> size = FromSyncsafe(field);
            if (size && *size >= 6 && frames_.Skip(*size - 4)) return;
        } else if (frames_.Skip(field)) {
            return;
        }
        frames_.Seek(frames_.Size());  // an extended header past the tag: no frames
    }

    // Compression and encryption leave no text to read; a group byte
    // comes before the content.
    void Take23Flags(uint8_t format, ByteReader& content, Frame& frame)
    {
        frame.opaque = (format & 0xC0) != 0;
        frame.grouped = (format & 0x20) != 0;
        if (frame.grouped && !content.Skip(1)) frame.opaque = true;
        frame.content = content.Rest();
    }

    // 2.4 adds a data length (4 bytes after the group byte) and
    // unsynchronisation by frame or by tag.
    void Take24Flags(uint8_t format, ByteReader& content, Frame& frame)
    {
        frame.opaque = (format & 0x0C) != 0;
        frame.grouped = (format & 0x40) != 0;
        if ((frame.grouped && !content.Skip(1)) || ((format & 0x01) && !content.Skip(4))) frame.opaque = true;
        frame.content = content.Rest();
        if (frame.opaque || !((format & 0x02) || (header_.flags & kUnsynchronised))) return;
        // Every FF 00 pair was an FF.
        undone_.clear();
        const std::span<const uint8_t> stored = frame.content;
        for (size_t i = 0; i < stored.size(); ++i) {
            undone_.push_back(stored[i]);
            if (stored[i] == 0xFF && i + 1 < stored.size() && stored[i + 1] == 0) ++i;
        }
        frame.content = undone_;
    }

    Header header_;
    ByteReader frames_;
    std::vector<uint8_t> undone_;
};

// ---------------------------------------------------------------- reading

struct SlotReader {
    Texts texts;
    // Comment and URL frames with an empty description are the tag object's
    // own; one with a description fills the slot only when there is none.
    bool plain[kSlotCount] = {};

    void Read(const Frame& frame)
    {
        if (frame.opaque) return;
        if (frame.id == "TDRC") {
            texts.recordingTime = TextOf(frame.content);
            return;
        }
        for (size_t slot = 0; slot < kSlotCount; ++slot) {
            if (frame.id != SlotId(slot)) continue;
            if (slot == kComments)
                Described(slot, CommentOf(frame.content));
            else if (slot == kUrl)
                Described(slot, UrlOf(frame.content));
            else
                texts.slots[slot] = TextOf(frame.content);
            return;
        }
    }

private:
    struct DescribedText {
        bool described = false;
        std::u16string text;
    };

    void Described(size_t slot, DescribedText value)
    {
        if (value.described && plain[slot]) return;
        plain[slot] = !value.described;
        texts.slots[slot] = std::move(value.text);
    }

    // Encoding, then the text.
    static std::u16string TextOf(std::span<const uint8_t> content)
    {
        if (content.empty()) return {};
        return DecodeFirst(content[0], content.subspan(1));
    }

    // Encoding, language (3 bytes), a terminated description, the text.
    static DescribedText CommentOf(std::span<const uint8_t> content)
    {
        if (content.size() < 4) return {};
        const uint8_t encoding = content[0];
        std::span<const uint8_t> rest;
        const std::span<const uint8_t> description = TakeString(encoding, content.subspan(4), &rest);
        return {!Decode(encoding, description).empty(), DecodeFirst(encoding, rest)};
    }

    // Encoding, a terminated description, then the URL, always in the
    // code page.
    static DescribedText UrlOf(std::span<const uint8_t> content)
    {
        if (content.empty()) return {};
        const uint8_t encoding = content[0];
        std::span<const uint8_t> rest;
        const std::span<const uint8_t> description = TakeString(encoding, content.subspan(1), &rest);
        return {!Decode(encoding, description).empty(), DecodeFirst(kLatin1, rest)};
    }
};

// ---------------------------------------------------------------- writing

void PutFrame(ByteWriter& out, std::string_view id, uint8_t status, std::span<const uint8_t> content)
{
    out.PutBytes({reinterpret_cast<const uint8_t*>(id.data()), 4});
    out.Put32Be(uint32_t(content.size()));
    out.Put8(status);
    out.Put8(0);
    out.PutBytes(content);
}

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Prefix and text of a slot's frame.
std::string SlotContent(size_t slot, std::u16string_view text)
{
    if (slot == kUrl) return std::string("\0\0", 2) + UrlBytes(text);
    bool fits = true;
    std::string ansi = ToAnsi(text, &fits);
    const bool comment = slot == kComments;
    if (fits) return (comment ? std::string("\0eng\0", 5) : std::string(1, '\0')) + ansi;
    // The empty description in UTF-16 is a byte-order mark and a zero unit.
    return (comment ? std::string("\x01"
                                  "eng"
                                  "\xff\xfe\0\0",
                                  8)
                    : std::string(1, '\x01')) +
           ToUtf16WithBom(text);
}

// Strings of a 2.4 frame in UTF-16BE or UTF-8 as UTF-16 with a byte-order
// mark each, terminators kept where they were; `count` strings, then the
// remaining bytes unchanged.
void Reencode(uint8_t encoding, std::span<const uint8_t> bytes, size_t count, ByteWriter& out)
{
    for (; count > 0 && !bytes.empty(); --count) {
        std::span<const uint8_t> rest;
        const std::span<const uint8_t> text = TakeString(encoding, bytes, &rest);
        const std::string unicode = ToUtf16WithBom(Decode(encoding, text));
        out.PutBytes(AsBytes(unicode));
        const bool terminated = text.size() < bytes.size();
        if (terminated) out.Put16(0);
        bytes = rest;
    }
    out.PutBytes(bytes);
}

// A frame's content as a 2.3 tag holds it; nothing when it cannot.
std::optional<std::vector<uint8_t>> HeldContent(std::string_view id, std::span<const uint8_t> content)
{
    const bool encoded = id[0] == 'T' || Holds(kEncoded, id);
    if (!encoded || content.empty() || content[0] == kLatin1 || content[0] == kUtf16)
        return std::vector<uint8_t>(content.begin(), content.end());
    const uint8_t encoding = content[0];
    if (encoding != kUtf16Be && encoding != kUtf8) return std::nullopt;
    constexpr size_t kAll = SIZE_MAX;
    ByteWriter out;
    out.Put8(kUtf16);
    const std::span<const uint8_t> body = content.subspan(1);
    if (id[0] == 'T') {
        Reencode(encoding, body, kAll, out);
    } else if (id == "COMM" || id == "USLT") {
        if (body.size() < 3) return std::nullopt;
        out.PutBytes(body.first(3));  // language
        Reencode(encoding, body.subspan(3), kAll, out);
    } else if (id == "WXXX") {
        Reencode(encoding, body, 1, out);  // the description; the URL is in the code page
    } else if (id == "APIC") {
        // MIME type (code page, terminated), picture type, description, data.
        const size_t mimeEnd = StringEnd(kLatin1, body);
        if (mimeEnd + 2 > body.size()) return std::nullopt;
        out.PutBytes(body.first(mimeEnd + 2));
        Reencode(encoding, body.subspan(mimeEnd + 2), 1, out);
    } else {
        return std::nullopt;
    }
    return out.Take();
}

}  // namespace

std::string_view SlotFrameId(size_t slot) { return slot < kSlotCount ? SlotId(slot) : std::string_view(); }

uint64_t Header::TotalSize() const
{
    return kHeaderSize + uint64_t(size) + (major >= 4 && (flags & kFooter) ? kHeaderSize : 0);
}

std::optional<Header> ParseHeader(std::span<const uint8_t> bytes)
{
    ByteReader reader(bytes);
    std::span<const uint8_t> magic;
    Header header;
    uint32_t size = 0;
    if (!reader.ReadBytes(3, magic) || AsChars(magic) != "ID3" || !reader.Read8(header.major) ||
        !reader.Read8(header.revision) || !reader.Read8(header.flags) || !reader.Read32Be(size))
        return std::nullopt;
    const std::optional<uint32_t> value = FromSyncsafe(size);
    if (header.major == 0xFF || header.revision == 0xFF || !value) return std::nullopt;
    header.size = *value;
    return header;
}

std::optional<Texts> ParseTag(std::span<const uint8_t> bytes)
{
    const std::optional<Header> header = ParseHeader(bytes);
    if (!header || !header->IsReadable() || bytes.size() - kHeaderSize < header->size) return std::nullopt;
    SlotReader reader;
    FrameWalk walk(bytes, *header);
    for (Frame frame; walk.Next(frame);)
        reader.Read(frame);
    return std::move(reader.texts);
}

bool StoreTexts(const Texts& texts, TagRecord& tags)
{
    const std::pair<Bstr*, size_t> fields[] = {
        {&tags.Title, kTitle},
        {&tags.Artist, kArtist},
        {&tags.Album, kAlbum},
        {&tags.Genre, kGenre},
        {&tags.Comments, kComments},
        {&tags.Composer, kComposer},
        {&tags.URL, kUrl},
        {&tags.EncodedBy, kEncodedBy},
        {&tags.Copyright, kCopyright},
        {&tags.OriginalArtist, kOriginalArtist},
    };
    for (const auto& [field, slot] : fields)
        if (FAILED(field->Assign(texts.slots[slot]))) return false;
    const std::u16string& year = texts.slots[kYear].empty() ? texts.recordingTime : texts.slots[kYear];
    tags.Year = id3v1::LeadingNumber(year);
    tags.Track = id3v1::LeadingNumber(texts.slots[kTrack]);
    return true;
}

SlotTexts WrittenTexts(const TagRecord& tags)
{
    const auto decimal = [](int32_t value) {
        const std::string digits = std::to_string(std::max(value, 0));
        return std::u16string(digits.begin(), digits.end());
    };
    SlotTexts slots;
    slots[kTitle] = tags.Title.View();
    slots[kArtist] = tags.Artist.View();
    slots[kAlbum] = tags.Album.View();
    slots[kTrack] = decimal(tags.Track);
    slots[kYear] = decimal(tags.Year);
    slots[kGenre] = tags.Genre.View();
    slots[kComments] = tags.Comments.View();
    slots[kComposer] = tags.Composer.View();
    slots[kUrl] = tags.URL.View();
    slots[kEncodedBy] = tags.EncodedBy.View();
    slots[kCopyright] = tags.Copyright.View();
    slots[kOriginalArtist] = tags.OriginalArtist.View();
    return slots;
}

std::optional<std::vector<uint8_t>> BuildTag(const SlotTexts& slots, std::span<const uint8_t> carried)
{
    std::array<std::string, kSlotCount> contents;
    uint64_t size = carried.size() + kPadding;
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        contents[slot] = SlotContent(slot, slots[slot]);
        size += kFrameHeaderSize + contents[slot].size();
    }
    if (size > kMaxTagSize) return std::nullopt;
    ByteWriter out;
    out.PutBytes(AsBytes("ID3"));
    out.Put8(3);
    out.Put8(0);
    out.Put8(0);
    out.Put32Be(Syncsafe(uint32_t(size)));
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        PutFrame(out, SlotId(slot), 0, AsBytes(contents[slot]));
    out.PutBytes(carried);
    out.PutZeros(kPadding);
    return out.Take();
}

std::string UrlBytes(std::u16string_view url)
{
    bool fits = true;
    std::string bytes = ToAnsi(url, &fits);
    if (fits) return bytes;
    // A character the code page lacks goes as its UTF-8 bytes, each %XX, as
    // a URL with such characters is sent.
    bytes.clear();
    constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < url.size();) {
        const bool pair = at + 1 < url.size() && url[at] >= 0xD800 && url[at] < 0xDC00 && url[at + 1] >= 0xDC00 &&
                          url[at + 1] < 0xE000;
        const std::u16string_view character = url.substr(at, pair ? 2 : 1);
        at += character.size();
        std::string ansi = ToAnsi(character, &fits);
        if (fits) {
            bytes += ansi;
            continue;
        }
        for (unsigned char c : ToUtf8(character)) {
            bytes += '%';
            bytes += kHex[c >> 4];
            bytes += kHex[c & 15];
        }
    }
    return bytes;
}

// The frames of a 2.3 tag beyond the twelve slots (pictures, lyrics, private
// and user frames), unchanged: a rewrite must not lose what it does not
// edit. Not those that ask to be dropped when the tag changes, nor
// compressed, encrypted or grouped ones, nor any of a tag unsynchronised as
// a whole (its stored bytes are not the frames' own).
std::vector<uint8_t> CarriedFrames23(std::span<const uint8_t> bytes, const Header& header)
{
    if (header.flags & kUnsynchronised) return {};
    ByteWriter out;
    FrameWalk walk(bytes, header);
    for (Frame frame; walk.Next(frame);) {
        // 0x80: the frame is to be dropped when the tag is altered.
        if (frame.opaque || frame.grouped || (frame.status & 0x80) || !IsValidId(frame.id) || IsSlotId(frame.id))
            continue;
        PutFrame(out, frame.id, frame.status, frame.content);
    }
    return out.Take();
}

std::vector<uint8_t> CarriedFrames(std::span<const uint8_t> bytes)
{
    const std::optional<Header> header = ParseHeader(bytes);
    if (!header || bytes.size() - kHeaderSize < header->size) return {};
    if (header->major == 3) return CarriedFrames23(bytes, *header);
    if (header->major != 4) return {};
    ByteWriter out;
    FrameWalk walk(bytes, *header);
    for (Frame frame; walk.Next(frame);) {
        // 0x40: the frame is to be dropped when the tag is altered.
        if (frame.opaque || frame.grouped || (frame.status & 0x40) || !IsValidId(frame.id) || IsSlotId(frame.id) ||
            Holds(kNewIn24, frame.id))
            continue;
        const std::optional<std::vector<uint8_t>> content = HeldContent(frame.id, frame.content);
        if (!content || content->empty()) continue;  // 2.3 has no frames of size 0
        // 2.4 keeps "file alter" and "read only" one bit lower than 2.3.
        const uint8_t status = uint8_t((frame.status & 0x30) << 1);
        PutFrame(out, frame.id, status, *content);
    }
    return out.Take();
}

}  // namespace vek::id3v2
