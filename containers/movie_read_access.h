// The sound track of an open movie as the audio file object reads it: the
// track's stream (AAC packets behind an ADTS header each), sought by stream
// bytes or, for tracks read packet by packet, to the packet that holds a
// sample frame. Sample frames count from the end of the track's priming
// (the encoder delay its first edit skips), which the reader leaves out of
// the decoded audio with the part of a packet before a seek's target.
#pragma once

#include "containers/container_access.h"
#include "containers/moviefile.h"

namespace vek {

class MovieReadAccess final : public ContainerAccess {
public:
    explicit MovieReadAccess(MovieFile& movie) : movie_(movie) {}
    // The track chosen on the movie is read from its start; its priming
    // is the first lead.
    void Start(int64_t primingSamples);
    int64_t DataSize() const override { return int64_t(movie_.DataSize()); }
    int64_t Position() const override { return int64_t(movie_.Position()); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return movie_.ReadTrackData(buffer, count); }
    void Seek(int64_t offset, SeekOrigin origin) override;
    std::optional<int64_t> SeekSample(int64_t sample, SeekOrigin origin) override;
    // Movies are read here; writing them is another object's work.
    int64_t Write(std::span<const uint8_t>) override { return 0; }
    void Finish(int64_t) override { movie_.Close(); }
    // The priming after the open or a seek to the start, the part of a
    // packet before a sample seek's target.
    std::optional<int64_t> TakeLead() override;

private:
    MovieFile& movie_;
    int64_t priming_ = 0;
    std::optional<int64_t> lead_;
};

}  // namespace vek
