// The text items of a movie: QuickTime user data ("udta" children such as
// 0xA9 "nam"), the 3GPP asset items ("titl", "perf", ...) and the metadata
// item list ("udta/meta/ilst") that current writers use. The parser works
// on the bytes of the "moov" payload; ReadMovieTags finds and reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vek {

// One text value as stored, and how its bytes are to be read.
struct MovieTagText {
    enum class Encoding { Ansi, Utf8 };
    std::string bytes;
    Encoding encoding = Encoding::Ansi;
    bool Empty() const { return bytes.empty(); }
};

struct MovieTags {
    MovieTagText title, artist, album, comments, composer, url, encodedBy, copyright, genre, originalArtist;
    std::optional<int32_t> year;
    std::optional<int32_t> track;
    // The ID3v1 genre number of an item-list "gnre" (stored as number + 1),
    // when no genre text was found.
    std::optional<int32_t> genreIndex;
};

// Fills tags from the payload of a "moov" atom. The QuickTime text items
// win; 3GPP asset items and then item-list items fill what is still empty.
void ParseMovieTags(std::span<const uint8_t> moovPayload, MovieTags& tags);

// Finds the top-level "moov" of the file and parses its tags. False when
// the file cannot be read or has no "moov" (tags then unchanged).
bool ReadMovieTags(const std::string& path, MovieTags& tags);

}  // namespace vek
