// The atoms of a written movie, built in memory from a sound track's format
// and counters: the "ftyp" of each brand, the sample description with its
// extension blocks, the sample tables and the whole "moov". No file I/O.
#pragma once

#include "description/waveformat.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vek::movie {

// The brand of a written movie (the created file kind less 23).
using BrandKind = int32_t;

namespace brand {
inline constexpr BrandKind QuickTime = 2;
inline constexpr BrandKind ThreeGpp = 3;
inline constexpr BrandKind ThreeGpp2 = 4;
inline constexpr BrandKind Mpeg4 = 5;
}  // namespace brand

inline constexpr bool IsWrittenBrand(BrandKind kind) { return kind >= brand::QuickTime && kind <= brand::Mpeg4; }

// Seconds from 1904-01-01 to the Unix epoch: the movie clock's origin.
inline constexpr uint64_t kMovieEpochOffset = 2082844800;

// One run of media data that belongs to the track, in file order.
struct ChunkRun {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uint64_t tableSamples = 0;  // samples as the tables count them (coded frames, when CountsFrames)
};

// What the writer knows of a sound track when the movie is finished.
struct WrittenTrack {
    WaveFormat format;
    uint64_t dataBytes = 0;
    uint64_t samples = 0;  // sample frames at the format's rate
    std::vector<ChunkRun> chunks;
    std::vector<uint32_t> packetSizes;  // one per AAC or AMR frame
    uint32_t largestPacket = 0;
};

struct MovieLayout {
    BrandKind brand = brand::QuickTime;
    uint32_t creationTime = 0;  // seconds since 1904
    std::vector<WrittenTrack> tracks;
};

// The "ftyp" atom of the brand; empty for QuickTime, which has none.
std::vector<uint8_t> BuildFileType(BrandKind kind);

// Whether a track of this format can be described in a movie of the brand.
bool HoldsFormat(const WaveFormat& format, BrandKind kind);

// Whether the tables count the track's samples as coded frames (AAC, MPEG
// audio, and AMR outside QuickTime) rather than as sample frames.
bool CountsFrames(const WaveFormat& format, BrandKind kind);
// MPEG audio (layers I and II, layer III): stored one frame per sample.
bool IsMpegAudio(const WaveFormat& format);
// The sample frames of one MPEG audio frame of the format.
uint32_t MpegFrameSamples(const WaveFormat& format);

// The sample frames of one AMR frame of the format (narrow or wide band).
uint32_t AmrFrameSamples(const WaveFormat& format);
// The AMR frame size of the format's mode (the first word of its extra
// bytes); nothing for a mode out of range.
std::optional<uint32_t> AmrModeFrameSize(const WaveFormat& format);
// Sample frames per block of a block codec ("ms" + tag with packets), else 1.
uint16_t SamplesPerBlock(const WaveFormat& format);
// The byte size of an AMR storage frame from its first byte; 0 for a frame
// type that has no size.
uint32_t AmrStorageFrameSize(uint8_t toc, bool wideBand);

// The AudioSpecificConfig that "esds" carries, from the format's extra bytes
// behind their 8-byte head: an ADTS header template (as the converter and
// the .aac reader hand over) is turned into the two config bytes; anything
// else is taken as a config already.
std::vector<uint8_t> DecoderConfigOf(const WaveFormat& format);

// One "stsd" entry: the head, the sound description and its extension.
// Nothing when the format cannot be described.
std::optional<std::vector<uint8_t>> BuildSoundEntry(const WrittenTrack& track, BrandKind kind);

// The whole "moov" atom. Nothing when a track's format cannot be described.
std::optional<std::vector<uint8_t>> BuildMovieAtom(const MovieLayout& layout);

}  // namespace vek::movie
