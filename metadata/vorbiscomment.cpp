#include "metadata/vorbiscomment.h"

#include "containers/byte_reader.h"
#include "metadata/tag_text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace vek::vorbis {

namespace {

constexpr uint8_t kCommentPacketType = 3;
constexpr std::string_view kCodecName = "vorbis";

// The record's text fields with the names they are written under; read
// names are the same without regard to case.
struct TextField {
    std::string_view name;
    Bstr TagRecord::*field;
};

constexpr std::array<TextField, 10> kTextFields{{
    {"Album", &TagRecord::Album},
    {"Title", &TagRecord::Title},
    {"Artist", &TagRecord::Artist},
    {"Comment", &TagRecord::Comments},
    {"Copyright", &TagRecord::Copyright},
    {"Genre", &TagRecord::Genre},
    {"Composer", &TagRecord::Composer},
    {"OriginalArtist", &TagRecord::OriginalArtist},
    {"URL", &TagRecord::URL},
    {"EncodedBy", &TagRecord::EncodedBy},
}};

constexpr std::string_view kDateName = "Date";
constexpr std::string_view kTrackName = "TrackNumber";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string_view AsText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A 32-bit length and that many bytes.
bool ReadCounted(ByteReader& reader, std::string& text)
{
    uint32_t length = 0;
    std::span<const uint8_t> bytes;
    if (!reader.Read32(length) || !reader.ReadBytes(length, bytes)) return false;
    text.assign(AsText(bytes));
    return true;
}

bool FitsField(size_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

void PutCounted(ByteWriter& writer, std::string_view text)
{
    writer.Put32(uint32_t(text.size()));
    writer.PutBytes(AsBytes(text));
}

// The first comment named `name`, if any.
const std::string* FirstNamed(const std::vector<std::string>& comments, std::string_view name)
{
    for (const std::string& comment : comments)
        if (SameName(CommentName(comment), name)) return &comment;
    return nullptr;
}

std::string Named(std::string_view name, std::string_view value)
{
    std::string comment;
    comment.reserve(name.size() + 1 + value.size());
    comment.append(name).append("=").append(value);
    return comment;
}

}  // namespace

const char* FaultName(CommentFault fault)
{
    switch (fault) {
    case CommentFault::None: return "none";
    case CommentFault::NotCommentHeader: return "not a comment header";
    case CommentFault::VendorPastPacket: return "vendor string past the packet";
    case CommentFault::CountPastPacket: return "comment count past the packet";
    case CommentFault::CommentPastPacket: return "comment past the packet";
    case CommentFault::NoFramingBit: return "no framing bit";
    }
    return nullptr;
}

ParsedComments ParseCommentPacket(std::span<const uint8_t> packet)
{
    ParsedComments result;
    ByteReader reader(packet);
    uint8_t type = 0;
    std::span<const uint8_t> codec;
    if (!reader.Read8(type) || type != kCommentPacketType || !reader.ReadBytes(kCodecName.size(), codec) ||
        AsText(codec) != kCodecName)
        return result;
    if (!ReadCounted(reader, result.header.vendor)) {
        result.fault = CommentFault::VendorPastPacket;
        return result;
    }
    uint32_t count = 0;
    // Every comment takes at least its length field.
    if (!reader.Read32(count) || !reader.HasItems(count, 4)) {
        result.fault = CommentFault::CountPastPacket;
        return result;
    }
    result.header.comments.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadCounted(reader, result.header.comments.emplace_back())) {
            result.fault = CommentFault::CommentPastPacket;
            return result;
        }
    }
    uint8_t framing = 0;
    if (!reader.Read8(framing) || (framing & 1) == 0) {
        result.fault = CommentFault::NoFramingBit;
        return result;
    }
    result.fault = CommentFault::None;
    return result;
}

std::vector<uint8_t> BuildCommentPacket(const CommentHeader& header)
{
    if (!FitsField(header.vendor.size()) || !FitsField(header.comments.size())) return {};
    for (const std::string& comment : header.comments)
        if (!FitsField(comment.size())) return {};
    ByteWriter writer;
    writer.Put8(kCommentPacketType);
    writer.PutBytes(AsBytes(kCodecName));
    PutCounted(writer, header.vendor);
    writer.Put32(uint32_t(header.comments.size()));
    for (const std::string& comment : header.comments)
        PutCounted(writer, comment);
    writer.Put8(1);
    return writer.Take();
}

std::string_view CommentName(std::string_view comment) { return comment.substr(0, comment.find('=')); }

std::string_view CommentValue(std::string_view comment)
{
    const size_t equals = comment.find('=');
    return equals == std::string_view::npos ? std::string_view() : comment.substr(equals + 1);
}

bool IsRecordComment(std::string_view comment)
{
    const std::string_view name = CommentName(comment);
    for (const TextField& text : kTextFields)
        if (SameName(name, text.name)) return true;
    return SameName(name, kDateName) || SameName(name, kTrackName);
}

int32_t LeadingNumber(std::string_view value)
{
    size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || (value[at] >= '\t' && value[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) negative = value[at++] == '-';
    int64_t number = 0;
    const int64_t limit =
        negative ? -int64_t(std::numeric_limits<int32_t>::min()) : int64_t(std::numeric_limits<int32_t>::max());
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        number = std::min(limit, number * 10 + (value[at] - '0'));
    return int32_t(negative ? -number : number);
}

bool StoreRecordFields(const std::vector<std::string>& comments, TagRecord& tags)
{
    for (const TextField& text : kTextFields) {
        const std::string* comment = FirstNamed(comments, text.name);
        if (comment && FAILED((tags.*text.field).Assign(FromUtf8OrAnsi(CommentValue(*comment))))) return false;
    }
    if (const std::string* date = FirstNamed(comments, kDateName)) tags.Year = LeadingNumber(CommentValue(*date));
    if (const std::string* track = FirstNamed(comments, kTrackName)) tags.Track = LeadingNumber(CommentValue(*track));
    return true;
}

std::vector<std::string> RecordComments(const TagRecord& tags, const std::vector<std::string>& kept)
{
    std::vector<std::string> comments;
    comments.reserve(kTextFields.size() + 2 + kept.size());
    for (const TextField& text : kTextFields)
        comments.push_back(Named(text.name, ToUtf8((tags.*text.field).View())));
    if (tags.Year > 0) comments.push_back(Named(kDateName, std::to_string(tags.Year)));
    if (tags.Track > 0) comments.push_back(Named(kTrackName, std::to_string(tags.Track)));
    for (const std::string& comment : kept)
        if (!IsRecordComment(comment)) comments.push_back(comment);
    return comments;
}

}  // namespace vek::vorbis
