// Created movies on the audio file object's seam: the written blocks go to
// the one sound track of a MovieWriter, whose format is declared with the
// first block that carries audio. Nothing of a created movie is read back.
#pragma once

#include "containers/container_access.h"
#include "containers/moviewriter.h"

namespace vek {

class MovieWriteAccess final : public ContainerAccess {
public:
    explicit MovieWriteAccess(MovieWriter& writer) : writer_(writer) {}
    int64_t DataSize() const override { return int64_t(writer_.DataBytes(kTrack)); }
    int64_t Position() const override { return DataSize(); }
    uint32_t Read(uint8_t*, uint32_t) override { return 0; }
    void Seek(int64_t, SeekOrigin) override {}
    // The track's format is declared before its first block.
    bool NeedsHeader() const override;
    bool WriteHeader(const WaveFormat& format) override;
    bool Holds(const WaveFormat& format) const override;
    int64_t Write(std::span<const uint8_t> audio) override;
    // The movie's tables count the frames the writer stored.
    void Finish(int64_t) override { writer_.CloseMovie(); }

private:
    static constexpr int32_t kTrack = 0;
    MovieWriter& writer_;
};

// The sample frames a block of stored bytes of the format holds, for the
// formats whose frames the writer does not count itself.
int64_t MovieBlockSamples(const WaveFormat& format, movie::BrandKind kind, uint64_t bytes);

}  // namespace vek
