// The Vorbis comment header packet: packet type 3, "vorbis", the vendor
// string, a list of "NAME=value" comments (UTF-8, each with a 32-bit
// little-endian length) and a framing bit. Pure parse and build over bytes,
// and the mapping between the comments and the tag object's TagRecord; no
// I/O.
#pragma once

#include "metadata/tagrecord.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vek::vorbis {

// Why bytes are not a usable comment header.
enum class CommentFault : uint8_t {
    None,
    NotCommentHeader,   // shorter than 7 bytes, or not type 3 followed by "vorbis"
    VendorPastPacket,   // the vendor length field or the vendor string runs past the packet
    CountPastPacket,    // the count field is missing, or more comments than 4-byte length fields fit
    CommentPastPacket,  // a comment's length field or bytes run past the packet
    NoFramingBit,       // the byte after the last comment is missing or has bit 0 clear
};

const char* FaultName(CommentFault fault);

// The contents of a comment header. Comments are kept as their bytes (the
// format says "NAME=value" in UTF-8, files do not always keep to it).
struct CommentHeader {
    std::string vendor;
    std::vector<std::string> comments;
};

struct ParsedComments {
    CommentFault fault = CommentFault::NotCommentHeader;
    CommentHeader header;
    bool Valid() const { return fault == CommentFault::None; }
};

// The comment header in `packet` (the whole packet; bytes after the framing
// byte are ignored, as decoders do). Never allocates more than the packet
// holds.
ParsedComments ParseCommentPacket(std::span<const uint8_t> packet);

// The packet for `header`, framing bit set. Empty when a string or the
// count does not fit its 32-bit field.
std::vector<uint8_t> BuildCommentPacket(const CommentHeader& header);

// The name of a comment (the bytes before the first '='; the whole comment
// when it has none) and its value (after that '='; empty when none).
std::string_view CommentName(std::string_view comment);
std::string_view CommentValue(std::string_view comment);

// Whether a comment's name is one the TagRecord holds (ASCII case ignored):
// album, title, artist, comment, copyright, genre, composer, originalartist,
// url, encodedby, date, tracknumber.
bool IsRecordComment(std::string_view comment);

// The decimal number at the start of a value ("2003-05-01" gives 2003),
// after leading blanks and an optional sign; 0 without digits. Saturates at
// the 32-bit range.
int32_t LeadingNumber(std::string_view value);

// Copies into `tags` the first comment of each record name (ASCII case
// ignored): text values decoded as UTF-8, or in the ANSI code page when they
// are not valid UTF-8; date and tracknumber become Year and Track. Fields
// without a comment keep their values. False when a string cannot be
// allocated (the fields stored so far stay).
bool StoreRecordFields(const std::vector<std::string>& comments, TagRecord& tags);

// The comment list written for `tags`: Album, Title, Artist, Comment,
// Copyright, Genre, Composer, OriginalArtist, URL, EncodedBy, always, as
// "Name=" + UTF-8 value (a null or empty field as "Name="); then "Date=" the
// Year when it is above 0 and "TrackNumber=" the Track when it is above 0;
// then, unchanged and in their order, the comments of `kept` whose names the
// record does not hold.
std::vector<std::string> RecordComments(const TagRecord& tags, const std::vector<std::string>& kept);

}  // namespace vek::vorbis
