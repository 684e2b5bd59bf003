// Movie atoms as bytes: atom headers, the bounded walk over children, the
// sample tables, the sample descriptions and the compressed movie header.
// Everything here parses byte spans; reading them from the file is the
// atom file's and the movie file's work.
#pragma once

#include "containers/byte_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek::movie {

// One atom: its header length is 8, or 16 with a 64-bit size.
struct AtomHeader {
    uint32_t type = 0;  // FourCc order, as ReadFourCc gives it
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t headerSize = 8;

    uint64_t PayloadOffset() const { return start + headerSize; }
    uint64_t PayloadSize() const { return size - headerSize; }
    uint64_t End() const { return start + size; }
};

// Whether an atom that runs past its parent's end is cut to that end (a
// top-level "mdat" of a recording that stopped early) or ends the walk.
enum class Overrun { Stop, Cut };

// The header whose first bytes are `head`, of an atom at offset `at` inside
// a parent that ends at `end`. Nothing when the atom cannot be walked: fewer
// than 8 bytes, a size of 2 to 7, an extended size below 16, or an atom past
// the parent's end (unless cut). A size of 0 runs to the parent's end.
std::optional<AtomHeader> ParseAtomHeader(std::span<const uint8_t> head, uint64_t at, uint64_t end,
                                          Overrun overrun = Overrun::Stop);

// Limits of one walk over a movie: nesting deeper than 64 levels or more
// than 100,000 atoms stops it.
class WalkBudget {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr uint32_t kMaxAtoms = 100000;
    // Counts one more atom at `depth`; false (and exhausted from then on)
    // past either limit.
    bool Take(int depth);
    bool Exhausted() const { return exhausted_; }

private:
    uint32_t atoms_ = 0;
    bool exhausted_ = false;
};

// The children of a payload, in order; `visit(header, payload)` gets each
// child's header (offsets within `payload`) and its own payload. The walk
// ends at the first child that cannot be walked or when the budget runs out.
template <class Visit>
void WalkChildren(std::span<const uint8_t> payload, WalkBudget& budget, int depth, Visit&& visit)
{
    uint64_t at = 0;
    while (payload.size() - at >= 8) {
        const std::optional<AtomHeader> child = ParseAtomHeader(payload.subspan(size_t(at)), at, payload.size());
        if (!child || !budget.Take(depth)) return;
        visit(*child, payload.subspan(size_t(child->PayloadOffset()), size_t(child->PayloadSize())));
        at = child->End();
    }
}

struct TimeToSample {
    uint32_t count = 0;
    uint32_t duration = 0;
};

struct SampleToChunk {
    uint32_t firstChunk = 0;  // 1-based
    uint32_t samplesPerChunk = 0;
    uint32_t descriptionIndex = 0;
};

// The tables of one track's "stbl", as stored. Counts are bounded by what
// each atom's payload holds: a truncated table keeps the entries present.
struct SampleTables {
    std::vector<TimeToSample> timeToSample;
    std::vector<SampleToChunk> sampleToChunk;
    uint32_t commonSize = 0;
    uint32_t sampleCount = 0;
    std::vector<uint32_t> sizes;  // only when the common size is 0
    std::vector<uint64_t> chunkOffsets;
    std::vector<uint32_t> syncSamples;
    bool hasSizes = false;  // an "stsz" was met
};

void ParseTimeToSample(std::span<const uint8_t> payload, SampleTables& tables);
void ParseSampleToChunk(std::span<const uint8_t> payload, SampleTables& tables);
void ParseSampleSizes(std::span<const uint8_t> payload, SampleTables& tables);
// "stco" (32-bit offsets) and "co64" (64-bit offsets).
void ParseChunkOffsets(std::span<const uint8_t> payload, bool wide, SampleTables& tables);
void ParseSyncSamples(std::span<const uint8_t> payload, SampleTables& tables);

// The first edit of "elst": its segment duration (movie time units) and
// the media time it starts at (-1 for an empty edit). Versions 0 and 1.
struct FirstEdit {
    uint64_t segmentDuration = 0;
    int64_t mediaTime = -1;
};
std::optional<FirstEdit> ParseEditList(std::span<const uint8_t> payload);

// "mvhd" and "mdhd" (versions 0 and 1): time scale and duration.
struct TimeHeader {
    uint32_t timeScale = 0;
    uint64_t duration = 0;
};
std::optional<TimeHeader> ParseTimeHeader(std::span<const uint8_t> payload);
// "tkhd" (versions 0 and 1): the track duration in movie time units.
std::optional<uint64_t> ParseTrackDuration(std::span<const uint8_t> payload);
// "hdlr": the component subtype.
std::optional<uint32_t> ParseHandlerSubtype(std::span<const uint8_t> payload);

// One "stsd" entry as kept.
struct SampleDescription {
    uint32_t format = 0;  // FourCc order
    uint16_t dataReference = 0;
    // Sound fields.
    uint16_t version = 0;
    uint16_t revision = 0;
    uint32_t vendor = 0;
    uint16_t channels = 0;
    uint16_t sampleSize = 0;
    int16_t compressionId = 0;
    uint16_t packetSize = 0;
    uint32_t sampleRate = 0;  // integer part; a version-2 rate rounded
    uint32_t samplesPerPacket = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t bytesPerSample = 0;
    uint32_t lpcmFlags = 0;  // version 2: 1 float, 2 big-endian, 4 signed integer
    // Video fields.
    uint32_t temporalQuality = 0;
    uint32_t spatialQuality = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t horizontalResolution = 0;
    uint32_t verticalResolution = 0;
    uint32_t dataSize = 0;
    uint16_t frameCount = 0;
    std::string compressorName;
    uint16_t depth = 0;
    int16_t colourTable = 0;
    // The bytes after the fields: the description's extension atoms (for
    // sound, the contents of a "wave" atom that comes first).
    std::vector<uint8_t> extension;
};

enum class TrackType : int32_t { Unknown = 0, Video = 1, Sound = 2, Base = 3, Mpeg = 4 };

// The entries of an "stsd" payload, read by the track's type (the 16-byte
// entry head only for other types). Entries that do not fit end the list.
std::vector<SampleDescription> ParseSampleDescriptions(std::span<const uint8_t> payload, TrackType type);

// The atom a "cmov" holds, inflated: nothing for another compression than
// zlib, a declared size above the limit, or a stream that does not inflate
// to the declared size.
inline constexpr uint64_t kMaxInflatedHeader = uint64_t(64) << 20;
std::optional<std::vector<uint8_t>> InflateMovieHeader(std::span<const uint8_t> cmovPayload, WalkBudget& budget,
                                                       int depth);

}  // namespace vek::movie
