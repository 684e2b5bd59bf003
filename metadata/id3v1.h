// ID3v1: the 128-byte record at the end of an MPEG audio or Musepack file.
// Read in both layouts (1.0, and 1.1 with the track number in byte 126),
// written in the 1.1 layout. Text is in the ANSI code page. Pure functions
// over bytes; the file side is in id3tags.h.
#pragma once

#include "metadata/tagrecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vek::id3v1 {

constexpr size_t kRecordSize = 128;
// The genre list: 151 entries, of which the first 148 have names.
constexpr int kGenreCount = 151;
constexpr int kNamedGenres = 148;
constexpr uint8_t kOtherGenre = 12;

// The genre list entry of a number; empty for 148 to 150 and outside the list.
std::u16string_view GenreName(int number);
// The genre byte written for a genre text: "(n)" (the ")" third, fourth or
// fifth) gives n, at most 148; else the entry of that exact name; else 12
// ("Other"). The low 8 bits of the number.
uint8_t GenreNumber(std::u16string_view genre);

// The decimal number at the start of a text, as years and track numbers are
// kept in tags: leading blanks and a sign allowed, digits up to the first
// other character; 0 when there are none; held at the 32-bit limits.
int32_t LeadingNumber(std::u16string_view text);

// What a record holds, its texts converted from the code page.
struct Record {
    std::u16string title;
    std::u16string artist;
    std::u16string album;
    std::u16string comment;
    std::u16string genre;
    int32_t year = 0;
    int32_t track = 0;  // 0 unless the 1.1 layout holds 1 to 127
};

// The record in the last 128 bytes of a file (bytes is those 128 bytes);
// nothing when they are fewer or do not start with "TAG".
std::optional<Record> ParseRecord(std::span<const uint8_t> bytes);
// Title, Artist, Album, Comments, Genre, Year and Track from the record; the
// other fields keep their values. False when memory runs out.
bool StoreRecord(const Record& record, TagRecord& tags);

// Whether a write removes the record instead: every text empty (or null),
// Year and Track 0.
bool IsRemoval(const TagRecord& tags);
// The 1.1 record written for the tags: texts cut to 30 bytes of the code
// page (characters it lacks become its default character), trailing blanks
// zeroed, the comment left 28 bytes by the track number.
std::array<uint8_t, kRecordSize> BuildRecord(const TagRecord& tags);

}  // namespace vek::id3v1
