// Writes a movie file: "ftyp" (except QuickTime), one "mdat" opened at
// create that receives the media data as it arrives, and the "moov" built
// at close from the tracks' formats and counters (movie_build.h).
#pragma once

#include "containers/file_handles.h"
#include "containers/movie_build.h"
#include "description/waveformat.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vek {

class MovieWriter {
public:
    // The largest "mdat" with a 32-bit size; past it the media data goes on
    // in a second "mdat" of 64-bit size.
    static constexpr uint64_t kShortAtomLimit = std::numeric_limits<uint32_t>::max();

    MovieWriter() = default;
    // shortAtomLimit lowers the switch to a 64-bit "mdat" (for tests).
    explicit MovieWriter(uint64_t shortAtomLimit) : shortAtomLimit_(shortAtomLimit) {}
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;
    ~MovieWriter() { CloseMovie(); }

    // Creates (or truncates) the file and opens its "mdat"; a movie still
    // open is finished first. False when the file cannot be created.
    bool CreateMovie(const std::string& path, movie::BrandKind kind);
    bool IsOpen() const { return bool(file_); }
    movie::BrandKind Brand() const { return brand_; }

    // Declares a track (type 2 = sound, the only type written) and its format.
    void SetTrackFormat(int32_t track, int32_t type, const WaveFormat& format);
    // The format of a track; null when it does not exist.
    const WaveFormat* TrackFormat(int32_t track) const;

    // Appends a block of the track's media data holding `samples` sample
    // frames. AAC blocks are ADTS frames (stored without their headers),
    // MPEG audio blocks whole frames and AMR blocks outside QuickTime
    // storage frames: those are counted frame by frame, `samples` unused, and a frame cut at a block's end is
    // completed by the next block. The bytes of the block taken (0 on a
    // write failure).
    int64_t WriteTrackData(int32_t track, std::span<const uint8_t> data, int64_t samples);

    // Media bytes stored for the track and its sample frames so far.
    uint64_t DataBytes(int32_t track) const;
    uint64_t Samples(int32_t track) const;

    // Ends "mdat", writes "moov" and closes. False when a write failed or
    // the tracks cannot be described; the file is closed either way.
    bool CloseMovie();

private:
    struct Track {
        int32_t type = 0;
        movie::WrittenTrack written;
        std::vector<uint8_t> partial;  // a frame cut at the end of the last block
    };

    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    bool Append(std::span<const uint8_t> bytes);
    bool BeginMediaAtom(bool wide);
    bool EndMediaAtom();
    // Stores one piece of media data of the track as part of its newest
    // chunk (a new one when another track or a new "mdat" came between).
    bool StorePayload(int32_t track, std::span<const uint8_t> payload, uint64_t tableSamples);
    int64_t WriteFramed(int32_t track, std::span<const uint8_t> data);
    Track& TrackAt(int32_t track);

    uint64_t shortAtomLimit_ = kShortAtomLimit;
    FileHandle file_;
    movie::BrandKind brand_ = 0;
    uint64_t position_ = 0;
    uint64_t mdatStart_ = 0;
    bool mdatWide_ = false;
    bool failed_ = false;
    int32_t lastTrack_ = -1;
    bool newChunk_ = true;
    std::vector<Track> tracks_;
};

}  // namespace vek
