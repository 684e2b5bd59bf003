// The description, tags and markers of an ASF file, and their rewrite.
//
// Tags live in the ASF content description (title, author, copyright,
// description) and the extended content description (WM/AlbumTitle,
// WM/Genre, WM/Year, ...); libavformat reads and writes both as its
// metadata, under its own names for the common ones. Markers are the ASF
// marker object, which libavformat reads and writes as chapters.
#pragma once

#include "av_io.h"
#include "stream_facts.h"
#include "wma_reader.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vekwma {

// The twelve fields hosts edit, in their interface order.
enum class TagField {
    Album,
    Artist,
    Comments,
    Copyright,
    Genre,
    Title,
    Year,
    Url,
    Track,
    EncodedBy,
    Composer,
    OriginalArtist
};
inline constexpr int kTagFieldCount = 12;

struct Marker {
    std::string label;  // UTF-8
    int64_t timeMs = 0;
};

struct AsfTags {
    StreamFacts facts;
    std::array<std::string, kTagFieldCount> fields;  // UTF-8; empty when absent
    std::vector<Marker> markers;
};

// Reads the description, fields and markers of the ASF bytes.
Failure ReadAsfTags(std::unique_ptr<InputBytes> bytes, AsfTags& out);

// Rewrites the file at path with fields and markers: every packet is copied
// unchanged into a new file beside it, which replaces the original only
// once it is complete and on disk. On any failure the original is left as
// it was and the new file removed.
Failure WriteAsfTags(const std::string& path, const AsfTags& tags);

}  // namespace vekwma
