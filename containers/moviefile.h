// The movie reader: the tracks of a QuickTime, MP4, 3GPP or 3GPP2 file as
// its header describes them, each sound track's format record and totals,
// and one sound track read as a stream (AAC packets behind an ADTS header
// each) and sought by stream bytes or sample frames.
#pragma once

#include "containers/atomfile.h"
#include "containers/movie_atoms.h"
#include "containers/movie_codecs.h"
#include "containers/openmode.h"
#include "description/waveformat.h"
#include "interfaces/errors.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek {

// The major brand of "ftyp": 1 none recognised, 2 QuickTime, 3 3GPP, 4
// 3GPP2, 5 MP4, 6 portable player, 7 MPEG-4 video.
using BrandKind = int32_t;

// One chunk of a track: where its bytes lie, which packets it holds, and
// where it starts in the stream the track is read as.
struct ChunkEntry {
    uint64_t offset = 0;
    uint32_t bytes = 0;
    uint64_t firstPacket = 0;  // tracks read by packet
    uint32_t packets = 0;
    uint64_t streamStart = 0;
};

// What a video track is described by.
struct VideoDescription {
    movie::SampleDescription description;
    uint64_t frameCount = 0;
    double frameRate = 0;
};

struct TrackRecord {
    movie::TrackType type = movie::TrackType::Unknown;
    uint32_t mediaTimeScale = 0;
    uint64_t trackDuration = 0;  // movie time units, from "tkhd" or the first edit
    std::optional<movie::FirstEdit> firstEdit;
    std::vector<movie::SampleDescription> descriptions;
    movie::SampleTables tables;
    bool hasDescriptions = false;

    // Built when the movie opens.
    movie::SoundFormat sound;
    bool hasSound = false;  // a sound track with a description and a time table
    VideoDescription video;
    std::vector<ChunkEntry> chunks;
    bool byPacket = false;  // read packet by packet (a size per packet)
    uint64_t mediaBytes = 0;
    uint64_t streamBytes = 0;    // media bytes, with the ADTS headers for AAC
    uint64_t mediaDuration = 0;  // media time units
    int64_t totalSamples = 0;    // sample frames at the format's rate
    int64_t durationMs = 0;
    // AAC: the frames of encoder delay the first edit skips.
    int64_t primingSamples = 0;

    // Packet k's size (packet tracks).
    uint32_t PacketSize(uint64_t k) const
    {
        if (!tables.sizes.empty()) return k < tables.sizes.size() ? tables.sizes[size_t(k)] : 0;
        return tables.commonSize;
    }
};

class MovieFile {
public:
    // Opens and parses the movie; 0, or the ErrorCode: 3 the file cannot be
    // opened, 4 a header that cannot be read, 11 no track.
    ErrorCode Open(const std::string& path, ShareFlags share);
    // The same over a file image held by the caller (it must outlive the
    // movie).
    ErrorCode OpenImage(std::span<const uint8_t> image);
    void Close();
    bool IsOpen() const { return open_; }

    const std::vector<TrackRecord>& Tracks() const { return tracks_; }
    BrandKind Brand() const { return brand_; }
    uint32_t TimeScale() const { return timeScale_; }
    // The first track of type sound; -1 when there is none.
    int32_t FirstSoundTrack() const;

    // Reading one track as a stream of bytes: the track chosen (0 when
    // there is none), its stream length and the position in it.
    void UseTrack(int32_t track);
    int32_t Track() const { return track_; }
    uint64_t DataSize() const;
    uint64_t Position() const { return position_; }
    // The size of the next read that ends at a packet's or chunk's end: the
    // next packet (its ADTS header included) or the rest of the chunk; 0 at
    // the end of the track.
    uint32_t NextReadSize() const;
    // Up to count bytes of the stream from the position; the bytes stored.
    uint32_t ReadTrackData(uint8_t* buffer, uint32_t count);
    // Moves to stream byte `position` (at most the stream's length): the
    // start of the packet that holds it, or that byte of a chunk (down to a
    // whole group of reversed bytes).
    void SeekTrackBytes(uint64_t position);
    // Tracks read by packet: moves to the packet that holds sample frame
    // `sample` and returns the first sample frame of that packet; nothing
    // for the other tracks.
    std::optional<int64_t> SeekTrackSample(int64_t sample);
    // The sample frame at the position of a packet track.
    int64_t PositionSample() const;

private:
    ErrorCode Parse();
    void ParseMovieHeader(std::span<const uint8_t> moov, movie::WalkBudget& budget, int depth);
    void ParseTrack(std::span<const uint8_t> trak, movie::WalkBudget& budget, int depth);
    void BuildTrack(TrackRecord& track);
    void BuildChunks(TrackRecord& track);
    // The bytes of `frames` AMR frames from offset, each as long as its own
    // ToC byte says; the walk stops once it has passed `budget` bytes.
    uint64_t AmrChunkBytes(uint64_t offset, uint64_t frames, bool wideBand, uint64_t budget);
    void BuildSoundTotals(TrackRecord& track);
    void BuildVideo(TrackRecord& track);
    const TrackRecord* Current() const;
    // Moves to the start of packet k (clamped to the packets there are).
    void SeekPacket(uint64_t k);
    // The media time at the start of packet k.
    uint64_t PacketTime(uint64_t k) const;

    movie::AtomFile file_;
    std::vector<TrackRecord> tracks_;
    BrandKind brand_ = 1;
    uint32_t timeScale_ = 0;
    bool open_ = false;

    int32_t track_ = -1;
    uint64_t position_ = 0;
    size_t chunk_ = 0;
    uint32_t chunkOffset_ = 0;  // byte tracks: inside the chunk
    uint64_t packet_ = 0;       // packet tracks: the packet at the position
    uint64_t packetFileOffset_ = 0;
    uint32_t packetOffset_ = 0;  // inside the packet, its header included
};

// Whether the file is a movie with a sound track.
bool ProbeMovie(const std::string& path);

}  // namespace vek
